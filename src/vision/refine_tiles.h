// Tiled matte refinement at full resolution: the unknown band of a matte is refined in
// overlapping tiles of the photograph's own pixels (only tiles holding unknown pixels run), with a
// cancel check and progress between tiles; the tiles' alphas blend with weights fading towards
// inner tile edges. Also the area-average plane resampler of the full-resolution matte.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vision/errors.h"
#include "vision/prepare.h"
#include "vision/refine.h"
#include "vision/tiles.h"

namespace tervix::vision {

inline constexpr std::uint32_t kMatteTileSide = 768;
inline constexpr std::uint32_t kMatteTileOverlap = 128;

struct TileSettings {
    TileProgress progress;                   // may be empty
    std::function<bool()> cancel_requested;  // may be empty
    std::uint32_t tile = kMatteTileSide;
    std::uint32_t overlap = kMatteTileOverlap;
};

struct TiledMatte {
    FloatPlane matte;
    std::uint64_t tiles = 0;
};

// Along one axis: (0, length) when it fits one tile, else full tiles every tile - overlap (at
// least 1) and a last one ending at the length.
std::vector<TileSpan> tile_ranges(std::uint64_t length, std::uint64_t tile, std::uint64_t overlap);
// The grid's tiles (rows outer) that hold at least one unknown trimap pixel.
std::vector<TileRect> unknown_tiles(std::span<const float> trimap, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t tile,
                                    std::uint32_t overlap);

// pixels: width x height x 3 bytes. Progress (0, n) first and (k, n) after the k-th tile;
// Canceled when the check answers true before a tile; a runner failure ends the run.
VisionResult<TiledMatte> refine_in_tiles(const RefineRunner& runner,
                                         std::span<const std::uint8_t> pixels,
                                         std::span<const float> coarse,
                                         std::span<const float> trimap, std::uint32_t width,
                                         std::uint32_t height, const TileSettings& settings);
// The trimap from unknown flags (non-zero: unknown), the tiled run, finish_refined_matte.
VisionResult<TiledMatte> refine_matte_tiled(
    const RefineRunner& runner, std::span<const std::uint8_t> pixels, std::span<const float> coarse,
    std::span<const std::uint8_t> unknown, std::uint32_t width, std::uint32_t height,
    std::uint32_t finish_radius, const TileSettings& settings);
// hint_trimap, the tiled run, finish_hinted_matte.
VisionResult<TiledMatte> refine_hinted_tiled(
    const RefineRunner& runner, std::span<const std::uint8_t> pixels, std::span<const float> coarse,
    std::span<const float> hint, std::uint32_t width, std::uint32_t height, float radius,
    std::uint32_t finish_radius, const TileSettings& settings);

// Each output pixel the exact area average of the source pixels its footprint covers.
FloatPlane area_resize_plane(std::span<const float> plane, std::uint32_t width,
                             std::uint32_t height, std::uint32_t new_width,
                             std::uint32_t new_height);

}  // namespace tervix::vision
