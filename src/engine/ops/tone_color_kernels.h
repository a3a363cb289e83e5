// The lane kernels of split tone, the tone profile's film, custom and standard paths, the colour
// node and channel extract, with their settings records. Private to the operations: tone_color.cpp
// reads the settings and runs the kernels, whose row loops (large functions, each kernel inlined
// whole) are compiled a few to a file in tone_color_loops_<kernels>_<set>.cpp, which keeps every
// translation unit of the build quick to compile.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/ops/color_math.h"
#include "engine/ops/piecewise_table.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/tone_curve.h"
#include "engine/vmath.h"

namespace tervix::engine::tone_color_lanes {

constexpr float kMinLuma = 0.000001f;

// Colourfulness: each channel pushed away from (or toward) the luma of the three, floored at 0.
template <class F>
TERVIX_LANE_INLINE void colorfulness(float col, F& r, F& g, F& b) {
    if (col == 1.0f) return;
    const F y = color::luma(r, g, b);
    r = vmath::max0(y + col * (r - y));
    g = vmath::max0(y + col * (g - y));
    b = vmath::max0(y + col * (b - y));
}

// ---- split tone ----

struct SplitToneSettings {
    color::Rgb shadows, highlights;  // the two tints
    float range = 1.0f;              // 2^range_ev
    float lo = 0.15f, hi = 0.85f;    // the window of the encoded luma
};

struct SplitToneLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const SplitToneSettings& s, F& r, F& g, F& b, F&) const {
        const F v = vmath::clamp01(color::encode(s.range * vmath::max0(color::luma(r, g, b))));
        const F t = vmath::clamp01((v - s.lo) / (s.hi - s.lo));
        const F w = t * t * (3.0f - 2.0f * t);
        const F u = 1.0f - w;
        r = r + u * s.shadows.r + w * s.highlights.r;
        g = g + u * s.shadows.g + w * s.highlights.g;
        b = b + u * s.shadows.b + w * s.highlights.b;
    }
};

// The film path: a characteristic curve of density over log exposure, printed back to a value.
struct FilmProfileSettings {
    float gain = 1.0f, col = 1.0f;
    float offset = 0.0f;  // o, the toe's log exposure after development
    float width = 1.0f;   // m
    float slope = 1.0f;
    float max_density = 0.0f;
    float white_density = 0.0f;  // D at the exposure of linear 1.0
    // The print value over the scaled value's octaves (its one kink, the clamp at 1, lies on a
    // node); values outside, or all when absent, are computed.
    const OctaveTable* octaves = nullptr;
};

constexpr float kLog10Of2 = 0.30103f;
constexpr float kLog2Of10 = 3.3219281f;

template <class F>
TERVIX_LANE_INLINE F film_density(const FilmProfileSettings& s, F u) {
    const F softplus = u > 20.0f ? u : vmath::log(1.0f + vmath::exp(u));
    return -0.35f *
           vmath::log(vmath::exp(-softplus * s.slope / 0.35f) + std::exp(-s.max_density / 0.35f));
}

// One channel's print value for its scaled value v.
template <class F>
TERVIX_LANE_INLINE F film_channel(const FilmProfileSettings& s, F v) {
    const F e = vmath::log2((v > 0.000001f ? v : vmath::splat<F>(0.000001f)) / 0.18f) * kLog10Of2;
    const F d = film_density(s, (e - s.offset) / s.width);
    return vmath::clamp01(vmath::exp2(1.65f * (d - s.white_density) * kLog2Of10));
}

struct FilmProfileLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const FilmProfileSettings& s, F& r, F& g, F& b, F&) const {
        F c[3] = {r, g, b};
        for (F& x : c) {
            const F v = vmath::max0(x) * s.gain;
            if (!s.octaves) {
                x = film_channel(s, v);
                continue;
            }
            vmath::IntOf<F> listed;
            x = octave_value(*s.octaves, v, listed);
            if (vmath::any(listed == 0)) x = listed != 0 ? x : film_channel(s, v);
        }
        colorfulness(s.col, c[0], c[1], c[2]);
        r = c[0];
        g = c[1];
        b = c[2];
    }
};

// The custom path: a user curve over stops, read from its 4096-entry table and mixed in by the
// contrast. Each channel's result depends on its scaled value alone, so a picture's pixels read it
// from a table built per operation (engine/ops/piecewise_table.h): over the value's octaves when
// the result bends only at powers of two, else over its stops with breaks at the clamps and at 1;
// values outside the table take the formula.
struct CustomProfileSettings {
    float gain = 1.0f, col = 1.0f, contrast = 1.0f;
    const ToneCurveLut* lut = nullptr;
    float inv_step = 1.0f;  // 1 / lut->step: the table position by a product, not a division
    const OctaveTable* octaves = nullptr;   // the result over the scaled value itself
    const PiecewiseTable* table = nullptr;  // the result over the scaled value's stops
};

// The table read at position p over lanes: linear between entries, the first entry at or below
// 0 (and for NaN), the last at or beyond the end.
template <class F>
TERVIX_LANE_INLINE F lut_value(const ToneCurveLut& lut, F p) {
    using T = vmath::LaneTraits<F>;
    const std::size_t n = lut.values.size();
    const float* v = lut.values.data();
    const float end = static_cast<float>(n - 1);
    const auto inside = (p > 0.0f) & (p < end);
    const F q = inside ? p : vmath::splat<F>(0.0f);
    const vmath::IntOf<F> i = T::truncate(q);
    const F f = q - T::to_float(i);
    const F lo = vmath::gather<F>(v, i), hi = vmath::gather<F>(v + 1, i);
    const F between = lo + f * (hi - lo);
    const F ends = p >= end ? vmath::splat<F>(v[n - 1]) : vmath::splat<F>(v[0]);
    return inside ? between : ends;
}

// One channel's encoded result before its clamp, for the scaled value v and its base-2 logarithm.
template <class F>
TERVIX_LANE_INLINE F custom_mixed(const CustomProfileSettings& s, F v, F log2_v) {
    const F base = color::encode(v < 1.0f ? v : vmath::splat<F>(1.0f));
    if (!s.lut) return base;
    const F y = lut_value(*s.lut, (log2_v + kStopsOfUnitLinear - s.lut->first) * s.inv_step);
    return base + (y - base) * s.contrast;
}

template <class F>
TERVIX_LANE_INLINE F custom_result(const CustomProfileSettings& s, F v, F log2_v) {
    return color::decode(vmath::clamp01(custom_mixed(s, v, log2_v)));
}

struct CustomProfileLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const CustomProfileSettings& s, F& r, F& g, F& b, F&) const {
        F c[3] = {r, g, b};
        for (F& x : c) {
            const F v = vmath::max0(x) * s.gain;
            if (s.octaves) {
                vmath::IntOf<F> listed;
                x = octave_value(*s.octaves, v, listed);
                if (vmath::any(listed == 0))
                    x = listed != 0 ? x : custom_result(s, v, color::log2(v));
                continue;
            }
            const F l = color::log2(v);
            if (!s.table) {
                x = custom_result(s, v, l);
                continue;
            }
            const PiecewiseTable& t = *s.table;
            const auto listed = (l >= t.low) & (l <= t.high);
            x = piecewise_value(t, listed ? l : vmath::splat<F>(t.low));
            if (vmath::any(listed == 0)) x = listed ? x : custom_result(s, v, l);
        }
        colorfulness(s.col, c[0], c[1], c[2]);
        r = c[0];
        g = c[1];
        b = c[2];
    }
};

// The standard path: a contrast S-curve on the encoded value with a highlight roll-off and a
// shadow toe. Each channel's result depends on its scaled value alone, so a picture's pixels read
// it from a table built per operation (engine/ops/piecewise_table.h).
struct StandardProfileSettings {
    float gain = 1.0f, col = 1.0f;
    float s_curve = 0.0f;  // s
    float lift = 0.0f;     // k
    float rolloff = 0.0f;  // hr
    float knee = 1.0f, span = 0.0f;
    float toe = 0.0f;
    // The result over the scaled value's octaves, else over its stops; values outside, or all
    // when both are absent, take the formula.
    const OctaveTable* octaves = nullptr;
    const PiecewiseTable* table = nullptr;
};

// The encoded value after the roll-off (or the clamp at 1) for the scaled value v.
template <class F>
TERVIX_LANE_INLINE F standard_rolled(const StandardProfileSettings& s, F v) {
    const F e = color::encode(v);
    if (s.rolloff <= 0.0f) return e < 1.0f ? e : vmath::splat<F>(1.0f);
    const F rolled = s.knee + s.span * (1.0f - vmath::exp(-(e - s.knee) / s.span));
    return e > s.knee ? rolled : e;
}

// The S-curve and lift on the rolled value, before its clamp.
template <class F>
TERVIX_LANE_INLINE F standard_shaped(const StandardProfileSettings& s, F v) {
    return v + s.s_curve * (v * v * (3.0f - 2.0f * v) - v) + s.lift * (1.0f - v);
}

// One channel's result for its scaled value v.
template <class F>
TERVIX_LANE_INLINE F standard_result(const StandardProfileSettings& s, F v) {
    F f = vmath::clamp01(standard_shaped(s, standard_rolled(s, v)));
    const F under = 1.0f - f;
    f = f - s.toe * f * (under * under * under);
    return color::decode(f);
}

struct StandardProfileLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const StandardProfileSettings& s, F& r, F& g, F& b,
                                       F&) const {
        F c[3] = {r, g, b};
        for (F& x : c) {
            const F v = vmath::max0(x) * s.gain;
            if (s.octaves) {
                vmath::IntOf<F> listed;
                x = octave_value(*s.octaves, v, listed);
                if (vmath::any(listed == 0)) x = listed != 0 ? x : standard_result(s, v);
                continue;
            }
            if (!s.table) {
                x = standard_result(s, v);
                continue;
            }
            const PiecewiseTable& t = *s.table;
            const F l = color::log2(v);
            const auto listed = (l >= t.low) & (l <= t.high);
            x = piecewise_value(t, listed ? l : vmath::splat<F>(t.low));
            if (vmath::any(listed == 0)) x = listed ? x : standard_result(s, v);
        }
        colorfulness(s.col, c[0], c[1], c[2]);
        r = c[0];
        g = c[1];
        b = c[2];
    }
};

// ---- the colour node ----

struct StandardColorSettings {
    float gr = 1.0f, gg = 1.0f, gb = 1.0f;  // white balance gains
    float gain = 1.0f;                      // 2^exposure
    float contrast = 1.0f;                  // p
    color::UniformPower contrast_power;     // p with its table
    float saturation = 0.0f, vibrance = 0.0f;
};

// max and min that pass over a NaN operand.
template <class F>
TERVIX_LANE_INLINE F max_number(F a, F b) {
    return a != a ? b : (b > a ? b : a);
}
template <class F>
TERVIX_LANE_INLINE F min_number(F a, F b) {
    return a != a ? b : (b < a ? b : a);
}

struct StandardColorLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const StandardColorSettings& s, F& r, F& g, F& b, F&) const {
        r = s.gain * s.gr * r;
        g = s.gg * g * s.gain;
        b = s.gain * s.gb * b;
        F y = color::luma(r, g, b);
        if (s.contrast != 1.0f) {
            const F m = color::encode(y);
            const F f = color::decode(color::contrast_curve(m, s.contrast_power)) / y;
            const auto change = (y > kMinLuma) & (m < 1.0f);
            r = change ? r * f : r;
            g = change ? g * f : g;
            b = change ? b * f : b;
            y = color::luma(r, g, b);
        }
        const F hi = max_number(max_number(r, g), b);
        const F lo = min_number(min_number(r, g), b);
        const F mag = vmath::abs(hi);
        const F q =
            vmath::clamp01((hi - lo) / (mag > 0.000001f ? mag : vmath::splat<F>(0.000001f)));
        const F v = ((1.0f - q) * s.vibrance + 1.0f) * (s.saturation + 1.0f);
        r = y + (r - y) * v;
        g = y + (g - y) * v;
        b = y + (b - y) * v;
    }
};

// ---- channel extract ----

enum class ExtractChannel : std::uint8_t { Red, Green, Blue, Luma };

struct ChannelExtractLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ExtractChannel& c, F& r, F& g, F& b, F&) const {
        const F grey = c == ExtractChannel::Red     ? r
                       : c == ExtractChannel::Green ? g
                       : c == ExtractChannel::Blue  ? b
                                                    : color::luma(r, g, b);
        r = grey;
        g = grey;
        b = grey;
    }
};
}  // namespace tervix::engine::tone_color_lanes

namespace tervix::engine {

// The row loops: the tone profile's three paths in tone_color_loops_profiles_<set>.cpp, split tone,
// the colour node and channel extract in tone_color_loops_color_<set>.cpp.
TERVIX_EXTERN_LANE_ROWS(avx2, tone_color_lanes::FilmProfileSettings,
                        tone_color_lanes::FilmProfileLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, tone_color_lanes::CustomProfileSettings,
                        tone_color_lanes::CustomProfileLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, tone_color_lanes::StandardProfileSettings,
                        tone_color_lanes::StandardProfileLanes);
TERVIX_EXTERN_LANE_ROWS(portable, tone_color_lanes::FilmProfileSettings,
                        tone_color_lanes::FilmProfileLanes);
TERVIX_EXTERN_LANE_ROWS(portable, tone_color_lanes::CustomProfileSettings,
                        tone_color_lanes::CustomProfileLanes);
TERVIX_EXTERN_LANE_ROWS(portable, tone_color_lanes::StandardProfileSettings,
                        tone_color_lanes::StandardProfileLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, tone_color_lanes::SplitToneSettings,
                        tone_color_lanes::SplitToneLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, tone_color_lanes::StandardColorSettings,
                        tone_color_lanes::StandardColorLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, tone_color_lanes::ExtractChannel,
                        tone_color_lanes::ChannelExtractLanes);
TERVIX_EXTERN_LANE_ROWS(portable, tone_color_lanes::SplitToneSettings,
                        tone_color_lanes::SplitToneLanes);
TERVIX_EXTERN_LANE_ROWS(portable, tone_color_lanes::StandardColorSettings,
                        tone_color_lanes::StandardColorLanes);
TERVIX_EXTERN_LANE_ROWS(portable, tone_color_lanes::ExtractChannel,
                        tone_color_lanes::ChannelExtractLanes);

}  // namespace tervix::engine
