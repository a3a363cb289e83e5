// The engine's image samplers: the plain bilinear point sampler for pictures and planes at
// real-valued positions (with its taps, shared by every routine that reads a picture through some
// other pixel access), the per-row kernel of the bilinear resizers and the resize of a whole
// picture or of a window of its rows; the warp samplers, bilinear moved by a sharpness factor
// toward Catmull-Rom and held within the range of the four nearest texels; and the footprint
// estimate of a probe grid. No prefilter: a reduction by more than two skips source pixels
// (callers that need a clean reduction pre-reduce; engine/downscale.h averages areas instead).
//
// Positions are continuous pixel units: pixel (i, j) covers [i, i + 1) x [j, j + 1) and its
// centre is (i + 0.5, j + 0.5). Results are new buffers charged like RgbaImage::create (a
// refusal is the thrown MemoryError); rows run on the engine's pool.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "engine/numeric.h"

namespace tervix::engine {

// ---- bilinear taps ----

// The four texels and weights of a position: columns x0, x1 and rows y0, y1, the fractions across
// and down.
struct BilinearTaps {
    std::uint64_t x0 = 0;
    std::uint64_t x1 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t y1 = 0;
    float fx = 0.0f;
    float fy = 0.0f;
};

// None when x < 0, y < 0, x > w or y > h, or the picture is empty; else the taps around
// (x - 0.5, y - 0.5) clamped into [0, w - 1] x [0, h - 1] (a NaN coordinate reads as 0).
inline std::optional<BilinearTaps> bilinear_taps(float x, float y, std::uint64_t w,
                                                 std::uint64_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    if (x < 0.0f || y < 0.0f || x > static_cast<float>(w) || y > static_cast<float>(h))
        return std::nullopt;
    // fmax reads NaN as 0; the integer bounds hold where (w - 1) rounds up as a float.
    const float u = std::fmin(static_cast<float>(w - 1), std::fmax(0.0f, x - 0.5f));
    const float v = std::fmin(static_cast<float>(h - 1), std::fmax(0.0f, y - 0.5f));
    BilinearTaps t;
    t.x0 = std::min(saturating_cast<std::uint64_t>(std::floor(u)), w - 1);
    t.y0 = std::min(saturating_cast<std::uint64_t>(std::floor(v)), h - 1);
    t.x1 = std::min(t.x0 + 1, w - 1);
    t.y1 = std::min(t.y0 + 1, h - 1);
    t.fx = u - static_cast<float>(t.x0);
    t.fy = v - static_cast<float>(t.y0);
    return t;
}

// Channel by channel: top = p00 + (p10 - p00) fx, bottom = p01 + (p11 - p01) fx, then
// top + (bottom - top) fy.
template <int kChannels>
inline void blend_taps(const float* p00, const float* p10, const float* p01, const float* p11,
                       float fx, float fy, float* out) {
    for (int c = 0; c < kChannels; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * fx;
        const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
        out[c] = top + (bottom - top) * fy;
    }
}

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

// ---- warp samplers ----

// Every warp sampler: a position that is not finite gives 0; with `clamp` the position is first
// pulled into [0, W] x [0, H]; outside it (or in an empty source) 0; sharpness <= 0 (or NaN) is
// exactly the bilinear sampler; sharpness s > 0 moves the bilinear weights (0, 1 - t, t, 0) of
// the 4 x 4 neighbourhood (indices repeated at the borders) by s toward the Catmull-Rom weights
// and holds each channel within the range of its four nearest texels (NaN texels left out; a
// channel whose four texels are all NaN keeps its unclamped value).
float sample_plane(const MaskPlane& plane, float x, float y, bool clamp, float sharpness);
RgbaPixel sample_rgba(const RgbaImage& image, float x, float y, bool clamp, float sharpness);

// The nine-channel accumulator of the weighted sampler: colour, colour times weight, weight.
struct WeightedSample {
    std::array<float, 4> color{};
    std::array<float, 4> weighted{};
    float weight = 0.0f;
};
// Adds the sample of the weighted texels (R, G, B, A, wR, wG, wB, wA, w), w the weight plane's
// value clamped to [0, 1] (NaN 0), into the accumulator; a position the samplers give 0 for adds
// nothing. The weight plane has the image's size (the caller guarantees it).
void accumulate_weighted_sample(const RgbaImage& image, const MaskPlane& weights, bool clamp,
                                float x, float y, float sharpness, WeightedSample& acc);

// The footprint of an n x n probe grid (positions row-major): 4 x the median (the upper one of an
// even count) of the distances between horizontal and vertical neighbours, each not finite
// counted 0, plus 1. +infinity when n < 2 or the list holds fewer than n x n positions.
float median_probe_spacing(std::span<const std::array<float, 2>> points, std::uint64_t n);

}  // namespace tervix::engine
