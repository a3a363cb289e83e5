// Tone curves: the ToneCurve record with its JSON form and validation, the interpolants and the
// two curve evaluators shared by every curve-driven operation, the 4096-entry table of a tone
// curve, the prepared curves of the curves operation, and the readers that turn foreign curve
// descriptions (1D .cube files, two-column text files, camera-profile pairs) into tone curves.
//
// Units: a stop is log2(linear / 0.18), so 0 is middle grey; a display value is an sRGB-encoded
// value between 0 and 1; handle offsets are in the units of the points they belong to.
// Everything here is a pure function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/params/curves.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::engine {

// ---- limits and constants ----

inline constexpr std::size_t kMaxToneCurvePoints = 1024;
inline constexpr float kMaxToneCurveStops = 24.0f;  // |stop| of every point
inline constexpr float kMinToneCurveStopGap = 0.0001f;
inline constexpr std::size_t kToneCurveLutSize = 4096;
// Added to log2(linear) to give stops: the 32-bit value of -log2(0.18).
inline constexpr float kStopsOfUnitLinear = 2.473931f;

// ---- records ----

// An editor handle pair of one point: incoming (l, normally dx < 0) and outgoing (r) offsets.
struct ToneHandle {
    std::optional<PointF> l;
    std::optional<PointF> r;

    bool operator==(const ToneHandle&) const = default;
};

// A tone curve: points are (stop, display value). `tangents` and `handles`, when present after
// validation, hold one entry per point and belong to the "tangent" interpolation only.
struct ToneCurve {
    std::string name;
    std::string interp = "smooth";  // "smooth", "linear" or "tangent"
    std::vector<PointF> points;     // required in the JSON form
    std::optional<std::vector<float>> tangents;
    std::optional<std::vector<std::optional<ToneHandle>>> handles;

    bool operator==(const ToneCurve&) const = default;
};

// One knot of a Bezier-capable curve: its handles (offsets from the knot) and its position.
struct BezierKnot {
    std::optional<PointF> incoming;
    std::optional<PointF> outgoing;
    float x = 0.0f;
    float y = 0.0f;

    bool operator==(const BezierKnot&) const = default;
};

// The prepared form of a validated curve. A spline refers to the curve's own points; without
// slopes it is linear.
struct SplineInterpolant {
    std::optional<std::vector<float>> slopes;
};
struct KnotInterpolant {
    std::vector<BezierKnot> knots;
};
using ToneInterpolant = std::variant<SplineInterpolant, KnotInterpolant>;

// A tone curve sampled at kToneCurveLutSize evenly spaced stops: entry i describes the stop
// first + i x step; the last entry describes the curve's last stop.
struct ToneCurveLut {
    std::vector<float> values;
    float first = 0.0f;
    float step = 0.0f;
};

// One prepared curve of the curves operation: evaluated by curve_value_at over `knots` when
// they are present, else by spline_value_at over `points` and `slopes`.
struct CurveModel {
    PointList points;  // ascending by x
    std::optional<SlopeList> slopes;
    std::optional<std::vector<BezierKnot>> knots;
    float value_at_one = 1.0f;  // the curve's value at input 1

    bool operator==(const CurveModel&) const = default;
};

// ---- the JSON form and validation ----

// "smooth": the interpolation of a curve that does not name one.
std::string default_interp();
// Reads one JSON value (object or array form, nothing but white space after it) and validates
// it. A reading failure is "bad tone curve JSON: {reader's message}".
std::expected<ToneCurve, std::string> parse_tone_curve(std::string_view text);
// Checks and normalises: 2 to 1024 finite points within 24 stops, sorted by stop (tangents and
// handles follow their points), neighbours 0.0001 stop apart at least, values clamped to 0..1.
// Unusable tangents or handles are dropped silently; the first failing check is the error text.
std::expected<ToneCurve, std::string> validate_tone_curve(ToneCurve curve);
// Compact JSON: "name", "interp", "points", then "tangents" and "handles" when present; numbers
// in the shortest form that reads back to the same 32-bit value.
std::string tone_curve_to_json(const ToneCurve& curve);

// ---- interpolation ----

// Fritsch-Carlson slopes of points ascending by x (two points at least).
std::vector<float> monotone_slopes(std::span<const PointF> points);
// The secant slope around knot j (0 when its neighbours share an x).
float knot_slope(std::span<const BezierKnot> knots, std::size_t j);
// The control points of the Bezier segment from knot i to knot i + 1 of width h (the knots' x
// apart, at least 1e-6): each handle reaches 0.0001 in x at least (its slope kept), and the two
// are scaled together to fit within h. A missing handle is a third of h along knot_slope.
struct BezierControls {
    float x[4];
    float y[4];
};
BezierControls bezier_controls(std::span<const BezierKnot> knots, std::size_t i, float h);
// Newton steps that find a Bezier segment's parameter for an input (fewer when the slope vanishes).
inline constexpr int kBezierNewtonSteps = 8;
// Linear (no slopes) or cubic Hermite (one slope per point) through points ascending by x,
// continued with slope 1 beyond both ends; fewer than two points: x itself; NaN: the last y.
// Slopes whose count differs from the points' count are not used.
float spline_value_at(std::span<const PointF> points, std::span<const float> slopes, float x);
// Bezier segments where a handle is given, Hermite segments with knot_slope elsewhere; flat
// beyond both ends; no knots: 0; NaN: the last y. Segments are found by bisection.
float curve_value_at(std::span<const BezierKnot> knots, float x);

// The interpolant of a validated curve.
ToneInterpolant tone_curve_interpolant(const ToneCurve& curve);
// The interpolant's value at x (curve_value_at for knots, spline_value_at over the points).
float interpolant_value_at(const ToneCurve& curve, const ToneInterpolant& interpolant, float x);
// The 4096-entry table of a validated curve, values clamped to 0..1.
ToneCurveLut tone_curve_lut(const ToneCurve& curve);

// ---- curves of the curves operation ----

// One curve of a curve set (consumes the lists): none without points; knots when the tangent
// flag is set and the handles give one entry per point (two points at least) with some offset;
// else the given slopes under the tangent flag (one per point); else monotone slopes under the
// smooth or tangent flag; else linear. Points sort stably by x; nothing is clamped or checked.
std::optional<CurveModel> build_curve_model(bool tangent, bool smooth,
                                            std::optional<PointList> points,
                                            std::optional<SlopeList> slopes,
                                            std::optional<HandleList> handles);
// The model's value at x.
float curve_model_value(const CurveModel& model, float x);
// Knots of equaliser points (l incoming, r outgoing), in the points' order.
std::vector<BezierKnot> knots_from_eq_points(std::span<const EqPoint> points);

// ---- curve files ----

// A sample table ascending by x (not empty): NaN or v <= x0 gives y0, v >= the last x the last
// y, else linear between the neighbours found by bisection (a segment of zero width: its right
// y).
float table_value_at(std::span<const PointF> table, float v);

// The stops a curve is sampled at from `bottom` to `top`: bottom, every multiple of 0.5 strictly
// between bottom + 0.001 and top - 0.001, then top.
std::vector<float> half_stop_grid(float bottom, float top);

// What the source table of sample_profile_curve maps.
enum class ProfileCurveSource : std::uint8_t {
    DisplayCube,    // display-encoded scene value -> display value (1D .cube)
    StopText,       // stop -> display value (two-column text)
    LinearProfile,  // linear -> linear (camera profile pairs)
};
// (stop, display value clamped to 0..1) for every stop, in order.
std::vector<PointF> sample_profile_curve(std::span<const PointF> table,
                                         std::span<const float> stops, ProfileCurveSource source);

// The stop of the lowest point of a sampled file curve.
inline constexpr float kProfileBottomStop = -8.0f;
// A text file with more points than this is resampled onto half stops.
inline constexpr std::size_t kMaxDirectTextPoints = 64;
inline constexpr std::uint64_t kMaxCube1dSize = 65536;

// A 1D .cube as a "smooth" curve named `name`; a 3D .cube is refused.
std::expected<ToneCurve, std::string> read_cube_1d(std::string_view name, std::string_view text);
// A text file of (stop, display value) lines, separated by white space or commas; a header line
// may stand before the first point; "#" starts a comment.
std::expected<ToneCurve, std::string> read_curve_text(std::string_view name, std::string_view text);
// A camera profile's tone curve (linear in, linear out, inputs never decreasing).
std::expected<ToneCurve, std::string> profile_curve_to_tone_curve(std::string_view name,
                                                                  std::span<const PointF> pairs);

// ---- JSON descriptions ----

const json::JsonRecordDesc& json_description(ToneHandle*);
const json::JsonRecordDesc& json_description(ToneCurve*);

}  // namespace tervix::engine
