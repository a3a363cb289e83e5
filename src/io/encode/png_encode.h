#pragma once
// PNG output through libpng (fastest deflate, adaptive row filtering): 8- and 16-bit RGBA with
// the sRGB curve and the program's profile, display-referred RGBA without a curve or profile, and
// one-byte-a-pixel grey masks with their decoder.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/buffers.h"
#include "io/encode/output_memory.h"

namespace tervix::io {

// Colour types the encoders write (PNG numbering).
enum class PngColor : std::uint8_t { Gray = 0, Rgb = 2, Rgba = 6 };

// Largest decoded mask a PNG may claim (the decoder's allocation cap).
inline constexpr std::uint64_t kMaskDecodeMaxBytes = 512ull << 20;

// Packed samples to PNG with the program's sRGB profile. 16-bit samples are in native order; the
// encoder stores them big-endian. A buffer whose length does not match is a codec error.
EncodeResult encode_png_bytes(std::span<const std::uint8_t> samples, std::uint32_t width,
                              std::uint32_t height, PngColor color, std::uint8_t bit_depth);

// Whole-image encoders (reservations per pixel: 22, 48, 48, 48 bytes, plus 64 KiB).
EncodeResult encode_png8(const engine::RgbaImage& image);
EncodeResult encode_png16(const engine::RgbaImage& image);
EncodeResult encode_png8_display(const engine::RgbaImage& image);
EncodeResult encode_png16_display(const engine::RgbaImage& image);

// A grey mask of width x height bytes; any other byte count is refused with
// "one byte a pixel expected".
EncodeResult encode_mask_png(std::span<const std::uint8_t> bytes, std::uint32_t width,
                             std::uint32_t height);

struct DecodedMask {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;  // width x height grey levels
};
// Any PNG converted to 8-bit grey (palette expanded, 16-bit reduced, alpha dropped, colour to
// grey with libpng's standard weights).
std::expected<DecodedMask, ImageIoError> decode_mask_png(std::span<const std::uint8_t> png);

}  // namespace tervix::io
