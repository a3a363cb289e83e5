// The operation table as data. Columns: id, band class, working planes, traits, layer-style rule,
// band facts (context rule, carried width, prepass planes, prepass radii, band flags, style reach;
// the rules in band_rules.h), pointwise step (pointwise.h), GPU kernel, working-bytes rule (the
// warps' in layer_warp.h).
//
// To add an operation id: add its row here (and its node type to the catalogue, graph/types_*.cpp);
// its function is a row of its family (ops/families.h). A row without a function answers "node
// type '{}' is not implemented in the CPU engine yet".
#include "engine/op_table.h"

#include <string>

#include "engine/band_rules.h"
#include "engine/layer_warp.h"
#include "engine/node_value.h"
#include "engine/pointwise.h"

namespace tervix::engine {

namespace {

// clang-format off
constexpr OpFacts kOpTable[] = {
    // Sources and groups
    {"tervix.image_source", kOpSourceOrGroup, kDefaultWorkingPlanes, kServedFromSources | kPixelsAndParamsOnly},
    {"tervix.catalog", kOpSourceOrGroup, kDefaultWorkingPlanes, kServedFromSources},
    {"tervix.group", kOpSourceOrGroup},
    // Output, depth map, export layer and file
    {"tervix.output", kOpPerPixel, 0, kNoOutputBytes | kPixelsAndParamsOnly},
    {"tervix.depth_map", kOpPerPixel},
    {"tervix.export_layer", kOpPerPixel, 0, kExportLayerPorts | kNoOutputBytes},
    {"tervix.file", kOpSourceOrGroup, kDefaultWorkingPlanes, kServedFromSources},
    // LUT
    {"tervix.lut", kOpPerPixel, kDefaultWorkingPlanes, kLutFileStamp, {}, {.scratch = band_rules::no_scratch}},
    // Colour and tone operations
    {"tervix.curves", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly, {}, {.scratch = band_rules::no_scratch}},
    {"tervix.split_tone", kOpPerPixel, kDefaultWorkingPlanes, kColorAdjustment, {}, {}, nullptr, GpuKernel::SplitTone},
    {"tervix.tone_profile", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly | kColorAdjustment, {}, {}, nullptr, GpuKernel::ToneProfile},
    {"tervix.standard_color", kOpArea, 6, kPointwiseWithoutDetail | kPixelsAndParamsOnly | kPositionAware, {}, {band_rules::detail_rows, 12}},
    {"tervix.channel_extract", kOpPerPixel},
    {"tervix.luminance_range_mask", kOpPerPixel},
    // Detail equaliser
    {"tervix.detail_eq", kOpArea, 4, kPositionAware | kRegionGrowable, {}, {.context = band_rules::detail_eq_rows, .carried_width = 5, .flags = kMakesKeptRows | kCarriesRowsAbove, .scratch = band_rules::detail_eq_scratch}},
    // Exposure and tone equaliser
    {"tervix.exposure", kOpPerPixel, 1, kPixelsAndParamsOnly | kColorAdjustment | kAddsExposure, {}, {.scratch = band_rules::no_scratch}, exposure_step, GpuKernel::Exposure},
    {"tervix.tone_eq", kOpArea, 3, kPixelsAndParamsOnly, {}, {.context = band_rules::tone_eq_rows, .carried_width = 4, .flags = kMakesKeptRows | kCarriesRowsAbove, .scratch = band_rules::tone_eq_scratch}},
    // White balance, colour balance, levels, luminance extraction
    {"tervix.white_balance", kOpPerPixel, kDefaultWorkingPlanes, kColorAdjustment, {}, {}, white_balance_step, GpuKernel::WhiteBalance},
    {"tervix.color_balance", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly | kColorAdjustment, {}, {}, nullptr, GpuKernel::ColorBalance},
    {"tervix.levels", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly | kColorAdjustment, {}, {}, levels_step, GpuKernel::Levels},
    {"tervix.luminance_extract", kOpPerPixel},
    // Channel gain, channel mixer, tone mask
    {"tervix.channel_gain", kOpPerPixel},
    {"tervix.channel_mixer", kOpPerPixel, kDefaultWorkingPlanes, kNoTraits, {}, {}, channel_mixer_step},
    {"tervix.tone_mask", kOpPerPixel},
    // Black and white
    {"tervix.black_white", kOpArea, kDefaultWorkingPlanes, kPlantedRaster | kColorAdjustment, {}, {.context = band_rules::black_white_rows, .carried_width = 25, .flags = kWholeWithPlantedRaster, .scratch = band_rules::black_white_scratch}, nullptr, GpuKernel::BlackWhite},
    // Blend and merge
    {"tervix.blend", kOpPlacement, kDefaultWorkingPlanes, kPixelsAndParamsOnly, {}, {band_rules::blend_rows, 0, 0, nullptr, kPlacesLayers}},
    {"tervix.merge", kOpPlacement, kDefaultWorkingPlanes, kPixelsAndParamsOnly, {}, {band_rules::zero_rows}},
    // Detail
    {"tervix.detail", kOpArea, 7, kPixelsAndParamsOnly | kPositionAware | kRegionGrowable, {}, {band_rules::detail_rows, 12}},
    // Lens correction
    {"tervix.lens_correct", kOpPlacement, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::lens_correct_rows, 0, 0, nullptr, kWarp}},
    // Masks and selections
    {"tervix.selection_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster, {}, {band_rules::selection_mask_rows, 0, 0, nullptr, kDepthLink}},
    {"tervix.brush_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster, {}, {band_rules::brush_mask_rows, 0, 0, nullptr, kDepthLink}},
    {"tervix.matte_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster, {}, {band_rules::matte_mask_rows, 3, 0, nullptr, kDepthLink}},
    {"tervix.smart_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster, {}, {band_rules::smart_mask_rows, 4, 0, nullptr, kDepthLink}},
    {"tervix.radial_mask", kOpPerPixel, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kDepthLink}},
    {"tervix.linear_mask", kOpPerPixel, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kDepthLink}},
    {"tervix.range_mask", kOpPerPixel, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kDepthLink}},
    {"tervix.hue_range_mask", kOpPerPixel, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kDepthLink}},
    {"tervix.color_range_mask", kOpPerPixel},
    {"tervix.invert_mask", kOpPerPixel},
    {"tervix.mask_crop", kOpPlacement},
    {"tervix.math", kOpPerPixel},
    {"tervix.logic", kOpPerPixel},
    {"tervix.remap", kOpPerPixel},
    {"tervix.compare", kOpPerPixel},
    {"tervix.measure", kOpArea, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::measure_rows, 1}},
    {"tervix.conditional", kOpPerPixel},
    {"tervix.channel_join", kOpPerPixel},
    {"tervix.color_bend", kOpPerPixel},
    {"tervix.color_console", kOpArea, kDefaultWorkingPlanes, kPositionAware, {}, {band_rules::color_console_rows, 2}},
    {"tervix.inpaint", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster, {}, {band_rules::zero_rows}},
    {"tervix.paint", kOpNeighbourhood, kDefaultWorkingPlanes, kPositionAware, {}, {band_rules::paint_clone_rows}},
    {"tervix.clone", kOpNeighbourhood, kDefaultWorkingPlanes, kPositionAware, {}, {band_rules::paint_clone_rows}},
    // Geometry
    {"tervix.crop_rotate", kOpPlacement, 0, kCropSize | kPixelsAndParamsOnly},
    {"tervix.perspective", kOpPlacement, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kWarp}},
    {"tervix.transform", kOpPlacement, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kWarp}},
    {"tervix.grid_warp", kOpPlacement, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kWarp}, nullptr, GpuKernel::None, warp_working_bytes},
    {"tervix.shape_warp", kOpPlacement, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kWarp}, nullptr, GpuKernel::None, warp_working_bytes},
    {"tervix.layer_warp", kOpPlacement, kDefaultWorkingPlanes, kNoTraits, {}, {nullptr, 0, 0, nullptr, kWarpWhenBandSafe}, nullptr, GpuKernel::None, layer_warp_working_bytes},
    {"tervix.layer_warp_mask", kOpPlacement, kDefaultWorkingPlanes, kNoTraits, {}, {}, nullptr, GpuKernel::None, layer_warp_mask_working_bytes},
    // Depth, field and colour
    {"tervix.dof", kOpScatteredLight, 6, kPositionAware, {}, {band_rules::dof_rows, 0, 1, band_rules::dof_radii, kDepthLink | kPlanesNeedGlow}},
    {"tervix.fog", kOpPerPixel, kDefaultWorkingPlanes, kPositionAware, {}, {nullptr, 0, 0, nullptr, kDepthLink}},
    {"tervix.key_light", kOpNeighbourhood, kDefaultWorkingPlanes, kNormalSource | kPositionAware, {}, {band_rules::key_light_rows, 0, 0, nullptr, kDepthLink}},
    {"tervix.recolor", kOpArea, 3, kPositionAware, {}, {band_rules::recolor_rows, 4, 0, nullptr, kDepthLink}},
    {"tervix.color_grade", kOpPerPixel, kDefaultWorkingPlanes, kNoTraits, {}, {}, nullptr, GpuKernel::ColorGrade},
    {"tervix.gamut_map", kOpPerPixel},
    {"tervix.color_checker", kOpPerPixel},
    {"tervix.color_transform", kOpPerPixel},
    {"tervix.alpha_association", kOpPerPixel},
    {"tervix.chroma_key_despill", kOpPerPixel},
    {"tervix.displacement_map", kOpPlacement},
    {"tervix.distance_field", kOpDistanceField},
    {"tervix.edge_field", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::edge_field_rows}},
    {"tervix.morphology", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::morphology_rows}},
    {"tervix.guided_filter", kOpArea, 6, kNoTraits, {}, {band_rules::guided_filter_rows, 66}},
    {"tervix.guided_filter_mask", kOpArea, 8, kNoTraits, {}, {band_rules::guided_filter_rows, 34}},
    {"tervix.median", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::median_rows}},
    {"tervix.soft_clip", kOpPerPixel},
    // Effects and retouching
    {"tervix.flare", kOpScatteredLight, kDefaultWorkingPlanes, kPositionAware, {}, {band_rules::flare_rows, 0, 0, nullptr, kDepthLink | kWholeWithDepthEdge}},
    {"tervix.halation", kOpNeighbourhood, 5, kPositionAware, {}, {band_rules::halation_rows, 0, 4, band_rules::halation_radii, kDepthLink}},
    {"tervix.grain", kOpScatteredLight, 4, kPositionAware, {}, {band_rules::grain_rows}},
    {"tervix.noise", kOpScatteredLight, kDefaultWorkingPlanes, kPositionAware, {}, {band_rules::grain_rows}},
    {"tervix.vignette", kOpPerPixel, 1, kPixelsAndParamsOnly | kPositionAware},
    {"tervix.fill", kOpPerPixel},
    {"tervix.gradient", kOpPerPixel, kDefaultWorkingPlanes, kPositionAware},
    {"tervix.gradient_map", kOpPerPixel},
    {"tervix.paper", kOpPerPixel},
    {"tervix.view_transform", kOpPerPixel},
    {"tervix.chromatic_adapt", kOpPerPixel},
    {"tervix.fx_color_overlay", kOpPerPixel},
    {"tervix.fx_gradient_overlay", kOpPerPixel, kDefaultWorkingPlanes, kPositionAware},
    {"tervix.fx_bevel", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, LayerStyleRule{6.0f, 1.0f, false}, {band_rules::layer_style_rows, 0, 1, band_rules::bevel_radii, kNoBandFlags, 3}},
    {"tervix.fx_glow", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, LayerStyleRule{12.0f, 0.0f, false}, {band_rules::layer_style_rows, 0, 1, band_rules::glow_shadow_radii, kNoBandFlags, 2}},
    {"tervix.fx_shadow", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, LayerStyleRule{12.0f, 0.0f, true}, {band_rules::layer_style_rows, 0, 1, band_rules::glow_shadow_radii, kNoBandFlags, 2}},
    // Detail, layer and stacking
    {"tervix.denoise", kOpNeighbourhood, kDefaultWorkingPlanes, kPixelsAndParamsOnly, {}, {band_rules::denoise_rows}},
    {"tervix.nlm_denoise", kOpNeighbourhood, 3, kNoTraits, {}, {.context = band_rules::five_rows, .scratch = band_rules::nlm_denoise_scratch}},
    {"tervix.model_denoise", kOpMaskOrModel, 4, kPlantedRaster, {}, {band_rules::one_row}},
    {"tervix.sharpen", kOpArea, 4, kPixelsAndParamsOnly, {}, {.context = band_rules::sharpen_rows, .carried_width = 24, .flags = kMakesKeptRows, .scratch = band_rules::sharpen_scratch, .leased = band_rules::sharpen_leased_bytes}},
    {"tervix.sharpening", kOpNeighbourhood, 6, kNoTraits, {}, {band_rules::high_pass_rows, 0, 2, band_rules::sharpening_radii, kPrepassNeedsBytes}},
    {"tervix.clarity", kOpArea, 4, kPixelsAndParamsOnly | kPositionAware | kRegionGrowable, {}, {.context = band_rules::clarity_rows, .carried_width = 12, .flags = kMakesKeptRows | kCarriesRowsAbove, .kept_scratch = band_rules::clarity_kept_scratch}},
    {"tervix.hot_pixel", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::one_row}},
    {"tervix.blur", kOpNeighbourhood, 4, kPixelsAndParamsOnly, {}, {.context = band_rules::blur_rows, .blur_planes = 2, .prepass_radii = band_rules::blur_radii, .flags = kPrepassNeedsBytes | kMakesKeptRows, .scratch = band_rules::blur_scratch}},
    {"tervix.lift", kOpPerPixel},
    {"tervix.invert", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly},
    {"tervix.high_pass", kOpNeighbourhood, kDefaultWorkingPlanes, kPixelsAndParamsOnly, {}, {band_rules::high_pass_rows, 0, 1, band_rules::sharpening_radii, kPrepassNeedsBytes}},
    {"tervix.to_scene", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly},
    {"tervix.to_display", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly},
    {"tervix.desaturate", kOpPerPixel, kDefaultWorkingPlanes, kPixelsAndParamsOnly},
    {"tervix.skin_soften", kOpNeighbourhood, 7, kNoTraits, {}, {band_rules::skin_soften_rows, 0, 3, band_rules::skin_soften_radii, kPrepassNeedsBytes}},
    {"tervix.chroma_key", kOpPerPixel},
    {"tervix.median_mask", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::median_rows}},
    {"tervix.depth_normals", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits, {}, {band_rules::one_row}},
    {"tervix.luma_chroma_split", kOpPerPixel, 1},
    {"tervix.luma_chroma_join", kOpPerPixel},
};
// clang-format on

const TextMap<const OpFacts*>& facts_index() {
    // Built by its first caller; concurrent callers wait for it.
    static const TextMap<const OpFacts*> index = [] {
        // Maps an id to the address of its row instead of a copy of the facts, so lookups by id
        // and walks over op_table() reach the same objects.
        TextMap<const OpFacts*> m;
        // The final number of entries is known from the array, so room is made once and the index
        // need not grow while it is being filled.
        m.reserve(std::size(kOpTable));
        // The loop variable must stay a reference: &row then points into kOpTable, which has
        // static storage, and the pointer stays valid for the whole run. A copy per iteration
        // would leave each entry dangling. One key leads to one row, so ids in the table have to
        // be unique.
        for (const OpFacts& row : kOpTable) m.emplace(std::string(row.id), &row);
        // Handing the map over to the static does not disturb its values, because they point at
        // the table's rows and not at anything inside the map.
        return m;
    }();
    // Returned by reference to a const static, so callers share one index, pay for the filling
    // once, and can read it from several threads without a lock of their own.
    return index;
}

// Pairs a stored class code with its display text. The pairing is explicit, so the order of the
// entries below carries no meaning and a code need not equal its position.
struct ClassName {
    // Has the same type as OpFacts::band_class, so a row's code can be compared directly without a
    // cast.
    std::uint8_t code;
    // Views a string literal, which lives as long as the program; that is what lets
    // band_class_name return it without copying.
    std::string_view name;
};
// Covers the category codes 0 to 7. kOpNotListed (255) is left out on purpose of the lookup, which
// answers it with its closing text. A category added to OpCategory needs an entry here too, or its
// operations will be shown as "not listed".
constexpr ClassName kClassNames[] = {
    {kOpSourceOrGroup, "source"},        {kOpPerPixel, "per-pixel"},
    {kOpNeighbourhood, "neighbourhood"}, {kOpArea, "area"},
    {kOpPlacement, "placement"},         {kOpScatteredLight, "scattered-light"},
    {kOpMaskOrModel, "mask-or-model"},   {kOpDistanceField, "distance-field"},
};

}  // namespace

// Gives the rows in the order they are written, for callers that walk the table instead of asking
// for one id.
std::span<const OpFacts> op_table() {
    // The span refers to the constexpr array itself: nothing is copied, the view stays valid for
    // the whole run, and its elements are const, so no caller can change a fact. This path does
    // not touch the hashed index and so never causes it to be built.
    return kOpTable;
}

// The one path from an id to its row; op_traits and gpu_kernel_of both go through it, so they
// agree on which ids are known. The first call pays for filling the index. The returned pointer
// refers to static data: callers may keep it and must not free it.
const OpFacts* find_op_facts(std::string_view type_id) {
    // Bound as a reference; plain auto would copy the complete map on every lookup.
    const auto& index = facts_index();
    // The id has to match in full, prefix and case included: "tervix.blur" is found, while "blur"
    // and "tervix.Blur" are not.
    auto it = index.find(type_id);
    // A miss is an ordinary answer and not an error, so callers must test for null before reading
    // a fact. A row found here says nothing about whether the operation has a function.
    return it == index.end() ? nullptr : it->second;
}

// Returns the whole bit set, to be tested with & against OpTrait values. For "tervix.exposure" the
// set is 256 + 512 + 1024 = 1792, from kPixelsAndParamsOnly, kColorAdjustment and kAddsExposure.
// Comparing the result for equality with a single trait would fail for such a row.
std::uint16_t op_traits(std::string_view type_id) {
    const OpFacts* facts = find_op_facts(type_id);
    // An unknown id and a known row without traits both give 0; use find_op_facts where that
    // difference matters. The cast gives both branches the same 16-bit type, where mixing the enum
    // with the integer would promote the expression to int.
    return facts ? facts->traits : static_cast<std::uint16_t>(kNoTraits);
}

// "tervix.levels" gives GpuKernel::Levels, while "tervix.curves" has a row but names no kernel and
// gives None, the same answer as an id without a row. A caller can therefore treat None simply as
// no GPU kernel for this operation.
GpuKernel gpu_kernel_of(std::string_view type_id) {
    const OpFacts* facts = find_op_facts(type_id);
    // The null test has to come before the member access, since any text may be passed as an id.
    return facts ? facts->gpu_kernel : GpuKernel::None;
}

// Takes the raw code as stored in a row, not an id. The row of "tervix.blur" holds
// kOpNeighbourhood, code 2, which gives "neighbourhood". The result views static text, so it may
// be kept.
std::string_view band_class_name(std::uint8_t code) {
    // Searches by code instead of indexing with it, so a value such as 200 cannot read past the
    // end of the array. The list is short enough that a plain scan does.
    for (const ClassName& c : kClassNames)
        if (c.code == code) return c.name;
    // Reached for kOpNotListed, the default class of an OpFacts without one, and for any number
    // outside the list, so the caller gets printable text in every case.
    return "not listed";
}

}  // namespace tervix::engine
