// Tables of functions of one variable for per-pixel kernels: a function that a kernel would
// compute from many steps (curves, transfer pair, clamps) is sampled once per operation on a
// uniform grid in each of a few pieces, and each pixel then reads two neighbouring entries.
//
// Pieces end at the function's breaks (where its slope jumps: curve points, clamps, the ends of
// line continuations), so every break sits on a node and linear interpolation only meets the
// error of the smooth parts; the builder measures that error between the nodes and refuses a
// table that misses its tolerance, so a caller always has its exact kernel to fall back on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/vmath.h"

namespace tervix::engine {

inline constexpr int kMaxTablePieces = 8;

// A function sampled over [low, high]. Piece k starts at start[k] and has last_bin[k] + 1 bins
// of width 1 / inv_step[k]; its nodes are values[first[k]] onward (one more than its bins).
// Entries past `pieces` repeat the last piece's.
struct PiecewiseTable {
    alignas(32) float start[kMaxTablePieces] = {};
    alignas(32) float inv_step[kMaxTablePieces] = {};
    alignas(32) float first[kMaxTablePieces] = {};     // a node index, as a float
    alignas(32) float last_bin[kMaxTablePieces] = {};  // bins - 1, as a float
    int pieces = 0;
    float low = 0.0f, high = 0.0f;
    std::vector<float> values;
};

// How closely a table must follow its function: |table - f| <= absolute + relative |f| at the
// middle of every bin.
struct TableTolerance {
    float absolute = 2e-7f;
    float relative = 1e-6f;
};

// f sampled over [low, high] (low < high, both finite) with pieces that end at the given breaks
// (those strictly inside where f bends beyond the tolerance over a bin; breaks closer together
// than a millionth of the span are merged) and
// about `bins` bins in all, shared by length (one at least per piece). None when more than
// kMaxTablePieces pieces are needed, or when f is not finite at a node or the table misses it
// beyond the tolerance somewhere.
std::optional<PiecewiseTable> tabulate_piecewise(const std::function<float(float)>& f, float low,
                                                 float high, std::vector<float> breaks,
                                                 std::size_t bins, TableTolerance tolerance = {});

// The points of [low, high] where g crosses one of the levels: g is sampled at `samples` + 1
// evenly spaced points and each change of side is narrowed by bisection (a sample exactly on a
// level counts as a crossing there). Crossings between two samples that cancel out are missed;
// tabulate_piecewise's error check catches what they would cost.
std::vector<float> level_crossings(const std::function<float(float)>& g, float low, float high,
                                   std::span<const float> levels, std::size_t samples);

// The table at x over lanes (see engine/ops/pixel_kernels.h), linear between the nodes of x's
// piece. x must lie in [low, high] (callers clamp or replace other lanes first): the entries are
// read by index.
template <class F>
TERVIX_LANE_INLINE F piecewise_value(const PiecewiseTable& t, F x) {
    using I = vmath::IntOf<F>;
    using T = vmath::LaneTraits<F>;
    I k = vmath::splat<I>(0);
    for (int j = 1; j < t.pieces; ++j)
        k = k + (t.start[j] <= x ? vmath::splat<I>(1) : vmath::splat<I>(0));
    const F pos = (x - vmath::lookup8<F>(t.start, k)) * vmath::lookup8<F>(t.inv_step, k);
    const F whole = T::to_float(T::truncate(pos));
    const F last = vmath::lookup8<F>(t.last_bin, k);
    const F bin = whole < last ? whole : last;
    const F fraction = pos - bin;
    const I node = T::truncate(vmath::lookup8<F>(t.first, k) + bin);
    const F lo = vmath::gather<F>(t.values.data(), node);
    const F hi = vmath::gather<F>(t.values.data() + 1, node);
    return lo + fraction * (hi - lo);
}

// ---- tables over octaves ----

// A function of positive values sampled at kOctaveNodes evenly spaced nodes per octave from
// 2^low up to 2^high: node j is the float whose bits are (first_node + j) << kOctaveShift, so a
// value's own bits give its bin and its fraction in the bin, without a logarithm or a division.
// Powers of two are nodes; a function whose slope jumps elsewhere is refused by the builder.
inline constexpr int kOctaveShift = 14;  // 2^(23 - 14) = 512 nodes per octave
inline constexpr int kOctaveNodes = 1 << (23 - kOctaveShift);
struct OctaveTable {
    std::int32_t first_node = 0;
    std::int32_t bins = 0;
    std::vector<float> values;  // bins + 1 nodes
};

// f over [2^low, 2^high) (low < high, at most 40 octaves, within the normal floats), or none
// when f is not finite at a node or the table misses it beyond the tolerance somewhere.
std::optional<OctaveTable> tabulate_octaves(const std::function<float(float)>& f, int low, int high,
                                            TableTolerance tolerance = {});

// The table at x over lanes, linear between the nodes of x's bin; `listed` is set (all bits) in
// the lanes where x lies in the table's range. Other lanes (negative, NaN, outside) read the
// first bin and give a meaningless value.
template <class F>
TERVIX_LANE_INLINE F octave_value(const OctaveTable& t, F x, vmath::IntOf<F>& listed) {
    using I = vmath::IntOf<F>;
    const I bits = std::bit_cast<I>(x);
    const I raw = (bits >> kOctaveShift) - t.first_node;
    listed = (raw >= 0) & (raw < t.bins) ? vmath::splat<I>(-1) : vmath::splat<I>(0);
    const I node = listed != 0 ? raw : vmath::splat<I>(0);
    constexpr float kFractionScale = 1.0f / static_cast<float>(1 << kOctaveShift);
    const F fraction =
        vmath::LaneTraits<F>::to_float(bits & ((1 << kOctaveShift) - 1)) * kFractionScale;
    const F lo = vmath::gather<F>(t.values.data(), node);
    const F hi = vmath::gather<F>(t.values.data() + 1, node);
    return lo + fraction * (hi - lo);
}

}  // namespace tervix::engine
