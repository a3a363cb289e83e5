// Channel gain (one channel or all three, optionally weighted per pixel by an image) and the
// 3 x 3 channel mixer.
#include <algorithm>

#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"
#include "engine/pointwise.h"

namespace tervix::engine {

std::uint8_t channel_selector(std::string_view text) {
    static constexpr std::string_view kNames[] = {"red", "green", "blue"};
    for (std::uint8_t i = 0; i < 3; ++i)
        if (text == kNames[i]) return i;
    return kAllColorChannels;
}

ChannelMixerSettings channel_mixer_settings(const graph::ParamMap& params) {
    struct Entry {
        std::string_view name;
        double fallback;
    };
    static constexpr Entry kEntries[9] = {{"mix_rr", 100}, {"mix_rg", 0},   {"mix_rb", 0},
                                          {"mix_gr", 0},   {"mix_gg", 100}, {"mix_gb", 0},
                                          {"mix_br", 0},   {"mix_bg", 0},   {"mix_bb", 100}};
    ChannelMixerSettings s;
    for (int i = 0; i < 9; ++i)
        s.m[i] = std::clamp(finite_number_param(params, kEntries[i].name, kEntries[i].fallback),
                            -200.0f, 200.0f) /
                 100.0f;
    // Preserve grey stays on unless "preserve_gray" is a number below 0.5.
    if (!(number_param_or(params, "preserve_gray", 1.0) < 0.5f)) {
        for (int row = 0; row < 3; ++row) {
            float* m = s.m + 3 * row;
            const float sum = m[0] + m[1] + m[2];
            if (std::fabs(sum) > 0.0001f) {
                m[0] /= sum;
                m[1] /= sum;
                m[2] /= sum;
            }
        }
    }
    static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    s.identity = std::equal(s.m, s.m + 9, kIdentity);
    return s;
}

namespace {

// channel_mixer_pixel over a lane type (the same products and sums in the same order, so the
// same bits).
struct ChannelMixerLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ChannelMixerSettings& s, F& r, F& g, F& b, F&) const {
        const F r0 = r, g0 = g, b0 = b;
        r = s.m[0] * r0 + s.m[1] * g0 + s.m[2] * b0;
        g = s.m[3] * r0 + s.m[4] * g0 + s.m[5] * b0;
        b = s.m[6] * r0 + s.m[7] * g0 + s.m[8] * b0;
    }
};

}  // namespace

PointwiseStep channel_mixer_step(const graph::ParamMap& params, std::uint64_t /*frame_pixels*/) {
    return lane_step(
        channel_mixer_settings(params), [](const ChannelMixerSettings& s) { return s.identity; },
        ChannelMixerLanes{});
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult channel_gain(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float gain = finite_number_param(node.params, "gain", 100.0) / 100.0f;
    if (gain == 1.0f) return NodeValue{std::in_place_index<0>, std::move(*in)};
    const std::uint8_t channel = channel_selector(exact_text_param(node.params, "channel", "luma"));

    const RgbaImage& src = **in;
    // Only an image of the input's own size weights the gain (its red channel, clamped to
    // [0, 1]); a mask plane on "mask" is the node-level mask, which the executor applies.
    const RgbaImage* weight = nullptr;
    if (const InputEntry* e = find_input(inputs, "mask")) {
        if (const SharedImage* w = as_image(e->value);
            w && (*w)->width == src.width && (*w)->height == src.height)
            weight = w->get();
    }
    // The arithmetic of channel_gain_pixel, written out so that the row loop vectorises: a
    // channel that is not selected is multiplied by exactly 1.
    bool selected[4] = {false, false, false, false};
    for (std::uint8_t c = 0; c < 3; ++c) selected[c] = channel == kAllColorChannels || channel == c;
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    const std::uint64_t width = src.width;
    parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* s = src.row(y);
            float* d = out.row(y);
            if (weight) {
                const float* w = weight->row(y);
                for (std::uint64_t x = 0; x < width; ++x) {
                    const float c = (gain - 1.0f) * clamp01(w[4 * x]) + 1.0f;
                    for (int ch = 0; ch < 4; ++ch)
                        d[4 * x + ch] = s[4 * x + ch] * (selected[ch] ? c : 1.0f);
                }
            } else {
                const float c = (gain - 1.0f) * 1.0f + 1.0f;
                const float f[4] = {selected[0] ? c : 1.0f, selected[1] ? c : 1.0f,
                                    selected[2] ? c : 1.0f, 1.0f};
                for (std::uint64_t x = 0; x < width; ++x)
                    for (int ch = 0; ch < 4; ++ch) d[4 * x + ch] = s[4 * x + ch] * f[ch];
            }
        }
    });
    return make_image_value(std::move(out));
}

OpResult channel_mixer(const graph::Node& node, const GatheredInputs& inputs) {
    return pointwise_op(node, inputs, channel_mixer_step);
}

constexpr OpRow kChannelsRows[] = {
    {"tervix.channel_gain", channel_gain},
    {"tervix.channel_mixer", channel_mixer},
};

}  // namespace

std::span<const OpRow> channel_rows() {
    return kChannelsRows;
}

}  // namespace tervix::engine::ops
