// JPEG XL linear DNG: DNGs assembled with the project's TIFF writer around `cjxl -d 0` codestreams
// of known samples, decoded to the values the levels, MapPolynomial and colour arithmetic give;
// every refusal from a crafted file; real damaged codestreams as tiles.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>

#include "engine/memory.h"
#include "input_support.h"
#include "io/dng_jxl.h"
#include "io/dng_linear.h"
#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Builds small DNG files in memory and compares what the decoder returns with values the tests
// work out for themselves. Data runs from a pattern function through encode_jxl, which runs the
// external cjxl tool, into the tiles of a JxlDng; a test then alters tags, calls build and hands
// the bytes to decode_jxl_dng_guarded. The LinearDngLevels tests go round the codec: one_ifd
// writes and rereads a bare directory for the level and matrix readers, or a LinearPixelMap is
// filled by hand. Within a JxlDngDecode test, the scratch directory and the memory budget are
// shared state.
const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

// --- fixtures --------------------------------------------------------------------------------

// The inverse of the fixed XYZ (D50) -> Rec.709 matrix: as ForwardMatrix it makes the colour step
// the identity, so outputs read as the normalised samples.
std::array<double, 9> identity_forward_matrix() {
    // The matrix is row-major, so k[3 * r + c] is row r, column c.
    const auto& k = kXyzD50ToRec709;
    const double det = k[0] * (k[4] * k[8] - k[5] * k[7]) - k[1] * (k[3] * k[8] - k[5] * k[6]) +
                       k[2] * (k[3] * k[7] - k[4] * k[6]);
    // Adjugate over determinant: each entry is the cofactor of the transposed position, which is
    // why entry 1 uses k[2] * k[7] - k[1] * k[8], the cofactor of row 1, column 0. The order
    // matters, since swapping it would give the transposed inverse and a colour step that mixes
    // channels.
    return {(k[4] * k[8] - k[5] * k[7]) / det, (k[2] * k[7] - k[1] * k[8]) / det,
            (k[1] * k[5] - k[2] * k[4]) / det, (k[5] * k[6] - k[3] * k[8]) / det,
            (k[0] * k[8] - k[2] * k[6]) / det, (k[2] * k[3] - k[0] * k[5]) / det,
            (k[3] * k[7] - k[4] * k[6]) / det, (k[1] * k[6] - k[0] * k[7]) / det,
            (k[0] * k[4] - k[1] * k[3]) / det};
}

// Writes the values low byte first, to match the "II" header the tests use. The count field holds
// the number of doubles, not bytes: three values give 24 bytes and a count of 3.
IfdEntry doubles_entry(std::uint16_t tag, std::span<const double> values) {
    Bytes bytes;
    for (double v : values) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int s = 0; s < 64; s += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> s));
    }
    return {bytes, static_cast<std::uint32_t>(values.size()), tag, kTiffDouble};
}

// Same layout as doubles_entry with four bytes a value. It carries the offset and byte-count
// arrays, where the order of the values is the order of the tiles.
IfdEntry longs_entry(std::uint16_t tag, std::span<const std::uint32_t> values) {
    Bytes bytes;
    for (std::uint32_t v : values) {
        for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
    }
    return {bytes, static_cast<std::uint32_t>(values.size()), tag, kTiffLong};
}

// Samples of a w x h picture: 16-bit codes or floats, three a pixel.
struct Samples {
    // Only one of the two vectors is filled, and an empty codes vector is what marks a float
    // picture, here and in encode_jxl and tile_codestreams.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> codes;  // 16-bit pictures
    std::vector<float> floats;         // float pictures
    // Index i counts samples, not pixels: channel c of pixel (x, y) is (y * width + x) * 3 + c.
    // Codes are scaled so that 65535 gives 1.0, while floats come back unscaled.
    double at(std::size_t i) const { return codes.empty() ? floats[i] : codes[i] / 65535.0; }
};

// Multiplies the sample index by a large odd constant, lets the 32-bit product wrap and keeps the
// top 16 bits, so neighbouring samples differ widely and a misplaced tile or channel shows up.
// With seed 1, sample 0 is 0 and sample 1 is 40503.
Samples pattern16(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Samples s{w, h, {}, {}};
    for (std::uint32_t i = 0; i < w * h * 3; ++i)
        s.codes.push_back(static_cast<std::uint16_t>((i * 2654435761u + seed * 977u) >> 16));
    return s;
}

// The remainder runs from 0 to 210, so values lie between -0.25 and about 7.54. Remainders 0 to 6
// give negatives, which the decoder is expected to store as 0, and many others exceed 1, which it
// must not clip.
Samples pattern_float(std::uint32_t w, std::uint32_t h) {
    Samples s{w, h, {}, {}};
    for (std::uint32_t i = 0; i < w * h * 3; ++i)
        s.floats.push_back(-0.25f + 0.0371f * static_cast<float>((i * 7919u) % 211u));
    return s;
}

// A lossless codestream of the samples through cjxl (PPM 16-bit or PFM input).
Bytes encode_jxl(const Samples& s, const test::TempDir& dir) {
    // The names are fixed, so a second call with the same directory overwrites the files of the
    // first; the result is therefore read into memory before returning.
    const fs::path in = dir / (s.codes.empty() ? "in.pfm" : "in.ppm");
    const fs::path out = dir / "out.jxl";
    std::string file;
    if (s.codes.empty()) {
        // The negative scale in a PFM header declares little-endian floats. The samples are
        // appended in host byte order, so this relies on a little-endian machine.
        file = "PF\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n-1.0\n";
        // PFM stores the bottom row first, so rows are written from height - 1 down to 0. The test
        // of y comes before the decrement, which lets the unsigned counter stop after row 0
        // without wrapping into the body.
        for (std::uint32_t y = s.height; y-- > 0;) {
            file.append(reinterpret_cast<const char*>(s.floats.data() + y * s.width * 3),
                        s.width * 3 * sizeof(float));
        }
    } else {
        file = "P6\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n65535\n";
        for (std::uint16_t c : s.codes) {
            // PPM samples with a maximum above 255 are two bytes, high byte first, unlike the
            // little-endian TIFF values elsewhere.
            file.push_back(static_cast<char>(c >> 8));
            file.push_back(static_cast<char>(c & 0xFF));
        }
    }
    test::write_bytes(in, Bytes(file.begin(), file.end()));
    const auto run = test::run_tool({"cjxl", "-d", "0", "-e", "1", in.string(), out.string()});
    // ADD_FAILURE records the tool's output without leaving the function; the fatal gtest macros
    // need a void return type and cannot be used here.
    if (run.exit_code != 0) ADD_FAILURE() << run.output;
    return test::read_bytes(out);
}

// A DNG of one JPEG XL LinearRaw main image, built with the project's TIFF writer: tiles (or
// strips) are stored back to back after the header; the main image is IFD0 or a SubIFD under a
// reduced IFD0 preview.
struct JxlDng {
    JxlDng(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, bool tiled_layout,
           bool sub_ifd, std::vector<Bytes> codestreams)
        : width(w),
          height(h),
          tile_width(tw),
          tile_height(th),
          tiled(tiled_layout),
          in_sub_ifd(sub_ifd),
          tiles(std::move(codestreams)) {}
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;  // rows per strip for strips
    bool tiled = true;
    bool in_sub_ifd = false;
    std::vector<Bytes> tiles;
    std::vector<IfdEntry> main_extra;  // added to (or, by tag, replacing) the main entries
    // Added to IFD0 or replacing its entries by tag, before the main entries join it. When the
    // main image is IFD0 the merge does not look for duplicates, so a tag that the main entries
    // already have belongs in main_extra instead.
    std::vector<IfdEntry> ifd0_extra;
    std::vector<std::uint16_t> main_drop;  // tags left out of the main directory
    // Changes only the bit depth and sample format tags (32 and 3 instead of 16 and 1). The caller
    // must supply codestreams of the same kind.
    bool floating = false;

    // Lays out header, tiles, optional SubIFD, then IFD0, because each directory needs the offsets
    // of what it points to. It leaves the object unchanged, so a test can build, alter a tag and
    // build again.
    Bytes build() const {
        // Bytes 4 to 7 are a placeholder for the offset of IFD0, known only once everything else
        // has been placed.
        Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
        std::vector<std::uint32_t> offsets, counts;
        for (const Bytes& t : tiles) {
            offsets.push_back(static_cast<std::uint32_t>(file.size()));
            // The count is taken before padding, so it covers the codestream alone. The pad byte
            // keeps the next tile or directory on an even offset, as TIFF requires of directories:
            // an 11-byte first tile at 8 has count 11 and the next starts at 20.
            counts.push_back(static_cast<std::uint32_t>(t.size()));
            file.insert(file.end(), t.begin(), t.end());
            if (file.size() % 2) file.push_back(0);
        }
        std::vector<IfdEntry> main = {
            long_entry(254, 0),      long_entry(256, width),
            long_entry(257, height), short_entry(258, floating ? 32 : 16),
            short_entry(259, 52546), short_entry(262, 34892),
            short_entry(277, 3),     short_entry(339, floating ? 3 : 1),
        };
        if (tiled) {
            main.push_back(long_entry(322, tile_width));
            main.push_back(long_entry(323, tile_height));
            main.push_back(longs_entry(324, offsets));
            main.push_back(longs_entry(325, counts));
        } else {
            main.push_back(longs_entry(273, offsets));
            main.push_back(long_entry(278, tile_height));
            main.push_back(longs_entry(279, counts));
        }
        // Any entry with the same tag is erased first, so an override never leaves two entries for
        // one tag. Drops run afterwards and therefore win over main_extra.
        for (const IfdEntry& e : main_extra) {
            std::erase_if(main, [&](const IfdEntry& m) { return m.tag == e.tag; });
            main.push_back(e);
        }
        for (std::uint16_t tag : main_drop)
            std::erase_if(main, [&](const IfdEntry& m) { return m.tag == tag; });
        const auto fm = identity_forward_matrix();
        std::vector<IfdEntry> ifd0 = {doubles_entry(50964, fm)};
        for (const IfdEntry& e : ifd0_extra) {
            std::erase_if(ifd0, [&](const IfdEntry& m) { return m.tag == e.tag; });
            ifd0.push_back(e);
        }
        if (in_sub_ifd) {
            // The directory's own position must be known before it is written, because its
            // out-of-line values are addressed from the start of the file.
            const std::uint32_t sub_at = static_cast<std::uint32_t>(file.size());
            append_ifd(file, main, sub_at);
            // Value 1 in tag 254 marks IFD0 as a reduced-size image, so the full image has to be
            // found through the SubIFD offset in tag 330. The 16 x 16 preview carries no pixel
            // data.
            ifd0.push_back(long_entry(254, 1));
            ifd0.push_back(long_entry(256, 16));
            ifd0.push_back(long_entry(257, 16));
            ifd0.push_back(long_entry(330, sub_at));
        } else {
            for (IfdEntry& e : main) ifd0.push_back(std::move(e));
        }
        const std::uint32_t ifd0_at = static_cast<std::uint32_t>(file.size());
        append_ifd(file, ifd0, ifd0_at);
        // Patches the header placeholder, low byte first.
        for (int k = 0; k < 4; ++k) file[4 + k] = static_cast<std::uint8_t>(ifd0_at >> (8 * k));
        return file;
    }

    // Appends a directory followed by the values too large for its entries. The argument at must
    // equal file.size() on entry, or the value offsets point to the wrong place.
    static void append_ifd(Bytes& file, std::vector<IfdEntry> entries, std::uint32_t at) {
        Bytes area;
        // Two bytes of entry count, 12 bytes an entry and a four-byte next-directory offset. One
        // entry at offset 8 takes 18 bytes, so its values start at 26. The size is computed before
        // entries is moved from.
        const std::uint32_t dir_bytes = static_cast<std::uint32_t>(2 + 12 * entries.size() + 4);
        const Bytes dir = write_ifd_block(std::move(entries), at + dir_bytes, area);
        file.insert(file.end(), dir.begin(), dir.end());
        file.insert(file.end(), area.begin(), area.end());
    }
};

class JxlDngDecode : public ::testing::Test {
protected:
    // Held as a member so that the override covers the whole test body; gtest makes a fresh
    // fixture, and so a fresh budget and directory, for each test.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(2ull << 30)};
    test::TempDir dir_;

    // Cuts the picture into tiles of tw x th (edge tiles as large as what is left) and encodes
    // each.
    std::vector<Bytes> tile_codestreams(const Samples& s, std::uint32_t tw, std::uint32_t th) {
        std::vector<Bytes> tiles;
        // Tiles come out left to right, then top to bottom, the order TIFF expects of its offset
        // array. A 40 x 24 picture cut at 16 gives six tiles, with widths 16, 16, 8 and heights
        // 16, 8.
        for (std::uint32_t y0 = 0; y0 < s.height; y0 += th) {
            for (std::uint32_t x0 = 0; x0 < s.width; x0 += tw) {
                Samples part{std::min(tw, s.width - x0), std::min(th, s.height - y0), {}, {}};
                for (std::uint32_t y = 0; y < part.height; ++y) {
                    for (std::uint32_t x = 0; x < part.width * 3; ++x) {
                        // Widened to size_t before multiplying. x already counts samples across
                        // the three channels, so it is added after the pixel index has been
                        // multiplied by 3.
                        const std::size_t i = (std::size_t{y0 + y} * s.width + x0) * 3 + x;
                        if (s.codes.empty())
                            part.floats.push_back(s.floats[i]);
                        else
                            part.codes.push_back(s.codes[i]);
                    }
                }
                tiles.push_back(encode_jxl(part, dir_));
            }
        }
        return tiles;
    }
};

// Gives success a text too, so a refusal test that unexpectedly decodes fails with a readable
// comparison instead of reading an error that is not there.
std::string error_text(const std::expected<engine::RgbaImage, ImageIoError>& r) {
    return r ? std::string("(an image)") : r.error().fmt();
}

// --- decoding ----------------------------------------------------------------------------------

TEST_F(JxlDngDecode, TiledSixteenBitSamplesThroughLevelsAndWhiteBalance) {
    const Samples s = pattern16(40, 24, 1);
    JxlDng dng{40, 24, 16, 16, true, false, tile_codestreams(s, 16, 16)};
    const double black[] = {1000.0};
    const double white[] = {60000.0};
    const double neutral[] = {0.5, 1.0, 0.25};
    dng.main_extra = {doubles_entry(50714, black), doubles_entry(50717, white)};
    dng.ifd0_extra = {doubles_entry(50728, neutral)};
    const auto image = decode_jxl_dng_guarded(dng.build());
    ASSERT_TRUE(image.has_value()) << error_text(image);
    ASSERT_EQ(image->width, 40u);
    ASSERT_EQ(image->height, 24u);
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            const float* p = image->row(y) + 4 * x;
            for (int c = 0; c < 3; ++c) {
                // Black is subtracted, the range 60000 - 1000 divided out, then the channel's
                // neutral. Code 30500 normalises to 0.5 and becomes 1.0, 0.5 and 2.0 in the three
                // channels, so results above 1 must survive; codes under 1000 go negative and are
                // expected as 0.
                const double v = (s.codes[(y * 40 + x) * 3 + c] - 1000.0) / 59000.0 / neutral[c];
                ASSERT_NEAR(p[c], std::max(v, 0.0), 1e-5) << x << "," << y << " c" << c;
            }
            ASSERT_EQ(p[3], 1.0f);
        }
    }
}

TEST_F(JxlDngDecode, FloatStripsInASubIfdUnderAPreviewWithOrientationSix) {
    const Samples s = pattern_float(20, 12);
    // Strips of 5 rows over 12 rows make three strips, the last with only 2.
    JxlDng dng{20, 12, 20, 5, false, true, tile_codestreams(s, 20, 5)};
    dng.floating = true;
    // The orientation is placed in IFD0 while the pixels are in the SubIFD, so this also checks
    // that it is taken from there.
    dng.ifd0_extra = {short_entry(274, 6)};
    const auto image = decode_jxl_dng_guarded(dng.build());
    ASSERT_TRUE(image.has_value()) << error_text(image);
    ASSERT_EQ(image->width, 12u);  // sides swapped
    ASSERT_EQ(image->height, 20u);
    // Orientation 6 (90 degrees clockwise): stored (x, y) lands at (height - 1 - y, x).
    for (std::uint32_t y = 0; y < 12; ++y) {
        for (std::uint32_t x = 0; x < 20; ++x) {
            // Stored pixel (0, 0) is expected in output row 0, column 11, the top right corner.
            const float* p = image->row(x) + 4 * (11 - y);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(p[c], std::max(s.at((y * 20 + x) * 3 + c), 0.0), 1e-5);
        }
    }
}

// Without RowsPerStrip the image is one strip; a RowsPerStrip of 0 gives strips of one row (128
// pixels wide, so that a one-row strip's decoder allowance of 64 bytes a pixel parses it).
TEST_F(JxlDngDecode, StripHeightsFromRowsPerStrip) {
    const Samples s = pattern16(128, 3, 4);
    JxlDng whole{128, 3, 128, 3, false, false, {encode_jxl(s, dir_)}};
    // build writes tag 278 and then removes it, leaving a stripped file that does not state its
    // strip height.
    whole.main_drop = {278};
    JxlDng rows{128, 3, 128, 1, false, false, tile_codestreams(s, 128, 1)};
    // Replaces the value 1 that build would write, while the three codestreams stay one row high
    // each.
    rows.main_extra = {long_entry(278, 0)};
    for (const JxlDng* dng : {&whole, &rows}) {
        const auto image = decode_jxl_dng_guarded(dng->build());
        ASSERT_TRUE(image.has_value()) << error_text(image);
        ASSERT_EQ(image->height, 3u);
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 128; ++x) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(image->row(y)[4 * x + c], s.at((y * 128 + x) * 3 + c), 1e-5)
                        << dng->tiles.size() << " strips, " << x << "," << y;
            }
        }
    }
}

TEST_F(JxlDngDecode, SmallCodestreamInALargeTileLeavesTheRestAtZero) {
    const Samples s = pattern16(256, 256, 3);
    JxlDng dng{512, 512, 512, 512, true, false, {encode_jxl(s, dir_)}};
    const auto image = decode_jxl_dng_guarded(dng.build());
    ASSERT_TRUE(image.has_value()) << error_text(image);
    // The last pixel the codestream covers; the points checked below lie just right of it, just
    // under it and in the far corner.
    EXPECT_NEAR(image->row(255)[4 * 255 + 1], s.at((255 * 256 + 255) * 3 + 1), 1e-5);
    EXPECT_EQ(image->row(255)[4 * 255 + 3], 1.0f);
    for (const auto& [x, y] : {std::pair{256, 0}, std::pair{0, 256}, std::pair{511, 511}}) {
        // The loop includes the fourth channel: alpha also stays 0 where no sample was decoded,
        // against 1 in covered pixels.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(image->row(y)[4 * x + c], 0.0f) << x << "," << y;
    }
}

TEST_F(JxlDngDecode, IsRecognisedOnlyWithAJpegXlLinearRawMainImage) {
    const Samples s = pattern16(8, 8, 2);
    JxlDng dng{8, 8, 8, 8, true, true, {encode_jxl(s, dir_)}};
    EXPECT_TRUE(is_jxl_dng(dng.build()));
    // The same file with another compression code in the main directory, which shows that the DNG
    // tags and LinearRaw photometric alone are not enough.
    dng.main_extra = {short_entry(259, 7)};
    EXPECT_FALSE(is_jxl_dng(dng.build()));
    EXPECT_FALSE(is_jxl_dng(test::read_bytes(kData / "tif16_adobergb.tif")));
    // A header cut before the directory offset must give false rather than an error.
    EXPECT_FALSE(is_jxl_dng(Bytes{'I', 'I', 42, 0}));
}

// --- refusals ----------------------------------------------------------------------------------

TEST_F(JxlDngDecode, EachRefusalComesFromItsFile) {
    const Samples s = pattern16(16, 16, 5);
    const Bytes tile = encode_jxl(s, dir_);
    // A valid base of two 16 x 16 tiles side by side. Each case changes its own copy, so one
    // change accounts for one refusal.
    const JxlDng good{32, 16, 16, 16, true, false, {tile, tile}};
    const double bad_bits[] = {12.5};
    const double two_values[] = {1.0, 2.0};
    struct Case {
        std::string name;
        std::function<void(JxlDng&)> change;
        // The message after the common "unsupported: JPEG XL DNG: " prefix, except for the marker
        // "(an image)" explained at the comparison.
        std::string text;
    };
    const Case cases[] = {
        {"not a candidate", [](JxlDng& d) { d.main_extra = {short_entry(262, 2)}; },
         "no JPEG XL image in this file"},
        {"two samples", [](JxlDng& d) { d.main_extra = {short_entry(277, 2)}; },
         "expected three samples per pixel"},
        {"no width", [](JxlDng& d) { d.main_drop = {256}; }, "no width"},
        {"no height", [](JxlDng& d) { d.main_drop = {257}; }, "no height"},
        {"no tile length", [](JxlDng& d) { d.main_drop = {323}; }, "tiled without a tile length"},
        {"no layout",
         [](JxlDng& d) {
             d.main_drop = {322, 323, 324, 325};
         },
         "neither tiled nor stripped"},
        {"zero tile", [](JxlDng& d) { d.main_extra = {long_entry(322, 0)}; },
         "zero-sized image or tile"},
        {"counts differ", [](JxlDng& d) { d.main_extra = {long_entry(325, 5)}; },
         "tile offsets and byte counts disagree"},
        {"tile count", [](JxlDng& d) { d.width = 48; }, "tile count does not match the image size"},
        {"bit depth", [&](JxlDng& d) { d.main_extra = {doubles_entry(258, bad_bits)}; },
         "invalid sample bit depth"},
        {"no matrix", [&](JxlDng& d) { d.ifd0_extra = {doubles_entry(50964, two_values)}; },
         "no ForwardMatrix, and the ColorMatrix path is not built"},
        {"empty tile", [](JxlDng& d) { d.tiles[1].clear(); }, "(an image)"},
        {"larger codestream",
         [](JxlDng& d) {
             d.tile_width = 8;
             d.width = 16;
             d.tiles.resize(2);
         },
         "JPEG XL tile dimensions exceed the admitted TIFF tile"},
    };
    for (const Case& c : cases) {
        JxlDng dng = good;
        c.change(dng);
        const auto result = decode_jxl_dng_guarded(dng.build());
        // The empty tile is a refusal as well: "(an image)" only marks the row whose full text is
        // spelled out here. Its index 1 shows that the message names the failing tile, not the
        // first one.
        const std::string want = c.text == "(an image)"
                                     ? "unsupported: JPEG XL DNG: tile 1 would not parse: "
                                       "the codestream is invalid or damaged"
                                     : "unsupported: JPEG XL DNG: " + c.text;
        EXPECT_EQ(error_text(result), want) << c.name;
    }

    // The second tile's byte count (the last LONG of tag 325) pushed past the end of the file.
    JxlDng far = good;
    // The count of 1073741824 exceeds the file by far, yet offset plus count still fits in 32
    // bits, so the sum does not wrap.
    far.main_extra = {longs_entry(
        325, std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(tile.size()), 1u << 30})};
    EXPECT_EQ(error_text(decode_jxl_dng_guarded(far.build())),
              "unsupported: JPEG XL DNG: a tile points outside the file");

    const Bytes headers[] = {{'I', 'M', 42, 0, 8, 0, 0, 0}, {'I', 'I', 43, 0, 8, 0, 0, 0}, {'I'}};
    for (const Bytes& h : headers) {
        EXPECT_EQ(error_text(decode_jxl_dng_guarded(h)),
                  "unsupported: JPEG XL DNG: not a TIFF container");
    }
    // Seven bytes: the signature is intact but the directory offset lacks its last byte.
    EXPECT_EQ(error_text(decode_jxl_dng_guarded(Bytes{'I', 'I', 42, 0, 8, 0, 0})),
              "unsupported: JPEG XL DNG: no first IFD");
    // The offset is complete and equals the file size, so there is nothing to read at it.
    EXPECT_EQ(error_text(decode_jxl_dng_guarded(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0})),
              "unsupported: JPEG XL DNG: unreadable first IFD");
}

TEST_F(JxlDngDecode, DamagedCodestreamsAsTiles) {
    struct Case {
        const char* file;
        // Side of the square image and its single tile; 0 selects 128 x 96 instead.
        std::uint32_t tile;
        std::vector<std::string> texts;  // any of them
    };
    const Case cases[] = {
        {"jxl_crash.jxl",
         512,
         {"unsupported: JPEG XL DNG: JPEG XL tile dimensions exceed the admitted TIFF tile"}},
        {"jxl_gray_icc.jxl",
         200,
         {"unsupported: JPEG XL DNG: a tile has fewer than three channels"}},
        {"jxl_truncated.jxl",
         0,
         {"unsupported: JPEG XL DNG: tile 0 would not parse: ",
          "unsupported: JPEG XL DNG: tile 0 would not render: "}},
    };
    for (const Case& c : cases) {
        const std::uint32_t w = c.tile ? c.tile : 128;
        const std::uint32_t h = c.tile ? c.tile : 96;
        const JxlDng dng{w, h, w, h, true, false, {test::read_bytes(kData / c.file)}};
        const std::string text = error_text(decode_jxl_dng_guarded(dng.build()));
        bool matched = false;
        // Only the start of the message is compared, since the truncated file may fail at parsing
        // or at rendering and the reason that follows is not fixed.
        for (const std::string& want : c.texts) matched = matched || text.starts_with(want);
        EXPECT_TRUE(matched) << c.file << ": " << text;
    }
}

TEST(JxlDngTileErrors, RenderFailureTexts) {
    EXPECT_EQ(jxl_tile_render_error(3, false, "bad").fmt(),
              "unsupported: JPEG XL DNG: tile 3 would not render: bad");
    // The second argument selects the longer text about floating-point files.
    EXPECT_TRUE(jxl_tile_render_error(3, true, "bad")
                    .fmt()
                    .find("floating-point JPEG XL DNG, the kind an HDR merge writes") !=
                std::string::npos);
    // Upper-case letters in the decoder's message must still be recognised as a memory failure,
    // even with the floating flag set.
    EXPECT_TRUE(jxl_tile_render_error(1, true, "Out of MEMORY").fmt().find("Not enough memory") !=
                std::string::npos);
}

// --- levels, MapPolynomial and colour ------------------------------------------------------------

// A one-directory TIFF with the entries, read back as (bytes, directory).
struct OneIfd {
    // The bytes are kept beside the parsed directory because the readers need both: values too
    // large for an entry are fetched from the file.
    Bytes file;
    TiffIfd ifd;
    base::TiffBytes tiff() const { return {file, true}; }
};
OneIfd one_ifd(std::vector<IfdEntry> entries) {
    OneIfd out;
    out.file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    JxlDng::append_ifd(out.file, std::move(entries), 8);
    // The directory sits directly after the 8-byte header, at the offset the header gives. The
    // result is dereferenced at once, so the entries must form a readable directory.
    out.ifd = *read_tiff_ifd(out.tiff(), 8);
    return out;
}

TEST(LinearDngLevels, BitDepthsAndSampleFormats) {
    struct Case {
        std::optional<double> bits;
        std::uint16_t format;
        std::optional<double> scale;  // none: "invalid sample bit depth"
    };
    // Integer scale is 2^bits - 1, so 12 bits give 4095, and a missing depth counts as 16. Zero,
    // more than 32 and fractional depths are refused, but for format 3 the depth is not judged and
    // the scale is 1.
    const Case cases[] = {
        {12.0, 1, 4095.0},      {std::nullopt, 1, 65535.0}, {32.0, 1, 4294967295.0},
        {0.0, 1, std::nullopt}, {33.0, 1, std::nullopt},    {12.5, 1, std::nullopt},
        {0.0, 3, 1.0},
    };
    for (const Case& c : cases) {
        std::vector<IfdEntry> entries = {short_entry(339, c.format)};
        if (c.bits) {
            const double b[] = {*c.bits};
            // Stored as a double rather than the usual SHORT, so that 12.5 can be expressed.
            entries.push_back(doubles_entry(258, b));
        }
        const OneIfd dir = one_ifd(entries);
        const auto levels = read_sample_levels(dir.tiff(), dir.ifd);
        if (!c.scale) {
            ASSERT_FALSE(levels.has_value());
            EXPECT_EQ(levels.error(), "invalid sample bit depth");
            continue;
        }
        ASSERT_TRUE(levels.has_value());
        EXPECT_EQ(levels->scale, *c.scale);
        EXPECT_EQ(levels->floating, c.format == 3);
    }
}

// OpcodeList2 bytes (big-endian) of MapPolynomial opcodes (plane, coefficients) and others.
Bytes map_polynomial_list(const std::vector<std::pair<std::uint32_t, std::vector<double>>>& polys,
                          std::size_t cut = 0) {
    auto be32 = [](Bytes& b, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    };
    Bytes out;
    // The list opens with the number of opcodes. A later cut leaves this number and the opcode
    // sizes as they were, so the list promises more than it holds.
    be32(out, static_cast<std::uint32_t>(polys.size()));
    for (const auto& [plane, coefficients] : polys) {
        Bytes p;
        // The area (top, left, bottom, right), the first plane, the number of planes, then the row
        // and column pitch.
        for (std::uint32_t v : {0u, 0u, 10u, 10u, plane, 1u, 1u, 1u}) be32(p, v);
        // The degree is one less than the number of coefficients, so each polynomial needs at
        // least one; an empty list would wrap.
        be32(p, static_cast<std::uint32_t>(coefficients.size() - 1));
        for (double c : coefficients) {
            const auto bits = std::bit_cast<std::uint64_t>(c);
            for (int s = 56; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(bits >> s));
        }
        // Opcode id, DNG version, flags and payload size. The payload is built first because its
        // size precedes it: two coefficients make 36 + 16 = 52 bytes.
        for (std::uint32_t v : {8u, 0x01030000u, 0u, static_cast<std::uint32_t>(p.size())})
            be32(out, v);
        out.insert(out.end(), p.begin(), p.end());
    }
    if (cut) out.resize(out.size() - cut);
    return out;
}

TEST(LinearDngLevels, MapPolynomialsPerPlane) {
    const auto maps = parse_map_polynomials(map_polynomial_list({{1, {0.0, 2.0}}}));
    EXPECT_TRUE(maps.planes[0].empty());
    // The coefficients run from the constant term upwards: 0 + 2 * 0.3 = 0.6. A plane without a
    // polynomial passes its value through.
    EXPECT_EQ(map_polynomial(maps, 1, 0.3), 0.6);
    EXPECT_EQ(map_polynomial(maps, 0, 0.3), 0.3);
    // Degree 9 and plane 3 are skipped, later opcodes still read.
    const auto skipped = parse_map_polynomials(
        map_polynomial_list({{0, std::vector<double>(10, 1.0)}, {3, {1.0, 1.0}}, {2, {0.5, 1.0}}}));
    EXPECT_TRUE(skipped.planes[0].empty());
    // 0.5 + 1 * 0.25; getting this result means the two skipped opcodes were stepped over by their
    // full length.
    EXPECT_EQ(map_polynomial(skipped, 2, 0.25), 0.75);
    // Cut inside the second opcode's coefficients: the first is kept.
    const auto cut =
        parse_map_polynomials(map_polynomial_list({{0, {0.0, 3.0}}, {1, {0.0, 2.0}}}, 4));
    EXPECT_EQ(map_polynomial(cut, 0, 1.0), 3.0);
    EXPECT_TRUE(cut.planes[1].empty());

    // Through the per-pixel step: the second channel doubled only.
    LinearPixelMap map;
    map.levels.scale = 1.0;
    map.levels.floating = true;
    map.maps = maps;
    // An identity matrix and a scale of 1 leave the polynomial as the only step that changes a
    // value, and 0.25 and 0.5 are exact in binary, so equality can be tested.
    map.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float in[] = {0.25f, 0.25f, 0.25f};
    float out[3];
    map_linear_pixel(map, in, out);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 0.25f);
}

TEST(LinearDngLevels, ForwardMatrixChoiceAndD50White) {
    // Rows summing to the D50 white (0.9642, 1.0, 0.8249) map (1, 1, 1) to about (1, 1, 1).
    double d50_rows[] = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                         0.0606169, 0.0139322, 0.0971045, 0.7141733};
    const double white[] = {0.9642, 1.0, 0.8249};
    for (int r = 0; r < 3; ++r) {
        const double sum = d50_rows[3 * r] + d50_rows[3 * r + 1] + d50_rows[3 * r + 2];
        // Rescales each row so that its sum is the white value, removing the rounding left in the
        // seven-digit constants.
        for (int c = 0; c < 3; ++c) d50_rows[3 * r + c] *= white[r] / sum;
    }
    const OneIfd dir = one_ifd({doubles_entry(50964, d50_rows)});
    const auto m = read_camera_matrix(dir.tiff(), dir.ifd);
    ASSERT_TRUE(m.has_value());
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR((*m)[3 * r] + (*m)[3 * r + 1] + (*m)[3 * r + 2], 1.0, 1e-4);

    const char* kNone = "no ForwardMatrix, and the ColorMatrix path is not built";
    // Tag 50779 is CalibrationIlluminant2, the light that goes with ForwardMatrix2; its value
    // bears on which of the two matrices is chosen.
    const double illuminant_d65[] = {21.0};
    const double illuminant_17[] = {17.0};
    // D65 with only ForwardMatrix1: ForwardMatrix1 is used.
    const OneIfd fm1 =
        one_ifd({doubles_entry(50779, illuminant_d65), doubles_entry(50964, d50_rows)});
    EXPECT_TRUE(read_camera_matrix(fm1.tiff(), fm1.ifd).has_value());
    // Illuminant 17 with only ForwardMatrix2: none.
    const OneIfd fm2 =
        one_ifd({doubles_entry(50779, illuminant_17), doubles_entry(50965, d50_rows)});
    EXPECT_EQ(read_camera_matrix(fm2.tiff(), fm2.ifd).error(), kNone);
    // A neutral of two values, or with a 0, gives no white balance.
    const double two[] = {0.5, 1.0};
    const double zero[] = {0.5, 0.0, 1.0};
    for (std::span<const double> neutral :
         {std::span<const double>(two), std::span<const double>(zero)}) {
        const OneIfd n = one_ifd({doubles_entry(50728, neutral), doubles_entry(50964, d50_rows)});
        // Exact equality with the matrix read without a neutral: an unusable neutral is ignored as
        // a whole, not applied to the channels that have a valid value.
        EXPECT_EQ(*read_camera_matrix(n.tiff(), n.ifd), *m);
    }
}

TEST(LinearDngLevels, EqualLevelsDivideByOneAndNegativesStoreZero) {
    LinearPixelMap map;
    map.levels.scale = 65535.0;
    // One value serves all three channels, as the third output shows. With white equal to black
    // the range is 0, and dividing by 1 instead gives (200 - 100) / 1 = 100.
    map.levels.black = {100.0};
    map.levels.white = {100.0};
    // The -1 turns the second channel into -100, so the negative arises in the colour step, after
    // the levels.
    map.matrix = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    const float in[] = {200.0f / 65535.0f, 200.0f / 65535.0f, 200.0f / 65535.0f};
    float out[3];
    map_linear_pixel(map, in, out);
    // The tolerance covers the rounding of 200 / 65535 to float, which is multiplied by 65535
    // again.
    EXPECT_NEAR(out[0], 100.0f, 1e-3f);
    EXPECT_EQ(out[1], 0.0f);  // negative
    EXPECT_NEAR(out[2], 100.0f, 1e-3f);
    const float nan_in[] = {std::nanf(""), std::nanf(""), std::nanf("")};
    map_linear_pixel(map, nan_in, out);
    // NaN compares false with everything, so whether a clamp at zero removes it depends on how the
    // comparison is written; this pins the result to 0.
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tervix::io
