// The baseline JPEG decoder's inverse DCT in AVX2 lanes (see jpeg_idct.h), alone and inlined into
// the MCU loop compiled for AVX2 (baseline_jpeg_scan.h): eight columns at once
// in 32-bit lanes, the block turned, eight rows at once, turned back and saturated to bytes. The
// lanes wrap where the reference's 64-bit values would not; the bounds checked before each pass
// keep every pass's results within 32 bits, and wrapped intermediates give the exact results
// then.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "rawdec/baseline_jpeg.h"
#include "rawdec/jpeg_huffman.h"
#include "rawdec/jpeg_idct.h"

namespace tervix::rawdec {

namespace {

#define TERVIX_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The largest magnitude a pass's inputs may have for its outputs (at most 61214 times the inputs,
// plus the rounding) to stay within 32 bits.
constexpr int kLaneBound = 32767;

TERVIX_AVX2 __m256i mul(__m256i a, int k) {
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}

// The eight vectors of a block: lane c of v[r] is row r, column c (or turned).
struct Lanes {
    __m256i v0, v1, v2, v3, v4, v5, v6, v7;
};

// True when every lane lies within +-kLaneBound: the largest magnitude (INT32_MIN's is itself,
// above every bound as an unsigned value) has no bit above the bound's.
TERVIX_AVX2 bool within_bound(const Lanes& x) {
    static_assert(((kLaneBound + 1) & kLaneBound) == 0, "a bound of all one bits");
    const auto m = [](__m256i a, __m256i b) {
        return _mm256_max_epu32(_mm256_abs_epi32(a), _mm256_abs_epi32(b));
    };
    const __m256i top = _mm256_max_epu32(_mm256_max_epu32(m(x.v0, x.v1), m(x.v2, x.v3)),
                                         _mm256_max_epu32(m(x.v4, x.v5), m(x.v6, x.v7)));
    return _mm256_testz_si256(top, _mm256_set1_epi32(~kLaneBound)) != 0;
}

// The butterfly of the reference transform over x.v0..v7, lane by lane.
TERVIX_AVX2 Lanes butterfly(const Lanes& x) {
    const __m256i z1 = mul(_mm256_add_epi32(x.v2, x.v6), 4433);
    const __m256i t2 = _mm256_sub_epi32(z1, mul(x.v6, 15137));
    const __m256i t3 = _mm256_add_epi32(z1, mul(x.v2, 6270));
    const __m256i t0 = _mm256_slli_epi32(_mm256_add_epi32(x.v0, x.v4), 13);
    const __m256i t1 = _mm256_slli_epi32(_mm256_sub_epi32(x.v0, x.v4), 13);
    const __m256i t10 = _mm256_add_epi32(t0, t3);
    const __m256i t13 = _mm256_sub_epi32(t0, t3);
    const __m256i t11 = _mm256_add_epi32(t1, t2);
    const __m256i t12 = _mm256_sub_epi32(t1, t2);
    const __m256i a = x.v7, b = x.v5, c = x.v3, d = x.v1;
    const __m256i z5 = mul(_mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(c, d)), 9633);
    const __m256i z3 = _mm256_sub_epi32(z5, mul(_mm256_add_epi32(a, c), 16069));
    const __m256i z4 = _mm256_sub_epi32(z5, mul(_mm256_add_epi32(b, d), 3196));
    const __m256i zz1 = mul(_mm256_add_epi32(a, d), -7373);
    const __m256i zz2 = mul(_mm256_add_epi32(b, c), -20995);
    const __m256i p0 = _mm256_add_epi32(_mm256_add_epi32(mul(a, 2446), zz1), z3);
    const __m256i p1 = _mm256_add_epi32(_mm256_add_epi32(mul(b, 16819), zz2), z4);
    const __m256i p2 = _mm256_add_epi32(_mm256_add_epi32(mul(c, 25172), zz2), z3);
    const __m256i p3 = _mm256_add_epi32(_mm256_add_epi32(mul(d, 12299), zz1), z4);
    return {_mm256_add_epi32(t10, p3), _mm256_add_epi32(t11, p2), _mm256_add_epi32(t12, p1),
            _mm256_add_epi32(t13, p0), _mm256_sub_epi32(t13, p0), _mm256_sub_epi32(t12, p1),
            _mm256_sub_epi32(t11, p2), _mm256_sub_epi32(t10, p3)};
}

// (v + round) >> shift, arithmetic, lane by lane.
TERVIX_AVX2 Lanes descale(const Lanes& x, int round, int shift) {
    const __m256i k = _mm256_set1_epi32(round);
    const auto f = [&](__m256i v) { return _mm256_srai_epi32(_mm256_add_epi32(v, k), shift); };
    return {f(x.v0), f(x.v1), f(x.v2), f(x.v3), f(x.v4), f(x.v5), f(x.v6), f(x.v7)};
}

// The 8 x 8 lanes turned: lane i of the result's v[j] is lane j of in.v[i].
TERVIX_AVX2 Lanes transpose(const Lanes& in) {
    const __m256i t0 = _mm256_unpacklo_epi32(in.v0, in.v1);
    const __m256i t1 = _mm256_unpackhi_epi32(in.v0, in.v1);
    const __m256i t2 = _mm256_unpacklo_epi32(in.v2, in.v3);
    const __m256i t3 = _mm256_unpackhi_epi32(in.v2, in.v3);
    const __m256i t4 = _mm256_unpacklo_epi32(in.v4, in.v5);
    const __m256i t5 = _mm256_unpackhi_epi32(in.v4, in.v5);
    const __m256i t6 = _mm256_unpacklo_epi32(in.v6, in.v7);
    const __m256i t7 = _mm256_unpackhi_epi32(in.v6, in.v7);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    return {_mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
            _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
            _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
            _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
}

// Four rows of eight values, saturated to bytes (the clamp to 0..255), to their places.
TERVIX_AVX2 void store_rows(__m256i r0, __m256i r1, __m256i r2, __m256i r3, std::uint8_t* out,
                            std::uint64_t stride) {
    const __m256i words = _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
    // Lane halves hold rows 0-3's first four bytes, then their last four: put each row together.
    const __m256i rows = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i lo = _mm256_castsi256_si128(rows);
    const __m128i hi = _mm256_extracti128_si256(rows, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * stride), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * stride), _mm_unpackhi_epi64(hi, hi));
}

TERVIX_AVX2 void clear(std::int32_t* in) {
    for (int r = 0; r < 8; ++r) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(in + 8 * r), _mm256_setzero_si256());
    }
}

// The transform of one block (see jpeg_block_idct_avx2).
TERVIX_AVX2 void idct_block(std::int32_t* in, std::uint8_t* out, std::uint64_t stride) {
    const auto row = [&](int r) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(in + 8 * r));
    };
    const Lanes rows{row(0), row(1), row(2), row(3), row(4), row(5), row(6), row(7)};
    const __m256i ac = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_blend_epi32(rows.v0, _mm256_setzero_si256(), 1),
                                        rows.v1),
                        _mm256_or_si256(rows.v2, rows.v3)),
        _mm256_or_si256(_mm256_or_si256(rows.v4, rows.v5), _mm256_or_si256(rows.v6, rows.v7)));
    if (_mm256_testz_si256(ac, ac) != 0) {
        const std::uint8_t v = jpeg_dc_only_sample(in[0]);
        for (int r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
        clear(in);
        return;
    }
    // Columns: the first pass rounds to 11 fewer bits.
    const Lanes columns = rows;
    const Lanes first = descale(butterfly(columns), 1024, 11);
    if (!within_bound(rows) || !within_bound(first)) {
        jpeg_block_idct_portable(in, out, stride);
        return;
    }
    clear(in);
    // Rows, turned: lane r of v[k] is row r, column k; level-shifted by 128.
    const Lanes second = descale(butterfly(transpose(first)), 131072, 18);
    const __m256i level = _mm256_set1_epi32(128);
    const Lanes t = transpose(second);
    store_rows(_mm256_add_epi32(t.v0, level), _mm256_add_epi32(t.v1, level),
               _mm256_add_epi32(t.v2, level), _mm256_add_epi32(t.v3, level), out, stride);
    store_rows(_mm256_add_epi32(t.v4, level), _mm256_add_epi32(t.v5, level),
               _mm256_add_epi32(t.v6, level), _mm256_add_epi32(t.v7, level), out + 4 * stride,
               stride);
}

}  // namespace

__attribute__((target("avx2"))) void jpeg_block_idct_avx2(std::int32_t* in, std::uint8_t* out,
                                                           std::uint64_t stride) {
    idct_block(in, out, stride);
}

}  // namespace tervix::rawdec

// The MCU loop compiled for AVX2 with the transform above inlined into it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "rawdec/baseline_jpeg_scan.h"

namespace tervix::rawdec {

namespace {

struct Avx2BlockIdct {
    [[gnu::always_inline]] void operator()(std::int32_t* coefficients, std::uint8_t* out, std::uint64_t stride) const {
        idct_block(coefficients, out, stride);
    }
};

}  // namespace

std::expected<void, std::string> decode_baseline_rows_avx2(
    std::span<const std::uint8_t> bytes, const JpegScan& scan, std::span<const JpegStrip> strips,
    const std::function<void(std::uint64_t)>& rows_done) {
    return decode_rows_with(bytes, scan, strips, rows_done, Avx2BlockIdct{});
}

}  // namespace tervix::rawdec

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
