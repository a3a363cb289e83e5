// Helpers of operations built later: the key light's grid prediction held to each cell's range and
// the influence view's tint blend.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/influence_tint.h"
#include "engine/key_light_grid.h"

namespace tervix::engine::test {
namespace {

TEST(KeyLightGrid, PredictionsAreHeldToTheirCellsRanges) {
    std::array<KeyLightChannelGrid, 3> grids;
    for (KeyLightChannelGrid& g : grids) {
        g.base = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        g.slope = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        g.range.assign(5, {1.0f, 1.0f});  // cells that saw no weight
    }
    grids[1].base = {0.5f, 0.2f, 2.0f, 1.0f, 0.9f};
    grids[1].slope = {1.0f, -1.0f, 0.5f, 0.0f, 2.0f};
    grids[1].range = {{0.0f, 1.2f}, {0.1f, 0.3f}, {0.5f, 2.0f}, {1.0f, 1.0f}, {-1.0f, 3.0f}};
    struct Case {
        std::array<std::uint64_t, 4> cells;
        std::uint32_t band;
        float guide;
        std::array<float, 4> want;
    };
    const Case cases[] = {
        // Empty cells give 1 for every finite guide.
        {{0, 1, 2, 3}, 0, 0.7f, {1, 1, 1, 1}},
        {{4, 4, 0, 2}, 2, -1e30f, {1, 1, 1, 1}},
        // Inside, below and above the ranges, in the order of the cells.
        {{0, 1, 2, 4}, 1, 0.5f, {1.0f, 0.1f, 2.0f, 1.9f}},
        {{4, 0, 0, 1}, 1, 2.0f, {3.0f, 1.2f, 1.2f, 0.1f}},
        {{2, 2, 3, 0}, 1, -4.0f, {0.5f, 0.5f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clamp_to_band_ranges(c.cells, grids, c.band, c.guide), c.want)
            << "band " << c.band << " guide " << c.guide;
    // A NaN guide gives NaN in every cell, empty ones included.
    for (std::uint32_t band : {0u, 1u})
        for (float v : clamp_to_band_ranges({0, 1, 3, 4}, grids, band, std::nanf("")))
            EXPECT_TRUE(std::isnan(v)) << band;
}

TEST(InfluenceTint, WeightsBlendTheTintsOverTheBase) {
    const std::array<float, 3> warm = {1.0f, 0.55f, 0.12f};
    const std::array<std::uint32_t, 3> rgb = {0, 1, 2};
    using T = std::array<float, 3>;
    EXPECT_EQ(influence_channel_blend(rgb, 0, 0, warm, 0.3f), (T{0.3f, 0.3f, 0.3f}));
    EXPECT_EQ(influence_channel_blend(rgb, 0, 0, warm, 1.7f), (T{1, 1, 1}));  // clamped
    EXPECT_EQ(influence_channel_blend(rgb, 1, 0, warm, 0.3f), warm);
    EXPECT_EQ(influence_channel_blend(rgb, 0, 1, warm, 0.3f), kInfluenceTint);
    const T half = influence_channel_blend(rgb, 0.5f, 0.5f, warm, 0.3f);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(half[k], (warm[k] + kInfluenceTint[k]) / 2) << k;
    // A quarter of each: half the tints' mean over half the base; channels in the given order.
    const T q = influence_channel_blend({2, 0, 1}, 0.25f, 0.25f, warm, 0.4f);
    EXPECT_FLOAT_EQ(q[0], 0.5f * (warm[2] + kInfluenceTint[2]) / 2 + 0.5f * 0.4f);
    EXPECT_FLOAT_EQ(q[1], 0.5f * (warm[0] + kInfluenceTint[0]) / 2 + 0.5f * 0.4f);
}

}  // namespace
}  // namespace tervix::engine::test
