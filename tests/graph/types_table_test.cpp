// Selected node types with their labels and ports, and selected parameters with their defaults,
// ranges and options, as tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/node.h"
#include "node_types_fixture.h"

namespace tervix::graph {
namespace {

using types_testing::type;

// Compares selected entries of the registry with tables written out by hand. The first table
// covers whole types: label, number of parameters and both port lists. The second goes down to
// single parameters and fixes default, bounds and options. Both loops find their type through the
// fixture's type(), which records a failure for an unknown id and hands back an empty type, so the
// comparisons that follow have something to read. A deliberate change to a listed type needs the
// matching row changed with it.
struct TypeCase {
    std::string_view id;
    std::string_view label;
    std::size_t params;
    std::vector<PortSpec> inputs;
    std::vector<PortSpec> outputs;
};

// In these constants the last field tells whether the port is optional. They cover the ports that
// recur in the table; others are spelled out in their rows.
const PortSpec kIn{"in", PortKind::Image, false};
const PortSpec kMaskOpt{"mask", PortKind::Mask, true};
// Depth arrives as a Mask port, so it differs from the mask port above by name alone.
const PortSpec kDepthOpt{"depth", PortKind::Mask, true};
const PortSpec kOut{"out", PortKind::Image, false};
// Has the same name as kOut but another kind, so swapping the two in a row makes that row fail.
const PortSpec kMaskOut{"out", PortKind::Mask, false};

TEST(NodeTypes, SelectedTypesHaveTheirLabelsAndPorts) {
    // Port lists are compared in order, so two ports that trade places fail. Labels must match in
    // case too: "warp mask" and "range" are lower case, "Invert Mask" is not. The input of
    // invert_mask is spelled out because it is required, unlike kMaskOpt. In export_layer the
    // names image and mask stand on both sides, since inputs and outputs are separate lists.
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
        // Adds the id to the failures below, whose own output would not tell which row they came
        // from.
        SCOPED_TRACE(c.id);
        const NodeType& t = type(c.id);
        EXPECT_EQ(t.label, c.label);
        // Just the count is compared, so a renamed parameter passes here as long as the number
        // stays the same.
        EXPECT_EQ(t.params.size(), c.params);
        EXPECT_EQ(t.inputs, c.inputs);
        EXPECT_EQ(t.outputs, c.outputs);
    }
}

// Defaults, ranges and options of selected parameters, including the easy-to-miss ones.
struct ParamDefaultsCase {
    // Here type is an id; in the tests, type(...) is the fixture's lookup.
    std::string_view type;
    std::string_view param;
    ParamValue def;
    // Empty braces in a row mean that no bound is set, which is not the same as 0: turn has the
    // minimum 0, hue_curve_on has none.
    std::optional<double> min, max;
    // Stays empty for numbers, booleans and free texts.
    std::vector<std::string> options;
};

TEST(NodeTypes, SelectedParametersHaveTheirDefaultsRangesAndOptions) {
    auto num = [](double v) { return ParamValue::Number(v); };
    auto txt = [](std::string v) { return ParamValue::Text(std::move(v)); };
    // The same name can carry different values in different types, so a row holds for its own type
    // alone. The parameter falloff starts at 1/3 in color_bend, at 0.1 in color_range_mask and at
    // 50 in fog. Saturation runs from 0 to 100 in halation but from -100 to 100 in color_grade.
    // The fit options of blend end with "place", which merge does not have. Defaults are compared
    // without tolerance, so color_bend needs the double nearest to 1/3 and not a shortened 0.333.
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
        // Stops the whole test at the first name that is not found, because the lines below read
        // through the pointer; later rows are then not checked.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->default_value, c.def);
        // An unset bound equals just another unset one, so a minimum of 0 where none is expected
        // fails, and so does the reverse.
        EXPECT_EQ(p->min, c.min);
        EXPECT_EQ(p->max, c.max);
        // Order counts as well as spelling, so moving an option within its list fails here.
        EXPECT_EQ(p->options, c.options);
    }
    // This 19 counts the options of mode, while the 19 in the blend row of the first table counts
    // its parameters. The two can change independently.
    EXPECT_EQ(type("tervix.blend").param("mode")->options.size(), 19u);
    // `model` is a plain text where it is not the depth map's choice.
    for (std::string_view id : {"tervix.inpaint", "tervix.smart_mask"}) {
        const ParamSpec* model = type(id).param("model");
        ASSERT_NE(model, nullptr) << id;
        // A choice also has the kind Text, so the kind alone does not show that this is free text;
        // the empty option list on the next line does.
        EXPECT_EQ(model->kind(), ParamKind::Text);
        EXPECT_TRUE(model->options.empty()) << id;
    }
}

}  // namespace
}  // namespace tervix::graph
