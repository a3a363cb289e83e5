// The growth of the preview road's 1:1 regions without the program: margins and strokes pull in
// what the region needs, spatial nodes of unknown reach keep the whole frame, the margin sums the
// reach of nodes reading beyond their pixel, and a spatial node on a grown region gives the whole
// frame's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "base/fnv.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "preview_regions_fixture.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {
namespace preview_growth_test {

using namespace std::chrono_literals;
using namespace preview_regions_testing;

// ---- region growth ----

// A paint or clone node holding the strokes text.
UiNode stroke_node(std::string id, std::string type, std::string strokes, bool heal = false) {
    // The node starts with an empty parameter object for the setters to fill. The strokes go in as
    // one JSON text, not as a parsed list, which is what lets a case pass broken text.
    UiNode node{std::move(id), "tervix." + std::move(type), true,
                json::JsonValue{json::JsonValue::Object{}}};
    set_ui_param(node.params, "strokes", json_text(std::move(strokes)));
    if (heal) set_ui_param(node.params, "heal", json_bool(true));
    return node;
}

std::array<double, 4> edges_of(const RegionRect& r) {
    return {r.x, r.y, r.x + r.w, r.y + r.h};
}

// The healing chain shows why one pass over the strokes in their order is not enough. The region
// starts at y 0.26. The second stroke covers 0.21 to 0.29, overlaps it and moves the top to 0.21.
// Only now does the first stroke, covering 0.14 to 0.22, overlap, and it moves the top to 0.14,
// the expected edge.
TEST(PreviewRegionGrowth, MarginsAndStrokesPullInWhatTheRegionNeeds) {
    const UiGraphWire chain =
        ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"});
    const std::unordered_set<std::string> above{"s"};
    // Spans 0.25 to 0.75 on both axes. In the plain clone case the stroke box covers x 0.6 to 0.8,
    // its overlap with the region is 0.6 to 0.75, and the offset of -0.5 takes that to 0.1 to
    // 0.25, so the left edge becomes 0.1. With healing the whole box counts: shifted by 0.2 it
    // covers 0.8 to 1.0, and the right edge becomes 1.0.
    const RegionRect quarter{0.25, 0.25, 0.5, 0.5};
    const FrameSize frame{1000, 500};
    // The margin and the strokes are two separate reasons to grow, and each case uses at most one
    // of them, so a wrong edge points to its cause.
    struct Case {
        std::string what;
        std::vector<UiNode> strokes;
        RegionRect requested;
        ReachMargin margin;
        std::optional<FrameSize> frame;
        std::optional<std::array<double, 4>> edges;  // x0, y0, x1, y1; none: the whole frame
    };
    // A grown region of 0.99 x 0.99 is given up for the whole frame while 0.97 x 0.97 is kept, so
    // the limit lies between them; a whole-frame request with nothing to grow comes back as it is.
    // The touching stroke covers x 0.75 to 1.0, fractions that binary holds exactly, so its
    // overlap has width zero without rounding. The point given as an object, read as the origin
    // with radius 0.3, reaches into the region and pulls it to 0; read as 0.5, 0.5 it would have
    // given 0.2.
    const Case cases[] = {
        {"nothing to grow keeps even a whole-frame request",
         {},
         {0, 0, 1, 1},
         {},
         frame,
         std::array{0.0, 0.0, 1.0, 1.0}},
        {"a margin grows every side",
         {},
         quarter,
         {0.01, 0.02},
         frame,
         std::array{0.24, 0.23, 0.76, 0.77}},
        {"grown to 0.99 x 0.99 is the whole frame",
         {},
         {0.05, 0.05, 0.9, 0.9},
         {0.045, 0.045},
         frame,
         std::nullopt},
        {"grown to 0.97 x 0.97 is kept",
         {},
         {0.05, 0.05, 0.9, 0.9},
         {0.035, 0.035},
         frame,
         std::array{0.015, 0.015, 0.985, 0.985}},
        {"a plain stroke without offset pulls in nothing",
         {stroke_node("p", "paint", R"([{"points":[[0.3,0.3],[0.9,0.3]],"radius":0.01}])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"a stroke that only touches the edge pulls in nothing",
         {stroke_node("c", "clone", R"([{"points":[[0.875,0.5]],"radius":0.125,"src_dx":0.125}])")},
         quarter,
         {},
         std::nullopt,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"a clone stroke pulls in its overlap shifted by the offset",
         {stroke_node("c", "clone", R"([{"points":[[0.7,0.5]],"radius":0.1,"src_dx":-0.5}])")},
         quarter,
         {},
         std::nullopt,
         std::array{0.1, 0.25, 0.75, 0.75}},
        {"a healing clone pulls in its whole box and the box shifted",
         {stroke_node("c", "clone", R"([{"points":[[0.7,0.5]],"radius":0.1,"src_dx":0.2}])", true)},
         quarter,
         {},
         std::nullopt,
         std::array{0.25, 0.25, 1.0, 0.75}},
        {"a healing chain grows along the whole chain",
         {stroke_node("c", "clone",
                      R"([{"points":[[0.2,0.18]],"radius":0.04,"src_dy":0.001},)"
                      R"({"points":[[0.2,0.25]],"radius":0.04,"src_dy":0.001}])",
                      true)},
         {0.15, 0.26, 0.1, 0.1},
         {},
         std::nullopt,
         std::array{0.15, 0.14, 0.25, 0.36}},
        {"a blend stroke of radius 0 has a six-pixel halo around the overlap",
         {stroke_node("p", "paint", R"([{"points":[[0.75,0.5]],"blend":true}])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.759, 0.75}},
        {"an erase stroke has neither halo nor source",
         {stroke_node(
             "p", "paint",
             R"([{"points":[[0.7,0.5]],"radius":0.1,"erase":1,"blur":true,"src_dx":0.2}])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"malformed strokes are skipped",
         {stroke_node("p", "paint", R"({"points":[[0.7,0.5]],"radius":0.1,"blur":true})"),
          stroke_node("q", "paint", R"([{"points":[[0.7,0.5]],"radius":0.1,"blur":true}] tail)"),
          stroke_node("r", "paint", R"([{"points":[]},{"radius":1},3])")},
         quarter,
         {},
         frame,
         std::array{0.25, 0.25, 0.75, 0.75}},
        {"a point given as an object counts as the origin",
         {stroke_node("r", "clone",
                      R"([{"points":[{"x":0.5,"y":0.5}],"radius":0.3,"src_dx":0.0001}])", true)},
         quarter,
         {},
         std::nullopt,
         std::array{0.0, 0.0, 0.75, 0.75}},
    };
    for (const Case& c : cases) {
        UiGraphWire graph = chain;
        // The stroke nodes are added without any connection. Growth goes by the list of nodes and
        // the set of those above the crop, so they count all the same.
        for (const UiNode& node : c.strokes) graph.nodes.push_back(node);
        const auto grown = grow_preview_region(graph, above, c.requested, c.frame, c.margin);
        // No result means that the whole frame has to be rendered. Both sides must agree on this
        // before either value is read.
        ASSERT_EQ(grown.has_value(), c.edges.has_value()) << c.what;
        if (!grown) continue;
        const auto got = edges_of(*grown);
        // The edges are sums of decimal fractions such as 0.25 - 0.02, which binary cannot hold
        // exactly, hence the small tolerance.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.edges)[i], 1e-9) << c.what;
    }
    // A stroke node above the crop runs on the whole frame: it pulls nothing in.
    UiGraphWire graph = chain;
    graph.nodes.push_back(
        stroke_node("c", "clone", R"([{"points":[[0.7,0.5]],"radius":0.1,"src_dx":0.2}])"));
    // With c left out of the set, the overlap 0.6 to 0.75 shifted by 0.2 would move the right edge
    // to 0.95. An untouched region can be compared exactly.
    const auto kept = grow_preview_region(graph, {"s", "c"}, quarter, std::nullopt, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(edges_of(*kept), edges_of(quarter));
}

TEST(PreviewRegionGrowth, SpatialNodesOfUnknownReachKeepTheWholeFrame) {
    UiGraphWire graph = ui_graph({"s:image_source", "e:exposure", "x:tone_eq", "o:output"},
                                 {"s>e.in", "e>x.in", "x>o.in"});
    // Index 2 is the tone_eq node: the tests reach nodes by their place in the list given to
    // ui_graph, so a node put in before it would shift these numbers.
    set_ui_param(graph.nodes[2].params, "ev_0", json_float(1.0));
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    auto engine_graph = build_engine_graph(set_px_scale_params(graph, 1.0, {}, registry), registry);
    ASSERT_TRUE(engine_graph);
    const NodeReach reach = engine_node_reach(*engine_graph, 320, 240);
    // An empty reach means unknown, which is not the same as 0. Zero says that a node reads just
    // its own pixel and needs no margin; unknown leaves no margin that would be large enough.
    EXPECT_FALSE(reach(graph.nodes[2]));
    EXPECT_EQ(reach(graph.nodes[1]), 0u);
    // A single node of unknown reach is enough to refuse the plan, however small the region asked
    // for.
    EXPECT_FALSE(plan_region_render(graph, {0.25, 0.25, 0.5, 0.5}, FrameSize{320, 240}, reach));
}

TEST(PreviewRegionGrowth, TheMarginSumsTheReachOfNodesReadingBeyondTheirPixel) {
    UiGraphWire graph = ui_graph({"e:exposure", "a:sharpen", "b:median", "f:exposure"}, {});
    graph.nodes[3].enabled = false;
    std::vector<const UiNode*> nodes;
    // The list points into graph.nodes, so nodes must not be added to the graph while it is in
    // use: a growing vector may move its elements.
    for (const UiNode& node : graph.nodes) nodes.push_back(&node);
    // Fixed reaches keep the sum independent of the engine's real nodes. The return type has to be
    // written out, since the plain numbers and the optional from pointwise_reach would not deduce
    // to one type.
    const NodeReach reach = [](const UiNode& node) -> std::optional<std::uint64_t> {
        if (node.type == "tervix.sharpen") return 3;
        if (node.type == "tervix.median") return 9;
        return pointwise_reach(node);
    };
    const auto margin = region_reach_margin(nodes, FrameSize{1000, 500}, reach);
    ASSERT_TRUE(margin);
    // The reaches 3 and 9 add up to 12, and the margin expected is 14 pixels, two more than the
    // plain sum. The margin is a fraction of each side, so the same 14 pixels are 0.014 of the
    // width and 0.028 of the height.
    EXPECT_DOUBLE_EQ(margin->x, 14.0 / 1000.0);
    EXPECT_DOUBLE_EQ(margin->y, 14.0 / 500.0);
    // Without a usable frame a reach cannot be measured; without any, nothing is needed.
    EXPECT_FALSE(region_reach_margin(nodes, FrameSize{0, 500}, reach));
    // The first node alone is an exposure with reach 0, so the missing frame does not matter and
    // the result is a margin, not a refusal.
    EXPECT_TRUE(region_reach_margin(std::span(nodes).first(1), std::nullopt, reach));
    // The default knows only the per-pixel types.
    EXPECT_FALSE(region_reach_margin(nodes, FrameSize{1000, 500}, {}));
}

// A deterministic picture with detail at every scale.
SharedImage textured_picture(std::uint64_t width, std::uint64_t height) {
    auto image = engine::RgbaImage::create(width, height);
    // A fixed start value makes each run see the same picture; the unsigned arithmetic below wraps
    // around by definition.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t i = 0; i < width * height; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 24 bits, which a float holds exactly, so the noise lies from 0 up to but
        // not including 1. The blue channel peaks below 0.1 + 0.5 + 0.3 = 0.9, and the noise is
        // weighted by 1/3, 2/3 and 1 so that the channels differ.
        const float noise = static_cast<float>(state >> 40) / static_cast<float>(1u << 24);
        const float ramp = static_cast<float>(i % width) / static_cast<float>(width);
        for (int c = 0; c < 3; ++c)
            image.data[i * 4 + c] = 0.1f + 0.5f * ramp + 0.3f * noise * (c + 1) / 3;
        image.data[i * 4 + 3] = 1.0f;
    }
    return std::make_shared<const engine::RgbaImage>(std::move(image));
}

// Renders the node "o" from a source registered as "s", so the graphs passed in must use these two
// ids. Failures are thrown because a function with a result cannot use ASSERT; gtest reports the
// exception as a failed test.
SharedImage render_ui_graph(const UiGraphWire& ui, const SharedImage& source) {
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    auto graph = build_engine_graph(set_px_scale_params(ui, 1.0, {}, registry), registry);
    if (!graph) throw std::runtime_error(graph.error());
    engine::SourceTable sources;
    sources["s"] = engine::RegisteredSource{source, 1, false};
    // A new executor for each call, so the render of the region cannot take results kept from the
    // render of the whole frame.
    engine::Executor executor;
    auto rendered = engine::render_graph(executor, *graph, "o", sources);
    if (!rendered) throw std::runtime_error(rendered.error().message());
    // Returns its own share of the picture, which keeps the pixels alive after the executor and
    // the graph are gone.
    return *engine::as_image(rendered->value);
}

TEST(PreviewRegionGrowth, ASpatialNodeOnAGrownRegionGivesTheWholeFramesPixels) {
    const std::uint64_t width = 320;
    const std::uint64_t height = 240;
    const SharedImage source = textured_picture(width, height);
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    // Covers pixels 96 to 176 across and 84 to 156 down, which leaves at least 84 pixels on every
    // side for the region to grow into. Nearer to an edge, growth could be cut off by the frame.
    const RegionRect requested{0.3, 0.35, 0.25, 0.3};
    struct Case {
        std::string type;
        std::vector<std::pair<std::string, double>> params;
    };
    const Case cases[] = {
        {"clarity", {{"clarity", 40}}},
        {"detail", {{"texture", 50}, {"clarity", 30}}},
        {"detail_eq", {{"fine", 50}, {"small", 40}}},
        // Grown by their halo terms.
        {"sharpen", {{"amount", 80}, {"radius", 1.5}}},
        {"blur", {{"radius", 3}}},
        {"blur", {{"radius", 12}}},
        {"median", {{"radius", 2}}},
        {"high_pass", {{"radius", 3}}},
        {"sharpening", {{"amount", 60}, {"radius", 2}}},
        {"skin_soften", {{"softening", 4}}},
    };
    // Each node type is rendered twice, over the whole frame and over the planned region, and the
    // two are compared inside the requested part. A reach reported too small shows up as a
    // difference near the border of that part.
    for (const Case& c : cases) {
        UiGraphWire graph = ui_graph({"s:image_source", "e:exposure", "x:" + c.type, "o:output"},
                                     {"s>e.in", "e>x.in", "x>o.in"});
        set_ui_param(graph.nodes[1].params, "exposure", json_float(0.3));
        for (const auto& [name, value] : c.params)
            set_ui_param(graph.nodes[2].params, name, json_float(value));
        // The shared pointer is kept in a variable because the reference below points into the
        // picture it owns.
        const SharedImage whole_held = render_ui_graph(graph, source);
        const engine::RgbaImage& whole = *whole_held;

        auto engine_graph =
            build_engine_graph(set_px_scale_params(graph, 1.0, {}, registry), registry);
        ASSERT_TRUE(engine_graph) << c.type;
        const NodeReach reach = engine_node_reach(*engine_graph, width, height);
        const auto pixels = reach(graph.nodes[2]);
        ASSERT_TRUE(pixels) << c.type;
        EXPECT_GT(*pixels, 0u) << c.type;
        auto plan =
            plan_region_render(graph, requested, FrameSize{width * 1.0, height * 1.0}, reach);
        ASSERT_TRUE(plan) << c.type;
        // The planned edges are fractions and may fall between pixels. The snapped region is the
        // one used from here on, both for the render and for finding its pixels in the whole
        // frame.
        const RegionRect region = snap_region(plan->region, width, height);
        // The region must really have grown to the left and to the right, otherwise the comparison
        // would say nothing about the margin.
        EXPECT_LT(region.x, requested.x) << c.type;
        EXPECT_GT(region.x + region.w, requested.x + requested.w) << c.type;
        // Has to come after the snapping and before the render, so that the parameters which
        // depend on the region match the one that is rendered.
        refresh_region_params(plan->graph, region);
        const SharedImage part_held = render_ui_graph(plan->graph, source);
        const engine::RgbaImage& part = *part_held;

        // Rounds to the nearest pixel because a snapped edge multiplied back by the width can land
        // a hair below its whole number, and a plain cast would then lose a pixel and shift the
        // comparison.
        const auto x0 = static_cast<std::uint64_t>(std::lround(region.x * width));
        const auto y0 = static_cast<std::uint64_t>(std::lround(region.y * height));
        // The start is rounded up and the end is cut down, so inexact products can at most drop a
        // border row or column and never add a pixel from outside the request.
        const auto first_x = static_cast<std::uint64_t>(std::ceil(requested.x * width));
        const auto first_y = static_cast<std::uint64_t>(std::ceil(requested.y * height));
        const auto end_x = static_cast<std::uint64_t>((requested.x + requested.w) * width);
        const auto end_y = static_cast<std::uint64_t>((requested.y + requested.h) * height);
        // Keeps the loop inside the part: without these two checks a region that came out too
        // small would be read past its row or past its end.
        ASSERT_LE(end_x - x0, part.width) << c.type;
        ASSERT_LE(end_y - y0, part.height) << c.type;
        // Just the largest difference is kept, so a broken node type gives one message and not one
        // for each pixel and channel.
        float worst = 0.0f;
        for (std::uint64_t y = first_y; y < end_y; ++y) {
            for (std::uint64_t x = first_x; x < end_x; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const float a = whole.data[(y * width + x) * 4 + ch];
                    // The same pixel sits at a different place in the part, which has its own
                    // width and origin. If the region began at column 90, column 96 of the whole
                    // frame would be column 6 here.
                    const float b = part.data[((y - y0) * part.width + (x - x0)) * 4 + ch];
                    worst = std::max(worst, std::fabs(a - b));
                }
            }
        }
        // Running sums that start at other rows round differently, far below one 16-bit level.
        EXPECT_LE(worst, 1e-4f) << c.type;
    }
}

}  // namespace preview_growth_test
}  // namespace
}  // namespace tervix::app
