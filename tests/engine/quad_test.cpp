// The homography solve, the quad warps of pictures and planes, the placement of a layer on a quad
// (pre-reduction of large layers, corners landing on the quad, the edge tolerance, row windows),
// degenerate quads, and the flip flags and row kernel.
#include "engine/quad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/memory.h"
#include "engine/parallel.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

class Quads : public ::testing::Test {
protected:
    ScopedTestBudget budget_{64ull << 20};
};

constexpr RgbaPixel kClear{0.0f, 0.0f, 0.0f, 0.0f};

// ---- homography ----

TEST(Homography, UnitSquareToTwiceItsSize) {
    const QuadPoints unit{PointF{0, 0}, PointF{1, 0}, PointF{1, 1}, PointF{0, 1}};
    const QuadPoints twice{PointF{0, 0}, PointF{2, 0}, PointF{2, 2}, PointF{0, 2}};
    const auto h = homography_from_quads(unit, twice);
    ASSERT_TRUE(h);
    const Homography want{2, 0, 0, 0, 2, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR((*h)[k], want[k], 1e-6f) << k;
    const auto same = homography_from_quads(twice, twice);
    ASSERT_TRUE(same);
    const Homography identity{1, 0, 0, 0, 1, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR((*same)[k], identity[k], 1e-6f) << k;
}

TEST(Homography, MapsEachCornerOntoItsPartner) {
    const QuadPoints from{PointF{10, 20}, PointF{300, 5}, PointF{280, 240}, PointF{-15, 200}};
    const QuadPoints to{PointF{0, 0}, PointF{640, 0}, PointF{640, 480}, PointF{0, 480}};
    const auto h = homography_from_quads(from, to);
    ASSERT_TRUE(h);
    for (int k = 0; k < 4; ++k) {
        const double x = from[k][0], y = from[k][1];
        const double d = (*h)[6] * x + (*h)[7] * y + 1;
        EXPECT_NEAR(((*h)[0] * x + (*h)[1] * y + (*h)[2]) / d, to[k][0], 1e-2) << k;
        EXPECT_NEAR(((*h)[3] * x + (*h)[4] * y + (*h)[5]) / d, to[k][1], 1e-2) << k;
    }
}

TEST(Homography, DegenerateQuadsHaveNone) {
    const QuadPoints square{PointF{0, 0}, PointF{1, 0}, PointF{1, 1}, PointF{0, 1}};
    const QuadPoints collinear{PointF{0, 0}, PointF{0.5f, 0}, PointF{1, 0}, PointF{0, 1}};
    const QuadPoints repeated{PointF{0, 0}, PointF{0, 0}, PointF{1, 1}, PointF{0, 1}};
    EXPECT_FALSE(homography_from_quads(collinear, square));
    EXPECT_FALSE(homography_from_quads(repeated, square));
    // Pivots below 1e-9, and coefficients past the 32-bit range.
    const QuadPoints tiny{PointF{0, 0}, PointF{1e-10f, 0}, PointF{1e-10f, 1e-10f},
                          PointF{0, 1e-10f}};
    EXPECT_FALSE(homography_from_quads(tiny, square));
    const QuadPoints half{PointF{0, 0}, PointF{0.5f, 0}, PointF{0.5f, 0.5f}, PointF{0, 0.5f}};
    const QuadPoints huge{PointF{0, 0}, PointF{3e38f, 0}, PointF{3e38f, 3e38f}, PointF{0, 3e38f}};
    EXPECT_FALSE(homography_from_quads(half, huge));
    EXPECT_TRUE(homography_from_quads(square, huge));
}

// ---- quad warps ----

TEST_F(Quads, IdentityPlacementKeepsThePicture) {
    const RgbaImage img = coordinate_image(16, 12);
    const RgbaImage out = warp_rgba_to_quad(img, QuadPlacement{}, 0, 12);
    for (std::uint64_t i = 0; i < img.data.size(); ++i)
        ASSERT_NEAR(out.data[i], img.data[i], 1e-4f) << i;
}

TEST_F(Quads, QuadWarpShrinksTheBoxOntoTheQuad) {
    // The whole picture onto the right half of the frame: column x of the output reads column
    // 2 (x - 8) + 0.5 of the picture.
    const RgbaImage img = coordinate_image(16, 4);
    QuadPlacement p;
    p.corners = {PointF{0.5f, 0}, PointF{1, 0}, PointF{1, 1}, PointF{0.5f, 1}};
    const RgbaImage out = warp_rgba_to_quad(img, p, 1, 2);
    ASSERT_EQ(out.height, 2u);
    for (std::uint64_t x = 0; x < 7; ++x) EXPECT_EQ(out.pixel(x, 0), kClear) << x;
    for (std::uint64_t x = 9; x < 16; ++x)
        EXPECT_NEAR(out.pixel(x, 0)[0], 2.0f * (x - 8) + 0.5f, 1e-3f) << x;
    EXPECT_NEAR(out.pixel(12, 1)[1], 2.0f, 1e-3f);

    MaskPlane m = MaskPlane::create(16, 4);
    for (std::uint64_t i = 0; i < 64; ++i) m.data[i] = static_cast<float>(i % 16);
    const MaskPlane mout = warp_mask_to_quad(m, p, 0, 4);
    EXPECT_EQ(mout.data[3], 0.0f);
    EXPECT_NEAR(mout.data[16 + 12], 8.5f, 1e-3f);
}

TEST_F(Quads, DegenerateQuadKeepsRowsOrClearsThePlacement) {
    const RgbaImage img = coordinate_image(8, 6);
    QuadPlacement p;
    p.corners = {PointF{0, 0}, PointF{0.5f, 0}, PointF{1, 0}, PointF{0, 1}};
    const RgbaImage out = warp_rgba_to_quad(img, p, 2, 3);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 8; ++x) EXPECT_EQ(out.pixel(x, y), img.pixel(x, y + 2));
    MaskPlane m = MaskPlane::create(8, 6);
    m.data[8 * 3 + 1] = 5.0f;
    EXPECT_EQ(warp_mask_to_quad(m, p, 3, 1).data[1], 5.0f);
    const RgbaImage placed = place_rgba_on_quad(img, 8, 6, p, 0, 6);
    for (float v : placed.values()) ASSERT_EQ(v, 0.0f);
}

// ---- placement ----

TEST(QuadPlacementReduction, LargeLayerOnASmallQuadIsHalvedTwice) {
    // A 500 x 400 pixel quad in a 1000 x 800 frame.
    QuadPlacement p;
    p.corners = {PointF{0.1f, 0.2f}, PointF{0.6f, 0.2f}, PointF{0.6f, 0.7f}, PointF{0.1f, 0.7f}};
    const auto [ex, ey] = quad_extent(p, 1000, 800);
    EXPECT_NEAR(ex, 500.0f, 1e-3f);
    EXPECT_NEAR(ey, 400.0f, 1e-3f);
    // 4000 / 500 = 8, then 4, then 2: no longer above 2, so 1000 x 750.
    EXPECT_EQ(quad_reduction_halvings(4000, 3000, ex, ey), 2u);
    EXPECT_EQ(quad_reduction_halvings(1000, 3000, ex, ey), 0u);
    EXPECT_EQ(quad_reduction_halvings(1001, 3000, ex, ey), 1u);
    EXPECT_EQ(quad_reduction_halvings(1, 100000, 1.0f, 1.0f), 0u);
    // A tiny quad still counts one pixel of extent.
    QuadPlacement dot;
    dot.corners = {PointF{0.5f, 0.5f}, PointF{0.5f, 0.5f}, PointF{0.5f, 0.5f}, PointF{0.5f, 0.5f}};
    EXPECT_EQ(quad_extent(dot, 100, 100), (std::pair{1.0f, 1.0f}));
}

TEST_F(Quads, HalvingWeighsColourByAlpha) {
    RgbaImage img = RgbaImage::create(3, 3);
    for (std::uint64_t i = 0; i < 9; ++i)
        img.set_pixel(i % 3, i / 3, {static_cast<float>(i), 0.0f, 0.0f, 1.0f});
    img.set_pixel(0, 0, {100.0f, 0, 0, 0.0f});  // transparent: no say in the colour
    img.set_pixel(1, 0, {1.0f, 0, 0, 2.0f});    // alpha clamped to 1
    const RgbaImage half = halve_rgba(img);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 2u);
    EXPECT_FLOAT_EQ(half.pixel(0, 0)[0], (1.0f + 3.0f + 4.0f) / 3.0f);
    EXPECT_FLOAT_EQ(half.pixel(0, 0)[3], 0.75f);
    // The second column reads source column 2 twice (clamped).
    EXPECT_FLOAT_EQ(half.pixel(1, 0)[0], (2.0f + 2.0f + 5.0f + 5.0f) / 4.0f);
    EXPECT_FLOAT_EQ(half.pixel(1, 1)[0], 8.0f);
    EXPECT_FLOAT_EQ(half.pixel(1, 1)[3], 1.0f);
    RgbaImage clear = RgbaImage::create(2, 2);
    EXPECT_EQ(halve_rgba(clear).pixel(0, 0), kClear);
}

TEST_F(Quads, PlacedCornersLandOnTheQuadCorners) {
    // A 4 x 4 layer whose corner pixels are marked, placed on a skewed quad of a 64 x 48 frame.
    RgbaImage layer = RgbaImage::filled(4, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    layer.set_pixel(0, 0, {1, 0, 0, 1});
    layer.set_pixel(3, 0, {0, 1, 0, 1});
    layer.set_pixel(3, 3, {0, 0, 1, 1});
    layer.set_pixel(0, 3, {1, 1, 0, 1});
    QuadPlacement p;
    p.corners = {PointF{0.2f, 0.1f}, PointF{0.9f, 0.2f}, PointF{0.8f, 0.9f}, PointF{0.1f, 0.8f}};
    p.box_x = 0.3f;  // only the box's shape matters
    p.box_w = 0.5f;
    const RgbaImage out = place_rgba_on_quad(layer, 64, 48, p, 0, 48);
    const std::uint64_t probe[4][2] = {{14, 6}, {56, 10}, {50, 42}, {8, 37}};
    const RgbaPixel want[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    for (int k = 0; k < 4; ++k) {
        // Inside the layer's corner pixel only that pixel has a say in the colour; alpha fades
        // toward the edge.
        const RgbaPixel got = out.pixel(probe[k][0], probe[k][1]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[k][c], 1e-5f) << "corner " << k;
        EXPECT_GT(got[3], 0.0f) << "corner " << k;
    }
    EXPECT_EQ(out.pixel(1, 1), kClear);
    EXPECT_EQ(out.pixel(62, 46), kClear);
}

TEST_F(Quads, PlacementEdgeToleranceAndRowWindows) {
    // The layer over the box (0, 0, 0.5, 1) of a 200 x 160 frame, the quad equal to the box:
    // u = (x + 0.5) / 100.
    const RgbaImage layer = RgbaImage::filled(10, 16, {0.3f, 0.6f, 0.9f, 1.0f});
    QuadPlacement p;
    p.corners = {PointF{0, 0}, PointF{0.5f, 0}, PointF{0.5f, 1}, PointF{0, 1}};
    p.box_w = 0.5f;
    const RgbaImage whole = place_rgba_on_quad(layer, 200, 160, p, 0, 160);
    // Column 100: u = 1.005, inside the tolerance; alpha fades past the layer's edge.
    const RgbaPixel edge = whole.pixel(100, 80);
    EXPECT_GT(edge[3], 0.0f);
    EXPECT_LT(edge[3], 1.0f);
    EXPECT_NEAR(edge[0], 0.3f, 1e-6f);        // colour does not darken toward transparency
    EXPECT_EQ(whole.pixel(101, 80), kClear);  // u = 1.015
    const RgbaPixel middle = whole.pixel(50, 80);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(middle[c], layer.pixel(0, 0)[c], 1e-6f);
    const RgbaImage window = place_rgba_on_quad(layer, 200, 160, p, 100, 50);
    for (std::uint64_t y = 0; y < 50; ++y)
        for (std::uint64_t x = 0; x < 200; ++x)
            ASSERT_EQ(window.pixel(x, y), whole.pixel(x, y + 100)) << x << ", " << y;
}

// ---- flips ----

TEST(Flips, FlagsNarrowToThirtyTwoBits) {
    using graph::ParamValue;
    const graph::ParamMap p = {{"flip_h", ParamValue::Number(0.49999999)},
                               {"flip_v", ParamValue::Number(0.4999999)}};
    EXPECT_TRUE(flip_flags(p).horizontal);
    EXPECT_FALSE(flip_flags(p).vertical);
    const graph::ParamMap other = {{"flip_h", ParamValue::Bool(true)},
                                   {"flip_v", ParamValue::Text("1")}};
    EXPECT_FALSE(flip_flags(other).horizontal);
    EXPECT_FALSE(flip_flags(other).vertical);
    EXPECT_FALSE(flip_flags({}).horizontal);
}

TEST_F(Quads, FlipRowsKernel) {
    const RgbaImage img = coordinate_image(3, 2);
    for (const FlipFlags f : {FlipFlags{false, false}, FlipFlags{true, false},
                              FlipFlags{false, true}, FlipFlags{true, true}}) {
        RgbaImage out = RgbaImage::create(3, 2);
        parallel_rows(
            2, [&](std::uint64_t a, std::uint64_t b) { flip_rows_kernel(img, out, f, a, b); });
        for (std::uint64_t y = 0; y < 2; ++y)
            for (std::uint64_t x = 0; x < 3; ++x)
                EXPECT_EQ(out.pixel(x, y),
                          img.pixel(f.horizontal ? 2 - x : x, f.vertical ? 1 - y : y));
    }
}

}  // namespace
}  // namespace tervix::engine::test
