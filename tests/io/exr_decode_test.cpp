// OpenEXR channel decoding and pictures: placement by data window, reduction, every compression
// against the OpenEXR library's own reads, chromaticities, the beauty's fallbacks and refusals of
// damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "exr_support.h"
#include "input_support.h"
#include "io/color/chromaticity.h"
#include "io/decode.h"
#include "io/exr/exr_decode.h"
#include "io/exr/exr_passes.h"
#include "support/temp_dir.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ExrTestChannel;
using test::ExrTestPart;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

// Each test gets its own memory budget and scratch folder. Members are destroyed in reverse order,
// so the folder goes first and the budget override ends last.
class ExrDecode : public ::testing::Test {
protected:
    // This is 4 GiB. The ull suffix makes the shift 64 bits wide; a plain int would overflow.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(4ull << 30)};
    test_support::TempDir dir_{"tervix-exr-decode"};
};

// Copies the samples so that whole planes compare with vector equality. That is float equality: 0
// matches -0, and a NaN matches nothing.
std::vector<float> values(const ExrPlane& plane) {
    return {plane.data(), plane.data() + plane.size()};
}

// A success turns into plain text, so a test that expects an error fails with a readable
// comparison and never asks a good result for its error.
std::string error_text(const auto& result) {
    return result ? std::string("no error") : result.error().fmt();
}

// On failure this records the error text and returns an empty vector without ending the test, so
// callers check the count before they index. The streamed error is evaluated only when the
// expectation fails.
std::vector<ExrPlane> planes_of(std::expected<std::vector<ExrPlane>, ImageIoError> result) {
    EXPECT_TRUE(result) << result.error().fmt();
    return result ? std::move(*result) : std::vector<ExrPlane>{};
}

TEST_F(ExrDecode, BeachballBeautyLandsByItsDataWindow) {
    const fs::path path = kData / "exr_multipart_beachball.exr";
    // Three ways to name a channel: qualified with the selected part's own name, bare and looked
    // up in the selected part, and qualified with another part's name.
    const std::vector<std::string> names = {"rgba_right.R", "A", "depth_left.Z"};
    auto planes = planes_of(decode_exr_part(path, 0, names));
    ASSERT_EQ(planes.size(), 3u);
    ASSERT_EQ(planes[0].size(), 2048u * 1556u);
    // The library's own read of each part over the display window is the oracle.
    const auto part0 = test::library_read(path, 0);
    const auto part1 = test::library_read(path, 1);
    // A name that is not found gives an empty vector, which cannot equal a full plane, so a
    // misspelt channel fails the comparison.
    const auto channel = [](const auto& read, std::string_view name) {
        for (const auto& [n, v] : read) {
            if (n == name) return v;
        }
        return std::vector<float>{};
    };
    EXPECT_EQ(values(planes[0]), channel(part0, "R"));
    EXPECT_EQ(values(planes[1]), channel(part0, "A"));
    // A qualified name of another part lands where that part's data window lies: (688, 245).
    EXPECT_EQ(values(planes[2]), channel(part1, "Z"));
    // Zeros around the 877 x 876 data window at (654, 245), samples inside it.
    const auto at = [&](int x, int y) { return planes[1].data()[y * 2048 + x]; };
    // The window's last column is 654 + 877 - 1 = 1530 and its last row 1120. The four probes sit
    // one step outside each edge, where an offset wrong by one would show.
    EXPECT_EQ(at(653, 500), 0.0f);
    EXPECT_EQ(at(654 + 877, 500), 0.0f);
    EXPECT_EQ(at(1000, 244), 0.0f);
    EXPECT_EQ(at(1000, 245 + 876), 0.0f);
    // Without this sum, a plane left entirely zero would satisfy the four probes above.
    double inside = 0;
    for (int y = 245; y < 245 + 876; ++y) {
        for (int x = 654; x < 654 + 877; ++x) inside += at(x, y);
    }
    EXPECT_GT(inside, 1000.0);
}

// The full-size beauty (read straight into the picture) and a reduced one (through planes) of the
// render: colour unpremultiplied by alpha (Rec.709 file, no matrix), zeros around the data window.
TEST_F(ExrDecode, BeachballBeautyIsTheUnpremultipliedPart) {
    const Bytes bytes = test::read_bytes(kData / "exr_multipart_beachball.exr");
    const auto read = test::library_read(kData / "exr_multipart_beachball.exr", 0);  // A B G R
    auto image = decode_exr_bounded(bytes, 0);
    ASSERT_TRUE(image) << image.error().fmt();
    ASSERT_EQ(image->pixel_count(), read[0].second.size());
    std::size_t differ = 0;
    // The expected colour is the stored one divided by alpha, where alpha is finite, above 1e-6
    // and not 1; otherwise it is the stored value itself. Mismatches are counted, since a separate
    // expectation for each of about 3.2 million pixels would flood the log.
    for (std::size_t i = 0; i < image->pixel_count(); ++i) {
        const float a = read[0].second[i];
        const float scale = a > 1e-6f && std::isfinite(a) && a != 1.0f ? a : 1.0f;
        const float* p = image->data.data() + i * 4;
        differ += p[0] != read[3].second[i] / scale || p[1] != read[2].second[i] / scale ||
                  p[2] != read[1].second[i] / scale || p[3] != a;
    }
    EXPECT_EQ(differ, 0u);
    // Reduced by 2: each pixel from the averaged planes, the same rules.
    auto reduced = decode_exr_bounded(bytes, 1024);
    ASSERT_TRUE(reduced) << reduced.error().fmt();
    // The longer side gives the factor, 2048 / 1024 = 2, and the height follows with 1556 / 2 =
    // 778.
    EXPECT_EQ(reduced->width, 1024u);
    EXPECT_EQ(reduced->height, 778u);
    // Averaging comes before the division by alpha, and the order matters. Red samples 1 and 0
    // with alphas 1 and 0.5 average to 0.5 and 0.75, which gives about 0.67; dividing first would
    // give 0.5.
    const auto planes = planes_of(decode_exr_channels_bytes_reduced(
        bytes, 0, std::vector<std::string>{"rgba_right.R", "rgba_right.A"}, 2));
    ASSERT_EQ(planes.size(), 2u);
    differ = 0;
    for (std::size_t i = 0; i < reduced->pixel_count(); ++i) {
        const float a = planes[1].data()[i];
        const float scale = a > 1e-6f && std::isfinite(a) && a != 1.0f ? a : 1.0f;
        differ += reduced->data[i * 4] != planes[0].data()[i] / scale;
    }
    EXPECT_EQ(differ, 0u);
}

TEST_F(ExrDecode, EveryCompressionAgreesWithTheLibrary) {
    // PIZ decodes bit-equal to the uncompressed file.
    const auto none = planes_of(decode_exr_part(kData / "exr_none_f16.exr", 0,
                                                std::vector<std::string>{"R", "G", "B", "A"}));
    const auto piz = planes_of(decode_exr_part(kData / "exr_piz_f16.exr", 0,
                                               std::vector<std::string>{"R", "G", "B", "A"}));
    ASSERT_EQ(none.size(), 4u);
    ASSERT_EQ(piz.size(), 4u);
    // memcmp compares bit patterns, so it also tells 0 from -0 and accepts equal NaNs, which float
    // equality would not. The factor 4 is the size of a float in bytes.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(std::memcmp(none[c].data(), piz[c].data(), none[c].size() * 4), 0) << c;
    }
    // DWAA and DWAB (which the core library cannot decompress) equal the library's RGBA read.
    for (const char* name :
         {"exr_dwaa_f16.exr", "exr_dwab_f16.exr", "exr_dwaa_v1_ilm.exr", "exr_dwab_v1_ilm.exr"}) {
        const auto planes = planes_of(
            decode_exr_part(kData / name, 0, std::vector<std::string>{"R", "G", "B", "A"}));
        const std::vector<float> rgba = test::library_rgba(kData / name);
        ASSERT_EQ(planes.size(), 4u) << name;
        ASSERT_EQ(planes[0].size() * 4, rgba.size()) << name;
        std::size_t differ = 0;
        // The planes hold one channel each while the library's read is interleaved, so sample i of
        // channel c is found at i * 4 + c.
        for (std::size_t i = 0; i < planes[0].size(); ++i) {
            for (int c = 0; c < 4; ++c) differ += planes[c].data()[i] != rgba[i * 4 + c];
        }
        EXPECT_EQ(differ, 0u) << name;
    }
    // Float samples against the library's float read (its RGBA interface rounds them to half).
    const auto f32 = planes_of(decode_exr_part(kData / "exr_dwaa_f32.exr", 0,
                                               std::vector<std::string>{"A", "B", "G", "R"}));
    const auto read = test::library_read(kData / "exr_dwaa_f32.exr");
    // The names were asked for as A, B, G, R, the order in which the library lists its channels,
    // so the two results pair up by index.
    ASSERT_EQ(f32.size(), read.size());
    for (std::size_t c = 0; c < f32.size(); ++c) EXPECT_EQ(values(f32[c]), read[c].second) << c;
}

TEST_F(ExrDecode, TiledMipMapReadsLevelZeroOnly) {
    const fs::path path = kData / "exr_mip_tiled.exr";
    const auto planes =
        planes_of(decode_exr_part(path, 0, std::vector<std::string>{"R", "G", "B", "A"}));
    ASSERT_EQ(planes.size(), 4u);
    ASSERT_EQ(planes[0].size(), 512u * 512u);
    const std::vector<float> rgba = test::library_rgba(path);  // level 0
    // The stride 997 shares no factor with the width 512, so the 263 pixels it picks are spread
    // over different columns instead of running down a few.
    for (std::size_t i = 0; i < planes[0].size(); i += 997) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(planes[c].data()[i], rgba[i * 4 + c]) << i;
    }
}

// Real files against the library's read of the same part over its display window: a data window
// offset inside a larger display window (PIZ), another writer's DWAA file, and the second part of a
// two-part file (whose first part carries a preview image) read through its qualified names.
TEST_F(ExrDecode, RealFilesAgreeWithTheLibraryOverTheDisplayWindow) {
    // The selected part and the library's part are separate because they differ in the last case:
    // part 0 is selected, but the qualified names lead to part 1.
    struct Case {
        const char* file;
        std::uint32_t selected;
        std::vector<std::string> names;
        int library_part;
    };
    const Case cases[] = {
        {"exr_displaywindow.exr", 0, {"B", "G", "R"}, 0},
        {"exr_dwaa_oiio.exr", 0, {"B", "G", "R"}, 0},
        {"exr_multipart_preview.exr", 0, {"part2.B", "part2.G", "part2.R"}, 1},
    };
    for (const Case& c : cases) {
        const auto planes = planes_of(decode_exr_part(kData / c.file, c.selected, c.names));
        const auto read = test::library_read(kData / c.file, c.library_part);
        ASSERT_EQ(planes.size(), read.size()) << c.file;
        double sum = 0;
        for (std::size_t k = 0; k < planes.size(); ++k) {
            EXPECT_EQ(values(planes[k]), read[k].second) << c.file << " " << c.names[k];
            for (const float v : read[k].second) sum += v;
        }
        // Equality alone would also hold if both reads were entirely zero, so the file must
        // contain some light.
        EXPECT_GT(sum, 0.0) << c.file;
    }
    // The offset data window: (30, 40) to (429, 339) in a 501 x 401 display window.
    const auto offset = planes_of(
        decode_exr_part(kData / "exr_displaywindow.exr", 0, std::vector<std::string>{"G"}));
    ASSERT_EQ(offset.size(), 1u);
    ASSERT_EQ(offset[0].size(), 501u * 401u);
    // The index is y * 501 + x. The probes are (200, 39), (29, 200) and (430, 200), each one step
    // outside the window's top, left and right edges.
    EXPECT_EQ(offset[0].data()[39 * 501 + 200], 0.0f);
    EXPECT_EQ(offset[0].data()[200 * 501 + 29], 0.0f);
    EXPECT_EQ(offset[0].data()[200 * 501 + 430], 0.0f);
}

TEST_F(ExrDecode, ReductionAveragesBoxesWhileReading) {
    // 10 x 10, value x + 10 y; reduction 3 gives 4 x 4, the last row and column average less.
    const Bytes bytes = test::test_exr_bytes(
        {test::channel_part("Y", 10, 10, Imf::FLOAT, [](int x, int y) { return x + 10 * y; })});
    const auto planes =
        planes_of(decode_exr_channels_bytes_reduced(bytes, 0, std::vector<std::string>{"Y"}, 3));
    ASSERT_EQ(planes.size(), 1u);
    ASSERT_EQ(planes[0].size(), 16u);
    // Each box is divided by the samples it actually holds. Box 3 has only column 9, so (9 + 19 +
    // 29) / 3 = 19. Box 15 has the single sample 99, which a fixed divisor of 9 would turn into
    // 11.
    EXPECT_FLOAT_EQ(planes[0].data()[0], 11.0f);         // x 0..2, y 0..2
    EXPECT_FLOAT_EQ(planes[0].data()[3], 9.0f + 10.0f);  // x 9, y 0..2
    EXPECT_FLOAT_EQ(planes[0].data()[15], 99.0f);        // x 9, y 9
    EXPECT_FLOAT_EQ(planes[0].data()[12], 91.0f);        // x 0..2, y 9
    // Tiled, and uint samples, reduce alike.
    ExrTestPart tiled =
        test::channel_part("Y", 10, 10, Imf::UINT, [](int x, int y) { return x + 10 * y; });
    // Tiles of 4 do not line up with boxes of 3: the box over x 3 to 5 takes one column from the
    // first tile and two from the next. Its sum has to carry over from tile to tile.
    tiled.tile = 4;
    const auto from_tiles = planes_of(decode_exr_channels_bytes_reduced(
        test::test_exr_bytes({tiled}), 0, std::vector<std::string>{"Y"}, 3));
    EXPECT_EQ(values(from_tiles.at(0)), values(planes[0]));
}

TEST_F(ExrDecode, CountsFollowTheFirstChannel) {
    // The second channel covers a column the first does not: its sums stay undivided there.
    ExrTestPart part = test::channel_part("A", 2, 2, Imf::FLOAT, [](int, int) { return 1; });
    ExrTestPart other = test::channel_part("B", 2, 2, Imf::FLOAT, [](int, int) { return 1; });
    part.name = "first";
    other.name = "second";
    // Box bounds are inclusive, so this is column 0 over two rows. The first part thus has two
    // samples, and its value list shrinks to match, while the second part still fills the whole 2
    // x 2 picture.
    part.data = Imath::Box2i({0, 0}, {0, 1});
    part.channels[0].values = {1, 1};
    const Bytes bytes = test::test_exr_bytes({part, other});
    const auto planes = planes_of(
        decode_exr_channels_bytes_reduced(bytes, 0, std::vector<std::string>{"A", "second.B"}, 2));
    // With reduction 2, the 2 x 2 display window becomes a single box, so each plane has one
    // pixel.
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0].data()[0], 1.0f);  // two samples, count 2
    EXPECT_EQ(planes[1].data()[0], 2.0f);  // four samples divided by the first channel's 2
}

TEST_F(ExrDecode, DataWindowOutsideTheDisplayIsClipped) {
    ExrTestPart part = test::channel_part("Y", 4, 4, Imf::FLOAT, [](int, int) { return 0; });
    // The window is 8 columns by 2 rows and overhangs the 4 x 4 display window by two columns on
    // each side, while leaving its first and last rows uncovered.
    part.data = Imath::Box2i({-2, 1}, {5, 2});
    // The helper filled a 4 x 4 block, but the samples must follow the new data window row by row,
    // starting at x = -2.
    part.channels[0].values.clear();
    for (int y = 1; y <= 2; ++y) {
        for (int x = -2; x <= 5; ++x) part.channels[0].values.push_back(100.0f * y + x);
    }
    const auto planes = planes_of(
        decode_exr_channels_bytes(test::test_exr_bytes({part}), 0, std::vector<std::string>{"Y"}));
    // A sample is 100 * y + x, so a row shifted by the overhang would start with 98 and not 100.
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(values(planes[0]),
              (std::vector<float>{0, 0, 0, 0, 100, 101, 102, 103, 200, 201, 202, 203, 0, 0, 0, 0}));
}

// Overscan: a render whose data window reaches past its display window on every side. The
// picture is the display window, by every decode road, with each pixel's own values.
TEST_F(ExrDecode, OverscanBeyondTheDisplayWindowIsReadInsideIt) {
    // One function both fills the file and gives the expected pixels, so exact equality is fair.
    // Within a channel the samples are all distinct, since x adds at most 0.09 across the ten
    // columns and each row adds 0.1, and the scale tells the channels apart.
    const auto value = [](float scale, int x, int y) { return scale * (0.01f * x + 0.1f * y); };
    ExrTestPart part;
    // The display window is 6 x 4 and the data window 10 x 7, with different margins on the sides
    // so that a mixed-up offset cannot cancel out.
    part.display = Imath::Box2i({0, 0}, {5, 3});
    part.data = Imath::Box2i({-2, -1}, {7, 5});
    for (const auto& [name, scale] : {std::pair{"B", 1.0f}, {"G", 2.0f}, {"R", 3.0f}}) {
        ExrTestChannel channel{name, Imf::FLOAT, {}};
        for (int y = -1; y <= 5; ++y) {
            for (int x = -2; x <= 7; ++x) channel.values.push_back(value(scale, x, y));
        }
        part.channels.push_back(std::move(channel));
    }
    const fs::path path = dir_.path() / "overscan.exr";
    test::write_test_exr(path, {part});
    const Bytes bytes = test::read_bytes(path);
    const auto layout = inspect_exr_passes(path);
    ASSERT_TRUE(layout) << layout.error().fmt();
    EXPECT_EQ(layout->display_width, 6u);
    // Neither round shrinks the picture. The flag only picks the road: decode_exr_bounded with
    // edge 0, which means no limit, or the general decode_from_bytes.
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "bounded" : "whole");
        const auto image =
            reduced ? decode_exr_bounded(bytes, 0) : decode_from_bytes(bytes, true, 1);
        ASSERT_TRUE(image) << image.error().fmt();
        ASSERT_EQ(image->width, 6u);
        ASSERT_EQ(image->height, 4u);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                // The file has no alpha channel, so alpha is 1 and the colours come through
                // undivided.
                EXPECT_EQ(image->pixel(x, y),
                          (engine::RgbaPixel{value(3, x, y), value(2, x, y), value(1, x, y), 1.0f}))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(ExrDecode, NamesAndParts) {
    const Bytes bytes = test::test_exr_bytes(
        {test::channel_part("Y", 3, 2, Imf::HALF, [](int x, int) { return x; })});
    EXPECT_EQ(error_text(decode_exr_channels_bytes(bytes, 1, std::vector<std::string>{"Y"})),
              "unsupported: OpenEXR part missing");
    EXPECT_EQ(error_text(decode_exr_channels_bytes(bytes, 0, std::vector<std::string>{"Z"})),
              "unsupported: OpenEXR channel Z missing");
    // Asking for no channels is a success with no planes, not an error.
    EXPECT_TRUE(planes_of(decode_exr_channels_bytes(bytes, 0, {})).empty());
    // A name asked twice fills both planes.
    const auto twice =
        planes_of(decode_exr_channels_bytes(bytes, 0, std::vector<std::string>{"Y", "Y"}));
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(values(twice[0]), (std::vector<float>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(values(twice[1]), values(twice[0]));
    // A zero-sized side still gives one row or column.
    EXPECT_EQ(exr_reduced_side(0, 1), 1u);
    EXPECT_EQ(exr_reduced_side(10, 3), 4u);
}

// Half infinities, NaN and subnormals must survive the widening to float, and 32-bit unsigned
// samples must be converted by value and not have their bits reinterpreted.
TEST_F(ExrDecode, HalfSpecialValuesAndLargeUintsArrive) {
    ExrTestPart part = test::channel_part("H", 4, 1, Imf::HALF, [](int, int) { return 0; });
    part.channels[0].values = {INFINITY, -INFINITY, NAN, 5.96046448e-08f};
    // The uint samples go in the channel's fourth field and the float list stays empty. The last
    // value, 2^32 - 256, is the largest float below 2^32, so it must arrive exactly.
    part.channels.push_back({"U", Imf::UINT, {}, {16777217u, 1u, 0u, 4294967040u}});
    const auto planes = planes_of(decode_exr_channels_bytes(test::test_exr_bytes({part}), 0,
                                                            std::vector<std::string>{"H", "U"}));
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0].data()[0], INFINITY);
    EXPECT_EQ(planes[0].data()[1], -INFINITY);
    // A NaN is unequal even to itself, so it needs isnan.
    EXPECT_TRUE(std::isnan(planes[0].data()[2]));
    EXPECT_EQ(planes[0].data()[3], 5.96046448e-08f);  // the smallest subnormal half
    EXPECT_EQ(planes[1].data()[0], 16777216.0f);      // 2^24 + 1 rounds to the nearest float
    EXPECT_EQ(planes[1].data()[3], 4294967040.0f);
}

// --- Pictures

TEST_F(ExrDecode, BeautyUnpremultipliesAndConverts) {
    ExrTestPart part = test::channel_part("A", 3, 1, Imf::FLOAT, [](int, int) { return 0; });
    // One pixel for each rule. Alpha 0.5 turns 0.25 into 0.5; alpha 0 cannot divide; 1e-7 lies
    // below the 1e-6 limit, so the colour stays 0.25 and is not blown up to 2.5 million. Alpha
    // itself is kept as stored in each case.
    part.channels[0].values = {0.5f, 0.0f, 1e-7f};
    for (const char* c : {"B", "G", "R"})
        part.channels.push_back({c, Imf::FLOAT, {0.25f, 0.25f, 0.25f}});
    const auto image = decode_exr_bounded(test::test_exr_bytes({part}), 0);
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->pixel(0, 0), (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(image->pixel(1, 0), (engine::RgbaPixel{0.25f, 0.25f, 0.25f, 0.0f}));
    EXPECT_EQ(image->pixel(2, 0), (engine::RgbaPixel{0.25f, 0.25f, 0.25f, 1e-7f}));
}

// A lone Y channel fills red, green and blue alike and follows the same alpha rule: 0.2 / 0.5 =
// 0.4.
TEST_F(ExrDecode, LuminanceBeautyWithAlpha) {
    ExrTestPart part = test::channel_part("Y", 1, 1, Imf::FLOAT, [](int, int) { return 0.2; });
    part.channels.push_back({"A", Imf::FLOAT, {0.5f}});
    const auto image = decode_exr_bounded(test::test_exr_bytes({part}), 0);
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->pixel(0, 0), (engine::RgbaPixel{0.4f, 0.4f, 0.4f, 0.5f}));
}

TEST_F(ExrDecode, ChromaticitiesToLinearRec709) {
    // Within 0.002 of Rec.709: copied; XYZ primaries: the target's matrix alone.
    ExrTestPart part = test::channel_part("R", 1, 1, Imf::FLOAT, [](int, int) { return 0.5; });
    part.channels.push_back({"G", Imf::FLOAT, {0.25f}});
    part.channels.push_back({"B", Imf::FLOAT, {0.125f}});
    // Red x is 0.6405 where Rec.709 has 0.64, a difference of 0.0005 and so within the tolerance.
    // The pixel must come back exactly, which a conversion by a nearly neutral matrix would not
    // ensure.
    part.chromaticities =
        Imf::Chromaticities({0.6405f, 0.33f}, {0.3f, 0.6f}, {0.15f, 0.06f}, {0.3127f, 0.329f});
    auto image = decode_exr_bounded(test::test_exr_bytes({part}), 0);
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->pixel(0, 0), (engine::RgbaPixel{0.5f, 0.25f, 0.125f, 1.0f}));
    // These primaries are the XYZ axes with an equal-energy white, so the file's R, G and B are
    // already X, Y and Z and only the step from XYZ to linear sRGB is left.
    part.chromaticities = Imf::Chromaticities({1, 0}, {0, 1}, {0, 0}, {0.333333f, 0.333333f});
    image = decode_exr_bounded(test::test_exr_bytes({part}), 0);
    ASSERT_TRUE(image) << image.error().fmt();
    float expected[3];
    apply_color_matrix(linear_srgb_space().from_xyz, 0.5, 0.25, 0.125, expected);
    EXPECT_EQ(image->pixel(0, 0), (engine::RgbaPixel{expected[0], expected[1], expected[2], 1.0f}));
    // Collinear primaries are refused before any pixel is decoded.
    part.chromaticities =
        Imf::Chromaticities({0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.3127f, 0.329f});
    EXPECT_EQ(error_text(decode_exr_bounded(test::test_exr_bytes({part}), 0)),
              "unsupported: OpenEXR chromaticities are degenerate");
}

TEST_F(ExrDecode, XyzFileUsesTheTargetMatrix) {
    const Bytes bytes = test::read_bytes(kData / "exr_chroma_xyz.exr");
    const auto image = decode_exr_bounded(bytes, 0);
    ASSERT_TRUE(image) << image.error().fmt();
    // The planes come back without colour conversion, so they serve as the input for the expected
    // result.
    const auto raw =
        planes_of(decode_exr_channels_bytes(bytes, 0, std::vector<std::string>{"R", "G", "B"}));
    for (std::size_t i = 0; i < raw[0].size(); i += 1013) {
        float expected[3];
        apply_color_matrix(linear_srgb_space().from_xyz, raw[0].data()[i], raw[1].data()[i],
                           raw[2].data()[i], expected);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(image->data.data()[i * 4 + c], expected[c]) << i;
    }
    // The luminance/chroma file stores its colour difference channels at a lower resolution, and
    // the error names the first one that is refused.
    EXPECT_EQ(error_text(decode_exr_bounded(test::read_bytes(kData / "exr_chroma_xyz_yc.exr"), 0)),
              "unsupported: OpenEXR subsampled channel BY (luminance/chroma) is not supported");
}

TEST_F(ExrDecode, BlackBeautyGivesWayToAnotherLayer) {
    ExrTestPart part = test::channel_part("R", 2, 1, Imf::FLOAT, [](int, int) { return 0; });
    // The -0.0 is deliberate: it counts as black, so the beauty is still passed over for the
    // diffuse layer.
    part.channels.push_back({"G", Imf::FLOAT, {0, -0.0f}});
    part.channels.push_back({"B", Imf::FLOAT, {0, 0}});
    for (const char* c : {"diffuse.R", "diffuse.G", "diffuse.B"})
        part.channels.push_back({c, Imf::FLOAT, {0.0f, 0.75f}});
    auto image = decode_exr_bounded(test::test_exr_bytes({part}), 0);
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->pixel(1, 0), (engine::RgbaPixel{0.75f, 0.75f, 0.75f, 1.0f}));
    // A NaN in the beauty is not black: no fallback.
    part.channels[1].values = {NAN, 0};
    image = decode_exr_bounded(test::test_exr_bytes({part}), 0);
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->pixel(1, 0)[0], 0.0f);
}

TEST_F(ExrDecode, NoBeautyShowsTheCryptomattePreviewOrGrey) {
    // The Cryptomatte asset's own red, green and blue preview.
    const Bytes crypto = test::read_bytes(kData / "exr_layers_crypto.exr");
    const auto image = decode_exr_bounded(crypto, 0);
    ASSERT_TRUE(image) << image.error().fmt();
    // The preview channels carry no rank number, which sets them apart from the id and coverage
    // pairs such as uCryptoAsset00.red.
    const auto preview = planes_of(decode_exr_channels_bytes(
        crypto, 0,
        std::vector<std::string>{"uCryptoAsset.red", "uCryptoAsset.green", "uCryptoAsset.blue"}));
    // The asset is 32 pixels wide, so (16, 16) is sample 16 * 32 + 16 = 528 of each plane.
    EXPECT_EQ(image->pixel(16, 16),
              (engine::RgbaPixel{preview[0].data()[16 * 32 + 16], preview[1].data()[16 * 32 + 16],
                                 preview[2].data()[16 * 32 + 16], 1.0f}));
    // Nothing to show: the placeholder grey.
    const auto grey = decode_exr_bounded(
        test::test_exr_bytes(
            {test::channel_part("depth.Z", 2, 2, Imf::FLOAT, [](int, int) { return 3; })}),
        0);
    ASSERT_TRUE(grey) << grey.error().fmt();
    EXPECT_EQ(grey->pixel(1, 1), kExrPlaceholder);
}

// The reduction is ceil(longer side / edge) when the edge is non-zero and smaller, else 1.
TEST_F(ExrDecode, BoundedUsesIntegerReduction) {
    struct Case {
        int width, height;
        std::uint64_t edge, out_width, out_height;
    };
    // For the first row 5000 / 2048 is about 2.44, rounded up to 3, and the width becomes 5000 / 3
    // rounded up to 1667. For the second, 50 / 20 = 2.5 also gives 3, so the sides are 17 and 10.
    const Case cases[] = {
        {5000, 3000, 2048, 1667, 1000},  // reduction 3
        {50, 30, 20, 17, 10},            // reduction 3
        {50, 30, 50, 50, 30},            // no larger than the edge
        {50, 30, 0, 50, 30},             // no edge
    };
    for (const Case& c : cases) {
        const fs::path path = dir_ / "flat.exr";
        test::write_flat_exr(path, c.width, c.height, 0.5f);
        const Bytes bytes = test::read_bytes(path);
        auto image = decode_exr_bounded(bytes, c.edge);
        ASSERT_TRUE(image) << image.error().fmt();
        EXPECT_EQ(image->width, c.out_width) << c.width << " at " << c.edge;
        EXPECT_EQ(image->height, c.out_height) << c.width << " at " << c.edge;
        // The last column is the telling one: 50 = 3 * 16 + 2, so its boxes hold two columns
        // instead of three. A flat 0.5 survives there only if the sum is divided by the real
        // sample count.
        EXPECT_EQ(image->pixel(c.out_width - 1, c.out_height - 1),
                  (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f}));
    }
}

TEST_F(ExrDecode, RgbLayerByName) {
    const fs::path path = dir_ / "layers.exr";
    // The channels use lower-case suffixes, which are accepted as an RGB layer.
    ExrTestPart part =
        test::channel_part("diffuse.r", 2, 1, Imf::FLOAT, [](int x, int) { return x; });
    part.channels.push_back({"diffuse.g", Imf::FLOAT, {0.5f, 0.5f}});
    part.channels.push_back({"diffuse.b", Imf::FLOAT, {0.25f, 0.25f}});
    test::write_test_exr(path, {part});
    const auto image = decode_exr_rgb_layer(path, "diffuse");
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->pixel(1, 0), (engine::RgbaPixel{1.0f, 0.5f, 0.25f, 1.0f}));
    // The layer name itself must match in case, and the error repeats the name as it was asked
    // for.
    EXPECT_EQ(error_text(decode_exr_rgb_layer(path, "Diffuse")),
              "unsupported: the file has no RGB layer named 'Diffuse'");
}

TEST_F(ExrDecode, DamagedFilesGiveErrorTexts) {
    // Whatever the damage, in the header or in the pixel data, the decode must end in an error
    // value whose text begins the same way. The more specific wording after that prefix is left
    // open.
    for (const char* name : {"exr_fuzzed_header.exr", "exr_heap_overflow.exr", "exr_incomplete.exr",
                             "exr_oom.exr", "exr_piz_early_eof.exr", "exr_piz_short.exr"}) {
        const Bytes bytes = test::read_bytes(kData / name);
        const auto image =
            run_in_image_work_scope([&] { return decode_from_bytes(bytes, true, 1); });
        ASSERT_FALSE(image) << name;
        EXPECT_TRUE(image.error().fmt().starts_with("unsupported: OpenEXR")) << image.error().fmt();
    }
    // The truncated file's chunks cannot be read.
    const auto incomplete =
        decode_exr_part(kData / "exr_incomplete.exr", 0, std::vector<std::string>{"R"});
    EXPECT_TRUE(error_text(incomplete).starts_with("unsupported: OpenEXR chunk: "))
        << error_text(incomplete);
}

TEST_F(ExrDecode, MemoryIsReservedBeforeAnything) {
    const Bytes bytes = test::read_bytes(kData / "exr_multipart_beachball.exr");
    // The file is read before this 8 MiB budget replaces the fixture's 4 GiB for the rest of the
    // test. The picture alone needs 2048 * 1556 * 16 bytes, about 49 MiB, so the reservation has
    // to fail.
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(8ull << 20));
    const auto image = run_in_image_work_scope([&] { return decode_exr_bounded(bytes, 0); });
    ASSERT_FALSE(image);
    // The text names the operation that asked for the memory, so the refusal is a reported error
    // and not a failed allocation halfway through decoding.
    EXPECT_TRUE(image.error().fmt().starts_with("Not enough memory for OpenEXR beauty decode"))
        << image.error().fmt();
}

}  // namespace
}  // namespace tervix::io
