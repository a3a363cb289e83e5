// Filters over single-channel float planes (row-major, width x height) shared by the operation
// families: the box blur and box mean, the colour-guided filter, and the small generators and
// per-pixel routines beside them (Gaussian weights, disc rows, unit positions, the luma plane,
// the shift-distance map of the non-local-means denoiser, the mask mix of the node-level mask).
//
// The box filters work in place with a scratch plane of the same size; inside a banded render
// their vertical pass continues each column's running sum from the previous band
// (engine/band_state.h), so the bands of a frame give the floats of the full-frame filter. They
// read the band frame on the calling thread: call them from the evaluating thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

// ---- box filters ----

// Lag: the rows at the bottom of the current band whose vertical sums are not complete yet; 0
// outside banded renders and at the frame's last band.

// Separable box blur with replicated edges, weight 1 / (2r + 1), the radius capped per direction
// at the line length - 1. Radius 0 does nothing. Returns the lag for the next pass. Compensated:
// the running sums carry their rounding losses (engine/line_pass.h), for values far from 0.
// Precondition: plane and scratch both hold width x height values.
std::uint64_t box_blur_plane(std::span<float> plane, std::span<float> scratch, std::uint64_t width,
                             std::uint64_t height, std::uint64_t radius, std::uint64_t lag,
                             bool compensated = false);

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

// ---- guided filter ----

// A working plane charged to the thread's memory cap under "working buffers".
using WorkPlane = OwnedArray<float>;
// A working plane of `count` floats whose values are unset, for a plane written before it is
// read: no pass of zeros over memory taken again band after band. Throws MemoryError on a
// refusal.
WorkPlane unset_work_plane(std::uint64_t count);
// A working plane of `count` zeros. Throws MemoryError on a refusal.
WorkPlane work_plane(std::uint64_t count);
// The values of a working plane.
inline std::span<float> span_of(WorkPlane& p) {
    return {p.data(), p.size()};
}

// The six second moments of a guide, products of the channel pairs RR, RG, RB, GG, GB, BB, each
// a new working plane as long as the shortest channel. Throws MemoryError on a refusal.
std::array<WorkPlane, 6> guide_channel_products(std::span<const float> red,
                                                std::span<const float> green,
                                                std::span<const float> blue);

struct GuidedCoefficients {
    float a_red = 0.0f;
    float a_green = 0.0f;
    float a_blue = 0.0f;
    float b = 0.0f;
};
// One pixel's slopes and offset from the box means of the guide (mean[3]), of its products
// (corr[6] in the order of guide_channel_products), of the target (mean_p) and of the products
// guide x target (corr_p[3]); epsilon is added to the covariance's diagonal. A covariance whose
// determinant is within 1e-20 of 0 gives slopes 0 and the offset mean_p.
GuidedCoefficients guided_filter_coefficients(const float mean[3], const float corr[6],
                                              float mean_p, const float corr_p[3], float epsilon);

// Replaces every target by its edge-aware filtered version steered by the guide (three planes R,
// G, B). Box means are box_filter_plane with {normalised, width, height, radius}; inside a banded
// render they carry their running sums like any box pass (14 working planes alive at most); a
// whole plane goes a strip at a time in small rings (engine/guided_strips.h, the same floats).
// Working buffers are charged to the thread's memory cap (MemoryError thrown on a refusal).
// Preconditions: every plane holds width x height values; no target aliases the guide, except
// three targets that are the guide's own planes in order (the colour guides itself).
void guided_filter_plane(std::span<const std::span<float>> targets, std::span<const float> red,
                         std::span<const float> green, std::span<const float> blue,
                         std::uint64_t width, std::uint64_t height, std::uint64_t radius,
                         float epsilon, bool normalised);

// ---- self-guided smoothing ----

// The edge-aware smoothing of a plane that guides itself: box means (box_blur_plane) of I and
// I x I over (2r + 1)^2 windows, var = max(mean(I x I) - mean(I)^2, 0), a = var / (var + epsilon),
// b = (1 - a) mean(I), box means of a and b started with the lag of the first mean, and
// out = mean(a) I + mean(b). Radius 0 copies the plane. A whole plane (no band frame) goes a
// strip at a time (engine/strip_smooth.h: small pooled rings, outside the budget). Inside a banded
// render the four box means carry their running sums in that order, each keeping the
// horizontally filtered rows the next band reads again in its ring (engine/band_state.h), so a
// band filters its new rows alone; each stage starts at the first row its column sums read, out is made for the rows the band keeps (band_kept_rows; its
// other rows hold anything), and two working planes are charged to the thread's memory cap
// (MemoryError thrown on a refusal). Compensated: every box
// sum carries its rounding losses (engine/line_pass.h), for planes of values far from 0 whose
// plain float sums drift.
// Preconditions: plane and out hold width x height values and do not overlap.
void self_guided_smooth(std::span<const float> plane, std::span<float> out, std::uint64_t width,
                        std::uint64_t height, std::uint64_t radius, float epsilon,
                        bool compensated = false);
// Inside a banded render: the rows at the top of the plane that a self_guided_smooth call of this
// radius never reads, its box sums going on from the previous band and its answer made for the
// rows the band keeps alone (the rows of the answer outside them hold anything); the call is the
// next one, or the one after `smoothings_before` banded smoothings of this evaluation. The caller
// may leave those rows of the plane unset. 0 outside banded renders.
std::uint64_t self_guided_unread_rows(std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius, std::uint64_t smoothings_before = 0);

// ---- generators ----

// exp(-(i i) / (sigma 2 sigma)) for every integer i in lo..hi (not normalised; empty when hi < lo).
std::vector<float> gaussian_weights(float sigma, std::int64_t lo, std::int64_t hi);
// The half-width floor(sqrt(max(r r - dy dy, 0)) + 1e-9) of the disc row at every dy in lo..hi.
std::vector<std::uint64_t> disk_row_extents(std::uint64_t radius, std::int64_t lo, std::int64_t hi);
// i / n for every i in lo..hi.
std::vector<float> unit_positions(std::uint64_t n, std::uint64_t lo, std::uint64_t hi);

// ---- per-pixel routines ----

// plane[i] = 0.2126 R + 0.7152 G + 0.0722 B of RGBA pixel i (plane.size() pixels).
void luma_into_plane(std::span<const float> rgba, std::span<float> plane);
// ((dG)^2 + (dR)^2 + (dB)^2) / 3 (summed in that order) between pixels (x1, y1) and (x2, y2),
// each coordinate clamped into the image (which has at least one pixel); alpha is ignored.
float pixel_distance_sq(const RgbaImage& image, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                        std::int64_t y2);
// The same distance between two RGBA pixels given by their first floats.
inline float pixel_distance_sq(const float* a, const float* b) {
    const float dr = a[0] - b[0];
    const float dg = a[1] - b[1];
    const float db = a[2] - b[2];
    // Green first: the denoiser's distances are fixed to this order of additions.
    return (dg * dg + dr * dr + db * db) / 3.0f;
}
// Entry (x, y) of a map with a border of 2: the pixel distance between image pixels
// (x - 2, y - 2) and (x - 2 + dx, y - 2 + dy). The map holds map_width x (map.size() /
// map_width) entries.
void pixel_shift_distance_map(const RgbaImage& image, std::int64_t dx, std::int64_t dy,
                              std::span<float> map, std::uint64_t map_width);

// A budget-charged copy of top in which every channel becomes base + (top - base) x clamp(m, 0, 1)
// (NaN mask values count as 0). All three must have the same size (the caller checks).
// Throws MemoryError like RgbaImage::create.
RgbaImage mix_by_mask(const RgbaImage& base, const RgbaImage& top, const MaskPlane& mask);

}  // namespace tervix::engine
