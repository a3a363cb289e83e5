// Levels: black point, white point, gamma and soft knees on the sRGB-encoded scale.
#include "engine/ops/color_kernels.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"
#include "engine/pointwise.h"

namespace tervix::engine {

LevelsSettings levels_settings(const graph::ParamMap& params) {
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
    return s;
}

float levels_channel(const LevelsSettings& s, float x) {
    return levels_output(s, levels_points(s, color::encode(vmath::max0(x))));
}

PointwiseStep levels_step(const graph::ParamMap& params) {
    return lane_step(
        levels_settings(params), [](const LevelsSettings& s) { return s.neutral; }, LevelsLanes{});
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult levels(const graph::Node& node, const GatheredInputs& inputs) {
    return pointwise_op(node, inputs, levels_step);
}

constexpr OpRow kRows[] = {
    {"tervix.levels", levels},
};

}  // namespace

std::span<const OpRow> levels_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
