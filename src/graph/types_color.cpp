// Flare, halation, inpainting, masks, colour and tone tools, paint: node types in build order.
#include "graph/types_rows.h"

namespace tervix::graph::types {

namespace {

// The strict_choice row "hole" of tervix.inpaint takes its default, "wire", from this list. The
// default is written out as a word in the row, not as an index, so renaming an entry here means
// changing the row as well.
constexpr std::string_view kInpaintHoleOptions[] = {"wire", "layer"};
// Used by the "mode" row of tervix.smart_mask, with "click" as the default. The type's other rows,
// such as "prompts", "regions" and "threshold", are declared whatever the mode is, so adding a
// mode here does not add or hide a parameter.
constexpr std::string_view kSmartMaskModeOptions[] = {"click", "subject", "sky"};
// The default is "custom", and the "temperature" row stands beside the choice with its own default
// of 6500 in a range of 1667 to 25000. Both are plain parameters in the table: nothing here links
// a named illuminant to a temperature, so code that reads one must decide for itself how it treats
// the other.
constexpr std::string_view kChromaticAdaptIlluminantOptions[] = {"custom", "d65", "d50", "a", "f2"};
// The default is "sigmoid". The rows "exposure_ev", "contrast" and "white_ev" are shared by all
// four modes, so their ranges have to suit each of them; a range that should hold for one mode
// only cannot be expressed in this table.
constexpr std::string_view kViewTransformModeOptions[] = {"sigmoid", "filmic", "agx", "aces"};

// tervix.flare
constexpr ParamRow kFlareParams1[] = {
    num("intensity", 100, 0, 300),
    num("temp", 0, -100, 100),
    num("size", 6, 0, 30),
    num("softness", 50, 0, 100),
    num("rays", 0, 0, 32),
    num("ray_length", 30, 0, 100),
    num("ray_softness", 30, 0, 100),
    num("rotation", 0, 0, 360),
    num("ghosts", 0, 0, 16),
    num("ghost_spacing", 100, 10, 200),
    num("ghost_size", 6, 0, 30),
    num("blades", 7, 3, 12),
    num("dispersion", 30, 0, 100),
    num("ghost_opacity", 60, 0, 100),
    num("anamorphic", 0, 0, 100),
    num("streak_size", 1.5, 0.2, 8),
    num("streak_length", 60, 10, 300),
    num("streak_taper", 30, 0, 100),
    num("streak_angle", 0, -90, 90),
    num("streak_offset", 0, -50, 50),
    num("streak_shift", 0, -50, 50),
    num("streak_noise", 0, 0, 100),
    num("veil", 20, 0, 100),
    num("veil_radius", 40, 5, 100),
    num("veil_depth", 0, -100, 100),
    num("occlusion", 100, 0, 100),
    num("occlusion_soft", 30, 0, 100),
    num("rig", 1, 0, 1),
    num("bright", 0, 0, 1),
    num("spot_threshold", 5, 0, 12),
    num("spot_count", 6, 1, 16),
    num("spot_min_size", 0.5, 0, 10),
    num("spot_strength", 100, 0, 300),
};

// tervix.flare
constexpr ParamRow kFlareParams2[] = {
    text("lights", "[]"),    text("spots", "[]"),
    text("spots_off", "[]"), text("streak_color", "#5aa0ff"),
    text("streak_stops"),    text("preset"),
};

// tervix.halation
constexpr ParamRow kHalationParams1[] = {
    num("threshold", 50, 0, 100),  num("background", 50, 0, 100), num("by_depth", 0, -100, 100),
    num("radius", 4, 0.5, 30),     num("diffusion", 60, 0, 100),  num("hue", 18, 0, 360),
    num("saturation", 70, 0, 100), num("blue_comp", 0, 0, 100),   num("amount", 100, 0, 300),
    num("mix", 100, 0, 100),       num("bloom", 0, 0, 100),       num("bloom_radius", 20, 5, 60),
};

// tervix.halation
constexpr ParamRow kHalationParams2[] = {
    text("format", "35mm"),
    text("view"),
};

// tervix.inpaint
constexpr ParamRow kInpaintParams[] = {
    text("fill_id"),
    text("model"),
    strict_choice("hole", "wire", kInpaintHoleOptions),
};

// tervix.matte_mask
constexpr ParamRow kMatteMaskParams[] = {
    text("layer"),
    text("names", "[]"),
    text("regions", "[]"),
    num("feather", 0, 0, 100),
    boolean("invert", false),
};

// tervix.smart_mask
constexpr ParamRow kSmartMaskParams[] = {
    strict_choice("mode", "click", kSmartMaskModeOptions),
    text("prompts", "[]"),
    text("model"),
    text("regions", "[]"),
    num("threshold", 50, 0, 100),
    num("feather", 0, 0, 100),
    num("expand", 0, -100, 100),
    boolean("invert", false),
};

// tervix.hue_range_mask
constexpr ParamRow kHueRangeMaskParams[] = {
    num("band_center", 30, 0, 360),
    num("hue_range", 60, 0, 180),
    num("hue_falloff", 30, 0, 120),
    boolean("invert", false),
};

// tervix.color_grade
constexpr ParamRow kColorGradeParams[] = {
    num("hue_shift", 0, -180, 180),
    num("saturation", 0, -100, 100),
    num("vibrance", 0, -100, 100),
    num("exposure", 0, -3, 3),
    num("uniformity", 0, 0, 100),
    num("band_center", 30, 0, 360),
    text("curves"),
};

// tervix.chromatic_adapt
constexpr ParamRow kChromaticAdaptParams[] = {
    choice("illuminant", "custom", kChromaticAdaptIlluminantOptions),
    num("temperature", 6500, 1667, 25000),
    num("strength", 100, 0, 100),
};

// tervix.channel_mixer
constexpr ParamRow kChannelMixerParams[] = {
    num("mix_rr", 100, -200, 200), num("mix_rg", 0, -200, 200),   num("mix_rb", 0, -200, 200),
    num("mix_gr", 0, -200, 200),   num("mix_gg", 100, -200, 200), num("mix_gb", 0, -200, 200),
    num("mix_br", 0, -200, 200),   num("mix_bg", 0, -200, 200),   num("mix_bb", 100, -200, 200),
    num("preserve_gray", 1, 0, 1),
};

// tervix.lut
constexpr ParamRow kLutParams[] = {
    text("path"),
    num("amount", 100, 0, 100),
};

// tervix.color_console
constexpr ParamRow kColorConsoleParams[] = {
    text("bands"),
    num("smoothing", 50, 0, 100),
};

// tervix.recolor
constexpr ParamRow kRecolorParams[] = {
    text("curves"),
    num("neutral_guard", 10, 0, 100),
    num("smoothing", 50, 0, 100),
    num("around_radius", 15, 2, 50),
    text("by_mask"),
    text("hue_hue_mode"),
    text("surfaces"),
    text("pairs"),
};

// tervix.tone_eq
constexpr ParamRow kToneEqParams[] = {
    num("ev_m4", 0, -2, 2),       num("ev_m3", 0, -2, 2), num("ev_m2", 0, -2, 2),
    num("ev_m1", 0, -2, 2),       num("ev_0", 0, -2, 2),  num("ev_p1", 0, -2, 2),
    num("ev_p2", 0, -2, 2),       num("ev_p3", 0, -2, 2), num("ev_p4", 0, -2, 2),
    num("smoothing", 50, 0, 100), text("points"),         num("range_shift", 0, -4, 4),
    text("eq_interp"),
};

// tervix.view_transform
constexpr ParamRow kViewTransformParams[] = {
    choice("mode", "sigmoid", kViewTransformModeOptions),
    num("exposure_ev", 0, -4, 4),
    num("contrast", 100, 25, 300),
    num("white_ev", 6, 1, 10),
};

// tervix.gamut_map
constexpr ParamRow kGamutMapParams[] = {
    num("amount", 100, 0, 100),
};

// tervix.brush_mask
constexpr ParamRow kBrushMaskParams[] = {
    text("strokes", "[]"),  boolean("invert", false),      text("matte_id"),
    text("base_selection"), boolean("base_invert", false),
};

// tervix.paint
constexpr ParamRow kPaintParams[] = {
    text("strokes", "[]"),
    boolean("heal", false),
};

// Each port is a name, a kind and an optional flag. "in" leaves the flag out and takes PortRow's
// default, while the other four set it to true. "depth" and "by" are declared as Mask ports,
// although "ref" is an Image port, so the kind has to be read from the row and not inferred from
// the name. The list is local because its combination of ports is used by this type alone in the
// table below.
constexpr PortRow kRecolorInputs[] = {{"in", PortKind::Image},
                                      {"mask", PortKind::Mask, true},
                                      {"by", PortKind::Mask, true},
                                      {"ref", PortKind::Image, true},
                                      {"depth", PortKind::Mask, true}};
// Here "clip" is a Mask port. The blend type in the layer table also has a port called "clip", but
// that one is an Image, so code that handles ports by name must take the node type into account.
constexpr PortRow kPaintInputs[] = {{"in", PortKind::Image}, {"clip", PortKind::Mask, true}};

// Each row gives the id, the label, the parameter segments, the input ports and the output ports.
// The segments are joined in the order written when the registry is built: tervix.flare gets its
// 33 numbers, then the shared kRoiFullRows, then its 6 text rows, which is why its parameters are
// split into two arrays. The shared depth rows come first in the matte and smart masks but last in
// the hue range and brush masks, so swapping segments changes the parameter order of a type.
constexpr TypeRow kColorTypes[] = {
    {"tervix.flare",
     "Lens Flare",
     {{kFlareParams1, kRoiFullRows, kFlareParams2}},
     kImageInMaskDepth,
     kImageOut},
    {"tervix.halation",
     "Halation",
     {{kHalationParams1, kRoiFullRows, kHalationParams2}},
     kImageInMaskDepth,
     kImageOut},
    {"tervix.inpaint", "Inpaint", {{kInpaintParams}}, kImageInMask, kImageOut},
    {"tervix.matte_mask",
     "Object Mask",
     {{kDepthGatingRows, kMatteMaskParams}},
     kImageInDepth,
     kMaskOut},
    {"tervix.smart_mask",
     "Smart Mask",
     {{kDepthGatingRows, kSmartMaskParams}},
     kImageInDepth,
     kMaskOut},
    {"tervix.hue_range_mask",
     "Hue Range Mask",
     {{kHueRangeMaskParams, kDepthGatingRows}},
     kImageInDepth,
     kMaskOut},
    {"tervix.color_grade", "Color Grade", {{kColorGradeParams}}, kImageInMask, kImageOut},
    {"tervix.chromatic_adapt",
     "Chromatic Adaptation",
     {{kChromaticAdaptParams}},
     kImageInMask,
     kImageOut},
    {"tervix.channel_mixer", "Channel Mixer", {{kChannelMixerParams}}, kImageInMask, kImageOut},
    {"tervix.lut", "3D LUT", {{kLutParams}}, kImageInMask, kImageOut},
    {"tervix.color_console", "Color Tune", {{kColorConsoleParams}}, kImageInMask, kImageOut},
    {"tervix.recolor", "Recolor", {{kRecolorParams}}, kRecolorInputs, kImageOut},
    {"tervix.tone_eq", "Tone Equalizer", {{kToneEqParams}}, kImageInMask, kImageOut},
    {"tervix.view_transform", "View Transform", {{kViewTransformParams}}, kImageInMask, kImageOut},
    {"tervix.gamut_map", "Gamut Map", {{kGamutMapParams}}, kImageInMask, kImageOut},
    {"tervix.brush_mask",
     "Brush Mask",
     {{kBrushMaskParams, kDepthGatingRows}},
     kImageInDepth,
     kMaskOut},
    {"tervix.paint", "Paint", {{kPaintParams, kRoiInsetRows}}, kPaintInputs, kImageOut},
};

}  // namespace

// kColorTypes is passed as a template argument, so it has to remain a constexpr array with static
// storage; a table filled at run time could not be used here. The caller receives only a span and
// walks it after this function has returned, so the rows must outlive the call. The signature must
// match TypeTable, through which the registry calls it.
std::span<const TypeRow> color_types() {
    return unpacked_types<kColorTypes>();
}

}  // namespace tervix::graph::types
