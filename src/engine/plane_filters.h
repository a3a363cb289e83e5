// Box filters over single-channel float planes (row-major, width x height) and the mask mix of the
// node-level mask. The box filters work in place with a scratch plane of the same size; inside a
// banded render their vertical pass continues each column's running sum from the previous band
// (engine/band_state.h), so the bands of a frame give the floats of the full-frame filter.
#pragma once

#include <cstdint>
#include <span>

#include "engine/buffers.h"

namespace tervix::engine {

// Lag: the rows at the bottom of the current band whose vertical sums are not complete yet; 0
// outside banded renders and at the frame's last band.

// Separable box blur with replicated edges, weight 1 / (2r + 1), the radius capped per direction
// at the line length - 1. Radius 0 does nothing. Returns the lag for the next pass.
// Precondition: plane and scratch both hold width x height values.
std::uint64_t box_blur_plane(std::span<float> plane, std::span<float> scratch, std::uint64_t width,
                             std::uint64_t height, std::uint64_t radius, std::uint64_t lag);

struct BoxFilter {
    bool normalised = false;  // mean of the window's samples inside the plane
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t radius = 0;
};

// box_blur_plane when not normalised; else the normalised box mean (radius not capped; a zero
// width, height or radius leaves the plane unchanged). Returns the lag.
std::uint64_t box_filter_plane(const BoxFilter& filter, std::span<float> plane,
                               std::span<float> scratch, std::uint64_t lag);

// A budget-charged copy of top in which every channel becomes base + (top - base) x clamp(m, 0, 1)
// (NaN mask values count as 0). All three must have the same size (the caller checks).
// Throws MemoryError like RgbaImage::create.
RgbaImage mix_by_mask(const RgbaImage& base, const RgbaImage& top, const MaskPlane& mask);

}  // namespace tervix::engine
