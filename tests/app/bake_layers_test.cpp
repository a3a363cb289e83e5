// The layer bakes' graph checks: the Warp layer's plan and its refusals, and the graph of a
// layer-mask bake with its matte decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/lib/export/bake_layers.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/progress.h"
#include "app/session.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "io/encode/tiff_encode.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

struct Wire {
    std::string from;
    std::string to;
    std::string port;
};

// A graph of (id, type, params) nodes and wires from a node's "out" into a port.
UiGraphWire graph_of(const std::vector<std::tuple<std::string, std::string, std::string>>& nodes,
                     const std::vector<Wire>& wires) {
    std::string text = R"({"graph_id":"g","nodes":[)";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& [id, type, params] = nodes[i];
        text += fmt::format(R"({}{{"id":"{}","type":"{}","enabled":true,"params":{}}})",
                            i == 0 ? "" : ",", id, type, params.empty() ? "{}" : params);
    }
    text += R"(],"connections":[)";
    for (std::size_t i = 0; i < wires.size(); ++i) {
        text += fmt::format(R"({}{{"from":["{}","out"],"to":["{}","{}"]}})", i == 0 ? "" : ",",
                            wires[i].from, wires[i].to, wires[i].port);
    }
    text += "]}";
    auto graph = parse_ui_graph_text(text);
    EXPECT_TRUE(graph) << text;
    return graph ? std::move(*graph) : UiGraphWire{};
}

using Nodes = std::vector<std::tuple<std::string, std::string, std::string>>;

const Nodes kBase = {{"src", "tervix.image_source", ""},
                     {"warp", "tervix.layer_warp", ""},
                     {"layer", "tervix.blend", ""},
                     {"out", "tervix.output", ""}};

Nodes with(Nodes nodes, const Nodes& more) {
    nodes.insert(nodes.end(), more.begin(), more.end());
    return nodes;
}

TEST(WarpBakePlan, TheLayersBelowTheWarpAndTheMaskAreRendered) {
    const std::vector<Wire> plain = {{"src", "layer", "base"},
                                     {"src", "warp", "in"},
                                     {"warp", "layer", "blend"},
                                     {"layer", "out", "in"}};
    auto plan = warp_bake_plan(graph_of(kBase, plain), "layer");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, (std::vector<std::string>{"src", "warp"}));

    std::vector<Wire> masked = plain;
    masked.push_back({"sel", "layer", "mask"});
    plan = warp_bake_plan(graph_of(with(kBase, {{"sel", "tervix.selection_mask", ""}}), masked),
                          "layer");
    ASSERT_TRUE(plan) << plan.error();
    // The mask travels with the warp: the layer's mask is the node the graph adds for that.
    EXPECT_EQ(*plan, (std::vector<std::string>{"src", "warp", "__warp_mask_layer"}));

    // Through a glow and a blur.
    const Nodes styled = with(kBase, {{"glow", "tervix.fx_glow", ""}, {"soft", "tervix.blur", ""}});
    const std::vector<Wire> through = {{"src", "layer", "base"},   {"src", "warp", "in"},
                                       {"warp", "glow", "in"},     {"glow", "soft", "in"},
                                       {"soft", "layer", "blend"}, {"layer", "out", "in"}};
    plan = warp_bake_plan(graph_of(styled, through), "layer");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, (std::vector<std::string>{"src", "soft"}));
}

TEST(WarpBakePlan, RefusalsNameWhatIsWrong) {
    struct Case {
        Nodes nodes;
        std::vector<Wire> wires;
        std::string layer;
        std::string error;
    };
    const std::vector<Wire> plain = {{"src", "layer", "base"},
                                     {"src", "warp", "in"},
                                     {"warp", "layer", "blend"},
                                     {"layer", "out", "in"}};
    const Nodes picture_space = {{"src", "tervix.image_source", ""},
                                 {"warp", "tervix.layer_warp", R"({"space":"picture"})"},
                                 {"layer", "tervix.blend", ""},
                                 {"out", "tervix.output", ""}};
    const std::vector<Case> cases = {
        {kBase, plain, "nothing", "no layer nothing"},
        {kBase, plain, "warp", "no layer warp"},
        // Without a photograph nothing is put below an unwired layer.
        {{{"warp", "tervix.layer_warp", ""},
          {"layer", "tervix.blend", ""},
          {"out", "tervix.output", ""}},
         {{"warp", "layer", "blend"}, {"layer", "out", "in"}},
         "layer",
         "the Warp layer has nothing below it"},
        {kBase,
         {{"src", "layer", "base"}, {"layer", "out", "in"}},
         "layer",
         "the Warp layer has no warp"},
        {picture_space, plain, "layer", "Bake Warp works on a Warp layer"},
        {with(kBase, {{"exp", "tervix.exposure", ""}}),
         {{"src", "layer", "base"},
          {"src", "warp", "in"},
          {"warp", "exp", "in"},
          {"exp", "layer", "blend"},
          {"layer", "out", "in"}},
         "layer",
         "Bake Warp works on a Warp layer"},
        {with(kBase, {{"other", "tervix.blend", ""}}),
         {{"src", "layer", "base"},
          {"src", "other", "base"},
          {"warp", "other", "blend"},
          {"src", "warp", "in"},
          {"other", "layer", "blend"},
          {"layer", "out", "in"}},
         "layer",
         "Bake Warp works on a Warp layer"},
        // A blur left unwired reads the photograph, which is no warp.
        {with(kBase, {{"soft", "tervix.blur", ""}}),
         {{"src", "layer", "base"}, {"soft", "layer", "blend"}, {"layer", "out", "in"}},
         "layer",
         "Bake Warp works on a Warp layer"},
    };
    for (const Case& c : cases) {
        auto plan = warp_bake_plan(graph_of(c.nodes, c.wires), c.layer);
        ASSERT_FALSE(plan) << c.error;
        EXPECT_EQ(plan.error(), c.error);
    }
}

TEST(LayerMaskBakeGraph, TheMaskLosesItsDepthAndTheMatteIsFoundOrPainted) {
    const Nodes nodes = {
        {"src", "tervix.image_source", ""},
        {"sel", "tervix.selection_mask", R"({"regions":" [] "})"},
        {"painted", "tervix.selection_mask", R"({"strokes":"[{\"x\":1}]"})"},
        {"brush", "tervix.brush_mask",
         R"({"base_selection":"{\"regions\":\"[{\\\"r\\\":1}]\"}","depth_on":true})"},
        {"out", "tervix.output", ""}};
    const UiGraphWire graph = graph_of(nodes, {{"src", "out", "in"}});
    const MatteFinder none = [](const UiGraphWire&, std::string_view) { return false; };
    const MatteFinder sel_only = [](const UiGraphWire&, std::string_view id) {
        return id == "sel";
    };
    struct Case {
        std::string selection;
        std::optional<std::string> mask;
        const MatteFinder* finder;
        bool has_matte;
    };
    const std::vector<Case> cases = {
        {"sel", std::nullopt, &none, false},    {"sel", std::nullopt, &sel_only, true},
        {"painted", std::nullopt, &none, true}, {"sel", "brush", &none, true},
        {"sel", "missing", &none, false},       {"sel", "painted", &none, true},
    };
    for (const Case& c : cases) {
        const auto baked = layer_mask_bake_graph(graph, c.selection, c.mask, *c.finder);
        EXPECT_EQ(baked.has_matte, c.has_matte) << c.selection << " " << c.mask.value_or("-");
        ASSERT_EQ(baked.graph.nodes.size(), graph.nodes.size());
        for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
            const UiNode& node = baked.graph.nodes[i];
            const bool is_mask = c.mask && node.id == *c.mask;
            if (is_mask) {
                EXPECT_FALSE(param_switch(node.params, "depth_on")) << node.id;
                EXPECT_NE(ui_param(node.params, "depth_on"), nullptr);
            } else {
                EXPECT_EQ(json::to_json_text(node.params),
                          json::to_json_text(graph.nodes[i].params))
                    << "unchanged: " << node.id;
            }
        }
    }
}

}  // namespace
}  // namespace tervix::app

namespace tervix::app {
namespace {

// src -> the geometry -> "m" (the node whose output the plane is) -> out.
UiGraphWire geometry_chain(std::string_view crop_params) {
    Nodes nodes = {{"src", "tervix.image_source", ""}};
    std::vector<Wire> wires;
    std::string last = "src";
    if (!crop_params.empty()) {
        nodes.emplace_back("crop", "tervix.crop_rotate", std::string(crop_params));
        wires.push_back({"src", "crop", "in"});
        last = "crop";
    }
    nodes.emplace_back("m", "tervix.exposure", "");
    nodes.emplace_back("out", "tervix.output", "");
    wires.push_back({last, "m", "in"});
    wires.push_back({"m", "out", "in"});
    return graph_of(nodes, wires);
}

using BakePlaneMaker = std::function<engine::NodeValue(std::uint64_t, std::uint64_t, bool)>;

constexpr std::uint64_t kW = 64;
constexpr std::uint64_t kH = 48;

// The mask in the photograph's own pixels: a ramp with a bump, values 0..1.
float source_mask(std::uint64_t x, std::uint64_t y) {
    return static_cast<float>((x * 5 + y * 3) % 97) / 96.0f;
}

// The plane the node sees: the source mask carried forward through the graph's geometry.
OwnedPlane forward(const UiGraphWire& graph,
                   const std::function<float(std::uint64_t, std::uint64_t)>& mask) {
    engine::RgbaImage picture = engine::RgbaImage::create(kW, kH);
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < kW; ++x) {
            float* p = picture.data.data() + (y * kW + x) * 4;
            p[0] = p[1] = p[2] = mask(x, y);
            p[3] = 1.0f;
        }
    }
    engine::SourceTable planted;
    const std::string key = "m";
    planted[key] = {std::make_shared<const engine::RgbaImage>(std::move(picture)), 0, false};
    render_geometry_nodes(graph, planted, std::span(&key, 1), PlantFrame{kW, kH}, {});
    const engine::SharedImage& moved = planted[key].image;
    OwnedPlane plane{{}, moved->width, moved->height};
    for (std::uint64_t i = 0; i < moved->width * moved->height; ++i) {
        plane.values.push_back(moved->data[i * 4]);
    }
    return plane;
}

TEST(PlaneToSourceGeometry, AMaskThroughATurnAndACropComesBackOntoItsPixels) {
    const UiGraphWire graph =
        geometry_chain(R"({"turn":1,"crop_x":0.1,"crop_y":0.2,"crop_w":0.6,"crop_h":0.5})");
    const OwnedPlane seen = forward(graph, source_mask);
    ASSERT_NE(seen.width, kW) << "the turn and the crop changed the frame";
    auto back = plane_to_source_geometry(graph, "m", seen, kW, kH);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, kW);
    ASSERT_EQ(back->height, kH);
    // Where the crop kept the photograph: the whole plane of ones comes back as 1.
    auto kept = plane_to_source_geometry(graph, "m",
                                         forward(graph, [](auto, auto) { return 1.0f; }), kW, kH);
    ASSERT_TRUE(kept);
    std::uint64_t inside = 0;
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < kW; ++x) {
            const float k = kept->values[y * kW + x];
            const float v = back->values[y * kW + x];
            if (k > 0.5f) {
                ++inside;
                EXPECT_NEAR(k, 1.0f, 1e-6f);
                EXPECT_NEAR(v, source_mask(x, y), 1.0f / 255.0f) << x << "," << y;
            } else {
                EXPECT_EQ(v, 0.0f) << "cut away: " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(inside, seen.width * seen.height) << "every kept pixel lands on one source pixel";
}

TEST(PlaneToSourceGeometry, ARotationSplatsAndEverythingElseIsLeftAlone) {
    const auto ramp = [](std::uint64_t x, std::uint64_t y) {
        return static_cast<float>(x + 2 * y) / static_cast<float>(kW + 2 * kH);
    };
    const UiGraphWire rotated = geometry_chain(R"({"angle":10})");
    const OwnedPlane seen = forward(rotated, ramp);
    auto back = plane_to_source_geometry(rotated, "m", seen, kW, kH);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->values.size(), kW * kH);
    // Well inside the picture every source pixel is reached and holds about its own value.
    for (std::uint64_t y = kH / 3; y < 2 * kH / 3; ++y) {
        for (std::uint64_t x = kW / 3; x < 2 * kW / 3; ++x) {
            EXPECT_NEAR(back->values[y * kW + x], ramp(x, y), 0.02f) << x << "," << y;
        }
    }
    // No geometry above the node, no source, or a plane of another size: the plane as it was.
    const OwnedPlane small{{0.25f, 0.5f, 0.75f, 1.0f}, 2, 2};
    const std::vector<std::tuple<UiGraphWire, std::uint64_t, std::uint64_t>> untouched = {
        {geometry_chain(""), kW, kH}, {rotated, 0, kH}, {rotated, kW, kH}};
    for (const auto& [graph, width, height] : untouched) {
        auto same = plane_to_source_geometry(graph, "m", small, width, height);
        ASSERT_TRUE(same) << same.error();
        EXPECT_EQ(same->values, small.values);
        EXPECT_EQ(same->width, 2u);
    }
}

TEST(PlaneToSourceGeometry, ARefusedWorkingSetIsTheMemoryText) {
    const UiGraphWire graph = geometry_chain(R"({"turn":1})");
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(1u << 16));
    auto back = plane_to_source_geometry(graph, "m",
                                         OwnedPlane{std::vector<float>(kW * kH), kH, kW}, kW, kH);
    ASSERT_FALSE(back);
    EXPECT_NE(back.error().find("Not enough memory"), std::string::npos) << back.error();
}

TEST(LayerMaskPlanes, BothMasksComeBackToTheSourceBeforeTheyMeet) {
    const UiGraphWire graph = geometry_chain(R"({"turn":1})");
    // The new mask covers the left half of what the node sees, the old one the top half.
    const BakePlaneMaker make = [](std::uint64_t width, std::uint64_t height, bool left) {
        engine::MaskPlane mask = engine::MaskPlane::create(width, height);
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                mask.data[y * width + x] = (left ? x < width / 2 : y < height / 2) ? 1.0f : 0.0f;
            }
        }
        return engine::make_mask_value(std::move(mask));
    };
    const LayerMaskInput added{make(kH, kW, true), "m", 5};
    const LayerMaskInput old{make(kH, kW, false), "m", 9};
    auto baked = bake_layer_mask_plane(graph, added, old, LayerMaskMode::Subtract, kW, kH);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_EQ(baked->plane.width, kW);
    EXPECT_EQ(baked->plane.height, kH);
    EXPECT_EQ(baked->key, layer_mask_raster_key(LayerMaskMode::Subtract, 5, 9));
    // Each source pixel: the old mask kept where the new one is off, through the same turn.
    const OwnedPlane a =
        *plane_to_source_geometry(graph, "m", mask_plane_of_value(added.value), kW, kH);
    const OwnedPlane b =
        *plane_to_source_geometry(graph, "m", mask_plane_of_value(old.value), kW, kH);
    for (std::size_t i = 0; i < kW * kH; ++i) {
        EXPECT_FLOAT_EQ(baked->plane.values[i], b.values[i] * (1.0f - a.values[i])) << i;
    }
    auto replaced =
        bake_layer_mask_plane(graph, added, std::nullopt, LayerMaskMode::Replace, kW, kH);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->plane.values, a.values);
    EXPECT_EQ(replaced->key, layer_mask_raster_key(LayerMaskMode::Replace, 5, std::nullopt));
}

TEST(LayerMaskPlanes, ModesCombineTheNewMaskWithTheOldOne) {
    const OwnedPlane added{{0.0f, 0.25f, 1.0f, NAN}, 2, 2};
    const OwnedPlane old{{0.5f, 0.5f, 0.5f, 0.5f}, 2, 2};
    struct Case {
        LayerMaskMode mode;
        std::optional<OwnedPlane> existing;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {LayerMaskMode::Replace, old, {0.0f, 0.25f, 1.0f, NAN}},
        {LayerMaskMode::Add, old, {0.5f, 0.5f, 1.0f, 0.5f}},
        {LayerMaskMode::Add, std::nullopt, {1.0f, 1.0f, 1.0f, 1.0f}},
        {LayerMaskMode::Subtract, old, {0.5f, 0.375f, 0.0f, NAN}},
        {LayerMaskMode::Subtract, std::nullopt, {1.0f, 0.75f, 0.0f, NAN}},
        // An old mask of another size is resampled first.
        {LayerMaskMode::Add, OwnedPlane{{0.5f}, 1, 1}, {0.5f, 0.5f, 1.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        const OwnedPlane got = combine_layer_mask_planes(added, c.existing, c.mode);
        ASSERT_EQ(got.values.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(got.values[i])) << layer_mask_mode_name(c.mode) << i;
            } else {
                EXPECT_FLOAT_EQ(got.values[i], c.expected[i]) << layer_mask_mode_name(c.mode) << i;
            }
        }
    }
    const std::uint64_t key = layer_mask_raster_key(LayerMaskMode::Add, 255, std::nullopt);
    EXPECT_EQ(key, layer_mask_raster_key(LayerMaskMode::Add, 255, 0));
    EXPECT_EQ(key, base::fnv1a64("layer mask|Add|00000000000000ff|0000000000000000"));
    EXPECT_NE(key, layer_mask_raster_key(LayerMaskMode::Subtract, 255, std::nullopt));
    EXPECT_NE(key, layer_mask_raster_key(LayerMaskMode::Add, 255, 1));
}

}  // namespace
}  // namespace tervix::app

namespace tervix::app {
namespace {

engine::NodeValue flat_picture(std::uint64_t width, std::uint64_t height, float alpha) {
    return engine::make_image_value(
        engine::RgbaImage::filled(width, height, engine::RgbaPixel{0.2f, 0.4f, 0.6f, alpha}));
}

engine::NodeValue flat_mask(std::uint64_t width, std::uint64_t height, float value) {
    engine::MaskPlane mask = engine::MaskPlane::create(width, height);
    std::fill(mask.data.data(), mask.data.data() + mask.data.size(), value);
    return engine::make_mask_value(std::move(mask));
}

BakeTargetResult rendered(engine::NodeValue value, std::uint64_t key) {
    BakeTargetResult out;
    out.value = std::move(value);
    out.key = key;
    return out;
}

struct WarpRoom {
    test_support::TempDir dir{"bake-warp"};
    UiGraphWire graph = graph_of({{"src", "tervix.image_source", ""},
                                  {"warp", "tervix.layer_warp", ""},
                                  {"layer", "tervix.blend", R"({"opacity":30})"},
                                  {"out", "tervix.output", ""}},
                                 {{"src", "layer", "base"},
                                  {"src", "warp", "in"},
                                  {"warp", "layer", "blend"},
                                  {"layer", "out", "in"}});
    std::vector<std::string> messages;
    BakeOperation operation{
        [this](std::string_view, std::uint64_t, std::uint64_t, std::string_view message) {
            messages.emplace_back(message);
        },
        {"Rendering the layers below at full size", "Baking the warp at full size"},
        {"Cutting out what the layer shows", "Saving the picture"}};
};

TEST(BakeWarpCutout, TheWarpIsWrittenAtFullStrengthUnderItsKey) {
    WarpRoom room;
    const std::vector<BakeTargetResult> values = {rendered(flat_picture(8, 6, 1.0f), 11),
                                                  rendered(flat_picture(8, 6, 1.0f), 22)};
    auto file = bake_warp_cutout(room.dir.path(), room.graph, "layer", values, room.operation);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->width, 8u);
    EXPECT_EQ(file->height, 6u);
    EXPECT_EQ(room.messages,
              (std::vector<std::string>{"Cutting out what the layer shows", "Saving the picture"}));
    // The key reads the layer at opacity 100, not its own 30.
    auto built = build_engine_graph(room.graph, graph::engine_node_registry());
    ASSERT_TRUE(built);
    graph::ParamMap params = built->node("layer")->params;
    params.insert_or_assign("opacity", graph::ParamValue::Number(100.0));
    const std::uint64_t key = bake_warp_key(22, 0, layer_params_text(params));
    EXPECT_EQ(file->path, layer_copy_path(room.dir.path(), key).string());
    EXPECT_TRUE(fs::exists(file->path));
    EXPECT_EQ(key, base::fnv1a64("bake warp|0000000000000016|0000000000000000|" +
                                 layer_params_text(params)));
}

TEST(BakeWarpCutout, RefusalsAndCancelsWriteNothing) {
    struct Case {
        std::vector<BakeTargetResult> values;
        std::string error;
    };
    BakeTargetResult failed;
    failed.value = std::unexpected(std::string("render failed: out of paint"));
    const std::vector<Case> cases = {
        {{rendered(flat_picture(8, 6, 1.0f), 1), failed}, "render failed: out of paint"},
        {{rendered(flat_picture(8, 6, 1.0f), 1)}, "nothing rendered"},
        {{rendered(flat_mask(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 1.0f), 2)},
         "the picture below is not a picture"},
        {{rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_mask(8, 6, 1.0f), 2)},
         "the Warp layer's warp is not a picture"},
        {{rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 0.0f), 2)},
         "Nothing to bake: the Warp layer shows nothing"},
        {{rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 1.0f), 2),
          rendered(flat_mask(8, 6, 0.0f), 3)},
         "Nothing to bake: the Warp layer shows nothing"},
    };
    for (const Case& c : cases) {
        WarpRoom room;
        auto file =
            bake_warp_cutout(room.dir.path(), room.graph, "layer", c.values, room.operation);
        ASSERT_FALSE(file) << c.error;
        EXPECT_EQ(file.error(), c.error);
        EXPECT_FALSE(fs::exists(room.dir / "layercopies") &&
                     !fs::is_empty(room.dir / "layercopies"));
    }
    WarpRoom room;
    mark_operation_canceled(room.operation.token());
    const std::vector<BakeTargetResult> values = {rendered(flat_picture(8, 6, 1.0f), 1),
                                                  rendered(flat_picture(8, 6, 1.0f), 2)};
    EXPECT_EQ(
        bake_warp_cutout(room.dir.path(), room.graph, "layer", values, room.operation).error(),
        kBakeCanceledText);
    EXPECT_FALSE(fs::exists(room.dir / "layercopies"));
    WarpRoom other;
    EXPECT_EQ(
        bake_warp_cutout(other.dir.path(), other.graph, "nope", values, other.operation).error(),
        "no layer nope");
}

TEST(BakeWarpCutout, AMaskCutsTheWarpToWhatTheLayerShows) {
    WarpRoom room;
    engine::MaskPlane mask = engine::MaskPlane::create(8, 6);
    for (std::uint64_t y = 2; y < 4; ++y) {
        for (std::uint64_t x = 3; x < 6; ++x) mask.data[y * 8 + x] = 1.0f;
    }
    const std::vector<BakeTargetResult> values = {
        rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 1.0f), 2),
        rendered(engine::make_mask_value(std::move(mask)), 3)};
    auto file = bake_warp_cutout(room.dir.path(), room.graph, "layer", values, room.operation);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->width, 3u);
    EXPECT_EQ(file->height, 2u);
    EXPECT_NEAR(file->box[0], 3.0 / 8.0, 1e-9);
    EXPECT_NEAR(file->box[1], 2.0 / 6.0, 1e-9);
}

}  // namespace
}  // namespace tervix::app

namespace tervix::app {
namespace {

TEST(PrimeLayerFileCache, TheWrittenFileIsInTheSessionUnderItsFileNodeKey) {
    const test_support::TempDir dir("bake-prime");
    const fs::path file = dir / "layer.tif";
    auto encoded = io::encode_tiff16(engine::RgbaImage::filled(6, 4, {0.1f, 0.2f, 0.3f, 1.0f}),
                                     io::Tiff16Options{});
    ASSERT_TRUE(encoded);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()),
               static_cast<std::streamsize>(encoded->size()));
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    prime_layer_file_cache(app, file);
    prime_layer_file_cache(app, dir / "gone.tif");  // ignored
    auto guard = app.session->session.lock();
    ASSERT_TRUE(guard);
    const auto& dims = (*guard)->master_dims_table;
    const auto found = dims.find(file_layer_cache_key(file, "") + "|master");
    ASSERT_NE(found, dims.end());
    EXPECT_EQ(dims.size(), 1u);
}

}  // namespace
}  // namespace tervix::app
