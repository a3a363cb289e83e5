#include "engine/ops/op_class.h"

#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "engine/node_value.h"

namespace tervix::engine {

namespace {

struct CategoryRow {
    std::string_view id;
    std::uint8_t code;
};

constexpr CategoryRow kCategories[] = {
    {"tervix.file", kOpSourceOrGroup},
    {"tervix.catalog", kOpSourceOrGroup},
    {"tervix.group", kOpSourceOrGroup},
    {"tervix.image_source", kOpSourceOrGroup},

    {"tervix.alpha_association", kOpPerPixel},
    {"tervix.channel_extract", kOpPerPixel},
    {"tervix.channel_gain", kOpPerPixel},
    {"tervix.channel_join", kOpPerPixel},
    {"tervix.channel_mixer", kOpPerPixel},
    {"tervix.chroma_key", kOpPerPixel},
    {"tervix.chroma_key_despill", kOpPerPixel},
    {"tervix.chromatic_adapt", kOpPerPixel},
    {"tervix.color_balance", kOpPerPixel},
    {"tervix.color_bend", kOpPerPixel},
    {"tervix.color_checker", kOpPerPixel},
    {"tervix.color_grade", kOpPerPixel},
    {"tervix.color_range_mask", kOpPerPixel},
    {"tervix.color_transform", kOpPerPixel},
    {"tervix.compare", kOpPerPixel},
    {"tervix.conditional", kOpPerPixel},
    {"tervix.curves", kOpPerPixel},
    {"tervix.depth_map", kOpPerPixel},
    {"tervix.desaturate", kOpPerPixel},
    {"tervix.export_layer", kOpPerPixel},
    {"tervix.exposure", kOpPerPixel},
    {"tervix.fill", kOpPerPixel},
    {"tervix.fog", kOpPerPixel},
    {"tervix.fx_color_overlay", kOpPerPixel},
    {"tervix.fx_gradient_overlay", kOpPerPixel},
    {"tervix.gamut_map", kOpPerPixel},
    {"tervix.gradient", kOpPerPixel},
    {"tervix.gradient_map", kOpPerPixel},
    {"tervix.hue_range_mask", kOpPerPixel},
    {"tervix.invert", kOpPerPixel},
    {"tervix.invert_mask", kOpPerPixel},
    {"tervix.levels", kOpPerPixel},
    {"tervix.lift", kOpPerPixel},
    {"tervix.linear_mask", kOpPerPixel},
    {"tervix.logic", kOpPerPixel},
    {"tervix.luma_chroma_join", kOpPerPixel},
    {"tervix.luma_chroma_split", kOpPerPixel},
    {"tervix.luminance_extract", kOpPerPixel},
    {"tervix.luminance_range_mask", kOpPerPixel},
    {"tervix.lut", kOpPerPixel},
    {"tervix.math", kOpPerPixel},
    {"tervix.output", kOpPerPixel},
    {"tervix.paper", kOpPerPixel},
    {"tervix.radial_mask", kOpPerPixel},
    {"tervix.range_mask", kOpPerPixel},
    {"tervix.remap", kOpPerPixel},
    {"tervix.soft_clip", kOpPerPixel},
    {"tervix.split_tone", kOpPerPixel},
    {"tervix.to_display", kOpPerPixel},
    {"tervix.to_scene", kOpPerPixel},
    {"tervix.tone_mask", kOpPerPixel},
    {"tervix.tone_profile", kOpPerPixel},
    {"tervix.view_transform", kOpPerPixel},
    {"tervix.vignette", kOpPerPixel},
    {"tervix.white_balance", kOpPerPixel},

    {"tervix.blur", kOpNeighbourhood},
    {"tervix.clone", kOpNeighbourhood},
    {"tervix.denoise", kOpNeighbourhood},
    {"tervix.depth_normals", kOpNeighbourhood},
    {"tervix.edge_field", kOpNeighbourhood},
    {"tervix.fx_bevel", kOpNeighbourhood},
    {"tervix.fx_glow", kOpNeighbourhood},
    {"tervix.fx_shadow", kOpNeighbourhood},
    {"tervix.halation", kOpNeighbourhood},
    {"tervix.high_pass", kOpNeighbourhood},
    {"tervix.hot_pixel", kOpNeighbourhood},
    {"tervix.key_light", kOpNeighbourhood},
    {"tervix.median", kOpNeighbourhood},
    {"tervix.median_mask", kOpNeighbourhood},
    {"tervix.morphology", kOpNeighbourhood},
    {"tervix.nlm_denoise", kOpNeighbourhood},
    {"tervix.paint", kOpNeighbourhood},
    {"tervix.sharpening", kOpNeighbourhood},
    {"tervix.skin_soften", kOpNeighbourhood},

    {"tervix.black_white", kOpArea},
    {"tervix.clarity", kOpArea},
    {"tervix.color_console", kOpArea},
    {"tervix.detail", kOpArea},
    {"tervix.detail_eq", kOpArea},
    {"tervix.guided_filter", kOpArea},
    {"tervix.guided_filter_mask", kOpArea},
    {"tervix.measure", kOpArea},
    {"tervix.recolor", kOpArea},
    {"tervix.sharpen", kOpArea},
    {"tervix.tone_eq", kOpArea},
    {"tervix.standard_color", kOpArea},  // per-pixel when op_category finds it pointwise

    {"tervix.blend", kOpPlacement},
    {"tervix.crop_rotate", kOpPlacement},
    {"tervix.displacement_map", kOpPlacement},
    {"tervix.grid_warp", kOpPlacement},
    {"tervix.layer_warp", kOpPlacement},
    {"tervix.layer_warp_mask", kOpPlacement},
    {"tervix.lens_correct", kOpPlacement},
    {"tervix.mask_crop", kOpPlacement},
    {"tervix.merge", kOpPlacement},
    {"tervix.perspective", kOpPlacement},
    {"tervix.shape_warp", kOpPlacement},
    {"tervix.transform", kOpPlacement},

    {"tervix.dof", kOpScatteredLight},
    {"tervix.flare", kOpScatteredLight},
    {"tervix.grain", kOpScatteredLight},
    {"tervix.noise", kOpScatteredLight},

    {"tervix.brush_mask", kOpMaskOrModel},
    {"tervix.inpaint", kOpMaskOrModel},
    {"tervix.matte_mask", kOpMaskOrModel},
    {"tervix.model_denoise", kOpMaskOrModel},
    {"tervix.selection_mask", kOpMaskOrModel},
    {"tervix.smart_mask", kOpMaskOrModel},

    {"tervix.distance_field", kOpDistanceField},
};

const TextMap<std::uint8_t>& category_index() {
    static const TextMap<std::uint8_t> index = [] {
        TextMap<std::uint8_t> m;
        for (const CategoryRow& row : kCategories) m.emplace(std::string(row.id), row.code);
        return m;
    }();
    return index;
}

// A number parameter, 0 when absent or of another kind.
double number_or_zero(const graph::ParamMap& params, std::string_view name) {
    auto it = params.find(name);
    if (it == params.end()) return 0.0;
    const double* n = it->second.as_number();
    return n ? *n : 0.0;
}

// True when the standard colour's detail pass has nothing to do: texture, clarity and dehaze all
// 0 and no amount weighted per zone or channel (a weight other than 100 %).
bool standard_color_pointwise(const graph::ParamMap& params) {
    static constexpr std::string_view kAmounts[] = {"texture", "clarity", "dehaze"};
    static constexpr std::string_view kSuffixes[] = {"shadows", "midtones", "highlights",
                                                     "red",     "green",    "blue"};
    for (std::string_view amount : kAmounts) {
        if (number_or_zero(params, amount) != 0.0) return false;
        for (std::string_view suffix : kSuffixes) {
            std::string key(amount);
            key += '_';
            key += suffix;
            auto it = params.find(key);
            const double* n = it == params.end() ? nullptr : it->second.as_number();
            const float weight = n ? static_cast<float>(*n / 100.0) : 1.0f;
            if (!(std::fabs(weight - 1.0f) <= 1e-6f)) return false;
        }
    }
    return true;
}

std::expected<std::int64_t, MemoryError> checked_sum(std::span<const std::int64_t> counts) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t sum = 0;
    for (std::int64_t c : counts) {
        std::uint64_t next = 0;
        if (__builtin_add_overflow(sum, static_cast<std::uint64_t>(c), &next) || next > kMax)
            return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
        sum = next;
    }
    return static_cast<std::int64_t>(sum);
}

}  // namespace

std::uint8_t op_category_of_id(std::string_view type_id) {
    const auto& index = category_index();
    auto it = index.find(type_id);
    return it == index.end() ? static_cast<std::uint8_t>(kOpNotListed) : it->second;
}

std::uint8_t op_category(const graph::Node& node) {
    if (node.type_id == "tervix.standard_color")
        return standard_color_pointwise(node.params) ? kOpPerPixel : kOpArea;
    return op_category_of_id(node.type_id);
}

std::expected<std::int64_t, MemoryError> checked_sum_six(std::int64_t a, std::int64_t b,
                                                         std::int64_t c, std::int64_t d,
                                                         std::int64_t e, std::int64_t f) {
    const std::int64_t counts[] = {a, b, c, d, e, f};
    return checked_sum(counts);
}

std::expected<std::int64_t, MemoryError> checked_sum_list(std::vector<std::int64_t> counts) {
    const std::vector<std::int64_t> owned = std::move(counts);  // released on every exit
    return checked_sum(owned);
}

}  // namespace tervix::engine
