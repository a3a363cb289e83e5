// Grey-level erosion and dilation of float planes with a round (disc) or square structuring
// element. The square's rows and columns are running extremes over a window (van Herk /
// Gil-Werman blocks: three comparisons per sample whatever the width), O(W x H) per pass; the
// disc's rows are windows widened one half-width at a time from each source row and folded into
// the output rows they belong to, O(W x H x (3R + 1)) comparisons that vectorise. NaN samples are
// skipped by every extreme.
//
// Used by the morphology operation (ops/field.cpp) and by the plane percentile filter
// (engine/median.h) for its 0 and 1 percentiles.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tervix::engine {

// Scratch rows of window_extreme_1d, grown on demand and reused by one task.
struct ExtremeScratch {
    std::vector<float> padded;
    std::vector<float> prefix;
    std::vector<float> suffix;
};

// out[x] = the maximum (dilate) or minimum of row[x - a .. x + a], samples outside the row
// ignored; a = 0 or an empty row copies. out holds row.size() values and does not alias row.
void window_extreme_1d(std::span<const float> row, std::uint64_t half_width, bool dilate,
                       std::span<float> out, ExtremeScratch& scratch);

// One erosion (dilate false) or dilation of a width x height plane by the element of the radius:
// round = the disc of disk_row_extents (engine/plane_filters.h), else the (2R + 1)^2 square. Rows
// beyond the plane are not replicated. A radius at or past the frame's diagonal (round) or longer
// side (square) answers the global extreme everywhere; the frame is the band frame while one is
// set (read on the calling thread), else the plane. Width, height or radius 0 copies.
std::vector<float> morphology_pass(std::span<const float> values, std::uint64_t width,
                                   std::uint64_t height, std::uint64_t radius, bool round,
                                   bool dilate);

}  // namespace tervix::engine
