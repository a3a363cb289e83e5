#pragma once
// WebP output through libwebp: lossy with alpha, the default preset, quality 1..100.

#include <cstdint>
#include <span>

#include "engine/buffers.h"
#include "io/encode/output_memory.h"

namespace tervix::io {

// Largest side libwebp encodes.
inline constexpr std::uint32_t kMaxWebpSide = 16383;

// RGBA bytes (stride width x 4) to WebP; larger sides are refused with a clear error.
EncodeResult encode_webp_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height, std::uint8_t quality);
// The whole-image encoder (reserves w x h x 8 + 64 KiB); a zero side is "unsupported or
// unrecognized image format".
EncodeResult encode_webp(const engine::RgbaImage& image, std::uint8_t quality);

}  // namespace tervix::io
