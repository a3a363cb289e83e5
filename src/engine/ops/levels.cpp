// Levels: black point, white point, gamma and soft knees on the sRGB-encoded scale.
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"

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
    s.inv_gamma = 1.0f / gamma;
    return s;
}

namespace {

// One channel, inlined into the operation's pixel loop; levels_channel shares it, so both give
// the same bits.
inline float levels_step(const LevelsSettings& s, float x) {
    float t = (color::encode(max0(x)) - s.black) / s.range;
    const float bs = s.black_soft;
    if (bs > 0.0f && t < bs) t = t <= -bs ? 0.0f : (t + bs) * (t + bs) / (4.0f * bs);
    const float ws = s.white_soft;
    if (ws > 0.0f) {
        const float sh = 1.0f - t;
        const float v = sh >= ws ? sh : (sh <= -ws ? 0.0f : (sh + ws) * (sh + ws) / (4.0f * ws));
        t = 1.0f - v + max0(t - 1.0f);
    }
    if (t > 0.0f) {
        // t^1 is t exactly, so the power is skipped at gamma 1.
        if (s.inv_gamma != 1.0f) t = std::pow(t, s.inv_gamma);
        t = color::decode(t);
    }
    return t;
}

inline RgbaPixel levels_step(const LevelsSettings& s, RgbaPixel px) {
    return {levels_step(s, px[0]), levels_step(s, px[1]), levels_step(s, px[2]), px[3]};
}

}  // namespace

float levels_channel(const LevelsSettings& s, float x) {
    return levels_step(s, x);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult levels(const graph::Node& node, const GatheredInputs& inputs) {
    return per_pixel_op(
        node, inputs, levels_settings, [](const LevelsSettings& s) { return s.neutral; },
        [](const LevelsSettings& s, RgbaPixel p) { return levels_step(s, p); });
}

constexpr OpRow kRows[] = {
    {"tervix.levels", levels},
};

}  // namespace

std::span<const OpRow> levels_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
