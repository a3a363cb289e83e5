// The bilinear point sampler and the resizers: the border rules (x = W inside, beyond it
// transparent), exact pixel centres, enlargement, same-size copies and row windows equal to rows
// of the whole resize. The warp samplers: not-finite positions, the clamp flag, sharpness 0 as
// bilinear, sharpened samples held within their four texels, the weighted texels, empty sources,
// and the probe-grid footprint.
#include "engine/sample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/memory.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

class Sampling : public ::testing::Test {
protected:
    ScopedTestBudget budget_{64ull << 20};
};

// ---- point sampler ----

// Outside the picture the sampler answers transparent black, RgbaPixel{}.
TEST_F(Sampling, BordersArePartOfThePicture) {
    const RgbaImage img = coordinate_image(5, 4);
    EXPECT_EQ(sample_bilinear(img, 0.0f, 0.0f), img.pixel(0, 0));
    EXPECT_EQ(sample_bilinear(img, 5.0f, 4.0f), img.pixel(4, 3));
    EXPECT_EQ(sample_bilinear(img, 5.0f, 1.5f), img.pixel(4, 1));  // x = W is inside
    EXPECT_EQ(sample_bilinear(img, 5.001f, 1.0f), RgbaPixel{});
    EXPECT_EQ(sample_bilinear(img, 1.0f, 4.001f), RgbaPixel{});
    EXPECT_EQ(sample_bilinear(img, -0.001f, 1.0f), RgbaPixel{});
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 5; ++x)
            EXPECT_EQ(sample_bilinear(img, x + 0.5f, y + 0.5f), img.pixel(x, y));
    // Between centres: a quarter of the way in x and half of it in y.
    const RgbaPixel p = sample_bilinear(img, 1.75f, 2.0f);
    EXPECT_FLOAT_EQ(p[0], 1.25f);
    EXPECT_FLOAT_EQ(p[1], 1.5f);
    // A NaN position reads the first column or row instead of failing.
    EXPECT_EQ(sample_bilinear(img, std::nanf(""), 0.5f), img.pixel(0, 0));
}

TEST_F(Sampling, PlanesFollowTheSameRules) {
    MaskPlane m = MaskPlane::create(3, 2);
    for (std::uint64_t i = 0; i < 6; ++i) m.data[i] = static_cast<float>(i);
    EXPECT_EQ(sample_bilinear(m, 3.0f, 2.0f), 5.0f);
    EXPECT_EQ(sample_bilinear(m, 3.0001f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(sample_bilinear(m, 1.0f, 1.0f), 2.0f);  // mean of 0, 1, 3, 4
}

TEST_F(Sampling, OnePixelIsEverywhere) {
    const RgbaImage one = RgbaImage::filled(1, 1, {0.2f, 0.4f, 0.6f, 0.8f});
    for (float x : {0.0f, 0.3f, 1.0f})
        for (float y : {0.0f, 0.7f, 1.0f}) EXPECT_EQ(sample_bilinear(one, x, y), one.pixel(0, 0));
    const RgbaImage big = resize_rgba_bilinear(one, 7, 3);
    for (std::uint64_t i = 0; i < big.pixel_count(); ++i)
        EXPECT_EQ(big.pixel(i % 7, i / 7), one.pixel(0, 0));
}

// ---- resize ----

TEST_F(Sampling, EnlargingTwoPixelsToFour) {
    RgbaImage two = RgbaImage::create(2, 1);
    two.set_pixel(0, 0, {0, 0, 0, 1});
    two.set_pixel(1, 0, {4, 8, 12, 1});
    const RgbaImage four = resize_rgba_bilinear(two, 4, 1);
    const float want[4] = {0.0f, 1.0f, 3.0f, 4.0f};  // P0, P0 + (P1 - P0)/4, ..3/4.., P1
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(four.pixel(x, 0)[0], want[x]) << x;
}

TEST_F(Sampling, SameSizeReproducesTheSource) {
    const RgbaImage img = coordinate_image(9, 7);
    const RgbaImage out = resize_rgba_bilinear(img, 9, 7);
    for (std::uint64_t i = 0; i < img.data.size(); ++i) ASSERT_EQ(out.data[i], img.data[i]);
}

TEST_F(Sampling, WindowsAreRowsOfTheWholeResize) {
    const RgbaImage img = coordinate_image(13, 11);
    const RgbaImage whole = resize_rgba_bilinear(img, 29, 17);
    const RgbaImage window = resize_rgba_window(img, 29, 17, 2, 3);
    ASSERT_EQ(window.width, 29u);
    ASSERT_EQ(window.height, 3u);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 29; ++x) ASSERT_EQ(window.pixel(x, y), whole.pixel(x, y + 2));
}

// ---- warp samplers ----

TEST_F(Sampling, WarpSamplersAtTheBordersAndWithoutAPosition) {
    const RgbaImage img = coordinate_image(6, 4);
    // W - 0.25 reads the last column alone.
    EXPECT_EQ(sample_rgba(img, 5.75f, 2.5f, false, 0.0f), img.pixel(5, 2));
    EXPECT_EQ(sample_rgba(img, 5.75f, 2.5f, false, 1.0f), img.pixel(5, 2));
    // Just outside: 0, unless the clamp pulls the position in.
    EXPECT_EQ(sample_rgba(img, -0.01f, 1.5f, false, 0.0f), RgbaPixel{});
    EXPECT_EQ(sample_rgba(img, -0.01f, 1.5f, true, 0.0f), img.pixel(0, 1));
    EXPECT_EQ(sample_rgba(img, 99.0f, 99.0f, true, 0.5f), img.pixel(5, 3));
    // No position: 0 whatever the clamp.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    for (bool clamp : {false, true}) {
        EXPECT_EQ(sample_rgba(img, nan, 1.0f, clamp, 0.0f), RgbaPixel{});
        EXPECT_EQ(sample_rgba(img, 1.0f, inf, clamp, 1.0f), RgbaPixel{});
        MaskPlane m = MaskPlane::create(2, 2);
        m.data[0] = 1.0f;
        EXPECT_EQ(sample_plane(m, nan, nan, clamp, 0.0f), 0.0f);
        EXPECT_EQ(sample_plane(m, -inf, 0.5f, clamp, 0.0f), 0.0f);
    }
    // A one-pixel picture is everywhere inside it.
    const RgbaImage one = RgbaImage::filled(1, 1, {0.1f, 0.2f, 0.3f, 0.4f});
    for (float x : {0.0f, 0.5f, 1.0f})
        for (float s : {0.0f, 0.7f, 1.0f})
            EXPECT_EQ(sample_rgba(one, x, 1.0f, false, s), one.pixel(0, 0));
}

TEST_F(Sampling, SharpnessZeroIsTheBilinearSamplerExactly) {
    const RgbaImage img = coordinate_image(7, 5);
    for (float y = 0.0f; y <= 5.0f; y += 0.37f)
        for (float x = 0.0f; x <= 7.0f; x += 0.29f) {
            EXPECT_EQ(sample_rgba(img, x, y, false, 0.0f), sample_bilinear(img, x, y));
            EXPECT_EQ(sample_rgba(img, x, y, false, -2.0f), sample_bilinear(img, x, y));
        }
}

TEST_F(Sampling, SharpenedSamplesStayWithinTheirFourTexels) {
    // A hard black-to-white edge: Catmull-Rom would ring; the held samples never leave [lo, hi]
    // of their four nearest texels.
    MaskPlane edge = MaskPlane::create(8, 3);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 4; x < 8; ++x) edge.data[y * 8 + x] = 1.0f;
    bool sharper = false;
    for (float x = 0.0f; x <= 8.0f; x += 0.05f) {
        const float v = sample_plane(edge, x, 1.5f, false, 1.0f);
        const float u = std::min(std::max(x - 0.5f, 0.0f), 7.0f);
        const auto i = static_cast<std::uint64_t>(u);
        const float a = edge.data[8 + i];
        const float b = edge.data[8 + std::min<std::uint64_t>(i + 1, 7)];
        EXPECT_GE(v, std::min(a, b)) << x;
        EXPECT_LE(v, std::max(a, b)) << x;
        // Away from the edge the cubic weights differ from the linear ones.
        sharper = sharper || v != sample_bilinear(edge, x, 1.5f);
    }
    EXPECT_TRUE(sharper);
    // On a linear ramp Catmull-Rom reproduces the ramp, as bilinear does.
    MaskPlane ramp = MaskPlane::create(8, 1);
    for (std::uint64_t x = 0; x < 8; ++x) ramp.data[x] = static_cast<float>(x);
    EXPECT_NEAR(sample_plane(ramp, 3.8f, 0.5f, false, 1.0f), 3.3f, 1e-5f);
    // A NaN texel takes no part in the range; four NaN texels do not stop the sampler.
    MaskPlane holes = MaskPlane::create(2, 2);
    holes.data[0] = std::nanf("");
    holes.data[1] = 1.0f;
    holes.data[2] = 0.5f;
    holes.data[3] = 0.75f;
    (void)sample_plane(holes, 1.0f, 1.0f, false, 1.0f);
    for (float& v : holes.data) v = std::nanf("");
    EXPECT_TRUE(std::isnan(sample_plane(holes, 1.0f, 1.0f, false, 1.0f)));
}

// The sharpened value is the sum, row by row and column by column, of row weight x column weight
// x texel; a smooth surface keeps it inside the range of the four nearest texels.
TEST_F(Sampling, SharpenedSamplesSumTheWeightedTexelsOfTheSquare) {
    MaskPlane surface = MaskPlane::create(6, 6);
    for (std::uint64_t y = 0; y < 6; ++y)
        for (std::uint64_t x = 0; x < 6; ++x)
            surface.data[y * 6 + x] = 0.1f * static_cast<float>(x) + 0.07f * static_cast<float>(y) +
                                      0.013f * static_cast<float>((x * 7 + y * 3) % 5);
    const auto weights = [](float t, float s) {
        const float t2 = t * t, t3 = t2 * t;
        return std::array<float, 4>{
            s * (2.0f * t2 - t3 - t) / 2.0f,
            (1.0f - t) + s * ((3.0f * t3 - 5.0f * t2 + 2.0f) / 2.0f - (1.0f - t)),
            t + s * ((-3.0f * t3 + 4.0f * t2 + t) / 2.0f - t), s * (t3 - t2) / 2.0f};
    };
    for (float y = 1.6f; y < 4.4f; y += 0.23f)
        for (float x = 1.6f; x < 4.4f; x += 0.17f) {
            const float u = x - 0.5f, v = y - 0.5f;
            const auto i = static_cast<std::int64_t>(std::floor(u));
            const auto j = static_cast<std::int64_t>(std::floor(v));
            const auto kx = weights(u - static_cast<float>(i), 0.7f);
            const auto ky = weights(v - static_cast<float>(j), 0.7f);
            float sum = 0.0f, lo = INFINITY, hi = -INFINITY;
            for (std::int64_t r = 0; r < 4; ++r)
                for (std::int64_t c = 0; c < 4; ++c) {
                    const float p = surface.data[static_cast<std::uint64_t>((j - 1 + r) * 6 + i - 1 + c)];
                    sum += ky[static_cast<std::size_t>(r)] * kx[static_cast<std::size_t>(c)] * p;
                    if ((r == 1 || r == 2) && (c == 1 || c == 2)) lo = std::min(lo, p), hi = std::max(hi, p);
                }
            EXPECT_EQ(sample_plane(surface, x, y, false, 0.7f), std::clamp(sum, lo, hi))
                << x << ", " << y;
        }
}

TEST_F(Sampling, EmptySourcesGiveNothing) {
    const RgbaImage empty_w = RgbaImage::create(0, 3);
    const MaskPlane empty_h = MaskPlane::create(4, 0);
    for (bool clamp : {false, true})
        for (float s : {0.0f, 1.0f}) {
            EXPECT_EQ(sample_rgba(empty_w, 0.0f, 1.0f, clamp, s), RgbaPixel{});
            EXPECT_EQ(sample_plane(empty_h, 1.0f, 0.0f, clamp, s), 0.0f);
            WeightedSample acc;
            accumulate_weighted_sample(empty_w, MaskPlane::create(0, 3), clamp, 0.0f, 0.0f, s, acc);
            EXPECT_EQ(acc.weight, 0.0f);
        }
    EXPECT_EQ(sample_bilinear(empty_w, 0.0f, 0.0f), RgbaPixel{});
}

TEST_F(Sampling, WeightedTexelsClampTheirWeightButKeepTheirColour) {
    RgbaImage img = RgbaImage::create(2, 1);
    img.set_pixel(0, 0, {1.0f, 2.0f, 3.0f, 1.0f});
    img.set_pixel(1, 0, {5.0f, 6.0f, 7.0f, 0.5f});
    MaskPlane w = MaskPlane::create(2, 1);
    w.data[0] = 3.0f;
    w.data[1] = -2.0f;
    WeightedSample acc;
    accumulate_weighted_sample(img, w, false, 0.5f, 0.5f, 0.0f, acc);
    accumulate_weighted_sample(img, w, false, 1.5f, 0.5f, 1.0f, acc);
    accumulate_weighted_sample(img, w, false, 2.5f, 0.5f, 0.0f, acc);  // outside: nothing
    EXPECT_EQ(acc.color, (std::array<float, 4>{6.0f, 8.0f, 10.0f, 1.5f}));
    EXPECT_EQ(acc.weighted, (std::array<float, 4>{1.0f, 2.0f, 3.0f, 1.0f}));
    EXPECT_EQ(acc.weight, 1.0f);
}

TEST_F(Sampling, ProbeSpacingIsFourMediansPlusOne) {
    using P = std::array<float, 2>;
    const std::vector<P> unit{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    EXPECT_EQ(median_probe_spacing(unit, 2), 5.0f);
    // Three columns of a stretched grid: distances 2, 2 across and 1, 1, 1 down ... median 2.
    const std::vector<P> grid{{0, 0}, {2, 0}, {4, 0}, {0, 1}, {2, 1},
                              {4, 1}, {0, 2}, {2, 2}, {4, 2}};
    EXPECT_EQ(median_probe_spacing(grid, 3), 9.0f);
    // Not finite distances count 0.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<P> broken{{0, 0}, {inf, 0}, {0, 1}, {1, std::nanf("")}};
    EXPECT_EQ(median_probe_spacing(broken, 2), 1.0f);
    EXPECT_EQ(median_probe_spacing(unit, 1), inf);
    EXPECT_EQ(median_probe_spacing(unit, 3), inf);  // fewer than 3 x 3 positions
    EXPECT_EQ(median_probe_spacing({}, 0), inf);
}

}  // namespace
}  // namespace tervix::engine::test
