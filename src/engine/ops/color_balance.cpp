// Colour balance: tinting of shadows, midtones and highlights by hue and amount, with a
// brightness change per tonal zone.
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

namespace {

// The per-pixel step, inlined into the operation's pixel loop; color_balance_pixel shares it.
inline RgbaPixel color_balance_step(const ColorBalanceSettings& s, RgbaPixel px) {
    const float y = color::luma(px[0], px[1], px[2]);
    const float v = clamp01(color::encode(s.range * max0(y)));
    const color::ZoneWeights z = color::zone_weights(v);
    const float m = 1.0f + 0.4f * (s.shadows_lum * z.shadows + s.midtones_lum * z.midtones +
                                   s.highlights_lum * z.highlights);
    return {(px[0] + z.shadows * s.shadows.r + z.midtones * s.midtones.r +
             z.highlights * s.highlights.r) *
                m,
            (px[1] + z.shadows * s.shadows.g + z.midtones * s.midtones.g +
             z.highlights * s.highlights.g) *
                m,
            (px[2] + z.shadows * s.shadows.b + z.midtones * s.midtones.b +
             z.highlights * s.highlights.b) *
                m,
            px[3]};
}

}  // namespace

RgbaPixel color_balance_pixel(const ColorBalanceSettings& s, RgbaPixel px) {
    return color_balance_step(s, px);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult color_balance(const graph::Node& node, const GatheredInputs& inputs) {
    return per_pixel_op(
        node, inputs, color_balance_settings, kNeverKeep,
        [](const ColorBalanceSettings& s, RgbaPixel p) { return color_balance_step(s, p); });
}

constexpr OpRow kRows[] = {
    {"tervix.color_balance", color_balance},
};

}  // namespace

std::span<const OpRow> color_balance_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
