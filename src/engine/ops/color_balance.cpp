// Colour balance: tinting of shadows, midtones and highlights by hue and amount, with a
// brightness change per tonal zone.
#include "engine/ops/color_kernels.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"

namespace tervix::engine {

namespace {

// e (hue colour - its luma) with e = sat / 100 x 0.15: a shift towards the hue that adds no luma.
color::Rgb zone_offset(const graph::ParamMap& params, std::string_view hue_name,
                       std::string_view sat_name) {
    const float e = finite_number_param(params, sat_name, 0.0) / 100.0f * 0.15f;
    if (e == 0.0f) return {};
    const color::Rgb c = color::hue_color(finite_number_param(params, hue_name, 0.0));
    const float l = color::luma(c.r, c.g, c.b);
    return {e * (c.r - l), e * (c.g - l), e * (c.b - l)};
}

}  // namespace

ColorBalanceSettings color_balance_settings(const graph::ParamMap& params) {
    ColorBalanceSettings s;
    s.shadows = zone_offset(params, "shadows_hue", "shadows_sat");
    s.midtones = zone_offset(params, "midtones_hue", "midtones_sat");
    s.highlights = zone_offset(params, "highlights_hue", "highlights_sat");
    s.shadows_lum = finite_number_param(params, "shadows_lum", 0.0) / 100.0f;
    s.midtones_lum = finite_number_param(params, "midtones_lum", 0.0) / 100.0f;
    s.highlights_lum = finite_number_param(params, "highlights_lum", 0.0) / 100.0f;
    s.range = std::exp2(finite_number_param(params, "range_ev", 0.0));
    return s;
}

RgbaPixel color_balance_pixel(const ColorBalanceSettings& s, RgbaPixel px) {
    return lane_kernel_pixel(s, ColorBalanceLanes{}, px);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult color_balance(const graph::Node& node, const GatheredInputs& inputs) {
    return per_lane_op(node, inputs, color_balance_settings, kNeverKeep, ColorBalanceLanes{});
}

constexpr OpRow kColorBalanceRows[] = {
    {"tervix.color_balance", color_balance},
};

}  // namespace

std::span<const OpRow> color_balance_rows() {
    return kColorBalanceRows;
}

}  // namespace tervix::engine::ops
