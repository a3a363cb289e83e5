#include "stitch/seams.h"

#include <gtest/gtest.h>

#include "composite_fixtures.h"

namespace tervix::stitch {
namespace {

using testing::synthetic_warp;

TEST(SeamGrid, CellSizes) {
    struct Case {
        std::uint64_t w, h, cell, columns, rows, radius;
    };
    const Case cases[] = {
        {1024, 512, 1, 1024, 512, 8},
        {1000, 1000, 2, 500, 500, 4},
        {10000, 5000, 10, 1000, 500, 1},
        {1048577, 1, 3, 349526, 1, 3},
        {7, 3, 1, 7, 3, 8},
    };
    for (const Case& c : cases) {
        const SeamGrid g = seam_grid(c.w, c.h);
        EXPECT_EQ(g.cell, c.cell) << c.w << "x" << c.h;
        EXPECT_EQ(g.columns, c.columns) << c.w << "x" << c.h;
        EXPECT_EQ(g.rows, c.rows) << c.w << "x" << c.h;
        EXPECT_EQ(seam_clearance_radius(g.cell), c.radius) << c.w << "x" << c.h;
    }
    EXPECT_EQ(seam_clearance_radius(9), 1u);
}

TEST(SeamCells, OnlyCellsCoveredInFullCount) {
    // 2 x 2 cells need a canvas above 2^19 pixels; a 5 x 3 canvas has cells of one pixel, so
    // take cells of two by hand.
    const WarpedFrame f = synthetic_warp(
        5, 4, [](std::uint64_t x, std::uint64_t y) { return x == 2 && y == 3 ? 0.0f : 0.5f; },
        [](std::uint64_t x, std::uint64_t, int c) { return static_cast<float>(x + c); });
    const SeamGrid grid{2, 3, 2};
    const CellSummary s = summarize_frame_cells(f, 5, 4, grid);
    EXPECT_FLOAT_EQ(s.coverage[0], 0.5f);
    EXPECT_FLOAT_EQ(s.colour[0], 0.5f);          // mean of x = 0 and 1
    EXPECT_FLOAT_EQ(s.colour[2 * 3 + 1], 5.0f);  // narrow last column: x = 4, green + 1
    EXPECT_EQ(s.coverage[4], 0.0f);              // holds the uncovered pixel (2, 3)
    EXPECT_EQ(s.colour[4 * 3], 0.0f);
    EXPECT_FLOAT_EQ(s.coverage[5], 0.5f);
}

TEST(FindSeams, SingleFrameAndCancel) {
    std::vector<WarpedFrame> one;
    one.push_back(synthetic_warp(
        12, 6, [](std::uint64_t x, std::uint64_t) { return x < 8 ? 0.3f : 0.0f; },
        [](auto, auto, int) { return 0.5f; }));
    const auto map = find_seams(one, 12, 6, {});
    ASSERT_TRUE(map);
    for (std::uint64_t i = 0; i < 72; ++i) EXPECT_EQ(map->owners[i], i % 12 < 8 ? 0 : -1) << i;
    EXPECT_FALSE(find_seams(one, 12, 6, [] { return true; }));
}

// Two frames over a 60 x 20 canvas: frame 0 covers columns 0..39, frame 1 columns 20..59, the
// same colour except where `object` puts a bright patch into frame 1 alone.
std::vector<WarpedFrame> overlapping(bool object) {
    std::vector<WarpedFrame> frames;
    const auto base = [](std::uint64_t x, std::uint64_t y, int c) {
        return 0.2f + 0.005f * static_cast<float>(x) + 0.01f * static_cast<float>(y % 3) +
               0.05f * static_cast<float>(c);
    };
    frames.push_back(synthetic_warp(
        60, 20,
        [](std::uint64_t x, std::uint64_t) {
            return x < 40 ? std::max(0.0001f, 1.0f - static_cast<float>(x) / 40.0f) : 0.0f;
        },
        base));
    frames.push_back(synthetic_warp(
        60, 20,
        [](std::uint64_t x, std::uint64_t) {
            return x >= 20 ? std::max(0.0001f, static_cast<float>(x - 19) / 100.0f) : 0.0f;
        },
        [&](std::uint64_t x, std::uint64_t y, int c) {
            if (object && x >= 27 && x < 32 && y >= 6 && y < 14) return 3.0f;
            return base(x, y, c);
        }));
    return frames;
}

TEST(FindSeams, CutRunsInsideTheOverlapAndKeepsAnObjectWhole) {
    for (bool object : {false, true}) {
        const auto frames = overlapping(object);
        const auto map = find_seams(frames, 60, 20, {});
        ASSERT_TRUE(map);
        for (std::uint64_t y = 0; y < 20; ++y) {
            // Outside the overlap each frame keeps its own pixels.
            for (std::uint64_t x = 0; x < 20; ++x) EXPECT_EQ(map->owners[y * 60 + x], 0);
            for (std::uint64_t x = 40; x < 60; ++x) EXPECT_EQ(map->owners[y * 60 + x], 1);
        }
        if (!object) continue;
        // The patch that only frame 1 shows comes from one frame, never split by the seam.
        const std::int32_t first = map->owners[6 * 60 + 27];
        for (std::uint64_t y = 6; y < 14; ++y)
            for (std::uint64_t x = 27; x < 32; ++x)
                EXPECT_EQ(map->owners[y * 60 + x], first) << x << "," << y;
        // The same answer on every run.
        const auto again = find_seams(frames, 60, 20, {});
        EXPECT_TRUE(std::equal(map->owners.begin(), map->owners.end(), again->owners.begin()));
    }
}

TEST(SeamTies, AcceptanceRule) {
    constexpr std::int64_t H = kHardLink;
    struct Case {
        std::int64_t free_flow, flow;
        std::optional<std::int64_t> accepted;
        bool want;
    };
    const Case cases[] = {
        {100, 400, std::nullopt, true},  // the first try is not compared with the free cut's flow
        {100, H + 1, std::nullopt, false},  // it would sever one more hard link
        {H + 7, 2 * H - 1, std::nullopt, true},
        {100, 300, 400, true},   // the second try replaces the first only when strictly lower
        {100, 400, 400, false},  // equal flows keep the owner-side result
        {100, 500, 400, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tie_cut_accepted(c.free_flow, c.flow, c.accepted), c.want)
            << c.free_flow << " " << c.flow;
}

TEST(SeamGraph, AgreeingFramesGetCapacityThree) {
    const auto frames = overlapping(false);
    const SeamGrid grid = seam_grid(60, 20);
    std::vector<CellSummary> s;
    // Frame 1 a copy of frame 0 over the overlap: no colour differs.
    s.push_back(summarize_frame_cells(frames[0], 60, 20, grid));
    s.push_back(summarize_frame_cells(frames[0], 60, 20, grid));
    std::vector<std::int32_t> owner(1200, 0);
    std::vector<std::uint64_t> overlap;
    std::vector<std::int32_t> node(1200, -1);
    for (std::uint64_t i = 0; i < 1200; ++i)
        if (i % 60 >= 20 && i % 60 < 40) {
            node[i] = static_cast<std::int32_t>(overlap.size());
            overlap.push_back(i);
        }
    std::vector<float> clearance(overlap.size(), 0.0f);
    std::vector<std::uint8_t> flags(overlap.size(), 0);
    const SeamGraphContext ctx{overlap, node, owner, s, &s[1], grid, clearance, flags};
    const SeamGraph g = build_seam_graph(ctx, SeamTie::Unconstrained);
    for (std::uint64_t n = 0; n < overlap.size(); ++n)
        for (int slot = 0; slot < 4; ++slot)
            if (g.neighbours[n * 4 + slot] >= 0) {
                EXPECT_EQ(g.capacity[n * 4 + slot], 3);
            }
    EXPECT_EQ(seam_edge_capacity(0.0), 1);
    EXPECT_EQ(seam_edge_capacity(1e30), kHardLink);
    EXPECT_EQ(seam_edge_capacity(std::nan("")), 1);
    // A frame of coverage below 0.02 in a cell is held with the owner by a hard link.
    std::vector<CellSummary> faint;
    faint.push_back(summarize_frame_cells(frames[0], 60, 20, grid));
    faint.push_back(summarize_frame_cells(frames[1], 60, 20, grid));
    const SeamGraphContext fctx{overlap, node, owner, faint, &faint[1], grid, clearance, flags};
    const SeamGraph fg = build_seam_graph(fctx, SeamTie::Unconstrained);
    // Column 20, frame 1's weight 1/100: held by its uncovered left neighbour and by its faint
    // coverage, plus the data term that prefers the owner.
    EXPECT_EQ(fg.owner_link[0], 2 * kHardLink + 5);
    EXPECT_EQ(fg.frame_link[0], 0);
}

}  // namespace
}  // namespace tervix::stitch
