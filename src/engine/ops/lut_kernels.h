// The per-pixel kernel of "tervix.lut" as a lane kernel (engine/ops/pixel_kernels.h): the sRGB
// transfer pair of engine/ops/color_math.h, the grid cell and its fractions, and the trilinear
// blend of the cell's eight corners, all over lanes of pixels (the corners read by index). The
// single-pixel functions of ops/lut.h run the same code on one pixel, so every path gives the
// same bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/ops/lut.h"
#include "engine/ops/piecewise_table.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/vmath.h"

namespace tervix::engine::lut_kernel {

// A table prepared for look-ups: per axis the domain's lower end and the reciprocal of its span
// (raised to at least 0.000001).
struct Grid {
    const float* table = nullptr;
    std::int32_t size = 0;
    float low[3] = {};
    float inv_span[3] = {};
    float last = 0.0f;         // size - 1
    float last_corner = 0.0f;  // size - 2: the highest lower index
    // Optional (see red_pairs): per channel, each entry's value and its red neighbour's side by
    // side, so eight lanes read both with one 64-bit element each.
    const float* pairs[3] = {};
};

// The red-neighbour layout of a table: for channel c, floats 2i and 2i + 1 of block c hold
// channel c of entry i and of entry i + 1 (the last entry repeats itself).
inline std::vector<float> red_pairs(const Lut3d& lut) {
    const std::size_t n = lut.table.size() / 3;
    std::vector<float> out(6 * n);
    for (int c = 0; c < 3; ++c) {
        float* block = out.data() + 2 * n * static_cast<std::size_t>(c);
        for (std::size_t i = 0; i < n; ++i) {
            block[2 * i] = lut.table[3 * i + c];
            block[2 * i + 1] = lut.table[3 * std::min(i + 1, n - 1) + c];
        }
    }
    return out;
}

inline Grid grid_of(const Lut3d& lut) {
    Grid g;
    g.table = lut.table.data();
    g.size = static_cast<std::int32_t>(lut.size);
    for (int c = 0; c < 3; ++c) {
        g.low[c] = lut.domain_min[c];
        g.inv_span[c] = 1.0f / std::fmax(lut.domain_max[c] - lut.domain_min[c], 0.000001f);
    }
    g.last = static_cast<float>(lut.size - 1);
    g.last_corner = static_cast<float>(lut.size - 2);
    return g;
}

// The cell of one axis for lanes of domain values: the grid position clamped to the grid (a NaN
// takes the lower face), its lower corner (at most size - 2) and the fraction above it.
template <class F>
TERVIX_LANE_INLINE void cell_of(const Grid& g, int axis, F x, vmath::IntOf<F>& corner,
                                F& fraction) {
    using T = vmath::LaneTraits<F>;
    const F t = vmath::clamp01((x - g.low[axis]) * g.inv_span[axis]) * g.last;
    const F whole = T::to_float(T::truncate(t));
    const F lower = whole < g.last_corner ? whole : vmath::splat<F>(g.last_corner);
    fraction = t - lower;
    corner = T::truncate(lower);
}

// a + (b - a) t.
template <class F>
TERVIX_LANE_INLINE F lerp(F a, F b, F t) {
    return a + (b - a) * t;
}

// One channel of a corner and of its red neighbour (three floats on), blended at fraction fr.
template <class F>
TERVIX_LANE_INLINE F red_pair(const float* p, vmath::IntOf<F> entry, F fr) {
    return lerp(vmath::gather<F>(p, entry), vmath::gather<F>(p + 3, entry), fr);
}

// Four 64-bit elements of `base` at the indices (in 64-bit units) of four lanes.
TERVIX_LANE_INLINE vmath::F8 gather_pairs(const float* base, vmath::I4 index) {
    vmath::F8 out{};
    vmath::I8 mask = vmath::I8{} - 1;
    asm("vpgatherdq %[mask], (%[base], %[index], 8), %[out]"
        : [out] "+&x"(out), [mask] "+&x"(mask)
        : [base] "r"(base), [index] "x"(index),
          // The table is read: the gather must stay after the writes that filled it.
          "m"(*reinterpret_cast<const float(*)[]>(base)));
    return out;
}

// red_pair over eight lanes from the red-neighbour layout of the channel (`pairs`), with the
// lanes in the order 0, 1, 4, 5, 2, 3, 6, 7 (fr given in that order too): each entry and its
// neighbour come as one 64-bit element, and sorting them into two vectors within each half keeps
// that order.
TERVIX_LANE_INLINE vmath::F8 red_pair_swizzled(const float* pairs, vmath::I8 entry, vmath::F8 fr) {
    const vmath::F8 a = gather_pairs(pairs, __builtin_shufflevector(entry, entry, 0, 1, 2, 3));
    const vmath::F8 b = gather_pairs(pairs, __builtin_shufflevector(entry, entry, 4, 5, 6, 7));
    const vmath::F8 lo = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
    const vmath::F8 hi = __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
    return lerp(lo, hi, fr);
}

// Lanes 0, 1, 4, 5, 2, 3, 6, 7 of v (its own inverse).
template <class V>
TERVIX_LANE_INLINE V swizzle(V v) {
    return __builtin_shufflevector(v, v, 0, 1, 4, 5, 2, 3, 6, 7);
}

// Trilinear look-up of lanes of domain values: each lane's cell and fractions, then per colour
// channel the cell's eight corners read by index over the lanes and blended along red, green,
// then blue.
template <class F>
TERVIX_LANE_INLINE void sample(const Grid& g, F& r, F& gr, F& b) {
    using I = vmath::IntOf<F>;
    I cr, cg, cb;
    F fr, fg, fb;
    cell_of(g, 0, r, cr, fr);
    cell_of(g, 1, gr, cg, fg);
    cell_of(g, 2, b, cb, fb);
    if constexpr (vmath::LaneTraits<F>::kLanes == 8) {
        if (g.pairs[0]) {
            const I cell = cr + g.size * (cg + g.size * cb);
            const I step_g = vmath::splat<I>(g.size);
            const I step_b = step_g * g.size;
            const F sr = swizzle(fr), sg = swizzle(fg), sb = swizzle(fb);
            F out[3];
            for (int c = 0; c < 3; ++c) {
                const float* p = g.pairs[c];
                const F c00 = red_pair_swizzled(p, cell, sr);
                const F c10 = red_pair_swizzled(p, cell + step_g, sr);
                const F c01 = red_pair_swizzled(p, cell + step_b, sr);
                const F c11 = red_pair_swizzled(p, cell + step_b + step_g, sr);
                out[c] = swizzle(lerp(lerp(c00, c10, sg), lerp(c01, c11, sg), sb));
            }
            r = out[0];
            gr = out[1];
            b = out[2];
            return;
        }
    }
    const I entry = 3 * (cr + g.size * (cg + g.size * cb));
    const std::int64_t step_g = 3 * static_cast<std::int64_t>(g.size);
    const std::int64_t step_b = step_g * g.size;
    F out[3];
    for (int c = 0; c < 3; ++c) {
        const float* p = g.table + c;
        const F c00 = red_pair(p, entry, fr);
        const F c10 = red_pair(p + step_g, entry, fr);
        const F c01 = red_pair(p + step_b, entry, fr);
        const F c11 = red_pair(p + step_b + step_g, entry, fr);
        out[c] = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
    }
    r = out[0];
    gr = out[1];
    b = out[2];
}

// The sRGB pair as tables, built once per process: encoding over the octaves where it is a power
// (from 2^-8, above its linear part, to 2^7), decoding over [0, 1] with a break where its power
// part starts. Values outside them take color::encode; a table that missed its tolerance when
// built is absent and the functions are computed.
struct TransferLookups {
    std::optional<OctaveTable> encode;
    std::optional<PiecewiseTable> decode;
};
const TransferLookups& transfer_lookups();

// color::encode of x (0 or above, or NaN) from the table where it holds x.
template <class F>
TERVIX_LANE_INLINE F encode_looked_up(const TransferLookups& t, F x) {
    if (!t.encode) return color::encode(x);
    vmath::IntOf<F> listed;
    const F e = octave_value(*t.encode, x, listed);
    const auto linear = x <= 0.0031308f;
    if (vmath::any((listed | linear) == 0)) return listed != 0 ? e : color::encode(x);
    return listed != 0 ? e : 12.92f * x;
}

// color::decode of u in [0, 1] from the table.
template <class F>
TERVIX_LANE_INLINE F decode_looked_up(const TransferLookups& t, F u) {
    if (!t.decode) return color::decode(u);
    return piecewise_value(*t.decode, u);
}

struct Settings {
    Grid grid;
    float strength = 1.0f;  // in (0, 1]
    const TransferLookups* transfer = &transfer_lookups();
};

// The lane kernel: colour encoded (negative and NaN channels as 0), looked up, decoded after
// clamping to 0..1 (1 decodes to exactly 1) and mixed with the input by the strength; alpha kept.
struct Lanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const Settings& s, F& r, F& g, F& b, F&) const {
        const TransferLookups& t = *s.transfer;
        F c[3] = {r, g, b};
        for (F& x : c) x = encode_looked_up(t, vmath::max0(x));
        sample(s.grid, c[0], c[1], c[2]);
        for (F& x : c) {
            const F u = vmath::clamp01(x);
            x = u < 1.0f ? decode_looked_up(t, u) : vmath::splat<F>(1.0f);
        }
        r = r + (c[0] - r) * s.strength;
        g = g + (c[1] - g) * s.strength;
        b = b + (c[2] - b) * s.strength;
    }
};

}  // namespace tervix::engine::lut_kernel
