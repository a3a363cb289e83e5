// White balance by channel gains, and the picture's luma as a mask.
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"
#include "engine/pointwise.h"
#include "engine/white_balance.h"

namespace tervix::engine {

WhiteBalanceSettings white_balance_settings(const graph::ParamMap& params) {
    // A temperature that is not a number is neutral (the same as 6500 K).
    const auto gains = wb_gains(finite_number_param(params, "temperature", kWbNeutralKelvin),
                                finite_number_param(params, "tint", 0.0));
    return {gains[0], gains[1], gains[2]};
}

namespace {

// white_balance_pixel over a lane type (the same products, so the same bits).
struct WhiteBalanceLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const WhiteBalanceSettings& s, F& r, F& g, F& b, F&) const {
        r = r * s.red;
        g = g * s.green;
        b = b * s.blue;
    }
};

}  // namespace

PointwiseStep white_balance_step(const graph::ParamMap& params, std::uint64_t /*frame_pixels*/) {
    return lane_step(white_balance_settings(params), kNeverKeep, WhiteBalanceLanes{});
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult white_balance(const graph::Node& node, const GatheredInputs& inputs) {
    return pointwise_op(node, inputs, white_balance_step);
}

OpResult luminance_extract(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    MaskPlane out = MaskPlane::create(src.width, src.height);
    const std::uint64_t width = src.width;
    parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* s = src.row(y);
            float* d = out.row(y);
            for (std::uint64_t x = 0; x < width; ++x)
                d[x] = color::luma(s[4 * x], s[4 * x + 1], s[4 * x + 2]);
        }
    });
    return make_mask_value(std::move(out));
}

constexpr OpRow kWhiteBalanceRows[] = {
    {"tervix.white_balance", white_balance},
    {"tervix.luminance_extract", luminance_extract},
};

}  // namespace

std::span<const OpRow> white_balance_rows() {
    return kWhiteBalanceRows;
}

}  // namespace tervix::engine::ops
