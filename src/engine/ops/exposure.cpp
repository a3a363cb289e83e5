// Exposure: gain, contrast around middle grey, the four tonal-zone sliders and colour contrast,
// all in one per-pixel step.
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"

namespace tervix::engine {

namespace {

using color::decode;
using color::encode;
using color::smoothstep;

}  // namespace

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
    s.highlights = highlights / 100.0f;
    s.shadows = shadows / 100.0f;
    s.whites = whites / 100.0f;
    s.blacks = blacks / 100.0f;
    s.tone = s.contrast != 1.0f || s.highlights != 0.0f || s.shadows != 0.0f || s.whites != 0.0f ||
             s.blacks != 0.0f;
    return s;
}

namespace {

// The per-pixel step, inlined into the operation's pixel loop; exposure_pixel shares it, so both
// give the same bits.
inline RgbaPixel exposure_step(const ExposureSettings& s, RgbaPixel px) {
    float r = px[0] * s.gain;
    float g = px[1] * s.gain;
    float b = px[2] * s.gain;
    const float y = color::luma(r, g, b);
    if (s.tone && y > 0.000001f) {
        float c = encode(y);
        if (s.contrast != 1.0f && c < 1.0f) c = color::contrast_curve(c, s.contrast);
        const float ww = smoothstep(clamp01((c - 0.3f) / 0.7f));
        const float wb = smoothstep(clamp01(2.0f * c));
        const float ws = smoothstep(clamp01(c / 0.55f));
        const float wh = smoothstep(clamp01((c - 0.35f) / 0.65f));
        const float kb = s.blacks > 0.0f ? 0.05f : 0.12f;
        float v = c + 0.12f * s.whites * ww + s.blacks * (1.0f - wb) * kb;
        const float t = s.shadows > 0.0f ? 0.5f - v : v;
        const float ks = s.shadows > 0.0f ? 0.5f : 0.8f;
        v = v + s.shadows * (1.0f - ws) * max0(t) * ks;
        const float u = s.highlights > 0.0f ? max0(1.0f - v) : 0.06f + 0.45f * max0(v - 0.5f);
        v = v + s.highlights * wh * u;
        v = max0(v);
        const float f = decode(v) / y;
        r *= f;
        g *= f;
        b *= f;
    }
    if (s.color_contrast != 1.0f) {
        const float k = color::luma(r, g, b);
        if (k > 0.000001f) {
            float n[3] = {r, g, b};
            for (float& x : n) {
                float e = encode(max0(x));
                if (e < 1.0f) e = color::contrast_curve(e, s.color_contrast);
                x = decode(e);
            }
            const float o = color::luma(n[0], n[1], n[2]);
            if (o > 0.000001f) {
                const float f = k / o;
                r = n[0] * f;
                g = n[1] * f;
                b = n[2] * f;
            }
        }
    }
    return {r, g, b, px[3]};
}

}  // namespace

RgbaPixel exposure_pixel(const ExposureSettings& s, RgbaPixel px) {
    return exposure_step(s, px);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult exposure(const graph::Node& node, const GatheredInputs& inputs) {
    return per_pixel_op(
        node, inputs, exposure_settings, [](const ExposureSettings& s) { return s.neutral; },
        [](const ExposureSettings& s, RgbaPixel p) { return exposure_step(s, p); });
}

constexpr OpRow kRows[] = {
    {"tervix.exposure", exposure},
};

}  // namespace

std::span<const OpRow> exposure_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
