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

// The solve step by step in its plainest form: every level and slot pointer reset each phase,
// every start node found by a scan of all nodes, every search started again from its start node.
std::int64_t plain_max_flow(SeamGraph& g) {
    const int n = static_cast<int>(g.nodes);
    std::int64_t flow = 0;
    for (int i = 0; i < n; ++i) {
        const std::int32_t m = std::min(g.owner_link[i], g.frame_link[i]);
        g.owner_link[i] -= m;
        g.frame_link[i] -= m;
        flow += m;
    }
    for (;;) {
        std::vector<int> queue;
        for (int i = 0; i < n; ++i) g.level[i] = -1;
        for (int i = 0; i < n; ++i)
            if (g.owner_link[i] > 0) {
                g.level[i] = 0;
                queue.push_back(i);
            }
        std::int32_t best = kCapacityMax;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int u = queue[head];
            if (g.level[u] >= best) continue;
            if (g.frame_link[u] > 0) {
                best = g.level[u];
                continue;
            }
            for (int s = 0; s < 4; ++s) {
                const int v = g.neighbours[u * 4 + s];
                if (v < 0 || g.capacity[u * 4 + s] <= 0 || g.level[v] != -1) continue;
                g.level[v] = g.level[u] + 1;
                queue.push_back(v);
            }
        }
        if (best == kCapacityMax) return flow;
        for (int i = 0; i < n; ++i) g.next_slot[i] = 0;
        for (int s = 0; s < n; ++s) {
            if (g.level[s] != 0) continue;
            while (g.owner_link[s] > 0) {
                std::vector<std::pair<int, int>> path;
                int u = s;
                int end = -1;
                for (;;) {
                    if (g.frame_link[u] > 0 && g.level[u] == best) {
                        end = u;
                        break;
                    }
                    bool advanced = false;
                    for (; g.next_slot[u] < 4; ++g.next_slot[u]) {
                        const int slot = g.next_slot[u];
                        const int v = g.neighbours[u * 4 + slot];
                        if (v >= 0 && g.capacity[u * 4 + slot] > 0 && g.level[u] < best &&
                            g.level[v] == g.level[u] + 1) {
                            path.emplace_back(u, slot);
                            u = v;
                            advanced = true;
                            break;
                        }
                    }
                    if (advanced) continue;
                    g.level[u] = -1;
                    if (path.empty()) break;
                    u = path.back().first;
                    path.pop_back();
                    ++g.next_slot[u];
                }
                if (end < 0) break;
                std::int32_t f = std::min(g.frame_link[end], g.owner_link[s]);
                for (const auto& [a, slot] : path) f = std::min(f, g.capacity[a * 4 + slot]);
                g.owner_link[s] -= f;
                g.frame_link[end] -= f;
                for (const auto& [a, slot] : path) {
                    g.capacity[a * 4 + slot] -= f;
                    const int b = g.neighbours[a * 4 + slot];
                    g.capacity[b * 4 + (slot ^ 1)] =
                        saturating_add(g.capacity[b * 4 + (slot ^ 1)], f);
                }
                if (f == 0) break;
                flow += f;
            }
        }
    }
}

// Larger grids with holes, hard links and many equal paths: the solve leaves every residual
// exactly where the plain form leaves it, not only the same flow.
TEST(SeamMaxFlow, ResidualsEqualThePlainSolve) {
    std::mt19937 rng(517);
    for (int trial = 0; trial < 30; ++trial) {
        const int gw = 4 + static_cast<int>(rng() % 20);
        const int gh = 3 + static_cast<int>(rng() % 15);
        const int n = gw * gh;
        const std::uint32_t seed = rng();
        const auto build = [&] {
            std::mt19937 r(seed);
            SeamGraph g = new_seam_graph(static_cast<std::uint64_t>(n));
            for (int y = 0; y < gh; ++y)
                for (int x = 0; x < gw; ++x) {
                    const int i = y * gw + x;
                    // Capacities 1 to 4 make many paths of one length.
                    if (x + 1 < gw && r() % 8 != 0)
                        link(g, i, 1, i + 1, 1 + static_cast<int>(r() % 4));
                    if (y + 1 < gh && r() % 8 != 0)
                        link(g, i, 3, i + gw, 1 + static_cast<int>(r() % 4));
                    if (x == 0 || r() % 11 == 0)
                        g.owner_link[i] = r() % 2 == 0 ? kHardLink : static_cast<int>(r() % 6);
                    if (x + 1 == gw || r() % 11 == 0)
                        g.frame_link[i] = r() % 2 == 0 ? kHardLink : static_cast<int>(r() % 6);
                }
            return g;
        };
        SeamGraph got = build();
        SeamGraph want = build();
        const SeamFlow f = seam_max_flow(got, {});
        ASSERT_TRUE(f.completed);
        EXPECT_EQ(f.flow, plain_max_flow(want)) << trial;
        EXPECT_TRUE(std::equal(got.capacity.begin(), got.capacity.end(), want.capacity.begin()))
            << trial;
        EXPECT_TRUE(
            std::equal(got.owner_link.begin(), got.owner_link.end(), want.owner_link.begin()))
            << trial;
        EXPECT_TRUE(
            std::equal(got.frame_link.begin(), got.frame_link.end(), want.frame_link.begin()))
            << trial;
    }
}

}  // namespace
}  // namespace tervix::stitch
