#include "rawdec/finish_pixel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "base/cpu.h"
#include "rawdec/lane_masks.h"
#include "rawdec/levels.h"

namespace tervix::rawdec {

namespace {

constexpr float kSqrt3 = 1.7320508F;
constexpr float kHalfSqrt3 = 0.8660254F;
constexpr std::int32_t kMaxSample = 65535;
// Pixels of a run the highlight blend takes together before their plain run.
constexpr std::size_t kBlendPiecePixels = 256;

std::uint32_t to_sample(float v) {
    return static_cast<std::uint32_t>(std::clamp(saturating_i32(v), 0, kMaxSample));
}

float trunc_int(float v) {
    return static_cast<float>(saturating_i32(v));
}

// The common run (no highlight blend, no gain maps, rows not transposed): consecutive pixels go
// `step` samples apart from `out` (negative when columns are mirrored). The same arithmetic as
// the general loop, in a form that vectorises; built for the baseline, and taking the pixels the
// AVX2 and AVX-512 lanes below leave, all giving the same bits (the same IEEE operations, no
// contraction).
inline __attribute__((always_inline)) void plain_run(const std::array<float, 9>& matrix,
                                                     std::span<const PackedRgb> pixels,
                                                     std::uint16_t* out, std::int64_t step) {
    const float m0 = matrix[0], m1 = matrix[1], m2 = matrix[2];
    const float m3 = matrix[3], m4 = matrix[4], m5 = matrix[5];
    const float m6 = matrix[6], m7 = matrix[7], m8 = matrix[8];
    const PackedRgb* in = pixels.data();
    const auto n = static_cast<std::int64_t>(pixels.size());
#pragma GCC ivdep
    for (std::int64_t k = 0; k < n; ++k) {
        const float r = packed_channel(in[k], 0);
        const float g = packed_channel(in[k], 1);
        const float b = packed_channel(in[k], 2);
        std::uint16_t* o = out + k * step;
        o[0] = clamped_sample((m0 * r + m1 * g) + m2 * b);
        o[1] = clamped_sample((m3 * r + m4 * g) + m5 * b);
        o[2] = clamped_sample((m6 * r + m7 * g) + m8 * b);
    }
}

// The plain run in AVX2 lanes, eight pixels at a time (pixels stored side by side): the same
// operations in the same order on each lane as the loop above, whose vectorising stored each
// sample on its own; the 24 samples put in their stored order by byte shuffles of the three
// channels' words. The pixels short of eight take that loop.
#define TERVIX_PLAIN_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Byte shuffles making the three stored 16-byte pieces of eight pixels' samples from the eight
// words of each channel: piece v's mask for channel ch picks the words of that channel's samples
// among stored words 8v to 8v + 7 (forwards sample j is channel j % 3 of pixel j / 3, mirrored of
// pixel 7 - j / 3) and zeroes the rest, so the three shuffles of a piece or'ed are that piece.
using ByteShuffle = std::array<std::uint8_t, 16>;
constexpr std::array<std::array<std::array<ByteShuffle, 3>, 3>, 2> kSampleShuffles = [] {
    std::array<std::array<std::array<ByteShuffle, 3>, 3>, 2> masks{};
    for (std::size_t mirrored = 0; mirrored < 2; ++mirrored)
        for (std::size_t j = 0; j < 24; ++j) {
            const std::size_t pixel = mirrored != 0 ? 7 - j / 3 : j / 3;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                ByteShuffle& m = masks[mirrored][j / 8][ch];
                const bool mine = j % 3 == ch;
                m[2 * (j % 8)] = mine ? static_cast<std::uint8_t>(2 * pixel) : 0x80;
                m[2 * (j % 8) + 1] = mine ? static_cast<std::uint8_t>(2 * pixel + 1) : 0x80;
            }
        }
    return masks;
}();

// Output channel `row` of the matrix on the lanes, limited to 0..65535 (a NaN gives 0: the
// maximum's second operand), truncated.
TERVIX_PLAIN_AVX2 __m256i limited_channel8(const std::array<float, 9>& m, std::size_t row, __m256 r,
                                           __m256 g, __m256 b) {
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[row * 3]), r),
                                    _mm256_mul_ps(_mm256_set1_ps(m[row * 3 + 1]), g)),
                      _mm256_mul_ps(_mm256_set1_ps(m[row * 3 + 2]), b));
    return _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(sum, _mm256_setzero_ps()), _mm256_set1_ps(65535.0F)));
}

// The three channels of eight packed pixels, 32 bits a lane, and the pixels as loaded.
struct ChannelLanes8 {
    __m256i r, g, b;
    __m256i first, second;  // pixels 0 to 3 and 4 to 7
};
TERVIX_PLAIN_AVX2 ChannelLanes8 channel_lanes8(const PackedRgb* pixels) {
    const __m256 first = _mm256_loadu_ps(reinterpret_cast<const float*>(pixels));
    const __m256 second = _mm256_loadu_ps(reinterpret_cast<const float*>(pixels + 4));
    // The low and high halves of the eight pixels (R | G << 16 and B), in pixel order.
    const __m256i rg =
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(first, second, 0x88)), 0xD8);
    const __m256i bb =
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(first, second, 0xDD)), 0xD8);
    const __m256i low_words = _mm256_set1_epi32(0xFFFF);
    return {_mm256_and_si256(rg, low_words), _mm256_srli_epi32(rg, 16),
            _mm256_and_si256(bb, low_words), _mm256_castps_si256(first),
            _mm256_castps_si256(second)};
}

TERVIX_PLAIN_AVX2 __m128i shuffled(const ByteShuffle& mask, __m128i words) {
    return _mm_shuffle_epi8(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

__attribute__((target("avx2"), flatten)) void plain_run_avx2(const std::array<float, 9>& matrix,
                                                             std::span<const PackedRgb> pixels,
                                                             std::uint16_t* out,
                                                             std::int64_t step) {
    const bool mirrored = step < 0;
    const auto& masks = kSampleShuffles[mirrored ? 1 : 0];
    const std::size_t lanes = step == 3 || step == -3 ? pixels.size() / 8 * 8 : 0;
    for (std::size_t k = 0; k < lanes; k += 8) {
        const ChannelLanes8 c = channel_lanes8(pixels.data() + k);
        const __m256 r = _mm256_cvtepi32_ps(c.r);
        const __m256 g = _mm256_cvtepi32_ps(c.g);
        const __m256 b = _mm256_cvtepi32_ps(c.b);
        // Red's words then green's, and blue's, eight each.
        const __m256i red_green =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(limited_channel8(matrix, 0, r, g, b),
                                                         limited_channel8(matrix, 1, r, g, b)),
                                     0xD8);
        const __m256i blue_words = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(limited_channel8(matrix, 2, r, g, b), _mm256_setzero_si256()),
            0xD8);
        const __m128i words[3] = {_mm256_castsi256_si128(red_green),
                                  _mm256_extracti128_si256(red_green, 1),
                                  _mm256_castsi256_si128(blue_words)};
        // The eight pixels' samples start at the first pixel's place, or the last's mirrored.
        std::uint16_t* at = out + static_cast<std::int64_t>(k) * step + (mirrored ? 7 * step : 0);
        for (std::size_t v = 0; v < 3; ++v) {
            const __m128i piece = _mm_or_si128(
                _mm_or_si128(shuffled(masks[v][0], words[0]), shuffled(masks[v][1], words[1])),
                shuffled(masks[v][2], words[2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8 * v), piece);
        }
    }
    plain_run(matrix, pixels.subspan(lanes), out + static_cast<std::int64_t>(lanes) * step, step);
}

// The plain run in AVX-512 lanes (pixels stored side by side: step 3 or -3), sixteen at a
// time: the channels taken out of the packed pixels by narrowing, the same matrix operations in
// the same order on each lane, clamped_sample's limits (a NaN gives 0, as the select does) and
// truncation, and the 48 samples interleaved by one permute of words. The compiler's vectorising
// of the loop above stored each sample on its own. The pixels short of sixteen take that loop.
#define TERVIX_PLAIN_AVX512 \
    __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"), always_inline)) inline

// Word j of the 48 samples of sixteen pixels in the order they are stored, as an index into the
// words [R | G] then B (sixteen of each): forwards pixel j / 3, mirrored pixel 15 - j / 3.
constexpr std::array<std::array<std::uint16_t, 64>, 2> kSampleWords = [] {
    std::array<std::array<std::uint16_t, 64>, 2> words{};
    for (std::size_t mirrored = 0; mirrored < 2; ++mirrored)
        for (std::size_t j = 0; j < 48; ++j) {
            const std::size_t pixel = mirrored != 0 ? 15 - j / 3 : j / 3;
            words[mirrored][j] = static_cast<std::uint16_t>(16 * (j % 3) + pixel);
        }
    return words;
}();

// Output channel `row` of the matrix on the lanes, limited to 0..65535.
TERVIX_PLAIN_AVX512 __m512 limited_channel(const std::array<float, 9>& m, std::size_t row, __m512 r,
                                           __m512 g, __m512 b) {
    const __m512 sum =
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(m[row * 3]), r),
                                    _mm512_mul_ps(_mm512_set1_ps(m[row * 3 + 1]), g)),
                      _mm512_mul_ps(_mm512_set1_ps(m[row * 3 + 2]), b));
    return _mm512_maskz_min_ps(kAllLanes, _mm512_maskz_max_ps(kAllLanes, sum, _mm512_setzero_ps()),
                               _mm512_set1_ps(65535.0F));
}

// Two halves of 256 bits as one register.
TERVIX_PLAIN_AVX512 __m512i joined(__m256i low, __m256i high) {
    return _mm512_maskz_inserti64x4(
        0xFF, _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(), low, 0), high, 1);
}

// The three channels of sixteen packed pixels, 32 bits a lane.
struct ChannelLanes {
    __m512i r, g, b;
};
TERVIX_PLAIN_AVX512 ChannelLanes channel_lanes(const PackedRgb* pixels) {
    const __m512i first = _mm512_loadu_si512(pixels);
    const __m512i second = _mm512_loadu_si512(pixels + 8);
    // R | G << 16 and B of each pixel.
    const __m512i rg =
        joined(_mm512_maskz_cvtepi64_epi32(0xFF, first), _mm512_maskz_cvtepi64_epi32(0xFF, second));
    const __m512i bb =
        joined(_mm512_maskz_cvtepi64_epi32(0xFF, _mm512_maskz_srli_epi64(0xFF, first, 32)),
               _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_maskz_srli_epi64(0xFF, second, 32)));
    const __m512i low_words = _mm512_set1_epi32(0xFFFF);
    return {_mm512_and_si512(rg, low_words), _mm512_maskz_srli_epi32(kAllLanes, rg, 16),
            _mm512_and_si512(bb, low_words)};
}

TERVIX_PLAIN_AVX512 __m256i sample_words(__m512 limited) {
    return _mm512_maskz_cvtepi32_epi16(kAllLanes, _mm512_maskz_cvttps_epi32(kAllLanes, limited));
}

__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"))) void plain_run_avx512(
    const std::array<float, 9>& matrix, std::span<const PackedRgb> pixels, std::uint16_t* out,
    std::int64_t step) {
    const bool mirrored = step < 0;
    const __m512i words_first = _mm512_loadu_si512(kSampleWords[mirrored ? 1 : 0].data());
    const __m512i words_last = _mm512_loadu_si512(kSampleWords[mirrored ? 1 : 0].data() + 32);
    const std::size_t lanes = step == 3 || step == -3 ? pixels.size() / 16 * 16 : 0;
    for (std::size_t k = 0; k < lanes; k += 16) {
        const ChannelLanes c = channel_lanes(pixels.data() + k);
        const __m512 r = _mm512_maskz_cvtepi32_ps(kAllLanes, c.r);
        const __m512 g = _mm512_maskz_cvtepi32_ps(kAllLanes, c.g);
        const __m512 b = _mm512_maskz_cvtepi32_ps(kAllLanes, c.b);
        const __m512i red_green = joined(sample_words(limited_channel(matrix, 0, r, g, b)),
                                         sample_words(limited_channel(matrix, 1, r, g, b)));
        const __m512i blue =
            joined(sample_words(limited_channel(matrix, 2, r, g, b)), _mm256_setzero_si256());
        // The sixteen pixels' samples start at the first pixel's place, or the last's mirrored.
        std::uint16_t* at = out + static_cast<std::int64_t>(k) * step + (mirrored ? 15 * step : 0);
        _mm512_storeu_si512(at, _mm512_permutex2var_epi16(red_green, words_first, blue));
        _mm512_mask_storeu_epi16(at + 32, 0xFFFF,
                                 _mm512_permutex2var_epi16(red_green, words_last, blue));
    }
    plain_run(matrix, pixels.subspan(lanes), out + static_cast<std::int64_t>(lanes) * step, step);
}

__attribute__((flatten)) void plain_run_baseline(const std::array<float, 9>& matrix,
                                                 std::span<const PackedRgb> pixels,
                                                 std::uint16_t* out, std::int64_t step) {
    plain_run(matrix, pixels, out, step);
}

void finish_plain_run(const std::array<float, 9>& matrix, std::span<const PackedRgb> pixels,
                      std::uint16_t* out, std::int64_t step) {
    if (base::cpu_has_avx512_lanes()) {
        plain_run_avx512(matrix, pixels, out, step);
    } else if (base::cpu_has_avx2()) {
        plain_run_avx2(matrix, pixels, out, step);
    } else {
        plain_run_baseline(matrix, pixels, out, step);
    }
}

}  // namespace

PackedRgb blend_highlight_pixel(PackedRgb pixel, std::int32_t clip) {
    const std::array<std::int32_t, 3> raw = {packed_channel(pixel, 0), packed_channel(pixel, 1),
                                             packed_channel(pixel, 2)};
    if (raw[0] <= clip && raw[1] <= clip && raw[2] <= clip) return pixel;
    const float k = static_cast<float>(clip);
    const float c0 = static_cast<float>(raw[0]);
    const float c1 = static_cast<float>(raw[1]);
    const float c2 = static_cast<float>(raw[2]);
    const float m0 = std::min(c0, k);
    const float m1 = std::min(c1, k);
    const float m2 = std::min(c2, k);
    const float l0 = (c1 + c0) + c2;
    const float l1 = trunc_int(-kSqrt3 * c1) + trunc_int(kSqrt3 * c0);
    const float l2 = trunc_int(2.0F * c2) + (trunc_int(-c1) + trunc_int(-c0));
    const float l1c = (trunc_int(-kSqrt3 * m1) + trunc_int(kSqrt3 * m0)) + trunc_int(0.0F * m2);
    const float l2c = trunc_int(2.0F * m2) + (trunc_int(-m1) + trunc_int(-m0));
    const float chroma = l2 * l2 + l1 * l1;
    float a = 0.0F;
    float b = 0.0F;
    if (chroma != 0.0F) {
        const float r = std::sqrt((l2c * l2c + l1c * l1c) / chroma);
        a = r * l1;
        b = r * l2;
    }
    return pack_rgb(to_sample(((l0 + kHalfSqrt3 * a) + (-0.5F * b)) / 3.0F),
                    to_sample(((l0 - kHalfSqrt3 * a) + (-0.5F * b)) / 3.0F),
                    to_sample(((0.0F * a + l0) + b) / 3.0F));
}

namespace {

// Pixels of one step of the blend's lanes.
constexpr std::size_t kBlendLanes = 8;

// The blend's arithmetic on lanes of any width (GCC vector types: F floats, I 32-bit integers),
// written once for the eight-lane and sixteen-lane forms, which give it their own square root:
// the same IEEE operations in the same order on each lane as blend_highlight_pixel. The
// truncations' arguments stay within a few times 65535, where truncating to an integer and
// saturating_i32 agree; the chroma test becomes a select (a NaN chroma counts as chroma, as the
// test does), and the minimum and the limits are the selects minps and maxps make.
template <class F, class I>
struct BlendTerms {
    F l0, l1, l2;
    I has_chroma;  // all ones where the pixel has chroma
    F ratio;       // (l2c^2 + l1c^2) / chroma, or over 1 without chroma
};

template <class F, class I>
inline __attribute__((always_inline)) F trunc_lanes(F v) {
    return __builtin_convertvector(__builtin_convertvector(v, I), F);
}

template <class F, class I>
inline __attribute__((always_inline)) BlendTerms<F, I> blend_terms(F c0, F c1, F c2, float clip) {
    const F k = F{} + clip;
    const F m0 = c0 < k ? c0 : k;
    const F m1 = c1 < k ? c1 : k;
    const F m2 = c2 < k ? c2 : k;
    const F l0 = (c1 + c0) + c2;
    const F l1 = trunc_lanes<F, I>(-kSqrt3 * c1) + trunc_lanes<F, I>(kSqrt3 * c0);
    // -x is exact, as x * -1.
    const F l2 = trunc_lanes<F, I>(2.0F * c2) +
                 (trunc_lanes<F, I>(c1 * -1.0F) + trunc_lanes<F, I>(c0 * -1.0F));
    const F l1c = (trunc_lanes<F, I>(-kSqrt3 * m1) + trunc_lanes<F, I>(kSqrt3 * m0)) +
                  trunc_lanes<F, I>(0.0F * m2);
    const F l2c = trunc_lanes<F, I>(2.0F * m2) +
                  (trunc_lanes<F, I>(m1 * -1.0F) + trunc_lanes<F, I>(m0 * -1.0F));
    const F chroma = l2 * l2 + l1 * l1;
    const I has_chroma = chroma != 0.0F;
    const F divisor = has_chroma ? chroma : F{} + 1.0F;
    return {l0, l1, l2, has_chroma, (l2c * l2c + l1c * l1c) / divisor};
}

// clamped_sample's limits on lanes, then truncation: the same values as to_sample (every value
// here is finite).
template <class F, class I>
inline __attribute__((always_inline)) I sample_of(F v) {
    const F low = v > 0.0F ? v : F{};
    return __builtin_convertvector(low < 65535.0F ? low : F{} + 65535.0F, I);
}

// The three blended samples from the terms and the ratio's square root r.
template <class F, class I>
inline __attribute__((always_inline)) std::array<I, 3> blend_samples(const BlendTerms<F, I>& t,
                                                                     F r) {
    const F a = t.has_chroma ? r * t.l1 : F{};
    const F b = t.has_chroma ? r * t.l2 : F{};
    const F minus_half_b = -0.5F * b;
    return {sample_of<F, I>(((t.l0 + kHalfSqrt3 * a) + minus_half_b) / 3.0F),
            sample_of<F, I>(((t.l0 - kHalfSqrt3 * a) + minus_half_b) / 3.0F),
            sample_of<F, I>(((0.0F * a + t.l0) + b) / 3.0F)};
}

using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
using F16 = float __attribute__((vector_size(64)));
using I16 = std::int32_t __attribute__((vector_size(64)));

// blend_highlight_pixel on eight pixels at once, in AVX2 lanes: the channels taken out of the
// packed pixels by shuffles, and the blended pixels packed back and put in place of the clipped
// ones by a blend.
__attribute__((target("avx2"))) void blend_lanes(const PackedRgb* in, std::int32_t clip,
                                                 PackedRgb* out) {
    const ChannelLanes8 ch = channel_lanes8(in);
    const __m256i level = _mm256_set1_epi32(clip);
    const __m256i clipped = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(ch.r, level), _mm256_cmpgt_epi32(ch.g, level)),
        _mm256_cmpgt_epi32(ch.b, level));
    if (_mm256_testz_si256(clipped, clipped) != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ch.first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), ch.second);
        return;
    }
    const BlendTerms<F8, I8> terms =
        blend_terms<F8, I8>(F8(_mm256_cvtepi32_ps(ch.r)), F8(_mm256_cvtepi32_ps(ch.g)),
                            F8(_mm256_cvtepi32_ps(ch.b)), static_cast<float>(clip));
    const std::array<I8, 3> v =
        blend_samples<F8, I8>(terms, F8(_mm256_sqrt_ps(__m256(terms.ratio))));
    const __m256i red_green = _mm256_or_si256(__m256i(v[0]), _mm256_slli_epi32(__m256i(v[1]), 16));
    const __m256i blue = __m256i(v[2]);
    // Pixels 0, 1, 4, 5 and 2, 3, 6, 7 as R | G << 16 | B << 32, then in their order.
    const __m256i low = _mm256_unpacklo_epi32(red_green, blue);
    const __m256i high = _mm256_unpackhi_epi32(red_green, blue);
    const __m256i packed_first = _mm256_permute2x128_si256(low, high, 0x20);
    const __m256i packed_second = _mm256_permute2x128_si256(low, high, 0x31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_blendv_epi8(ch.first, packed_first,
                                           _mm256_cvtepi32_epi64(_mm256_castsi256_si128(clipped))));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + 4),
        _mm256_blendv_epi8(ch.second, packed_second,
                           _mm256_cvtepi32_epi64(_mm256_extracti128_si256(clipped, 1))));
}
#undef TERVIX_PLAIN_AVX2

// blend_lanes on sixteen pixels in AVX-512 lanes, the channels taken out of the packed pixels and
// the blended ones packed back by permutes, where the eight-lane form moves them one by one.

// Lane i of the packed pixels 8h + i / 2 (h the half): word pairs R | G << 16, then B.
constexpr std::array<std::array<std::int32_t, 16>, 2> kPackedHalves = [] {
    std::array<std::array<std::int32_t, 16>, 2> picks{};
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 16; ++i)
            picks[static_cast<std::size_t>(h)][static_cast<std::size_t>(i)] =
                8 * h + i / 2 + (i % 2 == 0 ? 0 : 16);
    return picks;
}();

__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"))) void blend_lanes16(
    const PackedRgb* in, std::int32_t clip, PackedRgb* out) {
    const ChannelLanes ch = channel_lanes(in);
    const __m512i level = _mm512_set1_epi32(clip);
    const __mmask16 clipped = _mm512_cmpgt_epi32_mask(ch.r, level) |
                              _mm512_cmpgt_epi32_mask(ch.g, level) |
                              _mm512_cmpgt_epi32_mask(ch.b, level);
    const __m512i first = _mm512_loadu_si512(in);
    const __m512i second = _mm512_loadu_si512(in + 8);
    if (clipped == 0) {
        _mm512_storeu_si512(out, first);
        _mm512_storeu_si512(out + 8, second);
        return;
    }
    const BlendTerms<F16, I16> terms = blend_terms<F16, I16>(
        F16(_mm512_maskz_cvtepi32_ps(kAllLanes, ch.r)),
        F16(_mm512_maskz_cvtepi32_ps(kAllLanes, ch.g)),
        F16(_mm512_maskz_cvtepi32_ps(kAllLanes, ch.b)), static_cast<float>(clip));
    const std::array<I16, 3> v =
        blend_samples<F16, I16>(terms, F16(_mm512_maskz_sqrt_ps(kAllLanes, __m512(terms.ratio))));
    const __m512i red_green =
        _mm512_or_si512(__m512i(v[0]), _mm512_maskz_slli_epi32(kAllLanes, __m512i(v[1]), 16));
    const __m512i blue = __m512i(v[2]);
    const __m512i packed_first =
        _mm512_permutex2var_epi32(red_green, _mm512_loadu_si512(kPackedHalves[0].data()), blue);
    const __m512i packed_second =
        _mm512_permutex2var_epi32(red_green, _mm512_loadu_si512(kPackedHalves[1].data()), blue);
    _mm512_storeu_si512(
        out, _mm512_mask_blend_epi64(static_cast<__mmask8>(clipped & 0xFF), first, packed_first));
    _mm512_storeu_si512(out + 8, _mm512_mask_blend_epi64(static_cast<__mmask8>(clipped >> 8),
                                                         second, packed_second));
}
#undef TERVIX_PLAIN_AVX512

}  // namespace

void blend_highlight_run(std::span<const PackedRgb> pixels, std::int32_t clip,
                         std::span<PackedRgb> out) {
    checked_index(pixels.size(), out.size() + 1);
    std::size_t k = 0;
    if (base::cpu_has_avx512_lanes())
        for (; k + 2 * kBlendLanes <= pixels.size(); k += 2 * kBlendLanes)
            blend_lanes16(pixels.data() + k, clip, out.data() + k);
    if (base::cpu_has_avx2())
        for (; k + kBlendLanes <= pixels.size(); k += kBlendLanes)
            blend_lanes(pixels.data() + k, clip, out.data() + k);
    for (; k < pixels.size(); ++k) out[k] = blend_highlight_pixel(pixels[k], clip);
}

void finish_pixel_run(const FinishContext& ctx, std::uint64_t row, std::uint64_t col,
                      std::span<const PackedRgb> pixels) {
    if (pixels.empty()) return;
    const std::uint64_t w = ctx.width;
    const std::uint64_t h = ctx.height;
    checked_index(row, h);
    checked_index(col + pixels.size() - 1, w);
    checked_index(w * h * 3 - 1, ctx.output.size());
    const std::array<float, 9> m = ctx.matrix;
    const bool blend = ctx.highlight_mode == kHighlightBlend;
    const bool mirror_cols = (ctx.flip & 1U) != 0;
    const bool transpose = (ctx.flip & 4U) != 0;
    const std::uint64_t y = (ctx.flip & 2U) != 0 ? h - 1 - row : row;
    const std::uint64_t row_length = transpose ? h : w;
    std::uint16_t* out = ctx.output.data();
    if (ctx.gains.empty() && !transpose) {
        std::uint16_t* first = out + (y * w + (mirror_cols ? w - 1 - col : col)) * 3;
        const std::int64_t step = mirror_cols ? -3 : 3;
        if (!blend) {
            finish_plain_run(m, pixels, first, step);
            return;
        }
        // The blend leaves a pixel with no channel above the clip level as it is; pieces of
        // the run are blended together and go through the plain run whole.
        std::array<PackedRgb, kBlendPiecePixels> blended;
        for (std::size_t k = 0; k < pixels.size(); k += kBlendPiecePixels) {
            const std::span<const PackedRgb> piece =
                pixels.subspan(k, std::min(kBlendPiecePixels, pixels.size() - k));
            blend_highlight_run(piece, ctx.clip_level, std::span(blended).first(piece.size()));
            finish_plain_run(m, std::span(blended).first(piece.size()),
                             first + static_cast<std::int64_t>(k) * step, step);
        }
        return;
    }
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        PackedRgb p = blend ? blend_highlight_pixel(pixels[k], ctx.clip_level) : pixels[k];
        if (!ctx.gains.empty()) {
            std::array<std::uint16_t, 3> v = {packed_channel(p, 0), packed_channel(p, 1),
                                              packed_channel(p, 2)};
            apply_pixel_gains(ctx.gains, row, col + k, v);
            p = pack_rgb(v[0], v[1], v[2]);
        }
        const float r = packed_channel(p, 0);
        const float g = packed_channel(p, 1);
        const float b = packed_channel(p, 2);
        const std::uint64_t x = mirror_cols ? w - 1 - (col + k) : col + k;
        const std::uint64_t index = transpose ? x * row_length + y : y * row_length + x;
        for (std::size_t c = 0; c < 3; ++c) {
            out[index * 3 + c] = static_cast<std::uint16_t>(
                to_sample((m[c * 3] * r + m[c * 3 + 1] * g) + m[c * 3 + 2] * b));
        }
    }
}

void gain_map_pixel(const FinishContext& context, std::uint64_t row, std::uint64_t col,
                    std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    const PackedRgb pixel = pack_rgb(r, g, b);
    finish_pixel_run(context, row, col, std::span(&pixel, 1));
}

void finish_pixel_xtrans(const FinishContext& context, std::uint64_t row, std::uint64_t col,
                         std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    gain_map_pixel(context, row, col, r, g, b);
}

PixelRowSink finishing_sink(const FinishContext& context) {
    return {const_cast<FinishContext*>(&context),
            [](void* ctx, std::uint64_t row, std::uint64_t col, std::span<const PackedRgb> px) {
                finish_pixel_run(*static_cast<const FinishContext*>(ctx), row, col, px);
            }};
}

}  // namespace tervix::rawdec
