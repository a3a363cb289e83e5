// The engine's plain bilinear resampler: a point sampler for pictures and planes at real-valued
// positions, the per-row kernel of the bilinear resizers, and the resize of a whole picture or of
// a window of its rows. No prefilter: a reduction by more than two skips source pixels (callers
// that need a clean reduction pre-reduce; engine/downscale.h averages areas instead).
//
// Positions are continuous pixel units: pixel (i, j) covers [i, i + 1) x [j, j + 1) and its
// centre is (i + 0.5, j + 0.5). Results are new buffers charged like RgbaImage::create (a
// refusal is the thrown MemoryError); rows run on the engine's pool.
#pragma once

#include <cstdint>

#include "engine/buffers.h"

namespace tervix::engine {

// ---- point samplers ----

// (0, 0, 0, 0) when x < 0, y < 0, x > W or y > H (the borders themselves are inside); else the
// bilinear blend between the pixel centres around (x - 0.5, y - 0.5), the neighbours clamped to
// the edge pixels, channels blended as stored (straight alpha, colour not weighted). A NaN
// coordinate reads as the first column or row. The image has at least one pixel.
RgbaPixel sample_bilinear(const RgbaImage& image, float x, float y);
// The same on a plane: 0 outside.
float sample_bilinear(const MaskPlane& plane, float x, float y);

// ---- resize ----

// Rows [row_begin, row_end) of `out`, a window of a dst_width x dst_height resample of `source`
// whose first row is frame row first_row: output pixel (x, row) is the point sampler at
// ((x + 0.5) sw / dst_width, sh (first_row + row + 0.5) / dst_height) in 32-bit floats.
void resample_rows_kernel(const RgbaImage& source, RgbaImage& out, std::uint64_t dst_width,
                          std::uint64_t dst_height, std::uint64_t first_row,
                          std::uint64_t row_begin, std::uint64_t row_end);

// Rows first_row .. first_row + row_count - 1 of the picture resampled to new_width x
// full_height, as a new_width x row_count picture. The source has at least one pixel and
// new_width and full_height are at least 1.
RgbaImage resize_rgba_window(const RgbaImage& image, std::uint64_t new_width,
                             std::uint64_t full_height, std::uint64_t first_row,
                             std::uint64_t row_count);
// The whole picture resampled bilinearly to new_width x new_height.
RgbaImage resize_rgba_bilinear(const RgbaImage& image, std::uint64_t new_width,
                               std::uint64_t new_height);

}  // namespace tervix::engine
