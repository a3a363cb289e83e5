// The develop's levels: range from black, white and the measured maximum; the reference
// multiplier of clip and blend modes; the highlight ratio; plane rows stored into the crop window.
#include "rawdec/levels.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "rawdec/develop.h"

namespace tervix::rawdec {
namespace {

// With the default multipliers of 1, the scales depend on the range alone.
PreparedRaw prepared_with(std::vector<std::uint32_t> blacks, std::uint32_t white,
                          std::array<float, 4> multipliers = {1, 1, 1, 1}) {
    PreparedRaw p;
    p.black_table = std::move(blacks);
    p.white_level = white;
    p.wb_multipliers = multipliers;
    return p;
}

RawDevelopOptions options_with(std::int32_t highlights, bool keep_white) {
    RawDevelopOptions o;
    o.highlights = highlights;
    o.keep_white = keep_white;
    return o;
}

TEST(DevelopLevels, RangeFollowsBlackWhiteAndTheMeasuredMaximum) {
    struct Case {
        std::vector<std::uint32_t> blacks;
        std::uint32_t white;
        std::uint16_t measured;
        bool keep_white;
        std::uint32_t range;
    };
    // The range starts as white less the smallest black, with an empty table counting as 0: 4351 -
    // 256 = 4095. A black above white gives 0 rather than wrapping round. The measured maximum
    // then replaces it only when it lies strictly between three quarters of the range and the
    // range itself, and keep_white is off.
    const std::vector<Case> cases = {
        {{}, 4095, 3500, false, 3500},  // above three quarters and below white: replaces
        {{}, 4095, 3000, false, 4095},  // not above three quarters
        {{}, 4095, 3071, false, 4095},  // 3071 <= 3071.25
        {{}, 4095, 3072, false, 3072},
        {{}, 4095, 4095, false, 4095},  // not below the range
        {{}, 4095, 0, false, 4095},     // nothing measured
        {{}, 4095, 3500, true, 4095},   // keep white
        {{}, 4095, 60000, false, 4095},
        {{512, 256, 600}, 4351, 0, false, 4095},  // smallest black, compared unsigned
        {{5000}, 4095, 3500, false, 0},           // black above white
        {{5000}, 4095, 0, true, 0},
    };
    for (const Case& c : cases) {
        const DevelopLevels l = develop_levels(prepared_with(c.blacks, c.white),
                                               options_with(0, c.keep_white), c.measured);
        EXPECT_EQ(l.range, c.range) << c.white << " " << c.measured << " " << c.keep_white;
    }
}

TEST(DevelopLevels, ClipModeNormalisesByTheSmallestAndBlendModeByTheLargestMultiplier) {
    const PreparedRaw p = prepared_with({}, 4095, {2.0F, 1.0F, 1.5F, 1.0F});
    const DevelopLevels clip = develop_levels(p, options_with(0, false), 0);
    // The smallest multiplier is already 1, so dividing by it changes nothing.
    EXPECT_EQ(clip.wb, (std::array<float, 4>{2.0F, 1.0F, 1.5F, 1.0F}));
    EXPECT_EQ(clip.clip_level, 65535);
    EXPECT_EQ(clip.highlight_mode, 0);
    // Each scale is 65535 times the normalised multiplier, divided by the range.
    EXPECT_FLOAT_EQ(clip.scale[0], 65535.0F * 2.0F / 4095.0F);
    EXPECT_FLOAT_EQ(clip.scale[1], 65535.0F / 4095.0F);

    const DevelopLevels blend = develop_levels(p, options_with(2, false), 0);
    // Divided by the largest, 2, no multiplier exceeds 1. The smallest becomes 0.5, and the clip
    // level follows it: 65535 * 0.5 = 32767.5.
    EXPECT_EQ(blend.wb, (std::array<float, 4>{1.0F, 0.5F, 0.75F, 0.5F}));
    EXPECT_EQ(blend.clip_level, 32767);  // 32767.5 truncated
    EXPECT_EQ(blend.highlight_mode, 2);
    // Largest over smallest normalised multiplier: 1 / 0.5.
    EXPECT_EQ(highlight_ratio(blend), 2.0F);
}

TEST(DevelopLevels, NoRangeDividesByOneAndKeepsRangeZero) {
    const DevelopLevels l =
        develop_levels(prepared_with({70000}, 65535, {2, 1, 1, 1}), options_with(0, false), 0);
    // Black 70000 lies above white 65535. The range is still reported as 0, while the scales use 1
    // as divisor and so stay finite.
    EXPECT_EQ(l.range, 0U);
    EXPECT_EQ(l.scale[0], 65535.0F * 2.0F);
    EXPECT_EQ(l.scale[1], 65535.0F);
}

TEST(DevelopLevels, AllZeroMultipliersInBlendModeGiveNoClipAndUnitRatio) {
    const DevelopLevels l =
        develop_levels(prepared_with({}, 4095, {0, 0, 0, 0}), options_with(2, false), 0);
    // The reference is 0, so each multiplier becomes 0 / 0. The clip level and the ratio must
    // still come out as usable numbers.
    for (float w : l.wb) EXPECT_TRUE(std::isnan(w));
    EXPECT_EQ(l.clip_level, 0);
    EXPECT_EQ(highlight_ratio(l), 1.0F);
}

TEST(DevelopLevels, NanMultiplierTakesNoPartInTheReference) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN stands first here and second in the blend case, so a search that simply starts from the
    // first value would fail. The references are 2, the smallest number left, and then 4, the
    // largest.
    const DevelopLevels clip =
        develop_levels(prepared_with({}, 4095, {nan, 2, 4, 2}), options_with(0, false), 0);
    EXPECT_EQ(clip.wb[1], 1.0F);
    EXPECT_EQ(clip.wb[2], 2.0F);
    const DevelopLevels blend =
        develop_levels(prepared_with({}, 4095, {2, nan, 4, 2}), options_with(2, false), 0);
    EXPECT_EQ(blend.wb[2], 1.0F);
    EXPECT_EQ(blend.wb[0], 0.5F);
}

TEST(SaturatingI32, TruncatesAndSaturates) {
    // 2147483520 is the largest float below 2^31 and converts exactly; the next float is 2^31
    // itself, which no longer fits and saturates. A plain cast of such a value, or of NaN, is
    // undefined in C++. The lowest value is written as a subtraction because 2147483648 does not
    // fit a 32-bit int.
    const std::vector<std::pair<float, std::int32_t>> cases = {
        {1.9F, 1},
        {-1.9F, -1},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {2147483520.0F, 2147483520},
        {2147483648.0F, 2147483647},
        {std::numeric_limits<float>::infinity(), 2147483647},
        {-std::numeric_limits<float>::infinity(), -2147483647 - 1},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(saturating_i32(in), out) << in;
}

TEST(HighlightRatio, SkipsValuesNotAboveZero) {
    DevelopLevels l;
    l.wb = {0.0F, 0.5F, -3.0F, 2.0F};
    // Only 0.5 and 2 count, so the ratio is 2 / 0.5 = 4.
    EXPECT_EQ(highlight_ratio(l), 4.0F);
}

TEST(StorePlaneRow, PlacesEveryOtherColumnInsideTheCropWindow) {
    PreparedRaw p;
    p.crop_top = 2;
    p.crop_left = 3;
    p.crop_width = 4;
    p.crop_height = 2;
    // Exactly the window's 4 by 2 samples, stored row by row.
    std::vector<std::uint16_t> dest(8, 0);
    const std::vector<std::uint16_t> values = {10, 11, 12, 13, 14};
    // Row 3 is the window's second row, so its samples start at index 4. Column 4 is one right of
    // the left edge and lands at 5; column 6 lands at 7.
    store_plane_row(dest, p, 3, 2, values);  // columns 2 (left of the window), 4, 6, 8 (past it)
    EXPECT_EQ(dest, (std::vector<std::uint16_t>{0, 0, 0, 0, 0, 11, 0, 12}));
    store_plane_row(dest, p, 1, 3, values);  // above the window
    store_plane_row(dest, p, 4, 3, values);  // below it
    store_plane_row(dest, p, 2, 3, {});
    EXPECT_EQ(dest, (std::vector<std::uint16_t>{0, 0, 0, 0, 0, 11, 0, 12}));
    // From column 3 the values fall on columns 3, 5 and 7: the first two go to indices 0 and 2,
    // and 7 is past the right edge. The row stored earlier stays as it was.
    store_plane_row(dest, p, 2, 3, values);
    EXPECT_EQ(dest, (std::vector<std::uint16_t>{10, 0, 11, 0, 0, 11, 0, 12}));
}

TEST(StorePlaneRow, ADestinationShorterThanTheWindowStopsTheDevelop) {
    PreparedRaw p;
    p.crop_width = 4;
    p.crop_height = 2;
    // The window needs 8 samples. The single value would land at index 4, inside these 6, yet the
    // call must still throw: the size is checked for more than the samples actually written.
    std::vector<std::uint16_t> dest(6, 0);
    const std::vector<std::uint16_t> values = {1};
    EXPECT_THROW(store_plane_row(dest, p, 1, 0, values), DevelopStop);
}

}  // namespace
}  // namespace tervix::rawdec
