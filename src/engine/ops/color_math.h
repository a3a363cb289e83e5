// Colour arithmetic shared by the colour operations: the sRGB transfer pair, Rec.709 luma,
// smoothstep, the tonal-zone weights, the hue colour of a hue angle, the mid-grey contrast curve
// and the Oklab pair. All inline so that pixel loops inline them. The first five are written over
// a lane type (float, or vmath::F8 for eight pixels at once) and give the same bits either way;
// their powers are vmath's single-precision pow_nonnegative (positive exponents within 4; the
// lanes they choose have bases of 0 or more).
//
// NaN rule: a NaN channel flows through the arithmetic; clamps to [0, 1] give 0 for NaN.
#pragma once

#include <cmath>

#include "engine/numeric.h"
#include "engine/vmath.h"

namespace tervix::engine::color {

// Middle grey: 0.18 linear, encoded 0.46135613; 1 - that is 0.53864384.
inline constexpr float kMidGreyEncoded = 0.46135613f;
inline constexpr float kMidGreyUpper = 0.53864384f;

// sRGB encoding: 12.92 x up to 0.0031308, else 1.055 x^(1/2.4) - 0.055 (exponent 0.41666666).
template <class F>
TERVIX_LANE_INLINE F encode(F x) {
    const F curve = 1.055f * vmath::pow_nonnegative(x, vmath::splat<F>(0.41666666f)) - 0.055f;
    return x <= 0.0031308f ? 12.92f * x : curve;
}
// sRGB decoding: v / 12.92 up to 0.04045, else ((v + 0.055) / 1.055)^2.4.
template <class F>
TERVIX_LANE_INLINE F decode(F v) {
    const F curve = vmath::pow_nonnegative((v + 0.055f) / 1.055f, vmath::splat<F>(2.4f));
    return v <= 0.04045f ? v / 12.92f : curve;
}

// Rec.709 luma of linear values.
template <class F>
TERVIX_LANE_INLINE F luma(F r, F g, F b) {
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// (3 - 2t) t^2, for t already clamped to [0, 1].
template <class F>
TERVIX_LANE_INLINE F smoothstep(F t) {
    return (3.0f - 2.0f * t) * t * t;
}

// clamp(v, lo, hi) that keeps NaN as NaN.
inline float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Shadows, midtones and highlights weights of a value v in [0, 1].
template <class F>
struct BasicZoneWeights {
    F shadows{};
    F midtones{};
    F highlights{};
};
using ZoneWeights = BasicZoneWeights<float>;
template <class F>
TERVIX_LANE_INLINE BasicZoneWeights<F> zone_weights(F v) {
    BasicZoneWeights<F> z;
    const F twice = 2.0f * v;
    // NaN reads as 1, as fmin does.
    z.shadows = 1.0f - smoothstep(twice < 1.0f ? twice : vmath::splat<F>(1.0f));
    z.highlights = smoothstep(vmath::clamp01(2.0f * (v - 0.5f)));
    z.midtones = vmath::clamp01(1.0f - z.shadows - z.highlights);
    return z;
}

struct Rgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    bool operator==(const Rgb&) const = default;
};

// The fully saturated colour of a hue in degrees (taken modulo 360).
inline Rgb hue_color(float degrees) {
    float h = std::fmod(degrees, 360.0f);
    if (h < 0.0f) h += 360.0f;
    const float f = h / 60.0f;
    const float x = 1.0f - std::fabs(std::fmod(f, 2.0f) - 1.0f);
    const float sector = std::floor(f);
    if (sector == 0.0f) return {1.0f, x, 0.0f};
    if (sector == 1.0f) return {x, 1.0f, 0.0f};
    if (sector == 2.0f) return {0.0f, 1.0f, x};
    if (sector == 3.0f) return {0.0f, x, 1.0f};
    if (sector == 4.0f) return {x, 0.0f, 1.0f};
    return {1.0f, 0.0f, x};
}

// The contrast curve around encoded middle grey for an encoded value c below 1: an exponent p
// above 1 darkens below middle grey and brightens above it. One power per value: the side of
// middle grey chooses its base.
template <class F>
TERVIX_LANE_INLINE F contrast_curve(F c, float p) {
    const auto low = c <= kMidGreyEncoded;
    const F base = low ? vmath::max0(c / kMidGreyEncoded) : (1.0f - c) / kMidGreyUpper;
    const F q = vmath::pow_nonnegative(base, vmath::splat<F>(p));  // p is in [2^-0.85, 1.802501]
    return low ? kMidGreyEncoded * q : 1.0f - kMidGreyUpper * q;
}

// 2^(0.85 c) for a contrast c / 100 clamped to [-1, 1]; the upper end is 1.802501.
inline float contrast_exponent(float percent) {
    const float c = clampf(percent / 100.0f, -1.0f, 1.0f);
    if (c == 1.0f) return 1.802501f;
    return std::exp2(0.85f * c);
}

// Oklab from linear sRGB and back (the published matrices, cube roots).
struct Lab {
    float l = 0.0f;
    float a = 0.0f;
    float b = 0.0f;
};
inline Lab oklab_from_linear(float r, float g, float b) {
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}
inline Rgb linear_from_oklab(float lightness, float a, float b) {
    const float l0 = lightness + 0.3963377774f * a + 0.2158037573f * b;
    const float m0 = lightness - 0.1055613458f * a - 0.0638541728f * b;
    const float s0 = lightness - 0.0894841775f * a - 1.2914855480f * b;
    const float l = l0 * l0 * l0;
    const float m = m0 * m0 * m0;
    const float s = s0 * s0 * s0;
    return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
            -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
            -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

// Moves a colour with a negative channel along the line to its grey of equal luma until the
// smallest channel is 0; a colour whose luma is not above 0 becomes black.
inline Rgb toward_gray(Rgb c) {
    const float m = std::fmin(c.r, std::fmin(c.g, c.b));
    if (!(m < 0.0f)) return c;
    const float l = luma(c.r, c.g, c.b);
    if (l <= 0.0f) return {0.0f, 0.0f, 0.0f};
    const float t = l / (l - m);
    return {l + t * (c.r - l), l + t * (c.g - l), l + t * (c.b - l)};
}

}  // namespace tervix::engine::color
