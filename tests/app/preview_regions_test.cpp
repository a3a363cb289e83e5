// The preview road's 1:1 regions without the program: clamping, the insertion point, the planned
// graph, the region's growth, the visible frame and the region source cache.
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
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "app/session.h"
#include "base/fnv.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

SharedImage picture(std::uint64_t width = 2, std::uint64_t height = 2) {
    return std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(width, height));
}

// ---- 1:1 regions ----

// A graph from a compact text: nodes "id:type" (enabled, no parameters) and wires
// "from>to.port".
UiGraphWire ui_graph(const Strings& nodes, const Strings& wires) {
    UiGraphWire graph{"g", {}, {}};
    for (const std::string& text : nodes) {
        const auto colon = text.find(':');
        graph.nodes.push_back(UiNode{text.substr(0, colon), "tervix." + text.substr(colon + 1),
                                     true, json::JsonValue{json::JsonValue::Object{}}});
    }
    for (const std::string& text : wires) {
        const auto arrow = text.find('>');
        const auto dot = text.find('.', arrow);
        graph.connections.push_back(
            UiConnection{{text.substr(0, arrow), "out"},
                         {text.substr(arrow + 1, dot - arrow - 1), text.substr(dot + 1)}});
    }
    return graph;
}

const UiNode* find_node(const UiGraphWire& graph, std::string_view id) {
    for (const UiNode& node : graph.nodes)
        if (node.id == id) return &node;
    return nullptr;
}

TEST(PreviewRegions, RequestedRegionsAreClampedAndNearlyWholeOnesRefused) {
    struct Case {
        std::vector<double> roi;
        std::optional<std::array<double, 4>> clamped;
        bool nearly_whole;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.6, 0.6}, std::array{0.5, 0.5, 0.5, 0.5}, false},
        {{-1, 0.97, 0.01, 0.5}, std::array{0.0, 0.95, 0.05, 0.05}, false},
        {{0, 0, 0.99, 0.99}, std::array{0.0, 0.0, 0.99, 0.99}, true},
        {{0, 0, 0.975, 0.975}, std::array{0.0, 0.0, 0.975, 0.975}, true},
        {{0, 0, 1.0, 0.94}, std::array{0.0, 0.0, 1.0, 0.94}, false},
        {{NAN, 0.1, NAN, 0.2}, std::array{0.0, 0.1, 0.05, 0.2}, false},
        {{0.1, 0.1, 0.5}, std::nullopt, false},
        {{0.1, 0.1, 0.5, 0.5, 0.5}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto clamped = clamp_requested_region(c.roi);
        ASSERT_EQ(clamped.has_value(), c.clamped.has_value()) << c.roi.size();
        if (!clamped) continue;
        const std::array got{clamped->x, clamped->y, clamped->w, clamped->h};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.clamped)[i], 1e-12) << i;
        EXPECT_EQ(region_nearly_whole(*clamped), c.nearly_whole) << c.roi[2];
    }
}

TEST(PreviewRegions, TheCropGoesBelowTheLowestGeometryNodeOfTheMainChain) {
    struct Case {
        std::string what;
        UiGraphWire graph;
        std::optional<std::uint32_t> insertion;
    };
    const Case cases[] = {
        {"no geometry: the topmost wire",
         ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"}), 0},
        {"the wire leaving the crop",
         ui_graph({"s:image_source", "c:crop_rotate", "e:exposure", "o:output"},
                  {"s>c.in", "c>e.in", "e>o.in"}),
         1},
        {"a merge's input is passed over",
         ui_graph({"s:image_source", "m:merge", "o:output"}, {"s>m.base", "m>o.in"}), 1},
        {"all into merges: the wire into the output",
         ui_graph({"s:image_source", "m:merge", "n:merge", "o:output"},
                  {"s>m.base", "m>n.base", "n>o.in"}),
         2},
        {"an output without a main input", ui_graph({"s:image_source", "o:output"}, {"s>o.mask"}),
         std::nullopt},
        {"no nodes", ui_graph({}, {}), std::nullopt},
        {"a loop ends the walk",
         ui_graph({"a:exposure", "b:exposure", "o:output"}, {"a>b.in", "b>a.in", "b>o.in"}), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(region_insertion_connection(c.graph), c.insertion) << c.what;
}

TEST(PreviewRegions, ThePlannedGraphCropsTheMainChainAndItsMasks) {
    UiGraphWire graph = ui_graph({"s:image_source", "g:grain", "c:crop_rotate", "e:exposure",
                                  "k:luminance_range_mask", "o:output", "__roi:exposure"},
                                 {"s>g.in", "g>c.in", "c>e.in", "s>k.in", "k>e.mask", "e>o.in"});
    const UiGraphWire before = graph;
    // The crop counts for itself and everything below it, through any port.
    const std::pair<std::string, bool> upstream[] = {{"c", true},  {"e", true},  {"o", true},
                                                     {"k", false}, {"g", false}, {"nope", false}};
    for (const auto& [id, above] : upstream) EXPECT_EQ(has_crop_upstream(graph, id), above) << id;
    const RegionRect requested{0.25, 0.5, 0.25, 0.25};
    const auto plan = plan_region_render(graph, requested);
    ASSERT_TRUE(plan);
    EXPECT_EQ(ui_graph_json(graph), ui_graph_json(before));

    // The crop takes the next free id and feeds the exposure.
    const UiNode* crop = find_node(plan->graph, "__roi1");
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->type, "tervix.crop_rotate");
    EXPECT_TRUE(is_roi_spliced_node(*crop));
    EXPECT_EQ(param_number(crop->params, "crop_y"), 0.5);
    EXPECT_EQ(param_number(crop->params, "angle"), 0.0);
    const UiGraphIndex index(plan->graph);
    EXPECT_EQ(index.first_into("e", "in")->from_node(), "__roi1");
    EXPECT_EQ(index.first_into("__roi1", "in")->from_node(), "c");
    // The whole-frame mask meets the cropped picture through a mask crop.
    EXPECT_EQ(index.first_into("e", "mask")->from_node(), "__roi_m0");
    EXPECT_EQ(index.first_into("__roi_m0", "in")->from_node(), "k");
    EXPECT_EQ(spliced_roi_mask_target(index, "k"), "__roi_m0");
    // A position-aware node above the crop still learns the region.
    EXPECT_EQ(param_number(find_node(plan->graph, "g")->params, "roi_x"), 0.25);

    // Refreshing writes the snapped region into the spliced nodes and the position-aware ones.
    UiGraphWire copy = plan->graph;
    refresh_region_params(copy, {0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(param_number(find_node(copy, "__roi1")->params, "crop_h"), 0.4);
    EXPECT_EQ(param_number(find_node(copy, "__roi_m0")->params, "crop_x"), 0.1);
    EXPECT_EQ(param_number(find_node(copy, "g")->params, "roi_w"), 0.3);
    EXPECT_EQ(param_number(find_node(copy, "e")->params, "crop_x"), std::nullopt);
}

TEST(PreviewRegions, GraphsThatNeedTheWholeFrameAreNotPlanned) {
    const RegionRect requested{0.25, 0.25, 0.5, 0.5};
    struct Case {
        std::string what;
        UiGraphWire graph;
        bool planned;
    };
    const Case cases[] = {
        {"a per-pixel chain",
         ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"}), true},
        {"a blur below the crop",
         ui_graph({"s:image_source", "e:exposure", "b:blur", "o:output"},
                  {"s>e.in", "e>b.in", "b>o.in"}),
         false},
        {"a blur above the crop",
         ui_graph({"s:image_source", "b:blur", "c:crop_rotate", "e:exposure", "o:output"},
                  {"s>b.in", "b>c.in", "c>e.in", "e>o.in"}),
         true},
        {"a second picture below the crop",
         ui_graph({"s:image_source", "f:file", "c:crop_rotate", "m:blend", "o:output"},
                  {"s>c.in", "c>m.base", "f>m.blend", "m>o.in"}),
         false},
        {"no output input", ui_graph({"s:image_source", "o:output"}, {"s>o.mask"}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan_region_render(c.graph, requested).has_value(), c.planned) << c.what;

    // A layer warp below the crop needs the whole frame only when it moves something.
    struct Warp {
        std::string what;
        bool enabled;
        std::string mesh;
        std::string shapes;
        bool planned;
    };
    const Warp warps[] = {
        {"a still mesh", true, "[0,0,0,0,0,0,0,0]", "", true},
        {"a moving mesh", true, "[0,0,0,0,0,0,0.1,0]", "", false},
        {"a moving mesh switched off", false, "[0,0,0,0,0,0,0.1,0]", "", true},
        {"no mesh and no shapes", true, "", "", true},
    };
    for (const Warp& w : warps) {
        UiGraphWire graph =
            ui_graph({"s:image_source", "c:crop_rotate", "w:layer_warp", "o:output"},
                     {"s>c.in", "c>w.in", "w>o.in"});
        UiNode& warp = graph.nodes[2];
        warp.enabled = w.enabled;
        set_ui_param(warp.params, "kind", json_text("grid"));
        set_ui_param(warp.params, "cols", json_float(1));
        set_ui_param(warp.params, "rows", json_float(1));
        set_ui_param(warp.params, "mesh", json_text(w.mesh));
        // Every node read as reading its own pixel: only the warp's own refusal decides.
        const NodeReach own_pixel = [](const UiNode&) { return std::optional<std::uint64_t>(0); };
        EXPECT_EQ(layer_warp_moves(warp), w.what.starts_with("a moving")) << w.what;
        EXPECT_EQ(plan_region_render(graph, requested, FrameSize{400, 300}, own_pixel).has_value(),
                  w.planned)
            << w.what;
    }
}

// A paint or clone node holding the strokes text.
UiNode stroke_node(std::string id, std::string type, std::string strokes, bool heal = false) {
    UiNode node{std::move(id), "tervix." + std::move(type), true,
                json::JsonValue{json::JsonValue::Object{}}};
    set_ui_param(node.params, "strokes", json_text(std::move(strokes)));
    if (heal) set_ui_param(node.params, "heal", json_bool(true));
    return node;
}

std::array<double, 4> edges_of(const RegionRect& r) {
    return {r.x, r.y, r.x + r.w, r.y + r.h};
}

TEST(PreviewRegionGrowth, MarginsAndStrokesPullInWhatTheRegionNeeds) {
    const UiGraphWire chain =
        ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"});
    const std::unordered_set<std::string> above{"s"};
    const RegionRect quarter{0.25, 0.25, 0.5, 0.5};
    const FrameSize frame{1000, 500};
    struct Case {
        std::string what;
        std::vector<UiNode> strokes;
        RegionRect requested;
        ReachMargin margin;
        std::optional<FrameSize> frame;
        std::optional<std::array<double, 4>> edges;  // x0, y0, x1, y1; none: the whole frame
    };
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
        for (const UiNode& node : c.strokes) graph.nodes.push_back(node);
        const auto grown = grow_preview_region(graph, above, c.requested, c.frame, c.margin);
        ASSERT_EQ(grown.has_value(), c.edges.has_value()) << c.what;
        if (!grown) continue;
        const auto got = edges_of(*grown);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.edges)[i], 1e-9) << c.what;
    }
    // A stroke node above the crop runs on the whole frame: it pulls nothing in.
    UiGraphWire graph = chain;
    graph.nodes.push_back(
        stroke_node("c", "clone", R"([{"points":[[0.7,0.5]],"radius":0.1,"src_dx":0.2}])"));
    const auto kept = grow_preview_region(graph, {"s", "c"}, quarter, std::nullopt, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(edges_of(*kept), edges_of(quarter));
}

TEST(PreviewRegionGrowth, SpatialNodesOfUnknownReachKeepTheWholeFrame) {
    UiGraphWire graph = ui_graph({"s:image_source", "e:exposure", "x:tone_eq", "o:output"},
                                 {"s>e.in", "e>x.in", "x>o.in"});
    set_ui_param(graph.nodes[2].params, "ev_0", json_float(1.0));
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    auto engine_graph = build_engine_graph(set_px_scale_params(graph, 1.0, {}, registry), registry);
    ASSERT_TRUE(engine_graph);
    const NodeReach reach = engine_node_reach(*engine_graph, 320, 240);
    EXPECT_FALSE(reach(graph.nodes[2]));
    EXPECT_EQ(reach(graph.nodes[1]), 0u);
    EXPECT_FALSE(plan_region_render(graph, {0.25, 0.25, 0.5, 0.5}, FrameSize{320, 240}, reach));
}

TEST(PreviewRegionGrowth, TheMarginSumsTheReachOfNodesReadingBeyondTheirPixel) {
    UiGraphWire graph = ui_graph({"e:exposure", "a:sharpen", "b:median", "f:exposure"}, {});
    graph.nodes[3].enabled = false;
    std::vector<const UiNode*> nodes;
    for (const UiNode& node : graph.nodes) nodes.push_back(&node);
    const NodeReach reach = [](const UiNode& node) -> std::optional<std::uint64_t> {
        if (node.type == "tervix.sharpen") return 3;
        if (node.type == "tervix.median") return 9;
        return pointwise_reach(node);
    };
    const auto margin = region_reach_margin(nodes, FrameSize{1000, 500}, reach);
    ASSERT_TRUE(margin);
    EXPECT_DOUBLE_EQ(margin->x, 14.0 / 1000.0);
    EXPECT_DOUBLE_EQ(margin->y, 14.0 / 500.0);
    // Without a usable frame a reach cannot be measured; without any, nothing is needed.
    EXPECT_FALSE(region_reach_margin(nodes, FrameSize{0, 500}, reach));
    EXPECT_TRUE(region_reach_margin(std::span(nodes).first(1), std::nullopt, reach));
    // The default knows only the per-pixel types.
    EXPECT_FALSE(region_reach_margin(nodes, FrameSize{1000, 500}, {}));
}

// A deterministic picture with detail at every scale.
SharedImage textured_picture(std::uint64_t width, std::uint64_t height) {
    auto image = engine::RgbaImage::create(width, height);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t i = 0; i < width * height; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const float noise = static_cast<float>(state >> 40) / static_cast<float>(1u << 24);
        const float ramp = static_cast<float>(i % width) / static_cast<float>(width);
        for (int c = 0; c < 3; ++c)
            image.data[i * 4 + c] = 0.1f + 0.5f * ramp + 0.3f * noise * (c + 1) / 3;
        image.data[i * 4 + 3] = 1.0f;
    }
    return std::make_shared<const engine::RgbaImage>(std::move(image));
}

SharedImage render_ui_graph(const UiGraphWire& ui, const SharedImage& source) {
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    auto graph = build_engine_graph(set_px_scale_params(ui, 1.0, {}, registry), registry);
    if (!graph) throw std::runtime_error(graph.error());
    engine::SourceTable sources;
    sources["s"] = engine::RegisteredSource{source, 1, false};
    engine::Executor executor;
    auto rendered = engine::render_graph(executor, *graph, "o", sources);
    if (!rendered) throw std::runtime_error(rendered.error().message());
    return *engine::as_image(rendered->value);
}

TEST(PreviewRegionGrowth, ASpatialNodeOnAGrownRegionGivesTheWholeFramesPixels) {
    const std::uint64_t width = 320;
    const std::uint64_t height = 240;
    const SharedImage source = textured_picture(width, height);
    const graph::NodeRegistry& registry = graph::engine_node_registry();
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
    for (const Case& c : cases) {
        UiGraphWire graph = ui_graph({"s:image_source", "e:exposure", "x:" + c.type, "o:output"},
                                     {"s>e.in", "e>x.in", "x>o.in"});
        set_ui_param(graph.nodes[1].params, "exposure", json_float(0.3));
        for (const auto& [name, value] : c.params)
            set_ui_param(graph.nodes[2].params, name, json_float(value));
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
        const RegionRect region = snap_region(plan->region, width, height);
        EXPECT_LT(region.x, requested.x) << c.type;
        EXPECT_GT(region.x + region.w, requested.x + requested.w) << c.type;
        refresh_region_params(plan->graph, region);
        const SharedImage part_held = render_ui_graph(plan->graph, source);
        const engine::RgbaImage& part = *part_held;

        const auto x0 = static_cast<std::uint64_t>(std::lround(region.x * width));
        const auto y0 = static_cast<std::uint64_t>(std::lround(region.y * height));
        const auto first_x = static_cast<std::uint64_t>(std::ceil(requested.x * width));
        const auto first_y = static_cast<std::uint64_t>(std::ceil(requested.y * height));
        const auto end_x = static_cast<std::uint64_t>((requested.x + requested.w) * width);
        const auto end_y = static_cast<std::uint64_t>((requested.y + requested.h) * height);
        ASSERT_LE(end_x - x0, part.width) << c.type;
        ASSERT_LE(end_y - y0, part.height) << c.type;
        float worst = 0.0f;
        for (std::uint64_t y = first_y; y < end_y; ++y) {
            for (std::uint64_t x = first_x; x < end_x; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const float a = whole.data[(y * width + x) * 4 + ch];
                    const float b = part.data[((y - y0) * part.width + (x - x0)) * 4 + ch];
                    worst = std::max(worst, std::fabs(a - b));
                }
            }
        }
        // Running sums that start at other rows round differently, far below one 16-bit level.
        EXPECT_LE(worst, 1e-4f) << c.type;
    }
}

TEST(PreviewRegions, TheVisibleFrameFollowsTheCropsAboveTheRegion) {
    UiGraphWire graph = ui_graph({"s:image_source", "c:crop_rotate", "e:exposure", "o:output"},
                                 {"s>c.in", "c>e.in", "e>o.in"});
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    set_ui_param(graph.nodes[1].params, "turn", json_unsigned(1));
    set_ui_param(graph.nodes[1].params, "crop_w", json_float(0.5));
    EXPECT_EQ(region_frame_size(graph, registry, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{2000, 6000}));
    // At a node the frame is what the crops above it leave; the node's own crop is not counted.
    EXPECT_EQ(frame_size_at_node(graph, registry, "e", 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{2000, 6000}));
    EXPECT_EQ(frame_size_at_node(graph, registry, "c", 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{6000, 4000}));
    graph.nodes[1].enabled = false;
    EXPECT_EQ(region_frame_size(graph, registry, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{6000, 4000}));
    // Snapping: whole pixels of the frame, as fractions again.
    const RegionRect snapped = snap_region({0.1234, 0.5, 0.25, 0.25}, 1000, 10);
    EXPECT_DOUBLE_EQ(snapped.x, 0.123);
    EXPECT_DOUBLE_EQ(snapped.h, 0.3);
}

TEST(PreviewRegions, TheRegionSourceCacheIsBoundedByPixels) {
    std::vector<KeyedNodeValue> cache;
    // Mask values that only claim their size: the cache counts pixels, never reads them.
    const auto big = [](std::uint64_t pixels) -> NodeValue {
        engine::MaskPlane plane;
        plane.width = pixels;
        plane.height = 1;
        return std::make_shared<const engine::MaskPlane>(std::move(plane));
    };
    region_cache_store(cache, 1, big(16'000'001));
    EXPECT_TRUE(cache.empty());
    region_cache_store(cache, 1, big(9'000'000));
    region_cache_store(cache, 2, big(10'000'000));
    ASSERT_TRUE(region_cache_lookup(cache, 1));  // 1 is now the newest
    EXPECT_FALSE(region_cache_lookup(cache, 3));
    region_cache_store(cache, 3, big(10'000'000));  // 29 million: the oldest (2) goes
    EXPECT_FALSE(region_cache_lookup(cache, 2));
    EXPECT_TRUE(region_cache_lookup(cache, 1) && region_cache_lookup(cache, 3));
    // One entry stays even past the whole limit; other held values are not counted or dropped.
    cache.push_back(KeyedNodeValue{"other", picture()});
    region_cache_store(cache, 4, big(16'000'000));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(region_cache_lookup(cache, 4));
    EXPECT_EQ(cache.front().key, "other");
}

TEST(PreviewRegions, TheRegionSourceCacheKeepsTheNewestWithinItsLimits) {
    const auto sized = [](std::uint64_t width, std::uint64_t height) -> NodeValue {
        engine::MaskPlane plane;
        plane.width = width;
        plane.height = height;
        return std::make_shared<const engine::MaskPlane>(std::move(plane));
    };
    const auto keys = [](const std::vector<KeyedNodeValue>& cache) {
        std::vector<std::string> out;
        for (const KeyedNodeValue& entry : cache) out.push_back(entry.key);
        return out;
    };
    {
        std::vector<KeyedNodeValue> cache;
        region_cache_store(cache, 1, sized(4000, 4001));  // 16,004,000 pixels: not kept
        EXPECT_TRUE(cache.empty());
        region_cache_store(cache, 1, sized(4000, 4000));  // exactly the entry limit: kept
        EXPECT_EQ(cache.size(), 1u);
    }
    std::vector<KeyedNodeValue> cache;
    region_cache_store(cache, 1, sized(10'000'000, 1));
    region_cache_store(cache, 2, sized(10'000'000, 1));
    ASSERT_EQ(cache.size(), 2u);  // 20 million together
    const std::vector<std::string> first_two = keys(cache);
    region_cache_store(cache, 3, sized(10'000'000, 1));  // 30 million: the oldest goes
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_FALSE(region_cache_lookup(cache, 1));
    EXPECT_EQ(keys(cache)[0], first_two[1]);
    // Putting a key again moves it to the newest end, once.
    region_cache_store(cache, 2, sized(5'000'000, 1));
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(keys(cache)[1], first_two[1]);
    EXPECT_NE(keys(cache)[0], keys(cache)[1]);
}

TEST(PreviewRegions, ASecondRenderOfTheRegionReusesTheCroppedFullSizeInput) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table["img_l"] = PhotoPathEntry{
            (std::filesystem::path(TERVIX_TESTDATA_DIR) / "ui" / "land_3.jpg").string(), false};
    }
    PreviewRequest request;
    request.graph = ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"});
    request.image_id = "img_l";
    request.full_res = true;
    request.roi = std::vector<double>{0.25, 0.25, 0.5, 0.5};
    const auto held_regions = [&] {
        std::vector<const void*> values;
        auto guard = app.session->session.lock();
        if (!guard) return values;
        for (const KeyedNodeValue& entry : (*guard)->keyed_node_values) {
            if (const auto* image = engine::as_image(entry.value)) values.push_back(image->get());
        }
        return values;
    };
    const auto first = render_executor(app, request);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->render.frame, (std::array<std::uint32_t, 2>{600, 450}));
    const auto cropped = held_regions();
    ASSERT_EQ(cropped.size(), 1u);

    // A change below the crop finds the crop's value: the very same buffer stays held.
    set_ui_param(request.graph.nodes[1].params, "exposure", json_float(1.0));
    const auto second = render_executor(app, request);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->image, first->image);
    EXPECT_EQ(held_regions(), cropped);

    // Another region is another entry.
    request.roi = std::vector<double>{0.0, 0.0, 0.5, 0.5};
    ASSERT_TRUE(render_executor(app, request));
    EXPECT_EQ(held_regions().size(), 2u);
}

// ---- the head-hash key ----

TEST(FileHeadKeys, PathsCompareByComponentsAndStampsMustAgree) {
    const struct {
        FileHeadKey a;
        FileHeadKey b;
        bool equal;
    } cases[] = {
        {{"/photos//a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, true},
        {{"/photos/./a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, true},
        {{"/photos/a.jpg/", 10, std::nullopt}, {"/photos/a.jpg", 10, std::nullopt}, true},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 11, 5}, false},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, std::nullopt}, false},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, 6}, false},
        {{"/photos/A.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, false},
        {{"/photos/../a.jpg", 10, 5}, {"/a.jpg", 10, 5}, false},  // ".." is a real step
        {{"photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_keys_equal(c.a, c.b), c.equal) << c.a.path << " " << c.b.path;
        EXPECT_EQ(file_keys_equal(c.b, c.a), c.equal) << c.b.path << " " << c.a.path;
    }
}

TEST(FileHeadKeys, EqualKeysShareOneMemoEntry) {
    const tervix::test_support::TempDir dir("head-key-memo");
    const std::filesystem::path file = dir / "head.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    const auto first = file_head_hash(file, 10, 42);
    ASSERT_TRUE(first);
    const std::size_t entries = file_head_hash_memo_size();
    const std::filesystem::path doubled = dir.path().string() + "//./head.bin";
    EXPECT_EQ(file_head_hash(doubled, 10, 42), first);
    EXPECT_EQ(file_head_hash_memo_size(), entries);
}

// ---- per-key locks of the source caches ----

TEST(KeyLocks, TheRegistryKeepsAKeyUntilTheLastOfItsThreadsReleases) {
    KeyLockRegistry registry;
    auto first = registry.lock("photo-1");
    EXPECT_EQ(registry.size(), 1u);
    std::atomic<int> computing{0};
    std::atomic<int> most{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            auto held = registry.lock("photo-1");
            const int now = ++computing;
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --computing;
        });
    }
    // Another key is not held up by photo-1.
    {
        auto other = registry.lock("photo-2");
        EXPECT_EQ(registry.size(), 2u);
    }
    for (int spin = 0; spin < 200 && registry.size() != 1u; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(registry.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    release_key_lock(first);
    EXPECT_FALSE(first);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(most.load(), 1);  // one thread computed the key at a time
    EXPECT_EQ(registry.size(), 0u);
    release_key_lock(first);  // a second release does nothing
    EXPECT_EQ(registry.size(), 0u);
}

TEST(KeyLocks, AssigningOverAHeldLockReleasesItForTheNextThread) {
    KeyLockRegistry registry;
    auto held = registry.lock("k");
    std::promise<void> got;
    std::thread waiter([&] {
        auto mine = registry.lock("k");
        got.set_value();
    });
    auto future = got.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    held = KeyLock();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    waiter.join();
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace tervix::app
