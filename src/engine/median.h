// Percentile filters over a round neighbourhood, ranked through a 4096-bin histogram of 12-bit
// keys (engine/field_kernels.h: perceptual_key, luma_key) that slides along each row: adding the
// entering column and removing the leaving one costs 2 x (window rows) samples per pixel, and the
// rank's bin moves incrementally from the previous pixel's.
//
// Used by the median operation (ops/field.cpp) and by the median mask. Every row kernel owns its
// histogram and writes only its own output row; the inputs are shared read-only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

// (row, half-width) of every row of the disc around row y that lies inside [0, height), in
// ascending order; extents holds the half-widths for dy = -r .. r (r = (size - 1) / 2).
std::vector<std::pair<std::uint64_t, std::uint64_t>> window_rows(
    std::uint64_t y, std::uint64_t height, std::span<const std::uint64_t> extents);

// Every (dx, dy) with dx^2 + dy^2 <= r^2, nearest first: by dx^2 + dy^2, then dy, then dx.
std::vector<std::array<std::int64_t, 2>> disk_offsets(std::uint64_t radius);

// The window's rank round((n - 1) x pct) (at most n - 1), n its sample count, computed in floats.
std::uint32_t percentile_rank(std::uint64_t samples, float pct);

// Row y of the plane filter: each output is the mean (in doubles) of the window's values that
// share the selected rank's key. values and keys hold width x height entries; out one row.
void percentile_row_kernel_plane(std::uint64_t y, std::span<const float> values,
                                 std::span<const std::uint16_t> keys, std::uint64_t width,
                                 std::uint64_t height, std::span<const std::uint64_t> extents,
                                 float pct, std::span<float> out);

// Row y of the luminance mode: each output pixel is a copy of the nearest window pixel (in the
// order of offsets, disk_offsets of the same radius) whose key is the selected rank's.
void percentile_row_kernel_luma(std::uint64_t y, std::span<const std::uint16_t> keys,
                                std::uint64_t width, std::uint64_t height,
                                std::span<const std::uint64_t> extents, float pct,
                                std::span<const std::array<std::int64_t, 2>> offsets,
                                const RgbaImage& source, std::span<float> out_row);

// The values of one channel of a picture of `stride` floats a pixel, one a pixel in pixel order:
// NaN as 0, infinities as the largest finite float of their sign, so every value the filter ranks
// is finite. Pieces run on the pool. Preconditions: channel < stride; out holds one value for
// each whole pixel of the buffer.
void median_channel_keys(std::span<const float> pixels, std::uint64_t stride, std::uint64_t channel,
                         std::span<float> out);

// The plane filter: pct <= 0 gives the disc minimum and pct >= 1 the disc maximum of the values
// (morphology_pass, round); otherwise every row by percentile_row_kernel_plane, in parallel.
std::vector<float> percentile_filter_plane(std::span<const float> values,
                                           std::span<const std::uint16_t> keys, std::uint64_t width,
                                           std::uint64_t height, std::uint64_t radius, float pct);

}  // namespace tervix::engine
