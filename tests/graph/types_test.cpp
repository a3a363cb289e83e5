// The node types (graph::types): their counts, shapes, shared groups and registry behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graph/node.h"

namespace tervix::graph {
namespace {

const NodeRegistry& registry() {
    static const NodeRegistry kRegistry = build_node_registry();
    return kRegistry;
}

const NodeType& type(std::string_view id) {
    const NodeType* t = registry().get(id);
    EXPECT_NE(t, nullptr) << id;
    static const NodeType kEmpty;
    return t ? *t : kEmpty;
}

std::vector<std::string> param_names(const NodeType& t) {
    std::vector<std::string> names;
    for (const auto& p : t.params) names.push_back(p.name);
    return names;
}

bool is_lower(std::string_view s) {
    return std::ranges::none_of(s, [](char c) { return c >= 'A' && c <= 'Z'; });
}

enum class Shape { Number, Boolean, Text, Choice };

Shape shape_of(const ParamSpec& p) {
    switch (p.kind()) {
        case ParamKind::Number:
            return Shape::Number;
        case ParamKind::Bool:
            return Shape::Boolean;
        case ParamKind::Text:
            return p.options.empty() ? Shape::Text : Shape::Choice;
    }
    return Shape::Text;
}

TEST(NodeTypes, Holds112TypesAnd744ParametersByShape) {
    EXPECT_EQ(registry().types.size(), 112u);
    std::map<Shape, int> shapes;
    int total = 0;
    for (const auto& [id, t] : registry().types) {
        for (const auto& p : t.params) {
            ++shapes[shape_of(p)];
            ++total;
        }
    }
    EXPECT_EQ(total, 744);
    EXPECT_EQ(shapes[Shape::Number], 546);
    EXPECT_EQ(shapes[Shape::Text], 98);
    EXPECT_EQ(shapes[Shape::Choice], 50);
    EXPECT_EQ(shapes[Shape::Boolean], 50);
}

TEST(NodeTypes, ElevenChoicesAreStrict) {
    std::set<std::pair<std::string, std::string>> strict;
    for (const auto& [id, t] : registry().types) {
        for (const auto& p : t.params) {
            if (p.strict) strict.emplace(id, p.name);
        }
    }
    const std::set<std::pair<std::string, std::string>> expected = {
        {"tervix.morphology", "mode"},
        {"tervix.alpha_association", "mode"},
        {"tervix.smart_mask", "mode"},
        {"tervix.color_transform", "from"},
        {"tervix.color_transform", "to"},
        {"tervix.compare", "op"},
        {"tervix.logic", "op"},
        {"tervix.math", "op"},
        {"tervix.key_light", "normals"},
        {"tervix.inpaint", "hole"},
        {"tervix.luma_chroma_split", "part"},
    };
    EXPECT_EQ(strict, expected);
}

TEST(NodeTypes, EveryParameterHasOneOfTheFourShapes) {
    for (const auto& [id, t] : registry().types) {
        EXPECT_EQ(t.id, id);
        EXPECT_EQ(t.version, 1u) << id;
        EXPECT_TRUE(id.starts_with("tervix.")) << id;
        std::set<std::string> names;
        for (const auto& p : t.params) {
            SCOPED_TRACE(id + " " + p.name);
            EXPECT_TRUE(names.insert(p.name).second) << "repeated name";
            switch (shape_of(p)) {
                case Shape::Number: {
                    ASSERT_TRUE(p.min && p.max);
                    double d = *p.default_value.as_number();
                    EXPECT_LE(*p.min, d);
                    EXPECT_LE(d, *p.max);
                    EXPECT_FALSE(p.strict);
                    break;
                }
                case Shape::Boolean:
                case Shape::Text:
                    EXPECT_FALSE(p.min || p.max);
                    EXPECT_FALSE(p.strict);
                    if (p.kind() == ParamKind::Text) {
                        EXPECT_TRUE(is_lower(*p.default_value.as_text()));
                    }
                    break;
                case Shape::Choice: {
                    EXPECT_FALSE(p.min || p.max);
                    const std::string& d = *p.default_value.as_text();
                    EXPECT_NE(std::ranges::find(p.options, d), p.options.end()) << d;
                    for (const auto& o : p.options) EXPECT_TRUE(is_lower(o)) << o;
                    break;
                }
            }
        }
        for (const auto* ports : {&t.inputs, &t.outputs}) {
            std::set<std::string> port_names;
            for (const auto& port : *ports) EXPECT_TRUE(port_names.insert(port.name).second) << id;
        }
        for (const auto& out : t.outputs) EXPECT_FALSE(out.optional) << id;
    }
}

TEST(NodeTypes, ColorDefaultsAreLowerCaseHex) {
    int colors = 0;
    for (const auto& [id, t] : registry().types) {
        for (const auto& p : t.params) {
            const std::string* text = p.default_value.as_text();
            if (!text || !text->starts_with('#')) continue;
            ++colors;
            EXPECT_EQ(text->size(), 7u) << id << " " << p.name;
            EXPECT_EQ(text->find_first_not_of("0123456789abcdef", 1), std::string::npos) << *text;
        }
    }
    EXPECT_GT(colors, 0);
}

TEST(NodeTypes, IdsIterateInByteOrderAndLookUpExactly) {
    std::vector<std::string> ids;
    for (const auto& [id, t] : registry().types) ids.push_back(id);
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    EXPECT_EQ(ids.front(), "tervix.alpha_association");
    auto pos = [&](std::string_view id) { return std::ranges::find(ids, id) - ids.begin(); };
    EXPECT_LT(pos("tervix.alpha_association"), pos("tervix.black_white"));
    // A prefix sorts before the longer id.
    EXPECT_LT(pos("tervix.layer_warp"), pos("tervix.layer_warp_mask"));

    EXPECT_NE(registry().get("tervix.exposure"), nullptr);
    EXPECT_EQ(registry().get("tervix.Exposure"), nullptr);
    EXPECT_EQ(registry().get("exposure"), nullptr);
    EXPECT_EQ(registry().get("tervix.exposure "), nullptr);
}

struct TypeCase {
    std::string_view id;
    std::string_view label;
    std::size_t params;
    std::vector<PortSpec> inputs;
    std::vector<PortSpec> outputs;
};

const PortSpec kIn{"in", PortKind::Image, false};
const PortSpec kMaskOpt{"mask", PortKind::Mask, true};
const PortSpec kDepthOpt{"depth", PortKind::Mask, true};
const PortSpec kOut{"out", PortKind::Image, false};
const PortSpec kMaskOut{"out", PortKind::Mask, false};

TEST(NodeTypes, SelectedTypesHaveTheirLabelsAndPorts) {
    const std::vector<TypeCase> cases = {
        {"tervix.image_source", "Image Source", 2, {}, {kOut}},
        {"tervix.standard_color", "Color", 27, {kIn, kMaskOpt}, {kOut}},
        {"tervix.noise", "Grain Field", 6, {kIn}, {kOut}},
        {"tervix.crop_rotate", "Crop & Rotate", 9, {kIn}, {kOut}},
        {"tervix.layer_warp", "Warp", 11, {kIn, {"weight", PortKind::Mask, true}}, {kOut}},
        {"tervix.layer_warp_mask",
         "warp mask",
         11,
         {{"in", PortKind::Mask, false}, {"beyond", PortKind::Mask, true}},
         {kMaskOut}},
        {"tervix.luminance_extract",
         "Luminance Extract",
         0,
         {kIn},
         {{"out", PortKind::Channel, false}}},
        {"tervix.channel_join",
         "Channel Join",
         0,
         {{"r", PortKind::Mask, true},
          {"g", PortKind::Mask, true},
          {"b", PortKind::Mask, true},
          {"alpha", PortKind::Mask, true}},
         {kOut}},
        {"tervix.file", "File", 3, {}, {kOut, {"mask", PortKind::Mask, false}}},
        {"tervix.invert_mask", "Invert Mask", 0, {{"mask", PortKind::Mask, false}}, {kMaskOut}},
        {"tervix.conditional",
         "Conditional",
         0,
         {kIn, {"fg", PortKind::Image, true}, kMaskOpt},
         {kOut}},
        {"tervix.range_mask", "range", 19, {kIn, kDepthOpt}, {kMaskOut}},
        {"tervix.mask_crop", "mask crop", 4, {{"in", PortKind::Mask, false}}, {kMaskOut}},
        {"tervix.channel_extract", "Channel", 1, {kIn}, {kOut}},
        {"tervix.selection_mask", "Selection Mask", 24, {kIn, kDepthOpt}, {kMaskOut}},
        {"tervix.depth_map", "Depth Map", 11, {kIn}, {kOut, {"depth", PortKind::Mask, false}}},
        {"tervix.dof", "Depth of Field", 11, {kIn, kMaskOpt, kDepthOpt}, {kOut}},
        {"tervix.flare", "Lens Flare", 43, {kIn, kMaskOpt, kDepthOpt}, {kOut}},
        {"tervix.recolor",
         "Recolor",
         8,
         {kIn, kMaskOpt, {"by", PortKind::Mask, true}, {"ref", PortKind::Image, true}, kDepthOpt},
         {kOut}},
        {"tervix.paint", "Paint", 6, {kIn, {"clip", PortKind::Mask, true}}, {kOut}},
        {"tervix.fx_bevel", "Bevel / Emboss", 6, {kIn}, {kOut}},
        {"tervix.blend",
         "Blend Mode",
         19,
         {{"base", PortKind::Image, false},
          {"blend", PortKind::Image, true},
          kMaskOpt,
          {"clip", PortKind::Image, true}},
         {kOut}},
        {"tervix.lens_correct", "Lens Correction", 21, {kIn, kMaskOpt}, {kOut}},
        {"tervix.export_layer",
         "Export Layer",
         3,
         {{"image", PortKind::Image, true}, kMaskOpt, {"alpha", PortKind::Mask, true}},
         {{"image", PortKind::Image, false}, {"mask", PortKind::Mask, false}}},
        {"tervix.output", "Output", 4, {kIn, {"alpha", PortKind::Mask, true}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const NodeType& t = type(c.id);
        EXPECT_EQ(t.label, c.label);
        EXPECT_EQ(t.params.size(), c.params);
        EXPECT_EQ(t.inputs, c.inputs);
        EXPECT_EQ(t.outputs, c.outputs);
    }
}

TEST(NodeTypes, OnlyFourTypesOutputAChannelAndNoneTakesOne) {
    std::set<std::string> channel_out;
    for (const auto& [id, t] : registry().types) {
        for (const auto& in : t.inputs) EXPECT_NE(in.kind, PortKind::Channel) << id;
        for (const auto& out : t.outputs) {
            if (out.kind == PortKind::Channel) channel_out.insert(id);
        }
    }
    EXPECT_EQ(channel_out, (std::set<std::string>{"tervix.luminance_extract", "tervix.math",
                                                  "tervix.measure", "tervix.remap"}));
}

TEST(NodeTypes, SharedGroupsAreIdenticalWhereverTheyRecur) {
    const std::vector<std::string> gating = {
        "depth_on",     "depth_invert",     "depth_black",      "depth_white",
        "depth_gamma",  "depth_black_soft", "depth_white_soft", "depth_band",
        "depth_center", "depth_range",      "depth_band_soft"};
    // (type, index of the group's first parameter)
    const std::vector<std::pair<std::string_view, std::size_t>> carriers = {
        {"tervix.range_mask", 0},     {"tervix.selection_mask", 0}, {"tervix.radial_mask", 0},
        {"tervix.linear_mask", 0},    {"tervix.matte_mask", 0},     {"tervix.smart_mask", 0},
        {"tervix.hue_range_mask", 4}, {"tervix.brush_mask", 5},
    };
    const NodeType& first = type("tervix.range_mask");
    for (const auto& [id, at] : carriers) {
        const NodeType& t = type(id);
        ASSERT_GE(t.params.size(), at + gating.size()) << id;
        for (std::size_t i = 0; i < gating.size(); ++i) {
            EXPECT_EQ(t.params[at + i].name, gating[i]) << id;
            EXPECT_EQ(t.params[at + i], first.params[i]) << id;
        }
    }
    // The depth levels group (the five middle rows) closes the depth effects.
    for (std::string_view id : {"tervix.depth_map", "tervix.fog", "tervix.key_light"}) {
        const NodeType& t = type(id);
        ASSERT_GE(t.params.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(t.params[t.params.size() - 5 + i], first.params[2 + i]) << id;
        }
    }
}

TEST(NodeTypes, WarpListsAreEqualButSeparate) {
    NodeRegistry r = build_node_registry();
    NodeType& warp = r.types.at("tervix.layer_warp");
    NodeType& warp_mask = r.types.at("tervix.layer_warp_mask");
    EXPECT_EQ(warp.params, warp_params());
    EXPECT_EQ(warp_mask.params, warp_params());
    EXPECT_EQ(param_names(warp),
              (std::vector<std::string>{"cols", "rows", "cols_u", "rows_v", "mesh", "lattice",
                                        "shapes", "edges", "space", "room", "kind"}));
    warp.params[0].default_value = ParamValue::Number(9);
    EXPECT_EQ(*warp_mask.params[0].default_value.as_number(), 4.0);

    // The simpler warps carry the same rows.
    const NodeType& grid = type("tervix.grid_warp");
    const NodeType& shape = type("tervix.shape_warp");
    auto list = warp_params();
    EXPECT_EQ(grid.params, (std::vector<ParamSpec>{list[0], list[1], list[2], list[3], list[4],
                                                   list[5], list[7]}));
    EXPECT_EQ(shape.params, (std::vector<ParamSpec>{list[6], list[7]}));
    EXPECT_EQ(layer_warp_params(), list);
    for (const auto& p : list) EXPECT_FALSE(p.strict);
}

TEST(NodeTypes, ChromaKeysBeginWithTheKeyColor) {
    EXPECT_EQ(param_names(type("tervix.chroma_key")),
              (std::vector<std::string>{"key_r", "key_g", "key_b", "tolerance", "softness"}));
    EXPECT_EQ(param_names(type("tervix.chroma_key_despill")),
              (std::vector<std::string>{"key_r", "key_g", "key_b", "spill"}));
    auto key = key_color_params();
    ASSERT_EQ(key.size(), 3u);
    EXPECT_EQ(*key[1].default_value.as_number(), 0.694);
    EXPECT_EQ(*key[2].default_value.as_number(), 0.251);
    for (std::string_view id : {"tervix.chroma_key", "tervix.chroma_key_despill"}) {
        const NodeType& t = type(id);
        EXPECT_TRUE(std::equal(key.begin(), key.end(), t.params.begin())) << id;
    }
}

TEST(NodeTypes, ShadowAndGlowShareTheirFirstFourParameters) {
    const NodeType& shadow = type("tervix.fx_shadow");
    const NodeType& glow = type("tervix.fx_glow");
    EXPECT_EQ(param_names(shadow),
              (std::vector<std::string>{"size", "opacity", "color", "inner", "distance", "angle"}));
    ASSERT_EQ(glow.params.size(), 4u);
    EXPECT_TRUE(std::equal(glow.params.begin(), glow.params.end(), shadow.params.begin()));
}

// Defaults, ranges and options of selected parameters, including the easy-to-miss ones.
struct ParamDefaultsCase {
    std::string_view type;
    std::string_view param;
    ParamValue def;
    std::optional<double> min, max;
    std::vector<std::string> options;
};

TEST(NodeTypes, SelectedParametersHaveTheirDefaultsRangesAndOptions) {
    auto num = [](double v) { return ParamValue::Number(v); };
    auto txt = [](std::string v) { return ParamValue::Text(std::move(v)); };
    const std::vector<ParamDefaultsCase> cases = {
        {"tervix.levels", "white", num(1), 0.01, 1, {}},
        {"tervix.levels", "gamma", num(1), 0.1, 10, {}},
        {"tervix.black_white", "ir_sky", num(-2.5), -4, 4, {}},
        {"tervix.black_white", "hue_curve_on", ParamValue::Bool(true), {}, {}, {}},
        {"tervix.crop_rotate", "turn", num(0), 0, 3, {}},
        {"tervix.color_bend", "falloff", num(1.0 / 3.0), 0.15, 2, {}},
        {"tervix.color_range_mask", "falloff", num(0.1), 0, 1, {}},
        {"tervix.fog", "falloff", num(50), 0, 100, {}},
        {"tervix.radial_mask", "feather", num(0.3), 0, 1, {}},
        {"tervix.selection_mask", "antialias", ParamValue::Bool(true), {}, {}, {}},
        {"tervix.depth_map", "size", num(518), 504, 1036, {}},
        {"tervix.dof", "blades", num(6), 3, 9, {}},
        {"tervix.flare", "streak_color", txt("#5aa0ff"), {}, {}, {}},
        {"tervix.flare", "roi_w", num(1), 0, 1, {}},
        {"tervix.paint", "roi_x", num(0), 0, 0.95, {}},
        {"tervix.paint", "roi_h", num(1), 0.05, 1, {}},
        {"tervix.halation", "saturation", num(70), 0, 100, {}},
        {"tervix.color_grade", "saturation", num(0), -100, 100, {}},
        {"tervix.chromatic_adapt", "temperature", num(6500), 1667, 25000, {}},
        {"tervix.chromatic_adapt",
         "illuminant",
         txt("custom"),
         {},
         {},
         {"custom", "d65", "d50", "a", "f2"}},
        {"tervix.view_transform",
         "mode",
         txt("sigmoid"),
         {},
         {},
         {"sigmoid", "filmic", "agx", "aces"}},
        {"tervix.gamut_map", "amount", num(100), 0, 100, {}},
        {"tervix.to_display", "gamma", num(0), 0, 4, {}},
        {"tervix.to_scene", "gamma", num(0), 0, 4, {}},
        {"tervix.blend",
         "fit",
         txt("stretch"),
         {},
         {},
         {"stretch", "fit", "fill", "none", "place"}},
        {"tervix.merge", "fit", txt("stretch"), {}, {}, {"stretch", "fit", "fill", "none"}},
        {"tervix.sharpening", "mode", txt("vivid"), {}, {}, {"vivid", "hipass"}},
        {"tervix.file", "space", txt("scene"), {}, {}, {"scene", "display"}},
        {"tervix.catalog", "space", txt("scene"), {}, {}, {"scene", "display"}},
        {"tervix.layer_warp", "space", txt("frame"), {}, {}, {"frame", "picture"}},
        {"tervix.displacement_map", "edges", txt("clamp"), {}, {}, {"clamp", "transparent"}},
        {"tervix.key_light", "normals", txt("auto"), {}, {}, {"auto", "camera", "model", "off"}},
        {"tervix.grain", "format", txt("35mm"), {}, {}, {"35mm", "645", "6x6", "6x7", "4x5"}},
        {"tervix.noise",
         "pattern",
         txt("standard"),
         {},
         {},
         {"fine", "standard", "coarse", "cinema"}},
        {"tervix.lens_correct", "lens_preset", txt(""), {}, {}, {}},
        {"tervix.inpaint", "hole", txt("wire"), {}, {}, {"wire", "layer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::string(c.param));
        const ParamSpec* p = type(c.type).param(c.param);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->default_value, c.def);
        EXPECT_EQ(p->min, c.min);
        EXPECT_EQ(p->max, c.max);
        EXPECT_EQ(p->options, c.options);
    }
    EXPECT_EQ(type("tervix.blend").param("mode")->options.size(), 19u);
    // `model` is a plain text where it is not the depth map's choice.
    for (std::string_view id : {"tervix.inpaint", "tervix.smart_mask"}) {
        const ParamSpec* model = type(id).param("model");
        ASSERT_NE(model, nullptr) << id;
        EXPECT_EQ(model->kind(), ParamKind::Text);
        EXPECT_TRUE(model->options.empty()) << id;
    }
}

TEST(NodeTypes, EveryBuildIsEqualAndTheEngineCopyIsBuiltOnce) {
    EXPECT_EQ(build_node_registry(), registry());
    std::vector<const NodeRegistry*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &engine_node_registry(); });
    for (auto& t : threads) t.join();
    for (const auto* r : seen) EXPECT_EQ(r, &engine_node_registry());
    EXPECT_EQ(engine_node_registry(), registry());
}

TEST(NodeTypes, InsertReplacesAndHandsBackTheOldType) {
    NodeRegistry r;
    EXPECT_FALSE(r.insert("tervix.a", NodeType{.id = "tervix.a", .label = "first"}));
    auto old = r.insert("tervix.a", NodeType{.id = "tervix.a", .label = "second"});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->label, "first");
    EXPECT_EQ(r.get("tervix.a")->label, "second");
    EXPECT_EQ(r.types.size(), 1u);
}

}  // namespace
}  // namespace tervix::graph
