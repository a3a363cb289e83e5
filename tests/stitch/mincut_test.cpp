#include "stitch/mincut.h"

#include <gtest/gtest.h>

#include <random>

#include "stitch/seams.h"

namespace tervix::stitch {
namespace {

void link(SeamGraph& g, std::int32_t a, int slot, std::int32_t b, std::int32_t cap) {
    g.neighbours[a * 4 + slot] = b;
    g.neighbours[b * 4 + (slot ^ 1)] = a;
    g.capacity[a * 4 + slot] = cap;
    g.capacity[b * 4 + (slot ^ 1)] = cap;
}

TEST(SeamMaxFlow, SmallCases) {
    // Two nodes joined by 3, the first tied to the owner by 5, the second to the frame by 5.
    SeamGraph g = new_seam_graph(2);
    link(g, 0, 1, 1, 3);
    g.owner_link[0] = 5;
    g.frame_link[1] = 5;
    const SeamFlow f = seam_max_flow(g, {});
    EXPECT_TRUE(f.completed);
    EXPECT_EQ(f.flow, 3);
    const auto side = seam_owner_side(g);
    EXPECT_EQ(side[0], 1);
    EXPECT_EQ(side[1], 0);

    // Hard links to both terminals go to the direct flow, counted once.
    SeamGraph h = new_seam_graph(1);
    h.owner_link[0] = kHardLink;
    h.frame_link[0] = kHardLink;
    const SeamFlow fh = seam_max_flow(h, {});
    EXPECT_TRUE(fh.completed);
    EXPECT_EQ(fh.flow, kHardLink);
    // Nothing left on the owner side: every node goes to the new frame.
    EXPECT_EQ(seam_owner_side(h)[0], 0);
}

TEST(SeamMaxFlow, CancelOnTheFirstPollAfterTheDirectFlow) {
    SeamGraph g = new_seam_graph(2);
    link(g, 0, 1, 1, 3);
    g.owner_link[0] = 7;
    g.frame_link[0] = 2;
    g.frame_link[1] = 5;
    int polls = 0;
    const SeamFlow f = seam_max_flow(g, [&] { return ++polls == 1; });
    EXPECT_FALSE(f.completed);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(g.owner_link[0], 5);
    EXPECT_EQ(g.frame_link[0], 0);
    EXPECT_EQ(g.level[0], -1);  // no levels were built
}

TEST(SaturatingAdd, Limits) {
    EXPECT_EQ(saturating_add(kCapacityMax, 1), kCapacityMax);
    EXPECT_EQ(saturating_add(kHardLink, kHardLink), 2 * kHardLink);
    EXPECT_EQ(saturating_add(-2'147'483'647, -5), -2'147'483'647 - 1);
}

// Random grids against every cut: the flow equals the cheapest cut, the owner side is a cut of
// that value, and a second solve of the same graph gives the same sides.
TEST(SeamMaxFlow, EqualsTheMinimumCutOnRandomGrids) {
    std::mt19937 rng(93);
    for (int trial = 0; trial < 60; ++trial) {
        const int gw = 1 + static_cast<int>(rng() % 4);
        const int gh = 1 + static_cast<int>(rng() % 3);
        const int n = gw * gh;
        const auto build = [&](std::mt19937 r) {
            SeamGraph g = new_seam_graph(static_cast<std::uint64_t>(n));
            for (int y = 0; y < gh; ++y)
                for (int x = 0; x < gw; ++x) {
                    const int i = y * gw + x;
                    if (x + 1 < gw) link(g, i, 1, i + 1, 1 + static_cast<int>(r() % 9));
                    if (y + 1 < gh) link(g, i, 3, i + gw, 1 + static_cast<int>(r() % 9));
                    if (r() % 3 == 0) g.owner_link[i] = static_cast<int>(r() % 12);
                    if (r() % 3 == 0) g.frame_link[i] = static_cast<int>(r() % 12);
                }
            return g;
        };
        const std::uint32_t seed = rng();
        SeamGraph g = build(std::mt19937(seed));
        const SeamGraph original = build(std::mt19937(seed));
        const SeamFlow f = seam_max_flow(g, {});
        ASSERT_TRUE(f.completed);
        // Cut value of an assignment: s = 1 stays with the owner.
        const auto cut = [&](auto side) {
            std::int64_t v = 0;
            for (int i = 0; i < n; ++i) {
                if (side(i))
                    v += original.frame_link[i];
                else
                    v += original.owner_link[i];
                for (int s = 0; s < 4; ++s) {
                    const int j = original.neighbours[i * 4 + s];
                    if (j >= 0 && side(i) && !side(j)) v += original.capacity[i * 4 + s];
                }
            }
            return v;
        };
        std::int64_t best = -1;
        for (int mask = 0; mask < (1 << n); ++mask) {
            const std::int64_t v = cut([&](int i) { return (mask >> i & 1) != 0; });
            if (best < 0 || v < best) best = v;
        }
        EXPECT_EQ(f.flow, best) << trial;
        const auto side = seam_owner_side(g);
        EXPECT_EQ(cut([&](int i) { return side[i] != 0; }), best) << trial;
        SeamGraph again = build(std::mt19937(seed));
        (void)seam_max_flow(again, {});
        const auto side2 = seam_owner_side(again);
        EXPECT_TRUE(std::equal(side.begin(), side.end(), side2.begin()));
    }
}

}  // namespace
}  // namespace tervix::stitch
