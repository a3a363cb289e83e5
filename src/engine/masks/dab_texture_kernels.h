// The per-sample kernels of the textured brush tips, inline so the rasteriser's sub-sample loops
// compile them in place: the lattice value noise and the dab texture sample.
//
// Both are pure functions of their arguments apart from the one-cell caches, which belong to one
// row task. No allocation.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/masks/dab_texture.h"
#include "engine/numeric.h"

namespace tervix::engine {

// clamp(v, 0, 1) with NaN giving 0, forced onto the min/max instructions: texture values are
// random, so a branching clamp (which the compiler prefers here) mispredicts about half the time.
// maxss returns its second operand when the first is NaN.
inline float clamp_unit(float v) {
    const __m128 low = _mm_max_ss(_mm_set_ss(v), _mm_setzero_ps());
    return _mm_cvtss_f32(_mm_min_ss(low, _mm_set_ss(1.0f)));
}

// Hash value of the lattice corner (ix, iy) in [0, 1]; all arithmetic wraps at 32 bits.
inline float noise_corner_from_seed(std::uint32_t h) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297143CDu;
    return static_cast<float>((h ^ (h >> 15)) & 0xFFFFFFu) / 16777215.0f;
}

// The cell floor(v) as a signed 32-bit integer (NaN gives 0, values beyond the range saturate)
// and the position v - floor(v) within it. Truncation answers every value inside the range; the
// library floor and the saturating conversion only the rest, which real strokes never reach.
inline void floor_cell(float v, std::int32_t& cell, float& within) {
    if (v > -2147483520.0f && v < 2147483520.0f) {
        std::int32_t t = static_cast<std::int32_t>(v);
        t -= static_cast<std::int32_t>(static_cast<float>(t) > v);
        cell = t;
        within = v - static_cast<float>(t);  // floor(v) is exact as a float in this range
        return;
    }
    const float fl = std::floor(v);
    cell = saturating_cast<std::int32_t>(fl);
    within = v - fl;
}

// Smooth value noise at (x, y) in texture cells, in [0, 1]; exact corner values at integer
// points. Reuses the cache's corners when (x, y) lies in the cell it holds.
inline float value_noise(NoiseCell& cache, float x, float y) {
    constexpr std::uint32_t kA = 0x8DA6B343u;
    constexpr std::uint32_t kB = 0xD8163841u;
    std::int32_t ix = 0;
    std::int32_t iy = 0;
    float fx = 0.0f;
    float fy = 0.0f;
    floor_cell(x, ix, fx);
    floor_cell(y, iy, fy);
    if (!cache.valid || cache.ix != ix || cache.iy != iy) {
        const std::uint32_t ux = static_cast<std::uint32_t>(ix);
        const std::uint32_t uy = static_cast<std::uint32_t>(iy);
        const std::uint32_t x0 = ux * kA;
        const std::uint32_t x1 = (ux + 1u) * kA;
        const std::uint32_t y0 = uy * kB;
        const std::uint32_t y1 = (uy + 1u) * kB;
        cache.corners[0] = noise_corner_from_seed(x0 ^ y0);
        cache.corners[1] = noise_corner_from_seed(x1 ^ y0);
        cache.corners[2] = noise_corner_from_seed(x0 ^ y1);
        cache.corners[3] = noise_corner_from_seed(x1 ^ y1);
        cache.ix = ix;
        cache.iy = iy;
        cache.valid = true;
    }
    const float sx = fx * fx * (3.0f - 2.0f * fx);
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    const float* c = cache.corners;
    const float a = c[0] + sx * (c[1] - c[0]);
    const float b = c[2] + sx * (c[3] - c[2]);
    return a + sy * (b - a);
}

// The two-layer noise of the textured tips at a scaled point.
inline float layered_noise(TextureCache& cache, float p, float q) {
    return 0.65f * value_noise(cache.base, p, q) +
           0.35f * value_noise(cache.detail, 2.17f * p + 11.3f, 2.17f * q - 7.1f);
}

// The texture factor of a textured dab at (x, y) in full-frame pixels, already multiplied by the
// stroke's flow: in 0..flow. Round and square kinds give flow.
inline float dab_texture_sample(const DabTexture& tex, TextureCache& cache, float x, float y) {
    float xr = x;
    float yr = y;
    if (tex.rotated) {
        xr = x * tex.cos_angle - y * tex.sin_angle;
        yr = y * tex.cos_angle + x * tex.sin_angle;
    }
    const float u = xr * tex.density;
    const float v = yr * tex.density;
    const float depth = tex.depth;
    float g = 0.0f;
    switch (tex.kind) {
        case TipKind::Round:
        case TipKind::Square:
            return tex.flow;
        case TipKind::Texture: {
            const float m = layered_noise(cache, u, v);
            return clamp_unit(m * depth + (1.0f - depth)) * tex.flow;
        }
        case TipKind::Splatter:
            g = (layered_noise(cache, 1.6f * u, 1.6f * v) - 0.55f) / 0.19999999f;
            break;
        case TipKind::Dry:
            g = (layered_noise(cache, 0.35f * u, 3.2f * v) - 0.35f) / 0.29999998f;
            break;
        case TipKind::Crosshatch:
            g = (std::max(std::fabs(std::sin(2.2f * (u + v))),
                          std::fabs(std::sin(2.2f * (u - v)))) -
                 0.25f) /
                0.6f;
            break;
    }
    const float t = clamp_unit(g);
    return clamp_unit((1.0f - depth) + t * t * (3.0f - 2.0f * t) * depth) * tex.flow;
}

// ---- four samples at once (SSE2) ----
//
// The same arithmetic as the scalar kernels, lane by lane, with the same one-cell caches (whose
// reuse never changes a value), so four samples give exactly the four scalar results.

namespace texture_simd {

// a * b on each 32-bit lane, wrapping (SSE2 has no 32-bit low multiply).
inline __m128i mullo32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128 corner_values(__m128i h) {
    h = _mm_xor_si128(h, _mm_srli_epi32(h, 15));
    h = mullo32(h, _mm_set1_epi32(static_cast<int>(0x2C1B3C6Du)));
    h = _mm_xor_si128(h, _mm_srli_epi32(h, 12));
    h = mullo32(h, _mm_set1_epi32(static_cast<int>(0x297143CDu)));
    h = _mm_and_si128(_mm_xor_si128(h, _mm_srli_epi32(h, 15)), _mm_set1_epi32(0xFFFFFF));
    return _mm_div_ps(_mm_cvtepi32_ps(h), _mm_set1_ps(16777215.0f));
}

inline __m128 smooth(__m128 f) {
    return _mm_mul_ps(_mm_mul_ps(f, f),
                      _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), f)));
}

// floor(v) of every lane (all inside the fast range of floor_cell) and v - floor(v).
inline __m128i floor4(__m128 v, __m128& within) {
    const __m128i t = _mm_cvttps_epi32(v);
    const __m128i cell = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), v)));
    within = _mm_sub_ps(v, _mm_cvtepi32_ps(cell));
    return cell;
}

// value_noise at four points. When all four fall into the cell the cache holds, its corners
// serve every lane; otherwise each lane hashes its own corners and the cache keeps the last
// lane's cell.
inline __m128 value_noise4(NoiseCell& cache, __m128 x, __m128 y) {
    __m128 fx;
    __m128 fy;
    const __m128i ix = floor4(x, fx);
    const __m128i iy = floor4(y, fy);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(ix, _mm_set1_epi32(cache.ix)),
                                       _mm_cmpeq_epi32(iy, _mm_set1_epi32(cache.iy)));
    __m128 p;
    __m128 q;
    __m128 r;
    __m128 s;
    if (cache.valid && _mm_movemask_ps(_mm_castsi128_ps(same)) == 0xF) {
        p = _mm_set1_ps(cache.corners[0]);
        q = _mm_set1_ps(cache.corners[1]);
        r = _mm_set1_ps(cache.corners[2]);
        s = _mm_set1_ps(cache.corners[3]);
    } else {
        const __m128i one = _mm_set1_epi32(1);
        const __m128i ka = _mm_set1_epi32(static_cast<int>(0x8DA6B343u));
        const __m128i kb = _mm_set1_epi32(static_cast<int>(0xD8163841u));
        const __m128i x0 = mullo32(ix, ka);
        const __m128i x1 = mullo32(_mm_add_epi32(ix, one), ka);
        const __m128i y0 = mullo32(iy, kb);
        const __m128i y1 = mullo32(_mm_add_epi32(iy, one), kb);
        p = corner_values(_mm_xor_si128(x0, y0));
        q = corner_values(_mm_xor_si128(x1, y0));
        r = corner_values(_mm_xor_si128(x0, y1));
        s = corner_values(_mm_xor_si128(x1, y1));
        const auto last = [](__m128 v) {
            return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
        };
        cache.ix = _mm_cvtsi128_si32(_mm_shuffle_epi32(ix, _MM_SHUFFLE(3, 3, 3, 3)));
        cache.iy = _mm_cvtsi128_si32(_mm_shuffle_epi32(iy, _MM_SHUFFLE(3, 3, 3, 3)));
        cache.corners[0] = last(p);
        cache.corners[1] = last(q);
        cache.corners[2] = last(r);
        cache.corners[3] = last(s);
        cache.valid = true;
    }
    const __m128 sx = smooth(fx);
    const __m128 sy = smooth(fy);
    const __m128 a = _mm_add_ps(p, _mm_mul_ps(sx, _mm_sub_ps(q, p)));
    const __m128 b = _mm_add_ps(r, _mm_mul_ps(sx, _mm_sub_ps(s, r)));
    return _mm_add_ps(a, _mm_mul_ps(sy, _mm_sub_ps(b, a)));
}

// True when every lane lies where floor_cell takes its truncation path (NaN does not).
inline bool in_fast_range(__m128 v) {
    const __m128 lo = _mm_cmpgt_ps(v, _mm_set1_ps(-2147483520.0f));
    const __m128 hi = _mm_cmplt_ps(v, _mm_set1_ps(2147483520.0f));
    return _mm_movemask_ps(_mm_and_ps(lo, hi)) == 0xF;
}

inline __m128 clamp_unit4(__m128 v) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

}  // namespace texture_simd

// dab_texture_sample at four points (xs[i], ys[i]) into out[i]. Identical to four scalar calls.
inline void dab_texture_sample4(const DabTexture& tex, TextureCache& cache, const float* xs,
                                const float* ys, float* out) {
    using namespace texture_simd;
    const auto scalar = [&] {
        for (int i = 0; i < 4; ++i) out[i] = dab_texture_sample(tex, cache, xs[i], ys[i]);
    };
    if (tex.kind == TipKind::Round || tex.kind == TipKind::Square ||
        tex.kind == TipKind::Crosshatch) {
        return scalar();
    }
    __m128 x = _mm_loadu_ps(xs);
    __m128 y = _mm_loadu_ps(ys);
    if (tex.rotated) {
        const __m128 c = _mm_set1_ps(tex.cos_angle);
        const __m128 sn = _mm_set1_ps(tex.sin_angle);
        const __m128 xr = _mm_sub_ps(_mm_mul_ps(x, c), _mm_mul_ps(y, sn));
        const __m128 yr = _mm_add_ps(_mm_mul_ps(y, c), _mm_mul_ps(x, sn));
        x = xr;
        y = yr;
    }
    const __m128 density = _mm_set1_ps(tex.density);
    __m128 p = _mm_mul_ps(x, density);
    __m128 q = _mm_mul_ps(y, density);
    if (tex.kind == TipKind::Splatter) {
        p = _mm_mul_ps(_mm_set1_ps(1.6f), p);
        q = _mm_mul_ps(_mm_set1_ps(1.6f), q);
    } else if (tex.kind == TipKind::Dry) {
        p = _mm_mul_ps(_mm_set1_ps(0.35f), p);
        q = _mm_mul_ps(_mm_set1_ps(3.2f), q);
    }
    const __m128 k = _mm_set1_ps(2.17f);
    const __m128 dp = _mm_add_ps(_mm_mul_ps(k, p), _mm_set1_ps(11.3f));
    const __m128 dq = _mm_sub_ps(_mm_mul_ps(k, q), _mm_set1_ps(7.1f));
    if (!in_fast_range(p) || !in_fast_range(q) || !in_fast_range(dp) || !in_fast_range(dq)) {
        return scalar();
    }
    const __m128 n = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.65f), value_noise4(cache.base, p, q)),
                                _mm_mul_ps(_mm_set1_ps(0.35f), value_noise4(cache.detail, dp, dq)));
    const __m128 depth = _mm_set1_ps(tex.depth);
    const __m128 rest = _mm_sub_ps(_mm_set1_ps(1.0f), depth);
    __m128 factor;
    if (tex.kind == TipKind::Texture) {
        factor = clamp_unit4(_mm_add_ps(_mm_mul_ps(n, depth), rest));
    } else {
        const __m128 g =
            tex.kind == TipKind::Splatter
                ? _mm_div_ps(_mm_sub_ps(n, _mm_set1_ps(0.55f)), _mm_set1_ps(0.19999999f))
                : _mm_div_ps(_mm_sub_ps(n, _mm_set1_ps(0.35f)), _mm_set1_ps(0.29999998f));
        const __m128 t = clamp_unit4(g);
        factor = clamp_unit4(_mm_add_ps(rest, _mm_mul_ps(smooth(t), depth)));
    }
    _mm_storeu_ps(out, _mm_mul_ps(factor, _mm_set1_ps(tex.flow)));
}

}  // namespace tervix::engine
