#include "stitch/gains.h"

#include <gtest/gtest.h>

#include "composite_fixtures.h"

namespace tervix::stitch {
namespace {

using testing::synthetic_warp;

// Frame a covers columns [a0, a1), frame b [b0, b1) of a 40 x 10 canvas, at constant colours.
std::vector<WarpedFrame> two_frames(std::uint64_t a0, std::uint64_t a1, float ca, std::uint64_t b0,
                                    std::uint64_t b1, float cb) {
    std::vector<WarpedFrame> frames;
    frames.push_back(synthetic_warp(
        40, 10, [=](std::uint64_t x, std::uint64_t) { return x >= a0 && x < a1 ? 0.5f : 0.0f; },
        [=](auto, auto, int) { return ca; }));
    frames.push_back(synthetic_warp(
        40, 10, [=](std::uint64_t x, std::uint64_t) { return x >= b0 && x < b1 ? 0.5f : 0.0f; },
        [=](auto, auto, int) { return cb; }));
    return frames;
}

TEST(ExposureGains, Table) {
    struct Case {
        const char* name;
        std::uint64_t b0;
        float ca, cb;
    };
    for (const Case c : {Case{"identical", 10, 0.4f, 0.4f}, Case{"twice as bright", 10, 0.2f, 0.4f},
                         Case{"apart", 20, 0.2f, 0.4f}}) {
        const auto frames = two_frames(0, 20, c.ca, c.b0, 40, c.cb);
        const OverlapStats stats = overlap_luminance_stats(frames);
        const std::vector<double> g = solve_gains(stats);
        ASSERT_EQ(g.size(), 2u);
        if (c.b0 == 20) {
            // No overlap: counts stay 0 and the system holds only the prior.
            EXPECT_EQ(stats.counts[1], 0.0);
            EXPECT_EQ(g[0], 1.0) << c.name;
            EXPECT_EQ(g[1], 1.0) << c.name;
            continue;
        }
        EXPECT_EQ(stats.counts[1], 100.0);
        EXPECT_EQ(stats.counts[2], 100.0);
        EXPECT_NEAR(stats.means[1], 255.0 * c.ca, 1e-3);
        EXPECT_NEAR(stats.means[2], 255.0 * c.cb, 1e-3);
        if (c.ca == c.cb) {
            EXPECT_NEAR(g[0], 1.0, 1e-9);
            EXPECT_NEAR(g[1], 1.0, 1e-9);
        } else {
            // Towards each other, held back from the full ratio by the pull towards 1.
            EXPECT_GT(g[0], 1.0);
            EXPECT_LT(g[1], 1.0);
            EXPECT_GT(g[1] / g[0], 0.5);
            EXPECT_NEAR(g[1] / g[0], 0.5, 0.05);
        }
    }
}

TEST(ExposureGains, UncoveredPixelsNeverCount) {
    // Frame b is covered only where a is not, though b's colour is bright everywhere it is set.
    std::vector<WarpedFrame> frames = two_frames(0, 20, 0.1f, 20, 40, 0.9f);
    for (std::uint64_t i = 0; i < 400; ++i) frames[1].red.samples[i] = 50.0f;
    const OverlapStats stats = overlap_luminance_stats(frames);
    EXPECT_EQ(stats.counts[1], 0.0);
    EXPECT_EQ(stats.means[2], 0.0);
}

TEST(ExposureGains, AppliedGainsAreClampedAndLeaveWeights) {
    const std::pair<double, float> cases[] = {
        {25, 10.0f}, {0.02, 0.1f}, {1.5, 1.5f}, {10, 10.0f}, {0.1, 0.1f}};
    for (const auto& [solved, applied] : cases) EXPECT_EQ(applied_gain(solved), applied) << solved;
    auto frames = two_frames(0, 30, 0.5f, 10, 40, 0.5f);
    const std::vector<double> gains = {25, 0.02};
    EXPECT_EQ(apply_gains(frames, gains), (std::vector<float>{10.0f, 0.1f}));
    EXPECT_FLOAT_EQ(frames[0].green.samples[5], 5.0f);
    EXPECT_FLOAT_EQ(frames[1].blue.samples[15], 0.05f);
    EXPECT_EQ(frames[0].weight.samples[5], 0.5f);
    EXPECT_EQ(frames[1].weight.samples[5], 0.0f);
}

TEST(ExposureGains, OverlapsKeepTheirLevel) {
    // Frames 0 and 1 overlap (1 twice as bright); frame 2 stands apart.
    std::vector<WarpedFrame> frames = two_frames(0, 20, 0.2f, 10, 30, 0.4f);
    frames.push_back(testing::synthetic_warp(
        40, 10, [](std::uint64_t x, std::uint64_t) { return x >= 30 ? 0.5f : 0.0f; },
        [](auto, auto, int) { return 0.9f; }));
    const OverlapStats stats = overlap_luminance_stats(frames);
    const std::vector<double> solved = solve_gains(stats);
    const std::vector<double> kept = keep_overlap_level(stats, solved);
    ASSERT_EQ(kept.size(), 3u);
    // The solve alone darkens the overlap; one factor restores its mean, keeping the ratio.
    const double before = 100 * (stats.means[0 * 3 + 1] + stats.means[1 * 3 + 0]);
    EXPECT_LT(100 * (solved[0] * stats.means[1] + solved[1] * stats.means[3]), 0.9 * before);
    EXPECT_NEAR(100 * (kept[0] * stats.means[1] + kept[1] * stats.means[3]), before, 1e-6 * before);
    EXPECT_NEAR(kept[1] / kept[0], solved[1] / solved[0], 1e-12);
    EXPECT_GT(kept[0], 1.0);
    EXPECT_LT(kept[1], 1.0);
    EXPECT_EQ(kept[2], 1.0);
    // Identical frames stay at 1.
    const auto same = two_frames(0, 20, 0.4f, 10, 40, 0.4f);
    const OverlapStats s2 = overlap_luminance_stats(same);
    for (double g : keep_overlap_level(s2, solve_gains(s2))) EXPECT_NEAR(g, 1.0, 1e-9);
}

TEST(ExposureGains, SingularSystemGivesUnitGains) {
    OverlapStats stats{2, {0, 1e200, 1e200, 0}, {0, 1e200, 1e200, 0}};
    EXPECT_EQ(solve_gains(stats), (std::vector<double>{1.0, 1.0}));
    EXPECT_TRUE(solve_gains(OverlapStats{}).empty());
}

}  // namespace
}  // namespace tervix::stitch
