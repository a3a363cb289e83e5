/*
 * Averages a brush profile over one pixel's unit square. pixel_coverage measures how much the
 * directions to the nearby segments disagree, then picks a Taylor form, an exact footprint
 * integral or a grid of sub-cells; subsample_coverage reuses the first two methods at cell scale.
 * The near list is cleared and refilled before that choice, the helpers read it, and it stays
 * filled for the caller afterwards. It must keep the candidates in increasing segment order,
 * because joint_wedge_fraction skips vertices it has seen by comparing indices.
 */
#include "engine/masks/pixel_coverage.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"

namespace tervix::engine {
namespace {

// Below this distance cap_term uses the limit of c'(d) / d, so it does not divide by a value near
// zero.
constexpr float kTinyDistance = 1e-4f;

// First and second derivative of the profile at d; both 0 outside the ramp.
float profile_slope(TipProfile p, float d) {
    // With a zero feather no d lies strictly between r0 and r0 + 0, so this return also keeps the
    // divisions by p.f from being reached.
    if (!(d > p.r0 && d < p.r0 + p.f)) return 0.0f;
    const float s = (d - p.r0) / p.f;
    return -6.0f * s * (1.0f - s) / p.f;
}

// Runs from -6 / F^2 at the core edge through 0 at mid-ramp to 6 / F^2 at the rim. It jumps at
// both ends of the ramp, which is why the second-order form needs a wide feather or a pixel that
// stays inside the ramp.
float profile_curvature(TipProfile p, float d) {
    if (!(d > p.r0 && d < p.r0 + p.f)) return 0.0f;
    const float s = (d - p.r0) / p.f;
    return (12.0f * s - 6.0f) / (p.f * p.f);
}

// The cap term of the second-order form: c'(d) / d around a point, or its limit at the point.
float cap_term(TipProfile p, float d) {
    if (d > kTinyDistance) return profile_slope(p, d) / d;
    // Without a core, c'(d) / d is -6 (1 - s) / F^2, which tends to -6 / F^2 as d goes to 0. With
    // a core the profile is flat around the point and the term is 0.
    if (p.r0 <= 0.0f && p.f > 0.0f) return -6.0f / (p.f * p.f);
    return 0.0f;
}

// The part of a unit pixel on the positive side of a line with unit normal (nx, ny) at signed
// offset t from the pixel centre.
float pixel_side_fraction(float nx, float ny, float t) {
    // The pixel is symmetric, so the signs of the normal do not matter. The area grows with t as
    // the integral of a trapezoid of half-width g and flat half-top e: quadratic in the two corner
    // zones, linear between them. For normal (1, 0) and t = 0.25 the result is 0.75.
    const float ax = std::fabs(nx);
    const float ay = std::fabs(ny);
    const float hi = std::max(ax, ay);
    const float lo = std::min(ax, ay);
    const float g = (hi + lo) / 2.0f;
    if (t <= -g) return 0.0f;
    if (t >= g) return 1.0f;
    // A nearly axis-aligned line has almost no corner zones, and their formulas would divide by hi
    // * lo close to 0.
    if (lo < 1e-4f) return clamp01(t / hi + 0.5f);
    const float e = (hi - lo) / 2.0f;
    if (t < -e) return (t + g) * (t + g) / (2.0f * hi * lo);
    if (t <= e) return t / hi + 0.5f;
    return 1.0f - (g - t) * (g - t) / (2.0f * hi * lo);
}

// Antiderivatives of the profile (see brush_footprint_coverage), in double.
struct ProfileIntegrals {
    double r0;
    double f;

    // Integral of c(R0 + t) for t from 0 to u (u for u <= 0).
    double i1(double u) const {
        if (u <= 0.0) return u;
        if (u < f) {
            const double s = u / f;
            return u - f * (s * s * s - s * s * s * s / 2.0);
        }
        // The profile is 0 past the rim, so the integral stays at the value the ramp branch
        // reaches at s = 1: f - f * (1 - 1/2) = f / 2.
        return f / 2.0;
    }
    // Integral of c(t) from 0 to u.
    double j1(double u) const { return u <= r0 ? u : r0 + i1(u - r0); }
    // Second antiderivative of c(R0 + t).
    double k2(double u) const {
        if (u <= 0.0) return u * u / 2.0;
        if (u < f) {
            const double s = u / f;
            const double s4 = s * s * s * s;
            return u * u / 2.0 - f * f * (s4 / 4.0 - s4 * s / 10.0);
        }
        // Continues with slope f / 2 from the value at u = f, where f^2 / 2 - f^2 * (1/4 - 1/10) =
        // 0.35 f^2, so the pieces join without a step.
        return (u - f) * f / 2.0 + 0.35 * f * f;
    }
    // Second antiderivative of c(t).
    double l2(double u) const {
        return u <= r0 ? u * u / 2.0 : r0 * r0 / 2.0 + r0 * (u - r0) + k2(u - r0);
    }
};

// The profile is the same on both sides of the centre line, so its integral from 0 is odd in u.
// The second antiderivative is even, and callers pass it a fabs instead.
double signed_j1(const ProfileIntegrals& pi, double u) {
    return u < 0.0 ? -pi.j1(-u) : pi.j1(u);
}

// Product over both axes of the part of a sub-cell of side f (centre v from a square's centre)
// inside the square of half-side l.
float cell_in_square(float l, float vx, float vy, float f) {
    // On each axis the overlap of two intervals is divided by the cell side; a negative value
    // means they are apart and clamps to 0. With l = 1, vx = 1 and f = 0.25 the x part is 0.125 /
    // 0.25 = 0.5.
    const float h = f / 2.0f;
    const float ox = (std::min(l - vx, h) - std::max(-l - vx, -h)) / f;
    const float oy = (std::min(l - vy, h) - std::max(-l - vy, -h)) / f;
    return clamp01(ox) * clamp01(oy);
}

// Larger and smaller component of a direction, for the footprint of a cell.
struct Footprint {
    float a;
    float b;
};

Footprint footprint_of(float x, float y) {
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    return {std::max(ax, ay), std::min(ax, ay)};
}

// Direction towards the stroke for an exact footprint: the vector to the closest point when it is
// an end (or the segment has no length), else the segment's own direction.
Footprint direction_footprint(const StrokeSegment& seg, const CoverCandidate& c, float dist) {
    if (c.at_end || seg.length == 0.0f) {
        // At distance 0 there is no direction to normalise, so an axis-aligned footprint stands in
        // for it.
        if (dist <= 0.0f) return {1.0f, 0.0f};
        return footprint_of(c.vx / dist, c.vy / dist);
    }
    // The normal of the segment is (-uy, ux), whose sorted absolute components equal those of (ux,
    // uy), so no rotation is needed.
    return footprint_of(seg.ux, seg.uy);
}

// One sub-cell of side f centred at (x, y) of a square tip whose nearest closest point is an end.
float square_corner_cell(TipProfile p, const CoverCandidate& c, float f) {
    const float avx = std::fabs(c.vx);
    const float avy = std::fabs(c.vy);
    const float delta = std::fabs(avx - avy);
    const float m = std::max(avx, avy);
    // When the two axes differ by at least a cell side, the same axis gives the Chebyshev length
    // over the whole cell. The distance is then spread evenly over a width f, a footprint with b =
    // 0.
    if (delta >= f) return brush_footprint_coverage(p.r0, p.f, m, f, 0.0f);
    if (p.f <= 0.0f) return cell_in_square(p.r0, c.vx, c.vy, f);
    // For a wide feather the profile is close to linear across the cell, so it is read at the
    // cell's mean distance. The mean of the larger coordinate exceeds m by (f - delta)^3 / (6
    // f^2), which is f / 6 on the diagonal. The formula holds while the cell does not cross an
    // axis, hence the test on the smaller component.
    if (p.f >= 8.0f * f && std::min(avx, avy) >= f / 2.0f) {
        const float fd = f - delta;
        const float mm = fd * fd * fd / (6.0f * f * f) + m;
        return profile_value(p, mm);
    }
    // Mean over 16 iso-levels of the profile of the sub-cell's area inside each level square.
    float sum = 0.0f;
    for (int k = 0; k < 16; ++k) {
        const float q = 1.0f - (static_cast<float>(k) + 0.5f) / 16.0f;
        // Closed-form inverse of the smoothstep: the distance at which the profile equals 1 - q.
        // For k = 0, q is 0.96875 and s about 0.894, near the rim where the profile is 0.03125.
        // Averaging the areas inside evenly spaced levels gives the mean of the profile.
        const float level = p.r0 + p.f * (0.5f + std::sin(std::asin(1.0f - 2.0f * q) / -3.0f));
        sum += cell_in_square(level, c.vx, c.vy, f);
    }
    return sum / 16.0f;
}

}  // namespace

// Radius 10 with hardness 0.8 gives a core of 8 and a feather of 2. Hardness 1 gives a feather of
// 0, a hard edge that later code must not divide by.
TipProfile tip_profile(float radius, float hardness) {
    const float h = hardness > 0.0f ? (hardness < 1.0f ? hardness : 1.0f) : 0.0f;  // NaN gives 0
    const float r0 = h * radius;
    return {r0, std::max(radius - r0, 0.0f)};
}

StrokeSegment make_segment(float x0, float y0, float x1, float y1) {
    StrokeSegment s;
    s.sx = x0;
    s.sy = y0;
    s.dx = x1 - x0;
    s.dy = y1 - y0;
    const float len2 = s.dx * s.dx + s.dy * s.dy;
    s.length = std::sqrt(len2);
    // A zero-length piece keeps zeros in inv_len2 and the direction. closest_on_segment then
    // projects to t = 0 and reports the start as an end, so the piece acts as a dot.
    if (len2 > 0.0f) {
        s.inv_len2 = 1.0f / len2;
        s.ux = s.dx / s.length;
        s.uy = s.dy / s.length;
    }
    return s;
}

// Divides a difference of antiderivatives by the footprint's area. For a hard edge with r0 = 5, d
// = 5, a = 1 and b = 0 this is i1(0.5) - i1(-0.5) = 0 + 0.5, half covered. The early returns
// settle footprints wholly in the core or beyond the rim, and a vanishing a falls back to a point
// sample. Doubles are used because nearly equal terms are subtracted.
float brush_footprint_coverage(float r0, float f, float d, float a, float b) {
    const float h = (a + b) / 2.0f;
    if (d + h <= r0) return 1.0f;
    if (d - h >= r0 + f) return 0.0f;
    if (a < 1e-9f) return profile_value({r0, f}, d);
    const ProfileIntegrals pi{r0, f};
    const double ad = a;
    const double bd = b;
    const bool across = d - h < 0.0f;  // the footprint reaches over the centre line
    // Away from the centre line, distances are taken from the core edge, which suits i1 and k2.
    // Across it they stay measured from the centre, so that the mirrored side can be folded back.
    const double x = across ? static_cast<double>(d) : static_cast<double>(d) - r0;
    double mean = 0.0;
    if (b < 1e-6f) {
        mean = across ? (signed_j1(pi, x + ad / 2.0) - signed_j1(pi, x - ad / 2.0)) / ad
                      : (pi.i1(x + ad / 2.0) - pi.i1(x - ad / 2.0)) / ad;
    } else {
        const double p = (ad + bd) / 2.0;
        const double q = (ad - bd) / 2.0;
        // A trapezoid is one box smoothed by another, so its mean is a second difference of the
        // second antiderivative over the product of the widths.
        mean = across ? (pi.l2(std::fabs(x + p)) - pi.l2(std::fabs(x + q)) -
                         pi.l2(std::fabs(x - q)) + pi.l2(std::fabs(x - p))) /
                            (ad * bd)
                      : (pi.k2(x + p) - pi.k2(x + q) - pi.k2(x - q) + pi.k2(x - p)) / (ad * bd);
    }
    return clamp01(static_cast<float>(mean));
}

float joint_wedge_fraction(std::span<const StrokeSegment> segments,
                           std::span<const std::uint32_t> near, float px, float py, float reach) {
    const std::uint64_t last_vertex = segments.size();
    const float reach2 = reach * reach;
    float total = 0.0f;
    std::uint64_t examined = 0;
    bool any_examined = false;
    for (const std::uint32_t index : near) {
        for (std::uint64_t v = index; v <= std::uint64_t{index} + 1; ++v) {
            // Neighbouring segments share a vertex, which must count once. For near = {3, 4} the
            // vertices visited are 3, 4 and 5. This works because the indices increase.
            if (any_examined && v <= examined) continue;
            examined = v;
            any_examined = true;
            float vx = 0.0f;
            float vy = 0.0f;
            if (v < last_vertex) {
                vx = segments[v].sx;
                vy = segments[v].sy;
            } else {
                const StrokeSegment& e = segments[last_vertex - 1];
                vx = e.sx + e.dx;
                vy = e.sy + e.dy;
            }
            const float ddx = px - vx;
            const float ddy = py - vy;
            if (!(ddx * ddx + ddy * ddy <= reach2)) continue;
            // A missing or zero-length neighbour leaves its part at 1, so at a chain end the
            // result is just the area beyond the other segment's end.
            float part_in = 1.0f;
            if (v > 0 && segments[v - 1].length != 0.0f) {
                const StrokeSegment& s = segments[v - 1];
                const float t = (px - s.sx) * s.ux + (py - s.sy) * s.uy - s.length;
                part_in = pixel_side_fraction(s.ux, s.uy, t);
            }
            float part_out = 1.0f;
            if (v < last_vertex && segments[v].length != 0.0f) {
                const StrokeSegment& s = segments[v];
                const float t = (px - s.sx) * s.ux + (py - s.sy) * s.uy;
                part_out = pixel_side_fraction(s.ux, s.uy, -t);
            }
            // Two parts of a unit area overlap by at least their sum minus 1. On a straight joint
            // the parts add up to 1 and contribute nothing.
            total += std::max(part_in + part_out - 1.0f, 0.0f);
        }
    }
    return std::min(total, 1.0f);
}

float subsample_coverage(std::span<const StrokeSegment> segments,
                         std::span<const std::uint32_t> near, bool square, TipProfile p, float px,
                         float py, unsigned n) {
    if (near.empty() || n == 0) return 0.0f;
    const float f = 1.0f / static_cast<float>(n);
    const float g = kHalfDiagonal * f;
    float sum = 0.0f;
    for (unsigned i = 0; i < n; ++i) {
        const float y = py - 0.5f + (static_cast<float>(i) + 0.5f) * f;
        for (unsigned j = 0; j < n; ++j) {
            const float x = px - 0.5f + (static_cast<float>(j) + 0.5f) * f;
            const CoverCandidate c = nearest_of(segments, near, x, y, square);
            const StrokeSegment& seg = segments[c.index];
            float value = 0.0f;
            if (!square) {
                const float a = std::sqrt(c.metric);
                // A cell touching the core edge meets the jump in curvature and needs the exact
                // footprint. Without a core there is no such edge, and a cell that is small
                // against the feather may use the closed form even around the centre.
                const bool into_core = a - g < p.r0 && !(p.r0 <= 0.0f && g <= 0.1f * p.f);
                const bool past_rim = a + g > p.r0 + p.f;
                if (!into_core && !past_rim) {
                    const float m = c.at_end ? 1.0f : 0.0f;
                    // The mean over a square of side f is the centre value plus f^2 / 24 times the
                    // Laplacian. Beside a straight piece that is c'' alone; around an end point
                    // c'(d) / d is added.
                    value = clamp01(profile_value(p, a) +
                                    f * f * (profile_curvature(p, a) + m * cap_term(p, a)) / 24.0f);
                } else {
                    const Footprint fp = direction_footprint(seg, c, a);
                    value = brush_footprint_coverage(p.r0, p.f, a, fp.a * f, fp.b * f);
                }
            } else if (!c.at_end) {
                const Footprint fp = footprint_of(seg.ux, seg.uy);
                // The Chebyshev length of a vector normal to the segment is fp.a times its
                // Euclidean length, so the projected widths shrink by fp.a too. At 45 degrees both
                // are 0.5 f.
                value =
                    brush_footprint_coverage(p.r0, p.f, c.metric, fp.a * fp.a * f, fp.b * fp.a * f);
            } else {
                value = square_corner_cell(p, c, f);
            }
            sum += value;
        }
    }
    return sum / static_cast<float>(n * n);
}

float pixel_coverage(std::span<const StrokeSegment> segments,
                     std::span<const CoverCandidate> candidates, bool square, TipProfile p,
                     float px, float py, float dmin, std::uint32_t best, bool best_at_end,
                     std::vector<std::uint32_t>& near) {
    const StrokeSegment& bs = segments[best];
    const CoverCandidate w = closest_on_segment(bs, best, px, py, square);
    const float nearest = std::max(dmin, 1e-6f);
    const float nbx = w.vx / nearest;
    const float nby = w.vy / nearest;
    // For a round tip, a point of the pixel lies within half a diagonal of its centre, so a
    // segment that is nearest there is at most dmin plus a full diagonal from the centre. Round
    // metrics are squared, hence the squared threshold.
    float thr = dmin + kDiagonal;
    if (!square) thr *= thr;

    // Near list and the divergence of the normals towards the other near segments.
    near.clear();
    float divergence = 0.0f;
    for (const CoverCandidate& c : candidates) {
        if (!(c.metric <= thr)) continue;
        near.push_back(c.index);
        if (c.index == best) continue;
        if (square) {
            // The largest possible difference of two unit vectors, which leads to the finest grid
            // used for brushes of normal size.
            divergence = 2.0f;
            continue;
        }
        const std::uint32_t gap = c.index > best ? c.index - best : best - c.index;
        if (gap == 1 && c.at_end != best_at_end) {
            const StrokeSegment& lo = segments[std::min(c.index, best)];
            const StrokeSegment& hi = segments[std::max(c.index, best)];
            const float bend = lo.ux * hi.uy - lo.uy * hi.ux;
            const float side = lo.ux * (py - hi.sy) - lo.uy * (px - hi.sx);
            if (bend * side <= 0.0f) continue;  // outer side of the bend, or a straight chain
        }
        const float dist = std::sqrt(c.metric);
        const float cd = std::max(dist, 1e-6f);
        const float ex = c.vx / cd - nbx;
        const float ey = c.vy / cd - nby;
        const float diff = std::sqrt(ex * ex + ey * ey);
        // Across the pixel the two distances can close up by about diff times half a diagonal.
        // With diff = 0.5, a segment more than about 0.355 farther away cannot take over as
        // nearest and is ignored.
        if (!(dist - dmin > diff * kHalfDiagonal + 0.001f)) divergence = std::max(divergence, diff);
    }
    if (square && best_at_end && std::fabs(std::fabs(w.vx) - std::fabs(w.vy)) <= kDiagonal) {
        divergence = 2.0f;  // near the diagonal of the square's corner
    }

    if (p.r0 + p.f < 1.0f) return subsample_coverage(segments, near, square, p, px, py, 16);
    if (square) {
        return subsample_coverage(segments, near, square, p, px, py, divergence > 0.35f ? 8 : 4);
    }

    const float outer = p.r0 + p.f;
    const bool in_ramp = p.r0 < dmin && dmin < outer;
    const float k = in_ramp ? std::fabs(profile_slope(p, dmin)) : 0.0f;
    const bool smooth_enough =
        p.f >= 8.0f ||
        (p.f >= 3.0f && dmin + kHalfDiagonal <= outer &&
         (dmin - kHalfDiagonal >= p.r0 || (p.r0 <= 0.0f && 0.1f * p.f >= kHalfDiagonal)));
    // The slope times the divergence estimates the error a bend causes. For a feather of 8 the
    // steepest slope is 1.5 / 8 = 0.1875, so a divergence below 0.16 still passes.
    if (k * divergence < 0.03f && smooth_enough) {
        // The cap term belongs to the part of the pixel whose closest point is a vertex, so it is
        // weighted by that fraction.
        const float q = joint_wedge_fraction(segments, near, px, py, dmin + kDiagonal);
        const float h = q <= 0.0f ? 0.0f : cap_term(p, dmin);
        return clamp01(profile_value(p, dmin) + (profile_curvature(p, dmin) + q * h) / 24.0f);
    }
    // Near an end or the outside of a joint the distance lines are arcs, which a straight
    // footprint misses. From 24 pixels on, such an arc departs from a straight line by only about
    // 0.01 over the pixel, and the footprint below is used.
    if (dmin < 24.0f && divergence == 0.0f) {
        const float q = joint_wedge_fraction(segments, near, px, py, dmin + kDiagonal);
        if (q > 0.0f) {
            return subsample_coverage(segments, near, square, p, px, py, dmin >= 4.0f ? 2 : 4);
        }
    } else if (divergence != 0.0f) {
        return subsample_coverage(segments, near, square, p, px, py, divergence > 0.35f ? 8 : 4);
    }
    const Footprint fp = direction_footprint(bs, w, dmin);
    return brush_footprint_coverage(p.r0, p.f, dmin, fp.a, fp.b);
}

}  // namespace tervix::engine
