// The inverse-search plan and the coarse inverse grid: the fold scan over real meshes and shape
// lists (no fold, a fold at the lower right corner, a region without extent), the fold cell
// lookup and marking, the probe neighbourhoods, node and cell counts of the grid, its tolerance,
// curvature and cell flags, the probe collections, the framed canvas, and sameness on 1 and 8
// threads.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/warp_field.h"
#include "engine/warp_plan.h"
#include "non_finite.h"

namespace tervix::engine::test {
namespace {

// A 2 x 2 mesh whose centre point moves 0.6 to the right: the right half folds over itself.
WarpMesh centre_fold_mesh() {
    WarpMesh m = identity_warp_mesh(2, 2);
    m.offsets[1 * 3 + 1] = {0.6f, 0.0f};
    return m;
}

// A gentle mesh: every control point moves a little, smoothly (by up to 2 % of the frame).
WarpMesh smooth_mesh(std::uint64_t cols, std::uint64_t rows, float amplitude = 1.0f) {
    WarpMesh m = identity_warp_mesh(cols, rows);
    for (std::uint64_t r = 0; r <= rows; ++r)
        for (std::uint64_t k = 0; k <= cols; ++k) {
            const float u = m.cols_u[k], v = m.rows_v[r];
            m.offsets[r * (cols + 1) + k] = {amplitude * 0.02f * std::sin(6.2831853f * v),
                                             amplitude * 0.015f * std::cos(6.2831853f * u)};
        }
    return m;
}

// A shape that scales its content; a soft edge (feather 1) keeps the forward map from folding.
WarpShape bulge(float cx, float cy, float radius, float scale, float feather = 1.0f) {
    WarpShape s;
    s.feather = feather;
    s.cx = cx;
    s.cy = cy;
    s.radius = radius;
    s.scale = scale;
    s.scale_y = scale;
    return s;
}

// A field through the table whose displacement is NaN everywhere and whose regions are given.
struct NaNField {
    std::vector<WarpRect> regions;
};
constexpr WarpFieldOps kNaNOps{
    [](const void*, float, float, float) {
        return WarpVec{kNaN, kNaN};
    },
    [](const void*) { return false; },
    [](const void*, std::uint64_t, std::uint64_t) { return std::vector<WarpRect>{}; },
    [](const void* f, float) { return static_cast<const NaNField*>(f)->regions; },
    [](const void*, float, float, float) { return true; },
    [](const void*, float, float, float, CandidateVisitor) {},
};

// The identity through the table, counting its evaluations (single-threaded use only).
struct CountingIdentity {
    mutable int evaluations = 0;
};
constexpr WarpFieldOps kCountingOps{
    [](const void* f, float, float, float) {
        ++static_cast<const CountingIdentity*>(f)->evaluations;
        return WarpVec{0.0f, 0.0f};
    },
    [](const void*) { return true; },
    [](const void*, std::uint64_t, std::uint64_t) { return std::vector<WarpRect>{}; },
    [](const void*, float) { return std::vector<WarpRect>{}; },
    [](const void*, float, float, float) { return true; },
    [](const void*, float, float, float, CandidateVisitor) {},
};

// ---- the fold map ----

TEST(WarpPlan, AMeshThatDoesNotFoldLeavesTheFoldMapEmpty) {
    const WarpMesh mesh = smooth_mesh(8, 6);
    const WarpSearchPlan plan = plan_mesh_search(mesh, 6000, 4000);
    EXPECT_TRUE(plan.bounds.empty());
    EXPECT_TRUE(plan.fold.rects.empty());
    EXPECT_TRUE(plan.fold.cells.empty());
    EXPECT_EQ(plan.fold.width, 6000.0f);
    EXPECT_FALSE(fold_map_cell(plan.fold, 3000.0f, 2000.0f));
    // The same through the interface.
    const WarpSearchPlan via = plan_field_search(mesh_warp_field(mesh), 6000, 4000);
    EXPECT_TRUE(via.fold.rects.empty());
    EXPECT_TRUE(via.fold.cells.empty());
}

TEST(WarpPlan, AFoldingMeshGivesOneRectangleAndMarksItsCells) {
    const WarpSearchPlan plan = plan_mesh_search(centre_fold_mesh(), 6000, 4000);
    ASSERT_EQ(plan.fold.rects.size(), 1u);
    const WarpRect& r = plan.fold.rects[0];
    EXPECT_GT(r.x0, 0.0f);
    EXPECT_LT(r.x0, r.x1);
    EXPECT_LE(r.x1, 6000.0f);
    EXPECT_LE(r.y1, 4000.0f);
    ASSERT_EQ(plan.fold.cells.size(), 65536u);
    EXPECT_GT(fold_cells_marked(plan.fold), 0u);
    // Left of the fold nothing is marked.
    EXPECT_FALSE(fold_map_cell(plan.fold, 100.0f, 2000.0f));
    EXPECT_EQ(plan_field_search(mesh_warp_field(centre_fold_mesh()), 6000, 4000).fold.cells,
              plan.fold.cells);
}

TEST(WarpPlan, AFoldNearTheLowerRightCornerIsClampedToTheFrame) {
    // The control point at (0.75, 0.75) of a 4 x 4 mesh thrown past the corner.
    WarpMesh mesh = identity_warp_mesh(4, 4);
    mesh.offsets[3 * 5 + 3] = {0.3f, 0.3f};
    const WarpSearchPlan plan = plan_mesh_search(mesh, 1200, 800);
    ASSERT_EQ(plan.fold.rects.size(), 1u);
    const WarpRect& r = plan.fold.rects[0];
    EXPECT_EQ(r.x1, 1200.0f);
    EXPECT_EQ(r.y1, 800.0f);
    EXPECT_GT(r.x0, 300.0f);
    EXPECT_GT(r.y0, 200.0f);
    // The marking reaches the last cell and no further: the last column and row are set.
    EXPECT_TRUE(fold_map_cell(plan.fold, 1199.0f, 799.0f));
    EXPECT_TRUE(fold_map_cell(plan.fold, 5000.0f, 5000.0f));
    EXPECT_FALSE(fold_map_cell(plan.fold, 10.0f, 10.0f));
}

// NaN on the stripe 0.45 <= x <= 0.55, the identity elsewhere.
struct NaNStripe {};
constexpr WarpFieldOps kStripeOps{
    [](const void*, float x, float, float) {
        return x >= 0.45f && x <= 0.55f ? WarpVec{kNaN, kNaN} : WarpVec{0.0f, 0.0f};
    },
    [](const void*) { return false; },
    [](const void*, std::uint64_t, std::uint64_t) { return std::vector<WarpRect>{}; },
    [](const void*, float) { return mesh_regions(); },
    [](const void*, float, float, float) { return true; },
    [](const void*, float, float, float, CandidateVisitor) {},
};

TEST(WarpPlan, NaNProbesFoldButOnlyFiniteDestinationsMark) {
    const WarpField field(&kStripeOps, std::make_shared<NaNStripe>());
    const WarpSearchPlan plan = plan_field_search(field, 1000, 1000);
    // The stripe folds; the boxes of its edge cells hold their finite corners and mark around
    // the edges, while cells wholly inside the stripe mark nothing.
    // The rectangle grows from the finite probe images only: the half steps that leave the
    // stripe at its right edge (about x = 0.552), widened by four probe cells and 16 pixels.
    ASSERT_EQ(plan.fold.rects.size(), 1u);
    const WarpRect& r = plan.fold.rects[0];
    EXPECT_NEAR(r.x0, 552.1f - 57.7f, 1.0f);
    EXPECT_NEAR(r.x1, 552.1f + 57.7f, 1.0f);
    EXPECT_EQ(r.y0, 0.0f);
    EXPECT_EQ(r.y1, 1000.0f);
    EXPECT_TRUE(fold_map_cell(plan.fold, 447.0f, 500.0f));
    EXPECT_TRUE(fold_map_cell(plan.fold, 553.0f, 500.0f));
    EXPECT_FALSE(fold_map_cell(plan.fold, 500.0f, 500.0f));
    EXPECT_FALSE(fold_map_cell(plan.fold, 300.0f, 500.0f));
}

TEST(WarpPlan, FoldCellLookupClampsEveryIndex) {
    FoldMap fold;
    fold.width = 640.0f;
    fold.height = 480.0f;
    EXPECT_FALSE(fold_map_cell(fold, 10.0f, 10.0f));  // no cells: all zero
    fold.cells.assign(65536, 0);
    fold.cells[0 * 256 + 255] = 1;    // top right
    fold.cells[255 * 256 + 0] = 1;    // bottom left
    fold.cells[100 * 256 + 100] = 1;  // inside
    struct Case {
        float x, y;
        bool want;
    };
    const Case cases[] = {
        {640.0f, 0.0f, true},     // x = W reads column 255
        {1e30f, -5.0f, true},     // far beyond: 255; negative: 0
        {kNaN, 480.0f, true},     // NaN column reads 0, y = H row 255
        {-1.0f, 1e9f, true},      //
        {637.5f, 0.0f, true},     // the last column's own pixels
        {637.4f, 0.0f, false},    // column 254
        {250.0f, 187.5f, true},   // 256 x / W = 100, 256 y / H = 100
        {249.9f, 187.5f, false},  // column 99
        {0.0f, 0.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fold_map_cell(fold, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(WarpPlan, RegionsWithoutExtentAreSkipped) {
    // A NaN field folds everywhere it is probed: only the region with extent is scanned, its
    // destinations are all NaN, so its boxes mark nothing and its rectangle holds nothing.
    auto data = std::make_shared<NaNField>();
    data->regions = {{0.5f, 0.2f, 0.5f, 0.8f},
                     {0.3f, 0.2f, 0.2f, 0.8f},
                     {kNaN, 0.0f, 1.0f, 1.0f},
                     {0.1f, 0.1f, 0.3f, 0.3f}};
    const WarpField field(&kNaNOps, data);
    const WarpSearchPlan plan = plan_field_search(field, 800, 600);
    ASSERT_EQ(plan.fold.rects.size(), 1u);
    EXPECT_FALSE(plan.fold.rects[0].x0 <= plan.fold.rects[0].x1);
    EXPECT_EQ(plan.fold.cells.size(), 65536u);
    EXPECT_EQ(fold_cells_marked(plan.fold), 0u);
    data->regions.pop_back();
    const WarpSearchPlan none = plan_field_search(field, 800, 600);
    EXPECT_TRUE(none.fold.rects.empty());
    EXPECT_TRUE(none.fold.cells.empty());
}

TEST(WarpPlan, ProbeNeighbourhoodsAreClippedToTheGrid) {
    std::array<FoldRow, kProbeCellsPerSide> rows{};
    const auto flag = [&](std::uint64_t c, std::uint64_t r) {
        rows[r].flags[c] = 1;
        rows[r].any = true;
    };
    flag(0, 0);
    flag(95, 95);
    flag(40, 50);
    const std::vector<GridCell> want = {{0, 0},   {1, 0},   {0, 1},   {1, 1},   {39, 49}, {40, 49},
                                        {41, 49}, {39, 50}, {40, 50}, {41, 50}, {39, 51}, {40, 51},
                                        {41, 51}, {94, 94}, {95, 94}, {94, 95}, {95, 95}};
    EXPECT_EQ(collect_marked_grid_cells(rows), want);
    EXPECT_FALSE(fold_neighbourhood_marked(rows, 2, 0));
    EXPECT_TRUE(collect_marked_grid_cells(std::array<FoldRow, kProbeCellsPerSide>{}).empty());
}

TEST(WarpPlan, ShapeRegionsFollowTheFrameAspect) {
    const WarpShapes shapes = {bulge(0.5f, 0.5f, 0.2f, 1.3f)};
    struct Case {
        float aspect;
        WarpRect want;
    };
    const Case cases[] = {{1.5f, {0.2172f, 0.0757f, 0.7828f, 0.9243f}},
                          {0.5f, {0.0757f, 0.2879f, 0.9243f, 0.7121f}}};
    for (const Case& c : cases) {
        const std::vector<WarpRect> got = shape_warp_regions(shapes, c.aspect);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].x0, c.want.x0, 1e-4f);
        EXPECT_NEAR(got[0].y0, c.want.y0, 1e-4f);
        EXPECT_NEAR(got[0].x1, c.want.x1, 1e-4f);
        EXPECT_NEAR(got[0].y1, c.want.y1, 1e-4f);
    }
    WarpShape hold = bulge(0.5f, 0.5f, 0.2f, 1.3f);
    hold.hold = true;
    EXPECT_TRUE(shape_warp_regions({hold}, 1.5f).empty());
}

// The half-extents round as radius x 1.5, times the root, then over or times the frame aspect:
// these shapes and aspects give rectangles a float step apart when the root is taken first or a
// tall frame divides by 1 / A.
TEST(WarpPlan, ShapeRegionsRoundTheirHalfExtentsInOrder) {
    struct Case {
        float radius;
        float aspect;  // the shape's own
        float frame;   // A
    };
    const Case cases[] = {{0.2f, 0.7f, 1.5f},  {0.2f, 0.7f, 0.5f},       {0.2f, 0.7f, 0.75f},
                          {0.2f, 2.0f, 1.5f},  {0.2f, 0.7f, 1.7777778f}, {0.2f, 2.0f, 0.5f}};
    for (const Case& c : cases) {
        WarpShape s = bulge(0.5f, 0.4f, c.radius, 1.3f);
        s.aspect = c.aspect;
        volatile float r = c.radius * 1.5f;
        r = r * std::sqrt(c.aspect + 1.0f / c.aspect);
        volatile float rx = r;
        volatile float ry = r;
        if (c.frame < 1.0f)
            ry = r * c.frame;
        else
            rx = r / c.frame;
        const std::vector<WarpRect> got = shape_warp_regions({s}, c.frame);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].x0, 0.5f - rx) << c.aspect << " " << c.frame;
        EXPECT_EQ(got[0].y0, 0.4f - ry) << c.aspect << " " << c.frame;
        EXPECT_EQ(got[0].x1, 0.5f + rx) << c.aspect << " " << c.frame;
        EXPECT_EQ(got[0].y1, 0.4f + ry) << c.aspect << " " << c.frame;
    }
}

TEST(WarpPlan, ShapesThatDoNotFoldGiveNoRectangle) {
    const WarpShapes one = {bulge(0.5f, 0.5f, 0.2f, 1.3f)};
    EXPECT_TRUE(plan_shapes_search(one, 6000, 4000).fold.rects.empty());
    const WarpShapes two = {bulge(0.3f, 0.4f, 0.1f, 1.2f), bulge(0.7f, 0.6f, 0.12f, 0.9f)};
    const WarpSearchPlan plan = plan_shapes_search(two, 6000, 4000);
    EXPECT_TRUE(plan.fold.rects.empty());
    EXPECT_TRUE(plan.fold.cells.empty());
    // With a hard edge the same bulge pushes its content over the edge: the radial derivative of
    // the forward map, 1 + 0.3 (w + r w'), turns negative across a feather of 0.3.
    EXPECT_EQ(
        plan_shapes_search({bulge(0.5f, 0.5f, 0.2f, 1.3f, 0.3f)}, 6000, 4000).fold.rects.size(),
        1u);
    // A strong swirl of a small shape does fold, and a shape of a few pixels has bounds.
    WarpShape swirl = bulge(0.5f, 0.5f, 0.1f, 1.0f);
    swirl.angle = 170.0f;
    swirl.feather = 1.0f;
    EXPECT_EQ(plan_shapes_search({swirl}, 6000, 4000).fold.rects.size(), 1u);
    EXPECT_EQ(plan_shapes_search({bulge(0.5f, 0.5f, 0.01f, 1.3f)}, 1000, 1000).bounds.size(), 1u);
}

// ---- the coarse grid ----

TEST(WarpPlan, CoarseGridCountsNodesAndCells) {
    const WarpMesh mesh = smooth_mesh(2, 2);
    const CoarseInverseGrid g = coarse_map_mesh(mesh, 10, 10, plan_mesh_search(mesh, 10, 10).fold);
    EXPECT_EQ(g.cols, 3u);
    EXPECT_EQ(g.rows, 3u);
    EXPECT_EQ(g.spacing, 8u);
    EXPECT_EQ(g.nodes.size(), 9u);
    EXPECT_EQ(g.cell_flags.size(), 4u);
    // Node (2, 1) inverts the output point (16, 8).
    const WarpVec s = g.nodes[1 * 3 + 2];
    const WarpVec d = mesh.displacement(s[0] / 10.0f, s[1] / 10.0f);
    EXPECT_NEAR(s[0] / 10.0f + d[0], 1.6f, 4e-6f);
    EXPECT_NEAR(s[1] / 10.0f + d[1], 0.8f, 4e-6f);

    // A framed mesh whose canvas is 10 x 10: nodes every 2 pixels, at 0, 2, .., 10.
    const FramedMesh framed{&mesh, {6.0f, 6.0f}, {2.0f, 2.0f}, true};
    const CoarseInverseGrid f =
        coarse_map_mesh_framed(framed, plan_mesh_framed_search(framed).fold);
    EXPECT_EQ(f.cols, 6u);
    EXPECT_EQ(f.rows, 6u);
    EXPECT_EQ(f.spacing, 2u);
    EXPECT_EQ(f.cell_flags.size(), 25u);

    const CoarseInverseGrid empty = coarse_map_mesh(mesh, 0, 10, FoldMap{});
    EXPECT_EQ(empty.cols, 0u);
    EXPECT_TRUE(empty.nodes.empty());
}

TEST(WarpPlan, CoarseToleranceFollowsTheLongSide) {
    struct Case {
        std::uint64_t w, h;
        float want;
    };
    const Case cases[] = {
        {6000, 4000, 0.25f}, {1500, 1000, 0.0625f}, {4000, 12000, 0.25f}, {600, 300, 0.025f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(coarse_grid_tolerance(c.w, c.h), c.want);
}

TEST(WarpPlan, NodeCurvatureIsTheLargestSecondDifference) {
    // A 3 x 2 grid of nodes: along rows a second difference of 1.5 (x) around the middle column;
    // the grid is two nodes tall, so no vertical difference is taken.
    const std::vector<WarpVec> nodes = {{0, 0}, {8, 0}, {17.5f, 0},  // row 0
                                        {0, 8}, {8, 8}, {16, 8.5f}};
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(coarse_node_curvature(nodes, 3, 2, i, 0), 1.5f) << i;
        EXPECT_FLOAT_EQ(coarse_node_curvature(nodes, 3, 2, i, 1), 0.5f) << i;
    }
    // Two nodes wide and tall: no second difference at all.
    const std::vector<WarpVec> square = {{0, 0}, {8, 3}, {1, 8}, {8, 8}};
    EXPECT_EQ(coarse_node_curvature(square, 2, 2, 1, 1), 0.0f);
    // A NaN node is ignored where the other axis has a number.
    const std::vector<WarpVec> with_nan = {{0, 0}, {kNaN, 0}, {16, 0}};
    EXPECT_EQ(coarse_node_curvature(with_nan, 3, 1, 1, 0), 0.0f);
}

TEST(WarpPlan, ACurvedCornerFlagsItsCellsWithoutSolving) {
    auto data = std::make_shared<CountingIdentity>();
    const WarpField field(&kCountingOps, data);
    CoarseInverseGrid grid;
    grid.cols = grid.rows = 3;
    for (std::uint64_t j = 0; j < 3; ++j)
        for (std::uint64_t i = 0; i < 3; ++i)
            grid.nodes.push_back({8.0f * static_cast<float>(i), 8.0f * static_cast<float>(j)});
    FoldMap fold;
    fold.width = fold.height = 16.0f;
    struct Case {
        std::uint64_t curved_node;  // 9: none
        float curvature;
        WarpVec moved;  // added to node 4, the centre
        bool want;
        bool solves;
    };
    const Case cases[] = {
        {9, 0.0f, {0, 0}, false, true},     // exact corners: interpolation is exact
        {0, 1.5f, {0, 0}, true, false},     // a corner curved beyond 1 pixel
        {0, 1.0f, {0, 0}, false, true},     // exactly 1 is still fine
        {3, kNaN, {0, 0}, true, false},     // NaN counts as curved
        {9, 0.0f, {0.01f, 0}, true, true},  // the corners miss the centre by 0.0025 pixel
        {9, 0.0f, {0, kNaN}, true, false},  // a NaN corner, though x alone interpolates
    };
    for (const Case& c : cases) {
        CoarseInverseGrid g = grid;
        g.nodes[4] = {g.nodes[4][0] + c.moved[0], g.nodes[4][1] + c.moved[1]};
        std::vector<float> curvature(9, 0.0f);
        if (c.curved_node < 9) curvature[c.curved_node] = c.curvature;
        data->evaluations = 0;
        EXPECT_EQ(coarse_cell_check_field(field, g, curvature, fold, 0, 0), c.want)
            << c.curved_node << " " << c.curvature;
        EXPECT_EQ(data->evaluations > 0, c.solves);
    }
    // A field whose inverse is NaN on one axis and exact on the other: the NaN error is ignored
    // where the other axis has a number, either axis alike, so the exact axis decides; moved off
    // the mean on that axis, the cell asks for care.
    constexpr auto kNanOn = [](int axis) {
        return WarpFieldOps{
            axis == 0 ? +[](const void*, float, float, float) { return WarpVec{kNaN, 0.0f}; }
                      : +[](const void*, float, float, float) { return WarpVec{0.0f, kNaN}; },
            [](const void*) { return false; },
            [](const void*, std::uint64_t, std::uint64_t) { return std::vector<WarpRect>{}; },
            [](const void*, float) { return std::vector<WarpRect>{}; },
            [](const void*, float, float, float) { return true; },
            [](const void*, float, float, float, CandidateVisitor) {},
        };
    };
    static constexpr WarpFieldOps kNanAcross = kNanOn(0);
    static constexpr WarpFieldOps kNanDown = kNanOn(1);
    struct NanCase {
        const WarpFieldOps* ops;
        WarpVec moved;  // added to every node
        bool want;
    };
    const NanCase nan_cases[] = {
        {&kNanAcross, {0, 0}, false},   // exact down: interpolation stands
        {&kNanDown, {0, 0}, false},     // exact across: interpolation stands
        {&kNanAcross, {0, 0.5f}, true},  // down misses the mean by 0.5 pixel
        {&kNanDown, {0.5f, 0}, true},    // across misses it
    };
    for (const NanCase& c : nan_cases) {
        CoarseInverseGrid g = grid;
        for (WarpVec& n : g.nodes) n = {n[0] + c.moved[0], n[1] + c.moved[1]};
        const WarpField nan_field(c.ops, data);
        EXPECT_EQ(coarse_cell_check_field(nan_field, g, std::vector<float>(9, 0.0f), fold, 0, 0),
                  c.want)
            << (c.ops == &kNanAcross ? "across " : "down ") << c.moved[0] << " " << c.moved[1];
    }
}

TEST(WarpPlan, CoarseCellsFlagWhereInterpolationIsNotGoodEnough) {
    // A nearly flat mesh: almost every cell interpolates. On a small frame the tolerance is
    // small too (0.025 pixel here), so a stronger mesh flags more; the fold flags cells around it.
    const auto flagged = [](const CoarseInverseGrid& grid) {
        return std::count(grid.cell_flags.begin(), grid.cell_flags.end(), 1);
    };
    const WarpMesh flat = smooth_mesh(4, 3, 0.1f);
    const CoarseInverseGrid gf =
        coarse_map_mesh(flat, 600, 400, plan_mesh_search(flat, 600, 400).fold);
    EXPECT_LT(flagged(gf), static_cast<long>(gf.cell_flags.size() / 20));
    const WarpMesh smooth = smooth_mesh(4, 3);
    const CoarseInverseGrid g =
        coarse_map_mesh(smooth, 600, 400, plan_mesh_search(smooth, 600, 400).fold);
    EXPECT_GT(flagged(g), flagged(gf));
    EXPECT_LT(flagged(g), static_cast<long>(g.cell_flags.size() / 2));
    const WarpMesh fold = centre_fold_mesh();
    const WarpSearchPlan plan = plan_mesh_search(fold, 600, 400);
    const CoarseInverseGrid f = coarse_map_mesh(fold, 600, 400, plan.fold);
    EXPECT_GT(flagged(f), 0);
    // Every flagged cell of the smooth mesh is one whose centre the corners miss by more than
    // the tolerance, or one next to a strongly curved node.
    const float tol = coarse_grid_tolerance(600, 400);
    for (std::uint64_t j = 0; j + 1 < g.rows; ++j)
        for (std::uint64_t i = 0; i + 1 < g.cols; ++i) {
            if (g.cell_flags[j * (g.cols - 1) + i]) continue;
            const WarpVec s =
                invert_mesh_refine(smooth, {(i * 8 + 4) / 600.0f, (j * 8 + 4) / 400.0f}, 1.5f);
            float mean_x = 0, mean_y = 0;
            for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                mean_x += g.nodes[(j + dj) * g.cols + i + di][0] / 4;
                mean_y += g.nodes[(j + dj) * g.cols + i + di][1] / 4;
            }
            ASSERT_LE(std::fabs(600 * s[0] - mean_x), tol + 1e-4f) << i << "," << j;
            ASSERT_LE(std::fabs(400 * s[1] - mean_y), tol + 1e-4f) << i << "," << j;
        }
}

TEST(WarpPlan, ProbeCollectionsAreRowMajorSlicesOfTheGrid) {
    const WarpMesh fold = centre_fold_mesh();
    const WarpSearchPlan plan = plan_mesh_search(fold, 160, 120);
    const CoarseInverseGrid g = coarse_map_mesh(fold, 160, 120, plan.fold);
    ProbeJob job{8, g.cols, 3, 7, 160.0f, 120.0f, &plan.fold};
    const std::vector<WarpVec> part = probe_positions_mesh(fold, job);
    ASSERT_EQ(part.size(), g.cols * 4);
    for (std::size_t n = 0; n < part.size(); ++n) EXPECT_EQ(part[n], g.nodes[3 * g.cols + n]) << n;
    // The same nodes through the interface; an empty table sends every node to refine.
    EXPECT_EQ(probe_positions_field(mesh_warp_field(fold), job), part);
    job.careful = nullptr;
    const std::vector<WarpVec> quick = probe_positions_mesh(fold, job);
    ASSERT_EQ(quick.size(), part.size());
    job.row_begin = 7;
    job.row_end = 3;
    EXPECT_TRUE(probe_positions_mesh(fold, job).empty());
}

// ---- the framed canvas ----

TEST(WarpPlan, FramedRegionsAndBoundsMoveIntoTheCanvas) {
    const std::vector<WarpRect> regions =
        map_regions_to_canvas(mesh_regions(), {100.0f, 50.0f}, {10.0f, 5.0f});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_FLOAT_EQ(regions[0].x0, 10.0f / 120.0f);
    EXPECT_FLOAT_EQ(regions[0].y0, 5.0f / 60.0f);
    EXPECT_FLOAT_EQ(regions[0].x1, 110.0f / 120.0f);
    EXPECT_FLOAT_EQ(regions[0].y1, 55.0f / 60.0f);
    EXPECT_EQ(shift_pixel_rects({{1, 2, 3, 4}}, {10.0f, 5.0f}),
              (std::vector<WarpRect>{{11, 7, 13, 9}}));

    const WarpShapes tiny = {bulge(0.5f, 0.5f, 0.01f, 1.3f)};
    const FramedShapes framed{&tiny, {1000.0f, 1000.0f}, {100.0f, 100.0f}, false};
    const WarpSearchPlan plan = plan_shapes_framed_search(framed);
    ASSERT_EQ(plan.bounds.size(), 1u);
    const std::vector<WarpRect> own = shapes_pixel_rects(tiny, 1000, 1000);
    EXPECT_EQ(plan.bounds[0].x0, own[0].x0 + 100.0f);
    EXPECT_EQ(plan.fold.width, 1200.0f);

    // The fold of a framed mesh lies inside the picture's place in the canvas.
    const WarpMesh fold = centre_fold_mesh();
    const FramedMesh fm{&fold, {600.0f, 400.0f}, {100.0f, 50.0f}, true};
    const WarpSearchPlan fp = plan_mesh_framed_search(fm);
    ASSERT_EQ(fp.fold.rects.size(), 1u);
    EXPECT_GT(fp.fold.rects[0].x0, 100.0f);
    EXPECT_LE(fp.fold.rects[0].x1, 800.0f);
    const CoarseInverseGrid grid = coarse_map_mesh_framed(fm, fp.fold);
    EXPECT_EQ(grid.cols, 401u);
    EXPECT_EQ(grid.rows, 251u);
}

// ---- threads ----

TEST(WarpPlan, PlanAndGridAreTheSameOnOneAndEightThreads) {
    const WarpMesh fold = centre_fold_mesh();
    const WarpShapes shapes = {bulge(0.4f, 0.5f, 0.15f, 1.3f), bulge(0.6f, 0.5f, 0.1f, 0.8f)};
    const auto build = [&](int threads) {
        std::pair<WarpSearchPlan, CoarseInverseGrid> mesh_out, shapes_out;
        tbb::task_arena(threads).execute([&] {
            mesh_out.first = plan_mesh_search(fold, 640, 480);
            mesh_out.second = coarse_map_mesh(fold, 640, 480, mesh_out.first.fold);
            shapes_out.first = plan_shapes_search(shapes, 480, 640);
            shapes_out.second = coarse_map_shapes(shapes, 480, 640, shapes_out.first.fold);
        });
        return std::pair{mesh_out, shapes_out};
    };
    const auto one = build(1);
    const auto eight = build(8);
    for (const auto& [a, b] : {std::pair{one.first, eight.first}, {one.second, eight.second}}) {
        EXPECT_EQ(a.first.fold.rects, b.first.fold.rects);
        EXPECT_EQ(a.first.fold.cells, b.first.fold.cells);
        EXPECT_EQ(a.second.nodes, b.second.nodes);
        EXPECT_EQ(a.second.cell_flags, b.second.cell_flags);
    }
    EXPECT_EQ(warp_plan_bytes(one.first.first), 65536u + sizeof(WarpRect));
    EXPECT_EQ(coarse_grid_bytes(one.first.second),
              one.first.second.nodes.size() * 8 + one.first.second.cell_flags.size());
    EXPECT_GE(coarse_grid_bytes_for(640, 480, 8), coarse_grid_bytes(one.first.second));
}

}  // namespace
}  // namespace tervix::engine::test
