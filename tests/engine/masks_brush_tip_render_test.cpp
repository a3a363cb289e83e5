// The rendered brush tips: their values, symmetry and names, the dabs of strokes, and the
// extent above zero (sides, coverage bytes and the preview: masks_brush_tip_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/masks/brush_tip.h"
#include "engine/masks/stroke_coverage.h"
#include "engine/memory.h"
#include "four_pool_threads.h"

namespace tervix::engine {
namespace {

// Copies the plane's values into a vector, so EXPECT_EQ compares length and each element exactly,
// with no tolerance. The braces pick the range constructor, because iterators do not convert to
// float.
std::vector<float> values_of(const MaskPlane& plane) {
    return {plane.values().begin(), plane.values().end()};
}

// ---- the rendered tip ----

TEST(BrushTip, HardRoundTipIsOneAtTheCentreAndZeroInTheCorners) {
    const MaskPlane tip = render_brush_tip("round", 64, 1.0f, 0.5f, 0.6f, 0.0f);
    ASSERT_EQ(tip.width, 64u);
    ASSERT_EQ(tip.height, 64u);
    EXPECT_EQ(tip.row(32)[32], 1.0f);
    EXPECT_EQ(tip.row(31)[31], 1.0f);
    // Corner pixel centres lie about 44.5 from the centre (31.5 along each axis), well past the
    // radius of 31.
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63}}) {
        EXPECT_EQ(tip.row(y)[x], 0.0f) << x << "," << y;
    }
    // Radius 31 around (32, 32): the area of the disc.
    double sum = 0.0;
    // Rim pixels count by their partial coverage, so the sum approximates the area 3019; the
    // tolerance is about 6. A radius wrong by half a pixel would shift the area by about 97.
    for (float v : tip.values()) sum += v;
    EXPECT_NEAR(sum, 3.14159265 * 31 * 31, 3.14159265 * 31 * 31 * 0.002);
}

struct TipCase {
    const char* tip;
    std::uint64_t size;
    float hardness;
};

// SymmetricTips derives from this to share the parameter type under a suite name of its own. Tests
// written for Tips do not run for the derived suite, so the textured cases skip the mirror test.
class Tips : public ::testing::TestWithParam<TipCase> {};

TEST_P(Tips, ValuesStayWithinZeroAndOne) {
    const auto& c = GetParam();
    const MaskPlane tip = render_brush_tip(c.tip, c.size, c.hardness, 0.5f, 0.8f, 30.0f);
    ASSERT_EQ(tip.width, brush_tip_side(c.size));
    float hi = 0.0f;
    // A NaN fails these checks too, since it compares false with both bounds. ASSERT stops at the
    // first bad pixel instead of reporting thousands.
    for (float v : tip.values()) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
        hi = std::max(hi, v);
    }
    // A plane of zeros would pass the range checks, so the maximum has to show that something was
    // drawn.
    EXPECT_GT(hi, 0.0f) << "the dab is drawn";
    EXPECT_EQ(tip.row(0)[0], 0.0f);
}

// Round and square tips are symmetric about both axes and the diagonal.
class SymmetricTips : public Tips {};

TEST_P(SymmetricTips, MirrorAboutBothAxesAndTheDiagonal) {
    const auto& c = GetParam();
    // The last argument, 30, must leave a plain tip unturned: a square rotated by 30 degrees would
    // fail the axis mirrors.
    const MaskPlane tip = render_brush_tip(c.tip, c.size, c.hardness, 0.5f, 0.8f, 30.0f);
    const std::uint64_t n = tip.width;
    for (std::uint64_t y = 0; y < n; ++y) {
        for (std::uint64_t x = 0; x < n; ++x) {
            const float v = tip.row(y)[x];
            // Mirrored pixels are reached through different coordinates and may round differently,
            // hence the small tolerance. With an odd side such as 9, column 4 is its own mirror.
            ASSERT_NEAR(v, tip.row(y)[n - 1 - x], 1e-6f) << x << "," << y;
            ASSERT_NEAR(v, tip.row(n - 1 - y)[x], 1e-6f) << x << "," << y;
            ASSERT_NEAR(v, tip.row(x)[y], 1e-6f) << x << "," << y;
        }
    }
}

// Covers odd and even sides and both ends of the hardness range. "Square" with a capital is drawn
// as a round tip, which is symmetric as well.
const TipCase kPlainTips[] = {{"round", 9, 0.8f},
                              {"round", 48, 0.0f},
                              {"square", 40, 0.5f},
                              {"square", 9, 1.0f},
                              {"Square", 24, 0.3f}};
const TipCase kTexturedTips[] = {{"texture", 96, 0.7f},
                                 {"splatter", 96, 0.7f},
                                 {"dry", 96, 0.2f},
                                 {"crosshatch", 96, 1.0f},
                                 {"dry", 8, 0.5f}};

INSTANTIATE_TEST_SUITE_P(Plain, Tips, ::testing::ValuesIn(kPlainTips));
INSTANTIATE_TEST_SUITE_P(Textured, Tips, ::testing::ValuesIn(kTexturedTips));
INSTANTIATE_TEST_SUITE_P(Plain, SymmetricTips, ::testing::ValuesIn(kPlainTips));

TEST(BrushTip, SquareNameIsCaseSensitive) {
    const MaskPlane lower = render_brush_tip("square", 32, 1.0f, 0.5f, 0.6f, 0.0f);
    const MaskPlane upper = render_brush_tip("Square", 32, 1.0f, 0.5f, 0.6f, 0.0f);
    const MaskPlane round = render_brush_tip("round", 32, 1.0f, 0.5f, 0.6f, 0.0f);
    EXPECT_EQ(values_of(upper), values_of(round));
    // Radius 15 around (16, 16): the square fills its corner pixel (2, 2), the disc does not.
    EXPECT_EQ(lower.row(2)[2], 1.0f);
    // The centre of pixel (2, 2) is 13.5 from the middle along each axis. That is inside a half
    // side of 15, but the diagonal distance is 19.1, outside the disc.
    EXPECT_EQ(round.row(2)[2], 0.0f);
}

TEST(BrushTip, TexturedTipsWithDepthZeroAreDrawnLikeRound) {
    const MaskPlane round = render_brush_tip("round", 40, 0.4f, 0.5f, 0.0f, 0.0f);
    for (const char* tip : {"texture", "splatter", "dry", "crosshatch"}) {
        // The angle of 17 differs from the round tip's 0 and must have no effect at depth zero,
        // where the match is exact.
        EXPECT_EQ(values_of(render_brush_tip(tip, 40, 0.4f, 0.5f, 0.0f, 17.0f)), values_of(round))
            << tip;
    }
}

// ---- stroke dabs ----

TEST(StrokeDabs, PlainTipsAreTheStrokeTimesFlowAtTheTargetsOrigin) {
    // With the origin at (100, 200) these become (10, 5), (40, 12) and (50, 40) inside the 64 x 48
    // target. If the origin were ignored, the stroke would miss the target.
    const std::vector<std::array<float, 2>> points{{110, 205}, {140, 212}, {150, 240}};
    DabParams dab;
    dab.radius = 7.0f;
    dab.hardness = 0.6f;
    dab.flow = 0.5f;
    dab.kind = TipKind::Square;
    MaskPlane target = MaskPlane::create(64, 48);
    draw_stroke_dabs(target, points, dab, 100, 200);
    // The reference is drawn straight into this zeroed buffer, which has to match the target's
    // size, width times height, for the comparison below.
    std::vector<float> expected(64 * 48, 0.0f);
    cover_stroke_flow({expected, 64, 48, 100, 200}, {points, 7.0f, 0.6f, true}, 0.5f);
    EXPECT_EQ(values_of(target), expected);
}

TEST(StrokeDabs, TexturedTipsAreRoundWhateverTheSquareFlag) {
    const std::vector<std::array<float, 2>> points{{10, 20}, {50, 22}};
    DabParams dab;
    dab.radius = 9.0f;
    dab.hardness = 0.5f;
    dab.kind = TipKind::Splatter;
    dab.texture_depth = 1.0f;
    MaskPlane target = MaskPlane::create(64, 48);
    draw_stroke_dabs(target, points, dab, 0, 0);
    std::vector<float> expected(64 * 48, 0.0f);
    // The final true is the square flag. It is set here although the kind is Splatter, and the
    // round result must still match exactly.
    cover_stroke_textured({expected, 64, 48, 0, 0}, {points, 9.0f, 0.5f, true},
                          make_dab_texture(dab));
    EXPECT_EQ(values_of(target), expected);
}

// ---- positive extent ----

struct ExtentCase {
    const char* label;
    std::uint64_t width, height;
    std::vector<std::array<std::uint64_t, 2>> positive;  // pixels set to 0.5
    // Bounds are inclusive, in the order first column, first row, last column, last row; one pixel
    // at (7, 3) gives {7, 3, 7, 3}. An empty optional means that no value is above zero.
    std::optional<PixelRect> extent;
};

class Extents : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(Extents, BoundTheValuesAboveZero) {
    const auto& c = GetParam();
    MaskPlane mask = MaskPlane::create(c.width, c.height);
    for (std::uint64_t y = 0; y < c.height; ++y) {
        for (std::uint64_t x = 0; x < c.width; ++x) {
            // NaN and values at or below zero never count.
            mask.row(y)[x] = (x + y) % 3 == 0 ? -1.0f : ((x + y) % 3 == 1 ? std::nanf("") : 0.0f);
        }
    }
    // Written after the background, which would otherwise overwrite these pixels. Each pair is
    // column, then row.
    for (const auto& [x, y] : c.positive) mask.row(y)[x] = 0.5f;
    EXPECT_EQ(positive_extent(mask), c.extent) << c.label;
}

// In the tall case the left bound 2 comes from row 290 and the right bound 50 from row 5, so the
// result is right only if the extents of distant rows are merged.
INSTANTIATE_TEST_SUITE_P(
    Masks, Extents,
    ::testing::Values(ExtentCase{"nothing positive", 40, 20, {}, std::nullopt},
                      ExtentCase{"no pixels", 0, 0, {}, std::nullopt},
                      ExtentCase{"no rows", 12, 0, {}, std::nullopt},
                      ExtentCase{"one pixel", 40, 20, {{7, 3}}, PixelRect{7, 3, 7, 3}},
                      ExtentCase{"across many row slots",
                                 60,
                                 300,
                                 {{50, 5}, {2, 290}, {20, 140}},
                                 PixelRect{2, 5, 50, 290}},
                      ExtentCase{
                          "first and last pixel", 9, 7, {{0, 0}, {8, 6}}, PixelRect{0, 0, 8, 6}}));

TEST(PositiveExtent, OfARenderedTipIsItsDisc) {
    const MaskPlane tip = render_brush_tip("round", 64, 0.5f, 0.5f, 0.0f, 0.0f);
    // Radius 31 around (32, 32): pixels 1 through 62 hold the disc (its anti-aliased rim may
    // touch pixels 0 and 63), symmetric about the centre.
    const auto extent = positive_extent(tip);
    // Stops here when the extent is empty, because the lines below dereference it.
    ASSERT_TRUE(extent.has_value());
    EXPECT_LE(extent->first_col, 1u);
    EXPECT_EQ(extent->first_col, extent->first_row);
    // A first column of 1 pairs with 62, and 0 with 63. The bound checked above keeps the unsigned
    // subtraction from wrapping.
    EXPECT_EQ(extent->last_col, 63 - extent->first_col);
    EXPECT_EQ(extent->last_row, 63 - extent->first_row);

    // Pixel centres sit at half coordinates: column 18 has its centre at 18.5, 2 away from 20.5
    // and inside the radius, while column 17 is 3 away. Different column and row positions expose
    // swapped axes.
    MaskPlane dot = MaskPlane::create(64, 48);
    DabParams dab;
    dab.radius = 3.0f;
    dab.hardness = 1.0f;
    dab.radius = 2.2f;
    draw_stroke_dabs(dot, std::vector<std::array<float, 2>>{{20.5f, 30.5f}}, dab, 0, 0);
    // A disc of radius 2.2 around (20.5, 30.5) lies within columns 18..22 and rows 28..32.
    EXPECT_EQ(positive_extent(dot), (PixelRect{18, 28, 22, 32}));
}

}  // namespace
}  // namespace tervix::engine
