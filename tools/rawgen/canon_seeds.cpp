// Seeds of the Canon fuzz targets: CRW blocks and CRX bands behind their targets' parameter
// bytes, small CR3 files for the box walk, and small Canon files for the dispatch and the front
// end.
#include <filesystem>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {
// Writes one seed file per case under a directory named for its fuzz target. Coder seeds are a few
// parameter bytes followed by the output of one of the CRW or CRX encoders, and the parameters
// must describe the payload they precede. Whole-file seeds come from make_cr2, make_crw, make_cr3
// and make_canon_tif on small mosaics. The mosaics come from fixed seed numbers, and options are
// set case by case, sometimes carried over from the case before.
void write_canon_fuzz_seeds(const std::filesystem::path& root) {
    // crw_huffman: set (and chunk size), width, rows.
    const auto m10 = make_mosaic(64, 8, 10, 3);
    for (std::uint32_t set = 0; set < 3; ++set) {
        // The first byte is set + 3, so bytes 3, 4 and 5 go with blocks coded by sets 0, 1 and 2.
        save_seed(root / "crw_huffman", "set" + std::to_string(set) + "_64x8",
                  prefixed({static_cast<std::uint8_t>(set + 3), 0, 64, 8},
                           encode_crw_blocks(m10, 64, set)));
    }
    // crx_planes: mode, width, height, depth.
    std::vector<std::int32_t> plane;
    // The CRX coders take signed 32-bit values, so the 16-bit samples are widened first.
    for (const std::uint16_t s : make_mosaic(40, 12, 14, 5)) plane.push_back(s);
    save_seed(root / "crx_planes", "predicted_40x12",
              prefixed({0, 0, 40, 12, 14}, encode_crx_predicted(plane, 40, 12, 14)));
    std::vector<std::int32_t> details(40 * 12, 0);
    // Only every fifth value is set, within -4 to 4: index 0 gets -4, 5 gets 1, 10 gets -3. The
    // zeros between them make the coder enter and break its runs.
    for (std::size_t i = 0; i < details.size(); i += 5)
        details[i] = static_cast<std::int32_t>(i % 9) - 4;
    save_seed(root / "crx_planes", "unpredicted_40x12",
              prefixed({1, 0, 40, 12, 14}, encode_crx_unpredicted(details, 40, 12)));
    // The payload is the same as for mode 0; only the mode byte differs.
    save_seed(root / "crx_planes", "flat_40x12",
              prefixed({2, 0, 40, 12, 14}, encode_crx_predicted(plane, 40, 12, 14)));
    // The eight map values begin with 0 because encode_crx_quantizer_map throws on any other
    // start.
    save_seed(
        root / "crx_planes", "map_4x2",
        prefixed({3, 0, 4, 2, 0}, encode_crx_quantizer_map(
                                      std::vector<std::int32_t>{0, 1, 2, 3, 1, 1, 4, 0}, 4, 2, 1)));
    const CrxPlaneBands bands = crx_forward_wavelet(plane, 40, 12);
    Bytes wavelet;
    // The ten bands follow each other with no lengths between them, so a reader must work out
    // their sizes from 40 x 12. Band 0 is coded with prediction and the others without.
    for (std::size_t b = 0; b < 10; ++b) {
        const Bytes coded =
            b == 0 ? encode_crx_predicted(bands.values[0], bands.sizes[0][0], bands.sizes[0][1], 14)
                   : encode_crx_unpredicted(bands.values[b], bands.sizes[b][0], bands.sizes[b][1]);
        wavelet.insert(wavelet.end(), coded.begin(), coded.end());
    }
    save_seed(root / "crx_planes", "tile_40x12", prefixed({4, 0, 40, 12, 14}, wavelet));
    // The first byte is 14, mode 6 with the bit of value 8 set, over the same bands as the
    // previous seed.
    save_seed(root / "crx_planes", "single_tile_40x12", prefixed({6 | 8, 0, 40, 12, 14}, wavelet));
    // cr3_boxes and the whole-file targets.
    for (const auto& [name, wave, encoding] :
         {std::tuple{"flat", false, 0u}, {"wavelet", true, 0u}, {"encoding3", true, 3u}}) {
        Cr3Options o;
        o.width = 48;
        o.height = 16;
        o.model = "Canon EOS-1D";
        o.wavelet = wave;
        o.encoding = encoding;
        o.tile_version = encoding == 3 ? 2 : 1;
        // make_cr3 takes the mosaic by reference and rewrites it for encoding 3, so each pass
        // makes a new one.
        auto m = make_mosaic(48, 16, 14, 2);
        const Bytes file = make_cr3(m, o);
        save_seed(root / "cr3_boxes", std::string("rawgen_") + name + ".cr3", file);
        // The encoding 3 file seeds the box walk only.
        if (encoding != 3)
            save_seed(root / "decode_raw_file", std::string("rawgen_") + name + ".cr3", file);
    }
    {
        // A body without a geometry row: its frame from the maker notes' SensorInfo, its white
        // level from ColorData.
        Cr3Options o;
        o.width = 48;
        o.height = 16;
        o.model = "Canon EOS R5";
        o.wavelet = false;
        o.color_version = 33;
        o.white_levels = {14500, 16000};
        // Inclusive borders: 4 to 43 and 2 to 13 leave a 40 x 12 area inside the 48 x 16 frame.
        o.sensor_area = std::array<std::uint32_t, 4>{4, 2, 43, 13};
        auto m = make_mosaic(48, 16, 14, 2);
        const Bytes file = make_cr3(m, o);
        save_seed(root / "cr3_boxes", "rawgen_stated_frame.cr3", file);
        save_seed(root / "decode_raw_file", "rawgen_stated_frame.cr3", file);
    }
    // Both targets get the same set of files.
    for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
        Cr2Options cr2;
        cr2.width = 48;
        cr2.height = 16;
        cr2.model = "Canon EOS-1D";
        // One slice of 24 and a last one of 24 add up to the width of 48, as make_cr2 demands.
        cr2.slices = {1, 24, 24};
        save_seed(dir, "rawgen_sliced.cr2", make_cr2(make_mosaic(48, 16, 14, 2), cr2));
        cr2.model = "Canon EOS 40D";
        // cr2 is reused, so the slices must be cleared: they were cut for 48 samples per row and
        // an sRAW row here has 96.
        cr2.slices = {};
        cr2.sraw_h = 2;
        cr2.sraw_v = 1;
        save_seed(dir, "rawgen_sraw.cr2", make_cr2(make_sraw_mcus(48, 16, 2, 1, 2), cr2));
        CrwOptions crw;
        crw.width = 64;
        crw.height = 8;
        crw.model = "Canon EOS-1D";
        crw.low_bits = true;
        save_seed(dir, "rawgen_low_bits.crw", make_crw(make_mosaic(64, 8, 12, 2), crw));
        // No balance stated, the camera's rendering instead: a grey JPEG over the frame.
        CrwOptions rendered = crw;
        rendered.white_balance = false;
        // Inclusive borders again, covering the whole 64 x 8 frame.
        rendered.rendered_area = std::array<std::uint16_t, 4>{0, 0, 63, 7};
        rendered.rendering = encode_rgb_jpeg(std::vector<std::uint8_t>(64 * 64 * 3, 118), 64, 64);
        save_seed(dir, "rawgen_rendered.crw", make_crw(make_mosaic(64, 8, 12, 2), rendered));
        CanonTifOptions tif;
        tif.width = 32;
        tif.height = 16;
        save_seed(dir, "rawgen_eos1d.tif", make_canon_tif(make_mosaic(32, 16, 12, 2), tif));
    }
    // Wavelet, encoding and tile version stay at the defaults of Cr3Options, and only raw_front
    // gets this file.
    Cr3Options o;
    o.width = 48;
    o.height = 16;
    o.model = "Canon EOS-1D";
    auto m = make_mosaic(48, 16, 14, 2);
    save_seed(root / "raw_front", "rawgen_wavelet.cr3", make_cr3(m, o));
}

}  // namespace tervix::rawgen
