// The core colour operations' settings records and per-pixel steps: exposure, white balance,
// colour balance, levels, channel gain, channel mixer and tone mask. Each operation (a row of its
// file, engine/ops/families.h) reads its parameters into its settings once per call, then runs its
// step over every pixel on the pool. Pixels are linear Rec.709 RGBA floats; steps never fail and
// copy alpha unless they say otherwise.
//
// Parameter reading: a parameter of another kind, or a NaN number, reads as its default.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/buffers.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

struct OctaveTable;  // engine/ops/piecewise_table.h

// The shape of a per-pixel operation: the image on "in", its settings read from the node's
// parameters once, the input itself when keep_input(settings) holds, else the new image
// map(input, settings).
template <class ReadSettings, class KeepInput, class Map>
OpResult settings_op(const graph::Node& node, const GatheredInputs& inputs,
                     ReadSettings&& read_settings, KeepInput&& keep_input, Map&& map) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const auto settings = read_settings(node.params);
    if (keep_input(settings)) return NodeValue{std::in_place_index<0>, std::move(*in)};
    return make_image_value(map(**in, settings));
}
// With a pixel kernel(settings, pixel) -> pixel (map_pixels).
template <class ReadSettings, class KeepInput, class Kernel>
OpResult per_pixel_op(const graph::Node& node, const GatheredInputs& inputs,
                      ReadSettings&& read_settings, KeepInput&& keep_input, Kernel&& kernel) {
    return settings_op(
        node, inputs, read_settings, keep_input,
        [&](const RgbaImage& in, const auto& s) { return map_pixels(in, s, kernel); });
}
// With a lane kernel (map_pixel_lanes).
template <class ReadSettings, class KeepInput, class Kernel>
OpResult per_lane_op(const graph::Node& node, const GatheredInputs& inputs,
                     ReadSettings&& read_settings, KeepInput&& keep_input, const Kernel& kernel) {
    return settings_op(
        node, inputs, read_settings, keep_input,
        [&](const RgbaImage& in, const auto& s) { return map_pixel_lanes(in, s, kernel); });
}
// For operations that always make a new image.
inline constexpr auto kNeverKeep = [](const auto&) { return false; };

// ---- exposure ----

struct ExposureSettings {
    float gain = 1.0f;                                         // 2^exposure
    float contrast = 1.0f;                                     // exponent p of the contrast curve
    float color_contrast = 1.0f;                               // exponent q of the colour contrast
    color::UniformPower contrast_power, color_contrast_power;  // p and q with their tables
    float highlights = 0.0f, shadows = 0.0f, whites = 0.0f, blacks = 0.0f;  // percent / 100
    bool tone = false;    // the tone step has something to do
    bool neutral = true;  // all seven numbers are 0: the input is kept
    // The tone step's factor over the luma, and the colour contrast of a channel value, as
    // tables (when that step has something to do), and the colour contrast's value at 0.
    std::shared_ptr<const OctaveTable> tone_table, contrast_table;
    float contrast_at_zero = 0.0f;
};
ExposureSettings exposure_settings(const graph::ParamMap& params);
RgbaPixel exposure_pixel(const ExposureSettings& s, RgbaPixel px);

// ---- white balance ----

struct WhiteBalanceSettings {
    float red = 1.0f, green = 1.0f, blue = 1.0f;  // channel gains
};
// From "temperature" (kelvin, neutral 6500) and "tint".
WhiteBalanceSettings white_balance_settings(const graph::ParamMap& params);
inline RgbaPixel white_balance_pixel(const WhiteBalanceSettings& s, RgbaPixel px) {
    return {px[0] * s.red, px[1] * s.green, px[2] * s.blue, px[3]};
}

// ---- colour balance ----

struct ColorBalanceSettings {
    color::Rgb shadows, midtones, highlights;  // per-zone offsets that add no luma
    float shadows_lum = 0.0f, midtones_lum = 0.0f, highlights_lum = 0.0f;  // percent / 100
    float range = 1.0f;                                                    // 2^range_ev
};
ColorBalanceSettings color_balance_settings(const graph::ParamMap& params);
RgbaPixel color_balance_pixel(const ColorBalanceSettings& s, RgbaPixel px);

// ---- levels ----

struct LevelsSettings {
    float black = 0.0f;  // on the encoded scale
    float range = 1.0f;  // white - black, at least 0.000001
    float inv_range = 1.0f;
    float inv_gamma = 1.0f;
    color::UniformPower gamma_power;  // inv_gamma with its table
    float black_soft = 0.0f;          // bs
    float white_soft = 0.0f;          // ws
    float inv_black_knee = 0.0f;      // 1 / (4 bs) when bs > 0
    float inv_white_knee = 0.0f;      // 1 / (4 ws) when ws > 0
    bool neutral = true;              // nothing to change: the input is kept
    // One channel as a table (unless neutral), and its value at 0.
    std::shared_ptr<const OctaveTable> table;
    float at_zero = 0.0f;
};
// Without with_table the channel is always computed by the formula (no table is built or read).
LevelsSettings levels_settings(const graph::ParamMap& params, bool with_table = true);
// The operation's step reads the table in frames of at least this many pixels; in smaller ones
// (the live frames of a drag, each with a new value) the formula costs less than the table's
// making.
inline constexpr std::uint64_t kLevelsTableLeastPixels = 1ull << 20;
// One colour channel through black and white points, soft knees and gamma.
float levels_channel(const LevelsSettings& s, float x);
inline RgbaPixel levels_pixel(const LevelsSettings& s, RgbaPixel px) {
    return {levels_channel(s, px[0]), levels_channel(s, px[1]), levels_channel(s, px[2]), px[3]};
}

// ---- channel gain and channel mixer ----

// The selected channel (0, 1, 2) or all three (3).
inline constexpr std::uint8_t kAllColorChannels = 3;
// "red", "green", "blue" compared exactly; any other text all three channels.
std::uint8_t channel_selector(std::string_view text);
// In place: the selected channel(s) times (gain - 1) * w + 1; alpha untouched.
inline void channel_gain_pixel(float* px, float gain, float weight, std::uint8_t channel) {
    const float c = (gain - 1.0f) * weight + 1.0f;
    if (channel < kAllColorChannels) {
        px[channel] *= c;
        return;
    }
    px[0] *= c;
    px[1] *= c;
    px[2] *= c;
}

struct ChannelMixerSettings {
    float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};  // rows R, G, B
    bool identity = true;
};
ChannelMixerSettings channel_mixer_settings(const graph::ParamMap& params);
inline RgbaPixel channel_mixer_pixel(const ChannelMixerSettings& s, RgbaPixel px) {
    return {s.m[0] * px[0] + s.m[1] * px[1] + s.m[2] * px[2],
            s.m[3] * px[0] + s.m[4] * px[1] + s.m[5] * px[2],
            s.m[6] * px[0] + s.m[7] * px[1] + s.m[8] * px[2], px[3]};
}

// ---- tone mask ----

enum class ToneRange : std::uint8_t { Shadows, Midtones, Highlights, Bell };
// "shadows", "highlights", "bell" compared exactly; any other text midtones.
ToneRange tone_range(std::string_view text);
// The grey, opaque pixel (l, l, l, 1) of one tonal zone of the input pixel, k = 2^range_ev.
RgbaPixel tone_mask_pixel(float k, ToneRange range, RgbaPixel px);

}  // namespace tervix::engine
