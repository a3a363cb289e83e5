/*
 * Turns a node's parameter map into the block of floats its kernel reads. kernel_for picks the
 * builder by the node's type id, and the builder reads its settings through number and its
 * helpers, which put defaults in place of unusable values. The slot numbers are a contract with
 * the kernel, so a builder and its shader have to change together. Settings without effect are
 * reported in two ways: levels and tone_profile set keeps_input, while an identity colour grade is
 * refused with NoKernel.
 */
#include "gpu/params.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/op_table.h"
#include "engine/ops/tone_color.h"
#include "engine/white_balance.h"

namespace tervix::gpu {
namespace {

// Empty both for a missing name and for a value that is not a number, so callers treat the two
// alike. The stored double is narrowed to float here, before any arithmetic.
std::optional<float> number(const graph::ParamMap& params, std::string_view name) {
    const auto found = params.find(name);
    if (found == params.end()) return std::nullopt;
    const double* value = found->second.as_number();
    if (value == nullptr) return std::nullopt;
    return static_cast<float>(*value);
}

float number_or(const graph::ParamMap& params, std::string_view name, float fallback) {
    return number(params, name).value_or(fallback);
}

// 2^stops, or exactly 1 when the parameter is missing.
float gain_of(const graph::ParamMap& params, std::string_view name) {
    const auto stops = number(params, name);
    return stops ? std::exp2(*stops) : 1.0f;
}

// A NaN comes back as NaN, because both comparisons with it are false.
float clamp(float x, float lo, float hi) {
    return std::min(std::max(x, lo), hi);
}

// 2^(0.85 c) of a contrast in percent clamped to [-100, 100].
float contrast_gamma(float percent) {
    // 0 gives an exponent of exactly 1, 100 gives 2^0.85, about 1.80, and -100 about 0.55.
    // Settings beyond these ends change nothing more.
    return std::exp2(0.85f * clamp(percent / 100.0f, -1.0f, 1.0f));
}

// The push toward a hue by a saturation that adds no luminance.
void put_push(float* slot, const graph::ParamMap& params, std::string_view hue,
              std::string_view sat) {
    const engine::color::Rgb push =
        engine::split_tone_tint(number_or(params, hue, 0.0f), number_or(params, sat, 0.0f));
    // Fills three slots and leaves the fourth of the group to the caller, which stores a luminance
    // or an edge there.
    slot[0] = push.r;
    slot[1] = push.g;
    slot[2] = push.b;
}

// The view borrows the text held by the parameter, so it must not outlive the map. Any text is
// handed on as it stands, unknown modes included.
std::string_view mode_of(const graph::ParamMap& params) {
    const auto found = params.find("mode");
    const std::string* text = found != params.end() ? found->second.as_text() : nullptr;
    return text != nullptr ? std::string_view(*text) : std::string_view("standard");
}

KernelStep exposure(const graph::ParamMap& p) {
    KernelStep s{"exposure", {}};
    s.params[0] = gain_of(p, "exposure");
    s.params[1] = contrast_gamma(number_or(p, "contrast", 0.0f));
    s.params[2] = number_or(p, "highlights", 0.0f) / 100.0f;
    s.params[3] = number_or(p, "shadows", 0.0f) / 100.0f;
    s.params[4] = number_or(p, "whites", 0.0f) / 100.0f;
    s.params[5] = number_or(p, "blacks", 0.0f) / 100.0f;
    s.params[6] = contrast_gamma(number_or(p, "color_contrast", 0.0f));
    return s;
}

KernelStep white_balance(const graph::ParamMap& p) {
    KernelStep s{"white_balance", {}};
    // A missing temperature reads as the engine's neutral one, and a missing tint as 0.
    const auto gains = engine::wb_gains(number(p, "temperature").value_or(engine::kWbNeutralKelvin),
                                        number_or(p, "tint", 0.0f));
    s.params[0] = gains[0];
    s.params[1] = gains[1];
    s.params[2] = gains[2];
    return s;
}

KernelStep levels(const graph::ParamMap& p) {
    KernelStep s{"levels", {}};
    const float black = number_or(p, "black", 0.0f);
    const float range = number_or(p, "white", 1.0f) - black;
    // A gamma not above 0.1 (and one that is not a number) counts as 0.1.
    const float gamma = std::fmax(number_or(p, "gamma", 1.0f), 0.1f);
    s.params[0] = black;
    // White at or below black would give a zero or negative range: black 0.5 and white 0.4 give
    // -0.1, which becomes 0.000001. A NaN range fails the comparison too and ends at the same
    // floor.
    s.params[1] = range > 0.000001f ? range : 0.000001f;
    s.params[2] = 1.0f / gamma;
    // The softness settings scale to a quarter at most within 0 to 100: 100 gives 0.25 and 40
    // gives 0.1. They are not clamped.
    s.params[3] = number_or(p, "black_soft", 0.0f) / 100.0f * 0.25f;
    s.params[4] = number_or(p, "white_soft", 0.0f) / 100.0f * 0.25f;
    // The comparisons are exact, so a tiny deviation or a NaN in black, white or a softness keeps
    // the step in the chain.
    s.keeps_input = black == 0.0f && number_or(p, "white", 1.0f) == 1.0f && gamma == 1.0f &&
                    s.params[3] == 0.0f && s.params[4] == 0.0f;
    return s;
}

KernelStep black_white(const graph::ParamMap& p) {
    KernelStep s{"black_white", {}};
    // The default weights add up to 1: 0.30, 0.59 and 0.11.
    s.params[0] = number_or(p, "red", 30.0f) / 100.0f;
    s.params[1] = number_or(p, "green", 59.0f) / 100.0f;
    s.params[2] = number_or(p, "blue", 11.0f) / 100.0f;
    s.params[3] = clamp(number_or(p, "amount", 0.0f) / 100.0f, 0.0f, 1.0f);
    return s;
}

KernelStep color_balance(const graph::ParamMap& p) {
    KernelStep s{"color_balance", {}};
    // The pushes take slots 0 to 2, 4 to 6 and 8 to 10; the luminance shifts go into the gaps at
    // 3, 7 and 11, where a setting of 100 becomes 0.4.
    put_push(&s.params[0], p, "shadows_hue", "shadows_sat");
    put_push(&s.params[4], p, "midtones_hue", "midtones_sat");
    put_push(&s.params[8], p, "highlights_hue", "highlights_sat");
    s.params[3] = number_or(p, "shadows_lum", 0.0f) * 0.4f / 100.0f;
    s.params[7] = number_or(p, "midtones_lum", 0.0f) * 0.4f / 100.0f;
    s.params[11] = number_or(p, "highlights_lum", 0.0f) * 0.4f / 100.0f;
    s.params[12] = gain_of(p, "range_ev");
    return s;
}

KernelStep split_tone(const graph::ParamMap& p) {
    KernelStep s{"split_tone", {}};
    put_push(&s.params[0], p, "shadow_hue", "shadow_sat");
    put_push(&s.params[4], p, "highlight_hue", "highlight_sat");
    // Balance moves the centre against its sign, and the two edges stay 0.7 apart. Balance 0 gives
    // edges 0.15 and 0.85; balance 100 gives a centre of 0.15 and edges -0.2 and 0.5.
    const float centre = clamp(number_or(p, "balance", 0.0f) / 100.0f, -1.0f, 1.0f) * -0.35f + 0.5f;
    s.params[3] = centre - 0.35f;
    s.params[7] = centre + 0.35f;
    s.params[8] = gain_of(p, "range_ev");
    return s;
}

KernelStep tone_profile(const graph::ParamMap& p, std::string_view mode) {
    KernelStep s{"tone_profile", {}};
    const float c = number_or(p, "contrast", 100.0f) / 100.0f;
    // Any mode other than linear and film takes the 0.34 strength, so an unknown text behaves like
    // standard. With film and contrast 50, c is 0.5 and the slot holds 0.31.
    s.params[0] = mode == "linear" ? 0.0f : (mode == "film" ? 0.62f * c : 0.34f * c);
    s.params[1] = mode == "film" ? 0.012f * c : 0.0f;
    s.params[2] = clamp(number_or(p, "highlight_rolloff", 0.0f) / 100.0f, 0.0f, 1.0f);
    s.params[3] = gain_of(p, "baseline_ev");
    s.params[4] = clamp(number_or(p, "shadow_toe", 0.0f) / 100.0f, 0.0f, 1.0f);
    s.params[5] = 1.0f + clamp(number_or(p, "colorfulness", 0.0f), -100.0f, 100.0f) / 100.0f;
    // Slot 1 needs no test of its own: it is nonzero just for film with a nonzero contrast, and
    // then slot 0 is nonzero as well.
    s.keeps_input = s.params[0] == 0.0f && s.params[2] == 0.0f && s.params[3] == 1.0f &&
                    s.params[4] == 0.0f && s.params[5] == 1.0f;
    return s;
}

KernelStep color_grade(const graph::ParamMap& p) {
    constexpr float kRadians = 0.017453292f;
    KernelStep s{"color_grade", {}};
    s.params[0] = number_or(p, "hue_shift", 0.0f) * kRadians;
    // Saturation -100 gives 0, and lower settings stay at 0 instead of turning negative.
    s.params[1] = std::max(1.0f + number_or(p, "saturation", 0.0f) / 100.0f, 0.0f);
    s.params[2] = std::exp2(number_or(p, "exposure", 0.0f));
    s.params[3] = clamp(number_or(p, "uniformity", 0.0f) / 100.0f, 0.0f, 1.0f);
    const auto centre = number(p, "band_center");
    // The fallback is already in radians, 30 degrees times kRadians, so it must not be scaled
    // again.
    s.params[4] = centre ? *centre * kRadians : 0.5235988f;
    return s;
}

}  // namespace

bool grade_is_identity(const graph::ParamMap& params) {
    // A missing parameter reads as 0, so an empty map is an identity grade.
    for (std::string_view name : {"hue_shift", "saturation", "exposure", "uniformity"})
        if (!(number_or(params, name, 0.0f) == 0.0f)) return false;
    return true;
}

std::expected<KernelStep, GpuError> kernel_for(const graph::Node& node) {
    const graph::ParamMap& p = node.params;
    switch (engine::gpu_kernel_of(node.type_id)) {
    case engine::GpuKernel::Exposure: return exposure(p);
    case engine::GpuKernel::WhiteBalance: return white_balance(p);
    case engine::GpuKernel::Levels: return levels(p);
    case engine::GpuKernel::BlackWhite: return black_white(p);
    case engine::GpuKernel::ColorBalance: return color_balance(p);
    case engine::GpuKernel::SplitTone: return split_tone(p);
    case engine::GpuKernel::ToneProfile: {
        const std::string_view mode = mode_of(p);
        // Custom has to be turned away before tone_profile, which would otherwise treat it as the
        // standard curve.
        if (mode == "custom") return std::unexpected(GpuError::no_kernel(node.type_id + " custom"));
        return tone_profile(p, mode);
    }
    case engine::GpuKernel::ColorGrade:
        if (grade_is_identity(p))
            return std::unexpected(GpuError::no_kernel(node.type_id + " identity"));
        return color_grade(p);
    case engine::GpuKernel::None: break;
    }
    // Reached for types whose kernel is None; the error then carries the bare type id, without a
    // suffix.
    return std::unexpected(GpuError::no_kernel(node.type_id));
}

}  // namespace tervix::gpu
