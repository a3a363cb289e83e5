// Small streams for the fuzz targets' corpora: a few of each codec, in the fuzz targets' input
// layouts (VC-5 and Deflate pieces carry their frame parameters in a short prefix).
#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>

#include "rawgen/kodak.h"
#include "rawgen/medium_format.h"
#include "rawgen/mrw.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/raf.h"
#include "rawgen/sony.h"
#include "rawgen/srw.h"
#include "rawgen/rawgen.h"

namespace tervix::rawgen {

// Creates the directory with its parents first, so callers can name a target folder that does not
// exist yet. The stream opens with truncation, so writing the same name again replaces the earlier
// seed.
void save_seed(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Takes the prefix by value and grows that copy, so the body follows the parameter bytes with
// nothing between them. An empty body gives the prefix alone.
Bytes prefixed(Bytes prefix, const Bytes& body) {
    prefix.insert(prefix.end(), body.begin(), body.end());
    return prefix;
}

namespace {

// A big-endian opcode list of MapPolynomial opcodes (and one other opcode when asked) over a
// width x height frame, behind the opcode_list target's prefix of width, height and planes.
Bytes opcode_list_seed(std::uint32_t width, std::uint32_t height, std::uint32_t planes,
                       bool with_other_opcode) {
    Bytes out;
    // Appends the most significant byte first, whatever the host's order: 0x01030000 becomes 01 03
    // 00 00.
    const auto u32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    u32(width);
    u32(height);
    u32(planes);
    // The opcode count must include the extra opcode written after the loop: one plane with it
    // gives 2, three planes without it give 3.
    u32(planes + (with_other_opcode ? 1 : 0));
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        // The degree rises with the plane, so the opcodes differ in length: planes 0, 1 and 2
        // carry 2, 3 and 4 coefficients.
        const std::uint32_t degree = plane + 1;
        u32(8);
        u32(0x01030000);
        u32(0);
        // The parameter size in bytes: nine 32-bit words make 36, and each coefficient is an
        // 8-byte double. Degree 1 gives 36 + 16 = 52. It has to match what the next two loops
        // write, since a reader steps to the next opcode by it.
        u32(36 + 8 * (degree + 1));
        // The area as top, left, bottom, right, then first plane, plane count, row pitch, column
        // pitch and degree. Each opcode covers the full frame but a single plane.
        for (const std::uint32_t v : {0u, 0u, height, width, plane, 1u, 1u, 1u, degree}) u32(v);
        for (std::uint32_t c = 0; c <= degree; ++c) {
            // The linear term is 0.9 and the others are small: 0.05 for the constant, about 0.0167
            // for the square. Even at degree 3 the sum stays below 1, so an input of 1 maps to
            // about 0.98. The double goes out high word first.
            const auto bits = std::bit_cast<std::uint64_t>(c == 1 ? 0.9 : 0.05 / (c + 1));
            u32(static_cast<std::uint32_t>(bits >> 32));
            u32(static_cast<std::uint32_t>(bits));
        }
    }
    if (with_other_opcode) {
        // Id, version, flags and a parameter size of zero, so the list ends right after this
        // header.
        for (const std::uint32_t v : {1u, 0x01030000u, 1u, 0u}) u32(v);
    }
    return out;
}

// Maker TIFFs for the dispatch's recognition tests: a Make, a Model and a raw sub-directory.
Bytes maker_tiff(const std::string& make, const std::string& model, TiffDir sub) {
    TiffDir ifd0;
    ifd0.set_ascii(271, make);
    ifd0.set_ascii(272, model);
    ifd0.sub_dirs.push_back(std::move(sub));
    const std::vector<TiffDir> chain{std::move(ifd0)};
    // The second argument selects little-endian order, so these recognition files all share one
    // byte order.
    return write_tiff(chain, true);
}

void write_dispatch_seeds(const std::filesystem::path& dir) {
    const auto mosaic = make_mosaic(64, 48, 12, 5);
    PlainDngOptions plain;
    plain.width = 64;
    plain.height = 48;
    // 48 rows at 16 per strip make three strips.
    plain.rows_per_strip = 16;
    plain.color_matrix1 = {0.7, -0.2, -0.05, -0.45, 1.25, 0.2, -0.1, 0.2, 0.6};
    plain.as_shot_neutral = {0.5, 1.0, 0.7};
    save_seed(dir, "plain_strips_le.dng", make_plain_dng(mosaic, plain));
    // The second file reuses the first one's options, so the colour matrix and neutral carry over
    // while byte order, directory, layout and CFA change.
    plain.little_endian = false;
    plain.in_sub_ifd = true;
    // 48 rows are not a multiple of 32, so the lower tiles reach past the image.
    plain.tile = 32;
    plain.cfa = {2, 1, 1, 0};
    save_seed(dir, "plain_tiles_be_subifd.dng", make_plain_dng(mosaic, plain));
    DngOptions lossless;
    lossless.width = 64;
    lossless.height = 32;
    lossless.bits = 12;
    lossless.tile = 32;
    // 64 x 32 splits into exactly two 32 x 32 tiles, with no padding at the edges.
    save_seed(dir, "ljpeg_tiles.dng", make_ljpeg_dng(make_mosaic(64, 32, 12, 6), lossless));

    // This directory holds tags only and no pieces. The same photometric value and four samples
    // per pixel are what make_arq writes.
    TiffDir shift;
    shift.set(262, kShort, {32892});
    shift.set(277, kShort, {4});
    save_seed(dir, "sony_pixel_shift.tif", maker_tiff("SONY", "ILCE-7RM4", shift));
    TiffDir pentax;
    pentax.set(262, kShort, {32803});
    // The note carries its own big-endian mark, MM, inside a file that is little-endian.
    const Bytes note = {'A', 'O', 'C', 0, 'M', 'M', 0, 0, 0, 0, 0, 0};
    pentax.set_bytes(37500, kUndefined, note);
    save_seed(dir, "pentax_note.tif", maker_tiff("PENTAX Corporation", "PENTAX K10D", pentax));
    TiffDir dcs;
    dcs.set(262, kShort, {1});
    dcs.set(258, kShort, {8});
    dcs.pieces.push_back(Bytes(64, 0));
    Bytes kodak = maker_tiff("Kodak", "DCS520C", dcs);
    save_seed(dir, "kodak_dcs.tif", kodak);
    TiffDir erf;
    erf.set(262, kShort, {32803});
    erf.set(258, kShort, {12});
    // The photometric, depth and compression values agree with those make_erf_mef writes when its
    // Mamiya flag is off.
    erf.set(259, kShort, {32769});
    erf.pieces.push_back(Bytes(64, 0));
    save_seed(dir, "epson_erf.tif", maker_tiff("SEIKO EPSON CORP.", "R-D1", erf));
}

// The Olympus and Panasonic codings behind their targets' parameter bytes, and small ORF and RW2
// files for the dispatch and the front end.
void write_maker_seeds(const std::filesystem::path& root) {
    const std::uint64_t w = 40;
    // Being a constant that fits a byte, h can stand in the braced prefixes without a cast. A
    // value above 255 would be a narrowing error at compile time.
    const std::uint64_t h = 8;
    // The width is stored minus one, high byte first: 40 becomes 0, 39. The row count is stored as
    // it is.
    const auto hi = static_cast<std::uint8_t>((w - 1) >> 8);
    const auto lo = static_cast<std::uint8_t>(w - 1);
    const auto mosaic = make_mosaic(w, h, 12, 9);
    save_seed(root / "orf_stream", "stream_40x8",
              prefixed({0, hi, lo, h}, encode_orf_stream(mosaic, w, h)));
    // The same encoder call makes the body of all three stream seeds, and only the first byte
    // differs. The number in the name sits from bit 3 up, so 3 gives 24; the next seed has 2 there
    // plus bit 2, giving 20.
    save_seed(root / "orf_stream", "stream_cancel_3",
              prefixed({3 << 3, hi, lo, h}, encode_orf_stream(mosaic, w, h)));
    save_seed(root / "orf_stream", "stream_store_stops_2",
              prefixed({(2 << 3) | 4, hi, lo, h}, encode_orf_stream(mosaic, w, h)));
    // Ten samples fill a 16-byte block, so a row of 40 takes 64 bytes and the frame 512. The width
    // must stay a multiple of 10, or the division drops the end of each row.
    Bytes blocks(w / 10 * 16 * h);
    for (std::uint64_t k = 0; k < w * h / 10; ++k) {
        pack_orf_block10(std::span(mosaic).subspan(10 * k, 10), blocks.data() + 16 * k);
    }
    save_seed(root / "orf_stream", "blocks10_40x8", prefixed({1, hi, lo, h}, blocks));
    // Twelve-bit rows need three bytes for two samples: 60 bytes a row, 480 in all. The content is
    // constant filler, as only the size has to be right.
    save_seed(root / "orf_stream", "swapped_40x8",
              prefixed({2, hi, lo, h}, Bytes(w * 3 / 2 * h, 0x5A)));
    save_seed(root / "orf_stream", "interlaced_40x8",
              prefixed({3, hi, lo, h}, Bytes(w * 3 / 2 * h, 0xA5)));

    // rw2_samples: format index (0, 2, 3, 4, 5, 6, 7, 8), depth index (12, 14, 16), width, rows.
    struct Rw2Seed {
        std::uint32_t raw_format, bits;
        std::uint64_t width;
    };
    constexpr std::array<std::uint32_t, 8> formats = {0, 2, 3, 4, 5, 6, 7, 8};
    for (const Rw2Seed s :
         {Rw2Seed{0, 12, 40}, Rw2Seed{3, 12, 42}, Rw2Seed{4, 12, 42}, Rw2Seed{5, 14, 45},
          Rw2Seed{6, 12, 42}, Rw2Seed{6, 14, 44}, Rw2Seed{7, 12, 40}}) {
        Rw2Options o;
        o.width = s.width;
        o.height = h;
        o.raw_format = s.raw_format;
        o.bits = s.bits;
        o.borders = {4, 4};
        auto m = make_mosaic(s.width, h, s.bits, 3);
        const Bytes file = make_rw2(m, o);
        // The samples are the file's last piece: the strip after the directory.
        const std::uint64_t coded = s.raw_format == 0 ? s.width * h * 2
                                    : s.raw_format == 4 || s.raw_format == 5
                                        ? 16384
                                        : s.width /
                                              (s.raw_format == 3   ? 14
                                               : s.raw_format == 6 ? (s.bits == 12 ? 14 : 11)
                                                                   : 128 / s.bits) *
                                              h * 16;
        // Cuts the coded samples off the end by their computed size. Format 0 has two bytes a
        // sample, 40 x 8 x 2 = 640; formats 4 and 5 give one 16384-byte piece; the others count
        // 16-byte blocks, such as 42 / 14 x 8 x 16 = 384 for format 3. A size too large would pull
        // directory bytes into the seed.
        const Bytes piece(file.end() - static_cast<std::ptrdiff_t>(coded), file.end());
        // The prefix holds the position in the formats list, not the format number: format 3
        // becomes 2 and format 6 becomes 5, because 1 is absent.
        const auto index = static_cast<std::uint8_t>(
            std::find(formats.begin(), formats.end(), s.raw_format) - formats.begin());
        // The depth index is 0 for 12 bits and 1 otherwise, which suffices because the seeds above
        // use just 12 and 14. The high width byte is fixed at zero, so widths must not exceed 256.
        save_seed(root / "rw2_samples",
                  "rf" + std::to_string(s.raw_format) + "_" + std::to_string(s.bits),
                  prefixed({index, static_cast<std::uint8_t>(s.bits == 12 ? 0 : 1), 0,
                            static_cast<std::uint8_t>(s.width - 1), static_cast<std::uint8_t>(h)},
                           piece));
    }
    // Format 8 stands at index 7 of the list. Its code table has to come between this prefix and
    // the tile data.
    Bytes rf8 = {7, 0, 0, static_cast<std::uint8_t>(w - 1), static_cast<std::uint8_t>(h)};
    for (const auto& [length, code] : rw2_rf8_codes()) {
        // Packs the length in the low half and the code in the high half, then writes the word low
        // byte first. Length 4 with code 3 gives 4, 0, 3, 0.
        const std::uint32_t v = length | code << 16;
        for (int b = 0; b < 4; ++b) rf8.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    std::uint64_t bits = 0;
    // One tile covers the whole 40 x 8 frame, starting at column 0 and row 0.
    const auto tile = encode_rw2_tile(mosaic, w, 0, 0, w, h, bits);
    rf8.insert(rf8.end(), tile.begin(), tile.end());
    save_seed(root / "rw2_samples", "rf8_40x8", rf8);

    // Both targets read whole files, so they get the same set. The options are declared inside the
    // loop, which keeps changes made for one directory from leaking into the next.
    for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
        OrfOptions orf;
        orf.width = 48;
        orf.height = 16;
        save_seed(dir, "rawgen_stream12.orf", make_orf(make_mosaic(48, 16, 12, 2), orf));
        orf.coding = OrfCoding::Interlaced;
        // Sixteen rows at 4 per strip make four strips.
        orf.rows_per_strip = 4;
        save_seed(dir, "rawgen_interlaced.orf", make_orf(make_mosaic(48, 16, 12, 2), orf));
        Rw2Options rw2;
        rw2.width = 84;
        rw2.height = 16;
        rw2.raw_format = 4;
        auto m4 = make_mosaic(84, 16, 12, 2);
        save_seed(dir, "rawgen_rf4.rw2", make_rw2(m4, rw2));
        rw2.raw_format = 8;
        rw2.width = 80;
        // 80 columns in tiles of 48 leave a narrower second tile of 32, and 16 rows make two tile
        // rows.
        rw2.tile_width = 48;
        rw2.tile_height = 8;
        auto m8 = make_mosaic(80, 16, 12, 2);
        save_seed(dir, "rawgen_rf8.rw2", make_rw2(m8, rw2));
        // Bodies without a geometry row: the crops their files state.
        orf.coding = OrfCoding::Stream12;
        orf.make = "OM Digital Solutions";
        orf.model = "OM-5MarkII";
        // The crop is smaller than the 48 x 16 frame and leaves a margin on all sides.
        orf.stated_crop = StatedCrop{1, 2, 40, 12};
        save_seed(dir, "rawgen_stated.orf", make_orf(make_mosaic(48, 16, 12, 2), orf));
        rw2.raw_format = 4;
        // Format and width go back together, since the preceding file left them at 8 and 80 and
        // the mosaic below is 84 wide.
        rw2.width = 84;
        rw2.model = "DC-G9";
        rw2.stated_crop = StatedCrop{2, 1, 80, 12};
        auto ms = make_mosaic(84, 16, 12, 2);
        save_seed(dir, "rawgen_stated.rw2", make_rw2(ms, rw2));
    }
}

}  // namespace

// Writes the full corpus below root, one folder per target. The makers' own writers run first,
// then the shared codecs follow here, and the whole-file seeds come last.
void write_fuzz_seeds(const std::filesystem::path& root) {
    write_canon_fuzz_seeds(root);
    write_nikon_pentax_seeds(root);
    write_raf_seeds(root);
    write_medium_format_seeds(root);
    write_kodak_seeds(root);
    write_sony_seeds(root);
    write_samsung_seeds(root);
    write_mrw_seeds(root);
    struct LjpegSeed {
        const char* name;
        std::uint32_t precision, predictor, components;
        std::uint64_t width, height, restart;
        bool per_component;
    };
    const LjpegSeed ljpeg[] = {
        {"p1_2c_14bit", 14, 1, 2, 32, 16, 0, false},    {"p1_3c_16bit", 16, 1, 3, 20, 9, 0, true},
        {"p6_restart", 12, 6, 1, 24, 12, 2, false},     {"p7_4c", 8, 7, 4, 9, 7, 0, true},
        {"p2_restart_lines", 14, 2, 2, 16, 8, 1, true},
    };
    for (const LjpegSeed& s : ljpeg) {
        LjpegOptions o;
        o.precision = s.precision;
        o.predictor = s.predictor;
        o.components = s.components;
        o.width = s.width;
        o.height = s.height;
        o.restart_lines = s.restart;
        o.table_per_component = s.per_component;
        // The seed's width counts pixels per component, so the interleaved row is wider: 32 with 2
        // components needs 64 samples.
        const auto mosaic = make_mosaic(s.width * s.components, s.height, s.precision, 7);
        save_seed(root / "ljpeg", s.name, encode_ljpeg(mosaic, o));
    }
    {
        LjpegOptions o;
        o.precision = 15;
        o.width = 8;
        o.height = 4;
        o.h_sampling = 2;
        o.v_sampling = 2;
        o.table_per_component = true;
        // With 2 x 2 sampling an MCU holds four luma and two chroma values. An 8 x 4 frame has 4
        // MCUs across and 2 down, hence 6 x 4 x 2 = 48 differences.
        std::vector<std::int32_t> d(6 * 4 * 2);
        // The differences cycle through -3 to 3. They go to write_ljpeg as they are, whereas
        // encode_ljpeg above starts from samples.
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::int32_t>(i % 7) - 3;
        save_seed(root / "ljpeg", "sraw_2x2", write_ljpeg(d, o));
    }
    std::array<std::uint16_t, 64> q{};
    q.fill(2);
    const auto tile = make_mosaic(16, 16, 12, 3);
    save_seed(root / "dct_tile", "tile_16", encode_dct_tile(tile, 16, 16, q));
    // The same tile again with a quantizer of 1 in place of 2, so its coefficients are kept more
    // finely.
    q.fill(1);
    save_seed(root / "dct_tile", "tile_16_fine", encode_dct_tile(tile, 16, 16, q));

    Vc5Options v;
    v.width = 40;
    v.height = 40;
    std::array<Vc5ChannelBands, 4> channels;
    const auto sizes = vc5_subband_sizes(v.width, v.height);
    for (int c = 0; c < 4; ++c) {
        for (int s = 0; s < 10; ++s) {
            auto& band = channels[c].subbands[s];
            // Each band must have exactly the size the helper reports for this frame, because the
            // writer gets no other description of it.
            band.resize(sizes[s][0] * sizes[s][1]);
            for (std::size_t i = 0; i < band.size(); ++i) {
                // Band 0 holds large values from 2000 to 2049. In the others at least four of five
                // entries are zero, with -4 to 4 between: index 0 gives -4, index 5 gives 1 and
                // index 40 gives 0.
                band[i] = s == 0 ? 2000 + static_cast<std::int32_t>(i % 50)
                                 : (i % 5 == 0 ? static_cast<std::int32_t>(i % 9) - 4 : 0);
            }
        }
    }
    save_seed(root / "vc5", "tile_40_rggb", prefixed({0, 40, 0, 40}, write_vc5(channels, v)));
    // The stream is written from the same bands as the seed before; only the first prefix byte
    // differs.
    save_seed(root / "vc5", "tile_40_other", prefixed({1, 40, 0, 40}, write_vc5(channels, v)));

    const std::uint32_t depths[] = {16, 24, 32};
    // Paired with depths by index: 16 goes with 3, 24 with 34894 and 32 with 34895.
    const std::uint32_t predictors[] = {3, 34894, 34895};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint32_t> patterns(12 * 3);
        for (std::size_t k = 0; k < patterns.size(); ++k) {
            // Runs from -3 to about 9.95 over the 36 values, and the first nine are negative, so
            // both signs occur.
            const float f = static_cast<float>(k) * 0.37f - 3.0f;
            patterns[k] = depths[i] == 16   ? float_to_half(f)
                          : depths[i] == 24 ? float_to_float24(f)
                                            : std::bit_cast<std::uint32_t>(f);
        }
        // Depth and predictor use the same index, placed in bits 0-1 and again in bits 2-3: 2
        // gives 10. The bytes after it are 12 columns and 3 rows, high byte first.
        const auto selector = static_cast<std::uint8_t>(i | (i << 2));
        save_seed(root / "deflate", "floats_" + std::to_string(depths[i]),
                  prefixed({selector, 0, 12, 0, 3},
                           encode_deflate_floats(patterns, 12, 3, depths[i], predictors[i])));
    }

    save_seed(root / "opcode_list", "three_planes", opcode_list_seed(8, 6, 3, false));
    save_seed(root / "opcode_list", "other_opcode", opcode_list_seed(600, 338, 1, true));
    write_dispatch_seeds(root / "decode_raw_file");
    write_maker_seeds(root);
}

}  // namespace tervix::rawgen
