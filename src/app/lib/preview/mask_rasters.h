// Masks in their three shapes: a plane of values inside the engine, a picture whose red channel
// carries the mask (what renders and the planted source table hold), and grey pictures for the
// user. The conversions between them, the mask thumbnail of the node cards (inverted: a selected
// area shows dark), the key of a selection's refinement and the full-size bake of a selection's
// matte. Pure pixel work; no lock, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/buffers.h"

namespace tervix::app {

// A grey opaque picture (v, v, v, 1) per value, over as many pixels as there are values; pixels
// beyond the values stay (0, 0, 0, 0). Throws the engine's MemoryError.
engine::RgbaImage mask_to_rgba(const engine::MaskPlane& mask);
engine::RgbaImage values_to_rgba(std::span<const float> values, std::uint64_t width,
                                 std::uint64_t height);

// The raster's red channel as a mask of width x height, resampled bilinearly when the sizes
// differ, charged under "mask". Throws the engine's MemoryError.
std::shared_ptr<const engine::MaskPlane> mask_plane_for_render(const engine::RgbaImage& raster,
                                                               std::uint64_t width,
                                                               std::uint64_t height);

// The mask as a card: 1 - clamp(red, 0, 1) in grey, fitted to `long_side` (unchanged when 0 or
// not smaller), JPEG at quality 50, as a data URL; none for an empty raster or a failed encode.
inline constexpr std::uint8_t kMaskThumbnailQuality = 50;
std::optional<std::string> mask_thumbnail_data_url(const engine::RgbaImage& raster,
                                                   std::uint64_t long_side);

// FNV-1a 64 of "a|b|c|d|e".
std::uint64_t pipe_key5(std::string_view a, std::string_view b, std::string_view c,
                        std::string_view d, std::string_view e);

}  // namespace tervix::app
