// Pixel coverage of a brush stroke: the mean of the tip's profile over one pixel's unit square.
//
// The profile of a tip with core radius R0 and feather width F is 1 within R0 of the stroke's
// centre line, a smoothstep rim of width F, and 0 beyond R0 + F. Round tips measure Euclidean
// distance to the closest point of a segment; square tips take the Chebyshev length of the vector
// from that same closest point, so the square stays aligned with the image axes.
//
// `pixel_coverage` chooses per pixel between a second-order closed form, the exact footprint
// average and sub-pixel sampling (2, 4, 8 or 16 per axis), so smooth parts of a stroke are closed
// forms and only bends, overlaps, caps, square corners and tiny brushes are sampled.
// Everything here is a pure function; the near-list scratch belongs to the caller's row task.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace tervix::engine {

// ---- records ----

// One straight piece of a resampled stroke, in frame pixels. Segments form a chain: vertex k is
// the start of segment k, the last vertex the end of the last segment.
struct StrokeSegment {
    float sx = 0.0f;  // start
    float sy = 0.0f;
    float dx = 0.0f;  // vector to the end
    float dy = 0.0f;
    float inv_len2 = 0.0f;  // 1 / (dx^2 + dy^2), 0 for a zero-length piece
    float length = 0.0f;
    float ux = 0.0f;  // unit direction, (0, 0) for a zero-length piece
    float uy = 0.0f;
};

// A segment whose box holds a pixel centre: the vector from its closest point to the centre.
struct CoverCandidate {
    std::uint32_t index = 0;
    float vx = 0.0f;
    float vy = 0.0f;
    float metric = 0.0f;  // squared Euclidean length (round) or Chebyshev length (square)
    bool at_end =
        false;  // the unclamped projection fell outside (0, 1): the closest point is an end
};

// The tip's profile: core radius and feather width in pixels.
struct TipProfile {
    float r0 = 0.0f;
    float f = 0.0f;
};

// Pixel-geometry reaches: a hair above sqrt(2)/2 (half a pixel's diagonal) and above sqrt(2).
inline constexpr float kHalfDiagonal = 0.70710713f;
inline constexpr float kDiagonal = 1.4142143f;

// ---- small inline helpers ----

// R0 = clamp(hardness, 0, 1) * radius (NaN hardness counts as 0), F = max(radius - R0, 0).
TipProfile tip_profile(float radius, float hardness);

// The segment from (x0, y0) to (x1, y1) with its derived fields.
StrokeSegment make_segment(float x0, float y0, float x1, float y1);

// The closest point of `seg` to (px, py) by clamped projection, as a candidate of `index`.
inline CoverCandidate closest_on_segment(const StrokeSegment& seg, std::uint32_t index, float px,
                                         float py, bool square) {
    const float wx = px - seg.sx;
    const float wy = py - seg.sy;
    const float t_raw = (wx * seg.dx + wy * seg.dy) * seg.inv_len2;
    const float t = t_raw < 0.0f ? 0.0f : (t_raw > 1.0f ? 1.0f : t_raw);
    CoverCandidate c;
    c.index = index;
    c.vx = wx - t * seg.dx;
    c.vy = wy - t * seg.dy;
    c.metric = square ? std::max(std::fabs(c.vx), std::fabs(c.vy)) : c.vx * c.vx + c.vy * c.vy;
    c.at_end = !(t_raw > 0.0f && t_raw < 1.0f);
    return c;
}

// The nearest segment of the near list to (px, py): the first of equal metrics wins. The list
// must not be empty.
inline CoverCandidate nearest_of(std::span<const StrokeSegment> segments,
                                 std::span<const std::uint32_t> near, float px, float py,
                                 bool square) {
    CoverCandidate best = closest_on_segment(segments[near[0]], near[0], px, py, square);
    for (std::size_t k = 1; k < near.size(); ++k) {
        const CoverCandidate c = closest_on_segment(segments[near[k]], near[k], px, py, square);
        if (c.metric < best.metric) best = c;
    }
    return best;
}

// Distance of a candidate: the square root of the metric for round tips, the metric for square.
inline float candidate_distance(const CoverCandidate& c, bool square) {
    return square ? c.metric : std::sqrt(c.metric);
}

// ---- profile ----

// c(d): 1 for d <= R0, 0 for d >= R0 + F, else 1 - s^2 (3 - 2s) with s = (d - R0) / F.
inline float profile_value(TipProfile p, float d) {
    if (d <= p.r0) return 1.0f;
    if (d >= p.r0 + p.f) return 0.0f;
    const float s = (d - p.r0) / p.f;
    return 1.0f - s * s * (3.0f - 2.0f * s);
}

// Mean of the profile over a footprint whose projection on the distance axis is a trapezoid of
// full width a + b and flat top a - b (a >= b >= 0), centred at distance d; in [0, 1].
float brush_footprint_coverage(float r0, float f, float d, float a, float b);

// ---- pixel coverage ----

// Coverage of the pixel centred at (px, py), outside the solid-core shortcut, with dmin < R + 0.707
// the nearest distance and `best` the nearest candidate's segment. `near` is scratch (cleared).
float pixel_coverage(std::span<const StrokeSegment> segments,
                     std::span<const CoverCandidate> candidates, bool square, TipProfile profile,
                     float px, float py, float dmin, std::uint32_t best, bool best_at_end,
                     std::vector<std::uint32_t>& near);

// Mean of the profile over n x n sub-cells of the pixel, each measured to its own nearest segment
// of the near list.
float subsample_coverage(std::span<const StrokeSegment> segments,
                         std::span<const std::uint32_t> near, bool square, TipProfile profile,
                         float px, float py, unsigned n);

// Fraction of the unit pixel at (px, py) lying beyond the side strips of the segments around the
// chain's vertices within `reach` (end caps and joints); in [0, 1].
float joint_wedge_fraction(std::span<const StrokeSegment> segments,
                           std::span<const std::uint32_t> near, float px, float py, float reach);

}  // namespace tervix::engine
