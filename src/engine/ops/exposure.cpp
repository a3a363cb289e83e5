// Exposure: gain, contrast around middle grey, the four tonal-zone sliders and colour contrast,
// all in one per-pixel step.
#include "engine/ops/color_kernels.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/exposure_loops.h"
#include "engine/ops/families.h"
#include "engine/pointwise.h"

namespace tervix::engine {

ExposureSettings exposure_settings(const graph::ParamMap& params) {
    ExposureSettings s;
    const float exposure = finite_number_param(params, "exposure", 0.0);
    const float contrast = finite_number_param(params, "contrast", 0.0);
    const float highlights = finite_number_param(params, "highlights", 0.0);
    const float shadows = finite_number_param(params, "shadows", 0.0);
    const float whites = finite_number_param(params, "whites", 0.0);
    const float blacks = finite_number_param(params, "blacks", 0.0);
    const float color_contrast = finite_number_param(params, "color_contrast", 0.0);
    s.neutral = exposure == 0.0f && contrast == 0.0f && highlights == 0.0f && shadows == 0.0f &&
                whites == 0.0f && blacks == 0.0f && color_contrast == 0.0f;
    s.gain = std::exp2(exposure);
    s.contrast = color::contrast_exponent(contrast);
    s.color_contrast = color::contrast_exponent(color_contrast);
    if (s.contrast != 1.0f) s.contrast_power = color::uniform_power(s.contrast);
    if (s.color_contrast != 1.0f) s.color_contrast_power = color::uniform_power(s.color_contrast);
    s.highlights = highlights / 100.0f;
    s.shadows = shadows / 100.0f;
    s.whites = whites / 100.0f;
    s.blacks = blacks / 100.0f;
    s.tone = s.contrast != 1.0f || s.highlights != 0.0f || s.shadows != 0.0f || s.whites != 0.0f ||
             s.blacks != 0.0f;
    // The tables hold the formulas of these settings (copied: the tables are not set in them).
    // Both are keyed by all seven numbers the settings are made from.
    const ExposureSettings formula = s;
    const float key[] = {s.gain,    s.contrast, s.color_contrast, s.highlights,
                         s.shadows, s.whites,   s.blacks};
    if (s.tone)
        s.tone_table = color_table(
            ColorTableKind::ExposureTone, key,
            [&](float y) { return exposure_tone_factor(formula, y); },
            [&](float y) { return exposure_tone_branches(formula, y); });
    if (s.color_contrast != 1.0f) {
        s.contrast_table = color_table(
            ColorTableKind::ExposureContrast, key,
            [&](float x) { return exposure_contrast_channel(formula, x); },
            [&](float x) { return exposure_contrast_branches(formula, x); });
        s.contrast_at_zero = exposure_contrast_channel(formula, 0.0f);
    }
    return s;
}

std::uint32_t exposure_tone_branches(const ExposureSettings& s, float y) {
    const ExposureToneStages<float> st = exposure_tone_stages(s, y);
    const float encoded = color::encode(y);
    const bool taken[] = {
        y <= 0.0031308f,  // the encoding's linear part
        encoded<1.0f,     // the contrast curve
                encoded <= color::kMidGreyEncoded,
                st.shade> 0.0f,  // the shadows' max
        st.light > 0.0f,         // the highlights' max
        st.v3 > 0.0f,            // the clamp at 0
        st.v3 <= 0.04045f,       // the decoding's linear part
    };
    return branch_bits(taken);
}

std::uint32_t exposure_contrast_branches(const ExposureSettings& s, float x) {
    const float encoded = color::encode(x);
    const float curved =
        encoded < 1.0f ? color::contrast_curve(encoded, s.color_contrast_power) : encoded;
    const bool taken[] = {x <= 0.0031308f, encoded < 1.0f, encoded <= color::kMidGreyEncoded,
                          curved <= 0.04045f};
    return branch_bits(taken);
}

RgbaPixel exposure_pixel(const ExposureSettings& s, RgbaPixel px) {
    return lane_kernel_pixel(s, ExposureLanes{}, px);
}

namespace {

template <bool kTables, class KeepInput>
PointwiseStep exposure_lane_step(const ExposureSettings& s, KeepInput&& neutral) {
    const bool contrast = s.color_contrast != 1.0f;
    if (s.tone && contrast) return lane_step(s, neutral, ExposureLanesOf<true, true, kTables>{});
    if (s.tone) return lane_step(s, neutral, ExposureLanesOf<true, false, kTables>{});
    if (contrast) return lane_step(s, neutral, ExposureLanesOf<false, true, kTables>{});
    return lane_step(s, neutral, ExposureLanesOf<false, false, kTables>{});
}

}  // namespace

PointwiseStep exposure_step(const graph::ParamMap& params, std::uint64_t /*frame_pixels*/) {
    const ExposureSettings s = exposure_settings(params);
    const auto neutral = [](const ExposureSettings& e) { return e.neutral; };
    // The loop is built for the parts these settings use (see ExposureLanesOf), with their values
    // from the tables where both are built, else from the formulas (as ExposureLanes chooses).
    if (exposure_tables_built(s)) return exposure_lane_step<true>(s, neutral);
    return exposure_lane_step<false>(s, neutral);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult exposure(const graph::Node& node, const GatheredInputs& inputs) {
    return pointwise_op(node, inputs, exposure_step);
}

constexpr OpRow kExposureRows[] = {
    {"tervix.exposure", exposure},
};

}  // namespace

std::span<const OpRow> exposure_rows() {
    return kExposureRows;
}

}  // namespace tervix::engine::ops
