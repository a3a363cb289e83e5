// Black measured on the masked border: which columns (or rectangles) are measured for each kind of
// frame, the rounding of the means, the refusals, and a whole develop whose measured black equals
// the same develop with that black stated.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "develop_fixtures.h"
#include "rawdec/develop_raw.h"

namespace tervix::rawdec {
namespace {

using Fill = std::function<std::uint16_t(std::uint64_t row, std::uint64_t column)>;

struct Frame {
    PreparedRaw prepared;
    std::vector<std::uint16_t> full;
};

Frame frame(std::uint64_t w, std::uint64_t h, std::uint64_t left, std::uint64_t window_width,
            RawFormat format, const Fill& fill) {
    Frame f;
    f.prepared.frame.width = w;
    f.prepared.frame.height = h;
    f.prepared.frame.format = format;
    f.prepared.crop_left = left;
    f.prepared.crop_width = window_width;
    f.prepared.crop_height = h;
    f.full.resize(w * h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) f.full[y * w + x] = fill(y, x);
    }
    return f;
}

// 100 + 2 x parity on the measured columns, the given value elsewhere.
Fill masked(std::uint64_t first, std::uint64_t end, std::uint16_t elsewhere) {
    return [=](std::uint64_t y, std::uint64_t x) -> std::uint16_t {
        if (x < first || x >= end) return elsewhere;
        return static_cast<std::uint16_t>(100 + 2 * (2 * (y & 1) + (x & 1)));
    };
}

using Black = std::array<std::uint32_t, 4>;
constexpr Black kParityBlack = {100, 102, 104, 106};

TEST(MeasureMaskedBlack, ColumnChoiceByFrameKind) {
    struct Case {
        const char* name;
        std::uint64_t w, left, window;
        RawFormat format;
        bool four_color;
        Fill fill;
    };
    const std::vector<Case> cases = {
        // Left-border candidates 2..5 of an 8-column border; columns 0, 1, 6 and 7 never count.
        {"left border", 16, 8, 8, RawFormat::Dng, false,
         [](std::uint64_t y, std::uint64_t x) -> std::uint16_t {
             return x >= 2 && x < 6 ? masked(2, 6, 0)(y, x) : 5000;
         }},
        // A headerless frame never uses the left border: the outside columns at least 16 and within
        // 6 of the darkest (columns 0 and 1 too dark, 6 and 7 too bright, the window's right side
        // is bright).
        {"headerless outside columns", 16, 8, 8, RawFormat::Headerless, false,
         [](std::uint64_t y, std::uint64_t x) -> std::uint16_t {
             if (x < 2) return 10;
             return x < 6 ? masked(2, 6, 0)(y, x) : 3000;
         }},
        // crop_left 4 gives no left candidates: columns outside the window on both sides.
        {"narrow left border", 14, 4, 8, RawFormat::Dng, false,
         [](std::uint64_t y, std::uint64_t x) -> std::uint16_t {
             if (x >= 4 && x < 12) return 3000;
             return x < 2 ? 9 : masked(0, 14, 0)(y, x);
         }},
        // A four-colour frame without a left border: the right border from two columns past the
        // window to three before the first dark column (22), that is 14..19.
        {"four-colour right border", 24, 4, 8, RawFormat::Dng, true,
         [](std::uint64_t y, std::uint64_t x) -> std::uint16_t {
             if (x < 12) return 3000;
             if (x == 12 || x == 13 || x == 20 || x == 21) return 90;
             return x == 22 ? 0 : masked(14, 20, 0)(y, x);
         }},
    };
    for (const Case& c : cases) {
        Frame f = frame(c.w, 4, c.left, c.window, c.format, c.fill);
        if (c.four_color) f.prepared.four_color_matrix = Box<PreparedRaw::FourColorMatrix>();
        const auto black = measure_masked_black(f.full, c.w, f.prepared);
        ASSERT_TRUE(black) << c.name << ": " << black.error().message();
        EXPECT_EQ(*black, kParityBlack) << c.name;
    }
}

TEST(MeasureMaskedBlack, ParitiesFollowTheWindowOrigin) {
    // An odd window origin moves every measured position to the other parity.
    Frame f = frame(16, 5, 9, 6, RawFormat::Dng, masked(2, 7, 0));
    f.prepared.crop_top = 1;
    f.prepared.crop_height = 4;
    const auto black = measure_masked_black(f.full, 16, f.prepared);
    ASSERT_TRUE(black);
    // Window rows 1..4 and columns 2..6: position (y, x) lands in 2((y+1)&1) + ((x+9)&1).
    EXPECT_EQ(*black, (Black{106, 104, 102, 100}));
}

TEST(MeasureMaskedBlack, MeansRoundExceptForCrwAndHeaderlessFrames) {
    // Sums 10, 11, 12, 13 over four samples each (columns 2..5, rows 0..3).
    const std::array<std::array<std::uint16_t, 4>, 4> samples = {
        {{2, 2, 3, 3}, {2, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 4}}};
    const Fill fill = [&](std::uint64_t y, std::uint64_t x) -> std::uint16_t {
        if (x < 2 || x >= 6) return 700;
        const std::uint64_t parity = 2 * (y & 1) + (x & 1);
        return samples[parity][2 * (y / 2) + (x - 2) / 2];
    };
    const std::vector<std::pair<RawFormat, Black>> cases = {{RawFormat::Dng, {3, 3, 3, 3}},
                                                            {RawFormat::Cr2, {3, 3, 3, 3}},
                                                            {RawFormat::Crw, {2, 2, 3, 3}}};
    for (const auto& [format, expected] : cases) {
        const Frame f = frame(16, 4, 8, 8, format, fill);
        const auto black = measure_masked_black(f.full, 16, f.prepared);
        ASSERT_TRUE(black);
        EXPECT_EQ(*black, expected) << raw_format_name(format);
    }
}

TEST(MeasureMaskedBlack, Refusals) {
    struct Case {
        const char* name;
        Frame f;
        bool four_color;
        RawdecError::Kind kind;
        std::string_view reason;
    };
    std::vector<Case> cases;
    // Every outside column darker than 16.
    cases.push_back({"dark outside columns",
                     frame(16, 4, 8, 8, RawFormat::Headerless, masked(0, 0, 15)), false,
                     RawdecError::Kind::NotHere, "no masked border to measure black on"});
    // Three usable outside columns only (8, 9 and 10; the left ones are too dark).
    cases.push_back({"three columns",
                     frame(11, 4, 4, 4, RawFormat::Dng,
                           [](std::uint64_t, std::uint64_t x) -> std::uint16_t {
                               return x >= 4 && x < 8 ? 4000 : (x < 4 ? 0 : 50);
                           }),
                     false, RawdecError::Kind::NotHere, "no masked border to measure black on"});
    // The right border's reference column lies past the frame.
    cases.push_back({"reference past the frame",
                     frame(13, 4, 4, 8, RawFormat::Dng, masked(0, 0, 50)), true,
                     RawdecError::Kind::Damaged, kDevelopStopReason.text()});
    for (Case& c : cases) {
        if (c.four_color) c.f.prepared.four_color_matrix = Box<PreparedRaw::FourColorMatrix>();
        const auto black = measure_masked_black(c.f.full, c.f.prepared.frame.width, c.f.prepared);
        ASSERT_FALSE(black) << c.name;
        EXPECT_EQ(black.error().kind, c.kind) << c.name;
        EXPECT_EQ(black.error().reason, c.reason) << c.name;
    }
}

TEST(MeasureMaskedBlack, HasselbladRectangles) {
    Frame f = frame(12, 6, 4, 8, RawFormat::Fr3, masked(0, 4, 5000));
    coding::HasselbladLayout layout;
    const auto measure = [&](std::vector<coding::MaskedArea> areas) {
        layout.masked_areas = std::move(areas);
        f.prepared.frame.coding = coding::HasselbladStream{layout};
        return measure_masked_black(f.full, 12, f.prepared);
    };
    // Columns 0..3 of rows 0..5: truncated means of every sample, the left-border rule unused.
    auto black = measure({{0, 0, 6, 4}});
    ASSERT_TRUE(black);
    EXPECT_EQ(*black, kParityBlack);
    // One column leaves the odd columns empty; a rectangle past the frame stops the develop.
    black = measure({{0, 0, 6, 1}});
    ASSERT_FALSE(black);
    EXPECT_EQ(black.error().reason, "empty masked areas");
    black = measure({{0, 0, 7, 4}});
    ASSERT_FALSE(black);
    EXPECT_EQ(black.error().kind, RawdecError::Kind::Damaged);
    EXPECT_EQ(black.error().reason, kDevelopStopReason.text());
}

// A rawgen DNG whose 8 left columns are a masked border of per-position black levels.
TEST(DevelopRaw, MeasuredBorderBlackEqualsTheSameBlackStated) {
    constexpr std::uint64_t kW = 72;
    constexpr std::uint64_t kH = 48;
    constexpr Black kBorder = {600, 611, 597, 640};
    std::vector<std::uint16_t> mosaic = rawgen::make_mosaic(kW, kH, 14, 5);
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < 8; ++x) {
            mosaic[y * kW + x] = static_cast<std::uint16_t>(kBorder[2 * (y & 1) + (x & 1)]);
        }
    }
    rawgen::PlainDngOptions o = testing::develop_options(kW, kH);
    o.white = 16383;
    const rawgen::Bytes bytes = rawgen::make_plain_dng(mosaic, o);
    const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    auto decoded = testing::developable_frame(file);
    ASSERT_TRUE(decoded);
    decoded->needs_reframe = true;
    auto prepared = prepare_frame(std::move(*decoded), file, kDefaultDevelopOptions);
    ASSERT_TRUE(prepared) << prepared.error().message();
    prepared->crop_left = 8;
    prepared->crop_top = 2;
    prepared->crop_width = kW - 8;
    prepared->crop_height = kH - 2;

    PreparedRaw stated = *prepared;
    stated.frame.needs_reframe = false;
    stated.black_table.assign(kBorder.begin(), kBorder.end());
    stated.black_pattern_rows = 2;
    stated.black_pattern_cols = 2;
    for (const bool half : {false, true}) {
        RawDevelopOptions options = kDefaultDevelopOptions;
        options.half_size = half;
        const auto measured = develop_raw(file, *prepared, options, nullptr, DevelopClock::now());
        const auto expected = develop_raw(file, stated, options, nullptr, DevelopClock::now());
        ASSERT_TRUE(measured) << measured.error().message();
        ASSERT_TRUE(expected) << expected.error().message();
        EXPECT_EQ(std::vector<std::uint16_t>(measured->samples.begin(), measured->samples.end()),
                  std::vector<std::uint16_t>(expected->samples.begin(), expected->samples.end()))
            << "half " << half;
    }
}

}  // namespace
}  // namespace tervix::rawdec
