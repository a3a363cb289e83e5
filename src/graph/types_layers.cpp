// Retouching, fills and gradients, layer effects, blending, lens correction, filters and
// output: node types in build order.
#include "graph/types_rows.h"

namespace tervix::graph::types {

namespace {

// Merge offers the first four ways of fitting a layer; only blend can place it.
constexpr std::string_view kBlendFitOptions[] = {"stretch", "fit", "fill", "none", "place"};
// This is a view of the first four entries and not a copy, so it depends on their order. A word
// inserted before "none" would push "none" out of Merge's list, and one placed after "none" would
// be offered by Blend alone.
constexpr Options kMergeFitOptions = std::span(kBlendFitOptions).first(4);
// Nineteen modes, with "normal" as the default in tervix.blend. Merge has no mode row at all, so a
// word added here affects the Blend Mode type only.
constexpr std::string_view kBlendModeOptions[] = {
    "normal",     "multiply",    "screen",       "add",        "overlay",
    "hard_light", "vivid_light", "linear_light", "soft_light", "darken",
    "lighten",    "difference",  "exclusion",    "color_burn", "color_dodge",
    "hue",        "saturation",  "color",        "luminosity"};
// The default "none" goes with neutral-looking defaults: "dist_a", "dist_b" and "dist_c" are 0 and
// "dist_scale" is 1. These coefficient rows exist for every model, so a stored value can remain in
// a coefficient after the model has been changed.
constexpr std::string_view kLensCorrectDistModelOptions[] = {"none", "ptlens", "poly3", "poly5"};
// Each split node yields one part, as the type has a single output list. Getting both takes two
// nodes, one set to "luma" and one to "color", whose results fit the two Image inputs of the join
// type.
constexpr std::string_view kLumaChromaSplitPartOptions[] = {"luma", "color"};
// The "angle" row is declared for all three kinds, not just for "motion". The default radius is 0,
// so a newly added node starts at the bottom of its range.
constexpr std::string_view kBlurKindOptions[] = {"gaussian", "box", "motion"};
// "vivid" is the default, and the radius, intensity and "keep_color" rows are common to both
// modes.
constexpr std::string_view kSharpeningModeOptions[] = {"vivid", "hipass"};
// Here "alpha" is a value of the "part" parameter. The same type also has an input port called
// "alpha"; parameters and ports are kept in separate lists, so the names do not clash.
constexpr std::string_view kExportLayerPartOptions[] = {"rgb", "alpha"};

// tervix.clone
constexpr ParamRow kCloneParams[] = {
    text("strokes", "[]"),
    boolean("heal", false),
};

// tervix.fill
constexpr ParamRow kFillParams[] = {
    text("color", "#808080"),
};

// tervix.gradient
constexpr ParamRow kGradientParams[] = {
    text("color_a", "#000000"),  text("color_b", "#ffffff"),
    num("alpha_a", 100, 0, 100), num("alpha_b", 100, 0, 100),
    num("angle", 0, -180, 180),  text("shape", "linear"),
    num("midpoint", 50, 5, 95),  text("stops"),
};

// tervix.gradient_map
constexpr ParamRow kGradientMapParams[] = {
    text("color_lo", "#000000"), text("color_mid", "#808080"), text("color_hi", "#ffffff"),
    num("midpoint", 50, 1, 99),  num("amount", 100, 0, 100),
};

// tervix.fx_shadow and tervix.fx_glow: the same four rows; the shadow also has an offset.
constexpr ParamRow kFxLayerParams[] = {
    num("size", 12, 0, 250),
    num("opacity", 75, 0, 100),
    text("color", "#000000"),
    boolean("inner", false),
};
// Shadow joins these two rows to the four shared ones and so has 6 parameters, while glow has 4. A
// row added to kFxLayerParams would appear in both effects, and one added here in the shadow only.
constexpr ParamRow kFxShadowOffsetParams[] = {
    num("distance", 8, 0, 250),
    num("angle", 135, -180, 180),
};

// tervix.fx_color_overlay
constexpr ParamRow kFxColorOverlayParams[] = {
    num("opacity", 100, 0, 100),
    text("color", "#808080"),
};

// tervix.fx_gradient_overlay
constexpr ParamRow kFxGradientOverlayParams[] = {
    num("opacity", 100, 0, 100),
    num("angle", 0, -180, 180),
    text("color_a", "#000000"),
    text("color_b", "#ffffff"),
    text("shape", "linear"),
    num("midpoint", 50, 5, 95),
    text("stops"),
};

// tervix.fx_bevel
constexpr ParamRow kFxBevelParams[] = {
    num("size", 6, 0, 100),     num("depth", 100, 0, 400),    num("angle", 135, -180, 180),
    num("opacity", 75, 0, 100), text("highlight", "#ffffff"), text("shadow", "#000000"),
};

// tervix.blend
constexpr ParamRow kBlendParams[] = {
    choice("fit", "stretch", kBlendFitOptions),
    choice("mode", "normal", kBlendModeOptions),
    num("opacity", 100, 0, 100),
    boolean("clip", false),
    text("clip_place"),
    num("warp_bx", 0, -8, 8),
    num("warp_by", 0, -8, 8),
    num("warp_bw", 0, 0, 8),
    num("warp_bh", 0, 0, 8),
    num("warp_x0", 0, -8, 8),
    num("warp_y0", 0, -8, 8),
    num("warp_x1", 0, -8, 8),
    num("warp_y1", 0, -8, 8),
    num("warp_x2", 0, -8, 8),
    num("warp_y2", 0, -8, 8),
    num("warp_x3", 0, -8, 8),
    num("warp_y3", 0, -8, 8),
    num("warp_aspect", 0, 0, 100),
    num("place_pad", 0, 0, 100),
};

// tervix.lens_correct
constexpr ParamRow kLensCorrectParams[] = {
    num("distortion", 0, -100, 100),
    num("ca_red", 0, -100, 100),
    num("ca_blue", 0, -100, 100),
    num("vignette", 0, -100, 100),
    num("vignette_mid", 50, 0, 100),
    choice("dist_model", "none", kLensCorrectDistModelOptions),
    num("dist_a", 0, -2, 2),
    num("dist_b", 0, -2, 2),
    num("dist_c", 0, -2, 2),
    num("dist_scale", 1, 0.1, 4),
    num("tca_vr", 1, 0.5, 1.5),
    num("tca_cr", 0, -0.5, 0.5),
    num("tca_br", 0, -0.5, 0.5),
    num("tca_vb", 1, 0.5, 1.5),
    num("tca_cb", 0, -0.5, 0.5),
    num("tca_bb", 0, -0.5, 0.5),
    num("vig_k1", 0, -3, 3),
    num("vig_k2", 0, -3, 3),
    num("vig_k3", 0, -3, 3),
    text("lens_preset"),
    text("dng_warp"),
};

// tervix.to_display
constexpr ParamRow kToDisplayParams[] = {
    num("gamma", 0, 0, 4),
};

// tervix.to_scene
constexpr ParamRow kToSceneParams[] = {
    num("gamma", 0, 0, 4),
};

// tervix.luma_chroma_split
constexpr ParamRow kLumaChromaSplitParams[] = {
    strict_choice("part", "luma", kLumaChromaSplitPartOptions),
};

// tervix.invert
constexpr ParamRow kInvertParams[] = {
    num("amount", 1, 0, 1),
};

// tervix.blur
constexpr ParamRow kBlurParams[] = {
    num("radius", 0, 0, 200),
    choice("kind", "gaussian", kBlurKindOptions),
    num("angle", 0, -180, 180),
};

// tervix.sharpening
constexpr ParamRow kSharpeningParams[] = {
    num("radius", 3, 0, 200),
    num("intensity", 50, 0, 100),
    num("keep_color", 100, 0, 100),
    choice("mode", "vivid", kSharpeningModeOptions),
};

// tervix.skin_soften
constexpr ParamRow kSkinSoftenParams[] = {
    num("softening", 8, 0, 200),
    num("detail_back", 4, 0, 200),
    num("strength", 50, 0, 100),
};

// tervix.high_pass
constexpr ParamRow kHighPassParams[] = {
    num("radius", 3, 0, 200),
};

// tervix.desaturate
constexpr ParamRow kDesaturateParams[] = {
    num("amount", 1, 0, 1),
};

// tervix.merge
constexpr ParamRow kMergeParams[] = {
    choice("fit", "stretch", kMergeFitOptions),
    num("opacity", 100, 0, 100),
};

// tervix.export_layer
constexpr ParamRow kExportLayerParams[] = {
    text("name"),
    choice("part", "rgb", kExportLayerPartOptions),
    text("source"),
};

// tervix.output
constexpr ParamRow kOutputParams[] = {
    text("format", "jpeg"),
    num("quality", 90, 1, 100),
    num("long_edge", 0, 0, 30000),
    text("color_space", "srgb"),
};

// Only "base" goes without the optional flag, so the node has to work when "blend" is not
// connected. "clip" is an Image port, and the type also has a boolean parameter with the same
// name; they are separate settings, one a connection and the other a switch.
constexpr PortRow kBlendInputs[] = {{"base", PortKind::Image},
                                    {"blend", PortKind::Image, true},
                                    {"mask", PortKind::Mask, true},
                                    {"clip", PortKind::Image, true}};
// "reference" is optional, so the conversion must also be possible from "in" and the "gamma" row
// alone. To Display has no such port and uses the common image input.
constexpr PortRow kToSceneInputs[] = {{"in", PortKind::Image},
                                      {"reference", PortKind::Image, true}};
// "chroma" is an Image, not a Mask, which lets the output of a split node be connected to it
// directly. It may be absent, leaving only "in".
constexpr PortRow kLumaChromaJoinInputs[] = {{"in", PortKind::Image},
                                             {"chroma", PortKind::Image, true}};
// The second layer is called "fg" here but "blend" in the Blend Mode type, so a connection cannot
// be carried from one type to the other by port name alone.
constexpr PortRow kMergeInputs[] = {{"base", PortKind::Image}, {"fg", PortKind::Image, true}};
// None of the three inputs is required, so the node can be in a graph with nothing connected and
// has to allow for that.
constexpr PortRow kExportLayerInputs[] = {{"image", PortKind::Image, true},
                                          {"mask", PortKind::Mask, true},
                                          {"alpha", PortKind::Mask, true}};
// The output names repeat two of the input names. Inputs and outputs are separate lists in a type,
// so a name such as "mask" is only unambiguous together with its direction.
constexpr PortRow kExportLayerOutputs[] = {{"image", PortKind::Image}, {"mask", PortKind::Mask}};
// Output is where a graph ends: its row in the table has an empty output list, so nothing can be
// connected after it. The optional "alpha" comes in as a Mask of its own beside the image.
constexpr PortRow kOutputInputs[] = {{"in", PortKind::Image}, {"alpha", PortKind::Mask, true}};

// The rows are inserted into the registry in this order, after those of the other tables, since
// layer_types stands last in the registry's list. Segments are joined as written: Gradient gets
// its eight own parameters first and the shared kRoiInsetRows after them. Lift and the join type
// have empty segment lists and therefore no parameters. The array name of a port list does not
// matter to the result; only the names, kinds and flags inside it reach the node type.
constexpr TypeRow kLayersTypes[] = {
    {"tervix.clone", "Clone / Heal", {{kCloneParams, kRoiInsetRows}}, kImageIn, kImageOut},
    {"tervix.lift", "Lift", {{}}, kImageIn, kImageOut},
    {"tervix.fill", "Fill", {{kFillParams}}, kImageIn, kImageOut},
    {"tervix.gradient", "Gradient", {{kGradientParams, kRoiInsetRows}}, kImageIn, kImageOut},
    {"tervix.gradient_map", "Gradient Map", {{kGradientMapParams}}, kImageInMask, kImageOut},
    {"tervix.fx_shadow", "Shadow", {{kFxLayerParams, kFxShadowOffsetParams}}, kImageIn, kImageOut},
    {"tervix.fx_glow", "Glow", {{kFxLayerParams}}, kImageIn, kImageOut},
    {"tervix.fx_color_overlay", "Color Overlay", {{kFxColorOverlayParams}}, kImageIn, kImageOut},
    {"tervix.fx_gradient_overlay",
     "Gradient Overlay",
     {{kFxGradientOverlayParams, kRoiInsetRows}},
     kImageIn,
     kImageOut},
    {"tervix.fx_bevel", "Bevel / Emboss", {{kFxBevelParams}}, kImageIn, kImageOut},
    {"tervix.blend", "Blend Mode", {{kBlendParams}}, kBlendInputs, kImageOut},
    {"tervix.lens_correct", "Lens Correction", {{kLensCorrectParams}}, kImageInMask, kImageOut},
    {"tervix.to_display", "To Display", {{kToDisplayParams}}, kImageIn, kImageOut},
    {"tervix.to_scene", "To Scene", {{kToSceneParams}}, kToSceneInputs, kImageOut},
    {"tervix.luma_chroma_split",
     "Luma / Color Split",
     {{kLumaChromaSplitParams}},
     kImageIn,
     kImageOut},
    {"tervix.luma_chroma_join", "Luma / Color Join", {{}}, kLumaChromaJoinInputs, kImageOut},
    {"tervix.invert", "Invert", {{kInvertParams}}, kImageInMask, kImageOut},
    {"tervix.blur", "Blur", {{kBlurParams}}, kImageInMask, kImageOut},
    {"tervix.sharpening", "Sharpening", {{kSharpeningParams}}, kImageInMask, kImageOut},
    {"tervix.skin_soften", "Skin Softening", {{kSkinSoftenParams}}, kImageInMask, kImageOut},
    {"tervix.high_pass", "High Pass", {{kHighPassParams}}, kImageInMask, kImageOut},
    {"tervix.desaturate", "Desaturate", {{kDesaturateParams}}, kImageInMask, kImageOut},
    {"tervix.merge", "Merge", {{kMergeParams}}, kMergeInputs, kImageOut},
    {"tervix.export_layer",
     "Export Layer",
     {{kExportLayerParams}},
     kExportLayerInputs,
     kExportLayerOutputs},
    {"tervix.output", "Output", {{kOutputParams}}, kOutputInputs, {}},
};

}  // namespace

// Nothing else in the file is visible outside it, because the tables sit in an unnamed namespace;
// this function is the way to reach them. A new layer type therefore needs only its arrays and a
// row in kLayersTypes, with no change to the registry code.
std::span<const TypeRow> layer_types() {
    return unpacked_types<kLayersTypes>();
}

}  // namespace tervix::graph::types
