// Noise reduction: the similarity-weighted average of "tervix.nlm_denoise" (single pixels or 5 x 5
// patches compared over a 7 x 7 neighbourhood), the plain Gaussian blend of "tervix.denoise", and
// the blend of a planted model raster of "tervix.model_denoise" with the raster's rows matched to
// the band being evaluated.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/buffers.h"
#include "engine/vmath.h"

namespace tervix::engine {

// The memory label of the working arrays of the similarity denoise's tiles.
inline constexpr std::string_view kDenoisePlaneLabel = "denoise working plane";

// The similarity-weighted average at strength (percent) over the 7 x 7 neighbourhood: single
// pixels compared when not patches, else 5 x 5 patches. A new image; alpha passes through. Works a
// tile at a time (engine/ops/nlm_tiles.h) in the given lane set, each pool thread with working
// arrays of its own charged to the budget under kDenoisePlaneLabel (one set before the output);
// every set, tile cut and thread count gives the same floats. Throws MemoryError on a refusal.
// Precondition: strength / 100 > 0.
RgbaImage similarity_denoise(const RgbaImage& in, float strength, bool patches,
                             vmath::LaneSet set = vmath::best_lane_set());
// What similarity_denoise of a width x height image holds beside its output: a set of tile
// working arrays for each pool thread it gives tiles to (at most `threads`, at most its tiles).
std::uint64_t similarity_denoise_tile_bytes(std::uint64_t width, std::uint64_t height,
                                            std::uint64_t threads);

// Rows y0 .. y0 + n - 1 of the source resampled bilinearly (half-pixel centres, every channel
// alpha included) to width x frame_height: a new width x n image charged to the budget. A source
// without pixels gives a zero-filled image.
RgbaImage resample_raster_rows(const RgbaImage& source, std::uint64_t width,
                               std::uint64_t frame_height, std::uint64_t y0, std::uint64_t n);

}  // namespace tervix::engine
