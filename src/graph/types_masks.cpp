// Masks, toning, print, tone profile and depth effects: node types in build order.
#include "graph/types_rows.h"

namespace tervix::graph::types {

namespace {

// Declares the mask, toning, print and depth node types as constexpr rows and hands them out as
// one span. Parameter arrays and option lists feed the type table, which joins them with the port
// lists and parameter groups shared through the header. The table is measured and packed during
// compilation, and `mask_types` returns the rows rebuilt from that packed form. The order of the
// rows, and of the parameters within a row, survives packing, so moving a line here changes what
// callers see. Texts are copied into the packed block, so the literals here need no lifetime of
// their own.
constexpr std::string_view kChannelExtractChannelOptions[] = {"luma", "r", "g", "b"};
// The `model` row uses `choice`, which leaves `strict` false, so the row does not ask for a value
// outside this list to be refused. The default is kept as its own text, not as an index:
// reordering the list leaves `v2_small` the default, but renaming the entry means changing the
// default in `kDepthMapParams` too.
constexpr std::string_view kDepthMapModelOptions[] = {"v2_small", "da3_mono_large"};
// Used through `strict_choice`, unlike the other lists in this file, so the row carries `strict` =
// true and packing keeps that flag. Dropping an entry here therefore narrows what the row accepts,
// not just what it lists.
constexpr std::string_view kKeyLightNormalsOptions[] = {"auto", "camera", "model", "off"};

// tervix.range_mask
constexpr ParamRow kRangeMaskParams[] = {
    num("luma_low", 0, 0, 1),    num("luma_high", 1, 0, 1),       num("sat_low", 0, 0, 1),
    num("sat_high", 1, 0, 1),    num("hue_center", 0, -180, 180), num("hue_width", 180, 0, 180),
    num("softness", 0.15, 0, 1), boolean("invert", false),
};

// tervix.mask_crop
constexpr ParamRow kMaskCropParams[] = {
    num("crop_x", 0, 0, 0.95),
    num("crop_y", 0, 0, 0.95),
    num("crop_w", 1, 0.05, 1),
    num("crop_h", 1, 0.05, 1),
};

// tervix.color_bend
constexpr ParamRow kColorBendParams[] = {
    num("src_hue", 0, 0, 360),
    num("src_sat", 0, 0, 1),
    num("dst_hue", 0, 0, 360),
    num("dst_sat", 0, 0, 1),
    num("falloff", 0.3333333333333333, 0.15, 2),
    num("amount", 100, 0, 100),
};

// tervix.split_tone
constexpr ParamRow kSplitToneParams[] = {
    num("shadow_hue", 0, -180, 180),    num("shadow_sat", 0, -100, 100),
    num("highlight_hue", 0, -180, 180), num("highlight_sat", 0, -100, 100),
    num("balance", 0, -100, 100),       num("range_ev", 0, -16, 16),
};

// tervix.paper
constexpr ParamRow kPaperParams[] = {
    num("grade", 2, 0, 5),        num("time", 0, -2, 2), boolean("split", false),
    num("soft", 0, -2, 2),        num("hard", 0, -2, 2), num("dmax", 2.1, 1.4, 2.4),
    num("base", 0, -100, 100),    text("toner"),         num("toning", 0, 0, 100),
    num("crossover", 50, 0, 100),
};

// tervix.tone_profile
constexpr ParamRow kToneProfileParams[] = {
    text("mode", "standard"),          text("curve"),
    num("contrast", 100, 0, 200),      text("film"),
    num("development", 0, -2, 2),      num("highlight_rolloff", 0, 0, 100),
    num("colorfulness", 0, -100, 100), num("baseline_ev", 0, -3, 3),
    num("shadow_toe", 0, 0, 100),
};

// tervix.channel_extract
constexpr ParamRow kChannelExtractParams[] = {
    choice("channel", "luma", kChannelExtractChannelOptions),
};

// tervix.selection_mask
constexpr ParamRow kSelectionMaskParams[] = {
    text("regions", "[]"),
    text("strokes", "[]"),
    text("matte_id"),
    num("feather", 0, 0, 1),
    num("grow", 0, -1, 1),
    num("smooth", 0, 0, 1),
    boolean("invert", false),
    boolean("antialias", true),
    num("border_width", 10, 0, 100),
    num("ramp", 0, -100, 100),
    num("matte_contrast", 25, 0, 100),
    num("matte_reach", 50, 0, 100),
    boolean("feather_guided", false),
};

// tervix.radial_mask
constexpr ParamRow kRadialMaskParams[] = {
    num("center_x", 0.5, -1, 2),
    num("center_y", 0.5, -1, 2),
    num("radius", 0.4, 0.01, 1),
    num("feather", 0.3, 0, 1),
    text("shape"),
    num("aspect", 1, 0.1, 10),
    num("rotation", 0, -180, 180),
    num("shape_amount", 0.5, 0, 1),
    boolean("invert", false),
};

// tervix.linear_mask
constexpr ParamRow kLinearMaskParams[] = {
    num("angle", 90, -180, 180),
    num("position", 0.5, -1, 2),
    num("span", 0.25, 0.02, 1),
    boolean("invert", false),
};

// tervix.color_range_mask
constexpr ParamRow kColorRangeMaskParams[] = {
    text("color", "#ffffff"),
    num("range", 0.2, 0, 1),
    num("falloff", 0.1, 0, 1),
    boolean("invert", false),
};

// tervix.depth_map
constexpr ParamRow kDepthMapParams[] = {
    num("edges", 50, 0, 100),    num("flatten", 25, 0, 100),
    num("near_clip", 0, 0, 40),  num("far_clip", 0, 0, 40),
    num("size", 518, 504, 1036), choice("model", "v2_small", kDepthMapModelOptions),
};

// tervix.fog
constexpr ParamRow kFogParams[] = {
    num("density", 0, 0, 100),    num("start", 0, 0, 100),         num("falloff", 50, 0, 100),
    num("texture", 0, 0, 100),    num("texture_size", 30, 0, 100), num("texture_shift", 0, 0, 100),
    num("fog_level", 72, 0, 100), num("fog_hue", 220, 0, 360),     num("fog_sat", 10, 0, 100),
    num("desat", 0, 0, 100),
};

// tervix.key_light
constexpr ParamRow kKeyLightParams[] = {
    num("strength", 0, -200, 200), num("azimuth", 45, -180, 180),
    num("elevation", 45, 5, 90),   num("ambient", 50, 0, 100),
    num("relief", 30, 1, 100),     boolean("invert", false),
    text("lights", "[]"),          strict_choice("normals", "auto", kKeyLightNormalsOptions),
};

// tervix.dof
constexpr ParamRow kDofParams[] = {
    num("aperture", 0, 0, 100),      num("focus", 0, 0, 100),  num("blades", 6, 3, 9),
    num("blade_curve", 100, 0, 100), num("fringe", 0, 0, 100), num("field_curve", 0, -100, 100),
    num("glow", 0, 0, 100),          num("bubble", 0, 0, 100), num("squeeze", 0, -100, 100),
    num("swirl", 0, 0, 100),         text("character"),
};

// Depth Map needs its own list because it has a second output beside `out`. `depth` has kind Mask,
// the same kind as the optional `depth` inputs in `kImageInDepth` and `kImageInMaskDepth`. Packing
// keeps the port order, so `out` stays at index 0 and `depth` at index 1.
constexpr PortRow kDepthMapOutputs[] = {{"out", PortKind::Image}, {"depth", PortKind::Mask}};

// Segment order fixes parameter order. The gated mask makers put the shared group first:
// `tervix.range_mask` has 11 gating rows and then 8 of its own, 19 in all. Depth effects put the
// five level rows last, so `tervix.fog` has 10 + 5 = 15; `tervix.dof` takes a `depth` input but
// carries no level rows. Unused segments stay empty and add nothing. The output kind does not
// follow from the label: `tervix.channel_extract` yields an Image. The array must stay constexpr
// with static storage, since it is passed by reference as a template argument.
constexpr TypeRow kMasksTypes[] = {
    {"tervix.range_mask", "range", {{kDepthGatingRows, kRangeMaskParams}}, kImageInDepth, kMaskOut},
    {"tervix.mask_crop", "mask crop", {{kMaskCropParams}}, kMaskIn, kMaskOut},
    {"tervix.color_bend", "Color Bend", {{kColorBendParams}}, kImageInMask, kImageOut},
    {"tervix.split_tone", "Split Tone", {{kSplitToneParams}}, kImageInMask, kImageOut},
    {"tervix.paper", "Print", {{kPaperParams}}, kImageInMask, kImageOut},
    {"tervix.tone_profile", "Tone Profile", {{kToneProfileParams}}, kImageInMask, kImageOut},
    {"tervix.channel_extract", "Channel", {{kChannelExtractParams}}, kImageIn, kImageOut},
    {"tervix.selection_mask",
     "Selection Mask",
     {{kDepthGatingRows, kSelectionMaskParams}},
     kImageInDepth,
     kMaskOut},
    {"tervix.radial_mask",
     "Radial Mask",
     {{kDepthGatingRows, kRadialMaskParams}},
     kImageInDepth,
     kMaskOut},
    {"tervix.linear_mask",
     "Linear Mask",
     {{kDepthGatingRows, kLinearMaskParams}},
     kImageInDepth,
     kMaskOut},
    {"tervix.color_range_mask", "Color Range Mask", {{kColorRangeMaskParams}}, kImageIn, kMaskOut},
    {"tervix.depth_map",
     "Depth Map",
     {{kDepthMapParams, kDepthLevelsRows}},
     kImageIn,
     kDepthMapOutputs},
    {"tervix.fog", "Fog", {{kFogParams, kDepthLevelsRows}}, kImageInMaskDepth, kImageOut},
    {"tervix.key_light",
     "Depth Lighting",
     {{kKeyLightParams, kDepthLevelsRows}},
     kImageInMaskDepth,
     kImageOut},
    {"tervix.dof", "Depth of Field", {{kDofParams}}, kImageInMaskDepth, kImageOut},
};

}  // namespace

// The span points into a function-local static that belongs to this table alone, so it stays valid
// until static objects are destroyed at exit and callers must not keep it longer. Concurrent first
// calls are serialised by the language. If unpacking throws, the static stays uninitialised and
// the next call tries again.
std::span<const TypeRow> mask_types() {
    return unpacked_types<kMasksTypes>();
}

}  // namespace tervix::graph::types
