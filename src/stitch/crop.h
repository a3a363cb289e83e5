// Automatic crop of a stitched panorama: the largest axis-aligned rectangle that the frames cover
// completely, found on a coverage grid of at most 1024 cells along the longer side and returned as
// fractions of the panorama's size.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/buffers.h"
#include "engine/memory.h"

namespace tervix::stitch {

inline constexpr std::uint64_t kCropGridCells = 1024;
inline constexpr std::string_view kCropCoverageLabel = "panorama crop coverage";
inline constexpr std::string_view kCropHistogramLabel = "panorama crop histogram";

// Row-major cells, 1 = clean (every pixel's alpha at least 0.5), 0 = not covered.
struct CoverageGrid {
    engine::OwnedArray<std::uint8_t> cells;
    std::uint64_t cell_side = 1;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
};

// The rectangle as fractions of the panorama's width and height; meaningless when not found.
struct AutoCrop {
    std::uint32_t found = 0;
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
};

// Raises MemoryError.
CoverageGrid crop_coverage_grid(const engine::RgbaImage& panorama);
// The largest clean rectangle (the first found of equal areas: nearest the top, then popped
// first), each side not on the grid's border moved one cell inward. Raises MemoryError.
AutoCrop auto_crop_panorama(const engine::RgbaImage& panorama);

}  // namespace tervix::stitch
