/*
 * Parses, validates, writes and evaluates tone curves whose points pair a stop relative to 0.18
 * linear with a display value. JSON text and the three file readers all end in
 * validate_tone_curve, which hands on a sorted, bounded curve. tone_curve_interpolant then picks
 * straight lines, Hermite slopes or Bezier knots once, and interpolant_value_at or tone_curve_lut
 * evaluates that choice many times. build_curve_model and curve_model_value do the same for a
 * second kind of curve, sharing the spline and knot evaluators. Those evaluators search by
 * bisection, so they need points in ascending x and do not sort for themselves.
 */
#include "engine/tone_curve.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <numeric>

#include "base/json_record.h"
#include "base/json_write.h"
#include "engine/cube_text.h"
#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "engine/params/value_forms.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

// Indices of the points in ascending x by `less` on the x values; equal x keep their order.
template <class Less>
std::vector<std::size_t> order_by_x(std::span<const PointF> points, Less less) {
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indices rather than points lets one order rearrange several parallel lists alike, so
    // a tangent or handle stays with its point.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return less(points[a], points[b]); });
    return order;
}

// Element k of the result is values[order[k]], so each index in the order must be below
// values.size().
template <class T>
std::vector<T> permuted(const std::vector<T>& values, std::span<const std::size_t> order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(values[i]);
    return out;
}

// ---- segment arithmetic ----

// The index i of the segment [x_i, x_i+1] holding x: the first i with x <= x_(i+1), found by
// bisection and kept inside 0 .. n - 2 (n >= 2) whatever the list holds.
template <class Item, class X>
std::size_t segment_index(std::span<const Item> items, float x, X x_of) {
    // The search starts at the second item because it looks for the right end of the segment. With
    // x values 0, 1, 2 and x = 1.5 it stops at index 2, giving segment 1; x = 1 stops at index 1,
    // so a shared point belongs to the segment on its left.
    const auto it = std::partition_point(items.begin() + 1, items.end(),
                                         [&](const Item& item) { return x_of(item) < x; });
    const std::size_t j = static_cast<std::size_t>(it - items.begin());
    // When x lies past the last item the search ends at n, which the clamp turns into the last
    // segment, n - 2, so reading items i and i + 1 stays in bounds.
    return std::clamp<std::size_t>(j, 1, items.size() - 1) - 1;
}

// Cubic Hermite on a segment of width h at t in [0, 1] with end values y0, y1 and slopes m0, m1.
float hermite(float t, float h, float y0, float y1, float m0, float m1) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    return (2.0f * t3 - 3.0f * t2 + 1.0f) * y0 + (t3 - 2.0f * t2 + t) * h * m0 +
           (3.0f * t2 - 2.0f * t3) * y1 + (t3 - t2) * h * m1;
}

float bezier(float p0, float p1, float p2, float p3, float s) {
    const float u = 1.0f - s;
    return u * u * u * p0 + 3.0f * u * u * s * p1 + 3.0f * u * s * s * p2 + s * s * s * p3;
}

// The derivative of bezier by s, which the Newton step in bezier_segment_value divides by.
float bezier_slope(float p0, float p1, float p2, float p3, float s) {
    const float u = 1.0f - s;
    return 3.0f * u * u * (p1 - p0) + 6.0f * u * s * (p2 - p1) + 3.0f * s * s * (p3 - p2);
}

// The least distance in x that a handle must reach into its own segment. bezier_controls enforces
// it so that x does not stand still at a segment's end, where the Newton step needs a slope to
// divide by.
inline constexpr float kMinHandleReach = 0.0001f;

// The Bezier segment between knots a and b (a handle on either side).
float bezier_segment_value(std::span<const BezierKnot> knots, std::size_t i, float h, float t,
                           float x) {
    const BezierControls c = bezier_controls(knots, i, h);
    // The curve gives x and y as functions of s, so x(s) = x is solved first. The position t is
    // the starting guess, and it is already exact when the control points sit at thirds, since
    // x(s) is then a straight line.
    float s = t;
    for (int step = 0; step < kBezierNewtonSteps; ++step) {
        const float d = bezier_slope(c.x[0], c.x[1], c.x[2], c.x[3], s);
        // A nearly flat x(s) would make the quotient below blow up, so the last s is kept.
        if (std::fabs(d) < 1e-8f) break;
        // One Newton step, clamped because an overshoot would leave the segment and evaluate the
        // cubic outside its knots.
        s = std::clamp(s - (bezier(c.x[0], c.x[1], c.x[2], c.x[3], s) - x) / d, 0.0f, 1.0f);
    }
    return bezier(c.y[0], c.y[1], c.y[2], c.y[3], s);
}

// ---- texts ----

inline constexpr std::string_view kInterpSmooth = "smooth";
inline constexpr std::string_view kInterpLinear = "linear";
inline constexpr std::string_view kInterpTangent = "tangent";

void append_f32(std::string& out, float v) {
    // JSON has no NaN or infinity, and to_chars would write them as words no JSON parser accepts.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest form of a float is far below 32 characters, so the conversion cannot run out of
    // room and its error code is not consulted.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest round-trip form
    out.append(buf, res.ptr);
}

void append_pair(std::string& out, const PointF& p) {
    out += '[';
    append_f32(out, p[0]);
    out += ',';
    append_f32(out, p[1]);
    out += ']';
}

// An absent handle passes, since there is no coordinate to be wrong.
bool handle_finite(const std::optional<PointF>& h) {
    return !h || (std::isfinite((*h)[0]) && std::isfinite((*h)[1]));
}

// ---- curve files ----

// The stop of a linear value.
float stop_of_linear(float v) {
    // 0.18 gives stop 0 and 0.36 gives stop 1. The floor keeps the logarithm finite for zero and
    // negative input, which land at about -17.5; fmax also turns a NaN into the floor.
    return std::log2(std::fmax(v, 1e-6f) / 0.18f);
}

// The inverse of stop_of_linear for values above its floor: stop 1 gives 0.36, stop -1 gives 0.09.
float linear_of_stop(float stop) {
    return 0.18f * std::exp2(stop);
}

// Validates a "smooth" curve of the points, as every file reader ends.
std::expected<ToneCurve, std::string> smooth_curve(std::string_view name,
                                                   std::vector<PointF> points) {
    ToneCurve curve;
    curve.name = std::string(name);
    curve.interp = std::string(kInterpSmooth);
    curve.points = std::move(points);
    return validate_tone_curve(std::move(curve));
}

std::unexpected<std::string> refuse_curve(std::string text) {
    return std::unexpected(std::move(text));
}

// Keeps a half-stop grid finite in length whatever its ends (stops far from middle grey stop
// changing when 0.5 is added).
inline constexpr int kMaxGridSteps = 4096;

}  // namespace

// ---- the JSON form and validation ----

const json::JsonRecordDesc& json_description(ToneHandle*) {
    // The unnamed pointer parameter only selects the overload by type and is never read. The
    // tables are static because the returned reference must outlive the call.
    static constexpr json::JsonField fields[] = {
        json::json_field<&ToneHandle::l>("l"),
        json::json_field<&ToneHandle::r>("r"),
    };
    static constexpr json::JsonRecordDesc desc{"struct ToneHandle", fields, 0};
    return desc;
}

const json::JsonRecordDesc& json_description(ToneCurve*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&ToneCurve::name>("name"),
        json::json_field<&ToneCurve::interp>("interp"),
        json::json_field<&ToneCurve::points>("points", json::FieldNeed::Required),
        json::json_field<&ToneCurve::tangents>("tangents"),
        json::json_field<&ToneCurve::handles>("handles"),
    };
    static constexpr json::JsonRecordDesc desc{"struct ToneCurve", fields, 3};
    return desc;
}

std::string default_interp() {
    return std::string(kInterpSmooth);
}

std::expected<ToneCurve, std::string> parse_tone_curve(std::string_view text) {
    // Only errors from reading the JSON go through the prefix; those of validate_tone_curve are
    // returned as they are.
    auto read = with_prefix(json::parse_json_as<ToneCurve>(text), kBadToneCurveJson);
    if (!read) return std::unexpected(std::move(read.error()));
    return validate_tone_curve(std::move(*read));
}

// Works on its own copy and treats faults in two ways: an unknown interpolation, a bad count,
// non-finite or far-off points and coinciding stops refuse the curve, while unfit tangents or
// handles are dropped and display values are clamped.
std::expected<ToneCurve, std::string> validate_tone_curve(ToneCurve c) {
    if (c.interp != kInterpSmooth && c.interp != kInterpLinear && c.interp != kInterpTangent)
        return refuse_curve(
            fmt::format("unknown interpolation \"{}\": smooth, linear or tangent", c.interp));
    const std::size_t n = c.points.size();
    if (n < 2) return refuse_curve("a tone curve needs two points at least");
    if (n > kMaxToneCurvePoints)
        return refuse_curve(fmt::format("a tone curve may have at most {} points, this one has {}",
                                        kMaxToneCurvePoints, n));
    for (const PointF& p : c.points)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            return refuse_curve("a tone curve's points must be finite numbers");
    for (const PointF& p : c.points)
        if (std::fabs(p[0]) > kMaxToneCurveStops)
            return refuse_curve(
                fmt::format("a tone curve's points must sit within {} stops of middle gray",
                            static_cast<int>(kMaxToneCurveStops)));
    // Only the tangent form reads these lists, so the other forms do not carry them along into the
    // written JSON.
    if (c.interp != kInterpTangent) {
        c.tangents.reset();
        c.handles.reset();
    }
    // One list entry per point is required. A wrong length or a single non-finite slope drops the
    // whole list, and tone_curve_interpolant then falls back to computed slopes unless handles
    // apply.
    if (c.tangents &&
        (c.tangents->size() != n || !std::all_of(c.tangents->begin(), c.tangents->end(),
                                                 [](float t) { return std::isfinite(t); })))
        c.tangents.reset();
    // Entries may be empty, as may either side of an entry; only a wrong length or a non-finite
    // coordinate drops the list. The length check is what lets tone_curve_interpolant index
    // handles by point.
    if (c.handles && (c.handles->size() != n ||
                      !std::all_of(c.handles->begin(), c.handles->end(), [](const auto& h) {
                          return !h || (handle_finite(h->l) && handle_finite(h->r));
                      })))
        c.handles.reset();

    // The order has to be taken before the points are moved and then applied to all three lists.
    // Points at x = 2, 0, 1 give the order 1, 2, 0, and tangents a, b, c become b, c, a with them.
    const std::vector<std::size_t> order = order_by_x(c.points, tone_point_order);
    c.points = permuted(c.points, order);
    if (c.tangents) c.tangents = permuted(*c.tangents, order);
    if (c.handles) c.handles = permuted(*c.handles, order);

    // Comparing neighbours is enough only because the list is sorted by now. The gap keeps segment
    // widths away from zero in the slope divisions.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (c.points[i + 1][0] - c.points[i][0] < kMinToneCurveStopGap)
            return refuse_curve("two points of the tone curve sit at the same stop");
    // Only the values are limited; tangents and handles stay as given, so a curve can still
    // overshoot 0 to 1 between points. tone_curve_lut clamps for that reason.
    for (PointF& p : c.points) p[1] = std::clamp(p[1], 0.0f, 1.0f);
    return c;
}

// Absent lists are left out instead of being written as null, so the text reads back with the same
// lists absent.
std::string tone_curve_to_json(const ToneCurve& c) {
    std::string out = "{\"name\":";
    json::append_json_string(out, c.name);
    out += ",\"interp\":";
    json::append_json_string(out, c.interp);
    out += ",\"points\":[";
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        if (i) out += ',';
        append_pair(out, c.points[i]);
    }
    out += ']';
    if (c.tangents) {
        out += ",\"tangents\":[";
        for (std::size_t i = 0; i < c.tangents->size(); ++i) {
            if (i) out += ',';
            append_f32(out, (*c.tangents)[i]);
        }
        out += ']';
    }
    if (c.handles) {
        out += ",\"handles\":[";
        for (std::size_t i = 0; i < c.handles->size(); ++i) {
            if (i) out += ',';
            const auto& h = (*c.handles)[i];
            // A point without handles still takes a place in the array, which keeps entry i
            // matched to point i.
            if (!h) {
                out += "null";
                continue;
            }
            out += '{';
            if (h->l) {
                out += "\"l\":";
                append_pair(out, *h->l);
            }
            if (h->r) {
                // The comma depends on whether the left handle was written, as either side may be
                // missing.
                out += h->l ? ",\"r\":" : "\"r\":";
                append_pair(out, *h->r);
            }
            out += '}';
        }
        out += ']';
    }
    out += '}';
    return out;
}

// ---- interpolation ----

std::vector<float> monotone_slopes(std::span<const PointF> p) {
    // Fritsch-Carlson slopes: start from averages of neighbouring segment slopes, then cut them
    // back until the Hermite cubic cannot overshoot between points. The points must be in
    // ascending x.
    const std::size_t n = p.size();
    std::vector<float> m(n, 0.0f);
    if (n < 2) return m;
    std::vector<float> d(n - 1);
    // The straight-line slope of each segment; the floor on the width avoids a division by zero.
    for (std::size_t k = 0; k + 1 < n; ++k)
        d[k] = (p[k + 1][1] - p[k][1]) / std::fmax(p[k + 1][0] - p[k][0], 1e-6f);
    // The end points have one neighbour, so they take that segment's slope. With two points both
    // slopes are equal and the curve is a straight line.
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    // A peak, a dip or the edge of a flat part gets slope 0, so the curve turns exactly at the
    // point. Segment slopes 2 and -1 give 0, while 2 and 4 give 3.
    for (std::size_t k = 1; k + 1 < n; ++k)
        m[k] = d[k - 1] * d[k] <= 0.0f ? 0.0f : (d[k - 1] + d[k]) / 2.0f;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // A flat segment stays flat only with zero slopes at both ends; skipping on also avoids
        // dividing by d[k].
        if (std::fabs(d[k]) < 1e-6f) {
            m[k] = 0.0f;
            m[k + 1] = 0.0f;
            continue;
        }
        const float a = m[k] / d[k];
        const float b = m[k + 1] / d[k];
        const float s = a * a + b * b;
        // Slopes whose ratios to d[k] lie within a circle of radius 3 keep the segment monotone.
        // With d = 1 and slopes 4 and 3, s is 25 and tau 0.6, giving 2.4 and 1.8. Scaling only
        // shrinks slopes, so lowering m[k] here does not break the segment before it.
        if (s > 9.0f) {
            const float tau = 3.0f / std::sqrt(s);
            m[k] = tau * a * d[k];
            m[k + 1] = tau * b * d[k];
        }
    }
    return m;
}

// The slope between the two neighbours of knot j, or between the knot and its single neighbour at
// an end. It needs a non-empty list, and returns 0 when the x distance is too small to divide by.
float knot_slope(std::span<const BezierKnot> k, std::size_t j) {
    const std::size_t a = j > 0 ? j - 1 : 0;
    const std::size_t b = std::min(j + 1, k.size() - 1);
    const float dx = k[b].x - k[a].x;
    return dx > 1e-6f ? (k[b].y - k[a].y) / dx : 0.0f;
}

// Returns four control points in absolute coordinates, while handles are offsets from their own
// knot: outgoing ones reach right, incoming ones reach left with a negative x.
BezierControls bezier_controls(std::span<const BezierKnot> knots, std::size_t i, float h) {
    const BezierKnot& a = knots[i];
    const BezierKnot& b = knots[i + 1];
    // A missing handle becomes one third of the segment along the knot's slope, which is the
    // Bezier form of the Hermite segment, so a segment with one handle joins smoothly to its
    // neighbour's default.
    PointF out = a.outgoing ? *a.outgoing : PointF{h / 3.0f, knot_slope(knots, i) * h / 3.0f};
    PointF in = b.incoming ? *b.incoming : PointF{-h / 3.0f, -knot_slope(knots, i + 1) * h / 3.0f};
    // A handle that is too short is lengthened along its own direction: (0.00005, 0.00002) becomes
    // (0.0001, 0.00004). One that points straight up or backwards has no usable slope and becomes
    // flat.
    if (out[0] < kMinHandleReach)
        out = {kMinHandleReach, out[0] > 0.0f ? out[1] * kMinHandleReach / out[0] : 0.0f};
    if (in[0] > -kMinHandleReach)
        in = {-kMinHandleReach, in[0] < 0.0f ? in[1] * kMinHandleReach / (-in[0]) : 0.0f};
    // Handles that overlap in x are shrunk by the same factor until they meet, so control x values
    // stay in order and x(s) never runs back. With h = 1, reaches 0.9 and 0.6 scale by 2/3 to 0.6
    // and 0.4.
    if (out[0] - in[0] > h) {
        const float f = h / (out[0] - in[0]);
        out = {out[0] * f, out[1] * f};
        in = {in[0] * f, in[1] * f};
    }
    return {{a.x, a.x + out[0], b.x + in[0], b.x}, {a.y, a.y + out[1], b.y + in[1], b.y}};
}

float spline_value_at(std::span<const PointF> p, std::span<const float> slopes, float x) {
    const std::size_t n = p.size();
    // Too few points for a segment means the identity.
    if (n < 2) return x;
    // Outside its points the curve continues with slope 1 from the end point: with a first point
    // (0, 0.1), x = -0.2 gives -0.1.
    if (x <= p[0][0]) return x - p[0][0] + p[0][1];
    if (x >= p[n - 1][0]) return x - p[n - 1][0] + p[n - 1][1];
    // A NaN fails both comparisons above and would otherwise reach the segment search.
    if (std::isnan(x)) return p[n - 1][1];
    const std::size_t i = segment_index(p, x, [](const PointF& q) { return q[0]; });
    const float h = std::fmax(p[i + 1][0] - p[i][0], 1e-6f);
    const float t = (x - p[i][0]) / h;
    // A missing or mismatched slope list selects straight lines; this is how the linear form is
    // evaluated.
    if (slopes.size() != n) return p[i][1] + t * (p[i + 1][1] - p[i][1]);
    return hermite(t, h, p[i][1], p[i + 1][1], slopes[i], slopes[i + 1]);
}

float curve_value_at(std::span<const BezierKnot> k, float x) {
    const std::size_t n = k.size();
    if (n == 0) return 0.0f;
    // Beyond its ends a knot curve holds the end value, unlike spline_value_at, which continues
    // with slope 1.
    if (n == 1 || x <= k[0].x) return k[0].y;
    // A NaN matches no segment: the last value, as past the end.
    if (x >= k[n - 1].x || std::isnan(x)) return k[n - 1].y;
    const std::size_t i = segment_index(k, x, [](const BezierKnot& q) { return q.x; });
    const float h = std::fmax(k[i + 1].x - k[i].x, 1e-6f);
    const float t = (x - k[i].x) / h;
    // One handle on either side is enough to make the segment a Bezier; bezier_controls fills in
    // the other.
    if (k[i].outgoing || k[i + 1].incoming) return bezier_segment_value(k, i, h, t, x);
    // These neighbour slopes are not limited as in monotone_slopes, so the segment may overshoot
    // its knots.
    return hermite(t, h, k[i].y, k[i + 1].y, knot_slope(k, i), knot_slope(k, i + 1));
}

ToneInterpolant tone_curve_interpolant(const ToneCurve& c) {
    // No slopes at all, which spline_value_at takes as straight lines.
    if (c.interp == kInterpLinear) return SplineInterpolant{};
    if (c.interp == kInterpTangent) {
        // Handles win over tangents, but only if at least one side is set; a list of empty entries
        // counts as none. A tangent curve with neither ends in the monotone slopes below.
        const bool any_handle =
            c.handles && std::any_of(c.handles->begin(), c.handles->end(),
                                     [](const auto& h) { return h && (h->l || h->r); });
        if (any_handle) {
            KnotInterpolant knots;
            knots.knots.reserve(c.points.size());
            for (std::size_t i = 0; i < c.points.size(); ++i) {
                // Indexing by point relies on validate_tone_curve having checked that the lists
                // have equal length.
                const auto& h = (*c.handles)[i];
                knots.knots.push_back({h ? h->l : std::nullopt, h ? h->r : std::nullopt,
                                       c.points[i][0], c.points[i][1]});
            }
            return knots;
        }
        if (c.tangents) return SplineInterpolant{*c.tangents};
    }
    return SplineInterpolant{monotone_slopes(c.points)};
}

float interpolant_value_at(const ToneCurve& c, const ToneInterpolant& interpolant, float x) {
    if (const auto* knots = std::get_if<KnotInterpolant>(&interpolant))
        return curve_value_at(knots->knots, x);
    const auto& spline = std::get<SplineInterpolant>(interpolant);
    return spline_value_at(
        c.points, spline.slopes ? std::span<const float>(*spline.slopes) : std::span<const float>{},
        x);
}

// Samples the curve evenly from its first to its last point, both included. The curve must have
// points, since front and back are read unchecked.
ToneCurveLut tone_curve_lut(const ToneCurve& c) {
    const ToneInterpolant interpolant = tone_curve_interpolant(c);
    const PointF first = c.points.front();
    const PointF last = c.points.back();
    ToneCurveLut lut;
    lut.first = first[0];
    lut.step = (last[0] - first[0]) / static_cast<float>(kToneCurveLutSize - 1);
    lut.values.resize(kToneCurveLutSize);
    for (std::size_t i = 0; i < kToneCurveLutSize; ++i) {
        const float x = static_cast<float>(i) * lut.step + lut.first;
        // The end values are stored exactly, whatever rounding does to x, and the slope-1
        // continuation of spline_value_at is never sampled. The clamp in the last branch catches
        // overshoot between points.
        if (std::isnan(x) || x <= first[0])
            lut.values[i] = first[1];
        else if (x >= last[0])
            lut.values[i] = last[1];
        else
            lut.values[i] = std::clamp(interpolant_value_at(c, interpolant, x), 0.0f, 1.0f);
    }
    return lut;
}

// ---- curves of the curves operation ----

std::optional<CurveModel> build_curve_model(bool tangent, bool smooth,
                                            std::optional<PointList> points,
                                            std::optional<SlopeList> slopes,
                                            std::optional<HandleList> handles) {
    if (!points) return std::nullopt;
    const std::size_t n = points->size();
    // The order indexes the lists as they were passed in, so slopes and handles below must be read
    // through it to match the sorted m.points.
    const std::vector<std::size_t> order =
        order_by_x(*points, CurvePointOrder{[](const PointF& p) { return p[0]; }});
    CurveModel m;
    m.points = permuted(*points, order);

    const bool has_handle =
        handles && std::any_of(handles->begin(), handles->end(),
                               [](const auto& h) { return h && (h->l || h->r); });
    // Handles apply only to a tangent curve with an entry for each point; otherwise they are
    // ignored and the slopes below decide.
    if (tangent && has_handle && handles->size() == n && n >= 2) {
        std::vector<BezierKnot> knots;
        knots.reserve(n);
        for (std::size_t i : order) {
            const auto& h = (*handles)[i];
            knots.push_back({h ? h->l : std::nullopt, h ? h->r : std::nullopt, (*points)[i][0],
                             (*points)[i][1]});
        }
        // Evaluated before the move, which would leave the local list without its knots.
        m.value_at_one = curve_value_at(knots, 1.0f);
        m.knots = std::move(knots);
        return m;
    }
    // Given slopes come first, then computed ones. With neither flag set, or fewer than two
    // points, slopes stay unset and spline_value_at draws straight lines or the identity.
    if (tangent && slopes && slopes->size() == n && n >= 2)
        m.slopes = permuted(*slopes, order);
    else if ((tangent || smooth) && n >= 2)
        m.slopes = monotone_slopes(m.points);
    // Has to come after the slopes are set, because curve_model_value reads them. With fewer than
    // two points the result is 1.
    m.value_at_one = curve_model_value(m, 1.0f);
    return m;
}

float curve_model_value(const CurveModel& m, float x) {
    if (m.knots) return curve_value_at(*m.knots, x);
    return spline_value_at(
        m.points, m.slopes ? std::span<const float>(*m.slopes) : std::span<const float>{}, x);
}

// Keeps the order given, so the points must already be in ascending x for curve_value_at.
std::vector<BezierKnot> knots_from_eq_points(std::span<const EqPoint> points) {
    std::vector<BezierKnot> knots;
    knots.reserve(points.size());
    for (const EqPoint& p : points) knots.push_back({p.l, p.r, p.x, p.y});
    return knots;
}

// ---- curve files ----

float table_value_at(std::span<const PointF> t, float v) {
    // Linear lookup in a table sorted by x, holding the end values outside it. The table must not
    // be empty, as its first entry is read at once.
    const std::size_t n = t.size();
    if (std::isnan(v) || v <= t[0][0]) return t[0][1];
    if (v >= t[n - 1][0]) return t[n - 1][1];
    // Finds the first entry strictly above v, so at a repeated x the last duplicate counts. For
    // (0, 0), (1, 0.2), (1, 0.6), (2, 1) and v = 1 the left entry is (1, 0.6), and the result 0.6.
    const auto it =
        std::partition_point(t.begin(), t.end(), [v](const PointF& q) { return q[0] <= v; });
    const std::size_t c =
        std::clamp<std::size_t>(static_cast<std::size_t>(it - t.begin()), 1, n - 1);
    const float dx = t[c][0] - t[c - 1][0];
    if (!(dx > 0.0f)) return t[c][1];
    return t[c - 1][1] + (v - t[c - 1][0]) * (t[c][1] - t[c - 1][1]) / dx;
}

std::vector<float> half_stop_grid(float bottom, float top) {
    std::vector<float> grid{bottom};
    // Grid values are whole multiples of 0.5 between the two exact ends. From -1.3 to 0.2 the base
    // is -1.5, and the grid becomes -1.3, -1, -0.5, 0, 0.2.
    const float base = std::floor(2.0f * bottom) / 2.0f;
    for (int k = 1; k <= kMaxGridSteps; ++k) {
        const float v = base + 0.5f * static_cast<float>(k);
        // The margin of 0.001 here and below keeps a grid value from nearly coinciding with an
        // end, which would give two points at almost the same stop.
        if (!(v < top - 0.001f)) break;
        if (v > bottom + 0.001f) grid.push_back(v);
    }
    grid.push_back(top);
    return grid;
}

std::vector<PointF> sample_profile_curve(std::span<const PointF> table,
                                         std::span<const float> stops, ProfileCurveSource source) {
    std::vector<PointF> out;
    out.reserve(stops.size());
    for (float s : stops) {
        float v = 0.0f;
        // The source tells which units the table uses for input and output. The stop is converted
        // to the table's input, and the result to a display value where needed.
        switch (source) {
            case ProfileCurveSource::DisplayCube:
                v = table_value_at(table, color::encode(linear_of_stop(s)));
                break;
            case ProfileCurveSource::StopText:
                // Going to linear and back returns the stop itself, up to rounding: -1 gives 0.09
                // and then -1 again.
                v = table_value_at(table, std::log2(linear_of_stop(s) / 0.18f));
                break;
            case ProfileCurveSource::LinearProfile:
                // This table yields linear values, so they are encoded after the lookup, with
                // negatives raised to 0 first.
                v = color::encode(max0(table_value_at(table, linear_of_stop(s))));
                break;
        }
        out.push_back({s, clamp01(v)});
    }
    return out;
}

std::expected<ToneCurve, std::string> read_cube_1d(std::string_view name, std::string_view text) {
    std::optional<std::uint64_t> size;
    float domain_min = 0.0f;
    float domain_max = 1.0f;
    std::vector<float> entries;

    cube_text::CubeLines lines(text);
    while (auto line = lines.next()) {
        const std::string_view first = line->first;
        cube_text::TokenCursor& tokens = line->tokens;
        if (first == "DOMAIN_MIN" || first == "DOMAIN_MAX") {
            // Only the first number of the line is read, so one domain serves all three channels.
            const auto token = tokens.next();
            const auto v = token ? cube_text::parse_f32(*token) : std::nullopt;
            if (!v) return refuse_curve("bad DOMAIN line");
            (first == "DOMAIN_MIN" ? domain_min : domain_max) = *v;
        } else if (first == "LUT_1D_SIZE") {
            const auto token = tokens.next();
            const auto v = token ? cube_text::parse_unsigned(*token) : std::nullopt;
            if (!v) return refuse_curve("bad LUT_1D_SIZE");
            if (*v < 2 || *v > kMaxCube1dSize)
                return refuse_curve(fmt::format("unreasonable LUT size {}", *v));
            size = *v;
        } else if (first == "LUT_3D_SIZE") {
            return refuse_curve(
                "a 3D .cube is a color look, not a tone curve: use the LUT node for it");
        } else {
            // Exactly three numbers, the first token among them: one entry, their mean.
            float rgb[3] = {0.0f, 0.0f, 0.0f};
            int count = 0;
            bool first_is_number = false;
            // Words that are not numbers are skipped, and counting stops at a fourth number, which
            // disqualifies the line. "0.1 0.2 0.3" makes the entry 0.2.
            for (auto token = std::optional<std::string_view>(first); token && count <= 3;
                 token = tokens.next()) {
                const auto v = cube_text::parse_f32(*token);
                if (!v) continue;
                // Comparing addresses asks whether this is the line's first token, not merely one
                // with equal text. A line that opens with a word is thus no entry, even if three
                // numbers follow.
                if (token->data() == first.data()) first_is_number = true;
                if (count < 3) rgb[count] = *v;
                ++count;
            }
            if (count == 3 && first_is_number) entries.push_back((rgb[0] + rgb[1] + rgb[2]) / 3.0f);
        }
    }
    // Checked after the loop, so the size, domain and entry lines may come in any sequence. Lines
    // ignored above show up here as a wrong entry count.
    if (!size) return refuse_curve("no LUT_1D_SIZE line; not a 1D .cube file");
    if (entries.size() != *size)
        return refuse_curve(
            fmt::format("expected {} entries for a 1D LUT, found {}", *size, entries.size()));
    const bool usable =
        std::isfinite(domain_min) && std::isfinite(domain_max) && domain_max > domain_min &&
        std::all_of(entries.begin(), entries.end(), [](float e) { return std::isfinite(e); });
    if (!usable) return refuse_curve("the LUT's domain or entries are not usable numbers");

    std::vector<PointF> table(entries.size());
    const float span = domain_max - domain_min;
    // The size is at least 2, so the division below is never by zero. Three entries over the
    // domain 0 to 1 sit at 0, 0.5 and 1.
    const float last = static_cast<float>(*size - 1);
    for (std::size_t i = 0; i < entries.size(); ++i)
        table[i] = {domain_min + (static_cast<float>(i) * span) / last, entries[i]};
    // The table's input is display-encoded, so its upper end is decoded to linear before being
    // turned into the stop where sampling ends; a domain above 1 is cut at 1.
    const float top = stop_of_linear(color::decode(std::fmin(domain_max, 1.0f)));
    const std::vector<float> stops = half_stop_grid(kProfileBottomStop, top);
    return smooth_curve(name, sample_profile_curve(table, stops, ProfileCurveSource::DisplayCube));
}

std::expected<ToneCurve, std::string> read_curve_text(std::string_view name,
                                                      std::string_view text) {
    std::vector<PointF> points;
    std::uint64_t line_number = 0;
    cube_text::LineCursor lines(text);
    while (const auto raw = lines.next()) {
        ++line_number;
        // Without a '#', find returns npos and substr keeps the whole line.
        const std::string_view line = cube_text::trim(raw->substr(0, raw->find('#')));
        if (line.empty()) continue;
        cube_text::TokenCursor tokens(line, true);
        const auto a = tokens.next();
        const auto b = tokens.next();
        // A third token means the line is not a point, even if the first two are numbers.
        if (a && b && !tokens.next()) {
            const auto stop = cube_text::parse_f32(*a);
            const auto value = cube_text::parse_f32(*b);
            if (stop && value) {
                points.push_back({*stop, *value});
                continue;
            }
        }
        // Lines before the first point may be headers.
        if (!points.empty())
            return refuse_curve(fmt::format(
                "line {}: expected two numbers, stops and a display value", line_number));
    }
    if (points.size() < 2)
        return refuse_curve(
            "the file needs two lines of two numbers at least: stops, then a display "
            "value");
    // Checked before any sampling, because the grid and the table lookup work directly on these
    // numbers.
    for (const PointF& p : points)
        if (!std::isfinite(p[0]) || std::fabs(p[0]) > kMaxToneCurveStops || !std::isfinite(p[1]))
            return refuse_curve(
                fmt::format("the file's points must be finite and within {} stops of middle gray",
                            static_cast<int>(kMaxToneCurveStops)));
    // A short list is kept point for point, and validate_tone_curve sorts it. A longer one is
    // reduced to half-stop samples.
    if (points.size() <= kMaxDirectTextPoints) return smooth_curve(name, std::move(points));

    // Sorted here because table_value_at bisects and the grid runs from the lowest stop to the
    // highest.
    const std::vector<PointF> table = permuted(points, order_by_x(points, tone_point_order));
    const float first = table.front()[0];
    const float last = table.back()[0];
    if (last - first < 0.001f) return refuse_curve("the file's stops are not usable numbers");
    return smooth_curve(name, sample_profile_curve(table, half_stop_grid(first, last),
                                                   ProfileCurveSource::StopText));
}

std::expected<ToneCurve, std::string> profile_curve_to_tone_curve(std::string_view name,
                                                                  std::span<const PointF> pairs) {
    bool usable = pairs.size() >= 2;
    // The loop stops at the first bad pair. Equal neighbouring x values are allowed, since
    // table_value_at copes with them; falling ones are not, as its bisection needs sorted input.
    for (std::size_t i = 0; usable && i < pairs.size(); ++i) {
        usable = std::isfinite(pairs[i][0]) && std::isfinite(pairs[i][1]) &&
                 (i == 0 || pairs[i][0] >= pairs[i - 1][0]);
    }
    if (!usable)
        return refuse_curve(
            "the profile's tone curve is not a curve: it needs two points at least, "
            "rising");
    // The x values are linear, so the last one gives the top stop directly: 1 gives about 2.47.
    const float top = stop_of_linear(pairs.back()[0]);
    return smooth_curve(name, sample_profile_curve(pairs, half_stop_grid(kProfileBottomStop, top),
                                                   ProfileCurveSource::LinearProfile));
}

}  // namespace tervix::engine
