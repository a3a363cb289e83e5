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
    // Optional (see RedPairs): the red-neighbour layout, so that eight lanes read each corner
    // and its red neighbour with plain loads.
    const float* pairs = nullptr;
};

// The red-neighbour layout of a table: entry i as eight floats, its colour (r, g, b, 0) and
// entry i + 1's minus it (the last entry's neighbour is itself). A corner blended along red is
// then a + d t with d the difference computed here: the same operations, so the same bits, as
// a + (b - a) t. The entries start on 32 bytes, so no load straddles a cache line.
struct RedPairs {
    std::vector<float> storage;
    std::size_t start = 0;  // of the first entry in storage
    const float* entries() const { return storage.data() + start; }
};

inline RedPairs red_pairs(const Lut3d& lut) {
    constexpr std::size_t kAlign = 32 / sizeof(float);
    const std::size_t n = lut.table.size() / 3;
    RedPairs out;
    out.storage.assign(8 * n + kAlign, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t>(out.storage.data());
    out.start = (kAlign - address / sizeof(float) % kAlign) % kAlign;
    float* e = out.storage.data() + out.start;
    for (std::size_t i = 0; i < n; ++i, e += 8) {
        const float* node = &lut.table[3 * i];
        const float* next = &lut.table[3 * std::min(i + 1, n - 1)];
        for (int c = 0; c < 3; ++c) {
            e[c] = node[c];
            e[4 + c] = next[c] - node[c];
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

// The colours of the lanes kJ and kJ + 4 (in the low and high halves, alpha place unused) looked
// up in the red-neighbour layout: each lane's four (green, blue) corners are two 16-byte loads
// each (the node and its red difference), blended along red, green, then blue as red_pair and
// sample do over lanes.
template <int kJ>
TERVIX_LANE_INLINE vmath::F8 paired_lanes(const float* pairs, const std::int32_t* cell,
                                          std::int64_t step_g, std::int64_t step_b, vmath::F8 fr,
                                          vmath::F8 fg, vmath::F8 fb) {
    using vmath::F4;
    using vmath::F8;
    const float* p = pairs + 8 * static_cast<std::int64_t>(cell[kJ]);
    const float* q = pairs + 8 * static_cast<std::int64_t>(cell[kJ + 4]);
    constexpr int kK = kJ + 4;
    const F8 tr = __builtin_shufflevector(fr, fr, kJ, kJ, kJ, kJ, kK, kK, kK, kK);
    const F8 tg = __builtin_shufflevector(fg, fg, kJ, kJ, kJ, kJ, kK, kK, kK, kK);
    const F8 tb = __builtin_shufflevector(fb, fb, kJ, kJ, kJ, kJ, kK, kK, kK, kK);
    F8 c[4];
    const std::int64_t offsets[4] = {0, step_g, step_b, step_b + step_g};
    for (int k = 0; k < 4; ++k) {
        F4 a0, d0, a1, d1;
        std::memcpy(&a0, p + offsets[k], sizeof a0);
        std::memcpy(&d0, p + offsets[k] + 4, sizeof d0);
        std::memcpy(&a1, q + offsets[k], sizeof a1);
        std::memcpy(&d1, q + offsets[k] + 4, sizeof d1);
        const F8 a = __builtin_shufflevector(a0, a1, 0, 1, 2, 3, 4, 5, 6, 7);
        const F8 d = __builtin_shufflevector(d0, d1, 0, 1, 2, 3, 4, 5, 6, 7);
        c[k] = a + d * tr;
    }
    return lerp(lerp(c[0], c[1], tg), lerp(c[2], c[3], tg), tb);
}

// Trilinear look-up of lanes of domain values: each lane's cell and fractions, then per colour
// channel the cell's eight corners read by index over the lanes and blended along red, green,
// then blue (with the red-neighbour layout, eight lanes blend each lane's corners for all three
// channels at once, in the same order).
template <class F>
TERVIX_LANE_INLINE void sample(const Grid& g, F& r, F& gr, F& b) {
    using I = vmath::IntOf<F>;
    I cr, cg, cb;
    F fr, fg, fb;
    cell_of(g, 0, r, cr, fr);
    cell_of(g, 1, gr, cg, fg);
    cell_of(g, 2, b, cb, fb);
    if constexpr (vmath::LaneTraits<F>::kLanes == 8) {
        if (g.pairs) {
            const I cell = cr + g.size * (cg + g.size * cb);
            std::int32_t at[8];
            std::memcpy(at, &cell, sizeof at);
            const std::int64_t step_g = 8 * static_cast<std::int64_t>(g.size);
            const std::int64_t step_b = step_g * g.size;
            F v0 = paired_lanes<0>(g.pairs, at, step_g, step_b, fr, fg, fb);
            F v1 = paired_lanes<1>(g.pairs, at, step_g, step_b, fr, fg, fb);
            F v2 = paired_lanes<2>(g.pairs, at, step_g, step_b, fr, fg, fb);
            F v3 = paired_lanes<3>(g.pairs, at, step_g, step_b, fr, fg, fb);
            // Lane j's colour sits in vector j % 4 at half j / 4: the pixel transpose puts each
            // channel's eight lanes in order.
            detail::transpose_pixels(v0, v1, v2, v3);
            r = v0;
            gr = v1;
            b = v2;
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
