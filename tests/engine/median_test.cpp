// The percentile filters: window rows and disc offsets, the plane and luminance row kernels
// against a direct ranking of each window, and the plane filter's extremes.
#include "engine/median.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/field_kernels.h"
#include "engine/morphology.h"
#include "engine/plane_filters.h"

namespace tervix::engine {
namespace {

std::vector<std::uint64_t> extents_of(std::uint64_t r) {
    const std::int64_t ri = static_cast<std::int64_t>(r);
    return disk_row_extents(r, -ri, ri);
}

// The keys of the disc window around (x, y) clipped to the plane, ascending.
std::vector<std::uint16_t> window_keys(const std::vector<std::uint16_t>& keys, std::uint64_t w,
                                       std::uint64_t h, std::uint64_t x, std::uint64_t y,
                                       std::uint64_t r) {
    std::vector<std::uint16_t> out;
    for (const auto& [dx, dy] : disk_offsets(r)) {
        const std::int64_t sx = static_cast<std::int64_t>(x) + dx;
        const std::int64_t sy = static_cast<std::int64_t>(y) + dy;
        if (sx >= 0 && sy >= 0 && sx < static_cast<std::int64_t>(w) &&
            sy < static_cast<std::int64_t>(h))
            out.push_back(keys[sy * w + sx]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The per-channel mode's values: the chosen channel of every pixel, NaN as 0 and infinities as
// the largest finite float.
TEST(MedianChannelKeys, OneChannelMadeFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> pixels = {0.5f, std::nanf(""), 1, 9, inf, -inf, 2, 9, -0.25f, 7, 3,
                                       9,    1e30f,         0, 4, 9};
    std::vector<float> out(4, -1.0f);
    median_channel_keys(pixels, 4, 1, out);
    const float big = std::numeric_limits<float>::max();
    EXPECT_EQ(out, (std::vector<float>{0.0f, -big, 7.0f, 0.0f}));
    median_channel_keys(pixels, 4, 0, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, big, -0.25f, 1e30f}));
    // Two floats a pixel: eight pixels.
    std::vector<float> pairs(8);
    median_channel_keys(pixels, 2, 1, pairs);
    EXPECT_EQ(pairs[0], 0.0f);
    EXPECT_EQ(pairs[1], 9.0f);
}

TEST(DiskOffsets, NearestFirstThenSmallerDyThenDx) {
    const auto plus = disk_offsets(1);
    const std::vector<std::array<std::int64_t, 2>> want = {
        {0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    EXPECT_EQ(plus, want);
    EXPECT_EQ(disk_offsets(2).size(), 13u);
    EXPECT_EQ(disk_offsets(0).size(), 1u);
}

TEST(WindowRows, ClipsToThePlaneInAscendingOrder) {
    const std::vector<std::uint64_t> e = extents_of(2);  // 0 1 2 1 0
    using Rows = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(window_rows(0, 10, e), (Rows{{0, 2}, {1, 1}, {2, 0}}));
    EXPECT_EQ(window_rows(5, 10, e), (Rows{{3, 0}, {4, 1}, {5, 2}, {6, 1}, {7, 0}}));
    EXPECT_EQ(window_rows(9, 10, e), (Rows{{7, 0}, {8, 1}, {9, 2}}));
    EXPECT_EQ(window_rows(0, 1, e), (Rows{{0, 2}}));
}

TEST(PercentileRank, RoundsInFloatsAndStaysInTheWindow) {
    EXPECT_EQ(percentile_rank(5, 0.5f), 2u);
    EXPECT_EQ(percentile_rank(5, 0.0f), 0u);
    EXPECT_EQ(percentile_rank(5, 1.0f), 4u);
    EXPECT_EQ(percentile_rank(4, 0.5f), 2u);  // 1.5 rounds away from zero
    EXPECT_EQ(percentile_rank(1, 0.7f), 0u);
}

struct PlaneCase {
    std::uint64_t w, h, r;
    float pct;
};

class PlaneKernel : public ::testing::TestWithParam<PlaneCase> {};

// Every output is the mean of the window's values whose key is the window's k-th key.
TEST_P(PlaneKernel, MeanOfTheRankedBin) {
    const PlaneCase c = GetParam();
    std::mt19937 rng(unsigned(c.w * 7 + c.r));
    std::uniform_real_distribution<float> u(0.0f, 1.3f);
    std::vector<float> values(c.w * c.h);
    std::vector<std::uint16_t> keys(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A few repeated levels make shared bins.
        values[i] = i % 5 == 0 ? 0.25f : u(rng);
        keys[i] = perceptual_key(values[i]);
    }
    const std::vector<float> out = percentile_filter_plane(values, keys, c.w, c.h, c.r, c.pct);
    for (std::uint64_t y = 0; y < c.h; ++y)
        for (std::uint64_t x = 0; x < c.w; ++x) {
            const auto k = window_keys(keys, c.w, c.h, x, y, c.r);
            const std::uint16_t bin = k[percentile_rank(k.size(), c.pct)];
            double sum = 0.0;
            int count = 0;
            for (const auto& [dx, dy] : disk_offsets(c.r)) {
                const std::int64_t sx = static_cast<std::int64_t>(x) + dx;
                const std::int64_t sy = static_cast<std::int64_t>(y) + dy;
                if (sx < 0 || sy < 0 || sx >= static_cast<std::int64_t>(c.w) ||
                    sy >= static_cast<std::int64_t>(c.h))
                    continue;
                if (keys[sy * c.w + sx] == bin) {
                    sum += values[sy * c.w + sx];
                    ++count;
                }
            }
            ASSERT_FLOAT_EQ(out[y * c.w + x], static_cast<float>(sum / count)) << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Windows, PlaneKernel,
                         ::testing::Values(PlaneCase{13, 9, 1, 0.5f}, PlaneCase{13, 9, 3, 0.2f},
                                           PlaneCase{5, 21, 4, 0.9f}, PlaneCase{1, 6, 2, 0.5f},
                                           PlaneCase{17, 1, 5, 0.5f}));

TEST(PercentileFilterPlane, ExtremesAreTheDiscMinimumAndMaximum) {
    std::vector<float> values = {0.1f, 5.0f, 0.3f, 0.7f, 0.2f, 0.9f, 0.4f, 0.6f, 0.0f};
    std::vector<std::uint16_t> keys(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) keys[i] = perceptual_key(values[i]);
    EXPECT_EQ(percentile_filter_plane(values, keys, 3, 3, 1, 0.0f),
              morphology_pass(values, 3, 3, 1, true, false));
    EXPECT_EQ(percentile_filter_plane(values, keys, 3, 3, 1, 1.0f),
              morphology_pass(values, 3, 3, 1, true, true));
}

TEST(PercentileFilterPlane, ValuesBeyondTheKeyRangeShareTheTopBin) {
    const std::vector<float> values = {70000, 80000, 90000, 100000};
    const std::vector<std::uint16_t> keys(4, 4095);
    const std::vector<float> out = percentile_filter_plane(values, keys, 4, 1, 1, 0.5f);
    EXPECT_FLOAT_EQ(out[0], 75000.0f);
    EXPECT_FLOAT_EQ(out[1], 80000.0f);
}

TEST(LumaKernel, CopiesTheNearestPixelOfTheRankedKey) {
    const std::uint64_t w = 11, h = 8, r = 2;
    RgbaImage img = RgbaImage::create(w, h);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<std::uint16_t> keys(w * h);
    for (std::uint64_t i = 0; i < w * h; ++i) {
        const float v = i % 3 == 0 ? 0.5f : u(rng);  // ties in key
        img.set_pixel(i % w, i / w, {v, v * 0.5f, v, u(rng)});
        keys[i] = luma_key(v, v * 0.5f, v);
    }
    const auto offsets = disk_offsets(r);
    const auto extents = extents_of(r);
    for (float pct : {0.0f, 0.5f, 1.0f}) {
        for (std::uint64_t y = 0; y < h; ++y) {
            std::vector<float> row(4 * w, -1.0f);
            percentile_row_kernel_luma(y, keys, w, h, extents, pct, offsets, img, row);
            for (std::uint64_t x = 0; x < w; ++x) {
                const auto k = window_keys(keys, w, h, x, y, r);
                const std::uint16_t bin = k[percentile_rank(k.size(), pct)];
                // The first offset in order that lands inside with that key.
                for (const auto& [dx, dy] : offsets) {
                    const std::int64_t sx = static_cast<std::int64_t>(x) + dx;
                    const std::int64_t sy = static_cast<std::int64_t>(y) + dy;
                    if (sx < 0 || sy < 0 || sx >= static_cast<std::int64_t>(w) ||
                        sy >= static_cast<std::int64_t>(h) || keys[sy * w + sx] != bin)
                        continue;
                    const RgbaPixel want = img.pixel(sx, sy);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(row[4 * x + c], want[c]) << x << ", " << y;
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tervix::engine
