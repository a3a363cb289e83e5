#pragma once
// WebP: the format record, the signature probe and the libwebp decoder's opener.

#include <cstdint>
#include <span>

#include "io/codecs/codecs.h"

namespace tervix::io {

inline constexpr ImageFormat kWebPFormat{"WebP", 3};

// "RIFF" at 0 and "WEBP" at 8 (12 bytes).
bool is_webp_signature(std::span<const std::uint8_t> bytes);
// The decoder (still images, animations by their first frame).
CodecOpenResult open_webp_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace tervix::io
