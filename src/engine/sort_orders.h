// The orderings of the engine's sorts, one named comparison per list, and the detail equaliser's
// neutral-gain test. The sorting itself is the standard library's: std::stable_sort unless a
// comparison says its list may be sorted unstably.
//
// Every comparison here is a strict weak ordering for every input, NaN included, so a sort never
// reads outside its range. Floating-point keys are compared in one of two ways:
// - total order (IEEE 754 totalOrder): -0 before +0, NaNs with the sign bit before every number,
//   other NaNs after +infinity, equal bit patterns equal;
// - numeric order: the ordinary less-than, -0 equal to +0; a NaN key (never produced by these
//   lists' readers, but possible in computed keys) sorts after every number, NaNs equal.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tervix::engine {

// ---- keys and the two comparisons ----

// The float's bits as a signed integer whose order is the float's total order.
constexpr std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
constexpr std::int64_t total_order_key(double f) {
    const auto bits = std::bit_cast<std::int64_t>(f);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

template <class F>
constexpr bool total_order_less(F a, F b) {
    return total_order_key(a) < total_order_key(b);
}
template <class F>
constexpr std::strong_ordering total_order_compare(F a, F b) {
    return total_order_key(a) <=> total_order_key(b);
}

// Numeric less-than with every NaN after every number.
template <class F>
constexpr bool numeric_less(F a, F b) {
    if (a != a) return false;
    if (b != b) return true;
    return a < b;
}

// ---- the orderings ----

// Relative exposures of an "hdr" band: ascending, numeric order. Stable.
inline bool exposure_ratio_less(float a, float b) {
    return numeric_less(a, b);
}

// Stack frames a and b: by median, then mean, then the sample lists lexicographically (a proper
// prefix first), every comparison in total order. `keys` holds (median, mean) per frame; both
// tables have one entry per frame and a, b must index them. Sort frame indices stably with
// `compare_stack_rows(a, b, ...) < 0`.
inline std::strong_ordering compare_stack_rows(std::size_t a, std::size_t b,
                                               std::span<const std::array<float, 2>> keys,
                                               std::span<const std::vector<float>> samples) {
    for (int k = 0; k < 2; ++k)
        if (const auto c = total_order_compare(keys[a][k], keys[b][k]); c != 0) return c;
    const std::vector<float>& sa = samples[a];
    const std::vector<float>& sb = samples[b];
    for (std::size_t i = 0; i < sa.size() && i < sb.size(); ++i)
        if (const auto c = total_order_compare(sa[i], sb[i]); c != 0) return c;
    return sa.size() <=> sb.size();
}

// Curve points of the curves operation (a point, a point with its handle, a point with its
// tangent: anything `x_of` gives the x of): ascending x, numeric order. Stable.
template <class XOf>
struct CurvePointOrder {
    XOf x_of;
    template <class P>
    bool operator()(const P& a, const P& b) const {
        return numeric_less(x_of(a), x_of(b));
    }
};
template <class XOf>
CurvePointOrder(XOf) -> CurvePointOrder<XOf>;

// Points read from JSON point lists (non-finite points already dropped), tone-curve text file
// pairs (stops, value) and the tone-curve check's points: ascending x, total order. Stable.
template <class P>
bool point_x_total_less(const P& a, const P& b) {
    return total_order_less(a.x, b.x);
}
inline bool tone_point_order(const std::array<float, 2>& a, const std::array<float, 2>& b) {
    return total_order_less(a[0], b[0]);
}

// Gradient stops: ascending "pos", numeric order. Stable.
template <class Stop>
bool gradient_stop_less(const Stop& a, const Stop& b) {
    return numeric_less(a.pos, b.pos);
}

// Bright-spot candidates: strength descending, then y ascending, then x ascending; a comparison
// with a NaN on either side counts as equal and passes to the next key. Stable, and only stable:
// with NaN keys this equality is not transitive, which the merging stable sort tolerates (it
// never reads outside its range) but an unstable sort's unguarded passes do not.
template <class Spot>
bool bright_spot_before(const Spot& a, const Spot& b) {
    if (a.strength > b.strength) return true;
    if (a.strength < b.strength) return false;
    if (a.y < b.y) return true;
    if (a.y > b.y) return false;
    return a.x < b.x;
}
// Chart calibration results: their number descending, a result without one counting as -1 (a
// NaN after every number). Stable.
inline bool chart_result_before(const std::optional<double>& a, const std::optional<double>& b) {
    return numeric_less(-a.value_or(-1.0), -b.value_or(-1.0));
}

// White-balance fit patches (patch, figure): figure descending, numeric order (NaN last). Stable.
template <class Pair>
bool wb_patch_before(const Pair& a, const Pair& b) {
    return numeric_less(-a.second, -b.second);
}

// Median neighbourhood offsets (a, b): a^2 + b^2, then b, then a, ascending. All keys distinct.
inline bool median_offset_less(const std::array<std::int64_t, 2>& p,
                               const std::array<std::int64_t, 2>& q) {
    const std::int64_t dp = p[0] * p[0] + p[1] * p[1];
    const std::int64_t dq = q[0] * q[0] + q[1] * q[1];
    if (dp != dq) return dp < dq;
    if (p[1] != q[1]) return p[1] < q[1];
    return p[0] < q[0];
}

// Band-planning candidates (figure, node id): figure descending, then node id byte by byte (a
// proper prefix first). Stable.
inline bool band_candidate_before(std::uint64_t figure_a, std::string_view id_a,
                                  std::uint64_t figure_b, std::string_view id_b) {
    if (figure_a != figure_b) return figure_a > figure_b;
    return id_a < id_b;  // char_traits<char> compares bytes as unsigned char
}

// Polygon coverage: edges by top y, row breakpoints, active edges by their x at the middle height
// m of the sub-band (x at top + (m - top y) x change per y); total order. Stable.
inline bool edge_top_less(double top_a, double top_b) {
    return total_order_less(top_a, top_b);
}
inline double active_edge_x(double x_top, double top_y, double dx_dy, double m) {
    return x_top + (m - top_y) * dx_dy;
}

// Noise samples: ascending, total order. Stable.
inline bool noise_sample_less(float a, float b) {
    return total_order_less(a, b);
}

// Depth samples of a patch around a point, for their median: ascending, total order (-0 before
// +0). Stable.
inline bool depth_sample_less(float a, float b) {
    return total_order_less(a, b);
}

// Segmentation edges (weight, two pixel indices): weight ascending, total order. Unstable.
template <class Edge>
bool segmentation_edge_less(const Edge& a, const Edge& b) {
    return total_order_less(a.weight, b.weight);
}

// Result-cache eviction: last-use stamp ascending (least recently used first). Unstable.
inline bool eviction_stamp_less(std::uint64_t a, std::uint64_t b) {
    return a < b;
}

// ---- the detail equaliser's neutral-gain test ----

// True when a gain factor is not within 1e-6 of 1 (a NaN differs).
inline bool differs_from_neutral_gain(float factor) {
    return !(std::fabs(factor - 1.0f) < 1e-6f);
}

}  // namespace tervix::engine
