// The paper print's kernel: its constants derived once per call from the settings and the lane
// kernel of one printed pixel (luminance to density to reflectance keeping the hue ratios, then
// tinted), shared by the operation (engine/ops/stylize.cpp) and its row loops, compiled in
// stylize_loops_avx2.cpp and stylize_loops_paper_agx_portable.cpp.
#pragma once

#include <array>
#include <memory>

#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/stylize.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace paper_lanes {

// -log10 of 18 % grey, the printing exposure step and the grade factor's base.
inline constexpr float kPivot = 0.7447275f;
inline constexpr float kExposureStep = 0.49664998f;
inline constexpr float kGradeBase = 1.16f;
inline constexpr float kSoftGradeSlope = 0.74316293f;  // 1.16^-2
inline constexpr float kHardGradeSlope = 1.5608959f;   // 1.16^3

inline constexpr std::array<float, 3> kSelenium{0.93f, 0.90f, 1.08f};
inline constexpr std::array<float, 3> kGold{0.84f, 0.94f, 1.18f};
inline constexpr std::array<float, 3> kSepia{1.1884398f, 0.974131f, 0.7013743f};
inline constexpr std::array<float, 3> kWarmBase{1.0f, 0.975f, 0.92f};
inline constexpr std::array<float, 3> kCoolBase{0.93f, 0.965f, 1.0f};

// The paper's constants derived once per call from its settings.
struct PaperKernel {
    PaperSettings s;
    float slope = 1.0f;        // 1.16^(grade - 2)
    float soft_floor = 0.0f;   // e^(-4 dmax)
    float dense_start = 0.0f;  // where the dense tones' weight starts to rise
    bool selenium = false;     // selenium deepens the dense tones
    bool tone = false;         // a tone colour in the dense tones
    bool sepia = false;        // sepia in the light tones
    std::array<float, 3> tone_colour{1.0f, 1.0f, 1.0f};  // of luminance 1
    float base_mix = 0.0f;
    std::array<float, 3> base_colour{1.0f, 1.0f, 1.0f};  // of luminance 1
    float black_density = 0.0f;                          // the density of a pixel without light
    float black_reflectance = 1.0f;                      // 10^-black_density
    // Without selenium the print needs no logarithm of the scene: with x = -log10(Y), a pass of
    // slope m and offset o has e^(-4 c) = A Y^q (q = 4 m / ln 10, A = e^(-4 (m (o - P) + P))), so
    // 10^-D = (min(A Y^q, 1) + e^(-4 dmax))^(ln 10 / 4), and a split print's two passes multiply
    // under the power ln 10 / 8.
    std::array<color::UniformPower, 2> pass_power{};  // Y^q of the (first, second) pass
    std::array<float, 2> pass_gain{1.0f, 1.0f};       // A of each pass
    color::UniformPower print_power{1.0f, nullptr};   // (E + F)^(ln 10 / 4), or / 8 when split
    // A single pass without selenium by segments of the scene luminance Y over (1e-6, 1):
    // (A Y^q + F)^(ln 10 / 4) / Y, the reflectance over Y before paper white caps it, and
    // -ln(A Y^q + F) / 4, the density before it is floored at 0 (both smooth in Y, the caps
    // applied after).
    struct Segments {
        color::OctaveSegments scale, density;
    };
    std::shared_ptr<const Segments> segments;
    float white_reflectance = 1.0f;  // the reflectance at Y = 1
    float white_density = 0.0f;      // the density at Y = 1
};
inline constexpr int kPaperLow = -20, kPaperOctaves = 20;  // 2^-20 lies below 1e-6

// The weight of the dense tones at density d: smoothstep around the crossover.
template <class F>
TERVIX_LANE_INLINE F dense_weight(const PaperKernel& k, F d) {
    const F u = vmath::clamp01((d - k.dense_start) / 0.8f);
    return u * u * (3.0f - 2.0f * u);
}

template <class F>
TERVIX_LANE_INLINE F soft_limit(const PaperKernel& k, F c) {
    return -0.25f * vmath::log(vmath::exp(-4.0f * vmath::max0(c)) + k.soft_floor);
}

template <class F>
TERVIX_LANE_INLINE F density_of(const PaperKernel& k, F x) {
    const F xp = x - kPivot;
    F d;
    if (!k.s.split) {
        d = soft_limit(k, k.slope * (xp + kExposureStep * k.s.time) + kPivot);
    } else {
        const F cs = kSoftGradeSlope * (xp + kExposureStep * k.s.soft) + kPivot;
        const F ch = kHardGradeSlope * (xp + kExposureStep * k.s.hard) + kPivot;
        d = (soft_limit(k, cs) + soft_limit(k, ch)) / 2.0f;
    }
    if (k.selenium) d = d + 0.15f * k.s.toning * dense_weight(k, d);
    const F floored = vmath::max0(d);
    return floored < k.s.dmax ? floored : vmath::splat<F>(k.s.dmax);
}

// The tint of the dense tones' weight (read only with toning).
template <class F>
TERVIX_LANE_INLINE void tint_of_weight(const PaperKernel& k, F dense, F (&t)[3]) {
    for (F& c : t) c = vmath::splat<F>(1.0f);
    if (k.s.toning > 0.0f) {
        if (k.tone)
            for (int c = 0; c < 3; ++c)
                t[c] = 1.0f + dense * k.s.toning * (k.tone_colour[c] - 1.0f);
        if (k.sepia) {
            const F light = 1.0f - dense;
            for (int c = 0; c < 3; ++c) t[c] = t[c] + k.s.toning * light * (kSepia[c] - t[c]);
        }
    }
    if (k.base_mix != 0.0f)
        for (int c = 0; c < 3; ++c) t[c] = t[c] + k.base_mix * (k.base_colour[c] - t[c]);
}
template <class F>
TERVIX_LANE_INLINE void tint_of(const PaperKernel& k, F d, F (&t)[3]) {
    tint_of_weight(k, k.s.toning > 0.0f ? dense_weight(k, d) : vmath::splat<F>(0.0f), t);
}

// e^(-4 c) of one pass for a scene luminance y in (0, 1]: at most 1, as c is at least 0.
template <class F>
TERVIX_LANE_INLINE F pass_light(const PaperKernel& k, int pass, F y) {
    const F e = k.pass_gain[pass] * color::power(k.pass_power[pass], y);
    return e < 1.0f ? e : vmath::splat<F>(1.0f);
}

// The reflectance 10^-D and the density D of a print at scene luminance y in (0, 1].
template <class F>
TERVIX_LANE_INLINE void print_of(const PaperKernel& k, F y, F& v, F& d) {
    if (k.selenium) {
        d = density_of(k, -0.30103f * color::log2(y));
        v = vmath::exp2(-3.3219281f * d);
        return;
    }
    constexpr float kLn2By4 = 0.17328680f;  // ln 2 / 4: D = -ln(E + F) / 4 from log2
    const F first = pass_light(k, 0, y) + k.soft_floor;
    F light = first;
    if (k.s.split) light = first * (pass_light(k, 1, y) + k.soft_floor);
    const F p = color::power(k.print_power, light);
    v = p < 1.0f ? p : vmath::splat<F>(1.0f);  // a density below 0 prints paper white
    if (k.s.toning > 0.0f) {
        const F dense =
            k.s.split ? -0.5f * kLn2By4 * color::log2(light) : -kLn2By4 * color::log2(first);
        d = vmath::max0(dense);
    } else {
        d = vmath::splat<F>(0.0f);  // the tint does not read it
    }
}

// One printed pixel: luminance to density to reflectance keeping the hue ratios, then tinted.
struct PaperLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const PaperKernel& k, F& r, F& g, F& b, F&) const {
        const F rp = vmath::max0(r), gp = vmath::max0(g), bp = vmath::max0(b);
        const F y = 0.2126f * rp + 0.7152f * gp + 0.0722f * bp;
        if (k.segments) {
            by_segments(k, y, rp, gp, bp, r, g, b);
            return;
        }
        const F lit =
            y > 0.000001f ? (y < 1.0f ? y : vmath::splat<F>(1.0f)) : vmath::splat<F>(1.0f);
        F v_lit, d_lit;
        print_of(k, lit, v_lit, d_lit);
        const F d = y > 0.000001f ? d_lit : vmath::splat<F>(k.black_density);
        const F v = y > 0.000001f ? v_lit : vmath::splat<F>(k.black_reflectance);
        const F scale = y > 0.000001f ? v / y : vmath::splat<F>(0.0f);
        F t[3];
        tint_of(k, d, t);
        r = (y > 0.000001f ? rp * scale : v) * t[0];
        g = (y > 0.000001f ? gp * scale : v) * t[1];
        b = (y > 0.000001f ? bp * scale : v) * t[2];
    }

    // The same print from the segments: a division only where paper white caps the reflectance
    // or the scene is brighter than 1.
    template <class F>
    TERVIX_LANE_INLINE static void by_segments(const PaperKernel& k, F y, F rp, F gp, F bp, F& r,
                                               F& g, F& b) {
        const PaperKernel::Segments& s = *k.segments;
        const auto lit = y > 0.000001f;
        const auto bright = y >= 1.0f;
        F scale = color::octave_segments_value(s.scale, y);
        const auto capped = (scale * y >= 1.0f) | bright;
        if (vmath::any(capped & lit)) {
            const F v = bright ? vmath::splat<F>(k.white_reflectance) : vmath::splat<F>(1.0f);
            scale = capped ? v / y : scale;
        }
        F dense = vmath::splat<F>(0.0f);
        if (k.s.toning > 0.0f) {
            const F fitted = vmath::max0(color::octave_segments_value(s.density, y));
            const F d = lit ? (bright ? vmath::splat<F>(k.white_density) : fitted)
                            : vmath::splat<F>(k.black_density);
            dense = dense_weight(k, d);
        }
        F t[3];
        tint_of_weight(k, dense, t);
        const F black = vmath::splat<F>(k.black_reflectance);
        r = (lit ? rp * scale : black) * t[0];
        g = (lit ? gp * scale : black) * t[1];
        b = (lit ? bp * scale : black) * t[2];
    }
};

}  // namespace paper_lanes

TERVIX_EXTERN_LANE_ROWS(avx2, paper_lanes::PaperKernel, paper_lanes::PaperLanes);
TERVIX_EXTERN_LANE_ROWS(portable, paper_lanes::PaperKernel, paper_lanes::PaperLanes);

}  // namespace tervix::engine
