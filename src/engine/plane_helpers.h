// Small kernels on single-channel float planes (row-major, width x height): the clipped box mean,
// the edge-aware slope, the Oklab colour guide, and the rows of a raster resampled onto an
// operation's frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

// ---- box mean ----

// The mean of each pixel's (2 radius + 1)^2 window clipped to the plane (running sums in double):
// the row pass, then the column pass. Radius 0 returns the plane (through the double round trip).
// Needs width > 0 when height > 0.
std::vector<float> box_mean_plane(std::span<const float> plane, std::uint64_t width,
                                  std::uint64_t height, std::uint64_t radius);
// The column pass of one column x: its height means.
std::vector<float> column_prefix_sums(std::span<const float> plane, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t x, std::uint64_t radius);

// ---- slope ----

// The finite difference at `index` along x (horizontal) or y that refuses neighbours differing by
// more than `threshold`: central when both are usable, one-sided when one is, else 0.
float edge_aware_slope(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                       std::uint64_t index, bool horizontal, float threshold);

// ---- colour guide ----

// Oklab of the linear pixel (negative components as 0): L, 2 a and 2 b into the three cells.
void oklab_guide_pixel(const float* pixel, float& l, float& a, float& b);

// ---- raster rows onto a frame ----

// One output column's source columns and blend weight.
struct RasterColumn {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    float t = 0.0f;
};
// The source columns of every output column of a resize from src_width to out_width (src_width
// at least 1).
std::vector<RasterColumn> raster_columns(std::uint64_t src_width, std::uint64_t out_width);

// What every row of one resize shares: the source raster and the output frame (full-frame height,
// width) and the full-frame row of output row 0; optionally the columns of raster_columns, which
// the rows then look up instead of computing them.
struct RasterResize {
    const RgbaImage* source = nullptr;
    std::uint64_t row_offset = 0;
    std::uint64_t out_width = 0;
    std::uint64_t out_height = 0;  // the full frame's height
    const RasterColumn* columns = nullptr;
};
// Output row r (full-frame row row_offset + r) of the raster's first channel, bilinear with
// half-pixel centres: out_width values.
void resample_row_plane(const RasterResize& resize, std::uint64_t r, float* out);
// The same for all four channels: 4 x out_width values.
void resample_row_rgba(const RasterResize& resize, std::uint64_t r, float* out);

}  // namespace tervix::engine
