#pragma once
// Per-row and per-run sample routines of the image input/output code: float -> 16-bit samples for
// TIFF outputs, the transparency test of streamed exports and runs of 32-bit values.

#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {

// Row y of the image as 16-bit samples (clamp to [0,1], x65535, round half away from zero); as many
// values as both sides hold. No transfer curve; NaN gives 0.
void rgba_row_to_u16(std::uint64_t y, const engine::RgbaImage& image, std::span<std::uint16_t> out);

// sRGB-encoded 16-bit samples (little-endian) at a byte stride: R, G, B at 0, 2, 4 and alpha (no
// curve) at 6 when with_alpha. Converts min(floats / 4, out / stride) pixels.
void encode_srgb16_pixel_run(std::span<std::uint8_t> out, std::span<const float> pixels,
                             std::size_t stride, bool with_alpha);
// One colour value's sRGB 16-bit code.
std::uint16_t srgb16_value(float v);

// Whether an output counts an alpha value as see-through: below 1 by more than half a 16-bit step.
// An opaque picture resized by the area filter keeps its alpha within a few float steps of 1 (the
// rounding of the filter's weights), and that must not give its file an alpha channel. NaN counts
// as opaque.
inline constexpr float kOpaqueAlphaFloor = 1.0f - 0.5f / 65535.0f;
inline bool is_translucent_alpha(float alpha) {
    return alpha < kOpaqueAlphaFloor;
}

// The outcome of one run of the transparency search.
enum class TransparencyScan : std::uint8_t { Found, NotFound, Stopped };
// Any pixel (channels >= 4 floats each) whose alpha is_translucent_alpha? Stops when another run
// set the flag.
TransparencyScan band_has_transparency(std::span<const float> pixels, std::size_t channels,
                                       const std::atomic<bool>& stop);
// Any pixel of the image whose alpha is_translucent_alpha: what decides whether a TIFF output
// carries an alpha channel. Rows are scanned in parallel; tasks stop once one is found.
bool has_translucent_pixel(const engine::RgbaImage& image);

// The first 4 bytes of every whole element as an unsigned 32-bit value, appended to out.
void read_u32_run(std::span<const std::uint8_t> bytes, std::size_t element_size, bool little_endian,
                  std::vector<std::uint64_t>& out);

// An SRATIONAL entry (type 10) of the pairs, little-endian.
inline IfdEntry srational_ifd_entry(std::uint16_t tag,
                                    std::span<const std::pair<std::int32_t, std::int32_t>> pairs) {
    return srational_entry(tag, pairs);
}

}  // namespace tervix::io
