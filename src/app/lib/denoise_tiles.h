// The tile plan of the tiled model noise reduction: tiles of side 256 overlapping by 32 pixels.
#pragma once

#include <cstdint>

namespace tervix::app {

// Tiles of the plan for width x height pixels; 0 when either side is 0.
std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height);

}  // namespace tervix::app
