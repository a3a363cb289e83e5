// Levels: black point, white point, gamma and soft knees on the sRGB-encoded scale.
#include "engine/ops/color_kernels.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"
#include "engine/pointwise.h"

namespace tervix::engine {

LevelsSettings levels_settings(const graph::ParamMap& params, bool with_table) {
    const float black = finite_number_param(params, "black", 0.0);
    const float white = finite_number_param(params, "white", 1.0);
    const float gamma = std::fmax(finite_number_param(params, "gamma", 1.0), 0.1f);
    LevelsSettings s;
    s.black = black;
    s.black_soft = finite_number_param(params, "black_soft", 0.0) / 100.0f * 0.25f;
    s.white_soft = finite_number_param(params, "white_soft", 0.0) / 100.0f * 0.25f;
    s.neutral = s.black_soft == 0.0f && gamma == 1.0f && white == 1.0f && black == 0.0f &&
                s.white_soft == 0.0f;
    const float range = white - black;
    s.range = range > 0.000001f ? range : 0.000001f;
    s.inv_range = 1.0f / s.range;
    if (s.black_soft > 0.0f) s.inv_black_knee = 1.0f / (4.0f * s.black_soft);
    if (s.white_soft > 0.0f) s.inv_white_knee = 1.0f / (4.0f * s.white_soft);
    s.inv_gamma = 1.0f / gamma;
    if (s.inv_gamma != 1.0f) s.gamma_power = color::uniform_power(s.inv_gamma);
    if (!s.neutral && with_table) {
        // The table holds the formula of these settings (copied: the table is not set in them).
        const LevelsSettings formula = s;
        const float key[] = {s.black,      s.range,      s.inv_range,      s.inv_gamma,
                             s.black_soft, s.white_soft, s.inv_black_knee, s.inv_white_knee};
        s.table = color_table(
            ColorTableKind::Levels, key, [&](float x) { return levels_formula(formula, x); },
            [&](float x) { return levels_branches(formula, x); });
        s.at_zero = levels_formula(formula, 0.0f);
    }
    return s;
}

std::uint32_t levels_branches(const LevelsSettings& s, float x) {
    const float encoded = color::encode(x);
    const float t = (encoded - s.black) * s.inv_range;
    LevelsSettings black_knee_only = s;
    black_knee_only.white_soft = 0.0f;
    const float below_white = 1.0f - levels_points(black_knee_only, encoded);
    const float points = levels_points(s, encoded);
    const float gamma = s.inv_gamma != 1.0f ? color::power(s.gamma_power, points) : points;
    const float ws = s.white_soft;
    const bool taken[] = {
        x <= 0.0031308f,  // the encoding's linear part
        t < s.black_soft,
        t <= -s.black_soft,  // the black knee
        below_white >= ws,
        below_white <= -ws,        // the white knee
        below_white<0.0f,          // above the white point
                    points> 0.0f,  // the gamma and decoding
        gamma <= 0.04045f,         // the decoding's linear part
    };
    return branch_bits(taken);
}

float levels_channel(const LevelsSettings& s, float x) {
    float n[3] = {x, x, x};
    levels_values(s, n);
    return n[0];
}

PointwiseStep levels_step(const graph::ParamMap& params, std::uint64_t frame_pixels) {
    // A small frame (a live frame of a drag) is cheaper by the formula than by building the table
    // of each new value; the choice is the whole frame's, so every band of it computes alike.
    const LevelsSettings s = levels_settings(params, frame_pixels >= kLevelsTableLeastPixels);
    const auto neutral = [](const LevelsSettings& l) { return l.neutral; };
    // The table's use chosen here rather than per pixel group (as LevelsLanes chooses).
    if (s.table) return lane_step(s, neutral, LevelsLanesOf<true>{});
    return lane_step(s, neutral, LevelsLanesOf<false>{});
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult levels(const graph::Node& node, const GatheredInputs& inputs) {
    return pointwise_op(node, inputs, levels_step);
}

constexpr OpRow kLevelsRows[] = {
    {"tervix.levels", levels},
};

}  // namespace

std::span<const OpRow> levels_rows() {
    return kLevelsRows;
}

}  // namespace tervix::engine::ops
