// "tervix.curves": five point curves (the master curve over R, G and B, one per channel, and one
// over luminance) on the sRGB-encoded values, with an optional hue-preserving master curve.
//
// The curves are evaluated over lanes of pixels (engine/ops/pixel_kernels.h): a spline's segment
// is found per lane by counting the points below the value, its ends are read by index, then the
// segment is evaluated with the very operations of spline_value_at, so every lane has the bits of
// the one-value evaluator; a curve of Bezier knots likewise follows curve_value_at (its Newton
// steps included) lane by lane. A channel's lone curve is always computed so. Where a channel goes
// through the master curve and then its own, and for the luminance curve, the whole step (the
// transfer pair included) is read from tables built per operation (engine/ops/piecewise_table.h):
// over the linear value's octaves where the step bends only at powers of two, else over the
// encoded value with breaks at its bends, within 2e-7 + 1e-6 of the computed step; lanes the
// tables do not hold are computed.
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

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

namespace tervix::engine {

// The kernel, its settings record and helpers (engine/ops/curves_kernels.h).
using namespace curves_lanes;

KnotLanes curves_lanes::knot_lanes(std::span<const BezierKnot> k) {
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

template <CurvesPath kPath>
RgbaImage curves_image_on(const RgbaImage& in, const CurvesSettings& s, bool luma) {
    if (luma) return map_pixel_lanes(in, s, CurvesLanesOf<kPath, true>{});
    return map_pixel_lanes(in, s, CurvesLanesOf<kPath, false>{});
}

RgbaImage curves_image(const RgbaImage& in, const CurvesSettings& s, CurvesPath path, bool luma) {
    switch (path) {
        case CurvesPath::MasterThen:
            return curves_image_on<CurvesPath::MasterThen>(in, s, luma);
        case CurvesPath::Hue:
            return curves_image_on<CurvesPath::Hue>(in, s, luma);
        case CurvesPath::Channels:
            break;
    }
    return curves_image_on<CurvesPath::Channels>(in, s, luma);
}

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
    KnotLanes knots[5];
    CurvesSettings s;
    s.rgb = ref_of(models[0], small[0], knots[0]);
    s.r = ref_of(models[1], small[1], knots[1]);
    s.g = ref_of(models[2], small[2], knots[2]);
    s.b = ref_of(models[3], small[3], knots[3]);
    s.luma = ref_of(models[4], small[4], knots[4]);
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
    // The path and the luminance curve chosen per picture (each loop holds one).
    const CurvesPath path = !s.rgb.model ? CurvesPath::Channels
                            : s.hue      ? CurvesPath::Hue
                                         : CurvesPath::MasterThen;
    return make_image_value(curves_image(**in, s, path, s.luma.model != nullptr));
}

constexpr OpRow kRows[] = {
    {"tervix.curves", curves},
};

}  // namespace

std::span<const OpRow> curves_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
