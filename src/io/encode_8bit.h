#pragma once
// Sample conversions of the encoders: linear floats to sRGB bytes (through the shared table), to
// alpha and display bytes, and to 16-bit samples with or without the sRGB curve. The whole-image
// conversions run rows in parallel on the engine's pool.

#include <cmath>
#include <cstdint>
#include <expected>

#include "engine/buffers.h"
#include "io/image_work.h"

namespace tervix::io {

// truncate(clamp(clamp(v, 0, 1) x 255 + 0.5, 0, 255)); NaN gives 0. Alpha and display bytes.
inline std::uint8_t unit_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// clamp(v, 0, 1) x 65535 rounded half away from zero; NaN gives 0.
inline std::uint16_t unit_sample16(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::round(v * 65535.0f));
}

// The sRGB transfer curve in single precision, no clamping: 12.92 v up to 0.0031308, else
// 1.055 v^0.41666666 - 0.055. NaN stays NaN.
inline float srgb_encode_curve(float v) {
    if (v <= 0.0031308f) return 12.92f * v;
    return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

// The 16-bit sRGB sample of a linear value: curve, then clamp and scale (NaN and negatives 0).
inline std::uint16_t srgb_sample16(float v) { return unit_sample16(srgb_encode_curve(v)); }

// Interleaved sRGB bytes of the whole image: R, G, B through srgb_byte, plus the alpha byte when
// with_alpha. Allocated with alloc_encoder_pixels ("encoder pixels").
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_bytes_srgb(const engine::RgbaImage& image,
                                                                               bool with_alpha);
// R, G, B bytes of every pixel (alpha dropped).
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_rgb8_parallel(const engine::RgbaImage& image);

// How the 16-bit conversion treats the colour channels.
enum class Sample16Curve { Srgb, Linear };
// Four native-order 16-bit samples a pixel (8 bytes): colour through the curve, alpha linear.
// With alpha false, three samples (6 bytes).
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_samples16(const engine::RgbaImage& image,
                                                                              Sample16Curve curve, bool with_alpha);
// Four display bytes a pixel (no curve, all channels through unit_byte).
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_display_bytes(const engine::RgbaImage& image);

}  // namespace tervix::io
