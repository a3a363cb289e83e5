// Tone mask: one tonal zone of the picture (shadows, midtones, highlights or a bell over the
// luma) rendered as a grey, opaque image.
#include "engine/ops/color_kernels.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"

namespace tervix::engine {

ToneRange tone_range(std::string_view text) {
    if (text == "shadows") return ToneRange::Shadows;
    if (text == "highlights") return ToneRange::Highlights;
    if (text == "bell") return ToneRange::Bell;
    return ToneRange::Midtones;
}

RgbaPixel tone_mask_pixel(float k, ToneRange range, RgbaPixel px) {
    return lane_kernel_pixel(ToneMaskSettings{k, range}, ToneMaskLanes{}, px);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult tone_mask(const graph::Node& node, const GatheredInputs& inputs) {
    const auto read = [](const graph::ParamMap& params) {
        return ToneMaskSettings{std::exp2(finite_number_param(params, "range_ev", 0.0)),
                                tone_range(exact_text_param(params, "range", "midtones"))};
    };
    return per_lane_op(node, inputs, read, kNeverKeep, ToneMaskLanes{});
}

constexpr OpRow kToneMaskRows[] = {
    {"tervix.tone_mask", tone_mask},
};

}  // namespace

std::span<const OpRow> tone_mask_rows() {
    return kToneMaskRows;
}

}  // namespace tervix::engine::ops
