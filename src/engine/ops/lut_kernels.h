// The per-pixel kernel of "tervix.lut" as a lane kernel (engine/ops/pixel_kernels.h): the sRGB
// transfer pair of engine/ops/color_math.h over lanes of pixels, the grid cell and its fractions
// over lanes, then per pixel the trilinear blend of the cell's eight corners with the colour
// channels of each corner in one four-float vector. The single-pixel functions of ops/lut.h run
// the same code on one pixel, so every path gives the same bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/ops/color_math.h"
#include "engine/ops/lut.h"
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
};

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
TERVIX_LANE_INLINE vmath::F4 lerp(vmath::F4 a, vmath::F4 b, vmath::F4 t) {
    return a + (b - a) * t;
}

// Four floats from p (one entry and the next entry's first float).
TERVIX_LANE_INLINE vmath::F4 load4(const float* p) {
    vmath::F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Three floats from p in lanes 0 to 2 (lane 3 is 0): reads nothing past p + 2.
TERVIX_LANE_INLINE vmath::F4 load3(const float* p) {
    return vmath::F4{p[0], p[1], p[2], 0.0f};
}

// The trilinear blend of the cell whose lower corner is entry `e` (an offset in floats) at the
// fractions fr, fg, fb: lanes 0 to 2 hold the colour (lane 3 whatever the loads brought).
TERVIX_LANE_INLINE vmath::F4 blend_cell(const Grid& g, std::int32_t e, float fr, float fg,
                                        float fb) {
    const std::int64_t step_g = 3 * static_cast<std::int64_t>(g.size);
    const std::int64_t step_b = step_g * g.size;
    const float* p = g.table + e;
    const vmath::F4 r = vmath::splat<vmath::F4>(fr);
    // Only the far corner can be the table's last entry.
    const vmath::F4 c00 = lerp(load4(p), load4(p + 3), r);
    const vmath::F4 c10 = lerp(load4(p + step_g), load4(p + step_g + 3), r);
    const vmath::F4 c01 = lerp(load4(p + step_b), load4(p + step_b + 3), r);
    const vmath::F4 c11 = lerp(load4(p + step_b + step_g), load3(p + step_b + step_g + 3), r);
    const vmath::F4 gg = vmath::splat<vmath::F4>(fg);
    return lerp(lerp(c00, c10, gg), lerp(c01, c11, gg), vmath::splat<vmath::F4>(fb));
}

// Trilinear look-up of lanes of domain values: each lane's cell and fractions are found over the
// lanes, each pixel's corners blended on their own, and the colours brought back into channel
// lanes.
template <class F>
TERVIX_LANE_INLINE void sample(const Grid& g, F& r, F& gr, F& b) {
    using I = vmath::IntOf<F>;
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    I cr, cg, cb;
    F fr, fg, fb;
    cell_of(g, 0, r, cr, fr);
    cell_of(g, 1, gr, cg, fg);
    cell_of(g, 2, b, cb, fb);
    const I entry = 3 * (cr + g.size * (cg + g.size * cb));
    if constexpr (kN == 1) {
        const vmath::F4 v = blend_cell(g, entry, fr, fg, fb);
        r = v[0];
        gr = v[1];
        b = v[2];
    } else {
        alignas(32) std::int32_t e[kN];
        alignas(32) float xr[kN], xg[kN], xb[kN];
        std::memcpy(e, &entry, sizeof entry);
        std::memcpy(xr, &fr, sizeof fr);
        std::memcpy(xg, &fg, sizeof fg);
        std::memcpy(xb, &fb, sizeof fb);
        vmath::F4 v[kN];
        for (int k = 0; k < kN; ++k) v[k] = blend_cell(g, e[k], xr[k], xg[k], xb[k]);
        // The per-pixel colours as a group of pixels, which the pixel transpose makes channels:
        // it takes lane k of a channel from the first half of group vector k, lane 4 + k from the
        // second half.
        F p[4];
        if constexpr (kN == 4) {
            for (int k = 0; k < 4; ++k) p[k] = v[k];
        } else {
            for (int k = 0; k < 4; ++k)
                p[k] = __builtin_shufflevector(v[k], v[k + 4], 0, 1, 2, 3, 4, 5, 6, 7);
        }
        ::tervix::engine::detail::transpose_pixels(p[0], p[1], p[2], p[3]);
        r = p[0];
        gr = p[1];
        b = p[2];
    }
}

struct Settings {
    Grid grid;
    float strength = 1.0f;  // in (0, 1]
};

// The lane kernel: colour encoded (negative and NaN channels as 0), looked up, decoded after
// clamping to 0..1 (1 decodes to exactly 1) and mixed with the input by the strength; alpha kept.
struct Lanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const Settings& s, F& r, F& g, F& b, F&) const {
        F c[3] = {r, g, b};
        for (F& x : c) x = color::encode(vmath::max0(x));
        sample(s.grid, c[0], c[1], c[2]);
        for (F& x : c) {
            const F u = vmath::clamp01(x);
            x = u < 1.0f ? color::decode(u) : vmath::splat<F>(1.0f);
        }
        r = r + (c[0] - r) * s.strength;
        g = g + (c[1] - g) * s.strength;
        b = b + (c[2] - b) * s.strength;
    }
};

}  // namespace tervix::engine::lut_kernel
