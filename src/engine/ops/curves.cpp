// "tervix.curves": five point curves (the master curve over R, G and B, one per channel, and one
// over luminance) on the sRGB-encoded values, with an optional hue-preserving master curve.
//
// Each step a pixel's value takes (a curve with the transfer pair around it, or the master curve
// then a channel's sharing one encoding) is sampled once per render over the linear value's octaves
// (tabulate_octaves_marked, engine/ops/piecewise_table.h), and a hue-preserving master curve also
// over the encoded value's (the ends of a spread): 1024 nodes per octave from 2^-16 up to 2, read
// linearly between two nodes: within 2e-7 + 1e-6 |f| of the step's formula at the points
// the builder checks, within 1.5e-6 + 1e-6 |f| everywhere (steep or stretched Bezier handles make
// the formula's own last bits jitter by up to 1e-6 between the checked points). Bins with a
// kink the table would miss (a curve's point, a Bezier knot, a clamp) are marked, and their lanes,
// the lanes outside the octaves (zero and below, NaN, from 2 up) take the formula: spline_value_at
// or, for Bezier knots, curve_value_at with its Newton steps, over lanes with the bits of the
// one-value evaluators.
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/curves_kernels.h"
#include "engine/ops/families.h"
#include "engine/ops/piecewise_table.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/params/curves.h"
#include "engine/params/value_forms.h"
#include "engine/tone_curve.h"

// The kernel, its settings record and helpers (engine/ops/curves_kernels.h).
namespace tervix::engine::curves_lanes {

KnotLanes knot_lanes(std::span<const BezierKnot> k) {
    KnotLanes out;
    for (std::size_t i = 0; i < k.size(); ++i) {
        out.x.push_back(k[i].x);
        out.y.push_back(k[i].y);
        out.slope.push_back(knot_slope(k, i));
    }
    for (std::size_t i = 0; i + 1 < k.size(); ++i) {
        const float h = std::fmax(k[i + 1].x - k[i].x, 1e-6f);
        const bool bezier = k[i].outgoing || k[i + 1].incoming;
        const BezierControls c = bezier ? bezier_controls(k, i, h)
                                        : BezierControls{{k[i].x, k[i].x, k[i + 1].x, k[i + 1].x},
                                                         {k[i].y, k[i].y, k[i + 1].y, k[i + 1].y}};
        out.width.push_back(h);
        out.bezier.push_back(bezier ? 1.0f : 0.0f);
        out.x1.push_back(c.x[1]);
        out.x2.push_back(c.x[2]);
        out.y1.push_back(c.y[1]);
        out.y2.push_back(c.y[2]);
    }
    return out;
}

namespace {

// The curve's reference; a spline of at most kSmallPoints points also gets its lanes layout in
// `small`, a curve of Bezier knots its own in `knots`.
CurveRef ref_of(const std::optional<CurveModel>& m, SmallSpline& small, KnotLanes& knots) {
    if (!m) return {};
    CurveRef ref{&*m, m->value_at_one, nullptr, nullptr};
    if (m->knots && m->knots->size() >= 2) {
        knots = knot_lanes(*m->knots);
        ref.knots = &knots;
        return ref;
    }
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

// The octaves of the linear value the curve tables cover, from 2^kLowestOctave up to
// 2^kHighestOctave, with 2^(23 - kCurveTableShift) = 1024 nodes per octave: with fewer, the
// bright octaves (where a bin spans most in value) miss the tolerance in many bins.
constexpr int kLowestOctave = -16;
constexpr int kHighestOctave = 1;
constexpr int kCurveTableShift = 13;

// The segment of a curve that the encoded value e falls in (the count of inner points below it),
// at most 1023.
std::uint32_t segment_of(const CurveRef& c, float e) {
    const PointList& p = c.model->points;
    std::uint32_t below = 0;
    for (std::size_t k = 1; k + 1 < p.size() && below < 1023; ++k) below += p[k][0] < e ? 1 : 0;
    return below;
}

// The branches the step of curve m, then c when given, takes at the linear value x: where the
// encoding or decoding leaves its linear part, where a value passes 1 or 0, and the segment of
// each curve. A bin whose ends differ here may hold a kink of the step.
std::uint32_t step_branches(const CurveRef& m, const CurveRef* c, float x) {
    const float e = color::encode(std::fmax(x, 0.0f));
    const float y = curve_at_encoded(m, e);
    const bool taken[] = {x >= 1.0f, e >= 1.0f, x <= 0.0031308f, y < 0.0f, y >= 1.0f};
    std::uint32_t bits = branch_bits(taken) | segment_of(m, e) << 5;
    float last = y;
    if (c) {
        const float e2 = std::fmax(y, 0.0f);
        last = curve_at_encoded(*c, e2);
        const bool then[] = {last < 0.0f, last >= 1.0f};
        bits |= branch_bits(then) << 15 | segment_of(*c, e2) << 17;
    }
    return bits | static_cast<std::uint32_t>(last <= 0.04045f) << 27;
}

// The numbers a curve's tables are made from, each list after its length (-1 when absent).
void append_key(std::vector<float>& key, const CurveModel& m) {
    key.push_back(static_cast<float>(m.points.size()));
    for (const PointF& p : m.points) key.insert(key.end(), {p[0], p[1]});
    key.push_back(m.slopes ? static_cast<float>(m.slopes->size()) : -1.0f);
    if (m.slopes) key.insert(key.end(), m.slopes->begin(), m.slopes->end());
    key.push_back(m.knots ? static_cast<float>(m.knots->size()) : -1.0f);
    if (m.knots) {
        for (const BezierKnot& k : *m.knots) {
            key.insert(key.end(), {k.x, k.y});
            for (const std::optional<PointF>& h : {k.incoming, k.outgoing}) {
                key.push_back(h ? 1.0f : 0.0f);
                if (h) key.insert(key.end(), {(*h)[0], (*h)[1]});
            }
        }
    }
    key.push_back(m.value_at_one);
}

// The kinds of curve tables in the table cache (cached_table), apart from other operations'.
enum class CurveTableKind : std::uint32_t { Step = 0x43555201, StepPair, Encoded };

// The table of f over the curves' octaves, made once while the same curves are in use (the bands
// of one render and renders with unchanged curves share it).
std::shared_ptr<const OctaveTable> octave_table(CurveTableKind kind, const CurveRef& m,
                                                const CurveRef* c,
                                                const std::function<float(float)>& f,
                                                const BranchFn& branches) {
    std::vector<float> key;
    append_key(key, *m.model);
    if (c) append_key(key, *c->model);
    return cached_table(static_cast<std::uint32_t>(kind), key,
                        [&]() -> std::shared_ptr<const OctaveTable> {
                            auto t = tabulate_octaves_marked(f, branches, kLowestOctave,
                                                             kHighestOctave, kCurveTableShift, {});
                            if (!t) return nullptr;
                            return std::make_shared<const OctaveTable>(std::move(*t));
                        });
}

// The table of curve m, then c when given, on a linear value (apply_curve, apply_two_curves).
std::shared_ptr<const OctaveTable> step_table(const CurveRef& m, const CurveRef* c) {
    return octave_table(
        c ? CurveTableKind::StepPair : CurveTableKind::Step, m, c,
        [&](float x) { return c ? apply_two_curves(m, *c, x) : apply_curve(m, x); },
        [&](float x) { return step_branches(m, c, x); });
}

// The table of curve m on an encoded value, at least 0: the branches are where the value passes
// 1, where the curve's value passes 0 and the curve's segment.
std::shared_ptr<const OctaveTable> encoded_table(const CurveRef& m) {
    return octave_table(
        CurveTableKind::Encoded, m, nullptr,
        [&](float e) { return std::fmax(curve_at_encoded(m, e), 0.0f); },
        [&](float e) {
            const bool taken[] = {e >= 1.0f, curve_at_encoded(m, e) < 0.0f};
            return branch_bits(taken) | segment_of(m, e) << 2;
        });
}

template <CurvesPath kPath>
RgbaImage curves_image_on(const RgbaImage& in, const CurvesSettings& s, bool luma,
                          vmath::LaneSet lanes) {
    if (luma) return map_pixel_lanes(in, s, CurvesLanesOf<kPath, true>{}, lanes);
    return map_pixel_lanes(in, s, CurvesLanesOf<kPath, false>{}, lanes);
}

}  // namespace

std::unique_ptr<PreparedCurves> prepare_curves(CurveSet set, bool hue) {
    const std::string_view interp = set.interp ? std::string_view(*set.interp) : "";
    const bool tangent = interp == "tangent";
    const bool smooth = interp == "smooth";
    const auto build = [&](auto& points, auto& slopes, auto& handles) {
        return build_curve_model(tangent, smooth, std::move(points), std::move(slopes),
                                 std::move(handles));
    };
    auto p = std::make_unique<PreparedCurves>();
    p->models[0] = build(set.rgb, set.rgb_m, set.rgb_h);
    p->models[1] = build(set.r, set.r_m, set.r_h);
    p->models[2] = build(set.g, set.g_m, set.g_h);
    p->models[3] = build(set.b, set.b_m, set.b_h);
    p->models[4] = build(set.luma, set.luma_m, set.luma_h);
    if (!p->models[0] && !p->models[1] && !p->models[2] && !p->models[3] && !p->models[4])
        return nullptr;
    CurvesSettings& s = p->settings;
    CurveRef* refs[5] = {&s.rgb, &s.r, &s.g, &s.b, &s.luma};
    for (int k = 0; k < 5; ++k) *refs[k] = ref_of(p->models[k], p->small[k], p->knots[k]);
    s.hue = hue;
    // Every curve step a pixel takes is read from a table built here, on the pool: the master
    // curve alone or then a channel's, a channel's alone, and the luminance curve.
    const CurveRef* channel[3] = {&s.r, &s.g, &s.b};
    const bool master_then = s.rgb.model && !s.hue;
    const bool master_alone = s.hue || !s.r.model || !s.g.model || !s.b.model;
    auto& tables = p->tables;
    parallel_for_each_row(std::size(tables), [&](std::uint64_t k) {
        if (k < 3 && master_then && channel[k]->model) tables[k] = step_table(s.rgb, channel[k]);
        if (k >= 3 && k < 6 && !master_then && channel[k - 3]->model)
            tables[k] = step_table(*channel[k - 3], nullptr);
        if (k == 6 && s.rgb.model && master_alone) tables[k] = step_table(s.rgb, nullptr);
        if (k == 7 && s.luma.model) tables[k] = step_table(s.luma, nullptr);
        if (k == 8 && s.rgb.model && s.hue) tables[k] = encoded_table(s.rgb);
    });
    for (int k = 0; k < 3; ++k) {
        s.pair[k] = tables[k].get();
        s.single[k] = tables[k + 3].get();
    }
    s.master = tables[6].get();
    s.luma_table = tables[7].get();
    s.master_encoded = tables[8].get();
    return p;
}

RgbaImage curves_image(const RgbaImage& in, const PreparedCurves& p, vmath::LaneSet lanes) {
    // The path and the luminance curve chosen per picture (each loop holds one).
    const CurvesSettings& s = p.settings;
    const bool luma = s.luma.model != nullptr;
    if (!s.rgb.model) return curves_image_on<CurvesPath::Channels>(in, s, luma, lanes);
    if (s.hue) return curves_image_on<CurvesPath::Hue>(in, s, luma, lanes);
    return curves_image_on<CurvesPath::MasterThen>(in, s, luma, lanes);
}

}  // namespace tervix::engine::curves_lanes

namespace tervix::engine::ops {

namespace {

OpResult curves(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto set = read_curves_points(exact_text_param(node.params, "points", "{}"));
    if (!set) return std::unexpected(EngineError::invalid_param(node.id, "points", set.error()));
    const auto prepared = curves_lanes::prepare_curves(
        std::move(*set), exact_text_param(node.params, "rgb_mode", "") == "hue");
    if (!prepared) return NodeValue{std::in_place_index<0>, std::move(*in)};
    return make_image_value(curves_lanes::curves_image(**in, *prepared));
}

constexpr OpRow kCurvesRows[] = {
    {"tervix.curves", curves},
};

}  // namespace

std::span<const OpRow> curves_rows() {
    return kCurvesRows;
}

}  // namespace tervix::engine::ops
