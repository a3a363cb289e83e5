// The layer-style kernels (shifted coverage, matte read-back, bevel shading), the silhouette and
// the shadow, glow and bevel operations through the dispatch.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/gaussian_blur.h"
#include "engine/layer_style.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::flag;
using test::num;
using test::text;

// A w x h layer whose alpha is a small pattern: a(x, y) = ((3x + 5y) % 7) / 6, colour 0.5.
RgbaImage pattern(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {0.5f, 0.5f, 0.5f, static_cast<float>((3 * x + 5 * y) % 7) / 6.0f});
    return img;
}

// An opaque w x h square of colour c centred in a transparent W x H picture.
SharedImage square_layer(std::uint64_t big_w, std::uint64_t big_h, std::uint64_t w, std::uint64_t h,
                         RgbaPixel c) {
    RgbaImage img = RgbaImage::create(big_w, big_h);
    for (std::uint64_t y = (big_h - h) / 2; y < (big_h + h) / 2; ++y)
        for (std::uint64_t x = (big_w - w) / 2; x < (big_w + w) / 2; ++x) img.set_pixel(x, y, c);
    return std::make_shared<const RgbaImage>(std::move(img));
}

TEST(StyleKernels, ShiftedCoverageCopiesMovesAndReadsOutsideAsZero) {
    const RgbaImage layer = pattern(9, 6);
    for (const float size : {0.0f, 4.0f}) {
        SCOPED_TRACE(size);
        const StyleCanvas c = style_canvas(9, 6, size, 0.0f, 0.0f);
        EXPECT_EQ(c.origin, size == 0.0f ? 1u : 6u);
        EXPECT_EQ(c.width, 9 + 2 * (c.origin - 1) + 2);
        std::vector<float> row(4 * c.width);
        for (std::uint64_t j = 0; j < 6; ++j) {
            style_coverage_row(layer, c, 0.0f, 0.0f, false, c.origin + j, row.data());
            for (std::uint64_t i = 0; i < 9; ++i)
                ASSERT_EQ(row[4 * (c.origin + i)], layer.pixel(i, j)[3]) << i << "," << j;
            EXPECT_EQ(row[3], 1.0f);
        }
        // Half a pixel to the right: the mean of two neighbours.
        style_coverage_row(layer, c, 0.5f, 0.0f, false, c.origin + 2, row.data());
        EXPECT_FLOAT_EQ(row[4 * (c.origin + 4)],
                        0.5f * (layer.pixel(3, 2)[3] + layer.pixel(4, 2)[3]));
        // Above row 0 and below the last row: outside (0), inverted to 1.
        style_coverage_row(layer, c, 0.0f, 0.0f, false, c.origin - 1, row.data());
        EXPECT_EQ(row[4 * (c.origin + 3)], 0.0f);
        style_coverage_row(layer, c, 0.0f, 0.0f, true, c.origin + 6, row.data());
        EXPECT_EQ(row[4 * (c.origin + 3)], 1.0f);
    }
}

TEST(StyleKernels, MatteReadBackScalesAndClamps) {
    const StyleCanvas c = style_canvas(4, 3, 0.0f, 0.0f, 0.0f);
    RgbaImage blurred = RgbaImage::filled(c.width, c.end_row - c.first_row, {0.6f, 0, 0, 1});
    blurred.set_pixel(c.origin + 1, c.origin, {0.3f, 0, 0, 1});
    std::vector<float> out(4);
    style_matte_row(blurred, c, 2.0f, 0, out.data(), 4);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.6f);
}

TEST(StyleKernels, BevelShadingOnAFlatMatteAndOnTransparentPixels) {
    const BevelLight light{std::cos(2.356f), -std::sin(2.356f), 1.0f, 0.75f, {1, 1, 1}, {0, 0, 0}};
    const std::vector<float> flat(12, 0.4f);
    float px[4] = {0.2f, 0.3f, 0.4f, 1.0f};
    bevel_shade_pixel(px, light, flat, 4, 3, 1, 1);
    EXPECT_EQ(px[0], 0.2f);
    // A steep matte still leaves a transparent pixel alone.
    const std::vector<float> steep = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
    float clear[4] = {0.2f, 0.3f, 0.4f, 0.0f};
    bevel_shade_pixel(clear, light, steep, 4, 3, 1, 1);
    EXPECT_EQ(clear[0], 0.2f);
    bevel_shade_pixel(px, light, steep, 4, 3, 1, 1);
    EXPECT_NE(px[0], 0.2f);
}

TEST(Silhouette, HardAtSizeZeroAndScaledByTheGain) {
    const RgbaImage layer = pattern(7, 5);
    const std::vector<float> s = fx_silhouette(layer, 0.0f, 0.0f, 0.0f, false, 2.0f);
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 7; ++x)
            EXPECT_EQ(s[y * 7 + x], std::min(2.0f * layer.pixel(x, y)[3], 1.0f));
    // Moved by whole pixels: the alpha of the pixel up and to the left.
    const std::vector<float> moved = fx_silhouette(layer, 0.0f, 2.0f, 1.0f, false, 1.0f);
    EXPECT_EQ(moved[3 * 7 + 4], layer.pixel(2, 2)[3]);
    EXPECT_EQ(moved[0], 0.0f);
}

// The silhouette as the RGBA canvas gives it: coverage rows, the RGBA blur, the red channel read
// back.
std::vector<float> rgba_silhouette(const RgbaImage& layer, float size, float dx, float dy,
                                   bool invert, float gain) {
    const StyleCanvas c = style_canvas(layer.width, layer.height, size, dx, dy);
    RgbaImage canvas = RgbaImage::create(c.width, c.end_row - c.first_row);
    for (std::uint64_t j = 0; j < canvas.height; ++j)
        style_coverage_row(layer, c, dx, dy, invert, c.first_row + j, canvas.row(j));
    if (size >= 0.5f) canvas = gaussian_blur_rgba(canvas, std::max(0.5f * size, 0.3f), false);
    std::vector<float> out(layer.width * layer.height);
    for (std::uint64_t y = 0; y < layer.height; ++y)
        style_matte_row(canvas, c, gain, y, out.data() + y * layer.width, layer.width);
    return out;
}

TEST(Silhouette, OneChannelBlurGivesTheBitsOfTheRgbaCanvas) {
    const RgbaImage layer = pattern(37, 23);
    struct Case {
        float size, dx, dy;
        bool invert;
        float gain;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, false, 1.0f},   {0.4f, 1.5f, 0.0f, false, 1.0f},
        {3.0f, 2.25f, -1.5f, false, 2.0f}, {12.0f, -3.0f, 4.0f, true, 1.0f},
        {24.0f, 0.0f, 7.0f, false, 2.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        const std::vector<float> got = fx_silhouette(layer, k.size, k.dx, k.dy, k.invert, k.gain);
        const std::vector<float> want = rgba_silhouette(layer, k.size, k.dx, k.dy, k.invert, k.gain);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    }
}

TEST(LayerStyles, TransparentAndOpaqueLayers) {
    const SharedImage clear = test::solid(24, 18, {0.3f, 0.6f, 0.9f, 0.0f});
    const SharedImage opaque = test::solid(80, 60, {0.3f, 0.6f, 0.9f, 1.0f});
    // Outer shadow of nothing is nothing; inner styles and the bevel leave it alone.
    for (const float v :
         test::image_from_op("tervix.fx_shadow", {{"distance", num(4)}}, clear).data)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(test::image_from_op("tervix.fx_glow", {{"inner", flag(true)}}, clear).pixel(0, 0),
              clear->pixel(0, 0));
    EXPECT_EQ(test::image_from_op("tervix.fx_bevel", {}, clear).pixel(0, 0), clear->pixel(0, 0));
    // An opaque layer hides its outer shadow; an inner shadow darkens the frame's borders.
    const RgbaImage outer = test::image_from_op("tervix.fx_shadow", {{"distance", num(4)}}, opaque);
    for (std::uint64_t i = 0; i < outer.data.size(); ++i) ASSERT_EQ(outer.data[i], opaque->data[i]);
    const RgbaImage inner =
        test::image_from_op("tervix.fx_shadow", {{"inner", flag(true)}}, opaque);
    EXPECT_LT(inner.pixel(0, 30)[1], 0.6f);
    EXPECT_EQ(inner.pixel(40, 30)[1], 0.6f);
    EXPECT_EQ(inner.pixel(0, 30)[3], 1.0f);
    // The bevel lights the top and left borders and shades the bottom and right ones.
    const RgbaImage bevel = test::image_from_op("tervix.fx_bevel", {}, opaque);
    EXPECT_GT(bevel.pixel(0, 30)[0], 0.3f);
    EXPECT_GT(bevel.pixel(40, 0)[0], 0.3f);
    EXPECT_LT(bevel.pixel(79, 30)[0], 0.3f);
    EXPECT_LT(bevel.pixel(40, 59)[0], 0.3f);
    EXPECT_EQ(bevel.pixel(40, 30)[0], 0.3f);
}

TEST(LayerStyles, DropShadowDarkensOnlyOutsideTheOpaqueArea) {
    const SharedImage layer = square_layer(120, 100, 50, 40, {0.9f, 0.8f, 0.2f, 1.0f});
    const RgbaImage out = test::image_from_op(
        "tervix.fx_shadow", {{"size", num(20)}, {"distance", num(10)}, {"opacity", num(100)}},
        layer);
    for (std::uint64_t y = 0; y < 100; ++y)
        for (std::uint64_t x = 0; x < 120; ++x) {
            const RgbaPixel in = layer->pixel(x, y), got = out.pixel(x, y);
            if (in[3] == 1.0f) {
                ASSERT_EQ(got, in) << x << "," << y;
            } else if (got[3] > 0.0f) {
                // Behind the layer the shadow is its colour (black).
                ASSERT_LT(got[0], 1e-6f) << x << "," << y;
            }
        }
    // Down and to the right of the square (light from the upper left) the shadow is strong; up and
    // to the left it is weak.
    EXPECT_GT(out.pixel(88, 73)[3], 0.3f);
    EXPECT_LT(out.pixel(32, 28)[3], out.pixel(88, 73)[3]);
}

}  // namespace
}  // namespace tervix::engine
