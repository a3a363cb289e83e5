// The lane kernels of the core colour operations that compute powers: exposure, levels, colour
// balance and tone mask. Each is written once over a lane type (see map_pixel_lanes in
// engine/ops/pixel_kernels.h): the operation runs it on groups of pixels, its one-pixel function
// (exposure_pixel, levels_channel, ...) on one, with the same bits. They sit in a header so that
// tests can also run them over a lane type whose powers are the C library's.
#pragma once

#include "engine/ops/color_ops.h"

namespace tervix::engine {

// ---- exposure ----

// The per-pixel step over a lane type, inlined into the operation's lane loop; exposure_pixel runs
// it on one pixel, so both give the same bits. Lanes whose luma is too small for the tone step
// (or whose colours cannot be rescaled by the colour contrast) keep their values: the step is
// computed for every lane and chosen per lane.
struct ExposureLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ExposureSettings& s, F& r, F& g, F& b, F&) const {
        r = r * s.gain;
        g = g * s.gain;
        b = b * s.gain;
        if (s.tone) {
            const F y = color::luma(r, g, b);
            F c = color::encode(y);
            if (s.contrast != 1.0f) c = c < 1.0f ? color::contrast_curve(c, s.contrast_power) : c;
            // Divisions by constants as products with their reciprocals (a division costs
            // several multiplications; the weights move by an ulp at most).
            const F ww = color::smoothstep(vmath::clamp01((c - 0.3f) * (1.0f / 0.7f)));
            const F wb = color::smoothstep(vmath::clamp01(2.0f * c));
            const F ws = color::smoothstep(vmath::clamp01(c * (1.0f / 0.55f)));
            const F wh = color::smoothstep(vmath::clamp01((c - 0.35f) * (1.0f / 0.65f)));
            const float kb = s.blacks > 0.0f ? 0.05f : 0.12f;
            F v = c + 0.12f * s.whites * ww + s.blacks * (1.0f - wb) * kb;
            const F t = s.shadows > 0.0f ? 0.5f - v : v;
            const float ks = s.shadows > 0.0f ? 0.5f : 0.8f;
            v = v + s.shadows * (1.0f - ws) * vmath::max0(t) * ks;
            const F u =
                s.highlights > 0.0f ? vmath::max0(1.0f - v) : 0.06f + 0.45f * vmath::max0(v - 0.5f);
            v = v + s.highlights * wh * u;
            v = vmath::max0(v);
            const F f = color::decode(v) / y;
            const auto lit = y > 0.000001f;
            r = lit ? r * f : r;
            g = lit ? g * f : g;
            b = lit ? b * f : b;
        }
        if (s.color_contrast != 1.0f) {
            const F k = color::luma(r, g, b);
            // Stage by stage over the three channels: the three chains of powers are independent,
            // and written side by side the processor overlaps them.
            F n[3] = {r, g, b};
            for (F& x : n) x = color::encode(vmath::max0(x));
            for (F& x : n) x = x < 1.0f ? color::contrast_curve(x, s.color_contrast_power) : x;
            for (F& x : n) x = color::decode(x);
            const F o = color::luma(n[0], n[1], n[2]);
            const F f = k / o;
            const auto keep_luma = (k > 0.000001f) & (o > 0.000001f);
            r = keep_luma ? n[0] * f : r;
            g = keep_luma ? n[1] * f : g;
            b = keep_luma ? n[2] * f : b;
        }
    }
};

// ---- levels ----

// Levels over a lane type in three stages: the encoding, the points and knees (levels_points),
// and the gamma with the decoding (levels_output). Every branch of the knees is computed and
// chosen per lane; the gamma power is skipped for all lanes at gamma 1 (t^1 is t exactly).
template <class F>
TERVIX_LANE_INLINE F levels_points(const LevelsSettings& s, F encoded) {
    // Products with reciprocals read before the loop, not divisions.
    F t = (encoded - s.black) * s.inv_range;
    const float bs = s.black_soft;
    if (bs > 0.0f) {
        const F toe = (t + bs) * (t + bs) * s.inv_black_knee;
        t = t < bs ? (t <= -bs ? vmath::splat<F>(0.0f) : toe) : t;
    }
    const float ws = s.white_soft;
    if (ws > 0.0f) {
        const F sh = 1.0f - t;
        const F knee = (sh + ws) * (sh + ws) * s.inv_white_knee;
        const F v = sh >= ws ? sh : (sh <= -ws ? vmath::splat<F>(0.0f) : knee);
        t = 1.0f - v + vmath::max0(t - 1.0f);
    }
    return t;
}
// Only values above 0 take the gamma and the decoding.
template <class F>
TERVIX_LANE_INLINE F levels_output(const LevelsSettings& s, F t) {
    F u = t;
    if (s.inv_gamma != 1.0f) u = color::power(s.gamma_power, u);
    u = color::decode(u);
    return t > 0.0f ? u : t;
}

// The lane kernel; levels_channel runs the same stages on one value, so both give the same bits.
// Each stage runs over the three channels before the next: their chains of powers are
// independent, and written side by side the processor overlaps them.
struct LevelsLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const LevelsSettings& s, F& r, F& g, F& b, F&) const {
        F t[3] = {r, g, b};
        for (F& x : t) x = color::encode(vmath::max0(x));
        for (F& x : t) x = levels_points(s, x);
        for (F& x : t) x = levels_output(s, x);
        r = t[0];
        g = t[1];
        b = t[2];
    }
};

// ---- colour balance ----

// The per-pixel step over a lane type, inlined into the operation's lane loop;
// color_balance_pixel runs it on one pixel, so both give the same bits.
struct ColorBalanceLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ColorBalanceSettings& s, F& r, F& g, F& b, F&) const {
        const F y = color::luma(r, g, b);
        const F v = vmath::clamp01(color::encode(s.range * vmath::max0(y)));
        const color::BasicZoneWeights<F> z = color::zone_weights(v);
        const F m = 1.0f + 0.4f * (s.shadows_lum * z.shadows + s.midtones_lum * z.midtones +
                                   s.highlights_lum * z.highlights);
        r = (r + z.shadows * s.shadows.r + z.midtones * s.midtones.r +
             z.highlights * s.highlights.r) *
            m;
        g = (g + z.shadows * s.shadows.g + z.midtones * s.midtones.g +
             z.highlights * s.highlights.g) *
            m;
        b = (b + z.shadows * s.shadows.b + z.midtones * s.midtones.b +
             z.highlights * s.highlights.b) *
            m;
    }
};

// ---- tone mask ----

struct ToneMaskSettings {
    float k = 1.0f;  // 2^range_ev
    ToneRange range = ToneRange::Midtones;
};

// The per-pixel step over a lane type, inlined into the operation's lane loop; tone_mask_pixel
// runs it on one pixel, so both give the same bits.
struct ToneMaskLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ToneMaskSettings& s, F& r, F& g, F& b, F& a) const {
        const F y = color::luma(r, g, b);
        F l;
        if (s.range == ToneRange::Bell) {
            const F c = vmath::clamp01(y);
            l = 4.0f * c * (1.0f - c) * 0.65f + 0.35f;
        } else {
            const F v = vmath::clamp01(color::encode(vmath::max0(s.k * y)));
            const color::BasicZoneWeights<F> z = color::zone_weights(v);
            l = s.range == ToneRange::Shadows      ? z.shadows
                : s.range == ToneRange::Highlights ? z.highlights
                                                   : z.midtones;
        }
        r = l;
        g = l;
        b = l;
        a = vmath::splat<F>(1.0f);
    }
};

}  // namespace tervix::engine
