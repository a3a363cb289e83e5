#pragma once
// JPEG: the format record, the start-of-image marker, the signature probe and the libjpeg
// decoder's opener.

#include <array>
#include <cstdint>
#include <span>

#include "io/codecs/codecs.h"

namespace tervix::io {

inline constexpr ImageFormat kJpegFormat{"Jpeg", 1};

// The start-of-image marker every JPEG stream begins with.
inline constexpr std::array<std::uint8_t, 2> kJpegStartOfImage{0xFF, 0xD8};

// The first two bytes are the start-of-image marker (what the JPEG walkers require to begin).
bool has_jpeg_start_of_image(std::span<const std::uint8_t> bytes);
// The start-of-image marker followed by the 0xFF of the next marker.
bool is_jpeg_signature(std::span<const std::uint8_t> bytes);
// The decoder (grey or RGB, CMYK converted, 8 bits).
CodecOpenResult open_jpeg_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace tervix::io
