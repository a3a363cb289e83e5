#pragma once
// JPEG output through libjpeg-turbo: baseline quantisation tables at the given quality, 4:4:4
// sampling, the accurate integer DCT, a JFIF APP0 segment and the program's sRGB profile in one
// APP2 segment.

#include <cstdint>
#include <expected>
#include <span>

#include "engine/buffers.h"
#include "io/encode/output_memory.h"

namespace tervix::io {

// Largest side libjpeg accepts (the JPEG format itself stops at 65,535).
inline constexpr std::uint32_t kMaxJpegSide = 65500;

// Quality byte clamped to 1..100 (0 becomes 1).
std::uint8_t clamp_quality(std::uint8_t quality);

// Compresses packed RGB rows (width x height x 3 bytes, at least). Library errors ("libjpeg
// error {code}"), a refused output growth and a stalled writer are codec errors.
EncodeResult libjpeg_encode_rgb8(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t quality);
// Packed RGB to JPEG through the strip encoder (pictures of two strips or more are converted to
// planes on the pool while libjpeg compresses; the bytes equal libjpeg_encode_rgb8's); sides
// outside 1..65,500 are refused (no valid JPEG can be written for them).
EncodeResult encode_jpeg_rgb8(std::span<const std::uint8_t> rgb, std::uint64_t width,
                              std::uint64_t height, std::uint8_t quality);
// Working bytes of encode_jpeg_rgb8_bounded: its two strip buffers and the largest output it can
// write (6 bytes a pixel of the frame padded to whole 8 x 8 blocks, plus the markers); the size
// error when they overflow.
std::expected<std::uint64_t, engine::MemoryError> jpeg_rgb8_working_bytes(std::uint64_t width,
                                                                          std::uint64_t height);
// encode_jpeg_rgb8 (the same bytes) with the output's capacity taken at that bound up front and
// charged to the caller's budget while it is written, so what it holds stays within
// jpeg_rgb8_working_bytes; a refused capacity is "encoded image".
EncodeResult encode_jpeg_rgb8_bounded(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                      std::uint64_t height, std::uint8_t quality);
// The whole-image JPEG encoder of exports and bakes (reserves w x h x 13 + 64 KiB). The floats are
// converted a strip at a time on the pool while libjpeg compresses the previous strip; the bytes
// equal libjpeg_encode_rgb8 of rgba_to_rgb8_parallel(image) on any number of threads.
EncodeResult encode_jpeg(const engine::RgbaImage& image, std::uint8_t quality);
// The preview path (reserves w x h x 48 + 64 KiB); sides outside 1..65,500 give the size error
// "JPEG dimensions".
EncodeResult encode_jpeg_fast(const engine::RgbaImage& image, std::uint8_t quality);

}  // namespace tervix::io
