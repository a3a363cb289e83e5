// The lane kernels of the core colour operations that compute powers: exposure, levels, colour
// balance and tone mask. Each is written once over a lane type (see map_pixel_lanes in
// engine/ops/pixel_kernels.h): the operation runs it on groups of pixels, its one-pixel function
// (exposure_pixel, levels_channel, ...) on one, with the same bits. They sit in a header so that
// tests can also run them over a lane type whose powers are the C library's.
#pragma once

#include <functional>
#include <memory>

#include "engine/ops/color_ops.h"
#include "engine/ops/piecewise_table.h"

namespace tervix::engine {

// ---- tables of one variable ----

// The colour operations' functions of one channel value (or of the luma) as tables over octaves
// 2^-14 up to 2^4 with 1024 nodes per octave, within 1e-8 + 2e-6 |f| of their formulas where they
// hold a value; values outside (0 and below, NaN, infinite, below 2^-14, from 16 up) and in marked
// bins (kinks, see tabulate_octaves_marked) take the formulas.
inline constexpr int kColorTableLowOctave = -14;
inline constexpr int kColorTableHighOctave = 4;
inline constexpr int kColorTableShift = 13;
inline constexpr TableTolerance kColorTableTolerance{1e-8f, 2e-6f};
// Each table is made once for its kind and the settings' numbers it depends on (cached_table).
enum class ColorTableKind : std::uint32_t { ExposureTone = 1, ExposureContrast, Levels };
inline std::shared_ptr<const OctaveTable> color_table(ColorTableKind kind,
                                                      std::span<const float> key,
                                                      const std::function<float(float)>& f,
                                                      const BranchFn& branches) {
    return cached_table(
        static_cast<std::uint32_t>(kind), key, [&]() -> std::shared_ptr<const OctaveTable> {
            auto t =
                tabulate_octaves_marked(f, branches, kColorTableLowOctave, kColorTableHighOctave,
                                        kColorTableShift, kColorTableTolerance);
            if (!t) return nullptr;
            return std::make_shared<const OctaveTable>(std::move(*t));
        });
}

// The first `count` values of n (at most kMax) through a channel table with the formula `direct`
// (octave_values_or_n); 0 and below (NaN included) are the value at 0. table_channels takes a
// whole array.
template <int kMax, class F, class Direct>
TERVIX_LANE_INLINE void table_channels_n(const OctaveTable& t, float at_zero, F* n, int count,
                                         const Direct& direct) {
    decltype(n[0] > 0.0f) positive[kMax];
    F v[kMax];
    for (int k = 0; k < count; ++k) positive[k] = n[k] > 0.0f;
    // The other lanes read the table's NaN past its nodes and are set to the value at 0: their
    // index is not held up by a choice first.
    octave_values_or_n(t, n, v, positive, count, direct);
    for (int k = 0; k < count; ++k) n[k] = positive[k] ? v[k] : vmath::splat<F>(at_zero);
}
template <class F, std::size_t N, class Direct>
TERVIX_LANE_INLINE void table_channels(const OctaveTable& t, float at_zero, F (&n)[N],
                                       const Direct& direct) {
    table_channels_n<static_cast<int>(N)>(t, at_zero, n, static_cast<int>(N), direct);
}

// ---- exposure ----

// The tone step of a linear luma y, stage by stage: the encoded luma c, the contrast curve, the
// whites and blacks (v1), the shadows (their max's argument `shade` and v2), the highlights (their
// max's argument `light`) and the result v3 before its clamp at 0. The stages are kept so that
// the table builder can tell which branches a luma takes (exposure_tone_branches).
template <class F>
struct ExposureToneStages {
    F c, v1, shade, v2, light, v3;
};
template <class F>
TERVIX_LANE_INLINE ExposureToneStages<F> exposure_tone_stages(const ExposureSettings& s, F y) {
    ExposureToneStages<F> st;
    F c = color::encode(y);
    if (s.contrast != 1.0f) c = c < 1.0f ? color::contrast_curve(c, s.contrast_power) : c;
    st.c = c;
    // Divisions by constants as products with their reciprocals (a division costs several
    // multiplications; the weights move by an ulp at most).
    const F ww = color::smoothstep(vmath::clamp01((c - 0.3f) * (1.0f / 0.7f)));
    const F wb = color::smoothstep(vmath::clamp01(2.0f * c));
    const F ws = color::smoothstep(vmath::clamp01(c * (1.0f / 0.55f)));
    const F wh = color::smoothstep(vmath::clamp01((c - 0.35f) * (1.0f / 0.65f)));
    const float kb = s.blacks > 0.0f ? 0.05f : 0.12f;
    st.v1 = c + 0.12f * s.whites * ww + s.blacks * (1.0f - wb) * kb;
    st.shade = s.shadows > 0.0f ? 0.5f - st.v1 : st.v1;
    const float ks = s.shadows > 0.0f ? 0.5f : 0.8f;
    st.v2 = st.v1 + s.shadows * (1.0f - ws) * vmath::max0(st.shade) * ks;
    st.light = s.highlights > 0.0f ? 1.0f - st.v2 : st.v2 - 0.5f;
    const F u = s.highlights > 0.0f ? vmath::max0(st.light) : 0.06f + 0.45f * vmath::max0(st.light);
    st.v3 = st.v2 + s.highlights * wh * u;
    return st;
}

// The tone step's factor for a luma y: its new luma over y, by the formula.
template <class F>
TERVIX_LANE_INLINE F exposure_tone_factor(const ExposureSettings& s, F y) {
    return color::decode(vmath::max0(exposure_tone_stages(s, y).v3)) / y;
}

// The colour contrast of one linear channel value before the luma is restored, by the formula.
template <class F>
TERVIX_LANE_INLINE F exposure_contrast_channel(const ExposureSettings& s, F x) {
    const F e = color::encode(vmath::max0(x));
    return color::decode(e < 1.0f ? color::contrast_curve(e, s.color_contrast_power) : e);
}

// Which branches of their formulas a luma takes in the tone step and a channel value in the
// colour contrast (for their tables).
std::uint32_t exposure_tone_branches(const ExposureSettings& s, float y);
std::uint32_t exposure_contrast_branches(const ExposureSettings& s, float x);

// The per-pixel step over a lane type with the parts these settings use chosen at compile time:
// the tone step (kTone), the colour contrast (kContrast), and whether their values come from the
// settings' tables (kTables: lane types with tables only, and both tables built) or from the
// formulas. Lanes whose luma is too small for the tone step (or whose colours cannot be rescaled
// by the colour contrast) keep their values: the step is computed for every lane and chosen per
// lane. ExposureLanes chooses the parts at run time; the operation's step is built with the parts
// its settings use, so that its loop holds no test of the settings. Both give the same bits.
template <bool kTone, bool kContrast, bool kTables>
struct ExposureLanesOf {
    // Sixteen-lane rows' arithmetic outweighs their memory traffic (kCachedStoresOf): stored past
    // the caches they ran up to 15% slower on four cores and 3-7% on eight or thirteen; eight-lane
    // rows, staged, ran a fifth slower stored through them.
    static constexpr int kCachedStoresFromLanes = 16;
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ExposureSettings& s, F& r, F& g, F& b, F&) const {
        detail::one_group(*this, s, r, g, b);
    }
    // M groups of lanes at once, each through the same operations as alone (the same bits): their
    // chains are independent, so the processor overlaps them, and one test per table finds every
    // lane that needs a formula.
    template <class F, std::size_t M>
    TERVIX_LANE_INLINE void groups(const ExposureSettings& s, F (&r)[M], F (&g)[M],
                                   F (&b)[M]) const {
        run<static_cast<int>(M)>(s, r, g, b, static_cast<int>(M));
    }
    // Eight-lane rows run in runs of eight groups held in memory (StagedLaneKernel), each stage a
    // loop of short steps: the processor overlaps the table reads of several groups, where one
    // group's whole chain at a time left it waiting on each read in turn.
    static constexpr int kStagedGroups = 8;
    template <class F>
    TERVIX_LANE_INLINE void staged(const ExposureSettings& s, F* r, F* g, F* b, int n) const {
        run<kStagedGroups>(s, r, g, b, n);
    }
    // n groups (at most kMax), stage by stage.
    template <int kMax, class F>
    TERVIX_LANE_INLINE static void run(const ExposureSettings& s, F* r, F* g, F* b, int n);
};

template <bool kTone, bool kContrast, bool kTables>
template <int kMax, class F>
TERVIX_LANE_INLINE void ExposureLanesOf<kTone, kContrast, kTables>::run(const ExposureSettings& s,
                                                                        F* r, F* g, F* b, int n) {
    using Mask = decltype(F{} > 0.0f);
    for (int m = 0; m < n; ++m) {
        r[m] = r[m] * s.gain;
        g[m] = g[m] * s.gain;
        b[m] = b[m] * s.gain;
    }
    if constexpr (kTone) {
        F y[kMax], f[kMax];
        Mask lit[kMax];
        for (int m = 0; m < n; ++m) {
            y[m] = color::luma(r[m], g[m], b[m]);
            lit[m] = y[m] > 0.000001f;
        }
        const auto formula = [&](F v) TERVIX_LANE_LAMBDA { return exposure_tone_factor(s, v); };
        // Unlit lanes keep their values whatever factor they get, so the table read needs
        // nothing of them and their index is not held up by a choice first; the formula takes
        // them at 1, a luma it is defined for.
        if constexpr (kTables) {
            octave_values_or_n(*s.tone_table, y, f, lit, n, formula);
        } else {
            for (int m = 0; m < n; ++m) f[m] = formula(lit[m] ? y[m] : vmath::splat<F>(1.0f));
        }
        for (int m = 0; m < n; ++m) {
            r[m] = lit[m] ? r[m] * f[m] : r[m];
            g[m] = lit[m] ? g[m] * f[m] : g[m];
            b[m] = lit[m] ? b[m] * f[m] : b[m];
        }
    }
    if constexpr (kContrast) {
        F c[3 * kMax];
        for (int m = 0; m < n; ++m) {
            c[3 * m] = r[m];
            c[3 * m + 1] = g[m];
            c[3 * m + 2] = b[m];
        }
        const auto formula = [&](F v)
                                 TERVIX_LANE_LAMBDA { return exposure_contrast_channel(s, v); };
        if constexpr (kTables)
            table_channels_n<3 * kMax>(*s.contrast_table, s.contrast_at_zero, c, 3 * n, formula);
        else
            for (int k = 0; k < 3 * n; ++k) c[k] = formula(c[k]);
        for (int m = 0; m < n; ++m) {
            const F k = color::luma(r[m], g[m], b[m]);
            const F o = color::luma(c[3 * m], c[3 * m + 1], c[3 * m + 2]);
            const F f = k / o;
            const auto keep_luma = (k > 0.000001f) & (o > 0.000001f);
            r[m] = keep_luma ? c[3 * m] * f : r[m];
            g[m] = keep_luma ? c[3 * m + 1] * f : g[m];
            b[m] = keep_luma ? c[3 * m + 2] * f : b[m];
        }
    }
}

// True when the settings' tables serve every part they use.
inline bool exposure_tables_built(const ExposureSettings& s) {
    return (!s.tone || s.tone_table) && (s.color_contrast == 1.0f || s.contrast_table);
}

// The parts chosen at run time; exposure_pixel runs it on one pixel.
struct ExposureLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ExposureSettings& s, F& r, F& g, F& b, F& a) const {
        if constexpr (color::detail::kTableLanes<F>) {
            if (exposure_tables_built(s)) {
                run<true>(s, r, g, b, a);
                return;
            }
        }
        run<false>(s, r, g, b, a);
    }
    template <bool kTables, class F>
    TERVIX_LANE_INLINE static void run(const ExposureSettings& s, F& r, F& g, F& b, F& a) {
        const bool contrast = s.color_contrast != 1.0f;
        if (s.tone && contrast)
            ExposureLanesOf<true, true, kTables>{}(s, r, g, b, a);
        else if (s.tone)
            ExposureLanesOf<true, false, kTables>{}(s, r, g, b, a);
        else if (contrast)
            ExposureLanesOf<false, true, kTables>{}(s, r, g, b, a);
        else
            ExposureLanesOf<false, false, kTables>{}(s, r, g, b, a);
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
// One channel by the formula.
template <class F>
TERVIX_LANE_INLINE F levels_formula(const LevelsSettings& s, F x) {
    return levels_output(s, levels_points(s, color::encode(vmath::max0(x))));
}

// Which branches of the formula a channel value takes (for the table).
std::uint32_t levels_branches(const LevelsSettings& s, float x);

// Three channels from the settings' table where it holds the values (kTables: lane types with
// tables only, and the table built), else by the formula.
template <bool kTables, class F>
TERVIX_LANE_INLINE void levels_values_of(const LevelsSettings& s, F (&n)[3]) {
    const auto formula = [&](F z) TERVIX_LANE_LAMBDA { return levels_formula(s, z); };
    if constexpr (kTables)
        table_channels(*s.table, s.at_zero, n, formula);
    else
        for (F& x : n) x = formula(x);
}
// The same with the table's use chosen at run time.
template <class F>
TERVIX_LANE_INLINE void levels_values(const LevelsSettings& s, F (&n)[3]) {
    if constexpr (color::detail::kTableLanes<F>) {
        if (s.table) {
            levels_values_of<true>(s, n);
            return;
        }
    }
    levels_values_of<false>(s, n);
}

// The lane kernel with the table's use chosen at compile time (the operation's loop: no test of
// the settings per pixel group) or at run time (LevelsLanes; levels_channel runs the same steps
// on one value). All give the same bits.
template <bool kTables>
struct LevelsLanesOf {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const LevelsSettings& s, F& r, F& g, F& b, F&) const {
        F n[3] = {r, g, b};
        levels_values_of<kTables>(s, n);
        r = n[0];
        g = n[1];
        b = n[2];
    }
};
struct LevelsLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const LevelsSettings& s, F& r, F& g, F& b, F&) const {
        F n[3] = {r, g, b};
        levels_values(s, n);
        r = n[0];
        g = n[1];
        b = n[2];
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
