#pragma once
// SuperCCD frames: the sensor's photosites lie on a grid turned 45 degrees. The develop places the
// stored samples on a diagonal grid, an ordinary 2 x 2 mosaic on which neighbours along the
// sensor's diagonals become row and column neighbours, demosaics that grid and turns the result
// back upright by bilinear resampling. A layout that does not fit its frame stops the develop
// (DevelopStop).

#include <cstdint>
#include <span>
#include <vector>

#include "rawdec/frame.h"

namespace tervix::rawdec {

// Columns and rows of the diagonal grid: A + B and A + B - 1.
std::uint64_t superccd_grid_width(const coding::SuperCcdLayout& layout);
std::uint64_t superccd_grid_height(const coding::SuperCcdLayout& layout);

// Places the sample region (B << rotated rows by A << (1 - rotated) columns from (top, left)) of
// the stored frame (frame_width x frame_height samples, row-major) on the zero-filled grid of
// grid_width x grid_height cells: region row j, column k goes to row A - 1 + j - (k >> 1), column
// j + ((k + 1) >> 1) (rotated 0) or row A - 1 + (j >> 1) - k, column k + ((j + 1) >> 1)
// (rotated 1).
void place_superccd_grid(std::span<const std::uint16_t> frame, const coding::SuperCcdLayout& layout,
                         std::span<std::uint16_t> grid);

// The upright image of the demosaiced grid (three values per cell, grid_width x grid_height):
// wide = trunc((A - 1) / s), high = trunc(B / s) pixels for s = sqrt(1/2), each sampled bilinearly
// at row (y - x) s + A - 1, column (y + x) s of the grid; pixels whose four cells leave the grid
// stay black. Rows run in parallel.
struct UprightImage {
    std::vector<std::uint16_t> samples;  // wide x high x 3
    std::uint64_t wide = 0;
    std::uint64_t high = 0;
};
UprightImage superccd_to_square(std::span<const std::uint16_t> rgb,
                                const coding::SuperCcdLayout& layout);

// One output row of that image (wide x 3 values); its black pixels are written as zeros.
void superccd_square_row(std::span<const std::uint16_t> rgb, const coding::SuperCcdLayout& layout,
                         std::uint64_t y, std::span<std::uint16_t> row);

}  // namespace tervix::rawdec
