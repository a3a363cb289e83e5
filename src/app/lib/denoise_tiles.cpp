/*
 * Counts the tiles along each axis and multiplies the two counts; an empty picture is answered
 * first, because the axis formula gives 1 even for length 0.
 */
#include "app/lib/denoise_tiles.h"

#include <algorithm>

namespace tervix::app {
namespace {

constexpr std::uint64_t kDenoiseTile = 256;
constexpr std::uint64_t kDenoiseOverlap = 32;

// Spans along one axis of the tile plan.
std::uint64_t tile_spans(std::uint64_t length) {
    const std::uint64_t side = std::max<std::uint64_t>(64, (kDenoiseTile + 63) / 64 * 64);
    const std::uint64_t step = std::max<std::uint64_t>(64, side - 2 * kDenoiseOverlap);
    if (length <= side) return 1;
    // Rounds up with step 192: 256 gives 1, 448 gives 2, 449 gives 3.
    return 1 + (length - side + step - 1) / step;
}

}  // namespace

std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return 0;
    return tile_spans(height) * tile_spans(width);
}

}  // namespace tervix::app
