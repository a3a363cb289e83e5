// The RAF fuzz seeds: small files of every coding for the dispatch and front-end targets, and
// single coded blocks for the codec target.
#include "rawgen/raf.h"

namespace tervix::rawgen {

void write_raf_seeds(const std::filesystem::path& root) {
    struct Seed {
        const char* name;
        RafCoding coding;
        bool xtrans;
    };
    const Seed files[] = {
        {"rawgen_lossless_bayer.raf", RafCoding::Lossless, false},
        {"rawgen_lossy_bayer.raf", RafCoding::Lossy, false},
        {"rawgen_lossless_xtrans.raf", RafCoding::Lossless, true},
        {"rawgen_plain16.raf", RafCoding::Plain16, false},
        {"rawgen_packed12.raf", RafCoding::Packed12, false},
        {"rawgen_earlier.raf", RafCoding::Earlier, false},
    };
    for (const Seed& s : files) {
        RafOptions o;
        o.width = 48;
        o.height = 12;
        o.block_size = 24;
        o.trailer = 0;
        o.coding = s.coding;
        o.xtrans = s.xtrans;
        if (s.coding == RafCoding::Packed12) o.bits = 12;
        if (s.coding == RafCoding::Earlier) o.bits = 16;
        if (s.xtrans) o.model = "X-T3";
        auto mosaic = make_mosaic(o.width, o.height, 12, 3);
        const Bytes file = make_raf(mosaic, o);
        save_seed(root / "decode_raw_file", s.name, file);
        save_seed(root / "raw_front", s.name, file);
        save_seed(root / "raf_container", s.name, file);
    }
    // An X-Trans body without a geometry row: the crop its directory states.
    {
        RafOptions o;
        o.width = 48;
        o.height = 12;
        o.block_size = 24;
        o.trailer = 0;
        o.xtrans = true;
        o.model = "X-T5";
        o.stated_crop = StatedCrop{1, 2, 40, 10};
        auto mosaic = make_mosaic(o.width, o.height, 12, 3);
        const Bytes file = make_raf(mosaic, o);
        save_seed(root / "decode_raw_file", "rawgen_stated_xtrans.raf", file);
        save_seed(root / "raf_container", "rawgen_stated_xtrans.raf", file);
    }
    // A Bayer body without a geometry row: the crop and the preview EXIF's CFAPattern.
    {
        RafOptions o;
        o.width = 48;
        o.height = 12;
        o.block_size = 24;
        o.trailer = 0;
        o.model = "GFX100S II";
        o.stated_crop = StatedCrop{1, 2, 40, 10};
        o.exif_cfa = std::array<std::uint8_t, 4>{0, 1, 1, 2};
        auto mosaic = make_mosaic(o.width, o.height, 12, 3);
        const Bytes file = make_raf(mosaic, o);
        save_seed(root / "decode_raw_file", "rawgen_stated_bayer.raf", file);
        save_seed(root / "raf_container", "rawgen_stated_bayer.raf", file);
    }
    // fuji_block: a flags byte (bit 0 X-Trans, bit 1 lossy, bits 2 and up the depth less 12), a
    // block-size byte (in sixes), a strip-count byte less one, then the coded bytes.
    for (const std::uint8_t flags : {0, 1, 2, 3}) {
        RafOptions o;
        o.xtrans = (flags & 1) != 0;
        o.block_size = 24;
        o.width = 24;
        o.height = 12;
        o.coding = (flags & 2) != 0 ? RafCoding::Lossy : RafCoding::Lossless;
        auto mosaic = make_mosaic(o.width, o.height, 14, 5);
        const std::uint8_t bases[] = {2, 1};
        const Bytes block = encode_fuji_block(
            mosaic, o, 0, (flags & 2) != 0 ? std::span(bases) : std::span<const std::uint8_t>());
        save_seed(root / "fuji_block", "block_" + std::to_string(flags),
                  prefixed({static_cast<std::uint8_t>(flags | 8), 4, 1}, block));
    }
}

}  // namespace tervix::rawgen
