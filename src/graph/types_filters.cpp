// Denoising, warps, sources, detail, mask filters and channel maths: node types in build order.
#include "graph/types_rows.h"

namespace tervix::graph::types {

namespace {

// Only the "mode" row of tervix.nlm_denoise uses this list. The default there is "knn", with a
// "strength" default of 0.
constexpr std::string_view kNlmDenoiseModeOptions[] = {"knn", "nlm"};
// Whether a source is read as scene-referred or display-referred.
constexpr std::string_view kSpaceOptions[] = {"scene", "display"};
// Catalog carries this mode next to the scene or display choice that it shares with File, so the
// two settings vary independently: two modes and two spaces give four combinations.
constexpr std::string_view kCatalogModeOptions[] = {"developed", "shot"};
// The operation is a strict_choice, while the shape and coverage below are plain choices. One
// "radius" row, from 0 to 50 with a default of 2, serves all four operations.
constexpr std::string_view kMorphologyModeOptions[] = {"erode", "dilate", "open", "close"};
// "round" is the default, and the word has to match the one written in the "shape" row of
// tervix.morphology.
constexpr std::string_view kMorphologyShapeOptions[] = {"round", "square"};
// "soft" is the default. Coverage is a choice of its own, so either value can be combined with
// either shape and with each of the four operations.
constexpr std::string_view kMorphologyCoverageOptions[] = {"soft", "hard"};
// The "scale", "threshold" and "softness" rows of tervix.edge_field apply alongside whichever
// operator is picked; there are no rows for a single operator.
constexpr std::string_view kEdgeFieldOperatorOptions[] = {"sobel", "scharr", "laplacian"};
// The default is "replace", the second entry. Defaults are given by word in the row, so the first
// place in a list has no special meaning and reordering this one would leave the default as it is.
constexpr std::string_view kAlphaAssociationModeOptions[] = {"extract", "replace", "premultiply",
                                                             "unpremultiply"};
// "max" is the default of the "by" row in tervix.soft_clip, whose ceiling, knee and toe rows are
// declared once and hold for both entries.
constexpr std::string_view kSoftClipByOptions[] = {"max", "channel"};
// Only the image version of the median has a "rank" row. The mask version offers just "radius" and
// "percentile", with the same ranges and defaults, so a change to those two rows has to be made in
// both arrays to keep them alike.
constexpr std::string_view kMedianRankOptions[] = {"luminance", "channel"};
// tervix.depth_normals takes its input through a Mask port in either case, so this word is the
// only thing in its row that tells a depth map from a height map.
constexpr std::string_view kDepthNormalsReadsOptions[] = {"depth", "height"};
// The eight colour spaces of both ends of a colour transform.
constexpr std::string_view kColorSpaceOptions[] = {"linear_rec709", "srgb",      "linear_rec2020",
                                                   "acescg",        "acescct",   "aces2065_1",
                                                   "linear_p3",     "display_p3"};
// Eight metrics for tervix.measure, with "luma" as the default. The type has one output list,
// kChannelOut, whichever metric is chosen, so a new metric has to fit that same output.
constexpr std::string_view kMeasureMetricOptions[] = {"luma", "red",    "green",      "blue",
                                                      "hue",  "chroma", "saturation", "alpha"};
// The default is "gt", set against a "level" of 0.5. The "softness" row belongs to the type as a
// whole and is declared for "eq" and "neq" just as it is for the four ordered comparisons.
constexpr std::string_view kCompareOpOptions[] = {"lt", "le", "gt", "ge", "eq", "neq"};
// "subtract" is also a word in the maths list below. The two lists are separate, so the word gets
// its meaning from the node type and not from the text alone.
constexpr std::string_view kLogicOpOptions[] = {"and", "or", "xor", "subtract"};
// The maths node adds "constant", "scale" and "offset" to the operation. Their defaults of 0, 1
// and 0 are the values that leave a result unchanged if the last two are applied as a factor and a
// sum.
constexpr std::string_view kMathOpOptions[] = {"add", "subtract", "multiply",   "divide",
                                               "min", "max",      "difference", "power"};

// The grid and shape warps carry the rows that the layer warps repeat: the grid the first six and
// edges, the shape warp shapes and edges.
constexpr auto kGridWarpHead = std::span(kWarpRows).first(6);
// Indexes count from 0, so this is the eighth row alone. Grid warp joins it to rows 0 to 5 and
// thereby skips row 6, which gives it 7 parameters.
constexpr auto kWarpEdges = std::span(kWarpRows).subspan(7, 1);
// Rows 6 and 7, so the last one is the same row as kWarpEdges. These cuts go by position:
// inserting or moving a row among the first eight of kWarpRows silently hands different parameters
// to the grid and shape warps, so the offsets have to be changed with it.
constexpr auto kShapeWarpRows = std::span(kWarpRows).subspan(6, 2);

// tervix.model_denoise
constexpr ParamRow kModelDenoiseParams[] = {
    num("luminance", 50, 0, 100),
    num("chroma", 50, 0, 100),
    num("detail", 50, 0, 100),
    num("method", 0, 0, 1),
};

// tervix.denoise
constexpr ParamRow kDenoiseParams[] = {
    num("strength", 0, 0, 100),
};

// tervix.hot_pixel
constexpr ParamRow kHotPixelParams[] = {
    num("sensitivity", 50, 0, 100),
};

// tervix.perspective
constexpr ParamRow kPerspectiveParams[] = {
    num("vertical", 0, -100, 100),
    num("horizontal", 0, -100, 100),
    num("zoom", 0, 0, 100),
};

// tervix.vignette
constexpr ParamRow kVignetteParams[] = {
    num("vignette", 0, -100, 100),
    num("vignette_mid", 50, 0, 100),
    num("softness", 0.5, 0, 1),
};

// tervix.nlm_denoise
constexpr ParamRow kNlmDenoiseParams[] = {
    num("strength", 0, 0, 100),
    choice("mode", "knn", kNlmDenoiseModeOptions),
};

// tervix.file
constexpr ParamRow kFileParams[] = {
    text("path"),
    text("layer"),
    choice("space", "scene", kSpaceOptions),
};

// tervix.detail
constexpr ParamRow kDetailParams[] = {
    num("texture", 0, -100, 100),
    num("clarity", 0, -100, 100),
    num("dehaze", 0, -100, 100),
};
// The exposure, in stops, by which the zone weights see the luminance (after the zone weights).
constexpr ParamRow kDetailRangeRows[] = {num("range_ev", 0, -16, 16)};

// tervix.catalog
constexpr ParamRow kCatalogParams[] = {
    text("image"),
    choice("mode", "developed", kCatalogModeOptions),
    choice("space", "scene", kSpaceOptions),
};

// tervix.transform
constexpr ParamRow kTransformParams[] = {
    num("move_x", 0, -200, 200), num("move_y", 0, -200, 200), num("size", 100, 1, 400),
    num("rotate", 0, -180, 180), num("pivot_x", 50, 0, 100),  num("pivot_y", 50, 0, 100),
};

// tervix.luminance_range_mask
constexpr ParamRow kLuminanceRangeMaskParams[] = {
    num("low", 0, 0, 1),
    num("high", 1, 0, 1),
    num("feather", 0.1, 0, 1),
    boolean("invert", false),
};

// tervix.morphology
constexpr ParamRow kMorphologyParams[] = {
    strict_choice("mode", "erode", kMorphologyModeOptions),
    num("radius", 2, 0, 50),
    choice("shape", "round", kMorphologyShapeOptions),
    choice("coverage", "soft", kMorphologyCoverageOptions),
};

// tervix.guided_filter
constexpr ParamRow kGuidedFilterParams[] = {
    num("radius", 8, 0, 100),
    num("epsilon", 0.01, 0, 0.1),
};

// tervix.guided_filter_mask
constexpr ParamRow kGuidedFilterMaskParams[] = {
    num("radius", 8, 0, 100),
    num("epsilon", 0.01, 0, 0.1),
};

// tervix.edge_field
constexpr ParamRow kEdgeFieldParams[] = {
    choice("operator", "sobel", kEdgeFieldOperatorOptions),
    num("scale", 1, 0, 10),
    num("threshold", 0, 0, 1),
    num("softness", 0, 0, 1),
};

// tervix.alpha_association
constexpr ParamRow kAlphaAssociationParams[] = {
    strict_choice("mode", "replace", kAlphaAssociationModeOptions),
};

// tervix.soft_clip
constexpr ParamRow kSoftClipParams[] = {
    num("ceiling", 1, 0, 16),
    num("knee", 0.2, 0, 1),
    num("toe", 0, 0, 0.1),
    choice("by", "max", kSoftClipByOptions),
};

// tervix.median
constexpr ParamRow kMedianParams[] = {
    num("radius", 2, 0, 50),
    num("percentile", 50, 0, 100),
    choice("rank", "luminance", kMedianRankOptions),
};

// tervix.median_mask
constexpr ParamRow kMedianMaskParams[] = {
    num("radius", 2, 0, 50),
    num("percentile", 50, 0, 100),
};

// tervix.distance_field
constexpr ParamRow kDistanceFieldParams[] = {
    num("max_distance", 20, 0, 200),
};

// tervix.chroma_key
constexpr ParamRow kChromaKeyParams[] = {
    num("tolerance", 0.05, 0, 0.5),
    num("softness", 0.1, 0, 0.5),
};

// tervix.chroma_key_despill
constexpr ParamRow kChromaKeyDespillParams[] = {
    num("spill", 1, 0, 1),
};

// tervix.depth_normals
constexpr ParamRow kDepthNormalsParams[] = {
    choice("reads", "depth", kDepthNormalsReadsOptions),
    num("strength", 2000, 0, 10000),
    num("cliff", 0.15, 0, 1),
};

// tervix.color_transform
constexpr ParamRow kColorTransformParams[] = {
    strict_choice("from", "linear_rec709", kColorSpaceOptions),
    strict_choice("to", "acescg", kColorSpaceOptions),
};

// tervix.displacement_map
constexpr ParamRow kDisplacementMapParams[] = {
    num("strength", 20, 0, 500),
    num("max_displacement", 50, 0, 500),
    choice("edges", "clamp", kEdgesOptions),
};

// tervix.measure
constexpr ParamRow kMeasureParams[] = {
    choice("metric", "luma", kMeasureMetricOptions),
    num("smoothing", 0, 0, 100),
};

// tervix.compare
constexpr ParamRow kCompareParams[] = {
    strict_choice("op", "gt", kCompareOpOptions),
    num("level", 0.5, 0, 1),
    num("softness", 0, 0, 1),
};

// tervix.logic
constexpr ParamRow kLogicParams[] = {
    strict_choice("op", "and", kLogicOpOptions),
};

// tervix.math
constexpr ParamRow kMathParams[] = {
    strict_choice("op", "add", kMathOpOptions),
    num("constant", 0, -1, 1),
    num("scale", 1, -4, 4),
    num("offset", 0, -1, 1),
};

// tervix.remap
constexpr ParamRow kRemapParams[] = {
    num("in_low", 0, 0, 1),  num("in_high", 1, 0, 1),  num("gamma", 1, 0.1, 10),
    num("out_low", 0, 0, 1), num("out_high", 1, 0, 1), boolean("clamp", true),
};

// The image and mask layer warps share every parameter row, and their port lists are what sets
// them apart. Here the optional second input is "weight".
constexpr PortRow kLayerWarpInputs[] = {{"in", PortKind::Image}, {"weight", PortKind::Mask, true}};
// The mask version warps a Mask input, and its optional second port is "beyond" instead of
// "weight". Code shared by the two types cannot assume the same port names.
constexpr PortRow kLayerWarpMaskInputs[] = {{"in", PortKind::Mask},
                                            {"beyond", PortKind::Mask, true}};
// All four channels are optional, so a graph may leave any of them unconnected, even all at once,
// and the node has to cope with that. Each channel is a single Mask, while the output is an Image.
constexpr PortRow kChannelJoinInputs[] = {{"r", PortKind::Mask, true},
                                          {"g", PortKind::Mask, true},
                                          {"b", PortKind::Mask, true},
                                          {"alpha", PortKind::Mask, true}};
// File is a source: its input list is empty and it has two outputs. Catalog is a source too but
// uses the common image output, so only File offers a "mask" output.
constexpr PortRow kFileOutputs[] = {{"out", PortKind::Image}, {"mask", PortKind::Mask}};
// The input is called "mask" here, not "in", and does not set the optional flag. That is why the
// type has a list of its own instead of using kOptionalMaskIn like its neighbours.
constexpr PortRow kInvertMaskInputs[] = {{"mask", PortKind::Mask}};
// "guide" is optional, so the filter must also work with "in" alone. The mask version below has no
// such port.
constexpr PortRow kGuidedFilterInputs[] = {
    {"in", PortKind::Image}, {"guide", PortKind::Image, true}, {"mask", PortKind::Mask, true}};
// The Image port is the one without the optional flag, although this type outputs a mask. The mask
// to be filtered, "target", may be left unconnected.
constexpr PortRow kGuidedFilterMaskInputs[] = {{"in", PortKind::Image},
                                               {"target", PortKind::Mask, true}};
// Both inputs are optional and differ in kind, so the node may receive an image, a mask, both or
// neither.
constexpr PortRow kEdgeFieldInputs[] = {{"in", PortKind::Image, true},
                                        {"field", PortKind::Mask, true}};
// "alpha" can be absent in every mode, including the default "replace", because ports are fixed
// per type and do not follow the mode.
constexpr PortRow kAlphaAssociationInputs[] = {{"in", PortKind::Image},
                                               {"alpha", PortKind::Mask, true}};
// The two directions arrive as separate Mask ports and each may be missing on its own. The
// "strength" and "max_displacement" rows are single values for both.
constexpr PortRow kDisplacementMapInputs[] = {
    {"in", PortKind::Image}, {"x", PortKind::Mask, true}, {"y", PortKind::Mask, true}};
// Conditional has no parameters, so what it does can depend only on these three inputs, of which
// "fg" and "mask" may be absent.
constexpr PortRow kConditionalInputs[] = {
    {"in", PortKind::Image}, {"fg", PortKind::Image, true}, {"mask", PortKind::Mask, true}};

// Rows follow the order id, label, parameter segments, inputs, outputs. An empty segment list, as
// for Invert Mask, gives a type without parameters, and an empty port list, as for File, gives one
// without inputs. Detail shows why segments are kept apart: the shared kDetailWeightRows sit
// between its own three rows and the "range_ev" row, and the joined list keeps that order. Pairs
// such as the two guided filters are separate types with separate ids, because a type has one
// fixed set of ports and cannot switch between image and mask output.
constexpr TypeRow kFiltersTypes[] = {
    {"tervix.model_denoise", "Model Denoise", {{kModelDenoiseParams}}, kImageInMask, kImageOut},
    {"tervix.denoise", "Denoise", {{kDenoiseParams}}, kImageInMask, kImageOut},
    {"tervix.hot_pixel", "Hot Pixels", {{kHotPixelParams}}, kImageInMask, kImageOut},
    {"tervix.perspective", "Perspective", {{kPerspectiveParams}}, kImageInMask, kImageOut},
    {"tervix.grid_warp", "Grid Warp", {{kGridWarpHead, kWarpEdges}}, kImageIn, kImageOut},
    {"tervix.shape_warp", "Shape Warp", {{kShapeWarpRows}}, kImageIn, kImageOut},
    {"tervix.layer_warp", "Warp", {{kWarpRows}}, kLayerWarpInputs, kImageOut},
    {"tervix.layer_warp_mask", "warp mask", {{kWarpRows}}, kLayerWarpMaskInputs, kMaskOut},
    {"tervix.vignette", "Vignette", {{kVignetteParams}}, kImageInMask, kImageOut},
    {"tervix.nlm_denoise", "Detail Denoise", {{kNlmDenoiseParams}}, kImageInMask, kImageOut},
    {"tervix.luminance_extract", "Luminance Extract", {{}}, kImageIn, kChannelOut},
    {"tervix.channel_join", "Channel Join", {{}}, kChannelJoinInputs, kImageOut},
    {"tervix.file", "File", {{kFileParams}}, {}, kFileOutputs},
    {"tervix.detail", "Detail", {{kDetailParams, kDetailWeightRows, kDetailRangeRows}}, kImageInMask, kImageOut},
    {"tervix.catalog", "Catalog", {{kCatalogParams}}, {}, kImageOut},
    {"tervix.transform", "Transform", {{kTransformParams}}, kImageIn, kImageOut},
    {"tervix.luminance_range_mask",
     "Luminance Mask",
     {{kLuminanceRangeMaskParams}},
     kImageIn,
     kMaskOut},
    {"tervix.invert_mask", "Invert Mask", {{}}, kInvertMaskInputs, kMaskOut},
    {"tervix.morphology", "Morphology", {{kMorphologyParams}}, kOptionalMaskIn, kMaskOut},
    {"tervix.guided_filter",
     "Guided Filter",
     {{kGuidedFilterParams}},
     kGuidedFilterInputs,
     kImageOut},
    {"tervix.guided_filter_mask",
     "Guided Filter (Mask)",
     {{kGuidedFilterMaskParams}},
     kGuidedFilterMaskInputs,
     kMaskOut},
    {"tervix.edge_field", "Edge Field", {{kEdgeFieldParams}}, kEdgeFieldInputs, kMaskOut},
    {"tervix.alpha_association",
     "Alpha Association",
     {{kAlphaAssociationParams}},
     kAlphaAssociationInputs,
     kImageOut},
    {"tervix.soft_clip", "Technical Soft Clip", {{kSoftClipParams}}, kImageInMask, kImageOut},
    {"tervix.median", "Median / Percentile", {{kMedianParams}}, kImageInMask, kImageOut},
    {"tervix.median_mask",
     "Median / Percentile (Mask)",
     {{kMedianMaskParams}},
     kOptionalMaskIn,
     kMaskOut},
    {"tervix.distance_field",
     "Signed Distance Field",
     {{kDistanceFieldParams}},
     kOptionalMaskIn,
     kMaskOut},
    {"tervix.chroma_key", "Chroma Key", {{kKeyColorRows, kChromaKeyParams}}, kImageIn, kMaskOut},
    {"tervix.chroma_key_despill",
     "Chroma Key (Despill)",
     {{kKeyColorRows, kChromaKeyDespillParams}},
     kImageInMask,
     kImageOut},
    {"tervix.depth_normals",
     "Normals from Depth",
     {{kDepthNormalsParams}},
     kOptionalMaskIn,
     kImageOut},
    {"tervix.color_transform",
     "Color Transform",
     {{kColorTransformParams}},
     kImageInMask,
     kImageOut},
    {"tervix.displacement_map",
     "Displacement Map",
     {{kDisplacementMapParams}},
     kDisplacementMapInputs,
     kImageOut},
    {"tervix.measure", "Measure", {{kMeasureParams}}, kImageIn, kChannelOut},
    {"tervix.compare", "Compare", {{kCompareParams}}, kOptionalMaskIn, kMaskOut},
    {"tervix.logic", "Logic", {{kLogicParams}}, kOptionalMaskInFg, kMaskOut},
    {"tervix.math", "Math", {{kMathParams}}, kOptionalMaskInFg, kChannelOut},
    {"tervix.remap", "Remap", {{kRemapParams}}, kOptionalMaskIn, kChannelOut},
    {"tervix.conditional", "Conditional", {{}}, kConditionalInputs, kImageOut},
};

}  // namespace

// The registry calls this through a TypeTable pointer and reads the rows after it returns, so the
// span must refer to storage that lasts. As a template argument, kFiltersTypes has to stay
// constexpr, and so do the parameter and port arrays that its rows point to.
std::span<const TypeRow> filter_types() {
    return unpacked_types<kFiltersTypes>();
}

}  // namespace tervix::graph::types
