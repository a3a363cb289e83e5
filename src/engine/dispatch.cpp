#include "engine/dispatch.h"

#include "engine/dispatch_testing.h"
#include "engine/ops/ops.h"

namespace tervix::engine {

namespace {

constexpr OpFn kNotImplemented = nullptr;

// The dispatch table: every operation id the CPU engine knows, with its operation.
//
// To fill a row: declare the operation in engine/ops/ops.h (the OpFn shape of op_context.h),
// define it in its family's file under engine/ops/, add that file to the operations block of
// engine/CMakeLists.txt, and replace kNotImplemented in its row by the function. Ids that share
// one operation (output/depth_map, paint/clone, fx_glow/fx_shadow) name the same function.
// A row left at kNotImplemented answers "node type '{}' is not implemented in the CPU engine yet".
constexpr OpRow kOpTable[] = {
    // Computed by the dispatch itself (ops/passthrough.cpp)
    {"tervix.output", ops::output},
    {"tervix.depth_map", ops::output},
    {"tervix.export_layer", ops::export_layer},
    {"tervix.file", ops::file},
    // LUT
    {"tervix.lut", kNotImplemented},
    // Colour operations computed in the dispatch
    {"tervix.curves", kNotImplemented},
    {"tervix.split_tone", kNotImplemented},
    {"tervix.tone_profile", kNotImplemented},
    {"tervix.standard_color", kNotImplemented},
    {"tervix.channel_extract", kNotImplemented},
    {"tervix.luminance_range_mask", kNotImplemented},
    // Detail equaliser
    {"tervix.detail_eq", kNotImplemented},
    // Exposure and tone equaliser
    {"tervix.exposure", ops::exposure},
    {"tervix.tone_eq", kNotImplemented},
    // White balance, colour balance, levels, luminance extraction
    {"tervix.white_balance", ops::white_balance},
    {"tervix.color_balance", ops::color_balance},
    {"tervix.levels", ops::levels},
    {"tervix.luminance_extract", ops::luminance_extract},
    // Channel gain, channel mixer, tone mask
    {"tervix.channel_gain", ops::channel_gain},
    {"tervix.channel_mixer", ops::channel_mixer},
    {"tervix.tone_mask", ops::tone_mask},
    // Black and white
    {"tervix.black_white", kNotImplemented},
    // Blend and merge
    {"tervix.blend", kNotImplemented},
    {"tervix.merge", kNotImplemented},
    // Detail
    {"tervix.detail", kNotImplemented},
    // Lens correction
    {"tervix.lens_correct", kNotImplemented},
    // Masks and selections
    {"tervix.selection_mask", kNotImplemented},
    {"tervix.brush_mask", kNotImplemented},
    {"tervix.matte_mask", kNotImplemented},
    {"tervix.smart_mask", kNotImplemented},
    {"tervix.radial_mask", kNotImplemented},
    {"tervix.linear_mask", kNotImplemented},
    {"tervix.range_mask", kNotImplemented},
    {"tervix.hue_range_mask", kNotImplemented},
    {"tervix.color_range_mask", kNotImplemented},
    {"tervix.invert_mask", kNotImplemented},
    {"tervix.mask_crop", kNotImplemented},
    {"tervix.math", kNotImplemented},
    {"tervix.logic", kNotImplemented},
    {"tervix.remap", kNotImplemented},
    {"tervix.compare", kNotImplemented},
    {"tervix.measure", kNotImplemented},
    {"tervix.conditional", kNotImplemented},
    {"tervix.channel_join", kNotImplemented},
    {"tervix.color_bend", kNotImplemented},
    {"tervix.color_console", kNotImplemented},
    {"tervix.inpaint", kNotImplemented},
    {"tervix.paint", kNotImplemented},
    {"tervix.clone", kNotImplemented},
    // Geometry
    {"tervix.crop_rotate", kNotImplemented},
    {"tervix.perspective", kNotImplemented},
    {"tervix.transform", kNotImplemented},
    {"tervix.grid_warp", kNotImplemented},
    {"tervix.shape_warp", kNotImplemented},
    {"tervix.layer_warp", kNotImplemented},
    {"tervix.layer_warp_mask", kNotImplemented},
    // Depth, field and colour
    {"tervix.dof", kNotImplemented},
    {"tervix.fog", kNotImplemented},
    {"tervix.key_light", kNotImplemented},
    {"tervix.recolor", kNotImplemented},
    {"tervix.color_grade", kNotImplemented},
    {"tervix.gamut_map", kNotImplemented},
    {"tervix.color_checker", kNotImplemented},
    {"tervix.color_transform", kNotImplemented},
    {"tervix.alpha_association", kNotImplemented},
    {"tervix.chroma_key_despill", kNotImplemented},
    {"tervix.displacement_map", kNotImplemented},
    {"tervix.distance_field", kNotImplemented},
    {"tervix.edge_field", kNotImplemented},
    {"tervix.morphology", kNotImplemented},
    {"tervix.guided_filter", kNotImplemented},
    {"tervix.guided_filter_mask", kNotImplemented},
    {"tervix.median", kNotImplemented},
    {"tervix.soft_clip", kNotImplemented},
    // Effects and retouching
    {"tervix.flare", kNotImplemented},
    {"tervix.halation", kNotImplemented},
    {"tervix.grain", kNotImplemented},
    {"tervix.noise", kNotImplemented},
    {"tervix.vignette", kNotImplemented},
    {"tervix.fill", kNotImplemented},
    {"tervix.gradient", kNotImplemented},
    {"tervix.gradient_map", kNotImplemented},
    {"tervix.paper", kNotImplemented},
    {"tervix.view_transform", kNotImplemented},
    {"tervix.chromatic_adapt", kNotImplemented},
    {"tervix.fx_color_overlay", kNotImplemented},
    {"tervix.fx_gradient_overlay", kNotImplemented},
    {"tervix.fx_bevel", kNotImplemented},
    {"tervix.fx_glow", kNotImplemented},
    {"tervix.fx_shadow", kNotImplemented},
    // Detail, layer and stacking
    {"tervix.denoise", kNotImplemented},
    {"tervix.nlm_denoise", kNotImplemented},
    {"tervix.model_denoise", kNotImplemented},
    {"tervix.sharpen", kNotImplemented},
    {"tervix.sharpening", kNotImplemented},
    {"tervix.clarity", kNotImplemented},
    {"tervix.hot_pixel", kNotImplemented},
    {"tervix.blur", kNotImplemented},
    {"tervix.lift", kNotImplemented},
    {"tervix.invert", kNotImplemented},
    {"tervix.high_pass", kNotImplemented},
    {"tervix.to_scene", kNotImplemented},
    {"tervix.to_display", kNotImplemented},
    {"tervix.desaturate", kNotImplemented},
    {"tervix.skin_soften", kNotImplemented},
    {"tervix.chroma_key", kNotImplemented},
    {"tervix.median_mask", kNotImplemented},
    {"tervix.depth_normals", kNotImplemented},
    {"tervix.luma_chroma_split", kNotImplemented},
    {"tervix.luma_chroma_join", kNotImplemented},
};
static_assert(std::size(kOpTable) == 110);

// Ids outside this length range are not in the table.
constexpr std::size_t kMinIdLength = 10;
constexpr std::size_t kMaxIdLength = 27;

const TextMap<OpFn>& op_index() {
    static const TextMap<OpFn> index = [] {
        TextMap<OpFn> m;
        m.reserve(std::size(kOpTable));
        for (const OpRow& row : kOpTable) m.emplace(std::string(row.id), row.op);
        return m;
    }();
    return index;
}

thread_local const testing::OpOverrides* t_overrides = nullptr;

}  // namespace

std::span<const OpRow> dispatch_table() {
    return kOpTable;
}

OpFn find_op(std::string_view type_id) {
    if (type_id.size() < kMinIdLength || type_id.size() > kMaxIdLength) return nullptr;
    const auto& index = op_index();
    auto it = index.find(type_id);
    return it == index.end() ? nullptr : it->second;
}

OpResult dispatch_op(const graph::Node& node, const GatheredInputs& inputs) {
    if (t_overrides) {
        auto it = t_overrides->find(node.type_id);
        if (it != t_overrides->end()) return it->second(node, inputs);
    }
    if (OpFn op = find_op(node.type_id)) return op(node, inputs);
    return std::unexpected(EngineError::not_implemented(node.type_id));
}

namespace testing {

ScopedOpOverrides::ScopedOpOverrides(const OpOverrides& overrides)
    : saved_(std::exchange(t_overrides, &overrides)) {}

ScopedOpOverrides::~ScopedOpOverrides() {
    t_overrides = saved_;
}

}  // namespace testing

}  // namespace tervix::engine
