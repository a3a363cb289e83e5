// The layer warp: its parameter reader and the choice between mesh and shapes, the band-safety
// test the planner asks, and the operation's frame-space roads (whole, band, weighted) against the
// grid warp, the whole frame and the unweighted render; the warp operations' working-byte estimate
// against what their renders hold.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "banded_fixtures.h"
#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/dispatch.h"
#include "engine/layer_warp.h"
#include "engine/op_table.h"
#include "engine/warp_plan.h"
#include "engine/warp_render.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

graph::ParamMap texts(std::initializer_list<std::pair<std::string, std::string>> entries) {
    graph::ParamMap p;
    for (const auto& [k, v] : entries) p.insert_or_assign(k, ParamValue::Text(v));
    return p;
}

constexpr std::string_view kMesh = "[0,0,0.05,0.02,0,0, 0,0,-0.04,0.03,0,0]";
constexpr std::string_view kShapes = R"([{"cx":0.5,"cy":0.5,"radius":0.3,"scale":1.3}])";

graph::ParamMap mesh_params(graph::ParamMap p = {}) {
    p.insert_or_assign("mesh", ParamValue::Text(std::string(kMesh)));
    p.insert_or_assign("cols", ParamValue::Number(2));
    p.insert_or_assign("rows", ParamValue::Number(1));
    return p;
}

TEST(LayerWarpParams, KindChoosesMeshOrShapes) {
    struct Case {
        graph::ParamMap params;
        bool shapes;
        bool active;
    };
    const Case cases[] = {
        // Capitals and blanks read as "shapes": no shapes, the identity mesh, inactive.
        {mesh_params(texts({{"kind", "  Shapes "}})), true, false},
        // No kind: shapes present win over the mesh.
        {mesh_params(texts({{"shapes", std::string(kShapes)}})), true, true},
        // "grid" keeps the mesh and drops the shapes.
        {mesh_params(texts({{"kind", "grid"}, {"shapes", std::string(kShapes)}})), false, true},
        // Hold shapes and amount 0 never move anything.
        {texts({{"shapes", R"([{"hold":true,"scale":2},{"amount":0,"scale":2}])"}}), true, false},
    };
    for (const Case& c : cases) {
        const auto w = read_layer_warp(node_of("tervix.layer_warp", "w", c.params));
        ASSERT_TRUE(w);
        if (c.shapes) {
            EXPECT_TRUE(w->mesh.is_identity());
            EXPECT_EQ(w->mesh.cols, 1u);
        } else {
            EXPECT_TRUE(w->shapes.empty());
        }
        EXPECT_EQ(w->is_active(), c.active);
    }
}

TEST(LayerWarpParams, EdgesAndSpace) {
    struct Case {
        graph::ParamMap params;
        bool clamp;
        bool picture;
    };
    const Case cases[] = {{{}, true, false},
                          {texts({{"edges", "TRANSPARENT"}}), false, false},
                          {texts({{"edges", "clamp"}, {"space", "picture"}}), true, true},
                          {texts({{"space", "frame"}}), true, false}};
    for (const Case& c : cases) {
        const graph::Node node = node_of("tervix.layer_warp", "w", c.params);
        const auto w = read_layer_warp(node);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->clamp_edges, c.clamp);
        EXPECT_EQ(w->picture_space, c.picture);
        EXPECT_EQ(layer_warp_uses_frame_space(node), !c.picture);
        EXPECT_EQ(is_band_warp(node), !c.picture);
    }
}

class LayerWarpOp : public ::testing::Test {
protected:
    ScopedTestBudget budget_{512ull << 20};
};

OpResult run(std::string_view type, graph::ParamMap params, GatheredInputs inputs) {
    return dispatch_op(node_of(type, "op", std::move(params)), inputs);
}
GatheredInputs image_in(SharedImage img) {
    return {{"in", NodeValue{std::in_place_index<0>, std::move(img)}}};
}
bool same(const RgbaImage& a, std::uint64_t row, const RgbaImage& b) {
    return a.width == b.width &&
           std::memcmp(a.row(row), b.row(0), b.height * b.width * 4 * sizeof(float)) == 0;
}

TEST_F(LayerWarpOp, FrameSpaceEqualsTheGridWarpWholeAndInBands) {
    const SharedImage src = synthetic_image(64, 90);
    const auto grid = run("tervix.grid_warp", mesh_params(), image_in(src));
    const auto layer = run("tervix.layer_warp", mesh_params(), image_in(src));
    ASSERT_TRUE(grid);
    ASSERT_TRUE(layer);
    EXPECT_TRUE(same(**as_image(*grid), 0, **as_image(*layer)));

    const graph::ParamMap shapes = texts({{"shapes", std::string(kShapes)}});
    const auto whole = run("tervix.layer_warp", shapes, image_in(src));
    ASSERT_TRUE(whole);
    const BandFrameGuard frame(BandFrame{64, 90, 40, 50, false, false});
    const auto band = run("tervix.layer_warp", shapes, image_in(src));
    ASSERT_TRUE(band);
    EXPECT_EQ((**as_image(*band)).height, 50u);
    EXPECT_TRUE(same(**as_image(*whole), 40, **as_image(*band)));
    // Nothing moves: the very input, also in a band.
    const auto idle = run("tervix.layer_warp", texts({{"kind", "grid"}}), image_in(src));
    ASSERT_TRUE(idle);
    EXPECT_EQ(*as_image(*idle), src);
}

TEST_F(LayerWarpOp, TheWeightMixesOnlyAMaskOfThePicturesSize) {
    const SharedImage src = synthetic_image(48, 40);
    // A folding mesh, so that pixels take several sub-samples.
    graph::ParamMap p = mesh_params();
    p.insert_or_assign("mesh", ParamValue::Text("[0,0,0.3,0.1,0,0, 0,0,-0.3,0,0,0]"));
    const auto plain = run("tervix.layer_warp", p, image_in(src));
    ASSERT_TRUE(plain);

    const auto with_weight = [&](std::uint64_t w, std::uint64_t h, float value) {
        MaskPlane m = MaskPlane::create(w, h);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) m.row(y)[x] = x < w / 2 ? value : 0.0f;
        GatheredInputs in = image_in(src);
        in.push_back({"weight", make_mask_value(std::move(m))});
        return run("tervix.layer_warp", p, std::move(in));
    };
    const auto narrow = with_weight(47, 40, 1.0f);
    ASSERT_TRUE(narrow);
    EXPECT_TRUE(same(**as_image(*plain), 0, **as_image(*narrow)));
    // An all-zero weight gives the plain mean.
    const auto zero = with_weight(48, 40, 0.0f);
    ASSERT_TRUE(zero);
    const auto a = (**as_image(*plain)).values();
    const auto b = (**as_image(*zero)).values();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << i;
    const auto weighted = with_weight(48, 40, 1.0f);
    ASSERT_TRUE(weighted);
    EXPECT_FALSE(same(**as_image(*plain), 0, **as_image(*weighted)));
    for (const float v : (**as_image(*weighted)).values()) ASSERT_TRUE(std::isfinite(v));

    // The weighted road renders every row even in a band.
    const BandFrameGuard frame(BandFrame{48, 40, 8, 16, false, false});
    const auto banded = with_weight(48, 40, 1.0f);
    ASSERT_TRUE(banded);
    EXPECT_EQ((**as_image(*banded)).height, 40u);
}

TEST_F(LayerWarpOp, PictureSpaceWithoutRoomMatchesTheFrameSpaceWarp) {
    RgbaImage img = RgbaImage::create(64, 48);
    for (std::uint64_t y = 0; y < 48; ++y)
        for (std::uint64_t x = 0; x < 64; ++x)
            img.set_pixel(x, y, {float(x) / 64.0f, float(y) / 48.0f, 0.5f, 1.0f});
    const SharedImage src = std::make_shared<const RgbaImage>(std::move(img));
    graph::ParamMap picture = mesh_params(texts({{"space", "picture"}}));
    picture.insert_or_assign("room", ParamValue::Number(0));
    const auto framed = run("tervix.layer_warp", picture, image_in(src));
    const auto frame = run("tervix.layer_warp", mesh_params(), image_in(src));
    ASSERT_TRUE(framed);
    ASSERT_TRUE(frame);
    const auto a = (**as_image(*framed)).values();
    const auto b = (**as_image(*frame)).values();
    ASSERT_EQ(a.size(), b.size());
    // The framed road's coarse grid is four times finer: the two agree to a few hundredths of a
    // pixel (a gradient of 1/64 per pixel).
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-3f) << i;
}

// What a warp operation holds beside its output, measured: the budget's high-water mark over the
// run (output, strip maps, the canvases of picture space, the canvas a mask reads beyond its
// frame) less the output, plus the plan and grid the render builds. The estimate covers it, and
// stays within a quarter of it and the fold scan's scratch once the strip map of the second
// thread is counted in: the estimate counts one map for each thread that may run a strip, while
// on a fast or busy machine one thread often runs every strip and the second never leases its
// map.
TEST_F(LayerWarpOp, TheWorkingEstimateCoversWhatTheRenderHolds) {
    const std::uint64_t w = 640, h = 400;
    const SharedImage src = synthetic_image(w, h);
    const WarpMesh mesh = read_warp_mesh(mesh_params());
    const WarpShapes shapes = parse_warp_shapes(std::string(kShapes));
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    graph::ParamMap picture = mesh_params(texts({{"space", "picture"}}));
    picture.insert_or_assign("room", ParamValue::Number(25));
    const GatheredInputs mask_and_beyond = {
        {"in", NodeValue{std::in_place_index<1>, solid_mask(w, h, 0.5f)}},
        {"beyond", NodeValue{std::in_place_index<1>, solid_mask(2 * w, 2 * h, 0.25f)}}};
    // The plain bytes of the plan and grid of a frame-space or a framed render.
    const auto frame_mesh = [&] {
        const WarpSearchPlan plan = plan_mesh_search(mesh, w, h);
        return warp_plan_bytes(plan) + coarse_grid_bytes(coarse_map_mesh(mesh, w, h, plan.fold));
    };
    const auto frame_shapes = [&] {
        const WarpSearchPlan plan = plan_shapes_search(shapes, w, h);
        return warp_plan_bytes(plan) +
               coarse_grid_bytes(coarse_map_shapes(shapes, w, h, plan.fold));
    };
    const auto framed_mesh = [&] {
        const FramedMesh framed{&mesh, {fw, fh}, {160.0f, 100.0f}, true};
        const WarpSearchPlan plan = plan_mesh_framed_search(framed);
        return warp_plan_bytes(plan) + coarse_grid_bytes(coarse_map_mesh_framed(framed, plan.fold));
    };
    struct Case {
        const char* type;
        graph::ParamMap params;
        GatheredInputs inputs;
        std::uint64_t band_rows;  // 0: the whole frame
        std::function<std::uint64_t()> plain;
    };
    const Case cases[] = {
        {"tervix.grid_warp", mesh_params(), image_in(src), 0, frame_mesh},
        {"tervix.shape_warp", texts({{"shapes", std::string(kShapes)}}), image_in(src), 0,
         frame_shapes},
        {"tervix.layer_warp", texts({{"shapes", std::string(kShapes)}}), image_in(src), 64,
         frame_shapes},
        {"tervix.layer_warp", picture, image_in(src), 0, framed_mesh},
        {"tervix.layer_warp_mask", mesh_params(), mask_and_beyond, 0, frame_mesh},
    };
    tbb::task_arena arena(2);
    for (const Case& c : cases) {
        const graph::Node node = node_of(c.type, "op", c.params);
        const std::uint64_t rows = c.band_rows != 0 ? c.band_rows : h;
        std::uint64_t estimate = 0, peak = 0, output = 0;
        arena.execute([&] {
            const OpFacts* facts = find_op_facts(c.type);
            ASSERT_TRUE(facts && facts->working_bytes) << c.type;
            const auto e = facts->working_bytes(node, w, rows, h);
            ASSERT_TRUE(e) << c.type;
            estimate = *e;
            // Inside a scope the pool's threads charge the same budget.
            auto scope = reserve_memory_scoped(256ull << 20, "warp estimate test");
            ASSERT_TRUE(scope);
            const std::uint64_t before = budget_.budget->allocated_bytes();
            budget_.budget->reset_allocation_high_water();
            std::optional<BandFrameGuard> band;
            if (c.band_rows != 0) band.emplace(BandFrame{w, h, 100, c.band_rows, false, false});
            const OpResult out = dispatch_op(node, c.inputs);
            ASSERT_TRUE(out) << c.type;
            peak = budget_.budget->allocation_high_water() - before;
            if (const SharedImage* image = as_image(*out)) {
                ASSERT_NE(*image, src) << c.type;
                output = (*image)->width * (*image)->height * 16;
            } else {
                output = w * h * 4;
            }
        });
        // Picture space counts its output at the input's size, the rest of its canvas as working.
        const std::uint64_t counted = std::min(output, w * rows * 16);
        const std::uint64_t held = peak - counted + c.plain();
        const std::uint64_t one_map = 36 * w * 8;
        // The fold scan's passing scratch, which the budget does not see.
        const std::uint64_t scan = kProbeCellsPerSide * sizeof(FoldRow) +
                                   kProbeCellsPerSide * kProbeCellsPerSide *
                                       (sizeof(GridCell) + sizeof(WarpRect));
        EXPECT_GE(estimate, held) << c.type << " band " << c.band_rows;
        const std::uint64_t both_maps = held + one_map;
        EXPECT_LE(estimate, both_maps + both_maps / 4 + scan) << c.type << " band " << c.band_rows;
    }
}

TEST(LayerWarpRoom, MarginsAndTheInnerSize) {
    EXPECT_EQ(room_margin(400, 25.0f), 100u);
    EXPECT_EQ(room_margin(300, 25.0f), 75u);
    EXPECT_EQ(room_margin(3, 50.0f), 2u);  // 1.5 rounds away from zero
    EXPECT_EQ(room_margin(400, 250.0f), 400u);
    EXPECT_EQ(room_margin(400, -5.0f), 0u);
    EXPECT_EQ(room_margin(400, std::nanf("")), 0u);
    EXPECT_EQ(inner_size_for_room(600, 25.0f), std::optional<std::uint64_t>(400));
    EXPECT_EQ(inner_size_for_room(601, 25.0f), std::optional<std::uint64_t>(401));
    EXPECT_EQ(inner_size_for_room(2, 25.0f), std::nullopt);
    EXPECT_EQ(inner_size_for_room(77, 0.0f), std::optional<std::uint64_t>(77));
}

TEST_F(LayerWarpOp, PictureSpaceWarpsWithRoomOnPremultipliedColour) {
    RgbaImage img = RgbaImage::filled(400, 300, {0.8f, 0.4f, 0.2f, 0.5f});
    img.set_pixel(399, 299, {0.9f, 0.9f, 0.9f, 0.0f});
    const SharedImage src = std::make_shared<const RgbaImage>(std::move(img));
    // Nothing moves: the picture centred in a transparent margin of a quarter on each side.
    graph::ParamMap idle = texts({{"space", "picture"}, {"room", "40"}});  // text: 25 %
    const auto framed = run("tervix.layer_warp", idle, image_in(src));
    ASSERT_TRUE(framed);
    const RgbaImage& f = **as_image(*framed);
    ASSERT_EQ(f.width, 600u);
    ASSERT_EQ(f.height, 450u);
    EXPECT_EQ(f.pixel(99, 200)[3], 0.0f);
    EXPECT_EQ(f.pixel(100, 75), src->pixel(0, 0));
    EXPECT_EQ(f.pixel(499, 374)[3], 0.0f);
    EXPECT_EQ(f.pixel(498, 374), src->pixel(398, 299));
    EXPECT_EQ(f.pixel(500, 374)[3], 0.0f);

    // A shape turning the middle: unmoved half-transparent pixels keep their colour, a pixel of
    // alpha 0 comes back black, and the result keeps the canvas size.
    graph::ParamMap turn = texts(
        {{"space", "picture"}, {"shapes", R"([{"cx":0.5,"cy":0.5,"radius":0.1,"angle":30}])"}});
    turn.insert_or_assign("room", ParamValue::Number(10));
    const auto turned = run("tervix.layer_warp", turn, image_in(src));
    ASSERT_TRUE(turned);
    const RgbaImage& t = **as_image(*turned);
    ASSERT_EQ(t.width, 480u);
    ASSERT_EQ(t.height, 360u);
    const RgbaPixel kept = t.pixel(40 + 10, 30 + 10);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(kept[c], src->pixel(10, 10)[c], 1e-5f) << c;
    const RgbaPixel clear = t.pixel(40 + 399, 30 + 299);
    EXPECT_EQ(clear[0], 0.0f);
    EXPECT_EQ(clear[3], 0.0f);
    EXPECT_EQ(t.pixel(0, 0)[3], 0.0f);
}

// ---- the mask ----

std::string uniform_mesh_spec(float dx, float dy) {
    const std::string pair = std::to_string(dx) + "," + std::to_string(dy);
    return R"({"kind":"grid","cols":1,"rows":1,"mesh":"[)" + pair + "," + pair + "," + pair + "," +
           pair + R"(]"})";
}

TEST_F(LayerWarpOp, MarginsReachAsFarAsTheSourcesOutsideTheFrame) {
    const graph::Node node = node_of("tervix.layer_warp_mask", "m");
    struct Case {
        std::string spec;
        std::uint64_t w, h;
        LayerWarpMargins margins;
    };
    const Case cases[] = {
        // Content moved half a pixel right: sources 0.5 px left of the frame.
        {uniform_mesh_spec(0.5f / 100.0f, 0.0f), 100, 60, {19, 2}},
        // Scaled up inside the frame: every source inside.
        {R"({"shapes":"[{\"cx\":0.5,\"cy\":0.5,\"radius\":0.2,\"scale\":1.3}]"})", 100, 60, {0, 0}},
        // Far downwards on a 20-pixel-high frame: at most half of it.
        {uniform_mesh_spec(0.0f, 0.4f), 100, 20, {2, 10}},
        // A 3 x 2 frame: the raised margins still stop at half the frame.
        {uniform_mesh_spec(0.3f, 0.0f), 3, 2, {1, 1}},
        {uniform_mesh_spec(0.3f, 0.0f), 0, 20, {0, 0}},
        {R"({"kind":"grid","cols":1,"rows":1,"mesh":"[0.1,0,0.1,0,0.1,0,0.1,0]","edges":"transparent"})",
         100,
         60,
         {0, 0}},
        {R"({"kind":"grid","cols":1,"rows":1,"mesh":"[0.1,0,0.1,0,0.1,0,0.1,0]","space":"picture"})",
         100,
         60,
         {0, 0}},
        {"{\"mesh\":", 100, 60, {0, 0}},
        {"[1,2]", 100, 60, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layer_warp_margins(node, c.spec, c.w, c.h), c.margins) << c.spec;
    EXPECT_EQ(layer_warp_margins(node, std::string(kMaxLayerWarpSpecBytes + 1, ' '), 100, 60),
              (LayerWarpMargins{0, 0}));
}

TEST_F(LayerWarpOp, AMaskReadsBeyondTheFrameFromALargerMask) {
    MaskPlane in = MaskPlane::create(100, 80);
    for (float& v : in.values()) v = 1.0f;
    MaskPlane beyond = MaskPlane::create(120, 100);
    for (std::uint64_t y = 0; y < 100; ++y)
        for (std::uint64_t x = 0; x < 120; ++x) beyond.row(y)[x] = 0.01f * static_cast<float>(x);
    // Content moved 10 px right: output column 4 shows the source 5.5 px left of the frame.
    const WarpField field = mesh_warp_field([] {
        WarpMesh m = identity_warp_mesh(1, 1);
        for (WarpVec& o : m.offsets) o = {10.0f / 100.0f, 0.0f};
        return m;
    }());
    const MaskPlane out = warp_mask_by_field(in, beyond, 10, 10, field);
    ASSERT_EQ(out.width, 100u);
    ASSERT_EQ(out.height, 80u);
    EXPECT_NEAR(out.row(40)[4], 0.04f, 1e-4f);
    EXPECT_NEAR(out.row(40)[50], 1.0f, 1e-5f);

    // Through the operation: offsets (20, 10) for a mask 40 wider and 20 taller.
    MaskPlane wide = MaskPlane::create(140, 100);
    for (std::uint64_t y = 0; y < 100; ++y)
        for (std::uint64_t x = 0; x < 140; ++x) wide.row(y)[x] = 0.01f * static_cast<float>(x);
    const graph::ParamMap p = texts({{"kind", "grid"}, {"mesh", "[0.1,0,0.1,0,0.1,0,0.1,0]"}});
    graph::ParamMap mesh = p;
    mesh.insert_or_assign("cols", ParamValue::Number(1));
    mesh.insert_or_assign("rows", ParamValue::Number(1));
    const auto run_mask = [&](const graph::ParamMap& params, std::optional<MaskPlane> b) {
        GatheredInputs inputs{{"in", make_mask_value(in.clone())}};
        if (b) inputs.push_back({"beyond", make_mask_value(std::move(*b))});
        return run("tervix.layer_warp_mask", params, std::move(inputs));
    };
    const auto with_beyond = run_mask(mesh, wide.clone());
    ASSERT_TRUE(with_beyond);
    EXPECT_NEAR((**as_mask(*with_beyond)).row(40)[4], 0.14f, 1e-4f);
    // Unfitting beyond masks are ignored: the repeated border (1) shows instead.
    const auto plain = run_mask(mesh, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_NEAR((**as_mask(*plain)).row(40)[4], 1.0f, 1e-5f);
    const std::pair<std::uint64_t, std::uint64_t> unfitting[] = {{103, 80}, {100, 80}, {99, 82}};
    for (const auto& [bw, bh] : unfitting) {
        MaskPlane odd = MaskPlane::create(bw, bh);
        const auto r = run_mask(mesh, std::move(odd));
        ASSERT_TRUE(r);
        EXPECT_NEAR((**as_mask(*r)).row(40)[4], 1.0f, 1e-5f);
    }
    graph::ParamMap clear = mesh;
    clear.insert_or_assign("edges", ParamValue::Text("transparent"));
    const auto cleared = run_mask(clear, wide.clone());
    ASSERT_TRUE(cleared);
    EXPECT_EQ((**as_mask(*cleared)).row(40)[4], 0.0f);

    // An image goes the image road, beyond or not; an inactive or picture-space warp returns the
    // very input.
    const SharedImage picture = synthetic_image(100, 80);
    GatheredInputs image_inputs = image_in(picture);
    image_inputs.push_back({"beyond", make_mask_value(wide.clone())});
    const auto image = run("tervix.layer_warp_mask", mesh, image_inputs);
    ASSERT_TRUE(image);
    ASSERT_NE(as_image(*image), nullptr);
    EXPECT_NE(*as_image(*image), picture);
    graph::ParamMap picture_space = mesh;
    picture_space.insert_or_assign("space", ParamValue::Text("picture"));
    for (const graph::ParamMap& params : {picture_space, texts({{"kind", "grid"}})}) {
        const auto same_value = run("tervix.layer_warp_mask", params, image_in(picture));
        ASSERT_TRUE(same_value);
        EXPECT_EQ(*as_image(*same_value), picture);
    }
}

}  // namespace
}  // namespace tervix::engine::test
