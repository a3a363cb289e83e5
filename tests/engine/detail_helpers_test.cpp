// The detail helpers: the self-guided smoothing by radius and by standard deviation (flat planes,
// exact copies for no radius, the fractional blend toward the next radius, empty planes), the
// coefficient step, the patch distance's clamping and the visible-bounds row fold.
#include "engine/detail_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/plane_filters.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

std::vector<float> texture(std::uint64_t w, std::uint64_t h) {
    std::vector<float> p(w * h);
    std::uint32_t seed = 12345;
    for (std::uint64_t i = 0; i < p.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f;
        p[i] = 0.4f + 0.3f * std::sin(0.7f * static_cast<float>(i % w)) + 0.2f * noise;
    }
    return p;
}

TEST(GuidedSmoothing, AConstantPlaneComesBackUnchanged) {
    const std::vector<float> flat(23 * 17, 0.37f);
    for (float sigma : {0.8f, 2.0f, 5.5f})
        for (float v : guided_smooth_sigma(flat, 23, 17, sigma, kGuidedSmoothEps))
            EXPECT_NEAR(v, 0.37f, 1e-6f) << sigma;
    for (float v : guided_smooth_radius(flat, 23, 17, 3, kGuidedSmoothEps))
        EXPECT_NEAR(v, 0.37f, 1e-6f);
}

TEST(GuidedSmoothing, NoRadiusGivesAnExactCopy) {
    const auto plane = texture(19, 11);
    for (float sigma : {0.0f, -1.0f, std::nanf(""), -std::numeric_limits<float>::infinity()})
        EXPECT_EQ(guided_smooth_sigma(plane, 19, 11, sigma, kGuidedSmoothEps), plane) << sigma;
    EXPECT_EQ(guided_smooth_radius(plane, 19, 11, 0, kGuidedSmoothEps), plane);
    // Empty planes, or a plane shorter than its size says, come back as they are.
    EXPECT_TRUE(guided_smooth_sigma({}, 0, 5, 2.0f, kGuidedSmoothEps).empty());
    EXPECT_TRUE(guided_smooth_radius({}, 7, 0, 2, kGuidedSmoothEps).empty());
    const std::vector<float> short_plane(5, 1.0f);
    EXPECT_EQ(guided_smooth_radius(short_plane, 4, 4, 1, kGuidedSmoothEps), short_plane);
}

TEST(GuidedSmoothing, SigmaHalfLandsThatFractionOfTheWayToRadiusOne) {
    const auto plane = texture(31, 9);
    const auto r1 = guided_smooth_radius(plane, 31, 9, 1, kGuidedSmoothEps);
    const auto half = guided_smooth_sigma(plane, 31, 9, 0.5f, kGuidedSmoothEps);
    ASSERT_EQ(half.size(), plane.size());
    const float t = 0.8660254f;
    EXPECT_EQ(sigma_box_radius(0.5f).floor_radius, 0u);
    EXPECT_EQ(sigma_box_radius(0.5f).fraction, t);
    bool moved = false;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        EXPECT_EQ(half[i], plane[i] + (r1[i] - plane[i]) * t) << i;
        moved = moved || half[i] != plane[i];
    }
    EXPECT_TRUE(moved);
}

// Between two radii the result is the floor radius's filter moved by the fraction toward the next
// radius's, bit for bit, whatever the radii.
TEST(GuidedSmoothing, ASigmaBlendsItsTwoRadiiExactly) {
    const auto plane = texture(37, 29);
    for (float sigma : {0.8f, 2.0f, 3.3f, 8.0f}) {
        const auto [r0, t] = sigma_box_radius(sigma);
        ASSERT_GT(t, 1e-4f) << sigma;
        std::vector<float> expected = guided_smooth_radius(plane, 37, 29, r0, kGuidedSmoothEps);
        blend_fraction(expected, guided_smooth_radius(plane, 37, 29, r0 + 1, kGuidedSmoothEps), t);
        EXPECT_EQ(guided_smooth_sigma(plane, 37, 29, sigma, kGuidedSmoothEps), expected) << sigma;
        // Into a plane of its own (which also serves as the box means' scratch).
        std::vector<float> out(plane.size(), -1.0f);
        guided_smooth_sigma_into(plane, out, 37, 29, sigma, kGuidedSmoothEps);
        EXPECT_EQ(out, expected) << sigma;
    }
    // The floor radius alone and no radius at all, into a plane of its own.
    for (float sigma : {0.0f, 2.00005f / 1.7320508f}) {
        std::vector<float> out(plane.size(), -1.0f);
        guided_smooth_sigma_into(plane, out, 37, 29, sigma, kGuidedSmoothEps);
        EXPECT_EQ(out, guided_smooth_sigma(plane, 37, 29, sigma, kGuidedSmoothEps)) << sigma;
    }
}

TEST(GuidedSmoothing, ATinyFractionUsesTheFloorRadiusAlone) {
    const auto plane = texture(16, 16);
    // rf just above 2: the fraction is below 1e-4.
    const float sigma = 2.00005f / 1.7320508f;
    const auto radius = sigma_box_radius(sigma);
    ASSERT_EQ(radius.floor_radius, 2u);
    ASSERT_GT(radius.fraction, 0.0f);
    ASSERT_LE(radius.fraction, 1e-4f);
    EXPECT_EQ(guided_smooth_sigma(plane, 16, 16, sigma, kGuidedSmoothEps),
              guided_smooth_radius(plane, 16, 16, 2, kGuidedSmoothEps));
    // A radius saturated beyond every line keeps a fraction of at most 1 and finite results.
    EXPECT_LE(sigma_box_radius(std::numeric_limits<float>::infinity()).fraction, 1.0f);
    for (float v : guided_smooth_sigma(plane, 16, 16, 1e30f, kGuidedSmoothEps))
        EXPECT_TRUE(std::isfinite(v));
}

TEST(GuidedSmoothing, EdgesSurviveWhereNoiseIsSmoothed) {
    // A step from 0.1 to 0.9 with faint noise: the step stays, the noise shrinks.
    const std::uint64_t w = 40, h = 8;
    std::vector<float> plane(w * h);
    std::uint32_t seed = 7;
    for (std::uint64_t i = 0; i < plane.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        plane[i] =
            (i % w < 20 ? 0.1f : 0.9f) + 0.01f * (static_cast<float>(seed >> 8) / 16777216.0f);
    }
    const auto out = guided_smooth_sigma(plane, w, h, 2.0f, kGuidedSmoothEps);
    EXPECT_LT(out[3 * w + 17], 0.13f);
    EXPECT_GT(out[3 * w + 22], 0.87f);
}

TEST(GuidedCoefficients, VarianceSetsTheSlopeAndMayWorkInPlace) {
    struct Case {
        float mean, mean_sq, eps, a, b;
    };
    const Case cases[] = {
        {0.5f, 0.25f, 0.005f, 0.0f, 0.5f},  // no variance: a 0, b the mean
        {0.0f, 1.0f, 1.0f, 0.5f, 0.0f},     // var 1 = eps
        {0.5f, 0.2f, 0.005f, 0.0f, 0.5f},   // negative variance counts as 0
        {2.0f, 8.0f, 4.0f, 0.5f, 1.0f},
        {0.5f, std::nanf(""), 0.005f, 0.0f, 0.5f},  // a NaN variance counts as 0 too
    };
    for (const Case& c : cases) {
        std::vector<float> mean{c.mean}, mean_sq{c.mean_sq};
        guided_coefficients_kernel(mean_sq, mean, mean, mean_sq, c.eps);
        EXPECT_FLOAT_EQ(mean_sq[0], c.a);
        EXPECT_FLOAT_EQ(mean[0], c.b);
    }
    // The shortest of the four lengths bounds the walk.
    std::vector<float> a(3, -1.0f), b(3, -1.0f);
    const std::vector<float> m(2, 0.5f), mm(3, 0.25f);
    guided_coefficients_kernel(a, b, m, mm, 0.005f);
    EXPECT_EQ(a, (std::vector<float>{0.0f, 0.0f, -1.0f}));
    EXPECT_EQ(b, (std::vector<float>{0.5f, 0.5f, -1.0f}));
}

TEST(BlendFraction, MovesTowardTheSecondPlaneOverTheShorterLength) {
    std::vector<float> a{1.0f, 2.0f, 3.0f};
    const std::vector<float> b{3.0f, 2.0f};
    blend_fraction(a, b, 0.25f);
    EXPECT_EQ(a, (std::vector<float>{1.5f, 2.0f, 3.0f}));
}

TEST(PixelDistance, CoordinatesAreClampedIntoTheImage) {
    RgbaImage img = RgbaImage::create(3, 2);
    img.set_pixel(0, 0, {0.5f, 0.25f, 1.0f, 0.0f});
    img.set_pixel(2, 1, {0.0f, 0.25f, 0.0f, 1.0f});
    EXPECT_EQ(pixel_distance_sq(img, -5, -5, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(pixel_distance_sq(img, 0, 0, 9, 9), (0.25f + 0.0f + 1.0f) / 3.0f);
}

// ---- visible bounds ----

struct BoundsCase {
    const char* name;
    std::vector<float> alpha;  // one row of 10 pixels per 10 values
    std::vector<float> mask;   // empty: none
    bool clamp_alpha_first;
    float threshold;
    VisibleBounds expected;
};

TEST(VisibleBounds, RowsWidenTheBoxByTheirVisibleEnds) {
    const VisibleBounds seed{100, 100, 0, 0};
    auto row = [](std::uint64_t index, float v) {
        std::vector<float> r(10, 0.0f);
        r[index] = v;
        return r;
    };
    const BoundsCase cases[] = {
        {"only column 7", row(7, 1.0f), {}, false, 0.5f, {7, 0, 7, 0}},
        {"coverage equal to the threshold",
         row(3, kVisibleAlphaThreshold),
         {},
         false,
         kVisibleAlphaThreshold,
         {3, 0, 3, 0}},
        {"nothing visible", row(3, 0.1f), {}, false, 0.5f, seed},
        // alpha 2 with mask 0.6: clamped first gives 0.6, otherwise 1.2 clamped to 1.
        {"alpha clamped first", row(4, 2.0f), std::vector<float>(10, 0.6f), true, 0.9f, seed},
        {"mask times raw alpha",
         row(4, 2.0f),
         std::vector<float>(10, 0.6f),
         false,
         0.9f,
         {4, 0, 4, 0}},
        {"NaN alpha is not visible", row(2, std::nanf("")), {}, false, 0.0001f, seed},
    };
    for (const BoundsCase& c : cases) {
        std::vector<float> rgba(c.alpha.size() * 4, 0.5f);
        for (std::size_t i = 0; i < c.alpha.size(); ++i) rgba[4 * i + 3] = c.alpha[i];
        const VisibleBoundsContext ctx{10, rgba, c.mask, c.clamp_alpha_first, c.threshold};
        EXPECT_EQ(visible_bounds_rows(seed, 0, 1, ctx), c.expected) << c.name;
    }
    // Two rows: the box spans both; the left scan and the right scan meet in the middle.
    std::vector<float> rgba(20 * 4, 0.0f);
    rgba[4 * 2 + 3] = 1.0f;
    rgba[4 * 5 + 3] = 1.0f;
    rgba[4 * 18 + 3] = 1.0f;
    const VisibleBoundsContext ctx{10, rgba, {}, false, 0.5f};
    EXPECT_EQ(visible_bounds_rows(seed, 0, 2, ctx), (VisibleBounds{2, 0, 8, 1}));
    EXPECT_EQ(visible_bounds_rows(seed, 1, 2, ctx), (VisibleBounds{8, 1, 8, 1}));
}

}  // namespace
}  // namespace tervix::engine::test
