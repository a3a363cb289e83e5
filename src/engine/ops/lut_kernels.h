// The per-pixel kernel of "tervix.lut", inline so the operation's row loop compiles it in place:
// the sRGB transfer pair by tables of cubic segments, the trilinear look-up, the strength mix.
// Colour channels travel as the first three lanes of one SSE2 vector; the single-pixel functions
// of ops/lut.h run the same code, so every path gives the same bits.
//
// The transfer tables replace the power function (tens of nanoseconds a call) by a table read and
// a cubic: segments are Hermite fits made in double precision whose error (below 1e-10) stays
// under the float rounding of the result. Encoding: 128 segments per octave over [2^-9, 2^7), the
// segment chosen by the exponent and the top 7 mantissa bits, t being the 16 low mantissa bits /
// 2^16. Decoding: 1024 even segments of [0, 1]. The linear parts are computed directly, and so are
// encoded values of 2^7 and more (outside any usual domain).
#pragma once

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/ops/color_math.h"
#include "engine/ops/lut.h"

namespace tervix::engine::lut_kernel {

// ---- transfer tables ----

// A cubic in t on [0, 1]: c0 + t (c1 + t (c2 + t c3)); 16 bytes, read as one vector.
struct Cubic {
    float c0, c1, c2, c3;
};

inline constexpr int kEncodeLowOctave = -9;
inline constexpr int kEncodeOctaves = 16;
inline constexpr int kSegmentsPerOctave = 128;
inline constexpr float kEncodeTop = 128.0f;  // 2^(kEncodeLowOctave + kEncodeOctaves)
inline constexpr int kDecodeSegments = 1024;

struct TransferTables {
    std::array<Cubic, kEncodeOctaves * kSegmentsPerOctave> encode;
    std::array<Cubic, kDecodeSegments> decode;
};

// Built by the first caller.
const TransferTables& transfer_tables();

// ---- four-lane helpers ----

template <int Lane>
inline int lane(__m128i v) {
    return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, Lane));
}

template <int Lane>
inline __m128 broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// clamp(v, 0, 1) per lane, NaN giving 0 (maxps answers its second operand for a NaN).
inline __m128 clamp_unit(__m128 v) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

// a + (b - a) t per lane.
inline __m128 lerp(__m128 a, __m128 b, __m128 t) {
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t));
}

// Lane k holds the cubic of segment index[k] at t[k].
inline __m128 cubics_at(const Cubic* table, __m128i index, __m128 t) {
    __m128 c0 = _mm_loadu_ps(&table[lane<0>(index)].c0);
    __m128 c1 = _mm_loadu_ps(&table[lane<1>(index)].c0);
    __m128 c2 = _mm_loadu_ps(&table[lane<2>(index)].c0);
    __m128 c3 = _mm_loadu_ps(&table[lane<3>(index)].c0);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    return _mm_add_ps(
        c0, _mm_mul_ps(t, _mm_add_ps(c1, _mm_mul_ps(t, _mm_add_ps(c2, _mm_mul_ps(t, c3))))));
}

// Three floats from p into lanes 0 to 2 (lane 3 is 0); reads nothing past p + 2.
inline __m128 load3(const float* p) {
    const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
    return _mm_movelh_ps(low, _mm_load_ss(p + 2));
}

// An entry that is not the table's last one, with the next entry's first float in lane 3.
inline __m128 load_entry(const float* p) {
    return _mm_loadu_ps(p);
}

// ---- the transfer pair ----

// sRGB encoding of one value at least 0.
inline float encode_value(const TransferTables& t, float x) {
    if (x <= 0.0031308f) return 12.92f * x;
    if (!(x < kEncodeTop)) return color::encode(x);
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const Cubic& c = t.encode[(bits >> 16) - ((127u + kEncodeLowOctave) << 7)];
    const float u = static_cast<float>(bits & 0xffffu) * 0x1p-16f;
    return c.c0 + u * (c.c1 + u * (c.c2 + u * c.c3));
}

// sRGB encoding of four values, each at least 0.
inline __m128 encode4(const TransferTables& t, __m128 x) {
    if (_mm_movemask_ps(_mm_cmpge_ps(x, _mm_set1_ps(kEncodeTop))) != 0) {
        alignas(16) float v[4];
        _mm_store_ps(v, x);
        for (float& e : v) e = encode_value(t, e);
        return _mm_load_ps(v);
    }
    const __m128i bits = _mm_castps_si128(x);
    __m128i segment =
        _mm_sub_epi32(_mm_srli_epi32(bits, 16), _mm_set1_epi32((127 + kEncodeLowOctave) << 7));
    // Lanes of the linear part may fall below the table: read its first segment instead.
    segment = _mm_and_si128(segment, _mm_cmpgt_epi32(segment, _mm_set1_epi32(-1)));
    const __m128 u = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, _mm_set1_epi32(0xffff))),
                                _mm_set1_ps(0x1p-16f));
    const __m128 curve = cubics_at(t.encode.data(), segment, u);
    return select(_mm_cmple_ps(x, _mm_set1_ps(0.0031308f)), _mm_mul_ps(_mm_set1_ps(12.92f), x),
                  curve);
}

// sRGB decoding of four values after clamping them to 0..1 (NaN to 0).
inline __m128 decode4(const TransferTables& t, __m128 v) {
    const __m128 u = clamp_unit(v);
    const __m128 scaled = _mm_mul_ps(u, _mm_set1_ps(static_cast<float>(kDecodeSegments)));
    const __m128 segment = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(scaled)),
                                      _mm_set1_ps(static_cast<float>(kDecodeSegments - 1)));
    const __m128 curve =
        cubics_at(t.decode.data(), _mm_cvttps_epi32(segment), _mm_sub_ps(scaled, segment));
    return select(_mm_cmple_ps(u, _mm_set1_ps(0.04045f)), _mm_div_ps(u, _mm_set1_ps(12.92f)),
                  curve);
}

// ---- the look-up ----

// A table prepared for look-ups: per axis (lanes 0 to 2) the domain's lower end and the reciprocal
// of its span (raised to at least 0.000001).
struct Grid {
    const float* table;
    std::uint64_t size;
    __m128 low;
    __m128 inv_span;
    __m128 last;         // size - 1
    __m128 last_corner;  // size - 2: the highest lower index
};

inline Grid grid_of(const Lut3d& lut) {
    const float d[3] = {std::fmax(lut.domain_max[0] - lut.domain_min[0], 0.000001f),
                        std::fmax(lut.domain_max[1] - lut.domain_min[1], 0.000001f),
                        std::fmax(lut.domain_max[2] - lut.domain_min[2], 0.000001f)};
    return {lut.table.data(),
            lut.size,
            _mm_setr_ps(lut.domain_min[0], lut.domain_min[1], lut.domain_min[2], 0.0f),
            _mm_setr_ps(1.0f / d[0], 1.0f / d[1], 1.0f / d[2], 1.0f),
            _mm_set1_ps(static_cast<float>(lut.size - 1)),
            _mm_set1_ps(static_cast<float>(lut.size - 2))};
}

// Trilinear look-up of lanes 0 to 2 (domain units); the result in lanes 0 to 2 (lane 3 holds
// whatever the loads brought).
inline __m128 sample(const Grid& g, __m128 x) {
    // The grid position per axis; a NaN channel takes the lower face.
    const __m128 t = _mm_mul_ps(clamp_unit(_mm_mul_ps(_mm_sub_ps(x, g.low), g.inv_span)), g.last);
    const __m128 lower = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(t)), g.last_corner);
    const __m128 f = _mm_sub_ps(t, lower);
    const __m128i index = _mm_cvttps_epi32(lower);
    const std::uint64_t n = g.size;
    const std::uint64_t step_g = 3 * n, step_b = 3 * n * n;
    const float* e = g.table + 3 * (static_cast<std::uint64_t>(lane<0>(index)) +
                                    n * (static_cast<std::uint64_t>(lane<1>(index)) +
                                         n * static_cast<std::uint64_t>(lane<2>(index))));
    const __m128 fr = broadcast<0>(f), fg = broadcast<1>(f), fb = broadcast<2>(f);
    // Only the far corner can be the table's last entry; lane 3 of the result is unused.
    const __m128 c00 = lerp(load_entry(e), load_entry(e + 3), fr);
    const __m128 c10 = lerp(load_entry(e + step_g), load_entry(e + step_g + 3), fr);
    const __m128 c01 = lerp(load_entry(e + step_b), load_entry(e + step_b + 3), fr);
    const __m128 c11 = lerp(load_entry(e + step_b + step_g), load3(e + step_b + step_g + 3), fr);
    return lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
}

// ---- pixels ----

// One RGBA pixel from px to out (the same pixel or another): colour encoded (negative and NaN as
// 0), looked up, decoded and mixed with the input by the strength (broadcast in all lanes); alpha
// copied.
inline void pixel(const TransferTables& t, const Grid& g, __m128 strength, const float* px,
                  float* out) {
    const __m128 in = _mm_loadu_ps(px);
    const float alpha = px[3];
    const __m128 colour = _mm_and_ps(_mm_max_ps(in, _mm_setzero_ps()),
                                     _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
    const __m128 decoded = decode4(t, sample(g, encode4(t, colour)));
    _mm_storeu_ps(out, _mm_add_ps(in, _mm_mul_ps(_mm_sub_ps(decoded, in), strength)));
    out[3] = alpha;
}

// Four pixels from px to out, each as `pixel` computes it: the transfer curves run on one
// channel of four pixels per vector, so no lane idles.
inline void pixels4(const TransferTables& t, const Grid& g, __m128 strength, const float* px,
                    float* out) {
    __m128 r = _mm_loadu_ps(px), gr = _mm_loadu_ps(px + 4), b = _mm_loadu_ps(px + 8),
           a = _mm_loadu_ps(px + 12);
    _MM_TRANSPOSE4_PS(r, gr, b, a);
    const __m128 zero = _mm_setzero_ps();
    __m128 c0 = encode4(t, _mm_max_ps(r, zero)), c1 = encode4(t, _mm_max_ps(gr, zero)),
           c2 = encode4(t, _mm_max_ps(b, zero)), c3 = zero;
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    __m128 s0 = sample(g, c0), s1 = sample(g, c1), s2 = sample(g, c2), s3 = sample(g, c3);
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    __m128 out_r = _mm_add_ps(r, _mm_mul_ps(_mm_sub_ps(decode4(t, s0), r), strength));
    __m128 out_g = _mm_add_ps(gr, _mm_mul_ps(_mm_sub_ps(decode4(t, s1), gr), strength));
    __m128 out_b = _mm_add_ps(b, _mm_mul_ps(_mm_sub_ps(decode4(t, s2), b), strength));
    _MM_TRANSPOSE4_PS(out_r, out_g, out_b, a);
    _mm_storeu_ps(out, out_r);
    _mm_storeu_ps(out + 4, out_g);
    _mm_storeu_ps(out + 8, out_b);
    _mm_storeu_ps(out + 12, a);
}

// `count` pixels from px to out (separate buffers).
inline void pixel_run(const TransferTables& t, const Grid& g, __m128 strength, const float* px,
                      float* out, std::uint64_t count) {
    std::uint64_t i = 0;
    for (; i + 4 <= count; i += 4) pixels4(t, g, strength, px + 4 * i, out + 4 * i);
    for (; i < count; ++i) pixel(t, g, strength, px + 4 * i, out + 4 * i);
}

}  // namespace tervix::engine::lut_kernel
