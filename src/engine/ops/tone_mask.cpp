// Tone mask: one tonal zone of the picture (shadows, midtones, highlights or a bell over the
// luma) rendered as a grey, opaque image.
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"

namespace tervix::engine {

ToneRange tone_range(std::string_view text) {
    if (text == "shadows") return ToneRange::Shadows;
    if (text == "highlights") return ToneRange::Highlights;
    if (text == "bell") return ToneRange::Bell;
    return ToneRange::Midtones;
}

namespace {

// The per-pixel step, inlined into the operation's pixel loop; tone_mask_pixel shares it.
inline RgbaPixel tone_mask_step(float k, ToneRange range, RgbaPixel px) {
    const float y = color::luma(px[0], px[1], px[2]);
    float l;
    if (range == ToneRange::Bell) {
        const float c = clamp01(y);
        l = 4.0f * c * (1.0f - c) * 0.65f + 0.35f;
    } else {
        const float v = clamp01(color::encode(max0(k * y)));
        const color::ZoneWeights z = color::zone_weights(v);
        l = range == ToneRange::Shadows      ? z.shadows
            : range == ToneRange::Highlights ? z.highlights
                                             : z.midtones;
    }
    return {l, l, l, 1.0f};
}

}  // namespace

RgbaPixel tone_mask_pixel(float k, ToneRange range, RgbaPixel px) {
    return tone_mask_step(k, range, px);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult tone_mask(const graph::Node& node, const GatheredInputs& inputs) {
    struct Settings {
        float k;
        ToneRange range;
    };
    const auto read = [](const graph::ParamMap& params) {
        return Settings{std::exp2(finite_number_param(params, "range_ev", 0.0)),
                        tone_range(exact_text_param(params, "range", "midtones"))};
    };
    return per_pixel_op(node, inputs, read, kNeverKeep, [](const Settings& s, RgbaPixel p) {
        return tone_mask_step(s.k, s.range, p);
    });
}

constexpr OpRow kRows[] = {
    {"tervix.tone_mask", tone_mask},
};

}  // namespace

std::span<const OpRow> tone_mask_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
