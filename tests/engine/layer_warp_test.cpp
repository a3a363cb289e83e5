// The layer warp: its parameter reader and the choice between mesh and shapes, the band-safety
// test the planner asks, and the operation's frame-space roads (whole, band, weighted) against the
// grid warp, the whole frame and the unweighted render.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "banded_fixtures.h"
#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/dispatch.h"
#include "engine/layer_warp.h"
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

TEST_F(LayerWarpOp, PictureSpaceIsRefusedUntilItIsBuilt) {
    const auto r = run("tervix.layer_warp", mesh_params(texts({{"space", "picture"}})),
                       image_in(synthetic_image(8, 8)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::NotImplemented);
}

}  // namespace
}  // namespace tervix::engine::test
