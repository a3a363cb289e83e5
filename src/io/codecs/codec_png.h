#pragma once
// PNG: the format record, the signature probe and the libpng decoder's opener.

#include <cstdint>
#include <span>

#include "io/codecs/codecs.h"

namespace tervix::io {

inline constexpr ImageFormat kPngFormat{"Png", 0};

// The 8-byte PNG signature 0x89 "PNG" CR LF 0x1A LF.
bool is_png_signature(std::span<const std::uint8_t> bytes);
// The decoder (8 or 16 bits, grey, grey + alpha, RGB, RGBA).
CodecOpenResult open_png_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace tervix::io
