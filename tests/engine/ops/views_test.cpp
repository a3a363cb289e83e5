// The zone map and the colour-separation view.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/ops/color_math.h"
#include "engine/ops/separation.h"
#include "engine/ops/zones.h"

namespace tervix::engine {
namespace {

// Feeds small images with hand-picked linear colours to the zone and separation functions and
// checks single output pixels. tonal_zone is tried on bare luma values first, then zone_map on
// three pixels that fall in zones 5, 0 and 10. The separation tests build two-colour pictures with
// halves() and use is_grey_of() to tell pixels left as dimmed grey from pixels given a mark
// colour.
TEST(ZoneMap, ZonesOfLinearValues) {
    const struct {
        float luma;
        std::uint32_t zone;
    } cases[] = {{0.0f, 0},
                 {-3.0f, 0},
                 {0.18f, 5},
                 {1.0f, 10},
                 {50.0f, 10},
                 {color::decode(0.5f * color::kMidGreyEncoded), 3},  // 2.5 rounds away from 0
                 {std::nanf(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(tonal_zone(c.luma), c.zone) << c.luma;
}

TEST(ZoneMap, RendersZoneGreysOrHighlightsOneZone) {
    RgbaImage img = RgbaImage::create(3, 1);
    img.set_pixel(0, 0, {0.18f, 0.18f, 0.18f, 0.5f});
    img.set_pixel(1, 0, {0.0f, 0.0f, 0.0f, 1.0f});
    img.set_pixel(2, 0, {2.0f, 2.0f, 2.0f, 0.0f});
    const RgbaImage plain = zone_map(img, false, 0);
    EXPECT_NEAR(plain.pixel(0, 0)[0], 0.18f, 1e-4f);
    EXPECT_EQ(plain.pixel(0, 0)[3], 0.5f);
    // Black lies in zone 0, the zone passed here, yet gets no mark because the highlight flag is
    // false.
    EXPECT_EQ(plain.pixel(1, 0)[1], 0.0f);
    EXPECT_NEAR(plain.pixel(2, 0)[2], 1.0f, 1e-6f);

    const RgbaImage five = zone_map(img, true, 5);
    // The mark replaces the colour only; alpha still comes from the source pixel.
    EXPECT_EQ(five.pixel(0, 0), (RgbaPixel{1.0f, 0.62f, 0.05f, 0.5f}));
    EXPECT_EQ(five.pixel(1, 0), (RgbaPixel{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(five.pixel(2, 0), (RgbaPixel{0.6f, 0.6f, 0.6f, 0.0f}));  // min(0.6, 0.3 x 2)

    // Zone 11 lies past the top zone and must not be clamped to 10, or the 2.0 pixel would take
    // the mark with its green of 0.62.
    const RgbaImage eleven = zone_map(img, true, 11);
    EXPECT_NEAR(eleven.pixel(0, 0)[0], 0.3f * 0.18f, 1e-7f);
    EXPECT_NE(eleven.pixel(2, 0)[1], 0.62f);
}

// A picture of two halves, each one linear colour.
RgbaImage halves(RgbaPixel left, RgbaPixel right, std::uint64_t w = 40, std::uint64_t h = 20) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) img.set_pixel(x, y, x < w / 2 ? left : right);
    return img;
}

// Recomputes the dimmed grey from the source luma: 0.2 gives 0.06, and values from 2 up stop at
// 0.6. The channels must match each other exactly, so even a faint tint counts as marked.
bool is_grey_of(RgbaPixel p, float luma) {
    const float g = std::fmin(0.6f, 0.3f * luma);
    return std::fabs(p[0] - g) < 1e-6f && p[0] == p[1] && p[1] == p[2];
}

// Two colours of equal luma: with the Rec.709 weights, (a, b, 0) and (0, c, d) solved so that both
// have luma 0.2 and lie about 90 degrees apart in Oklab hue.
const RgbaPixel kOrange{0.6f, 0.1015f, 0.0f, 1.0f};
// 0.7152 x 0.2 + 0.0722 x 0.789 is about 0.2000, against about 0.2001 for kOrange.
const RgbaPixel kTeal{0.0f, 0.2f, 0.7890f, 1.0f};

TEST(SeparationView, NeutralPictureIsAllGrey) {
    const RgbaImage grey = halves({0.2f, 0.2f, 0.2f, 1}, {0.05f, 0.05f, 0.05f, 0.5f});
    // The second pick lands on a grey half, so it has no hue to compare with.
    for (SeparationPick pick : {SeparationPick{}, SeparationPick{true, 0.25f, 0.5f}}) {
        auto view = separation_view(grey, grey, pick, 1);
        ASSERT_TRUE(view);
        EXPECT_TRUE(is_grey_of(view->pixel(0, 0), 0.2f));
        EXPECT_TRUE(is_grey_of(view->pixel(39, 19), 0.05f));
        EXPECT_EQ(view->pixel(39, 19)[3], 0.5f);
    }
}

TEST(SeparationView, EquallyBrightDifferentHuesClash) {
    const RgbaImage img = halves(kOrange, kTeal);
    // Guards the premise: if the lumas drifted apart, a missing clash below would say nothing
    // about hue.
    ASSERT_NEAR(color::luma(kOrange[0], kOrange[1], kOrange[2]),
                color::luma(kTeal[0], kTeal[1], kTeal[2]), 1e-3f);
    auto view = separation_view(img, img, {}, 0);
    ASSERT_TRUE(view);
    const RgbaPixel left = view->pixel(0, 0), right = view->pixel(39, 0);
    EXPECT_FALSE(is_grey_of(left, 0.2f));
    EXPECT_FALSE(is_grey_of(right, 0.2f));
    EXPECT_NE(left, right);  // each takes the mark colour of its own hue bin

    // A grey pick falls back to the automatic view; a pick on one colour marks both too.
    RgbaImage picked_grey = img.clone();
    // Only column 0 turns grey, which is where the pick at x = 0.0 lands; the clone leaves img
    // intact for the orange pick further down.
    for (std::uint64_t y = 0; y < 20; ++y) picked_grey.set_pixel(0, y, {0.2f, 0.2f, 0.2f, 1});
    auto grey_pick = separation_view(picked_grey, picked_grey, {true, 0.0f, 0.5f}, 0);
    auto automatic = separation_view(picked_grey, picked_grey, {}, 0);
    ASSERT_TRUE(grey_pick && automatic);
    EXPECT_EQ(grey_pick->pixel(5, 3), automatic->pixel(5, 3));
    EXPECT_EQ(grey_pick->pixel(39, 3), automatic->pixel(39, 3));
    EXPECT_FALSE(is_grey_of(grey_pick->pixel(39, 3), 0.2f));
    // 0.1 of 40 columns falls well inside the orange half, which ends at column 19.
    auto on_orange = separation_view(img, img, {true, 0.1f, 0.5f}, 0);
    ASSERT_TRUE(on_orange);
    EXPECT_EQ(on_orange->pixel(0, 0), left);
    EXPECT_EQ(on_orange->pixel(39, 0), right);
}

TEST(SeparationView, DifferentToneBandsDoNotClash) {
    // A tenth of kTeal in each channel: the hue stays and luma drops from 0.2 to 0.02, so only the
    // tone differs from the clashing pair above.
    const RgbaPixel dark_teal{0.0f, 0.02f, 0.0789f, 1.0f};
    const RgbaImage img = halves(kOrange, dark_teal);
    auto view = separation_view(img, img, {}, 1);
    ASSERT_TRUE(view);
    EXPECT_TRUE(is_grey_of(view->pixel(0, 0), color::luma(kOrange[0], kOrange[1], kOrange[2])));
}

TEST(SeparationView, SizeMismatchOrEmptyGivesNothing) {
    // The widths agree and only the heights differ, so a check of width alone would not pass.
    const RgbaImage a = RgbaImage::create(4, 4), b = RgbaImage::create(4, 5);
    EXPECT_FALSE(separation_view(a, b, {}, 1));
    const RgbaImage empty = RgbaImage::create(0, 3);
    EXPECT_FALSE(separation_view(empty, empty, {}, 1));
}

}  // namespace
}  // namespace tervix::engine
