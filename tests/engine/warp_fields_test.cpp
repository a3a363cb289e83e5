// The warp fields: reading the mesh (cell counts, offsets pair by pair, axis positions, the
// lattice frame), its Catmull-Rom field and candidates, the framed mesh; reading the shapes
// (defaults, ranges, kinds), the outline distances, the shape list's field with averaging and
// holds, its bounds, regions and inverse-map candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/warp_mesh.h"
#include "engine/warp_shapes.h"

namespace tervix::engine::test {
namespace {

graph::ParamMap params(std::initializer_list<std::pair<std::string, graph::ParamValue>> items) {
    graph::ParamMap m;
    for (const auto& [k, v] : items) m.emplace(k, v);
    return m;
}
graph::ParamValue num(double v) {
    return graph::ParamValue{v};
}
graph::ParamValue text(std::string t) {
    return graph::ParamValue{std::move(t)};
}

// Collects every candidate offered (never stops).
struct Collect {
    std::vector<WarpVec> points;
    bool operator()(float x, float y) {
        points.push_back({x, y});
        return true;
    }
};

// ---- mesh reading ----

TEST(WarpMesh, CellCountsAreRoundedClampedAndSaturated) {
    struct Case {
        double cols, rows;
        std::uint64_t want_cols, want_rows;
    };
    const Case cases[] = {
        {0, -1, 1, 1}, {100, 64, 64, 64}, {2.5, 1.49, 3, 1}, {1e40, -1e40, 64, 1}, {4, 3, 4, 3}};
    for (const Case& c : cases) {
        const WarpMesh m = read_warp_mesh(params({{"cols", num(c.cols)}, {"rows", num(c.rows)}}));
        EXPECT_EQ(m.cols, c.want_cols) << c.cols;
        EXPECT_EQ(m.rows, c.want_rows) << c.rows;
        EXPECT_EQ(m.offsets.size(), (c.want_cols + 1) * (c.want_rows + 1));
        EXPECT_EQ(m.cols_u.size(), c.want_cols + 1);
    }
    const WarpMesh nan = build_warp_mesh(std::nanf(""), std::nanf(""), "", "", "");
    EXPECT_EQ(nan.cols, 1u);
    EXPECT_EQ(nan.rows, 1u);
    // Defaults: 4 x 3; a number given as text counts as absent.
    const WarpMesh d = read_warp_mesh(params({{"cols", text("9")}}));
    EXPECT_EQ(d.cols, 4u);
    EXPECT_EQ(d.rows, 3u);
}

TEST(WarpMesh, OffsetsAreReadPairByPair) {
    const WarpMesh m = build_warp_mesh(1, 1, "", "", "[0.1, 0.2, 0.3]");
    EXPECT_EQ(m.offsets[0], (WarpVec{0.1f, 0.2f}));
    for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(m.offsets[k], (WarpVec{0.0f, 0.0f}));
    // A pair with a member beyond the 32-bit range leaves its offset zero; the next pair is read.
    const WarpMesh big = build_warp_mesh(1, 1, "", "", "[0.5, 1e40, 0.25, -0.5, 9, 9, 9, 9, 7, 7]");
    EXPECT_EQ(big.offsets[0], (WarpVec{0.0f, 0.0f}));
    EXPECT_EQ(big.offsets[1], (WarpVec{0.25f, -0.5f}));
    EXPECT_EQ(big.offsets[3], (WarpVec{9.0f, 9.0f}));  // numbers past the last offset ignored
    for (const char* bad : {"", "{}", "[1, \"x\"]", "[1, 2] x", "7"}) {
        const WarpMesh z = build_warp_mesh(1, 1, "", "", bad);
        EXPECT_TRUE(z.is_identity()) << bad;
    }
}

TEST(WarpMesh, AxisPositionsMustBeAStrictlyRisingUnitList) {
    EXPECT_EQ(parse_mesh_axis("[0, 0.5, 0.5, 1]", 3),
              (std::vector<float>{0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}));
    EXPECT_EQ(parse_mesh_axis("[0, 0.2, 1]", 2), (std::vector<float>{0.0f, 0.2f, 1.0f}));
    EXPECT_EQ(parse_mesh_axis("[0, 0.2, 0.9]", 2), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(parse_mesh_axis("[0, 1]", 2), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(parse_mesh_axis("[0, 1e40, 1]", 2), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

TEST(WarpMesh, LatticeFramesMustBeInvertible) {
    const WarpMesh base = build_warp_mesh(2, 2, "", "", "[0,0, 0,0, 0,0, 0,0, 0.1,-0.05]");
    EXPECT_FALSE(read_mesh_lattice(base, "[1, 1, 0, 1, 1, 0]").lattice);  // singular
    EXPECT_FALSE(read_mesh_lattice(base, "[1, 0, 0, 0, 1]").lattice);     // five numbers
    EXPECT_FALSE(read_mesh_lattice(base, "[1e300, 0, 0, 0, 1, 0]").lattice);
    const WarpMesh framed = read_mesh_lattice(base, "[1, 0, 0, 0, 1, 0]");
    ASSERT_TRUE(framed.lattice);
    for (float y = 0.0f; y <= 1.0f; y += 0.125f)
        for (float x = 0.0f; x <= 1.0f; x += 0.125f)
            EXPECT_EQ(framed.displacement(x, y), base.displacement(x, y));
    // A doubled frame halves the offsets on the way back.
    const WarpMesh scaled = read_mesh_lattice(base, "[2, 0, 0, 0, 2, 0]");
    const WarpVec o = scaled.displacement(0.25f, 0.25f);
    EXPECT_FLOAT_EQ(o[0], 0.05f);
    EXPECT_FLOAT_EQ(o[1], -0.025f);
}

// ---- mesh field ----

TEST(WarpMesh, ControlPointsCarryTheirOffsetAndTheBumpFadesTwoCellsAway) {
    // 4 x 4 cells, one offset at the interior point (2, 2).
    std::string mesh = "[";
    for (int k = 0; k < 25; ++k) mesh += (k ? "," : "") + std::string(k == 12 ? "0.1,0.2" : "0,0");
    mesh += "]";
    const WarpMesh m = build_warp_mesh(4, 4, "", "", mesh);
    EXPECT_EQ(m.displacement(0.5f, 0.5f), (WarpVec{0.1f, 0.2f}));
    EXPECT_EQ(m.displacement(0.0f, 0.5f), (WarpVec{0.0f, 0.0f}));
    EXPECT_EQ(m.displacement(1.0f, 1.0f), (WarpVec{0.0f, 0.0f}));
    const WarpVec near = m.displacement(0.55f, 0.5f);
    EXPECT_GT(near[0], 0.0f);
    EXPECT_LT(near[0], 0.1f);
    EXPECT_FALSE(m.is_identity());
    // Outside the lattice the first cell's cubic extrapolates; a clamped frame evaluates at 0.
    const WarpMesh edge = build_warp_mesh(1, 1, "", "", "[0.1,0, 0,0, 0,0, 0,0]");
    EXPECT_NE(edge.displacement(-0.5f, 0.0f), edge.displacement(0.0f, 0.0f));
    const FramedMesh clamped{&edge, {100.0f, 100.0f}, {50.0f, 0.0f}, true};
    // Canvas x = 0.1 is picture x = (0.1 x 200 - 50) / 100 = -0.3, clamped to 0.
    const WarpVec c = clamped.displacement(0.1f, 0.0f);
    EXPECT_FLOAT_EQ(c[0], 0.1f * 100.0f / 200.0f);
    EXPECT_EQ(c[1], 0.0f);
}

TEST(WarpMesh, CandidatesComeFromMovedPointsNearTheTarget) {
    const WarpMesh flat = identity_warp_mesh(4, 3);
    EXPECT_TRUE(flat.is_identity());
    EXPECT_EQ(flat.displacement(0.3f, 0.7f), (WarpVec{0.0f, 0.0f}));
    Collect none;
    flat.visit_near(0.5f, 0.5f, candidate_visitor(none));
    EXPECT_TRUE(none.points.empty());

    const WarpMesh m =
        build_warp_mesh(2, 2, "", "", "[0,0, 0,0, 0,0, 0,0, 0.1,0, 0,0, 0,0, 0,0, 0,0]");
    Collect near;
    m.visit_near(0.62f, 0.5f, candidate_visitor(near));
    ASSERT_EQ(near.points.size(), 1u);
    EXPECT_FLOAT_EQ(near.points[0][0], 0.52f);
    Collect far;
    m.visit_near(0.0f, 0.0f, candidate_visitor(far));  // 0.6 away: two cells of 0.5 reach it
    EXPECT_EQ(far.points.size(), 1u);
    Collect beyond;
    const WarpMesh fine = build_warp_mesh(4, 4, "", "", "[0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0.1,0]");
    fine.visit_near(0.9f, 0.9f, candidate_visitor(beyond));  // two cells of 0.25 do not
    EXPECT_TRUE(beyond.points.empty());
    int calls = 0;
    auto stop = [&](float, float) { return ++calls < 1; };
    m.visit_near(0.62f, 0.5f, candidate_visitor(stop));
    EXPECT_EQ(calls, 1);
}

// ---- shapes ----

TEST(WarpShapes, ReadingTakesDefaultsRangesAndExactKinds) {
    EXPECT_TRUE(parse_warp_shapes("{}").empty());
    EXPECT_TRUE(parse_warp_shapes("7").empty());
    EXPECT_TRUE(parse_warp_shapes("").empty());
    const WarpShapes one = parse_warp_shapes("[3, {}]");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].kind, WarpShapeKind::Ellipse);
    EXPECT_EQ(one[0].radius, 0.25f);
    EXPECT_TRUE(one[0].enabled);
    EXPECT_FALSE(one[0].is_active());
    EXPECT_TRUE(shapes_are_identity(one));

    const WarpShapes s = parse_warp_shapes(
        R"([{"radius":0,"aspect":50,"feather":-1,"amount":2,"shape":"Cross","scale":2},
            {"scale":2,"scale_y":0.5,"shape":"cross","enabled":1,"hold":"yes","cx":1e40},
            {"scale":0.001,"shape":"semicircle","hold":true}])");
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].radius, 0.01f);
    EXPECT_EQ(s[0].aspect, 10.0f);
    EXPECT_EQ(s[0].feather, 0.0f);
    EXPECT_EQ(s[0].amount, 1.0f);
    EXPECT_EQ(s[0].kind, WarpShapeKind::Ellipse);  // case matters
    EXPECT_EQ(s[0].scale_y, 2.0f);                 // the raw "scale" without "scale_y"
    EXPECT_EQ(s[1].scale_y, 0.5f);
    EXPECT_EQ(s[1].kind, WarpShapeKind::Cross);
    EXPECT_TRUE(s[1].enabled);  // 1 is not a boolean: the default stays
    EXPECT_FALSE(s[1].hold);
    EXPECT_EQ(s[1].cx, 0.5f);  // not finite as a 32-bit float
    EXPECT_EQ(s[2].scale, 0.01f);
    EXPECT_EQ(s[2].scale_y, 0.01f);
    EXPECT_TRUE(s[2].is_hold());
}

TEST(WarpShapes, OutlineDistances) {
    struct Case {
        WarpShapeKind kind;
        float x, y, a, want;
    };
    const Case cases[] = {
        {WarpShapeKind::Ellipse, 0, 0, 0.5f, -1.0f},
        {WarpShapeKind::Rectangle, 0, 0, 0.5f, -1.0f},
        {WarpShapeKind::Triangle, 0, 0, 0.5f, -0.5962848f},
        {WarpShapeKind::Semicircle, 0, 0, 0.5f, 0.0f},
        {WarpShapeKind::Semicircle, 0, 0.5f, 0.5f, -0.5f},
        {WarpShapeKind::Ellipse, 3, 4, 0.5f, 4.0f},
        {WarpShapeKind::Rectangle, 2, 2, 0.5f, std::sqrt(2.0f)},
        // Crescent with a = 0: the bite's centre is 0.15 to the left.
        {WarpShapeKind::Crescent, 0.925f, 0, 0.0f, -0.075f},
        {WarpShapeKind::Crescent, 0, 0, 0.0f, 0.85f},
        {WarpShapeKind::Cross, 0, 0.9f, 0.5f, -0.1f},
        {WarpShapeKind::Cross, 0.7f, 0.5f, 2.0f, -0.15f},  // a held to 1: arms 0.65 wide
        {WarpShapeKind::Trapeze, 0, 0, 0.0f, -1.0f},       // k = 1: a square
        {WarpShapeKind::Trapeze, 0, 0, 0.5f, -1.6f / std::sqrt(4.16f)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(shape_signed_distance(c.kind, c.x, c.y, c.a), c.want, 1e-6f)
            << int(c.kind) << " " << c.x << "," << c.y;
}

TEST(WarpShapes, FeatherOverlapAndHolds) {
    WarpShape s;
    s.feather = 0.0f;
    s.dx = 0.1f;
    EXPECT_EQ(s.weight(0.5f, 0.5f, 1.0f), 1.0f);
    EXPECT_EQ(s.weight(0.75f, 0.5f, 1.0f), 0.0f);  // on the outline
    s.feather = 1.0f;
    EXPECT_EQ(s.weight(0.5f, 0.5f, 1.0f), 1.0f);
    EXPECT_LT(s.weight(0.51f, 0.5f, 1.0f), 1.0f);

    s.feather = 0.3f;
    const WarpShapes single{s};
    const WarpShapes twice{s, s};
    const WarpVec one = shape_warp_displacement(single, 0.5f, 0.5f, 1.0f);
    EXPECT_NEAR(one[0], 0.1f, 1e-6f);
    EXPECT_EQ(one[1], 0.0f);
    EXPECT_EQ(shape_warp_displacement(twice, 0.5f, 0.5f, 1.0f), one);
    WarpShape hold = s;
    hold.hold = true;
    hold.feather = 0.0f;
    EXPECT_EQ(shape_warp_displacement({s, hold}, 0.5f, 0.5f, 1.0f), (WarpVec{0.0f, 0.0f}));
    hold.feather = 1.0f;  // halfway to its outline the hold weighs one half
    const float half_way = 0.5f + 0.25f * 0.5f;
    const float h = hold.weight(half_way, 0.5f, 1.0f);
    EXPECT_NEAR(h, 0.5f, 1e-6f);
    const WarpVec alone = shape_warp_displacement(single, half_way, 0.5f, 1.0f);
    const WarpVec held = shape_warp_displacement({s, hold}, half_way, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(held[0], alone[0] * (1.0f - h));
}

TEST(WarpShapes, TransformsScaleAlongTheOutlineAndTurnTheContent) {
    WarpShape s;
    s.scale = 2.0f;
    s.scale_y = 2.0f;
    const WarpVec p = s.transform_point(0.6f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(p[0], 0.7f);
    EXPECT_FLOAT_EQ(p[1], 0.5f);
    s.scale = 1.0f;
    s.scale_y = 1.0f;
    s.angle = 90.0f;  // x toward y: a point right of the centre goes below it
    const WarpVec q = s.transform_point(0.6f, 0.5f, 1.0f);
    EXPECT_NEAR(q[0], 0.5f, 1e-6f);
    EXPECT_NEAR(q[1], 0.6f, 1e-6f);
    // On a 2:1 frame one unit is the short side: a tenth of the width is a fifth of the height.
    const WarpVec r = s.transform_point(0.55f, 0.5f, 2.0f);
    EXPECT_NEAR(r[1], 0.6f, 1e-6f);
}

TEST(WarpShapes, BoundsOfSmallShapesAndRegions) {
    WarpShape s;
    s.radius = 0.001f;
    s.angle = 10.0f;  // active by its angle
    const auto bounds = shapes_pixel_bounds({s}, 4000, 3000);
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_FLOAT_EQ(bounds[0][2] - bounds[0][0], 38.0f);
    EXPECT_FLOAT_EQ(bounds[0][3] - bounds[0][1], 38.0f);
    s.radius = 0.25f;
    EXPECT_TRUE(shapes_pixel_bounds({s}, 4000, 3000).empty());
    EXPECT_TRUE(shapes_pixel_bounds({s}, 0, 3000).empty());
    // A small shape at the corner is cut to the frame.
    s.radius = 0.001f;
    s.cx = 0.0f;
    s.cy = 1.0f;
    const auto corner = shapes_pixel_bounds({s}, 4000, 3000);
    ASSERT_EQ(corner.size(), 1u);
    EXPECT_EQ(corner[0][0], 0.0f);
    EXPECT_EQ(corner[0][3], 3000.0f);

    WarpShape r;
    r.dx = 0.1f;
    const float reach = std::sqrt(2.0f) * 0.25f * 1.5f;
    const auto regions = shapes_regions({r, WarpShape{}}, 2.0f);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_FLOAT_EQ(regions[0][0], 0.5f - reach / 2.0f);
    EXPECT_FLOAT_EQ(regions[0][3], 0.5f + reach);
    EXPECT_TRUE(shapes_may_move({r}, 0.5f + reach / 2.0f - 1e-4f, 0.5f, 2.0f));
    EXPECT_FALSE(shapes_may_move({r}, 0.5f + reach / 2.0f + 0.01f, 0.5f, 2.0f));
    EXPECT_FALSE(shapes_may_move({WarpShape{}}, 0.5f, 0.5f, 2.0f));
    // A portrait frame's search region takes the reach times A down the frame (which rounds apart
    // from the reach over 1 / A, the box in which the shapes may move).
    const float a = 0.3014f;
    WarpShape top = r;
    top.cy = 0.0f;
    const auto tall = shapes_regions({top}, a);
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_EQ(tall[0][0], 0.5f - reach);
    EXPECT_EQ(tall[0][3], reach * a);
    EXPECT_NE(reach * a, reach / (1.0f / a));
    EXPECT_TRUE(shapes_may_move({top}, 0.5f, reach / (1.0f / a), a));
}

TEST(WarpShapes, CandidatesSolveTheInverseMap) {
    WarpShape s;
    s.dx = 0.05f;
    s.feather = 0.5f;
    const WarpShapes shapes{s};
    // Far from every shape the target itself comes first (blend 0, weight 0).
    Collect far;
    shape_warp_visit_candidates(shapes, 0.05f, 0.05f, 1.0f, candidate_visitor(far));
    ASSERT_FALSE(far.points.empty());
    EXPECT_EQ(far.points[0], (WarpVec{0.05f, 0.05f}));
    // Near the centre a candidate maps onto the target through the field.
    Collect near;
    shape_warp_visit_candidates(shapes, 0.56f, 0.5f, 1.0f, candidate_visitor(near));
    bool found = false;
    for (const WarpVec& p : near.points) {
        const WarpVec d = shape_warp_displacement(shapes, p[0], p[1], 1.0f);
        found = found ||
                (std::fabs(p[0] + d[0] - 0.56f) < 1e-4f && std::fabs(p[1] + d[1] - 0.5f) < 1e-4f);
    }
    EXPECT_TRUE(found);
    // A visitor that stops ends the search at once; identity lists offer nothing.
    int calls = 0;
    auto stop = [&](float, float) {
        ++calls;
        return false;
    };
    shape_warp_visit_candidates({s, s}, 0.56f, 0.5f, 1.0f, candidate_visitor(stop));
    EXPECT_EQ(calls, 1);
    Collect none;
    shape_warp_visit_candidates({WarpShape{}}, 0.5f, 0.5f, 1.0f, candidate_visitor(none));
    EXPECT_TRUE(none.points.empty());
}

TEST(WarpShapes, FramedShapesEvaluateInsideTheCanvas) {
    WarpShape s;
    s.dx = 0.1f;
    const WarpShapes shapes{s};
    const FramedShapes framed{&shapes, {200.0f, 100.0f}, {100.0f, 50.0f}, false};
    // The canvas centre is the picture centre; the move of a tenth of the picture's width is a
    // twentieth of the canvas's.
    const WarpVec d = framed.displacement(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(d[0], 0.05f);
    EXPECT_EQ(d[1], 0.0f);
}

}  // namespace
}  // namespace tervix::engine::test
