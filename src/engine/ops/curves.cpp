// "tervix.curves": five point curves (the master curve over R, G and B, one per channel, and one
// over luminance) on the sRGB-encoded values, with an optional hue-preserving master curve.
//
// The curves are evaluated over lanes of pixels (engine/ops/pixel_kernels.h): a spline's segment
// is found per lane by counting the points below the value, its ends are read by index, then the
// segment is evaluated with the very operations of spline_value_at, so every lane has the bits of
// the one-value evaluator. A channel's lone curve is always computed so. Where a channel goes
// through the master curve and then its own, and for the luminance curve, the whole step (the
// transfer pair included) is read from tables built per operation (engine/ops/piecewise_table.h):
// over the linear value's octaves where the step bends only at powers of two, else over the
// encoded value with breaks at its bends, within 2e-7 + 1e-6 of the computed step; lanes the
// tables do not hold are computed.
#include <cstring>
#include <optional>

#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/piecewise_table.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/params/curves.h"
#include "engine/params/value_forms.h"
#include "engine/tone_curve.h"

namespace tervix::engine {

namespace {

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

// A prepared curve (null when absent), its value at input 1 and, for a small spline, its lanes
// layout.
struct CurveRef {
    const CurveModel* model = nullptr;
    float value_at_one = 1.0f;
    const SmallSpline* small = nullptr;
};

// Tables of the curves of one step through the transfer pair (curves_tables): over the linear
// input's octaves, and over the encoded input; lanes neither holds are computed.
struct CurveTables {
    const OctaveTable* octaves = nullptr;
    const PiecewiseTable* encoded = nullptr;
};

struct CurvesSettings {
    CurveRef rgb, r, g, b, luma;
    bool hue = false;  // the master curve preserves hue
    // Per colour channel, the master curve then the channel's curve; and the luminance curve.
    CurveTables pair[3];
    CurveTables luma_tables;
};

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

template <class F>
TERVIX_LANE_INLINE F select3(F index, F v0, F v1, F v2) {
    return index == 0.0f ? v0 : (index == 1.0f ? v1 : v2);
}

// The hue-preserving master curve: the largest and smallest encoded channels through the curve,
// the middle one placed between them where it was; per lane where the spread allows it, the
// plain curve elsewhere.
template <class F>
TERVIX_LANE_INLINE void master_hue(const CurvesSettings& s, F& r, F& g, F& b) {
    const F er = color::encode(vmath::max0(r));
    const F eg = color::encode(vmath::max0(g));
    const F eb = color::encode(vmath::max0(b));
    const F zero = vmath::splat<F>(0.0f), one = vmath::splat<F>(1.0f), two = vmath::splat<F>(2.0f);
    // Channel indices of the largest and the smallest (the first in R, G, B order on ties).
    const F hi = (er >= eg) & (er >= eb) ? zero : (eg >= eb ? one : two);
    const F lo_when_r = eg <= eb ? one : two;
    const F lo_when_g = er <= eb ? zero : two;
    const F lo_when_b = er <= eg ? zero : one;
    const F lo = select3(hi, lo_when_r, lo_when_g, lo_when_b);
    const F e_hi = select3(hi, er, eg, eb);
    const F e_lo = select3(lo, er, eg, eb);
    const F top = vmath::max0(curve_at_encoded(s.rgb, e_hi));
    const F bottom = vmath::max0(curve_at_encoded(s.rgb, e_lo));
    const F nr = apply_curve(s.rgb, r), ng = apply_curve(s.rgb, g), nb = apply_curve(s.rgb, b);
    const auto between = [&](F e) {
        return color::decode(vmath::max0(bottom + (e - e_lo) / (e_hi - e_lo) * (top - bottom)));
    };
    const auto at_or_above_one = [](F x, F e) { return (x >= 1.0f) | (e >= 1.0f); };
    const auto all_high = at_or_above_one(r, er) & at_or_above_one(g, eg) & at_or_above_one(b, eb);
    const auto spread = e_hi - e_lo > kMinSpread;
    const auto preserve = s.rgb.value_at_one == 1.0f ? spread & (all_high == 0) : spread;
    r = preserve & (hi != 0.0f) & (lo != 0.0f) ? between(er) : nr;
    g = preserve & (hi != 1.0f) & (lo != 1.0f) ? between(eg) : ng;
    b = preserve & (hi != 2.0f) & (lo != 2.0f) ? between(eb) : nb;
}

// The curve m, then c when given, on a linear value (apply_curve, apply_two_curves) from its
// tables: over the octaves, else over the encoded value (where values at and above 1 are kept when
// the curves keep them). `missing` is set in the lanes the tables do not hold (outside them, or
// NaN), whose result is meaningless.
template <class F>
TERVIX_LANE_INLINE F looked_up(const CurveTables& t, const CurveRef& m, const CurveRef* c, F x,
                               vmath::IntOf<F>& missing) {
    using I = vmath::IntOf<F>;
    const I none = vmath::splat<I>(0), all = vmath::splat<I>(-1);
    if (t.octaves) {
        I listed;
        const F y = octave_value(*t.octaves, x, listed);
        missing = listed != 0 ? none : all;
        return y;
    }
    if (!t.encoded) {
        missing = all;
        return x;
    }
    const F e = color::encode(vmath::max0(x));
    const auto listed = e <= t.encoded->high;
    const F y = piecewise_value(*t.encoded, listed ? e : vmath::splat<F>(t.encoded->low));
    if (m.value_at_one == 1.0f && (!c || c->value_at_one == 1.0f)) {
        const auto kept = (x >= 1.0f) | (e >= 1.0f);
        missing = (listed | kept) != 0 ? none : all;
        return kept ? x : y;
    }
    missing = listed ? none : all;
    return y;
}

// The curve m, then c when given, on a linear value: from the tables, computed in the lanes they
// do not hold.
template <class F>
TERVIX_LANE_INLINE F curves_tabled(const CurveTables& t, const CurveRef& m, const CurveRef* c,
                                   F x) {
    vmath::IntOf<F> missing;
    const F y = looked_up(t, m, c, x, missing);
    if (!vmath::any(missing)) return y;
    const F z = c ? apply_two_curves(m, *c, x) : apply_curve(m, x);
    return missing != 0 ? z : y;
}

// The master curve then the channel curve c (when present) on one channel.
template <class F>
TERVIX_LANE_INLINE F master_then(const CurvesSettings& s, const CurveRef& c, const CurveTables& t,
                                 F x) {
    if (!c.model) return apply_curve(s.rgb, x);
    return curves_tabled(t, s.rgb, &c, x);
}

struct CurvesLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const CurvesSettings& s, F& r, F& g, F& b, F&) const {
        if (s.rgb.model && !s.hue) {
            // Channel curves after the master curve share its encoding and decoding.
            r = master_then(s, s.r, s.pair[0], r);
            g = master_then(s, s.g, s.pair[1], g);
            b = master_then(s, s.b, s.pair[2], b);
        } else {
            if (s.rgb.model) master_hue(s, r, g, b);
            if (s.r.model) r = apply_curve(s.r, r);
            if (s.g.model) g = apply_curve(s.g, g);
            if (s.b.model) b = apply_curve(s.b, b);
        }
        if (s.luma.model) {
            const F y = color::luma(r, g, b);
            const F curved = curves_tabled(s.luma_tables, s.luma, nullptr, y);
            const F ratio = curved / y;
            const auto lit = y > kMinLuma;
            r = lit ? r * ratio : r;
            g = lit ? g * ratio : g;
            b = lit ? b * ratio : b;
        }
    }
};

// The curve's reference; a spline of at most kSmallPoints points also gets its lanes layout in
// `small`.
CurveRef ref_of(const std::optional<CurveModel>& m, SmallSpline& small) {
    if (!m) return {};
    CurveRef ref{&*m, m->value_at_one, nullptr};
    const std::size_t n = m->points.size();
    if (m->knots || n < 2 || n > kSmallPoints) return ref;
    const bool hermite = m->slopes && m->slopes->size() == n;
    for (std::size_t i = 0; i < n; ++i) {
        small.x[i] = m->points[i][0];
        small.y[i] = m->points[i][1];
        if (hermite) small.m[i] = (*m->slopes)[i];
    }
    ref.small = &small;
    return ref;
}

// Bins of a curve table per unit of the encoded input, and four times as many when those miss the
// tolerance.
constexpr std::size_t kTableBinsPerUnit = 4096;
// Samples per unit of the encoded input where crossings are looked for.
constexpr std::size_t kCrossingSamplesPerUnit = 512;
// The encoded inputs a curve table covers when the curves do not keep values at and above 1.
constexpr float kTableTop = 2.0f;

// The table of curve m, then c when given, on a linear value over e = enc(x) from 0 to 1 (to
// kTableTop when a curve moves values at 1), or none when it takes more pieces than a table holds
// or misses the tolerance. Pieces end at m's points, at 1 (where the curves turn into lines),
// where m reaches 0, 1 or one of c's points, and where the last curve reaches 0 or the end of the
// decoding's linear part.
std::optional<PiecewiseTable> curves_table(const CurveRef& m, const CurveRef* c) {
    const bool keeps = m.value_at_one == 1.0f && (!c || c->value_at_one == 1.0f);
    const float top = keeps ? 1.0f : kTableTop;
    const std::size_t bins = kTableBinsPerUnit * static_cast<std::size_t>(top);
    const std::size_t samples = kCrossingSamplesPerUnit * static_cast<std::size_t>(top);
    const auto master = [&](float e) { return curve_at_encoded(m, e); };
    const auto last = [&](float e) {
        return c ? curve_at_encoded(*c, vmath::max0(master(e))) : master(e);
    };
    std::vector<float> breaks;
    if (c) {
        std::vector<float> levels{0.0f, 1.0f};
        for (const PointF& p : c->model->points) levels.push_back(p[0]);
        breaks = level_crossings(master, 0.0f, top, levels, samples);
    }
    constexpr float kLastLevels[] = {0.0f, 0.04045f};
    for (const float b : level_crossings(last, 0.0f, top, kLastLevels, samples))
        breaks.push_back(b);
    for (const PointF& p : m.model->points) breaks.push_back(p[0]);
    breaks.push_back(1.0f);
    const auto value = [&](float e) { return color::decode(vmath::max0(last(e))); };
    for (const std::size_t n : {bins, 4 * bins})
        if (auto t = tabulate_piecewise(value, 0.0f, top, breaks, n)) return t;
    return std::nullopt;
}

// The octaves of the linear input a curve table over them covers: from 2^kLowestOctave up to 2
// (up to 1 when the curves bend between 1 and 2).
constexpr int kLowestOctave = -16;

// The table of curve m, then c when given, on a linear value over the octaves of the value, or
// none when the result bends between two nodes (a curve's kink away from the powers of two).
std::optional<OctaveTable> curves_octaves(const CurveRef& m, const CurveRef* c) {
    const auto value = [&](float x) { return c ? apply_two_curves(m, *c, x) : apply_curve(m, x); };
    for (const int high : {1, 0})
        if (auto t = tabulate_octaves(value, kLowestOctave, high)) return t;
    return std::nullopt;
}

// Both tables of one step (the encoded one for the lanes the octaves do not hold).
struct CurveTableSet {
    std::optional<OctaveTable> octaves;
    std::optional<PiecewiseTable> encoded;

    CurveTables refs() const {
        return {octaves ? &*octaves : nullptr, encoded ? &*encoded : nullptr};
    }
};

CurveTableSet curves_tables(const CurveRef& m, const CurveRef* c) {
    return {curves_octaves(m, c), curves_table(m, c)};
}

}  // namespace

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult curves(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto set = read_curves_points(exact_text_param(node.params, "points", "{}"));
    if (!set) return std::unexpected(EngineError::invalid_param(node.id, "points", set.error()));
    const std::string_view interp = set->interp ? std::string_view(*set->interp) : "";
    const bool tangent = interp == "tangent";
    const bool smooth = interp == "smooth";
    const auto build = [&](auto& points, auto& slopes, auto& handles) {
        return build_curve_model(tangent, smooth, std::move(points), std::move(slopes),
                                 std::move(handles));
    };
    const std::optional<CurveModel> models[] = {
        build(set->rgb, set->rgb_m, set->rgb_h), build(set->r, set->r_m, set->r_h),
        build(set->g, set->g_m, set->g_h), build(set->b, set->b_m, set->b_h),
        build(set->luma, set->luma_m, set->luma_h)};
    if (!models[0] && !models[1] && !models[2] && !models[3] && !models[4])
        return NodeValue{std::in_place_index<0>, std::move(*in)};
    SmallSpline small[5];
    CurvesSettings s;
    s.rgb = ref_of(models[0], small[0]);
    s.r = ref_of(models[1], small[1]);
    s.g = ref_of(models[2], small[2]);
    s.b = ref_of(models[3], small[3]);
    s.luma = ref_of(models[4], small[4]);
    s.hue = exact_text_param(node.params, "rgb_mode", "") == "hue";
    // Tables for what follows two curves one after the other, and for the luminance curve (its
    // result is divided by its input, so the transfer pair's rounding is not kept anyway); a
    // channel's lone curve keeps the exact bits of curve_model_value.
    // The tables are built on the pool, one task each.
    CurveTableSet tables[4];
    const CurveRef* channel[3] = {&s.r, &s.g, &s.b};
    parallel_for_each_row(4, [&](std::uint64_t k) {
        if (k == 3 && s.luma.model) tables[3] = curves_tables(s.luma, nullptr);
        if (k < 3 && s.rgb.model && !s.hue && channel[k]->model)
            tables[k] = curves_tables(s.rgb, channel[k]);
    });
    for (int k = 0; k < 3; ++k) s.pair[k] = tables[k].refs();
    s.luma_tables = tables[3].refs();
    return make_image_value(map_pixel_lanes(**in, s, CurvesLanes{}));
}

constexpr OpRow kRows[] = {
    {"tervix.curves", curves},
};

}  // namespace

std::span<const OpRow> curves_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
