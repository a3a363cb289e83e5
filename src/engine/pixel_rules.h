// Per-pixel rules of the grain, noise, vignette, compare and measure operations. Each rule treats
// one pixel (or one mask value) and writes only its own output, so rows run in parallel in any
// order and any split. The kernels are inline so that the operations' row loops inline them; the
// whole-buffer forms below run them over rows on the engine's pool.
//
// NaN rule: every clamp to [0, 1] and every max(v, 0) in these rules gives 0 for NaN.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string_view>

#include "engine/buffers.h"
#include "engine/math_kernels.h"
#include "engine/numeric.h"

namespace tervix::engine {

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// Derives a second seed from a first by exclusive or.
inline constexpr std::uint64_t kGoldenRatio64 = 0x9e3779b97f4a7c15ull;

// (3 - 2t) t^2.
inline float smoothstep01(float t) {
    return (3.0f - 2.0f * t) * t * t;
}

namespace detail {
// kFnvPrime^k for k = 0..8.
inline constexpr std::uint64_t kFnvPrimePowers[9] = {
    1ull,
    kFnvPrime,
    kFnvPrime* kFnvPrime,
    kFnvPrime* kFnvPrime* kFnvPrime,
    kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime,
    kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime,
    kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime,
    kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime,
    kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime* kFnvPrime,
};
}  // namespace detail

// FNV-1a over the 8 little-endian bytes of v. When the top six bytes are zero (pixel positions),
// their steps only multiply by the prime, folded into one multiplication by its sixth power.
inline std::uint64_t fnv1a_u64(std::uint64_t h, std::uint64_t v) {
    if ((v >> 16) == 0) {
        h ^= v & 0xffu;
        h *= kFnvPrime;
        h ^= v >> 8;
        h *= kFnvPrime;
        return h * detail::kFnvPrimePowers[6];
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xffu;
        h *= kFnvPrime;
    }
    return h;
}

// (h + 0.5) * 2^-64 in double.
inline double uniform_from_hash(std::uint64_t h) {
    return (u64_to_double(h) + 0.5) * 0x1p-64;
}

// FNV-1a over x, y and seed (each 8 bytes, little-endian), as a uniform value in (0, 1].
inline double hash_uniform(std::uint64_t x, std::uint64_t y, std::uint64_t seed) {
    return uniform_from_hash(fnv1a_u64(fnv1a_u64(fnv1a_u64(kFnvOffsetBasis, x), y), seed));
}

// ---------------------------------------------------------------------------------------------
// Noise plane (grain, noise)
// ---------------------------------------------------------------------------------------------

// The Box-Muller radius sqrt(-2 ln u1) in double.
inline double box_muller_radius(double u1) {
    return std::sqrt(-2.0 * log_positive(u1));
}

// A double noise value as f32 clamped to [-3, 3].
inline float clamp_noise(double n) {
    const float f = static_cast<float>(n);
    return f < -3.0f ? -3.0f : (f > 3.0f ? 3.0f : f);
}

// Box-Muller on two uniforms, in double, as f32 clamped to [-3, 3].
inline float box_muller(double u1, double u2) {
    return clamp_noise(box_muller_radius(u1) * cos_2pi(u2));
}

// Gaussian value of one channel from the hash state after x and y: Box-Muller on the uniforms of
// seed and seed ^ golden ratio.
inline float gaussian_from_prefix(std::uint64_t xy_state, std::uint64_t seed) {
    return box_muller(uniform_from_hash(fnv1a_u64(xy_state, seed)),
                      uniform_from_hash(fnv1a_u64(xy_state, seed ^ kGoldenRatio64)));
}

// The noise value of one frame pixel and one seed.
inline float noise_value(std::uint64_t x, std::uint64_t y, std::uint64_t seed) {
    return gaussian_from_prefix(fnv1a_u64(fnv1a_u64(kFnvOffsetBasis, x), y), seed);
}

// One RGBA row of noise (out.size() / 4 pixels) for row `row` of a plane whose origin is frame
// pixel (x0, y0). Without colour R = G = B; with colour the channels use seed, seed + 1 and
// seed + 2. Alpha is 1.
void noise_row(std::span<float> out, std::uint64_t row, std::uint64_t x0, std::uint64_t y0,
               std::uint64_t seed, bool color);

// One row of colourless noise, one value a pixel (out.size() pixels): noise_row's red channel
// without colour, bit for bit.
void noise_values(std::span<float> out, std::uint64_t row, std::uint64_t x0, std::uint64_t y0,
                  std::uint64_t seed);

// A width x height noise plane (RgbaImage::create_uninit, throws like it), rows in parallel.
RgbaImage noise_plane(std::uint64_t width, std::uint64_t height, std::uint64_t x0, std::uint64_t y0,
                      std::uint64_t seed, bool color);

// ---------------------------------------------------------------------------------------------
// Grain application
// ---------------------------------------------------------------------------------------------

struct GrainSettings {
    float luma_scale = 1.0f;  // k
    float intensity = 0.0f;
    float shadows = 1.0f, midtones = 1.0f, highlights = 1.0f;  // zone gains
    float red = 1.0f, green = 1.0f, blue = 1.0f;               // channel gains
};

// v^0.41666666 (the display encoding's power) for v > 0.0031308, in double and rounded once to
// f32, as a correctly rounded powf gives it; branch-free so the grain loop vectorises.
inline float display_power(float v) {
    return static_cast<float>(
        exp_moderate(static_cast<double>(0.41666666f) * log_positive(static_cast<double>(v))));
}

// Grain amplitude of a pixel of linear luma l.
inline float grain_amplitude(float l, const GrainSettings& s) {
    const float v = max0(s.luma_scale * l);
    // Both sides are computed and one is chosen (the power of a tiny v is harmless), so the
    // choice needs no branch.
    const float linear = 12.92f * v;
    const float encoded = 1.055f * display_power(v > 0.0031308f ? v : 1.0f) - 0.055f;
    const float d = clamp01(v <= 0.0031308f ? linear : encoded);
    const float twice = 2.0f * d;  // d is clamped, never NaN
    const float shadows = 1.0f - smoothstep01(twice < 1.0f ? twice : 1.0f);
    const float highlights = smoothstep01(clamp01(2.0f * (d - 0.5f)));
    const float mids = clamp01(1.0f - shadows - highlights);
    const float lc = clamp01(l);
    return (4.0f * lc * (1.0f - lc) * 0.65f + 0.35f) * s.intensity *
           (shadows * s.shadows + mids * s.midtones + highlights * s.highlights);
}

// out = in + channel gain * amplitude * noise for R, G, B; alpha unchanged. in, noise, out point
// at four floats (out may equal in).
inline void apply_grain_pixel(const float* in, const float* noise, const GrainSettings& s,
                              float* out) {
    const float l = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
    const float a = grain_amplitude(l, s);
    out[0] = in[0] + s.red * a * noise[0];
    out[1] = in[1] + s.green * a * noise[1];
    out[2] = in[2] + s.blue * a * noise[2];
    out[3] = in[3];
}

// A new image (RgbaImage::create_uninit, throws like it) with grain applied; noise has the
// input's size.
RgbaImage apply_grain(const RgbaImage& in, const RgbaImage& noise, const GrainSettings& s);

// ---------------------------------------------------------------------------------------------
// Vignette
// ---------------------------------------------------------------------------------------------

struct VignetteSettings {
    float cx = 0.0f, cy = 0.0f;  // centre in frame pixels
    float scale = 1.0f;          // distance scale
    float inner = 0.0f, outer = 1.0f;
    float amount = 0.0f;           // negative darkens the outside, positive brightens it
    std::uint64_t row_offset = 0;  // frame row of the image's first row
};

// Gain at offsets dx = x - cx and dy = y - cy (frame pixels, as f32).
inline float vignette_gain_at(float dx, float dy, const VignetteSettings& s) {
    const float d = std::sqrt(dx * dx + dy * dy) * s.scale;
    const float t = clamp01((d - s.inner) / (s.outer - s.inner));
    return max0(smoothstep01(t) * s.amount + 1.0f);
}

// Gain of frame pixel (x, y): max(smoothstep(t) * amount + 1, 0), t the clamped distance ramp.
inline float vignette_gain(std::uint64_t x, std::uint64_t y, const VignetteSettings& s) {
    return vignette_gain_at(static_cast<float>(x) - s.cx, static_cast<float>(y) - s.cy, s);
}

// A new image with R, G, B times the gain; alpha unchanged.
RgbaImage apply_vignette(const RgbaImage& in, const VignetteSettings& s);

// ---------------------------------------------------------------------------------------------
// Compare
// ---------------------------------------------------------------------------------------------

enum class CompareOp : std::uint8_t { Gt, Ge, Lt, Le, Eq, Neq };

// "gt", "ge", "lt", "le", "eq", "neq"; any other text is Gt.
CompareOp compare_op_from_text(std::string_view op);

inline float compare_value(float v, CompareOp op, float level, float softness) {
    switch (op) {
        case CompareOp::Eq:
        case CompareOp::Neq: {
            const float s = softness > 0.001f ? softness : 0.001f;
            const float e = clamp01(1.0f - std::fabs(v - level) / s);
            return op == CompareOp::Eq ? e : 1.0f - e;
        }
        default:
            break;
    }
    if (softness > 0.0f) {
        const float t = clamp01((v - (level - 0.5f * softness)) / softness);
        const float up = smoothstep01(t);
        return (op == CompareOp::Lt || op == CompareOp::Le) ? 1.0f - up : up;
    }
    switch (op) {
        case CompareOp::Ge:
            return v >= level ? 1.0f : 0.0f;
        case CompareOp::Lt:
            return v < level ? 1.0f : 0.0f;
        case CompareOp::Le:
            return v <= level ? 1.0f : 0.0f;
        default:
            return v > level ? 1.0f : 0.0f;
    }
}

// A new mask (MaskPlane::create) of compare_value over every value.
MaskPlane compare_mask(const MaskPlane& in, CompareOp op, float level, float softness);

// ---------------------------------------------------------------------------------------------
// Measure
// ---------------------------------------------------------------------------------------------

enum class Metric : std::uint8_t { Red, Green, Blue, Alpha, Hue, Chroma, Saturation, Luma };

// "red", "green", "blue", "alpha", "hue", "chroma", "saturation"; "luma" and any other text Luma.
Metric metric_from_text(std::string_view metric);

// Oklab a and b of linear RGB.
inline void oklab_ab(const float* p, float& a, float& b) {
    const float l = 0.41222146f * p[0] + 0.53633255f * p[1] + 0.05144599f * p[2];
    const float m = 0.2119035f * p[0] + 0.6806995f * p[1] + 0.10739696f * p[2];
    const float s = 0.08830246f * p[0] + 0.28171885f * p[1] + 0.6299787f * p[2];
    const float l3 = std::cbrt(l), m3 = std::cbrt(m), s3 = std::cbrt(s);
    a = 1.9779985f * l3 - 2.4285922f * m3 + 0.4505937f * s3;
    b = 0.025904037f * l3 + 0.78277177f * m3 - 0.80867577f * s3;
}

inline float measure_value(const float* p, Metric metric) {
    switch (metric) {
        case Metric::Red:
            return p[0];
        case Metric::Green:
            return p[1];
        case Metric::Blue:
            return p[2];
        case Metric::Alpha:
            return p[3];
        case Metric::Hue: {
            float a, b;
            oklab_ab(p, a, b);
            const float chroma = std::sqrt(a * a + b * b);
            if (!(chroma > 1e-6f)) return 0.0f;
            float deg = std::atan2(b, a) * (180.0f / std::numbers::pi_v<float>);
            if (deg < 0.0f) deg += 360.0f;
            const float h = deg / 360.0f;
            return std::isfinite(h) ? h : 0.0f;
        }
        case Metric::Chroma: {
            float a, b;
            oklab_ab(p, a, b);
            const float c = std::sqrt(a * a + b * b) / 0.4f;
            return std::isfinite(c) ? c : 0.0f;
        }
        case Metric::Saturation: {
            const float mx = std::fmax(std::fmax(p[0], p[1]), p[2]);
            const float mn = std::fmin(std::fmin(p[0], p[1]), p[2]);
            if (!(mx > 1e-6f)) return 0.0f;
            const float s = (mx - mn) / mx;
            return s > 0.0f ? s : 0.0f;
        }
        case Metric::Luma:
            break;
    }
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// A new mask (MaskPlane::create) of the metric of every pixel.
MaskPlane measure_channel(const RgbaImage& in, Metric metric);

}  // namespace tervix::engine
