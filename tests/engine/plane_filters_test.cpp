// The shared plane filters: the line passes on small rows, the row-vector vertical pass against
// the line pass run down each column, the guided filter (its coefficients, flat guides, banded
// renders equal to the full frame bit for bit), and the small generators and per-pixel routines.
#include "engine/plane_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/band_state.h"
#include "engine/band_wrappers.h"
#include "engine/dispatch.h"
#include "engine/line_pass.h"
#include "engine/memory.h"
#include "executor_fixtures.h"
#include "ops/tone_test_util.h"

namespace tervix::engine::test {
namespace {

std::vector<float> noise_plane(std::uint64_t count, std::uint32_t seed) {
    std::vector<float> p(count);
    for (float& v : p) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 0.5f;
    }
    return p;
}

std::vector<float> filtered(std::vector<float> plane, const BoxFilter& f, std::uint64_t lag = 0,
                            std::uint64_t* returned = nullptr) {
    std::vector<float> scratch(plane.size(), -7.0f);
    const std::uint64_t l = box_filter_plane(f, plane, scratch, lag);
    if (returned) *returned = l;
    return plane;
}

// ---- line passes ----

struct LineCase {
    const char* name;
    bool normalised;
    std::uint64_t radius;
    std::vector<float> expected;
};

TEST(BoxFilters, SmallRowsInBothDirections) {
    const std::vector<float> row{1.0f, 2.0f, 3.0f};
    const LineCase cases[] = {
        {"normalised r1", true, 1, {1.5f, 2.0f, 2.5f}},
        {"replicate r1", false, 1, {4.0f / 3.0f, 2.0f, 8.0f / 3.0f}},
        // A radius past the line is capped at 2 with weight 1/5: (1+1+1+2+3)/5 ...
        {"replicate r10 capped", false, 10, {1.6f, 2.0f, 2.4f}},
        {"normalised r10 not capped", true, 10, {2.0f, 2.0f, 2.0f}},
    };
    for (const LineCase& c : cases) {
        // A 3 x 1 plane is filtered along its row only, a 1 x 3 plane down its column only.
        for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{3, 1}, {1, 3}}) {
            const auto out = filtered(row, {c.normalised, w, h, c.radius});
            for (int i = 0; i < 3; ++i)
                EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.name << " " << w << "x" << h;
        }
    }
}

TEST(BoxFilters, RadiusZeroLeavesThePlaneAndTheLag) {
    const auto plane = noise_plane(12, 3);
    for (bool normalised : {false, true}) {
        std::uint64_t lag = 0;
        EXPECT_EQ(filtered(plane, {normalised, 4, 3, 0}, 5, &lag), plane);
        EXPECT_EQ(lag, 5u);
    }
}

// The single-line pass along each row, then down each column of the result, the way a
// transposing filter computes it.
template <bool Compensated = false>
std::vector<float> by_columns(const std::vector<float>& plane, std::uint64_t w, std::uint64_t h,
                              std::uint64_t r, bool normalised) {
    std::vector<float> rows(plane.size()), out(plane.size());
    const std::uint64_t rh = normalised ? r : std::min(r, w - 1);
    for (std::uint64_t y = 0; y < h; ++y) {
        if (normalised)
            detail::counted_lines<1>(&plane[y * w], &rows[y * w], w, rh);
        else
            detail::edge_clamp_lines<1, Compensated>(&plane[y * w], &rows[y * w], w, rh);
    }
    const std::uint64_t rv = normalised ? r : std::min(r, h - 1);
    std::vector<float> column(h), filtered_column(h);
    for (std::uint64_t x = 0; x < w; ++x) {
        for (std::uint64_t y = 0; y < h; ++y) column[y] = rows[y * w + x];
        if (normalised)
            detail::counted_lines<1>(column.data(), filtered_column.data(), h, rv);
        else
            detail::edge_clamp_lines<1, Compensated>(column.data(), filtered_column.data(), h, rv);
        for (std::uint64_t y = 0; y < h; ++y) out[y * w + x] = filtered_column[y];
    }
    return out;
}

TEST(BoxFilters, RowVectorColumnsGiveTheFloatsOfTheLinePass) {
    constexpr std::uint64_t kW = 1100, kH = 67;  // wider than one strip of columns
    const auto plane = noise_plane(kW * kH, 11);
    for (bool normalised : {false, true})
        for (std::uint64_t r : {1u, 5u, 40u, 300u}) {
            const auto got = filtered(plane, {normalised, kW, kH, r});
            const auto want = by_columns(plane, kW, kH, r, normalised);
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i])
                    << "r " << r << " normalised " << normalised << " at " << i;
        }
}

// Compensated sums: the lanes and the column pass give the floats of the single-line pass, and on
// values far from 0 (near -20, and squares near 400) carried along 4000 positions in either
// direction they stay within a relative 9.5e-7 of the double-precision mean (about 4e-7 here;
// plain float sums drift to about 2e-6).
TEST(BoxFilters, CompensatedSumsKeepTheirPrecisionAlongLongLines) {
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{4000, 20}, {20, 4000}})
        for (const bool squared : {false, true}) {
            std::vector<float> plane = noise_plane(w * h, 5);
            for (float& v : plane) {
                v = -20.0f + v;
                if (squared) v *= v;
            }
            std::vector<float> got = plane;
            std::vector<float> scratch(plane.size());
            box_blur_plane(got, scratch, w, h, 30, 0, true);
            const auto same = by_columns<true>(plane, w, h, 30, false);
            const auto want =
                slow_box_mean(std::vector<double>(plane.begin(), plane.end()), w, h, 30);
            double worst = 0.0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i], same[i]) << w << " x " << h << " at " << i;
                worst = std::max(worst, std::fabs(got[i] - want[i]) / std::fabs(want[i]));
            }
            EXPECT_LT(worst, 16.0 * 0x1p-24) << w << " x " << h << (squared ? " squared" : "");
        }
}

// ---- guided filter ----

TEST(GuidedFilter, CoefficientsSolveTheRegularisedSystem) {
    // Moments of a guide with covariance S and a target with covariance c to the guide.
    const double mean[3] = {0.3, 0.5, 0.2};
    const double s[3][3] = {{0.04, 0.01, 0.005}, {0.01, 0.03, 0.002}, {0.005, 0.002, 0.02}};
    const double cov[3] = {0.012, -0.004, 0.007};
    const double mean_p = 0.45, eps = 0.001;
    float m[3], corr[6], corr_p[3];
    const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int i = 0; i < 3; ++i) {
        m[i] = static_cast<float>(mean[i]);
        corr_p[i] = static_cast<float>(cov[i] + mean[i] * mean_p);
    }
    for (int k = 0; k < 6; ++k) {
        const int i = pairs[k][0], j = pairs[k][1];
        corr[k] = static_cast<float>(s[i][j] + mean[i] * mean[j]);
    }
    const GuidedCoefficients g =
        guided_filter_coefficients(m, corr, static_cast<float>(mean_p), corr_p, 0.001f);
    // (S + eps I) a = cov, by Cramer's rule in double precision.
    double a[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a[i][j] = s[i][j] + (i == j ? eps : 0.0);
        a[i][3] = cov[i];
    }
    auto det3 = [&](int replace) {
        auto at = [&](int i, int j) { return j == replace ? a[i][3] : a[i][j]; };
        return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
               at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
               at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    };
    const double d = det3(-1);
    const double want[3] = {det3(0) / d, det3(1) / d, det3(2) / d};
    EXPECT_NEAR(g.a_red, want[0], 2e-3);
    EXPECT_NEAR(g.a_green, want[1], 2e-3);
    EXPECT_NEAR(g.a_blue, want[2], 2e-3);
    EXPECT_NEAR(g.b, mean_p - want[0] * mean[0] - want[1] * mean[1] - want[2] * mean[2], 1e-3);

    // A singular covariance (a flat guide without epsilon): no slopes, the target's mean.
    const float flat_mean[3] = {0.5f, 0.5f, 0.5f};
    const float flat_corr[6] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    const float flat_p[3] = {0.1f, 0.1f, 0.1f};
    const GuidedCoefficients flat =
        guided_filter_coefficients(flat_mean, flat_corr, 0.2f, flat_p, 0.0f);
    EXPECT_EQ(flat.a_red, 0.0f);
    EXPECT_EQ(flat.a_green, 0.0f);
    EXPECT_EQ(flat.a_blue, 0.0f);
    EXPECT_EQ(flat.b, 0.2f);
}

TEST(GuidedFilter, FlatGuideGivesTheBoxMeanOfTheBoxMean) {
    constexpr std::uint64_t kW = 19, kH = 14;
    const std::vector<float> guide(kW * kH, 0.5f);
    for (bool normalised : {false, true}) {
        const BoxFilter f{normalised, kW, kH, 3};
        const auto target = noise_plane(kW * kH, 5);
        const auto twice = filtered(filtered(target, f), f);
        // Epsilon 0: the covariance is singular, so the slopes are exactly 0.
        auto exact = target;
        const std::span<float> one[] = {exact};
        guided_filter_plane(one, guide, guide, guide, kW, kH, 3, 0.0f, normalised);
        EXPECT_EQ(exact, twice);
        // Epsilon on the diagonal: slopes of about 0.
        auto near = target;
        const std::span<float> other[] = {near};
        guided_filter_plane(other, guide, guide, guide, kW, kH, 3, 0.01f, normalised);
        for (std::size_t i = 0; i < near.size(); ++i) ASSERT_NEAR(near[i], twice[i], 1e-5f);
    }
}

TEST(GuidedFilter, KeepsEdgesOfTheGuide) {
    // A guide with a vertical edge steers a noisy step target: the step survives the filter.
    constexpr std::uint64_t kW = 40, kH = 20;
    std::vector<float> guide(kW * kH), target(kW * kH);
    const auto noise = noise_plane(kW * kH, 9);
    for (std::uint64_t y = 0; y < kH; ++y)
        for (std::uint64_t x = 0; x < kW; ++x) {
            const float step = x < kW / 2 ? 0.1f : 0.9f;
            guide[y * kW + x] = step;
            target[y * kW + x] = step + 0.05f * noise[y * kW + x];
        }
    const std::span<float> one[] = {target};
    guided_filter_plane(one, guide, guide, guide, kW, kH, 4, 1e-4f, true);
    // The noise adds 0.025 on average; a plain box mean of radius 4 would leave about half the
    // step between the two columns beside the edge.
    for (std::uint64_t y = 0; y < kH; ++y) {
        EXPECT_NEAR(target[y * kW + kW / 2 - 1], 0.125f, 0.02f) << y;
        EXPECT_NEAR(target[y * kW + kW / 2], 0.925f, 0.02f) << y;
    }
}

TEST(GuidedFilter, GuideProductsPairTheChannels) {
    const std::vector<float> r{1, 2}, g{3, 4}, b{5, 6, 7};
    const auto p = guide_channel_products(r, g, b);
    const std::vector<std::vector<float>> want{{1, 4},  {3, 8},   {5, 12},
                                               {9, 16}, {15, 24}, {25, 36, 49}};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(std::vector<float>(p[k].begin(), p[k].end()), want[k]) << k;
}

// A test operation: the picture's red and luma planes guided by its own colour, returned as the
// red and green channels of an image.
OpResult guided_op(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const RgbaImage& src = **in;
    const std::uint64_t n = src.pixel_count();
    std::vector<float> guide[3], red(n), luma(n);
    for (auto& g : guide) g.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) guide[c][i] = src.data[4 * i + c];
        red[i] = src.data[4 * i];
    }
    luma_into_plane(src.values(), luma);
    const std::span<float> targets[] = {red, luma};
    const bool normalised = bool_param_or(node.params, "normalised", false);
    guided_filter_plane(targets, guide[0], guide[1], guide[2], src.width, src.height, 3, 0.002f,
                        normalised);
    RgbaImage out = RgbaImage::create(src.width, src.height);
    for (std::uint64_t i = 0; i < n; ++i)
        out.set_pixel(i % src.width, i / src.width, {red[i], luma[i], 0.0f, 1.0f});
    return make_image_value(std::move(out));
}

constexpr OpRow kGuidedRows[] = {{"test.guided", guided_op}};

SharedImage noisy_picture(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    const auto noise = noise_plane(w * h * 3, 21);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const float edge = (x + y / 3) % 11 < 5 ? 0.2f : 0.8f;
            const std::uint64_t i = (y * w + x) * 3;
            img.set_pixel(x, y,
                          {edge + 0.1f * noise[i], 0.5f * edge + 0.1f * noise[i + 1],
                           0.3f + 0.2f * noise[i + 2], 1.0f});
        }
    return std::make_shared<const RgbaImage>(std::move(img));
}

class GuidedBands : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(GuidedBands, EqualTheFullFrameBitForBit) {
    // Each band delivers `step` new rows (the first band more); it holds 2r rows below them for
    // the two stages of box means, and the next band starts 3r + 1 rows above its end so that
    // every running sum can go on from the rows it holds.
    constexpr std::uint64_t kW = 23, kH = 90, kR = 3;
    const std::uint64_t step = GetParam();
    ScopedTestBudget budget;
    const SharedImage picture = noisy_picture(kW, kH);
    SourceTable sources;
    for (bool normalised : {false, true}) {
        graph::Node node = make_node("g", "test.guided", {{"in", PortKind::Image, false}},
                                     {{"out", PortKind::Image, false}},
                                     {{"normalised", graph::ParamValue::Bool(normalised)}});
        auto full = dispatch_op(node, {{"in", NodeValue{picture}}}, kGuidedRows);
        ASSERT_TRUE(full);
        const RgbaImage& want = **as_image(*full);

        RunningSumState state;
        std::uint64_t first = 0, delivered = 0;
        while (delivered < kH) {
            // A band holds 3r + 2 rows at least, so that the next one can start inside it.
            const std::uint64_t end =
                std::min(kH, std::max(delivered + step + 2 * kR, first + 3 * kR + 2));
            const bool last = end == kH;
            const std::uint64_t next_first = last ? 0 : std::max(first, end - 3 * kR - 1);
            RgbaImage part = RgbaImage::create(kW, end - first);
            std::copy(picture->row(first), picture->row(end), part.row(0));
            state.more_bands = !last;
            state.next_band_row = next_first;
            auto [result, after] = evaluate_node_in_band(
                BandFrame{kW, kH, first, end - first, false, false}, std::move(state),
                BandEvaluation{"g",
                               node,
                               {{"in", make_image_value(std::move(part))}},
                               false,
                               sources,
                               kGuidedRows});
            ASSERT_TRUE(result);
            ASSERT_FALSE(after.first_error) << *after.first_error;
            state = std::move(after);
            const RgbaImage& got = **as_image(*result);
            const std::uint64_t stop = last ? kH : end - 2 * kR;
            for (std::uint64_t y = delivered; y < stop; ++y)
                for (std::uint64_t x = 0; x < kW; ++x)
                    ASSERT_EQ(got.pixel(x, y - first), want.pixel(x, y))
                        << "row " << y << " column " << x << " normalised " << normalised;
            delivered = stop;
            first = next_first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, GuidedBands, ::testing::Values(1u, 7u, 33u));

// ---- generators and per-pixel routines ----

TEST(PlaneGenerators, Tables) {
    const auto g = gaussian_weights(1.0f, -2, 2);
    const std::vector<float> want{std::exp(-2.0f), std::exp(-0.5f), 1.0f, std::exp(-0.5f),
                                  std::exp(-2.0f)};
    ASSERT_EQ(g.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(g[i], want[i]);
    EXPECT_TRUE(gaussian_weights(1.0f, 3, 2).empty());
    EXPECT_EQ(disk_row_extents(3, -3, 3), (std::vector<std::uint64_t>{0, 2, 2, 3, 2, 2, 0}));
    EXPECT_EQ(disk_row_extents(5, -6, -4), (std::vector<std::uint64_t>{0, 0, 3}));
    EXPECT_TRUE(disk_row_extents(3, 1, 0).empty());
    EXPECT_EQ(unit_positions(4, 0, 4), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(unit_positions(4, 3, 3), (std::vector<float>{0.75f}));
}

TEST(PlaneRoutines, LumaAndShiftDistances) {
    RgbaImage img = RgbaImage::create(3, 2);
    for (std::uint64_t i = 0; i < 6; ++i)
        img.set_pixel(i % 3, i / 3, {static_cast<float>(i), 2.0f * i, 0.5f, 1.0f});
    std::vector<float> luma(6);
    luma_into_plane(img.values(), luma);
    EXPECT_FLOAT_EQ(luma[4], 0.2126f * 4 + 0.7152f * 8 + 0.0722f * 0.5f);

    // A 7 x 6 map (border 2) of the shift (1, 0).
    std::vector<float> map(7 * 6, -1.0f);
    pixel_shift_distance_map(img, 1, 0, map, 7);
    auto dist = [&](std::uint64_t a, std::uint64_t b) {
        const float dr = static_cast<float>(a) - static_cast<float>(b);
        return (dr * dr + 4 * dr * dr) / 3.0f;
    };
    EXPECT_FLOAT_EQ(map[2 * 7 + 2], dist(0, 1));  // pixel (0, 0) against (1, 0)
    EXPECT_FLOAT_EQ(map[3 * 7 + 3], dist(4, 5));  // pixel (1, 1) against (2, 1)
    EXPECT_FLOAT_EQ(map[3 * 7 + 4], 0.0f);        // (2, 1) against (3, 1), clamped to itself
    EXPECT_FLOAT_EQ(map[0], dist(0, 0));          // (-2, -2) clamps to (0, 0), (-1, -2) too
    EXPECT_FLOAT_EQ(map[5 * 7 + 6], 0.0f);        // (4, 3) and (5, 3) both clamp to (2, 1)
    EXPECT_FLOAT_EQ(pixel_distance_sq(img, 0, 0, 2, 1), dist(0, 5));
}

TEST(PlaneRoutines, MaskMixClampsTheMask) {
    ScopedTestBudget budget(16ull << 20);
    const RgbaImage base = RgbaImage::filled(3, 1, {0, 0, 0, 0});
    const RgbaImage top = RgbaImage::filled(3, 1, {1, 2, 3, 4});
    MaskPlane mask = MaskPlane::create(3, 1);
    mask.data[0] = 1.5f;
    mask.data[1] = -0.5f;
    mask.data[2] = 0.25f;
    const RgbaImage out = mix_by_mask(base, top, mask);
    EXPECT_EQ(out.pixel(0, 0), (RgbaPixel{1, 2, 3, 4}));
    EXPECT_EQ(out.pixel(1, 0), (RgbaPixel{0, 0, 0, 0}));
    EXPECT_EQ(out.pixel(2, 0), (RgbaPixel{0.25f, 0.5f, 0.75f, 1}));
}

}  // namespace
}  // namespace tervix::engine::test
