// The operation table as data. Columns: id, band class, working planes, traits, layer-style rule.
//
// To add an operation id: add its row here (and its node type to the catalogue, graph/types_*.cpp);
// its function is a row of its family (ops/families.h). A row without a function answers "node
// type '{}' is not implemented in the CPU engine yet".
#include "engine/op_table.h"

#include <string>

#include "engine/node_value.h"

namespace tervix::engine {

namespace {

constexpr OpFacts kOpTable[] = {
    // Sources and groups
    {"tervix.image_source", kOpSourceOrGroup, kDefaultWorkingPlanes, kServedFromSources},
    {"tervix.catalog", kOpSourceOrGroup, kDefaultWorkingPlanes, kServedFromSources},
    {"tervix.group", kOpSourceOrGroup},
    // Output, depth map, export layer and file
    {"tervix.output", kOpPerPixel, 0, kNoOutputBytes},
    {"tervix.depth_map", kOpPerPixel},
    {"tervix.export_layer", kOpPerPixel, 0, kExportLayerPorts | kNoOutputBytes},
    {"tervix.file", kOpSourceOrGroup, kDefaultWorkingPlanes, kServedFromSources},
    // LUT
    {"tervix.lut", kOpPerPixel, kDefaultWorkingPlanes, kLutFileStamp},
    // Colour and tone operations
    {"tervix.curves", kOpPerPixel},
    {"tervix.split_tone", kOpPerPixel},
    {"tervix.tone_profile", kOpPerPixel},
    {"tervix.standard_color", kOpArea, 6, kPointwiseWithoutDetail},
    {"tervix.channel_extract", kOpPerPixel},
    {"tervix.luminance_range_mask", kOpPerPixel},
    // Detail equaliser
    {"tervix.detail_eq", kOpArea, 4},
    // Exposure and tone equaliser
    {"tervix.exposure", kOpPerPixel, 1},
    {"tervix.tone_eq", kOpArea, 3},
    // White balance, colour balance, levels, luminance extraction
    {"tervix.white_balance", kOpPerPixel},
    {"tervix.color_balance", kOpPerPixel},
    {"tervix.levels", kOpPerPixel},
    {"tervix.luminance_extract", kOpPerPixel},
    // Channel gain, channel mixer, tone mask
    {"tervix.channel_gain", kOpPerPixel},
    {"tervix.channel_mixer", kOpPerPixel},
    {"tervix.tone_mask", kOpPerPixel},
    // Black and white
    {"tervix.black_white", kOpArea, kDefaultWorkingPlanes, kPlantedRaster},
    // Blend and merge
    {"tervix.blend", kOpPlacement},
    {"tervix.merge", kOpPlacement},
    // Detail
    {"tervix.detail", kOpArea, 7},
    // Lens correction
    {"tervix.lens_correct", kOpPlacement},
    // Masks and selections
    {"tervix.selection_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster},
    {"tervix.brush_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster},
    {"tervix.matte_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster},
    {"tervix.smart_mask", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster},
    {"tervix.radial_mask", kOpPerPixel},
    {"tervix.linear_mask", kOpPerPixel},
    {"tervix.range_mask", kOpPerPixel},
    {"tervix.hue_range_mask", kOpPerPixel},
    {"tervix.color_range_mask", kOpPerPixel},
    {"tervix.invert_mask", kOpPerPixel},
    {"tervix.mask_crop", kOpPlacement},
    {"tervix.math", kOpPerPixel},
    {"tervix.logic", kOpPerPixel},
    {"tervix.remap", kOpPerPixel},
    {"tervix.compare", kOpPerPixel},
    {"tervix.measure", kOpArea},
    {"tervix.conditional", kOpPerPixel},
    {"tervix.channel_join", kOpPerPixel},
    {"tervix.color_bend", kOpPerPixel},
    {"tervix.color_console", kOpArea},
    {"tervix.inpaint", kOpMaskOrModel, kDefaultWorkingPlanes, kPlantedRaster},
    {"tervix.paint", kOpNeighbourhood},
    {"tervix.clone", kOpNeighbourhood},
    // Geometry
    {"tervix.crop_rotate", kOpPlacement, 0, kCropSize},
    {"tervix.perspective", kOpPlacement},
    {"tervix.transform", kOpPlacement},
    {"tervix.grid_warp", kOpPlacement},
    {"tervix.shape_warp", kOpPlacement},
    {"tervix.layer_warp", kOpPlacement},
    {"tervix.layer_warp_mask", kOpPlacement},
    // Depth, field and colour
    {"tervix.dof", kOpScatteredLight, 6},
    {"tervix.fog", kOpPerPixel},
    {"tervix.key_light", kOpNeighbourhood, kDefaultWorkingPlanes, kNormalSource},
    {"tervix.recolor", kOpArea, 3},
    {"tervix.color_grade", kOpPerPixel},
    {"tervix.gamut_map", kOpPerPixel},
    {"tervix.color_checker", kOpPerPixel},
    {"tervix.color_transform", kOpPerPixel},
    {"tervix.alpha_association", kOpPerPixel},
    {"tervix.chroma_key_despill", kOpPerPixel},
    {"tervix.displacement_map", kOpPlacement},
    {"tervix.distance_field", kOpDistanceField},
    {"tervix.edge_field", kOpNeighbourhood},
    {"tervix.morphology", kOpNeighbourhood},
    {"tervix.guided_filter", kOpArea, 6},
    {"tervix.guided_filter_mask", kOpArea, 8},
    {"tervix.median", kOpNeighbourhood},
    {"tervix.soft_clip", kOpPerPixel},
    // Effects and retouching
    {"tervix.flare", kOpScatteredLight},
    {"tervix.halation", kOpNeighbourhood, 5},
    {"tervix.grain", kOpScatteredLight, 4},
    {"tervix.noise", kOpScatteredLight},
    {"tervix.vignette", kOpPerPixel, 1},
    {"tervix.fill", kOpPerPixel},
    {"tervix.gradient", kOpPerPixel},
    {"tervix.gradient_map", kOpPerPixel},
    {"tervix.paper", kOpPerPixel},
    {"tervix.view_transform", kOpPerPixel},
    {"tervix.chromatic_adapt", kOpPerPixel},
    {"tervix.fx_color_overlay", kOpPerPixel},
    {"tervix.fx_gradient_overlay", kOpPerPixel},
    {"tervix.fx_bevel", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits,
     LayerStyleRule{6.0f, 1.0f, false}},
    {"tervix.fx_glow", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits,
     LayerStyleRule{12.0f, 0.0f, false}},
    {"tervix.fx_shadow", kOpNeighbourhood, kDefaultWorkingPlanes, kNoTraits,
     LayerStyleRule{12.0f, 0.0f, true}},
    // Detail, layer and stacking
    {"tervix.denoise", kOpNeighbourhood},
    {"tervix.nlm_denoise", kOpNeighbourhood, 3},
    {"tervix.model_denoise", kOpMaskOrModel, 4, kPlantedRaster},
    {"tervix.sharpen", kOpArea, 4},
    {"tervix.sharpening", kOpNeighbourhood, 6},
    {"tervix.clarity", kOpArea, 4},
    {"tervix.hot_pixel", kOpNeighbourhood},
    {"tervix.blur", kOpNeighbourhood, 4},
    {"tervix.lift", kOpPerPixel},
    {"tervix.invert", kOpPerPixel},
    {"tervix.high_pass", kOpNeighbourhood},
    {"tervix.to_scene", kOpPerPixel},
    {"tervix.to_display", kOpPerPixel},
    {"tervix.desaturate", kOpPerPixel},
    {"tervix.skin_soften", kOpNeighbourhood, 7},
    {"tervix.chroma_key", kOpPerPixel},
    {"tervix.median_mask", kOpNeighbourhood},
    {"tervix.depth_normals", kOpNeighbourhood},
    {"tervix.luma_chroma_split", kOpPerPixel, 1},
    {"tervix.luma_chroma_join", kOpPerPixel},
};

const TextMap<const OpFacts*>& facts_index() {
    // Built by its first caller; concurrent callers wait for it.
    static const TextMap<const OpFacts*> index = [] {
        TextMap<const OpFacts*> m;
        m.reserve(std::size(kOpTable));
        for (const OpFacts& row : kOpTable) m.emplace(std::string(row.id), &row);
        return m;
    }();
    return index;
}

struct ClassName {
    std::uint8_t code;
    std::string_view name;
};
constexpr ClassName kClassNames[] = {
    {kOpSourceOrGroup, "source"},        {kOpPerPixel, "per-pixel"},
    {kOpNeighbourhood, "neighbourhood"}, {kOpArea, "area"},
    {kOpPlacement, "placement"},         {kOpScatteredLight, "scattered-light"},
    {kOpMaskOrModel, "mask-or-model"},   {kOpDistanceField, "distance-field"},
};

}  // namespace

std::span<const OpFacts> op_table() {
    return kOpTable;
}

const OpFacts* find_op_facts(std::string_view type_id) {
    const auto& index = facts_index();
    auto it = index.find(type_id);
    return it == index.end() ? nullptr : it->second;
}

std::uint8_t op_traits(std::string_view type_id) {
    const OpFacts* facts = find_op_facts(type_id);
    return facts ? facts->traits : static_cast<std::uint8_t>(kNoTraits);
}

std::string_view band_class_name(std::uint8_t code) {
    for (const ClassName& c : kClassNames)
        if (c.code == code) return c.name;
    return "not listed";
}

}  // namespace tervix::engine
