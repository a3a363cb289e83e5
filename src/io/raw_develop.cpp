#include "io/raw_develop.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <exception>

#include "base/cpu.h"
#include "engine/downscale.h"
#include "engine/parallel.h"
#include "rawdec/mosaic_hand_off.h"

namespace tervix::io {

namespace {

#define TERVIX_MASK_INLINE inline __attribute__((always_inline))

// Whether any of the pixel's three samples is above the clip level.
TERVIX_MASK_INLINE bool pixel_clipped(const std::uint16_t* rgb) {
    return std::max({rgb[0], rgb[1], rgb[2]}) > kClipLevel;
}

// The dilation of one row: out[k] = 1 when any of in[k - r .. k + r] (clamped) is 1. The marks
// are 0 or 1, so the dilation is their or; away from the ends every tap is inside the row and the
// loop runs in vector lanes, where a running position of the latest mark went pixel by pixel.
TERVIX_MASK_INLINE void dilate_row(const std::uint8_t* in, std::uint8_t* out,
                                   std::uint64_t length) {
    constexpr auto r = static_cast<std::uint64_t>(kMaskDilation);
    const auto clamped = [&](std::uint64_t k) {
        const std::uint64_t from = k >= r ? k - r : 0;
        const std::uint64_t to = std::min(length - 1, k + r);
        std::uint8_t v = 0;
        for (std::uint64_t i = from; i <= to; ++i) v |= in[i];
        out[k] = v;
    };
    if (length <= 2 * r) {
        for (std::uint64_t k = 0; k < length; ++k) clamped(k);
        return;
    }
    for (std::uint64_t k = 0; k < r; ++k) clamped(k);
    for (std::uint64_t k = r; k < length - r; ++k) {
        std::uint8_t v = 0;
        for (std::uint64_t d = 0; d <= 2 * r; ++d) v |= in[k - r + d];
        out[k] = v;
    }
    for (std::uint64_t k = length - r; k < length; ++k) clamped(k);
}

constexpr int kFeatherTaps = 2 * kMaskFeather + 1;
constexpr int kFeatherArea = kFeatherTaps * kFeatherTaps;

// The mask byte of a pixel whose 7 x 7 box holds `count` marks (rows, then columns, the window
// clamped at the edges): round(255 x count / 49). The two box means taken in floats, row counts
// over 7 and then their sum over 7, give the same byte for every mix of row counts: count x 255 /
// 49 never lies within a hundredth of a half, far beyond their rounding.
constexpr std::array<std::uint8_t, kFeatherArea + 1> kFeatherBytes = [] {
    std::array<std::uint8_t, kFeatherArea + 1> bytes{};
    for (int count = 0; count <= kFeatherArea; ++count)
        bytes[static_cast<std::size_t>(count)] =
            static_cast<std::uint8_t>((510 * count + kFeatherArea) / (2 * kFeatherArea));
    return bytes;
}();

// Columns of a strip the feathering pass takes at a time (a pool task each).
constexpr std::uint64_t kFeatherStripColumns = 256;

// The mask bytes of the columns [x0, x1) of every row, from the marks dilated along the rows:
// dilated down the columns (a running count of the marks in rows y - 4 to y + 4, the edge rows
// repeated, which keeps the same union), counted along each row in the feather's box (the columns
// clamped at the frame's edges), and those counts summed over rows y - 3 to y + 3 (clamped) into
// the bytes. Each row of marks is read twice, where passes over whole rows read it nine and seven
// times; the strip's rows stay in the cache.
TERVIX_MASK_INLINE void feather_strip_any(const std::uint8_t* marks, std::uint8_t* mask,
                                          std::uint64_t w, std::uint64_t h, std::uint64_t x0,
                                          std::uint64_t x1) {
    constexpr std::int64_t kRing = kFeatherTaps + 1;
    const std::uint64_t out = x1 - x0;
    // Padded strip columns: column i is frame column x0 - 3 + i, clamped to the frame.
    const std::uint64_t padded = out + 2 * kMaskFeather;
    std::vector<std::uint8_t> count(padded, 0), taken(padded), counts(kRing * out);
    const auto last = static_cast<std::int64_t>(h) - 1;
    // Row r's marks at the padded columns (r clamped to the frame).
    const bool inside = x0 >= kMaskFeather && x1 + kMaskFeather <= w;
    const auto take = [&](std::int64_t r) -> const std::uint8_t* {
        const std::uint8_t* row =
            marks + static_cast<std::uint64_t>(std::clamp<std::int64_t>(r, 0, last)) * w;
        if (inside) return row + x0 - kMaskFeather;
        for (std::uint64_t i = 0; i < padded; ++i) {
            const auto c = static_cast<std::int64_t>(x0 + i) - kMaskFeather;
            taken[i] = row[std::clamp<std::int64_t>(c, 0, static_cast<std::int64_t>(w) - 1)];
        }
        return taken.data();
    };
    for (std::int64_t d = -kMaskDilation; d <= kMaskDilation; ++d) {
        const std::uint8_t* in = take(d);
        for (std::uint64_t i = 0; i < padded; ++i)
            count[i] = static_cast<std::uint8_t>(count[i] + in[i]);
    }
    std::int64_t next = 0;  // the next row whose feather counts are made
    // Row r's feather counts into its ring row, the count window moved on to row r first.
    const auto feather = [&](std::int64_t r) {
        if (r > 0) {
            const std::uint8_t* in = take(r + kMaskDilation);
            for (std::uint64_t i = 0; i < padded; ++i)
                count[i] = static_cast<std::uint8_t>(count[i] + in[i]);
            const std::uint8_t* gone = take(r - kMaskDilation - 1);
            for (std::uint64_t i = 0; i < padded; ++i)
                count[i] = static_cast<std::uint8_t>(count[i] - gone[i]);
        }
        std::uint8_t* f = counts.data() + static_cast<std::uint64_t>(r % kRing) * out;
        for (std::uint64_t x = 0; x < out; ++x) {
            int sum = 0;
            for (int d = 0; d < kFeatherTaps; ++d)
                sum += count[x + static_cast<std::uint64_t>(d)] != 0;
            f[x] = static_cast<std::uint8_t>(sum);
        }
    };
    for (std::int64_t y = 0; y <= last; ++y) {
        for (; next <= std::min(last, y + kMaskFeather); ++next) feather(next);
        std::uint8_t* row = mask + static_cast<std::uint64_t>(y) * w + x0;
        std::fill_n(row, out, std::uint8_t{0});
        for (std::int64_t d = -kMaskFeather; d <= kMaskFeather; ++d) {
            const std::int64_t r = std::clamp<std::int64_t>(y + d, 0, last);
            const std::uint8_t* f = counts.data() + static_cast<std::uint64_t>(r % kRing) * out;
            for (std::uint64_t x = 0; x < out; ++x)
                row[x] = static_cast<std::uint8_t>(row[x] + f[x]);
        }
        for (std::uint64_t x = 0; x < out; ++x) row[x] = kFeatherBytes[row[x]];
    }
}

// Clipped pixels among [i0, i1).
TERVIX_MASK_INLINE std::uint64_t count_clipped_any(const std::uint16_t* rgb, std::uint64_t i0,
                                                   std::uint64_t i1) {
    std::uint64_t n = 0;
    for (std::uint64_t i = i0; i < i1; ++i) n += pixel_clipped(rgb + 3 * i) ? 1 : 0;
    return n;
}

// Rows [y0, y1) of clip marks into `bytes`, dilated along each row into `marks`.
TERVIX_MASK_INLINE void mark_rows_any(const std::uint16_t* rgb, std::uint8_t* bytes,
                                      std::uint8_t* marks, std::uint64_t w, std::uint64_t y0,
                                      std::uint64_t y1) {
    for (std::uint64_t y = y0; y < y1; ++y) {
        std::uint8_t* row = bytes + y * w;
        for (std::uint64_t x = 0; x < w; ++x) row[x] = pixel_clipped(rgb + 3 * (y * w + x)) ? 1 : 0;
        dilate_row(row, marks + y * w, w);
    }
}

// The mask's passes built for AVX-512 as well as the baseline: integer work, the same bytes.
#define TERVIX_MASK_AVX512 \
    __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"), flatten))
TERVIX_MASK_AVX512 std::uint64_t count_clipped_avx512(const std::uint16_t* rgb, std::uint64_t i0,
                                                      std::uint64_t i1) {
    return count_clipped_any(rgb, i0, i1);
}
__attribute__((flatten)) std::uint64_t count_clipped_baseline(const std::uint16_t* rgb,
                                                              std::uint64_t i0, std::uint64_t i1) {
    return count_clipped_any(rgb, i0, i1);
}
// The clip marks of a row of `w` pixels, 32 at a time: each sample's test against the clip level
// a mask bit, a pixel's three bits or'ed onto its first and those gathered (pext), one byte a
// pixel stored from the mask; the pixels short of 32 one by one.
#define TERVIX_MARKS_AVX512 \
    __attribute__((target("avx2,bmi2,avx512f,avx512vl,avx512bw,avx512dq"), always_inline)) inline
// The first sample's bit of each of sixteen pixels in 48 sample bits.
constexpr std::uint64_t kFirstSampleBits = 0x249249249249;
TERVIX_MARKS_AVX512 std::uint64_t clipped_of_sixteen(std::uint64_t sample_bits) {
    return _pext_u64(sample_bits | (sample_bits >> 1) | (sample_bits >> 2), kFirstSampleBits);
}
TERVIX_MARKS_AVX512 void clip_marks_avx512(const std::uint16_t* rgb, std::uint8_t* row,
                                           std::uint64_t w) {
    const __m512i level = _mm512_set1_epi16(static_cast<std::int16_t>(kClipLevel));
    const __m256i one = _mm256_set1_epi8(1);
    const std::uint64_t lanes = w / 32 * 32;
    for (std::uint64_t x = 0; x < lanes; x += 32) {
        const std::uint16_t* p = rgb + 3 * x;
        const std::uint64_t s0 = _mm512_cmpgt_epu16_mask(_mm512_loadu_si512(p), level);
        const std::uint64_t s1 = _mm512_cmpgt_epu16_mask(_mm512_loadu_si512(p + 32), level);
        const std::uint64_t s2 = _mm512_cmpgt_epu16_mask(_mm512_loadu_si512(p + 64), level);
        const std::uint64_t first = clipped_of_sixteen(s0 | (s1 & 0xFFFF) << 32);
        const std::uint64_t second = clipped_of_sixteen((s1 >> 16) | (s2 << 16));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(row + x),
            _mm256_maskz_mov_epi8(static_cast<__mmask32>(first | second << 16), one));
    }
    for (std::uint64_t x = lanes; x < w; ++x) row[x] = pixel_clipped(rgb + 3 * x) ? 1 : 0;
}
#undef TERVIX_MARKS_AVX512

__attribute__((target("avx2,bmi2,avx512f,avx512vl,avx512bw,avx512dq"), flatten)) void
mark_rows_avx512(const std::uint16_t* rgb, std::uint8_t* bytes, std::uint8_t* marks,
                 std::uint64_t w, std::uint64_t y0, std::uint64_t y1) {
    for (std::uint64_t y = y0; y < y1; ++y) {
        clip_marks_avx512(rgb + 3 * y * w, bytes + y * w, w);
        dilate_row(bytes + y * w, marks + y * w, w);
    }
}
__attribute__((flatten)) void mark_rows_baseline(const std::uint16_t* rgb, std::uint8_t* bytes,
                                                 std::uint8_t* marks, std::uint64_t w,
                                                 std::uint64_t y0, std::uint64_t y1) {
    mark_rows_any(rgb, bytes, marks, w, y0, y1);
}
TERVIX_MASK_AVX512 void feather_strip_avx512(const std::uint8_t* marks, std::uint8_t* mask,
                                             std::uint64_t w, std::uint64_t h, std::uint64_t x0,
                                             std::uint64_t x1) {
    feather_strip_any(marks, mask, w, h, x0, x1);
}
__attribute__((flatten)) void feather_strip_baseline(const std::uint8_t* marks, std::uint8_t* mask,
                                                     std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t x0, std::uint64_t x1) {
    feather_strip_any(marks, mask, w, h, x0, x1);
}
#undef TERVIX_MASK_AVX512
// And for AVX2 without AVX-512.
#define TERVIX_MASK_AVX2 __attribute__((target("avx2"), flatten))
TERVIX_MASK_AVX2 std::uint64_t count_clipped_avx2(const std::uint16_t* rgb, std::uint64_t i0,
                                                  std::uint64_t i1) {
    return count_clipped_any(rgb, i0, i1);
}
// The clip marks of a row of `w` pixels in AVX2 lanes, sixteen at a time: each sample's test
// against the clip level a byte (all ones or zero), the three bytes of each pixel or'ed together
// by byte shuffles into one byte a pixel; the pixels short of sixteen one by one.
static_assert(kClipLevel < 65535, "a sample above the clip level is one at or above the next");
// Shuffle [k][ch] takes sample 3p + ch of pixel p from the k-th sixteen of the 48 sample bytes
// (zero where that sample lies in another sixteen).
constexpr std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> kMarkShuffles = [] {
    std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> masks{};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t ch = 0; ch < 3; ++ch)
            for (std::size_t p = 0; p < 16; ++p) {
                const std::size_t sample = 3 * p + ch;
                masks[k][ch][p] = sample / 16 == k ? static_cast<std::uint8_t>(sample % 16) : 0x80;
            }
    return masks;
}();
// All ones in each word of the sixteen samples at p above the clip level (`above` is one past it).
__attribute__((target("avx2"), always_inline)) inline __m256i clipped_words(const std::uint16_t* p,
                                                                            __m256i above) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_cmpeq_epi16(_mm256_max_epu16(v, above), v);
}
TERVIX_MASK_AVX2 void clip_marks_avx2(const std::uint16_t* rgb, std::uint8_t* row,
                                      std::uint64_t w) {
    const __m256i above = _mm256_set1_epi16(static_cast<std::int16_t>(kClipLevel + 1));
    const std::uint64_t lanes = w / 16 * 16;
    for (std::uint64_t x = 0; x < lanes; x += 16) {
        const std::uint16_t* p = rgb + 3 * x;
        // The 48 samples' bytes in their order: 0 to 31, then 32 to 47.
        const __m256i first = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(clipped_words(p, above), clipped_words(p + 16, above)), 0xD8);
        const __m256i last = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(clipped_words(p + 32, above), _mm256_setzero_si256()), 0xD8);
        const __m128i bytes[3] = {_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1),
                                  _mm256_castsi256_si128(last)};
        __m128i any = _mm_setzero_si128();
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t ch = 0; ch < 3; ++ch)
                any = _mm_or_si128(
                    any,
                    _mm_shuffle_epi8(bytes[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                   kMarkShuffles[k][ch].data()))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_and_si128(any, _mm_set1_epi8(1)));
    }
    for (std::uint64_t x = lanes; x < w; ++x) row[x] = pixel_clipped(rgb + 3 * x) ? 1 : 0;
}
TERVIX_MASK_AVX2 void mark_rows_avx2(const std::uint16_t* rgb, std::uint8_t* bytes,
                                     std::uint8_t* marks, std::uint64_t w, std::uint64_t y0,
                                     std::uint64_t y1) {
    for (std::uint64_t y = y0; y < y1; ++y) {
        clip_marks_avx2(rgb + 3 * y * w, bytes + y * w, w);
        dilate_row(bytes + y * w, marks + y * w, w);
    }
}
TERVIX_MASK_AVX2 void feather_strip_avx2(const std::uint8_t* marks, std::uint8_t* mask,
                                         std::uint64_t w, std::uint64_t h, std::uint64_t x0,
                                         std::uint64_t x1) {
    feather_strip_any(marks, mask, w, h, x0, x1);
}
#undef TERVIX_MASK_AVX2
#undef TERVIX_MASK_INLINE

std::uint64_t count_clipped(const std::uint16_t* rgb, std::uint64_t i0, std::uint64_t i1) {
    if (base::cpu_has_avx512_lanes()) return count_clipped_avx512(rgb, i0, i1);
    if (base::cpu_has_avx2()) return count_clipped_avx2(rgb, i0, i1);
    return count_clipped_baseline(rgb, i0, i1);
}
void mark_rows(const std::uint16_t* rgb, std::uint8_t* bytes, std::uint8_t* marks, std::uint64_t w,
               std::uint64_t y0, std::uint64_t y1) {
    if (base::cpu_has_avx512_lanes() && base::cpu_has_bmi2())
        mark_rows_avx512(rgb, bytes, marks, w, y0, y1);
    else if (base::cpu_has_avx2())
        mark_rows_avx2(rgb, bytes, marks, w, y0, y1);
    else
        mark_rows_baseline(rgb, bytes, marks, w, y0, y1);
}
void feather_strip(const std::uint8_t* marks, std::uint8_t* mask, std::uint64_t w, std::uint64_t h,
                   std::uint64_t x0, std::uint64_t x1) {
    if (base::cpu_has_avx512_lanes())
        feather_strip_avx512(marks, mask, w, h, x0, x1);
    else if (base::cpu_has_avx2())
        feather_strip_avx2(marks, mask, w, h, x0, x1);
    else
        feather_strip_baseline(marks, mask, w, h, x0, x1);
}

// Waits for the blend develop handed to the pool when the pairing ends, however it ends (an
// exception on the clip side first asks it to stop), so that it never outlives the bytes and the
// share it reads.
class WaitOnExit {
public:
    WaitOnExit(engine::PoolTask& task, std::uint8_t& stop) : task_(task), stop_(stop) {}
    WaitOnExit(const WaitOnExit&) = delete;
    WaitOnExit& operator=(const WaitOnExit&) = delete;
    ~WaitOnExit() { wait(); }
    void request_stop() { std::atomic_ref<std::uint8_t>(stop_).store(1); }
    // A second wait returns at once (PoolTask::wait).
    void wait() {
        if (std::uncaught_exceptions() > 0) request_stop();
        task_.wait();
    }

private:
    engine::PoolTask& task_;
    std::uint8_t& stop_;
};

std::expected<ClipAndBlend, raw::RawError> clip_then_blend(std::span<const std::uint8_t> bytes,
                                                           const RawDevelopOptions& options,
                                                           const RawDevelopOptions& clip_options) {
    auto clip = develop_raw_file_simple(bytes, clip_options);
    if (!clip) return std::unexpected(std::move(clip.error()));
    auto mask = blend_mask(*clip);
    if (!mask) return ClipAndBlend{std::move(*clip), std::nullopt, std::nullopt};
    auto blend = develop_raw_file_simple(bytes, options);
    if (!blend) return std::unexpected(std::move(blend.error()));
    return ClipAndBlend{std::move(*clip), std::move(*blend), std::move(mask)};
}

}  // namespace

void develop_row_to_rgba(const std::uint16_t* s, float scale, float* d, std::uint64_t width) {
    for (std::uint64_t x = 0; x < width; ++x) engine::rgb16_to_rgba(s + 3 * x, scale, d + 4 * x);
}

void develop_row_to_planes(const std::uint16_t* s, float scale, float* r, float* g, float* b,
                           std::uint64_t width) {
    float* const planes[3] = {r, g, b};
#pragma GCC ivdep
    for (std::uint64_t x = 0; x < width; ++x) {
        float pixel[4];
        engine::rgb16_to_rgba(s + 3 * x, scale, pixel);
        for (int ch = 0; ch < 3; ++ch) planes[ch][x] = pixel[ch];
    }
}

namespace {

// A 16-bit sample as a value, over 65535.
inline __attribute__((always_inline)) float sample_value(std::uint16_t v) {
    return static_cast<float>(v) / 65535.0f;
}

// The composite's arithmetic without a branch, in a form that vectorises: where the mask byte is
// 0 the weight is 0 and c + 0 x (s x b - c) is c itself (every term is finite), the value the
// unblended pixel takes. Built for the baseline and taking the pixels the lanes below leave, all
// giving the same bits (the same IEEE operations, no contraction).

inline __attribute__((always_inline)) float composite_value(std::uint16_t c, std::uint16_t b,
                                                            float weight, float s) {
    const float cv = sample_value(c);
    return cv + weight * (s * sample_value(b) - cv);
}

inline __attribute__((always_inline)) void composite_row(const std::uint16_t* c,
                                                         const std::uint16_t* b,
                                                         const std::uint8_t* m, float s, float* d,
                                                         std::uint64_t width) {
#pragma GCC ivdep
    for (std::uint64_t x = 0; x < width; ++x) {
        const float weight = static_cast<float>(m[x]) / 255.0f;
        for (int ch = 0; ch < 3; ++ch)
            d[4 * x + ch] = composite_value(c[3 * x + ch], b[3 * x + ch], weight, s);
        d[4 * x + 3] = 1.0f;
    }
}

// The same values as three planes.
inline __attribute__((always_inline)) void composite_planes(const std::uint16_t* c,
                                                            const std::uint16_t* b,
                                                            const std::uint8_t* m, float s,
                                                            float* const* d, std::uint64_t width) {
#pragma GCC ivdep
    for (std::uint64_t x = 0; x < width; ++x) {
        const float weight = static_cast<float>(m[x]) / 255.0f;
        for (int ch = 0; ch < 3; ++ch)
            d[ch][x] = composite_value(c[3 * x + ch], b[3 * x + ch], weight, s);
    }
}
// A row every mask byte of which is 0: the clip values.
inline __attribute__((always_inline)) void clip_row(const std::uint16_t* c, float* d,
                                                    std::uint64_t width) {
#pragma GCC ivdep
    for (std::uint64_t x = 0; x < width; ++x) {
        for (int ch = 0; ch < 3; ++ch) d[4 * x + ch] = sample_value(c[3 * x + ch]);
        d[4 * x + 3] = 1.0f;
    }
}
// The same as three planes.
inline __attribute__((always_inline)) void clip_planes(const std::uint16_t* c, float* const* d,
                                                       std::uint64_t width) {
#pragma GCC ivdep
    for (std::uint64_t x = 0; x < width; ++x)
        for (int ch = 0; ch < 3; ++ch) d[ch][x] = sample_value(c[3 * x + ch]);
}

// The composite in AVX-512 lanes, sixteen pixels at a time: the samples and mask bytes in the
// order they are stored, each sample's weight taken from its pixel's lane, and the four-float
// pixels put together from the three sample vectors by permutes and stored past the caches from
// the first pixel on a 64-byte boundary (the rows go to a band of several megabytes that the
// sharpening reads after the whole band is made). The compiler's vectorising of the loops above
// stored each output float on its own, four stores a pixel. The quotients are the divisions' own
// values: x / d for an integer x in [0, d] (d 65535 or 255) is the product by the reciprocal
// corrected once by its exact remainder, which rounds as the division does for every such x
// (CompositeRow.EverySampleAndMaskValueGivesTheDividedValues checks them all).
#define TERVIX_COMPOSITE_AVX512 \
    __attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq"), always_inline)) inline

// The conversions are the zero-masked forms under a full mask: the plain ones start from an
// undefined register that GCC 12 warns of as maybe uninitialised.
constexpr __mmask16 kAllLanes = 0xFFFF;

TERVIX_COMPOSITE_AVX512 __m512 exact_quotient(__m512i x, __m512 divisor, __m512 reciprocal) {
    const __m512 v = _mm512_maskz_cvtepi32_ps(kAllLanes, x);
    const __m512 q = _mm512_mul_ps(v, reciprocal);
    return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, divisor, v), reciprocal, q);
}

// The 48 samples of sixteen pixels over 65535, in their stored order.
struct SampleLanes {
    __m512 v[3];
};
// Sixteen stored samples over 65535.
TERVIX_COMPOSITE_AVX512 __m512 sixteen_samples(const std::uint16_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return exact_quotient(_mm512_maskz_cvtepu16_epi32(kAllLanes, v), _mm512_set1_ps(65535.0f),
                          _mm512_set1_ps(1.0f / 65535.0f));
}
TERVIX_COMPOSITE_AVX512 SampleLanes sample_lanes(const std::uint16_t* p) {
    return {{sixteen_samples(p), sixteen_samples(p + 16), sixteen_samples(p + 32)}};
}

// Lane l of permute k picks stored sample 12k + 3p + ch (pixel p = l / 4, channel ch = l % 4,
// the alpha lane any), counted from the first of the two vectors it reads: vectors 0 and 1 for
// the first two pixel quads, 1 and 2 for the last two.
constexpr std::array<std::array<std::int32_t, 16>, 4> kPixelPicks = [] {
    std::array<std::array<std::int32_t, 16>, 4> picks{};
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 16; ++l) {
            const int sample = 12 * k + 3 * (l / 4) + (l % 4 == 3 ? 2 : l % 4);
            picks[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] =
                k < 2 ? sample : sample - 16;
        }
    return picks;
}();
// Lane l of weight vector k is the weight of stored sample 16k + l's pixel.
constexpr std::array<std::array<std::int32_t, 16>, 3> kWeightPicks = [] {
    std::array<std::array<std::int32_t, 16>, 3> picks{};
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 16; ++l)
            picks[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] = (16 * k + l) / 3;
    return picks;
}();

TERVIX_COMPOSITE_AVX512 __m512i picks_of(const std::array<std::int32_t, 16>& picks) {
    return _mm512_loadu_si512(picks.data());
}

// Sixteen pixels of the composite (the clip values where b is null), in their stored order.
TERVIX_COMPOSITE_AVX512 SampleLanes composite_lanes(const std::uint16_t* c, const std::uint16_t* b,
                                                    const std::uint8_t* m, __m512 scale) {
    SampleLanes r = sample_lanes(c);
    if (b == nullptr) return r;
    const SampleLanes bv = sample_lanes(b);
    const __m512 weights = exact_quotient(
        _mm512_maskz_cvtepu8_epi32(kAllLanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m))),
        _mm512_set1_ps(255.0f), _mm512_set1_ps(1.0f / 255.0f));
    for (int k = 0; k < 3; ++k) {
        const __m512 weight = _mm512_maskz_permutexvar_ps(
            kAllLanes, picks_of(kWeightPicks[static_cast<std::size_t>(k)]), weights);
        const __m512 toward = _mm512_sub_ps(_mm512_mul_ps(scale, bv.v[k]), r.v[k]);
        r.v[k] = _mm512_add_ps(r.v[k], _mm512_mul_ps(weight, toward));
    }
    return r;
}

// Sixteen pixels of four floats from their 48 values, alpha 1.
TERVIX_COMPOSITE_AVX512 void store_pixels(const SampleLanes& r, float* d) {
    const __m512 one = _mm512_set1_ps(1.0f);
    constexpr __mmask16 kAlpha = 0x8888;
    const __m512 quads[4] = {_mm512_permutex2var_ps(r.v[0], picks_of(kPixelPicks[0]), r.v[1]),
                             _mm512_permutex2var_ps(r.v[0], picks_of(kPixelPicks[1]), r.v[1]),
                             _mm512_permutex2var_ps(r.v[1], picks_of(kPixelPicks[2]), r.v[2]),
                             _mm512_permutex2var_ps(r.v[1], picks_of(kPixelPicks[3]), r.v[2])};
    for (int k = 0; k < 4; ++k)
        _mm512_stream_ps(d + 16 * k, _mm512_mask_blend_ps(kAlpha, quads[k], one));
}

__attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq"), flatten)) void
composite_row_avx512(const std::uint16_t* c, const std::uint16_t* b, const std::uint8_t* m, float s,
                     float* d, std::uint64_t width) {
    // Pixels up to the first one at a 64-byte boundary (rows hold whole pixels of 16 bytes).
    const auto misplaced = reinterpret_cast<std::uintptr_t>(d) % 64;
    std::uint64_t lead = misplaced % 16 != 0 ? width : (64 - misplaced) % 64 / 16;
    lead = std::min(lead, width);
    if (b == nullptr)
        clip_row(c, d, lead);
    else
        composite_row(c, b, m, s, d, lead);
    const std::uint64_t end = lead + (width - lead) / 16 * 16;
    const __m512 scale = _mm512_set1_ps(s);
    for (std::uint64_t x = lead; x < end; x += 16) {
        const SampleLanes r =
            composite_lanes(c + 3 * x, b == nullptr ? nullptr : b + 3 * x, m + x, scale);
        store_pixels(r, d + 4 * x);
    }
    if (end > lead) _mm_sfence();
    if (b == nullptr)
        clip_row(c + 3 * end, d + 4 * end, width - end);
    else
        composite_row(c + 3 * end, b + 3 * end, m + end, s, d + 4 * end, width - end);
}

// Lane p of plane ch's first permute picks stored sample 3p + ch from vectors 0 and 1 (any lane
// where it lies in vector 2); its second keeps that lane or takes the sample from vector 2.
constexpr std::array<std::array<std::array<std::int32_t, 16>, 2>, 3> kPlanePicks = [] {
    std::array<std::array<std::array<std::int32_t, 16>, 2>, 3> picks{};
    for (int ch = 0; ch < 3; ++ch)
        for (int p = 0; p < 16; ++p) {
            const int sample = 3 * p + ch;
            auto& two = picks[static_cast<std::size_t>(ch)];
            two[0][static_cast<std::size_t>(p)] = sample < 32 ? sample : 0;
            two[1][static_cast<std::size_t>(p)] = sample < 32 ? p : 16 + sample - 32;
        }
    return picks;
}();

// The composite of sixteen pixels (the rows' own arithmetic, composite_row_avx512's) as three
// planes: the samples turned from their stored order into one vector a channel.
__attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq"), flatten)) void
composite_planes_avx512(const std::uint16_t* c, const std::uint16_t* b, const std::uint8_t* m,
                        float s, float* const* d, std::uint64_t width) {
    const std::uint64_t end = width / 16 * 16;
    const __m512 scale = _mm512_set1_ps(s);
    for (std::uint64_t x = 0; x < end; x += 16) {
        const SampleLanes r =
            composite_lanes(c + 3 * x, b == nullptr ? nullptr : b + 3 * x, m + x, scale);
        for (int ch = 0; ch < 3; ++ch) {
            const auto& picks = kPlanePicks[static_cast<std::size_t>(ch)];
            const __m512 low = _mm512_permutex2var_ps(r.v[0], picks_of(picks[0]), r.v[1]);
            _mm512_storeu_ps(d[ch] + x, _mm512_permutex2var_ps(low, picks_of(picks[1]), r.v[2]));
        }
    }
    float* const rest[3] = {d[0] + end, d[1] + end, d[2] + end};
    if (b == nullptr)
        clip_planes(c + 3 * end, rest, width - end);
    else
        composite_planes(c + 3 * end, b + 3 * end, m + end, s, rest, width - end);
}
#undef TERVIX_COMPOSITE_AVX512

// The same composite in AVX2 lanes, eight pixels at a time, for processors without AVX-512: the
// quotients corrected by their remainders as above (the fused multiply-adds), the samples kept in
// their stored order and each output put together from the three sample vectors by one permute
// of each and blends (a permute of AVX2 reads one vector).
#define TERVIX_COMPOSITE_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

TERVIX_COMPOSITE_AVX2 __m256 exact_quotient8(__m256i x, __m256 divisor, __m256 reciprocal) {
    const __m256 v = _mm256_cvtepi32_ps(x);
    const __m256 q = _mm256_mul_ps(v, reciprocal);
    return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, divisor, v), reciprocal, q);
}

// The 24 samples of eight pixels over 65535, in their stored order.
struct SampleLanes8 {
    __m256 v[3];
};
TERVIX_COMPOSITE_AVX2 __m256 eight_samples(const std::uint16_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return exact_quotient8(_mm256_cvtepu16_epi32(v), _mm256_set1_ps(65535.0f),
                           _mm256_set1_ps(1.0f / 65535.0f));
}
TERVIX_COMPOSITE_AVX2 SampleLanes8 sample_lanes8(const std::uint16_t* p) {
    return {{eight_samples(p), eight_samples(p + 8), eight_samples(p + 16)}};
}

// Lane l of weight vector k is the weight of stored sample 8k + l's pixel.
constexpr std::array<std::array<std::int32_t, 8>, 3> kWeightPicks8 = [] {
    std::array<std::array<std::int32_t, 8>, 3> picks{};
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 8; ++l)
            picks[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] = (8 * k + l) / 3;
    return picks;
}();

TERVIX_COMPOSITE_AVX2 __m256i picks_of8(const std::array<std::int32_t, 8>& picks) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks.data()));
}

// Eight pixels of the composite (the clip values where b is null), in their stored order.
TERVIX_COMPOSITE_AVX2 SampleLanes8 composite_lanes8(const std::uint16_t* c, const std::uint16_t* b,
                                                    const std::uint8_t* m, __m256 scale) {
    SampleLanes8 r = sample_lanes8(c);
    if (b == nullptr) return r;
    const SampleLanes8 bv = sample_lanes8(b);
    const __m256 weights =
        exact_quotient8(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m))),
                        _mm256_set1_ps(255.0f), _mm256_set1_ps(1.0f / 255.0f));
    for (int k = 0; k < 3; ++k) {
        const __m256 weight = _mm256_permutevar8x32_ps(
            weights, picks_of8(kWeightPicks8[static_cast<std::size_t>(k)]));
        const __m256 toward = _mm256_sub_ps(_mm256_mul_ps(scale, bv.v[k]), r.v[k]);
        r.v[k] = _mm256_add_ps(r.v[k], _mm256_mul_ps(weight, toward));
    }
    return r;
}

// Lanes taking stored sample i from vector i / 8 pick lane i % 8 of it: one index vector serves
// all three vectors, and the blends choose which vector each lane comes from. An output of
// wanted samples w (-1 for the alpha lanes) is made by picks[w] and blend masks low[w] (lanes
// from vector 1 or 2) and high[w] (from vector 2).
struct Gather8 {
    std::array<std::int32_t, 8> lanes{};
    int from1 = 0, from2 = 0;
};
constexpr Gather8 gather_of(const std::array<int, 8>& wanted) {
    Gather8 g;
    for (int l = 0; l < 8; ++l) {
        const int i = wanted[static_cast<std::size_t>(l)];
        if (i < 0) continue;
        g.lanes[static_cast<std::size_t>(l)] = i % 8;
        if (i >= 8) g.from1 |= 1 << l;
        if (i >= 16) g.from2 |= 1 << l;
    }
    return g;
}
// Plane ch's eight values: stored samples 3p + ch.
constexpr std::array<Gather8, 3> kPlaneGathers = [] {
    std::array<Gather8, 3> g{};
    for (int ch = 0; ch < 3; ++ch) {
        std::array<int, 8> wanted{};
        for (int p = 0; p < 8; ++p) wanted[static_cast<std::size_t>(p)] = 3 * p + ch;
        g[static_cast<std::size_t>(ch)] = gather_of(wanted);
    }
    return g;
}();
// Output vector k's two four-float pixels 2k and 2k + 1: samples 6k to 6k + 5 and alpha.
constexpr std::array<Gather8, 4> kPixelGathers = [] {
    std::array<Gather8, 4> g{};
    for (int k = 0; k < 4; ++k) {
        std::array<int, 8> wanted{};
        for (int l = 0; l < 8; ++l)
            wanted[static_cast<std::size_t>(l)] = l % 4 == 3 ? -1 : 6 * k + 3 * (l / 4) + l % 4;
        g[static_cast<std::size_t>(k)] = gather_of(wanted);
    }
    return g;
}();

// The blend masks are immediates: each gather is a template argument.
template <int From1, int From2>
TERVIX_COMPOSITE_AVX2 __m256 gathered(const SampleLanes8& r, __m256i lanes) {
    __m256 v = _mm256_permutevar8x32_ps(r.v[0], lanes);
    if constexpr (From1 != 0)
        v = _mm256_blend_ps(v, _mm256_permutevar8x32_ps(r.v[1], lanes), From1);
    if constexpr (From2 != 0)
        v = _mm256_blend_ps(v, _mm256_permutevar8x32_ps(r.v[2], lanes), From2);
    return v;
}
template <const Gather8& G>
TERVIX_COMPOSITE_AVX2 __m256 gathered(const SampleLanes8& r) {
    return gathered<G.from1, G.from2>(r, picks_of8(G.lanes));
}

__attribute__((target("avx2,fma"), flatten)) void composite_row_avx2(const std::uint16_t* c,
                                                                     const std::uint16_t* b,
                                                                     const std::uint8_t* m, float s,
                                                                     float* d,
                                                                     std::uint64_t width) {
    // A pixel first where the row starts halfway into a 32-byte line (rows hold whole pixels of
    // 16 bytes): the stores past the caches want whole lines.
    const auto misplaced = reinterpret_cast<std::uintptr_t>(d) % 32;
    const std::uint64_t lead =
        std::min<std::uint64_t>(misplaced % 16 != 0 ? width : misplaced / 16, width);
    if (b == nullptr)
        clip_row(c, d, lead);
    else
        composite_row(c, b, m, s, d, lead);
    const std::uint64_t end = lead + (width - lead) / 8 * 8;
    const __m256 scale = _mm256_set1_ps(s);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (std::uint64_t x = lead; x < end; x += 8) {
        const SampleLanes8 r =
            composite_lanes8(c + 3 * x, b == nullptr ? nullptr : b + 3 * x, m + x, scale);
        float* const out = d + 4 * x;
        _mm256_stream_ps(out, _mm256_blend_ps(gathered<kPixelGathers[0]>(r), one, 0x88));
        _mm256_stream_ps(out + 8, _mm256_blend_ps(gathered<kPixelGathers[1]>(r), one, 0x88));
        _mm256_stream_ps(out + 16, _mm256_blend_ps(gathered<kPixelGathers[2]>(r), one, 0x88));
        _mm256_stream_ps(out + 24, _mm256_blend_ps(gathered<kPixelGathers[3]>(r), one, 0x88));
    }
    if (end > lead) _mm_sfence();
    if (b == nullptr)
        clip_row(c + 3 * end, d + 4 * end, width - end);
    else
        composite_row(c + 3 * end, b + 3 * end, m + end, s, d + 4 * end, width - end);
}

__attribute__((target("avx2,fma"), flatten)) void composite_planes_avx2(const std::uint16_t* c,
                                                                        const std::uint16_t* b,
                                                                        const std::uint8_t* m,
                                                                        float s, float* const* d,
                                                                        std::uint64_t width) {
    const std::uint64_t end = width / 8 * 8;
    const __m256 scale = _mm256_set1_ps(s);
    for (std::uint64_t x = 0; x < end; x += 8) {
        const SampleLanes8 r =
            composite_lanes8(c + 3 * x, b == nullptr ? nullptr : b + 3 * x, m + x, scale);
        _mm256_storeu_ps(d[0] + x, gathered<kPlaneGathers[0]>(r));
        _mm256_storeu_ps(d[1] + x, gathered<kPlaneGathers[1]>(r));
        _mm256_storeu_ps(d[2] + x, gathered<kPlaneGathers[2]>(r));
    }
    float* const rest[3] = {d[0] + end, d[1] + end, d[2] + end};
    if (b == nullptr)
        clip_planes(c + 3 * end, rest, width - end);
    else
        composite_planes(c + 3 * end, b + 3 * end, m + end, s, rest, width - end);
}
#undef TERVIX_COMPOSITE_AVX2

__attribute__((flatten)) void composite_row_baseline(const std::uint16_t* c, const std::uint16_t* b,
                                                     const std::uint8_t* m, float s, float* d,
                                                     std::uint64_t width) {
    if (b == nullptr)
        clip_row(c, d, width);
    else
        composite_row(c, b, m, s, d, width);
}

__attribute__((flatten)) void composite_planes_baseline(const std::uint16_t* c,
                                                        const std::uint16_t* b,
                                                        const std::uint8_t* m, float s,
                                                        float* const* d, std::uint64_t width) {
    if (b == nullptr)
        clip_planes(c, d, width);
    else
        composite_planes(c, b, m, s, d, width);
}

}  // namespace

void composite_row_to_planes(const std::uint16_t* c, const std::uint16_t* b, const std::uint8_t* m,
                             float s, float* r, float* g, float* bl, std::uint64_t width) {
    float* const planes[3] = {r, g, bl};
    if (base::cpu_has_avx512_lanes())
        composite_planes_avx512(c, b, m, s, planes, width);
    else if (base::cpu_has_avx2_fma())
        composite_planes_avx2(c, b, m, s, planes, width);
    else
        composite_planes_baseline(c, b, m, s, planes, width);
}

void composite_row_to_rgba(const std::uint16_t* c, const std::uint16_t* b, const std::uint8_t* m,
                           float s, float* d, std::uint64_t width) {
    if (base::cpu_has_avx512_lanes())
        composite_row_avx512(c, b, m, s, d, width);
    else if (base::cpu_has_avx2_fma())
        composite_row_avx2(c, b, m, s, d, width);
    else
        composite_row_baseline(c, b, m, s, d, width);
}

engine::RgbaImage raw_develop_to_rgba(RawDevelop develop) {
    const std::uint64_t pixels = develop.width * develop.height;
    const std::uint64_t image_bytes =
        raise_memory_error(engine::buffer_byte_size(develop.width, develop.height, 16, 1));
    const std::uint64_t total =
        raise_memory_error(sum_working_bytes_2(image_bytes, 2 * develop.samples.size()));
    auto scope = raise_memory_error(engine::reserve_memory_scoped(total, kRawRgbaLabel));
    engine::RgbaImage image = engine::RgbaImage::create(develop.width, develop.height);
    if (develop.samples.size() < pixels * 3) return image;
    const float scale = std::max(develop.highlight_gain, 1.0f);
    const std::uint16_t* src = develop.samples.data();
    engine::parallel_rows(develop.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            develop_row_to_rgba(src + y * develop.width * 3, scale, image.row(y), develop.width);
    });
    develop.samples = {};
    return image;
}

engine::RgbaImage composite_clip_and_blend(ClipAndBlend developed) {
    const RawDevelop& clip = developed.clip;
    const bool blend = developed.mask && developed.blend && developed.blend->width == clip.width &&
                       developed.blend->height == clip.height &&
                       developed.mask->width == clip.width && developed.mask->height == clip.height;
    if (!blend) return raw_develop_to_rgba(std::move(developed.clip));
    const std::uint64_t w = clip.width;
    engine::RgbaImage image = engine::RgbaImage::create(w, clip.height);
    const std::uint16_t* c = clip.samples.data();
    const std::uint16_t* b = developed.blend->samples.data();
    const std::uint8_t* m = developed.mask->values.data();
    const float s = std::max(developed.blend->highlight_gain, 1.0f);
    engine::parallel_rows(clip.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            composite_row_to_rgba(c + y * w * 3, b + y * w * 3, m + y * w, s, image.row(y), w);
    });
    return image;
}

std::optional<BlendMask> blend_mask(const RawDevelop& develop) {
    const std::uint64_t w = develop.width;
    const std::uint64_t h = develop.height;
    const std::uint64_t pixels = w * h;
    if (pixels == 0 || develop.samples.size() < pixels * 3) return std::nullopt;
    const std::uint16_t* rgb = develop.samples.data();
    // Only whether kMinClippedPixels are reached matters: once they are, no row is counted
    // further (a frame with clipped highlights stops within its first rows, where the count read
    // the whole develop).
    std::atomic<std::uint64_t> clipped{0};
    engine::parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0;
             y < y1 && clipped.load(std::memory_order_relaxed) < kMinClippedPixels; ++y)
            clipped.fetch_add(count_clipped(rgb, y * w, (y + 1) * w), std::memory_order_relaxed);
    });
    if (clipped.load() < kMinClippedPixels) return std::nullopt;

    // The clipped pixels dilated along each row into a working plane; then strips of columns take
    // it down the rows into the mask bytes (feather_strip). Mask and working plane are one block
    // of two bytes a pixel, the size of the frame's mosaic, which a develop that has just ended
    // left in the frame pool: its pages serve again instead of fresh ones, not cleared first (the
    // passes write every byte of both before they read it). The working half is cut off once the
    // mask is made.
    auto planes =
        raise_memory_error(engine::alloc_uninit<std::uint8_t>(2 * pixels, kBlendMaskLabel));
    std::uint8_t* const bytes = planes.data();
    std::uint8_t* const marks = bytes + pixels;
    engine::parallel_rows(
        h, [&](std::uint64_t y0, std::uint64_t y1) { mark_rows(rgb, bytes, marks, w, y0, y1); });
    const std::uint64_t strips = (w + kFeatherStripColumns - 1) / kFeatherStripColumns;
    engine::parallel_rows(strips, 1, [&](std::uint64_t s0, std::uint64_t s1) {
        for (std::uint64_t s = s0; s < s1; ++s)
            feather_strip(marks, bytes, w, h, s * kFeatherStripColumns,
                          std::min(w, (s + 1) * kFeatherStripColumns));
    });
    planes.shrink_to(pixels);
    return BlendMask{std::move(planes), w, h};
}

std::expected<PairedDevelops, std::exception_ptr> run_paired_develops(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& blend_options,
    const RawDevelopOptions& clip_options, const engine::MemoryShare& share, std::uint8_t& stop) {
    std::optional<RawDevelopResult> blend;
    std::exception_ptr failure;
    // The clip develop lends the blend develop its unpacked mosaic; each side closes its part
    // when its develop ends, however it ends.
    rawdec::MosaicHandOff hand_off;
    struct Closes {
        rawdec::MosaicHandOff& hand_off;
        bool lender;
        ~Closes() { lender ? hand_off.close_lender() : hand_off.close_borrower(); }
    };
    RawDevelopOptions lender = clip_options;
    lender.lend_to = &hand_off;
    RawDevelopOptions borrower = blend_options;
    borrower.borrow_from = &hand_off;
    // The blend develop is a piece of pool work beside the clip develop on this thread, so that
    // the loops of both share the pool's threads: on a thread of its own it gave the machine one
    // more busy thread than it has cores. It opens its part of the hand-off once it runs; a
    // piece still waiting for a thread when the clip develop lends gets no loan.
    engine::PoolTask beside;
    beside.start([&] {
        hand_off.open_borrower();
        const Closes closes{hand_off, false};
        try {
            blend = develop_raw_in_lent_context(
                share, [&] { return develop_raw_file_cancelable(bytes, borrower, &stop); });
        } catch (...) {
            failure = std::current_exception();
        }
    });
    WaitOnExit waiter(beside, stop);
    const Closes closes{hand_off, true};
    PairedDevelops paired{develop_raw_file_simple(bytes, lender), std::nullopt,
                          std::unexpected(raw::RawError::canceled())};
    hand_off.close_lender();
    if (paired.clip) paired.mask = blend_mask(*paired.clip);
    if (!paired.mask) waiter.request_stop();
    waiter.wait();
    if (failure) return std::unexpected(failure);
    if (blend) paired.blend = std::move(*blend);
    return paired;
}

std::expected<ClipAndBlend, raw::RawError> develop_clip_and_blend(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options) {
    RawDevelopOptions clip_options = options;
    clip_options.highlights = 0;
    const auto working = raw_develop_memory_bytes(bytes, clip_options);
    if (working && *working <= UINT64_MAX / 2) {
        auto scope = engine::reserve_memory_scoped(2 * *working, kClipAndBlendLabel);
        if (scope) {
            std::uint8_t stop = 0;
            const engine::MemoryShare share = engine::current_memory_scope_share(2 * *working);
            auto paired = run_paired_develops(bytes, options, clip_options, share, stop);
            if (!paired) std::rethrow_exception(paired.error());
            PairedDevelops& p = *paired;
            if (!p.clip) return std::unexpected(std::move(p.clip.error()));
            if (!p.mask) return ClipAndBlend{std::move(*p.clip), std::nullopt, std::nullopt};
            if (!p.blend) return std::unexpected(std::move(p.blend.error()));
            return ClipAndBlend{std::move(*p.clip), std::move(*p.blend), std::move(p.mask)};
        }
    }
    return clip_then_blend(bytes, options, clip_options);
}

}  // namespace tervix::io
