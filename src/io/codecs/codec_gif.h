#pragma once
// GIF: the format record, the signature probe and the giflib decoder's opener.

#include <cstdint>
#include <span>

#include "io/codecs/codecs.h"

namespace tervix::io {

inline constexpr ImageFormat kGifFormat{"Gif", 2};

// "GIF87a" or "GIF89a".
bool is_gif_signature(std::span<const std::uint8_t> bytes);
// The decoder (the first image on its logical screen, 8-bit RGBA).
CodecOpenResult open_gif_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace tervix::io
