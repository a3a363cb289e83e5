// The lane kernel of the curves operation (engine/ops/curves.cpp) with its settings record and
// helpers. Private to the operation: curves.cpp prepares the settings and runs the kernel, whose
// row loops (large functions: every curve evaluation inlined) are compiled one to a file in
// curves_loops_<path>[_luma]_<set>.cpp, which keeps the translation units of the build small.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/ops/piecewise_table.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/params/curves.h"
#include "engine/tone_curve.h"
#include "engine/vmath.h"

namespace tervix::engine::curves_lanes {

constexpr float kMinSegment = 1e-6f;
constexpr float kMinSpread = 0.000001f;
constexpr float kMinLuma = 0.000001f;

// A spline of at most kSmallPoints points laid out for lanes: x, y and slopes each in a
// register-sized array (padded with zeros), read by permutation instead of gathers.
constexpr std::size_t kSmallPoints = 8;
struct SmallSpline {
    alignas(32) float x[16] = {};
    alignas(32) float y[16] = {};
    alignas(32) float m[16] = {};
};

// A curve of Bezier knots laid out for lanes: per knot its position and knot_slope; per segment
// (from knot i to i + 1) its width as curve_value_at takes it, whether it is a Bezier segment (1)
// or a Hermite one (0), and its inner control points (bezier_controls). Each lane reads its
// segment's entries by index.
struct KnotLanes {
    std::vector<float> x, y, slope;                    // per knot
    std::vector<float> width, bezier, x1, x2, y1, y2;  // per segment
};

// The lanes layout of a curve of two knots or more.
KnotLanes knot_lanes(std::span<const BezierKnot> knots);

// A prepared curve (null when absent), its value at input 1 and, for a small spline or a curve of
// Bezier knots, its lanes layout.
struct CurveRef {
    const CurveModel* model = nullptr;
    float value_at_one = 1.0f;
    const SmallSpline* small = nullptr;
    const KnotLanes* knots = nullptr;
};

// curve_value_at over lanes with the very operations of the one-value evaluator, so every lane
// has its bits: the segment of each lane is the count of inner knots below its value, a Hermite
// segment is evaluated as there, and a Bezier segment's parameter is found by the same Newton
// steps, a lane leaving them where the one-value evaluator stops (a vanishing slope). Flat beyond
// both ends; a NaN gives the last knot's value.
template <class F>
TERVIX_LANE_INLINE F knots_value(const KnotLanes& k, F x) {
    using I = vmath::IntOf<F>;
    const std::size_t n = k.x.size();
    I below = vmath::splat<I>(0);
    for (std::size_t j = 1; j + 1 < n; ++j)
        below = below + (k.x[j] < x ? vmath::splat<I>(1) : vmath::splat<I>(0));
    const F h = vmath::gather<F>(k.width.data(), below);
    const F x0 = vmath::gather<F>(k.x.data(), below);
    const F y0 = vmath::gather<F>(k.y.data(), below);
    const F y3 = vmath::gather<F>(k.y.data() + 1, below);
    const F t = (x - x0) / h;
    const F m0 = vmath::gather<F>(k.slope.data(), below);
    const F m1 = vmath::gather<F>(k.slope.data() + 1, below);
    const F t2 = t * t;
    const F t3 = t2 * t;
    F inside = (2.0f * t3 - 3.0f * t2 + 1.0f) * y0 + (t3 - 2.0f * t2 + t) * h * m0 +
               (3.0f * t2 - 2.0f * t3) * y3 + (t3 - t2) * h * m1;
    const auto bezier = vmath::gather<F>(k.bezier.data(), below) != 0.0f;
    if (vmath::any(bezier)) {
        const F x1 = vmath::gather<F>(k.x1.data(), below);
        const F x2 = vmath::gather<F>(k.x2.data(), below);
        const F x3 = vmath::gather<F>(k.x.data() + 1, below);
        const auto curve = [](F p0, F p1, F p2, F p3, F s) TERVIX_LANE_LAMBDA {
            const F u = 1.0f - s;
            return u * u * u * p0 + 3.0f * u * u * s * p1 + 3.0f * u * s * s * p2 + s * s * s * p3;
        };
        I active = bezier ? vmath::splat<I>(-1) : vmath::splat<I>(0);
        F s = t;
        for (int step = 0; step < kBezierNewtonSteps; ++step) {
            const F u = 1.0f - s;
            const F d =
                3.0f * u * u * (x1 - x0) + 6.0f * u * s * (x2 - x1) + 3.0f * s * s * (x3 - x2);
            active = vmath::abs(d) < 1e-8f ? vmath::splat<I>(0) : active;
            if (!vmath::any(active != 0)) break;
            const F v = s - (curve(x0, x1, x2, x3, s) - x) / d;
            const F clamped =
                v < 0.0f ? vmath::splat<F>(0.0f) : (v > 1.0f ? vmath::splat<F>(1.0f) : v);
            const F next = active != 0 ? clamped : s;
            // A step that leaves s where it was would leave it there in every later step too:
            // once no lane moves, the remaining steps change no bit.
            if (!vmath::any(next != s)) break;
            s = next;
        }
        const F y1 = vmath::gather<F>(k.y1.data(), below);
        const F y2 = vmath::gather<F>(k.y2.data(), below);
        inside = bezier ? curve(y0, y1, y2, y3, s) : inside;
    }
    const float first_x = k.x.front(), first_y = k.y.front();
    const float last_x = k.x.back(), last_y = k.y.back();
    const F past_end = (x >= last_x) | (x != x) ? vmath::splat<F>(last_y) : inside;
    return x <= first_x ? vmath::splat<F>(first_y) : past_end;
}

// curve_model_value over lanes. The segment of each lane is the count of points after the first
// that lie below its value (kept in 0 .. n - 2: a NaN counts none), its ends read by index.
template <class F>
TERVIX_LANE_INLINE F model_value(const CurveModel& m, const SmallSpline* small, F x) {
    using I = vmath::IntOf<F>;
    if (m.knots) {
        constexpr int kN = vmath::LaneTraits<F>::kLanes;
        float xs[kN];
        std::memcpy(xs, &x, sizeof(F));
        for (float& v : xs) v = curve_value_at(*m.knots, v);
        F out;
        std::memcpy(&out, xs, sizeof(F));
        return out;
    }
    const PointList& p = m.points;
    const std::size_t n = p.size();
    if (n < 2) return x;
    const bool hermite = m.slopes && m.slopes->size() == n;
    I below = vmath::splat<I>(0);
    for (std::size_t k = 1; k + 1 < n; ++k)
        below = below + (p[k][0] < x ? vmath::splat<I>(1) : vmath::splat<I>(0));
    F x0, x1, y0, y1, m0 = vmath::splat<F>(0.0f), m1 = m0;
    if (small) {
        x0 = vmath::lookup8<F>(small->x, below);
        x1 = vmath::lookup8<F>(small->x + 1, below);
        y0 = vmath::lookup8<F>(small->y, below);
        y1 = vmath::lookup8<F>(small->y + 1, below);
        if (hermite) {
            m0 = vmath::lookup8<F>(small->m, below);
            m1 = vmath::lookup8<F>(small->m + 1, below);
        }
    } else {
        // Points are pairs of floats: x at 2i, y at 2i + 1.
        static_assert(sizeof(PointF) == 2 * sizeof(float));
        const float* xy = p.front().data();
        const I at = below + below;
        x0 = vmath::gather<F>(xy, at);
        x1 = vmath::gather<F>(xy + 2, at);
        y0 = vmath::gather<F>(xy + 1, at);
        y1 = vmath::gather<F>(xy + 3, at);
        if (hermite) {
            m0 = vmath::gather<F>(m.slopes->data(), below);
            m1 = vmath::gather<F>(m.slopes->data() + 1, below);
        }
    }
    const F span = x1 - x0;
    const F h = span > kMinSegment ? span : vmath::splat<F>(kMinSegment);
    const F t = (x - x0) / h;
    F inside;
    if (hermite) {
        const F t2 = t * t;
        const F t3 = t2 * t;
        inside = (2.0f * t3 - 3.0f * t2 + 1.0f) * y0 + (t3 - 2.0f * t2 + t) * h * m0 +
                 (3.0f * t2 - 2.0f * t3) * y1 + (t3 - t2) * h * m1;
    } else {
        inside = y0 + t * (y1 - y0);
    }
    const float first_x = p[0][0], first_y = p[0][1];
    const float last_x = p[n - 1][0], last_y = p[n - 1][1];
    const F past_end = x != x ? vmath::splat<F>(last_y) : inside;
    const F above = x >= last_x ? x - last_x + last_y : past_end;
    return x <= first_x ? x - first_x + first_y : above;
}

// The value after the curve for encoded values e (the line of slope 1 from the value at 1 above
// it).
template <class F>
TERVIX_LANE_INLINE F curve_at_encoded(const CurveRef& c, F e) {
    if (c.knots) return e >= 1.0f ? e - 1.0f + c.value_at_one : knots_value(*c.knots, e);
    return e >= 1.0f ? e - 1.0f + c.value_at_one : model_value(*c.model, c.small, e);
}

// One curve on linear values: through the encoding and back; with a value of 1 at 1, values at
// or above 1 are kept.
template <class F>
TERVIX_LANE_INLINE F apply_curve(const CurveRef& c, F x) {
    const F e = color::encode(vmath::max0(x));
    const F y = color::decode(vmath::max0(curve_at_encoded(c, e)));
    if (c.value_at_one != 1.0f) return y;
    return (x >= 1.0f) | (e >= 1.0f) ? x : y;
}

// The master curve m then the channel curve c on one channel, with one encoding and one decoding:
// c reads m's encoded result where apply_curve would encode m's decoded result again (the same
// value within the rounding of the transfer pair). Above 1 a curve with a value of 1 at 1 is the
// identity line, so only the input kept by both needs choosing, to keep its bits.
template <class F>
TERVIX_LANE_INLINE F apply_two_curves(const CurveRef& m, const CurveRef& c, F x) {
    const F e = color::encode(vmath::max0(x));
    const F y =
        color::decode(vmath::max0(curve_at_encoded(c, vmath::max0(curve_at_encoded(m, e)))));
    if (m.value_at_one != 1.0f || c.value_at_one != 1.0f) return y;
    return (x >= 1.0f) | (e >= 1.0f) ? x : y;
}

// The tables of one picture's curve steps, each over the linear value's octaves (see
// curves_tables in curves.cpp); null when a step is not taken. Lanes a table does not hold (below
// or above its octaves, NaN, in a marked bin) take the step's formula.
struct CurvesSettings {
    CurveRef rgb, r, g, b, luma;
    bool hue = false;                         // the master curve preserves hue
    const OctaveTable* master = nullptr;      // the master curve alone (apply_curve)
    const OctaveTable* single[3] = {};        // each channel's curve alone
    const OctaveTable* pair[3] = {};          // the master curve, then each channel's
    const OctaveTable* luma_table = nullptr;  // the luminance curve
    // The master curve on encoded values, at least 0 (the ends of a hue-preserving spread).
    const OctaveTable* master_encoded = nullptr;
    const color::TransferTables* transfer = &color::transfer_tables();
};

// The curve m, then c when given, on linear values (apply_curve, apply_two_curves): from the
// table, the formula (out of line) in the lanes it does not hold. Without a table (one the
// builder could not make, which pictures hardly ever meet) the formula is called out of line
// too: a kernel compiles one copy of it per lane set instead of one per step (up to seven, each
// taking more than a second of instrumented compile time), and the copies inlined at each step
// crowded the registers of the loops that have their tables. The operations are the same
// (floating-point contraction is off), so either way gives the same bits.
// R chooses how the lanes read the table (vmath::PairRead).
template <vmath::PairRead R, class F, std::size_t N, class Direct>
TERVIX_LANE_INLINE void table_or_formula(const OctaveTable* t, F (&x)[N], const Direct& direct) {
    if (t) {
        octave_values_or<R>(*t, x, direct);
    } else {
        for (F& v : x) v = detail::out_of_line(direct, v);
    }
}
template <vmath::PairRead R = vmath::PairRead::Gathers, class F, std::size_t N>
TERVIX_LANE_INLINE void curve_steps(const OctaveTable* t, const CurveRef& m, const CurveRef* c,
                                    F (&x)[N]) {
    table_or_formula<R>(t, x, [&m, c](auto v) TERVIX_LANE_LAMBDA {
        return c ? apply_two_curves(m, *c, v) : apply_curve(m, v);
    });
}
// The curve m on encoded values e, at least 0 (curve_at_encoded): from the table t (the
// master_encoded of the settings), the formula where it holds no value.
template <vmath::PairRead R = vmath::PairRead::Gathers, class F, std::size_t N>
TERVIX_LANE_INLINE void encoded_curve_values(const OctaveTable* t, const CurveRef& m, F (&e)[N]) {
    table_or_formula<R>(
        t, e, [&m](auto v) TERVIX_LANE_LAMBDA { return vmath::max0(curve_at_encoded(m, v)); });
}
template <class F>
TERVIX_LANE_INLINE F curve_step(const OctaveTable* t, const CurveRef& m, const CurveRef* c, F x) {
    F one[1] = {x};
    curve_steps(t, m, c, one);
    return one[0];
}

// The hue-preserving master curve: the largest and smallest encoded channels through the curve,
// the middle one placed between them where it was; per lane where the spread allows it, the
// plain curve elsewhere. The ends' values on the curve are read from the curve's table over
// encoded values and decoded with the middle channel: the largest and the smallest channel are
// then the plain curve at their encodings (apply_curve, kept at or above 1 as there) without a
// read of the table over linear values. The lanes that keep the plain curve (grey pixels, pixels
// at or above 1) read all three channels from that table, as the master curve alone does, only
// in a group with such a lane. M groups of lanes at once, each with the bits it has alone: a
// group is one long dependent chain (encodings, table reads, decodings), so the processor
// overlaps the groups' chains.
template <vmath::PairRead R, class F, std::size_t M>
TERVIX_LANE_INLINE void master_hue(const CurvesSettings& s, F (&r)[M], F (&g)[M], F (&b)[M]) {
    const color::TransferTables& pair = *s.transfer;
    const F zero = vmath::splat<F>(0.0f), one = vmath::splat<F>(1.0f);
    F enc[3 * M];
    for (std::size_t k = 0; k < M; ++k) {
        enc[3 * k] = vmath::max0(r[k]);
        enc[3 * k + 1] = vmath::max0(g[k]);
        enc[3 * k + 2] = vmath::max0(b[k]);
    }
    color::encode_each_by(pair, enc);
    // Per group the largest, smallest and middle encoded value: the encodings are never NaN (max0
    // gives 0 for it).
    F e_hi[M], e_lo[M], e_mid[M], spread_ends[2 * M];
    for (std::size_t k = 0; k < M; ++k) {
        const F er = enc[3 * k], eg = enc[3 * k + 1], eb = enc[3 * k + 2];
        const F top_rg = er > eg ? er : eg, bottom_rg = er < eg ? er : eg;
        e_hi[k] = top_rg > eb ? top_rg : eb;
        e_lo[k] = bottom_rg < eb ? bottom_rg : eb;
        e_mid[k] = top_rg < eb ? top_rg : (bottom_rg > eb ? bottom_rg : eb);
        spread_ends[2 * k] = e_hi[k];
        spread_ends[2 * k + 1] = e_lo[k];
    }
    // Each step for every group before the next, so that the groups' chains run side by side.
    encoded_curve_values<R>(s.master_encoded, s.rgb, spread_ends);
    // Per group each channel's value, encoded, then decoded: the largest channel's is the curve
    // at the largest value, the smallest channel's at the smallest, the middle one's placed
    // between them where it was. The largest channel is the first in R, G, B order at the largest
    // value, the smallest the first of the other two at the smallest: told by the values alone,
    // which holds wherever the three are not all equal (those lanes keep the plain curve). A
    // channel at an end that the plain curve keeps (at or above 1) is marked by an encoded value
    // of -1, whose decoding is the only negative one.
    F out[3 * M], plain[M];
    for (std::size_t k = 0; k < M; ++k) {
        const F top = spread_ends[2 * k], bottom = spread_ends[2 * k + 1];
        const F middle =
            vmath::max0(bottom + (e_mid[k] - e_lo[k]) / (e_hi[k] - e_lo[k]) * (top - bottom));
        const F er = enc[3 * k], eg = enc[3 * k + 1], eb = enc[3 * k + 2];
        const auto r_hi = er == e_hi[k], r_lo = er == e_lo[k];
        const auto g_hi = (eg == e_hi[k]) & (er < e_hi[k]);
        const auto g_lo = (eg == e_lo[k]) & (er > e_lo[k]);
        const auto b_hi = (er < e_hi[k]) & (eg < e_hi[k]);
        const auto b_lo = (er > e_lo[k]) & (eg > e_lo[k]);
        out[3 * k] = r_hi ? top : (r_lo ? bottom : middle);
        out[3 * k + 1] = g_hi ? top : (g_lo ? bottom : middle);
        out[3 * k + 2] = b_hi ? top : (b_lo ? bottom : middle);
        const auto at_or_above_one = [](F x, F e)
                                         TERVIX_LANE_LAMBDA { return (x >= 1.0f) | (e >= 1.0f); };
        const auto r_high = at_or_above_one(r[k], er), g_high = at_or_above_one(g[k], eg),
                   b_high = at_or_above_one(b[k], eb);
        const auto spread = e_hi[k] - e_lo[k] > kMinSpread;
        if (s.rgb.value_at_one == 1.0f) {
            const F kept = vmath::splat<F>(-1.0f);
            out[3 * k] = (r_hi | r_lo) & r_high ? kept : out[3 * k];
            out[3 * k + 1] = (g_hi | g_lo) & g_high ? kept : out[3 * k + 1];
            out[3 * k + 2] = (b_hi | b_lo) & b_high ? kept : out[3 * k + 2];
            plain[k] = spread & ((r_high & g_high & b_high) == 0) ? zero : one;
        } else {
            plain[k] = spread ? zero : one;
        }
    }
    color::decode_each_by(pair, out);
    for (std::size_t k = 0; k < M; ++k) {
        F r_out = out[3 * k], g_out = out[3 * k + 1], b_out = out[3 * k + 2];
        if (s.rgb.value_at_one == 1.0f) {
            r_out = r_out < 0.0f ? r[k] : r_out;
            g_out = g_out < 0.0f ? g[k] : g_out;
            b_out = b_out < 0.0f ? b[k] : b_out;
        }
        const auto keeps_plain = plain[k] != 0.0f;
        if (vmath::any(keeps_plain)) {
            // Out of line: few groups need it, and inlined it would crowd the loop's registers.
            const auto plain_of = [&s](auto v) TERVIX_LANE_LAMBDA {
                return curve_step(s.master, s.rgb, nullptr, v);
            };
            r[k] = keeps_plain ? detail::out_of_line(plain_of, r[k]) : r_out;
            g[k] = keeps_plain ? detail::out_of_line(plain_of, g[k]) : g_out;
            b[k] = keeps_plain ? detail::out_of_line(plain_of, b[k]) : b_out;
        } else {
            r[k] = r_out;
            g[k] = g_out;
            b[k] = b_out;
        }
    }
}

// One picture's curves: the models of a curve set, their lanes layouts and tables, and the
// settings of the kernel, which point into them (so the record stays where it was made).
struct PreparedCurves {
    std::optional<CurveModel> models[5];  // master, red, green, blue, luminance
    SmallSpline small[5];
    KnotLanes knots[5];
    std::shared_ptr<const OctaveTable> tables[9];
    CurvesSettings settings;
};

// The curves of a set, the master curve hue-preserving when `hue` is set; null when the set has
// no curve.
std::unique_ptr<PreparedCurves> prepare_curves(CurveSet set, bool hue);

// The picture through its curves, on the given lane set.
RgbaImage curves_image(const RgbaImage& in, const PreparedCurves& curves,
                       vmath::LaneSet lanes = vmath::widest_lane_set());

// The paths a picture's colour channels take, chosen per picture: the master curve then each
// channel's curve sharing one encoding (MasterThen: a master curve that does not preserve hue);
// the hue-preserving master curve then each channel's own (Hue); each channel's own curve alone
// (Channels: no master curve).
enum class CurvesPath : std::uint8_t { MasterThen, Hue, Channels };

// The kernel for one path, then the luminance curve when there is one (kLuma). The paths with a
// master curve also run several groups at once (groups).
template <CurvesPath kPath, bool kLuma>
struct CurvesLanesOf {
    // Their encodings, table reads and decodings outweigh the memory traffic (kCachedStoresOf).
    static constexpr bool kCachedStores = true;
    template <class F>
    TERVIX_LANE_INLINE void operator()(const CurvesSettings& s, F& r, F& g, F& b, F&) const {
        detail::one_group(*this, s, r, g, b);
    }
    // Groups at once (kGroupsOf), whose chains the processor overlaps. The hue-preserving path
    // runs two of sixteen lanes (three or four ran slower: the decodings' tables held in
    // registers leave less room for a third chain) and three of eight (two or four ran slower);
    // the master curve then the channels' runs two of sixteen lanes (three ran slower) and one of
    // eight (two gained nothing). The channel curves alone, whose loop waits on memory more than
    // on its chains, gain nothing from it.
    static constexpr int kGroups = 2;
    static constexpr int kEightLaneGroups = kPath == CurvesPath::Hue ? 3 : 1;
    // Where the processor's loads are the cheaper road, sixteen lanes read the tables by loads
    // among the master curve's arithmetic (3-10% faster) and by gathers for the channel curves
    // alone (loads ran them 13% slower: their loop waits on memory).
    static constexpr vmath::PairRead kReads =
        kPath == CurvesPath::Channels ? vmath::PairRead::Gathers
                                      : vmath::PairRead::LoadsWhereCheaper;
    // M groups of lanes at once (lane_groups_interleaved), each with the bits it has alone.
    template <class F, std::size_t M>
    TERVIX_LANE_INLINE void groups(const CurvesSettings& s, F (&r)[M], F (&g)[M], F (&b)[M]) const
        requires(kPath != CurvesPath::Channels || M == 1) {
        if constexpr (kPath == CurvesPath::MasterThen) {
            // A channel with a curve of its own takes both curves from one table.
            const auto master_then = [&s](const CurveRef& c, const OctaveTable* pair, F(&x)[M])
                                         TERVIX_LANE_LAMBDA {
                                             if (!c.model)
                                                 curve_steps<kReads>(s.master, s.rgb, nullptr, x);
                                             else
                                                 curve_steps<kReads>(pair, s.rgb, &c, x);
                                         };
            master_then(s.r, s.pair[0], r);
            master_then(s.g, s.pair[1], g);
            master_then(s.b, s.pair[2], b);
        } else {
            if constexpr (kPath == CurvesPath::Hue) master_hue<kReads>(s, r, g, b);
            if (s.r.model) curve_steps<kReads>(s.single[0], s.r, nullptr, r);
            if (s.g.model) curve_steps<kReads>(s.single[1], s.g, nullptr, g);
            if (s.b.model) curve_steps<kReads>(s.single[2], s.b, nullptr, b);
        }
        if constexpr (kLuma) luma_curves(s, r, g, b);
    }
    // The luminance curve: each colour scaled by the curved luma over the luma.
    template <class F, std::size_t M>
    TERVIX_LANE_INLINE static void luma_curves(const CurvesSettings& s, F (&r)[M], F (&g)[M],
                                               F (&b)[M]) {
        F y[M], curved[M];
        for (std::size_t k = 0; k < M; ++k) curved[k] = y[k] = color::luma(r[k], g[k], b[k]);
        curve_steps<kReads>(s.luma_table, s.luma, nullptr, curved);
        for (std::size_t k = 0; k < M; ++k) {
            const F ratio = curved[k] / y[k];
            const auto lit = y[k] > kMinLuma;
            r[k] = lit ? r[k] * ratio : r[k];
            g[k] = lit ? g[k] * ratio : g[k];
            b[k] = lit ? b[k] * ratio : b[k];
        }
    }
};

}  // namespace tervix::engine::curves_lanes

namespace tervix::engine {

// The row loops, one file per path and lane set.
TERVIX_EXTERN_LANE_ROWS(avx2, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, true>);
TERVIX_EXTERN_LANE_ROWS(avx2, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, false>);
TERVIX_EXTERN_LANE_ROWS(avx2, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, true>);
TERVIX_EXTERN_LANE_ROWS(avx2, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, false>);
TERVIX_EXTERN_LANE_ROWS(avx2, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, true>);
TERVIX_EXTERN_LANE_ROWS(avx2, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, false>);
TERVIX_EXTERN_LANE_ROWS(portable, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, true>);
TERVIX_EXTERN_LANE_ROWS(portable, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, false>);
TERVIX_EXTERN_LANE_ROWS(portable, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, true>);
TERVIX_EXTERN_LANE_ROWS(portable, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, false>);
TERVIX_EXTERN_LANE_ROWS(portable, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, true>);
TERVIX_EXTERN_LANE_ROWS(portable, curves_lanes::CurvesSettings,
                        curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, false>);

// Sixteen lanes at a time (curves_loops_avx512.cpp).
TERVIX_EXTERN_AVX512_LANE_ROWS(
    curves_lanes::CurvesSettings,
    curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, true>);
TERVIX_EXTERN_AVX512_LANE_ROWS(
    curves_lanes::CurvesSettings,
    curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, false>);
TERVIX_EXTERN_AVX512_LANE_ROWS(curves_lanes::CurvesSettings,
                               curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, true>);
TERVIX_EXTERN_AVX512_LANE_ROWS(curves_lanes::CurvesSettings,
                               curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, false>);
TERVIX_EXTERN_AVX512_LANE_ROWS(
    curves_lanes::CurvesSettings,
    curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, true>);
TERVIX_EXTERN_AVX512_LANE_ROWS(
    curves_lanes::CurvesSettings,
    curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, false>);

}  // namespace tervix::engine
