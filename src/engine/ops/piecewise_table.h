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
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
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

namespace detail {

// Linear between node and node + 1 of the values at `fraction` of the bin.
template <vmath::PairRead R = vmath::PairRead::Gathers, class F>
TERVIX_LANE_INLINE F between_nodes(const float* values, vmath::IntOf<F> node, F fraction) {
    F lo, hi;
    vmath::gather_pair<F, R>(values, node, lo, hi);
    return lo + fraction * (hi - lo);
}

}  // namespace detail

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
    return detail::between_nodes(t.values.data(), node, fraction);
}

// ---- tables over octaves ----

// A function of positive values sampled at 2^(23 - shift) evenly spaced nodes per octave (by
// default kOctaveNodes) from 2^low up to 2^high: node j is the float whose bits are
// (first_node + j) << shift, so a value's own bits give its bin and its fraction in the bin,
// without a logarithm or a division. Powers of two are nodes; a function whose slope jumps
// elsewhere is refused by the builder.
inline constexpr int kOctaveShift = 14;  // 2^(23 - 14) = 512 nodes per octave
inline constexpr int kOctaveNodes = 1 << (23 - kOctaveShift);
struct OctaveTable {
    std::int32_t first_node = 0;
    std::int32_t bins = 0;
    std::int32_t shift = kOctaveShift;
    std::int32_t fraction_mask = (1 << kOctaveShift) - 1;                 // 2^shift - 1
    float fraction_scale = 1.0f / static_cast<float>(1 << kOctaveShift);  // 2^-shift
    // bins + 1 nodes, then two NaN read by the lanes outside the range.
    std::vector<float> values;
};

// f over [2^low, 2^high) (low < high, at most 40 octaves, within the normal floats), or none
// when f is not finite at a node or the table misses it beyond the tolerance somewhere.
std::optional<OctaveTable> tabulate_octaves(const std::function<float(float)>& f, int low, int high,
                                            TableTolerance tolerance = {});

// The table at x over lanes, linear between the nodes of x's bin, for tables of
// tabulate_octaves (kOctaveShift); `listed` is set (all bits) in the lanes where x lies in the
// table's range. Other lanes (negative, NaN, outside) read the first bin and give a meaningless
// value.
template <class F>
TERVIX_LANE_INLINE F octave_value(const OctaveTable& t, F x, vmath::IntOf<F>& listed) {
    using I = vmath::IntOf<F>;
    const I bits = vmath::bits_as<I>(x);
    const I raw = (bits >> kOctaveShift) - t.first_node;
    listed = (raw >= 0) & (raw < t.bins) ? vmath::splat<I>(-1) : vmath::splat<I>(0);
    const I node = listed != 0 ? raw : vmath::splat<I>(0);
    constexpr float kFractionScale = 1.0f / static_cast<float>(1 << kOctaveShift);
    const F fraction =
        vmath::LaneTraits<F>::to_float(bits & ((1 << kOctaveShift) - 1)) * kFractionScale;
    return detail::between_nodes(t.values.data(), node, fraction);
}

// The table at x over lanes for a table of any node spacing, or NaN where x lies outside the
// range (negative, zero, NaN, infinite, below 2^low or from 2^high up: the lanes read the two
// NaN past the nodes) or in a marked bin. R chooses how the lanes read the nodes.
template <vmath::PairRead R = vmath::PairRead::Gathers, class F>
TERVIX_LANE_INLINE F octave_value_nan(const OctaveTable& t, F x) {
    using I = vmath::IntOf<F>;
    const I bits = vmath::bits_as<I>(x);
    const I raw = (bits >> t.shift) - t.first_node;
    // Unsigned, a lane below the range (or negative) is above it: one minimum sends every lane
    // outside to node bins + 1 (and the lanes at 2^high to node bins, whose bin ends on a NaN).
    const I node = vmath::min_unsigned(raw, vmath::splat<I>(t.bins + 1));
    const F fraction = vmath::LaneTraits<F>::to_float(bits & t.fraction_mask) * t.fraction_scale;
    return detail::between_nodes<R>(t.values.data(), node, fraction);
}

// ---- tables over octaves with marked bins ----

// Which branches a function's formula takes at x, one bit per comparison that switches a part of
// the formula on or off (a clamp, a max, a choice of curve): a bin whose two nodes take different
// branches holds a kink of the formula.
using BranchFn = std::function<std::uint32_t(float)>;
// The bits of a formula's comparisons, bit k for the k-th.
template <std::size_t N>
constexpr std::uint32_t branch_bits(const bool (&taken)[N]) {
    static_assert(N <= 32);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < N; ++k) bits |= static_cast<std::uint32_t>(taken[k]) << k;
    return bits;
}

// f over [2^low, 2^high) as tabulate_octaves with 2^(23 - shift) nodes per octave (shift from 9
// to 20), but where tabulate_octaves would refuse the whole table this one marks the bins that
// cannot be read: a bin is marked when f is not finite at one of its nodes or when the table
// misses f beyond three quarters of the tolerance at an eighth of its width (at a sixteenth,
// against 21/32 of the tolerance, when its two nodes take different branches: a kink inside). A
// marked bin's first node is NaN, so every lane reading it (or the bin before, which ends on that
// node) gets NaN and takes the caller's formula (octave_values_or). None only for a range or shift
// it cannot cover. Nodes are evaluated in parallel.
std::optional<OctaveTable> tabulate_octaves_marked(const std::function<float(float)>& f,
                                                   const BranchFn& branches, int low, int high,
                                                   int shift, TableTolerance tolerance);

// The number of marked bins of such a table.
std::size_t marked_bins(const OctaveTable& t);

// The table `build` makes for `key` (a kind of table and the exact bits of the numbers it is made
// from), made once while the key is among the last kCachedTables asked for: the bands of one
// render and renders with unchanged settings share one table. `build` runs outside the cache's
// lock; a null result is handed on and not kept.
inline constexpr std::size_t kCachedTables = 16;
std::shared_ptr<const OctaveTable> cached_table(
    std::uint32_t kind, std::span<const float> key,
    const std::function<std::shared_ptr<const OctaveTable>()>& build);

namespace detail {

// direct(x) out of the lane loop: a formula that a loop rarely needs, inlined into it, would crowd
// the loop's registers. Eight lanes are built for AVX2 like the loops that call them.
template <class F, class Direct>
[[gnu::noinline, gnu::flatten]] F cold_direct(const Direct& direct, F x) {
    return direct(x);
}
template <class Direct>
__attribute__((target("avx2"), noinline, flatten)) vmath::F8 cold_direct_avx2(const Direct& direct,
                                                                              vmath::F8 x) {
    return direct(x);
}
// direct(x) out of line, eight lanes built for AVX2.
template <class F, class Direct>
TERVIX_LANE_INLINE F out_of_line(const Direct& direct, F x) {
    if constexpr (std::is_same_v<F, vmath::F8>)
        return cold_direct_avx2(direct, x);
    else
        return cold_direct(direct, x);
}

}  // namespace detail

namespace detail {

// The table values of x[0..n) into out[0..n) (not x itself), as octave_values_or; with kWanted
// only the lanes of wanted[k] take the formula. n may be a count known only at run time: a loop
// of a value's short step a turn lets the processor overlap the reads of several values.
template <bool kWanted, vmath::PairRead R, class F, class Mask, class Direct>
TERVIX_LANE_INLINE void octave_values_where_n(const OctaveTable& t, const F* x, F* out,
                                              const Mask* wanted, int n, const Direct& direct) {
    const auto missed = [&](int k) TERVIX_LANE_LAMBDA {
        if constexpr (kWanted)
            return (out[k] != out[k]) & wanted[k];
        else
            return out[k] != out[k];
    };
    // Lanes outside the range read NaN too: one test finds every lane that needs the formula.
    decltype(missed(0)) miss{};
    for (int k = 0; k < n; ++k) {
        out[k] = octave_value_nan<R>(t, x[k]);
        miss = miss | missed(k);
    }
    if (vmath::any(miss)) [[unlikely]] {
        for (int k = 0; k < n; ++k) {
            const auto m = missed(k);
            if (!vmath::any(m)) continue;
            out[k] = m ? detail::out_of_line(direct, x[k]) : out[k];
        }
    }
}

template <bool kWanted, vmath::PairRead R, class F, std::size_t N, class Mask, class Direct>
TERVIX_LANE_INLINE void octave_values_where(const OctaveTable& t, F (&x)[N], const Mask* wanted,
                                            const Direct& direct) {
    F v[N];
    octave_values_where_n<kWanted, R>(t, x, v, wanted, static_cast<int>(N), direct);
    for (std::size_t k = 0; k < N; ++k) x[k] = v[k];
}

}  // namespace detail

// Each x[k] replaced by the table's value where it lists x[k] in an unmarked bin; elsewhere (x
// negative, zero, NaN, infinite, outside the range or in a marked bin) by direct(x[k]), computed
// (out of line) only when some lane needs it. With direct the table's function, every value is
// the function's, within the tolerance. R chooses how the lanes read the nodes.
template <vmath::PairRead R = vmath::PairRead::Gathers, class F, std::size_t N, class Direct>
TERVIX_LANE_INLINE void octave_values_or(const OctaveTable& t, F (&x)[N], const Direct& direct) {
    detail::octave_values_where<false, R, F, N, bool>(t, x, nullptr, direct);
}
// The same for the lanes of wanted[k] (comparison results of x's lane type); the other lanes
// never take the formula and are left with meaningless values. A caller that sets those lanes
// aside anyway need not first give them a value inside the table.
template <class F, std::size_t N, class Mask, class Direct>
TERVIX_LANE_INLINE void octave_values_or(const OctaveTable& t, F (&x)[N], const Mask (&wanted)[N],
                                         const Direct& direct) {
    detail::octave_values_where<true, vmath::PairRead::Gathers>(t, x, wanted, direct);
}
// The same over a run of n values held in memory (out not x; n at least 1, known perhaps only at
// run time), for the lanes of wanted[k].
template <class F, class Mask, class Direct>
TERVIX_LANE_INLINE void octave_values_or_n(const OctaveTable& t, const F* x, F* out,
                                           const Mask* wanted, int n, const Direct& direct) {
    detail::octave_values_where_n<true, vmath::PairRead::Gathers>(t, x, out, wanted, n, direct);
}
template <class F, class Direct>
TERVIX_LANE_INLINE F octave_value_or(const OctaveTable& t, F x, const Direct& direct) {
    F one[1] = {x};
    octave_values_or(t, one, direct);
    return one[0];
}

}  // namespace tervix::engine
