#include "engine/pixel_rules.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/cpu.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Rows per parallel task: about 16K pixels, at least one row.
std::uint64_t rule_rows_per_task(std::uint64_t width) {
    return std::max<std::uint64_t>(1, 16384 / std::max<std::uint64_t>(width, 1));
}

constexpr std::pair<std::string_view, CompareOp> kCompareOps[] = {
    {"gt", CompareOp::Gt}, {"ge", CompareOp::Ge}, {"lt", CompareOp::Lt},
    {"le", CompareOp::Le}, {"eq", CompareOp::Eq}, {"neq", CompareOp::Neq},
};

constexpr std::pair<std::string_view, Metric> kMetrics[] = {
    {"red", Metric::Red},
    {"green", Metric::Green},
    {"blue", Metric::Blue},
    {"alpha", Metric::Alpha},
    {"hue", Metric::Hue},
    {"chroma", Metric::Chroma},
    {"saturation", Metric::Saturation},
    {"luma", Metric::Luma},
};

template <class Table, class Value>
Value lookup(const Table& table, std::string_view text, Value fallback) {
    for (const auto& [name, value] : table) {
        if (name == text) return value;
    }
    return fallback;
}

// Runs kernel(in_pixel_index) over every pixel of an image of the given size, rows in parallel.
template <class Kernel>
void for_each_pixel_row(std::uint64_t width, std::uint64_t height, Kernel&& kernel) {
    parallel_rows(height, rule_rows_per_task(width), [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) kernel(y);
    });
}

// Calls fn with std::integral_constant of the one listed value equal to v.
template <auto... Values, class Fn>
void with_constant(decltype((Values, ...)) v, Fn&& fn) {
    (void)((v == Values ? (fn(std::integral_constant<decltype(Values), Values>{}), true) : false) ||
           ...);
}

}  // namespace

CompareOp compare_op_from_text(std::string_view op) {
    return lookup(kCompareOps, op, CompareOp::Gt);
}

Metric metric_from_text(std::string_view metric) {
    return lookup(kMetrics, metric, Metric::Luma);
}

namespace {

// Pixels per block of noise_row: the hashes of a block are computed in their own loops, so the
// independent multiply chains of many pixels overlap instead of waiting behind the logarithm and
// cosine of each pixel.
constexpr std::uint64_t kNoiseBlock = 64;

// Gaussian values of n pixels from their hash states after x and y. One loop per step, so the
// hash chains of many pixels overlap and the cosine loop vectorises; only the logarithm is a call
// per value.
inline void gaussians(const std::uint64_t* xy, std::uint64_t n, std::uint64_t seed, float* out) {
    double u1[kNoiseBlock], u2[kNoiseBlock];
    const std::uint64_t seed2 = seed ^ kGoldenRatio64;
    for (std::uint64_t i = 0; i < n; ++i) {
        u1[i] = uniform_from_hash(fnv1a_u64(xy[i], seed));
        u2[i] = uniform_from_hash(fnv1a_u64(xy[i], seed2));
    }
    for (std::uint64_t i = 0; i < n; ++i) u1[i] = box_muller_radius(u1[i]);
    for (std::uint64_t i = 0; i < n; ++i) u2[i] = cos_2pi(u2[i]);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = clamp_noise(u1[i] * u2[i]);
}

}  // namespace

namespace {

// The row loop is built for AVX2 as well as the baseline; both give the same bits (the same IEEE
// operations, no contraction), the wider one twice the lanes for the cosine.
inline __attribute__((always_inline)) void noise_row_body(std::span<float> out, std::uint64_t row,
                                                          std::uint64_t x0, std::uint64_t y0,
                                                          std::uint64_t seed, bool color) {
    const std::uint64_t n = out.size() / 4;
    const std::uint64_t y = y0 + row;
    float* o = out.data();
    std::uint64_t xy[kNoiseBlock];
    float v[3][kNoiseBlock];
    for (std::uint64_t b0 = 0; b0 < n; b0 += kNoiseBlock) {
        const std::uint64_t m = std::min(kNoiseBlock, n - b0);
        for (std::uint64_t i = 0; i < m; ++i) {
            xy[i] = fnv1a_u64(fnv1a_u64(kFnvOffsetBasis, x0 + b0 + i), y);
        }
        gaussians(xy, m, seed, v[0]);
        if (color) {
            gaussians(xy, m, seed + 1, v[1]);
            gaussians(xy, m, seed + 2, v[2]);
        }
        const float* g = color ? v[1] : v[0];
        const float* b = color ? v[2] : v[0];
        float* dst = o + b0 * 4;
        for (std::uint64_t i = 0; i < m; ++i) {
            dst[i * 4 + 0] = v[0][i];
            dst[i * 4 + 1] = g[i];
            dst[i * 4 + 2] = b[i];
            dst[i * 4 + 3] = 1.0f;
        }
    }
}

// One value a pixel: the colourless noise of noise_row_body's red channel.
inline __attribute__((always_inline)) void noise_values_body(std::span<float> out,
                                                             std::uint64_t row, std::uint64_t x0,
                                                             std::uint64_t y0, std::uint64_t seed) {
    const std::uint64_t n = out.size();
    const std::uint64_t y = y0 + row;
    std::uint64_t xy[kNoiseBlock];
    for (std::uint64_t b0 = 0; b0 < n; b0 += kNoiseBlock) {
        const std::uint64_t m = std::min(kNoiseBlock, n - b0);
        for (std::uint64_t i = 0; i < m; ++i) {
            xy[i] = fnv1a_u64(fnv1a_u64(kFnvOffsetBasis, x0 + b0 + i), y);
        }
        gaussians(xy, m, seed, out.data() + b0);
    }
}

__attribute__((target("avx2"), flatten)) void noise_values_avx2(std::span<float> out,
                                                                std::uint64_t row, std::uint64_t x0,
                                                                std::uint64_t y0,
                                                                std::uint64_t seed) {
    noise_values_body(out, row, x0, y0, seed);
}

__attribute__((flatten)) void noise_values_baseline(std::span<float> out, std::uint64_t row,
                                                    std::uint64_t x0, std::uint64_t y0,
                                                    std::uint64_t seed) {
    noise_values_body(out, row, x0, y0, seed);
}

__attribute__((target("avx2"), flatten)) void noise_row_avx2(std::span<float> out,
                                                             std::uint64_t row, std::uint64_t x0,
                                                             std::uint64_t y0, std::uint64_t seed,
                                                             bool color) {
    noise_row_body(out, row, x0, y0, seed, color);
}

__attribute__((flatten)) void noise_row_baseline(std::span<float> out, std::uint64_t row,
                                                 std::uint64_t x0, std::uint64_t y0,
                                                 std::uint64_t seed, bool color) {
    noise_row_body(out, row, x0, y0, seed, color);
}

}  // namespace

void noise_row(std::span<float> out, std::uint64_t row, std::uint64_t x0, std::uint64_t y0,
               std::uint64_t seed, bool color) {
    if (base::cpu_has_avx2()) {
        noise_row_avx2(out, row, x0, y0, seed, color);
    } else {
        noise_row_baseline(out, row, x0, y0, seed, color);
    }
}

void noise_values(std::span<float> out, std::uint64_t row, std::uint64_t x0, std::uint64_t y0,
                  std::uint64_t seed) {
    if (base::cpu_has_avx2()) {
        noise_values_avx2(out, row, x0, y0, seed);
    } else {
        noise_values_baseline(out, row, x0, y0, seed);
    }
}

RgbaImage noise_plane(std::uint64_t width, std::uint64_t height, std::uint64_t x0, std::uint64_t y0,
                      std::uint64_t seed, bool color) {
    // Every value is written below.
    RgbaImage out = RgbaImage::create_uninit(width, height);
    for_each_pixel_row(width, height, [&](std::uint64_t y) {
        noise_row(std::span<float>(out.row(y), width * 4), y, x0, y0, seed, color);
    });
    return out;
}

namespace {

// One row of grain; built for AVX2 as well as the baseline (same bits, as for noise_row).
inline __attribute__((always_inline)) void grain_row_body(const float* src, const float* nz,
                                                          float* dst, std::uint64_t n,
                                                          const GrainSettings& s) {
    const GrainSettings settings = s;
    for (std::uint64_t x = 0; x < n; ++x)
        apply_grain_pixel(src + x * 4, nz + x * 4, settings, dst + x * 4);
}

__attribute__((target("avx2"), flatten)) void grain_row_avx2(const float* src, const float* nz,
                                                             float* dst, std::uint64_t n,
                                                             const GrainSettings& s) {
    grain_row_body(src, nz, dst, n, s);
}

__attribute__((flatten)) void grain_row_baseline(const float* src, const float* nz, float* dst,
                                                 std::uint64_t n, const GrainSettings& s) {
    grain_row_body(src, nz, dst, n, s);
}

void grain_row(const float* src, const float* nz, float* dst, std::uint64_t n,
               const GrainSettings& s) {
    if (base::cpu_has_avx2()) {
        grain_row_avx2(src, nz, dst, n, s);
    } else {
        grain_row_baseline(src, nz, dst, n, s);
    }
}

}  // namespace

RgbaImage apply_grain(const RgbaImage& in, const RgbaImage& noise, const GrainSettings& s) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);  // every value written below
    for_each_pixel_row(in.width, in.height, [&](std::uint64_t y) {
        grain_row(in.row(y), noise.row(y), out.row(y), in.width, s);
    });
    return out;
}

namespace {

// Pixels whose gains a vignette row computes at a time, into a block that stays in L1.
constexpr std::uint64_t kVignetteBlock = 256;

// Output images from this size on are written with streaming stores: they are far larger than
// the caches, so filling their lines first from memory (as ordinary stores do) only adds a third
// stream of traffic to the read and the write. Smaller outputs stay in the cache for whoever reads
// them next.
constexpr std::uint64_t kVignetteStreamBytes = std::uint64_t{16} << 20;

// One output pixel: the input's colour times g, its alpha the input's own bits (not alpha times 1).
template <bool Stream>
inline __attribute__((always_inline)) void scale_pixel(const float* from, float* to, float g) {
    const __m128 alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128 p = _mm_loadu_ps(from);
    const __m128 scaled = _mm_mul_ps(p, _mm_set1_ps(g));
    const __m128 v = _mm_or_ps(_mm_andnot_ps(alpha_lane, scaled), _mm_and_ps(alpha_lane, p));
    if constexpr (Stream) {
        _mm_stream_ps(to, v);
    } else {
        _mm_storeu_ps(to, v);
    }
}

// The first pixels of a block of m, two at a time in 256-bit lanes from the first pixel whose
// output is 32-byte aligned (one pixel on its own before that); returns how many it did.
template <bool Stream>
__attribute__((target("avx2"))) std::uint64_t scale_pixels_wide(const float* from, float* to,
                                                                const float* gains,
                                                                std::uint64_t m) {
    const __m256 alpha_lanes = _mm256_castsi256_ps(_mm256_set_epi32(-1, 0, 0, 0, -1, 0, 0, 0));
    std::uint64_t i = 0;
    if ((reinterpret_cast<std::uintptr_t>(to) & 31) != 0 && m > 0) {
        scale_pixel<Stream>(from, to, gains[0]);
        i = 1;
    }
    for (; i + 2 <= m; i += 2) {
        const __m256 p = _mm256_loadu_ps(from + i * 4);
        const __m256 g = _mm256_set_m128(_mm_set1_ps(gains[i + 1]), _mm_set1_ps(gains[i]));
        const __m256 v = _mm256_blendv_ps(_mm256_mul_ps(p, g), p, alpha_lanes);
        if constexpr (Stream) {
            _mm256_stream_ps(to + i * 4, v);
        } else {
            _mm256_storeu_ps(to + i * 4, v);
        }
    }
    return i;
}

// One row of the vignette: the gains of a block of pixels in one loop on the lanes (the same IEEE
// operations as vignette_gain_at, so the same bits), then every pixel times its gain. Built for
// AVX2 (Wide, pixels in pairs) as well as the baseline, with the same bits (no contraction).
template <bool Stream, bool Wide>
inline __attribute__((always_inline)) void vignette_row_body(const float* src, float* dst,
                                                             std::uint64_t n, float dy,
                                                             const VignetteSettings& s) {
    const VignetteSettings settings = s;
    alignas(32) float gains[kVignetteBlock];
    for (std::uint64_t b0 = 0; b0 < n; b0 += kVignetteBlock) {
        const std::uint64_t m = std::min(kVignetteBlock, n - b0);
        if (b0 + m <= static_cast<std::uint64_t>(INT32_MAX)) {
            // Columns counted in 32 bits convert to f32 on the lanes, with the same values as
            // from 64 bits.
            const auto first = static_cast<std::int32_t>(b0);
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(m); ++i) {
                gains[i] =
                    vignette_gain_at(static_cast<float>(first + i) - settings.cx, dy, settings);
            }
        } else {
            for (std::uint64_t i = 0; i < m; ++i) {
                gains[i] = vignette_gain_at(static_cast<float>(b0 + i) - settings.cx, dy, settings);
            }
        }
        const float* from = src + b0 * 4;
        float* to = dst + b0 * 4;
        std::uint64_t i0 = 0;
        if constexpr (Wide) {
            i0 = scale_pixels_wide<Stream>(from, to, gains, m);
        }
        for (std::uint64_t i = i0; i < m; ++i)
            scale_pixel<Stream>(from + i * 4, to + i * 4, gains[i]);
    }
}

template <bool Stream>
__attribute__((target("avx2"), flatten)) void vignette_row_avx2(const float* src, float* dst,
                                                                std::uint64_t n, float dy,
                                                                const VignetteSettings& s) {
    vignette_row_body<Stream, true>(src, dst, n, dy, s);
}

template <bool Stream>
__attribute__((flatten)) void vignette_row_baseline(const float* src, float* dst, std::uint64_t n,
                                                    float dy, const VignetteSettings& s) {
    vignette_row_body<Stream, false>(src, dst, n, dy, s);
}

template <bool Stream>
void vignette_rows(const RgbaImage& in, RgbaImage& out, const VignetteSettings& s) {
    const bool avx2 = base::cpu_has_avx2();
    parallel_rows(in.height, rule_rows_per_task(in.width), [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float dy = static_cast<float>(y + s.row_offset) - s.cy;
            if (avx2) {
                vignette_row_avx2<Stream>(in.row(y), out.row(y), in.width, dy, s);
            } else {
                vignette_row_baseline<Stream>(in.row(y), out.row(y), in.width, dy, s);
            }
        }
        // Streaming stores are weakly ordered: make them visible before the task ends.
        if constexpr (Stream) _mm_sfence();
    });
}

}  // namespace

RgbaImage apply_vignette(const RgbaImage& in, const VignetteSettings& s) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);  // every value written below
    // Streaming stores need 16-byte aligned pixels, which every large array has.
    const bool aligned = (reinterpret_cast<std::uintptr_t>(out.data.data()) & 15) == 0;
    if (aligned && out.data.size() * sizeof(float) >= kVignetteStreamBytes) {
        vignette_rows<true>(in, out, s);
    } else {
        vignette_rows<false>(in, out, s);
    }
    return out;
}

MaskPlane compare_mask(const MaskPlane& in, CompareOp op, float level, float softness) {
    MaskPlane out = MaskPlane::create(in.width, in.height);
    // One loop per operator, so the kernel's branches on the operator fold away.
    with_constant<CompareOp::Gt, CompareOp::Ge, CompareOp::Lt, CompareOp::Le, CompareOp::Eq,
                  CompareOp::Neq>(op, [&](auto op_c) {
        for_each_pixel_row(in.width, in.height, [&](std::uint64_t y) {
            const float* src = in.row(y);
            float* dst = out.row(y);
            for (std::uint64_t x = 0; x < in.width; ++x) {
                dst[x] = compare_value(src[x], op_c(), level, softness);
            }
        });
    });
    return out;
}

MaskPlane measure_channel(const RgbaImage& in, Metric metric) {
    MaskPlane out = MaskPlane::create(in.width, in.height);
    with_constant<Metric::Red, Metric::Green, Metric::Blue, Metric::Alpha, Metric::Hue,
                  Metric::Chroma, Metric::Saturation, Metric::Luma>(metric, [&](auto metric_c) {
        for_each_pixel_row(in.width, in.height, [&](std::uint64_t y) {
            const float* src = in.row(y);
            float* dst = out.row(y);
            for (std::uint64_t x = 0; x < in.width; ++x) {
                dst[x] = measure_value(src + x * 4, metric_c());
            }
        });
    });
    return out;
}

}  // namespace tervix::engine
