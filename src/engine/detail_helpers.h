// Small numeric helpers of detail work on float planes (row-major, width x height): the
// edge-preserving smoothing of a plane by a radius or a standard deviation (a guided filter that
// uses the plane as its own guide), its per-element coefficient step, the blend that gives a
// filter a fractional radius, and the row fold that finds the box of visible pixels. The patch
// distance of the denoiser is pixel_distance_sq (engine/plane_filters.h).
//
// A whole plane (no band frame on the calling thread) is smoothed a strip of rows at a time
// (engine/strip_smooth.h). Inside a banded render the box means are box_blur_plane
// (engine/plane_filters.h), which continue their column running sums from the previous band
// through the thread's running-sum slot, in the fixed order I, I x I, a, b per radius; both give
// the floats of the whole plane. The band frame is read on the calling thread: call these from the
// evaluating thread. Temporaries are pooled scratch buffers outside the budget (banded callers
// reserve for them beforehand); per-element passes run on the engine's pool.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/strip_smooth.h"

namespace tervix::engine {

// The regulariser of the detail smoothing when a caller has no reason for another.
inline constexpr float kGuidedSmoothEps = 0.005f;
// The square root of 3 in single precision (the detail filters' band radii).
inline constexpr float kSqrt3 = 1.7320508f;

// ---- self-guided smoothing ----

// The box radii of a standard deviation: rf = max(sigma, 0) x 1.7320508 (NaN 0), floor radius
// r0 = floor(rf) (saturating) and the fraction rf - r0 toward r0 + 1 (at most 1).
struct SigmaRadius {
    std::uint64_t floor_radius = 0;
    float fraction = 0.0f;
};
SigmaRadius sigma_box_radius(float sigma);

// The self-guided filter of radius r: with box means m = box(I), mm = box(I x I), a = var /
// (eps + var) (var = max(mm - m^2, 0), NaN 0), b = (1 - a) m, the result box(a) x I + box(b).
// A zero width, height or radius gives the plane back unchanged, as does a plane that holds fewer
// than width x height values.
std::vector<float> guided_smooth_radius(std::span<const float> plane, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t radius, float eps);

// Smoothing by a standard deviation: the filter at the floor radius of sigma_box_radius, blended
// by blend_fraction toward the filter at r0 + 1 when the fraction is above 1e-4.
// Below sigma = 1/sqrt(3) the first filter is the plane itself. Takes the plane by value (the
// banded blur entry's form, engine/band_wrappers.h).
std::vector<float> guided_smooth_sigma(std::vector<float> plane, std::uint64_t width,
                                       std::uint64_t height, float sigma, float eps);
// The same smoothing from a plane into out (width x height values each; they may be the same
// storage). A plane or out shorter than width x height is copied over the shorter length as the
// vector form gives it back.
void guided_smooth_sigma_into(std::span<const float> plane, std::span<float> out,
                              std::uint64_t width, std::uint64_t height, float sigma, float eps);

// The strip smoothing (engine/strip_smooth.h) that gives guided_smooth_sigma's floats for a whole
// width x height plane.
StripSmooth sigma_strip_settings(float sigma, float eps, std::uint64_t width, std::uint64_t height);

// The coefficient step, element by element over the shortest of the four lengths:
// var = max(mean_sq - mean^2, 0) (NaN 0), a = var / (eps + var), b = (1 - a) mean. a may be
// mean_sq and b may be mean (each element is read before it is written).
void guided_coefficients_kernel(std::span<float> a, std::span<float> b, std::span<const float> mean,
                                std::span<const float> mean_sq, float eps);

// a[i] += (b[i] - a[i]) t over the shorter length: the floor-radius result moved by the fraction
// t toward the next radius's (blend_toward element by element).
void blend_fraction(std::span<float> a, std::span<const float> b, float t);
inline float blend_toward(float a, float b, float t) {
    return a + (b - a) * t;
}

// ---- visible bounds ----

// The smallest and largest visible column and row seen so far (the caller seeds and merges).
struct VisibleBounds {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    bool operator==(const VisibleBounds&) const = default;
};

// What the row fold reads: RGBA rows of `width` pixels (alpha the fourth float), an optional mask
// of the same size (empty: none), and the visibility threshold.
struct VisibleBoundsContext {
    std::uint64_t width = 0;
    std::span<const float> rgba;
    std::span<const float> mask;
    bool clamp_alpha_first = false;
    float threshold = 0.0f;
};

// The threshold of the cut-to-content callers: half a step of a 16-bit alpha.
inline constexpr float kVisibleAlphaThreshold = 1.0f / 131070.0f;

// Folds rows [first_row, end_row): a pixel's coverage is clamp(alpha, 0, 1), with a mask m
// clamp(clamp(alpha, 0, 1) clamp(m, 0, 1), 0, 1) when clamp_alpha_first, else
// clamp(clamp(m, 0, 1) alpha, 0, 1); the first and last columns whose coverage reaches the
// threshold widen the bounds; a row without one leaves them. The context holds every row given.
VisibleBounds visible_bounds_rows(VisibleBounds bounds, std::uint64_t first_row,
                                  std::uint64_t end_row, const VisibleBoundsContext& context);

}  // namespace tervix::engine
