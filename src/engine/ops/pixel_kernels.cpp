// Settings of the per-pixel kernels, derived from node parameters once per call.
#include "engine/ops/pixel_kernels.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numbers>

#include "engine/op_context.h"
#include "engine/ops/kept_tables.h"

namespace tervix::engine {

// Only NaN falls back: an infinity passes through, so callers that need a bounded value clamp
// afterwards. NaN has to go first, because std::clamp compares with it and hands it back
// unchanged.
float finite_number_param(const graph::ParamMap& params, std::string_view name, double fallback) {
    const float v = number_param_or(params, name, fallback);
    return std::isnan(v) ? static_cast<float>(fallback) : v;
}

// The result is a view that owns no characters, so it must not outlive the parameter map or the
// fallback's storage.
std::string_view exact_text_param(const graph::ParamMap& params, std::string_view name,
                                  std::string_view fallback) {
    auto it = params.find(name);
    if (it == params.end()) return fallback;
    const std::string* text = it->second.as_text();
    return text ? std::string_view(*text) : fallback;
}

GradientMapSettings gradient_map_settings(const graph::ParamMap& params) {
    GradientMapSettings s;
    // Holding the midpoint to 1..99 keeps both ramps of the gradient map at a usable width, since
    // the kernel divides by p and by 1 - p: a parameter of 0 becomes 0.01, and 100 becomes 0.99.
    s.midpoint = std::clamp(finite_number_param(params, "midpoint", 50.0), 1.0f, 99.0f) / 100.0f;
    s.amount = clamp01(finite_number_param(params, "amount", 100.0) / 100.0f);
    return s;
}

ColorCheckerSettings color_checker_settings(const graph::ParamMap& params) {
    static constexpr std::string_view kNames[9] = {"m00", "m01", "m02", "m10", "m11",
                                                   "m12", "m20", "m21", "m22"};
    ColorCheckerSettings s;
    bool identity_matrix = true;
    for (int i = 0; i < 9; ++i) {
        // In a row-major 3 x 3 matrix the indices 0, 4 and 8 are the diagonal, so missing entries
        // fall back to the identity matrix.
        const float fallback = (i % 4 == 0) ? 1.0f : 0.0f;
        s.m[i] = finite_number_param(params, kNames[i], fallback);
        identity_matrix = identity_matrix && s.m[i] == fallback;
    }
    const float exposure = finite_number_param(params, "exposure", 0.0);
    s.gain = std::exp2(exposure);
    s.amount = clamp01(finite_number_param(params, "amount", 100.0) / 100.0f);
    // An amount of 0 cancels the correction whatever the matrix; otherwise both matrix and
    // exposure must be exactly at their defaults.
    s.identity = s.amount == 0.0f || (identity_matrix && exposure == 0.0f);
    return s;
}

namespace {

// The sigmoid decode(x^p / (x^p + k)), computed in double precision, over segments.
color::OctaveSegments build_sigmoid_segments(float p, float k) {
    const std::vector<double> xs = color::octave_segment_points(kSigmoidLow, kSigmoidOctaves);
    std::vector<double> values(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double q = std::pow(xs[i], static_cast<double>(p));
        const double v = q / (q + k);
        // The sRGB decoding to linear light. With k = 0.18^p, x = 0.18 gives q = k at any power,
        // so v = 0.5 and the stored value is about 0.214.
        values[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return color::octave_segments(kSigmoidLow, kSigmoidOctaves, values);
}

// The segments of the last few exponent and knee pairs asked for.
std::shared_ptr<const color::OctaveSegments> sigmoid_segments(float p, float k) {
    // One cache serves all calls. The shared pointer handed out keeps a settings record's segments
    // alive by itself, whatever the cache later drops.
    static KeptTables<std::array<float, 2>, color::OctaveSegments> kept;
    return kept.get({p, k}, [&] { return build_sigmoid_segments(p, k); });
}

}  // namespace

const color::OctaveSegments& agx_contrast_segments() {
    static const color::OctaveSegments segments = [] {
        // Eighteen octaves from 2^-13 end at 2^5 = 32, beyond the encoding's top of about 16.29.
        // agx_contrast bounds its input to the encoding's range before the lookup, so this span
        // must go on covering that range.
        constexpr int kLow = -13, kOctaves = 18;
        const std::vector<double> xs = color::octave_segment_points(kLow, kOctaves);
        std::vector<double> values(xs.size());
        for (std::size_t i = 0; i < xs.size(); ++i)
            values[i] = detail::agx_polynomial((std::log2(xs[i]) + 12.47393) / 16.5);
        // The values go in unclamped (the polynomial gives -0.00232 at an encoding of 0);
        // agx_contrast clamps after the lookup.
        return color::octave_segments(kLow, kOctaves, values);
    }();
    return segments;
}

const color::UniformPower& agx_finish_power() {
    static const color::UniformPower power = color::uniform_power(2.2f);
    return power;
}

// The mode is settled first because it decides which tables are fetched. Every path returns
// settings, none an error.
std::expected<ViewTransformSettings, EngineError> view_transform_settings(
    const graph::ParamMap& params, std::string_view mode_text) {
    ViewTransformSettings s;
    if (mode_text == "aces")
        s.mode = ViewMode::Aces;
    else if (mode_text == "filmic")
        s.mode = ViewMode::Filmic;
    else if (mode_text == "agx")
        s.mode = ViewMode::Agx;
    s.gain = std::exp2(std::clamp(finite_number_param(params, "exposure_ev", 0.0), -4.0f, 4.0f));
    s.power =
        std::clamp(finite_number_param(params, "contrast", 100.0), 25.0f, 300.0f) / 100.0f * 1.7f;
    // The knee follows the power so that 0.18 stays at the sigmoid's half-way point at any
    // contrast: contrast 100 gives p = 1.7 and k of about 0.054.
    s.knee = std::pow(0.18f, s.power);
    // The power table is needed beside the segments: the kernel uses the formula for 0, NaN and
    // inputs outside them.
    if (s.mode == ViewMode::Sigmoid) {
        s.power_table = color::uniform_power(s.power);
        s.sigmoid = sigmoid_segments(s.power, s.knee);
    }
    if (s.mode == ViewMode::Agx) {
        s.agx_power = agx_finish_power();
        // A plain pointer is enough here, as the segments are a function-local static that lasts
        // until the program exits.
        s.agx_contrast = &agx_contrast_segments();
    }
    const float white =
        0.18f * std::exp2(std::clamp(finite_number_param(params, "white_ev", 6.0), 1.0f, 10.0f));
    // filmic_curve(0) is 0.004 / 0.06, the amount subtracted here and in the kernel, so black maps
    // to 0 and the white point to 1. The default white_ev of 6 gives white = 11.52 and u of about
    // 0.73.
    const float u = filmic_curve(white) - 0.06666666f;
    s.white = u > 0.000001f ? u : 0.000001f;
    return s;
}

ColorGradeSettings color_grade_settings(const graph::ParamMap& params) {
    constexpr float kRad = std::numbers::pi_v<float> / 180.0f;
    const float saturation = finite_number_param(params, "saturation", 0.0);
    const float vibrance = finite_number_param(params, "vibrance", 0.0);
    const float hue_shift = finite_number_param(params, "hue_shift", 0.0);
    const float exposure = finite_number_param(params, "exposure", 0.0);
    const float uniformity = finite_number_param(params, "uniformity", 0.0);
    ColorGradeSettings s;
    // A saturation of -100 gives chroma 0, a grey; lower values are held there, as a negative
    // chroma would flip the hue.
    s.chroma = std::fmax(saturation / 100.0f + 1.0f, 0.0f);
    s.vibrance = vibrance / 100.0f;
    s.hue_shift = hue_shift * kRad;
    s.exposure = std::exp2(exposure);
    s.uniformity = clamp01(uniformity / 100.0f);
    // The centre plays no part in the neutral test below, since it has an effect only when
    // uniformity is above 0.
    s.centre = finite_number_param(params, "band_center", 30.0) * kRad;
    // This covers the numeric parameters only; curves that a caller adds afterwards are not
    // reflected in the flag.
    s.neutral = saturation == 0.0f && vibrance == 0.0f && hue_shift == 0.0f && exposure == 0.0f &&
                uniformity == 0.0f;
    return s;
}

GamutMapSettings gamut_map_settings(const graph::ParamMap& params) {
    // Amounts outside 0..100 are held to the ends: 250 gives 1, the full mapping, and -20 gives 0,
    // which keeps the colour.
    return {clamp01(finite_number_param(params, "amount", 100.0) / 100.0f)};
}

}  // namespace tervix::engine
