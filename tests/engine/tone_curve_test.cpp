// Tone curves: the JSON form and every validation text, the two evaluators (ends, NaN, Bezier
// handles), the 4096-entry table, curve-set models, and the three curve-file readers.
#include "engine/tone_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <vector>

#include "engine/ops/color_math.h"

namespace tervix::engine {
namespace {

// NaN fails every ordered comparison and is not equal to itself, so the tests feed it in to pin
// down which branch a search or a range check falls into.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// log2(1 / 0.18): the stop of linear 1.0.
constexpr float kStopOfOne = 2.4739312f;

// Builds a curve of n points, all at value 0.5, with stops rising from -10 by `spacing`. With 1025
// points and 0.01 the last stop is near 0.24, well inside 24 stops, so the point count is the only
// limit that text can break.
std::string points_json(std::size_t n, float spacing) {
    std::string s = R"({"points":[)";
    // The comma goes before each point but the first, so n of 0 gives an empty list and no n
    // leaves a trailing comma, which JSON does not allow.
    for (std::size_t i = 0; i < n; ++i)
        s += fmt::format("{}[{},0.5]", i ? "," : "", -10.0 + static_cast<double>(i) * spacing);
    return s + "]}";
}

// ---- parse_tone_curve and validate_tone_curve ----

struct RefusedCurve {
    const char* name;
    std::string text;
    std::string message;  // exact, or the prefix when `prefix_only`
    // Set where only the start of the message is pinned down, as with the JSON errors, whose tails
    // the test leaves open.
    bool prefix_only = false;
};

TEST(ToneCurveJson, EveryRefusalHasItsText) {
    // The limit cases sit just outside what LimitsThatPass accepts: 1025 points against 1024,
    // 24.0001 stops against 24, a gap of 0.00005 against 0.0001. In the last case the two points
    // at stop 1 are first and last in the text, so they become neighbours only once the points are
    // sorted.
    const RefusedCurve cases[] = {
        {"points missing", R"({"name":"a"})", "bad tone curve JSON: missing field `points`", true},
        {"trailing text", R"({"points":[[0,0],[1,1]]} x)", "bad tone curve JSON: ", true},
        {"key twice", R"({"points":[[0,0],[1,1]],"name":"a","name":"b"})",
         "bad tone curve JSON: duplicate field `name`", true},
        {"point of three", R"({"points":[[0,0,0],[1,1]]})", "bad tone curve JSON: ", true},
        {"array form too short", R"(["a","smooth"])", "bad tone curve JSON: ", true},
        {"capitalised interp", R"({"interp":"Smooth","points":[[0,0],[1,1]]})",
         R"(unknown interpolation "Smooth": smooth, linear or tangent)"},
        {"one point", R"({"points":[[0,0]]})", "a tone curve needs two points at least"},
        {"1025 points", points_json(1025, 0.01f),
         "a tone curve may have at most 1024 points, this one has 1025"},
        {"stop past 24", R"({"points":[[0,0],[24.0001,1]]})",
         "a tone curve's points must sit within 24 stops of middle gray"},
        {"stop past -24", R"({"points":[[-24.0001,0],[0,1]]})",
         "a tone curve's points must sit within 24 stops of middle gray"},
        {"points 0.00005 apart", R"({"points":[[0,0],[0.00005,1]]})",
         "two points of the tone curve sit at the same stop"},
        {"same stop after sorting", R"({"points":[[1,0],[0,0.5],[1,1]]})",
         "two points of the tone curve sit at the same stop"},
    };
    for (const RefusedCurve& c : cases) {
        auto r = parse_tone_curve(c.text);
        // The assert leaves the test if a bad curve is accepted, so error() is read only on a
        // failed result.
        ASSERT_FALSE(r) << c.name;
        if (c.prefix_only)
            EXPECT_TRUE(r.error().starts_with(c.message)) << c.name << ": " << r.error();
        else
            EXPECT_EQ(r.error(), c.message) << c.name;
    }
}

TEST(ToneCurveJson, NonFiniteNumbersAreRefusedByValidation) {
    // JSON has no way to write NaN or infinity, so these curves are built by hand and go straight
    // to validation. The infinite stop is also beyond 24 stops, yet it must get the text about
    // finite numbers, which fixes that check as the earlier one.
    for (const PointF p : {PointF{kNaN, 0.5f}, PointF{1.0f, kNaN},
                           PointF{std::numeric_limits<float>::infinity(), 0.0f}}) {
        ToneCurve c;
        c.points = {{0.0f, 0.0f}, p};
        auto r = validate_tone_curve(std::move(c));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "a tone curve's points must be finite numbers");
    }
}

// Besides the limits themselves, this pins what the parser tolerates: the array form with its
// fields in the order name, interp, points, tangents, handles, null for an absent list, an unknown
// key with nested content, and spaces around the document.
TEST(ToneCurveJson, LimitsThatPass) {
    for (const std::string& text :
         {points_json(1024, 0.01f), std::string(R"({"points":[[-24,0],[24,1]]})"),
          std::string(R"({"points":[[0,0],[0.0001,1]]})"),
          std::string(R"(["n","linear",[[0,0],[1,1]],null,null])"),
          std::string(R"(  {"points":[[0,0],[1,1]],"unknown":[1,{"a":2}]}  )")}) {
        auto r = parse_tone_curve(text);
        // The streamed text is built only when the check fails, so r.error() is not called on a
        // curve that was read.
        EXPECT_TRUE(r) << text.substr(0, 60) << ": " << r.error();
    }
}

TEST(ToneCurveJson, ReadsDefaultsAndClampsValues) {
    // Values outside 0..1 are clamped, not refused as far stops are: 1.7 becomes 1 and -0.2
    // becomes 0. The points are given in falling order, so the expected list also shows the sort.
    auto r = parse_tone_curve(R"({"points":[[1,1.7],[-1,-0.2]]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->interp, default_interp());
    EXPECT_EQ(r->interp, "smooth");
    EXPECT_EQ(r->points, (std::vector<PointF>{{-1.0f, 0.0f}, {1.0f, 1.0f}}));
}

TEST(ToneCurveValidation, SortingCarriesTangentsAndHandles) {
    // Sorting by stop takes the source entries in the order 1, 2, 0, and both side lists must move
    // by the same order. Tangents 3, 1, 2 become 1, 2, 3, and the handles become null, the one
    // with "l", the one with "r". Sorting the points alone would attach a slope or handle to the
    // wrong point.
    auto r = parse_tone_curve(R"({"interp":"tangent","points":[[2,0.9],[0,0.1],[1,0.5]],
        "tangents":[3,1,2],"handles":[{"r":[0.2,0]},null,{"l":[-0.1,0]}]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->points, (std::vector<PointF>{{0, 0.1f}, {1, 0.5f}, {2, 0.9f}}));
    EXPECT_EQ(r->tangents, (std::vector<float>{1, 2, 3}));
    ASSERT_TRUE(r->handles);
    EXPECT_EQ((*r->handles)[0], std::nullopt);
    EXPECT_EQ((*r->handles)[1], (ToneHandle{PointF{-0.1f, 0.0f}, std::nullopt}));
    EXPECT_EQ((*r->handles)[2], (ToneHandle{std::nullopt, PointF{0.2f, 0.0f}}));
}

// Tangents and handles are optional extras: a list that does not fit the interpolation or the
// point count is removed whole, and the curve itself is still accepted.
TEST(ToneCurveValidation, UnusableTangentsAndHandlesAreDroppedSilently) {
    struct Case {
        const char* name;
        const char* text;
        bool keeps_tangents;
        bool keeps_handles;
    };
    // The last case keeps a handle list with nothing set in it, since validation looks at whether
    // the list fits. Whether it has any effect is decided later, in tone_curve_interpolant.
    const Case cases[] = {
        {"one tangent too few", R"({"interp":"tangent","points":[[0,0],[1,1]],"tangents":[1]})",
         false, false},
        {"linear drops tangents", R"({"interp":"linear","points":[[0,0],[1,1]],"tangents":[1,1]})",
         false, false},
        {"smooth drops handles",
         R"({"interp":"smooth","points":[[0,0],[1,1]],"handles":[null,null]})", false, false},
        {"one handle too many",
         R"({"interp":"tangent","points":[[0,0],[1,1]],"handles":[null,null,null]})", false, false},
        {"fitting lists stay",
         R"({"interp":"tangent","points":[[0,0],[1,1]],"tangents":[1,1],"handles":[null,{}]})",
         true, true},
    };
    for (const Case& c : cases) {
        auto r = parse_tone_curve(c.text);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->tangents.has_value(), c.keeps_tangents) << c.name;
        EXPECT_EQ(r->handles.has_value(), c.keeps_handles) << c.name;
    }
    ToneCurve c;
    c.interp = "tangent";
    c.points = {{0, 0}, {1, 1}};
    // One number that is not finite costs the whole list, not just its own entry. The struct is
    // filled by hand because JSON cannot carry NaN.
    c.tangents = std::vector<float>{1.0f, kNaN};
    c.handles = std::vector<std::optional<ToneHandle>>{ToneHandle{PointF{kNaN, 0}, std::nullopt},
                                                       std::nullopt};
    auto r = validate_tone_curve(std::move(c));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->tangents);
    EXPECT_FALSE(r->handles);
}

TEST(ToneCurveJson, WritesCompactTextThatReadsBack) {
    ToneCurve c;
    c.name = "look \"one\"";
    c.interp = "tangent";
    c.points = {{-2.5f, 0.1f}, {0.0f, 0.5f}, {1.0f, 1.0f}};
    c.tangents = std::vector<float>{0.25f, 1.0f, 0.5f};
    // Three distinct states that must survive the round trip: no handle (null), a handle with one
    // side set (only that side's key is written), and a handle with neither side set ({}).
    c.handles = std::vector<std::optional<ToneHandle>>{
        std::nullopt, ToneHandle{PointF{-0.25f, 0.0f}, std::nullopt}, ToneHandle{}};
    EXPECT_EQ(tone_curve_to_json(c),
              R"({"name":"look \"one\"","interp":"tangent","points":[[-2.5,0.1],[0,0.5],[1,1]],)"
              R"("tangents":[0.25,1,0.5],"handles":[null,{"l":[-0.25,0]},{}]})");
    auto back = parse_tone_curve(tone_curve_to_json(c));
    ASSERT_TRUE(back) << back.error();
    // Full equality holds only because the curve is already in the form validation leaves: points
    // sorted, values within 0..1, and lists as long as the points.
    EXPECT_EQ(*back, c);

    ToneCurve plain;
    // The points are out of order, so validation puts 1e-7 first. The numbers are written with
    // just enough digits to read back as the same float, 0.1 and not 0.100000001. The unset lists
    // get no key at all.
    plain.points = {{0.1f, 0.3333333f}, {1e-7f, 0.7f}};
    auto read = validate_tone_curve(plain);
    ASSERT_TRUE(read);
    EXPECT_EQ(tone_curve_to_json(*read),
              R"({"name":"","interp":"smooth","points":[[1e-07,0.7],[0.1,0.3333333]]})");
    EXPECT_EQ(*parse_tone_curve(tone_curve_to_json(*read)), *read);
}

// ---- evaluators ----

TEST(CurveEvaluators, EndsOfTheTwoEvaluatorsDiffer) {
    const std::vector<PointF> points{{0.0f, 0.2f}, {1.0f, 0.7f}};
    const std::vector<BezierKnot> knots{{std::nullopt, std::nullopt, 0.0f, 0.2f},
                                        {std::nullopt, std::nullopt, 1.0f, 0.7f}};
    // Beyond its ends the spline goes on at slope 1, not at the 0.5 of its only segment: 0.7 + (2
    // - 1) = 1.7 above and 0.2 - 1 = -0.8 below.
    EXPECT_FLOAT_EQ(spline_value_at(points, {}, 2.0f), 1.7f);
    EXPECT_FLOAT_EQ(spline_value_at(points, {}, -1.0f), -0.8f);
    // The knot evaluator instead holds the end value on both sides.
    EXPECT_FLOAT_EQ(curve_value_at(knots, 2.0f), 0.7f);
    EXPECT_FLOAT_EQ(curve_value_at(knots, -1.0f), 0.2f);
    // With no slopes given the segment is a straight line, so halfway gives 0.2 + 0.5 * 0.5 =
    // 0.45.
    EXPECT_FLOAT_EQ(spline_value_at(points, {}, 0.5f), 0.45f);
    // One point: the spline is the identity, the knots are flat.
    EXPECT_EQ(spline_value_at(std::vector<PointF>{{0.3f, 0.9f}}, {}, 0.25f), 0.25f);
    EXPECT_EQ(curve_value_at(std::span<const BezierKnot>(knots).first(1), 0.9f), 0.2f);
    // An empty knot list is allowed and gives 0.
    EXPECT_EQ(curve_value_at({}, 0.5f), 0.0f);
}

TEST(CurveEvaluators, NaNGivesTheLastValue) {
    const std::vector<PointF> points{{0.0f, 0.2f}, {0.5f, 0.3f}, {1.0f, 0.7f}};
    std::vector<BezierKnot> knots;
    // A BezierKnot is written as incoming handle, outgoing handle, position, value; the two
    // handles come before the coordinates.
    for (const PointF& p : points) knots.push_back({std::nullopt, std::nullopt, p[0], p[1]});
    EXPECT_EQ(spline_value_at(points, {}, kNaN), 0.7f);
    EXPECT_EQ(spline_value_at(points, monotone_slopes(points), kNaN), 0.7f);
    EXPECT_EQ(curve_value_at(knots, kNaN), 0.7f);
    // Setting one handle gives the segment after the middle knot a Bezier form, so the NaN result
    // is checked for knots with a handle as well as without.
    knots[1].outgoing = PointF{0.1f, 0.0f};
    EXPECT_EQ(curve_value_at(knots, kNaN), 0.7f);
}

TEST(CurveEvaluators, SegmentsFoundByBisectionMatchEveryKnot) {
    // Many knots on a line: each segment's Hermite with secant slopes reproduces the line.
    std::vector<BezierKnot> knots;
    std::vector<PointF> points;
    // Steps of 0.25 and the values 2x + 1 are exact in float, so the knots lie on the line without
    // rounding and any error seen comes from the evaluators.
    for (int i = 0; i < 300; ++i) {
        const float x = static_cast<float>(i) * 0.25f;
        knots.push_back({std::nullopt, std::nullopt, x, 2.0f * x + 1.0f});
        points.push_back({x, 2.0f * x + 1.0f});
    }
    // The step of 0.37 is no multiple of the 0.25 spacing, so samples fall at varying places
    // within segments. The last knot is at 74.75, so stopping before 74 keeps every sample inside
    // the curve, where the end rules do not apply.
    for (float x = 0.01f; x < 74.0f; x += 0.37f) {
        EXPECT_NEAR(curve_value_at(knots, x), 2.0f * x + 1.0f, 1e-4f) << x;
        EXPECT_NEAR(spline_value_at(points, {}, x), 2.0f * x + 1.0f, 1e-4f) << x;
    }
    // Exactly at a knot the segment to its left is used.
    EXPECT_EQ(spline_value_at(points, {}, 10.0f), 21.0f);
}

// A cubic Bezier solved for x in double precision by bisection (x rising on the segment).
double reference_bezier(const double px[4], const double py[4], double x) {
    // The cubic in Bernstein form. It serves both coordinates, so the same parameter s found from
    // x is then used to read y.
    auto at = [](const double p[4], double s) {
        const double u = 1 - s;
        return u * u * u * p[0] + 3 * u * u * s * p[1] + 3 * u * s * s * p[2] + s * s * s * p[3];
    };
    double lo = 0, hi = 1;
    // Far more halvings than a double can resolve. Once lo and hi are neighbouring values the
    // midpoint rounds to one of them, so the extra rounds do no harm.
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (at(px, mid) < x ? lo : hi) = mid;
    }
    return at(py, (lo + hi) / 2);
}

TEST(CurveEvaluators, HandlesReachingPastEachOtherAreShortened) {
    // Reaches 2 and 2 on a segment 1 wide: both are scaled by 1 / 4.
    const std::vector<BezierKnot> knots{{std::nullopt, PointF{2.0f, 0.0f}, 0.0f, 0.0f},
                                        {PointF{-2.0f, 0.0f}, std::nullopt, 1.0f, 1.0f}};
    // Handles are offsets from their own knot. Reaches cut from 2 to 0.5 put the control points at
    // 0 + 0.5 and 1 - 0.5. Left at full length they would make x double back, and one x could then
    // have several values of y.
    const double px[4] = {0, 0.5, 0.5, 1};
    const double py[4] = {0, 0, 1, 1};
    for (float x : {0.05f, 0.2f, 0.35f, 0.5f, 0.65f, 0.9f})
        EXPECT_NEAR(curve_value_at(knots, x), reference_bezier(px, py, x), 2e-4) << x;
}

TEST(CurveEvaluators, MissingHandlesTakeSecantThirds) {
    // An outgoing handle on the first knot only: the incoming one of the second knot is
    // (-h/3, -slope h/3) with the secant slope around it.
    const std::vector<BezierKnot> knots{{std::nullopt, PointF{0.5f, 0.5f}, 0.0f, 0.0f},
                                        {std::nullopt, std::nullopt, 1.5f, 0.75f},
                                        {std::nullopt, std::nullopt, 3.0f, 1.0f}};
    // An inner knot takes the slope across its neighbours, (1 - 0) / (3 - 0) = 1/3; with equal
    // spacing this is also the mean of the secants 1/2 and 1/6. The end knots have one neighbour
    // and take that segment's secant, 0.75 / 1.5 and 0.25 / 1.5.
    EXPECT_FLOAT_EQ(knot_slope(knots, 1), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(knot_slope(knots, 0), 0.5f);
    EXPECT_FLOAT_EQ(knot_slope(knots, 2), 1.0f / 6.0f);
    const double px[4] = {0, 0.5, 1.0, 1.5};
    // The given handle puts the second control point at (0.5, 0.5). The filled-in one reaches back
    // h/3 = 0.5 at slope 1/3, so it is 0.5/3 below the second knot's 0.75.
    const double py[4] = {0, 0.5, 0.75 - 0.5 / 3.0, 0.75};
    for (float x : {0.1f, 0.6f, 1.2f})
        EXPECT_NEAR(curve_value_at(knots, x), reference_bezier(px, py, x), 2e-4) << x;
}

TEST(CurveEvaluators, MonotoneSlopesKeepRisingDataRising) {
    const std::vector<PointF> flat{{0, 0}, {1, 1}, {2, 1}, {3, 2}};
    // The secants are 1, 0, 1. Plain averages would give 0.5 at the two inner points and make the
    // curve bulge out of the level stretch, so a point that touches a flat segment gets slope 0.
    EXPECT_EQ(monotone_slopes(flat), (std::vector<float>{1, 0, 0, 1}));
    // Secants of 0.1, 4.9, 0.2 and about 1.11: the average at the second point would be 2.5, 25
    // times the first secant, so this data needs the limiter.
    const std::vector<PointF> steep{{0, 0}, {1, 0.1f}, {2, 5}, {2.5f, 5.1f}, {6, 9}};
    const std::vector<float> m = monotone_slopes(steep);
    for (std::size_t k = 0; k + 1 < steep.size(); ++k) {
        const float d = (steep[k + 1][1] - steep[k][1]) / (steep[k + 1][0] - steep[k][0]);
        // The slopes at the two ends of a segment, relative to its secant. No segment of this data
        // is level, so d is not zero. Keeping a^2 + b^2 within 9 is the usual sufficient condition
        // for a rising Hermite segment.
        const float a = m[k] / d, b = m[k + 1] / d;
        EXPECT_LE(a * a + b * b, 9.0f + 1e-4f) << k;
    }
    // Checks the effect of the limit as well as the condition: the start value lies below the
    // data, and each sample may fall short of the one before only by float rounding.
    float previous = -1.0f;
    for (float x = 0.0f; x <= 6.0f; x += 0.01f) {
        const float y = spline_value_at(steep, m, x);
        EXPECT_GE(y, previous - 1e-6f) << x;
        previous = y;
    }
}

// The limiter acts on the circle of radius 3 (a^2 + b^2 > 9), no sooner: slopes whose sum of
// squares lies just inside it stay as the averages made them, and just outside they are scaled
// back onto it.
TEST(CurveEvaluators, MonotoneSlopesAreLimitedOnlyOutsideRadiusThree) {
    struct Case {
        std::vector<PointF> points;
        std::vector<float> slopes;
    };
    // Segment 0: d = 1, slopes 1 and (1 + 4.5) / 2 = 2.75, a^2 + b^2 = 8.5625: kept.
    const Case kept{{{0, 0}, {1, 1}, {2, 5.5f}}, {1.0f, 2.75f, 4.5f}};
    // Segment 1 stays inside the circle too: 2.75 / 4.5 and 4.5 / 4.5 give about 1.37.
    EXPECT_EQ(monotone_slopes(kept.points), kept.slopes);
    // Segment 0: slopes 1 and (1 + 5) / 2 = 3, a^2 + b^2 = 10: both scaled by 3 / sqrt(10).
    const std::vector<PointF> limited{{0, 0}, {1, 1}, {2, 6}};
    const std::vector<float> m = monotone_slopes(limited);
    const float tau = 3.0f / std::sqrt(10.0f);
    // Scaling both by about 0.949 keeps their ratio of 1 to 3 and gives 0.9 + 8.1 = 9, right on
    // the circle. Segment 1 then has about 2.85 / 5 and 5 / 5, well inside, so the last slope
    // keeps its 5.
    EXPECT_FLOAT_EQ(m[0], tau);
    EXPECT_FLOAT_EQ(m[1], tau * 3.0f);
    EXPECT_FLOAT_EQ(m[2], 5.0f);
}

// ---- interpolants and the table ----

TEST(ToneCurveInterpolant, KindFollowsTheInterpolationAndTheLists) {
    // The result is dereferenced unchecked, so each text passed in must be a valid curve.
    const auto parse = [](const char* text) { return *parse_tone_curve(text); };
    // The list survives validation, but neither entry has a side set, so there is nothing for a
    // Bezier to use and the curve becomes a spline.
    const ToneCurve all_null =
        parse(R"({"interp":"tangent","points":[[0,0],[1,1]],"handles":[null,{}]})");
    EXPECT_TRUE(std::holds_alternative<SplineInterpolant>(tone_curve_interpolant(all_null)));
    // A single set side is enough to turn the whole curve into knots.
    const ToneCurve bezier =
        parse(R"({"interp":"tangent","points":[[0,0],[1,1]],"handles":[null,{"l":[-0.2,0]}]})");
    const auto k = tone_curve_interpolant(bezier);
    ASSERT_TRUE(std::holds_alternative<KnotInterpolant>(k));
    EXPECT_EQ(std::get<KnotInterpolant>(k).knots[1].incoming, (PointF{-0.2f, 0.0f}));
    const ToneCurve tangents =
        parse(R"({"interp":"tangent","points":[[0,0],[1,1]],"tangents":[0,3]})");
    EXPECT_EQ(std::get<SplineInterpolant>(tone_curve_interpolant(tangents)).slopes,
              (std::vector<float>{0, 3}));
    const ToneCurve linear = parse(R"({"interp":"linear","points":[[0,0],[1,1],[2,0]]})");
    // Linear is expressed by leaving the slopes out, the form for which spline_value_at draws
    // straight segments.
    EXPECT_FALSE(std::get<SplineInterpolant>(tone_curve_interpolant(linear)).slopes);
    const ToneCurve smooth = parse(R"({"points":[[0,0],[1,1],[2,0]]})");
    EXPECT_EQ(std::get<SplineInterpolant>(tone_curve_interpolant(smooth)).slopes,
              monotone_slopes(smooth.points));
}

TEST(ToneCurveLut, SpansTheCurveWithEndValuesAtBothEnds) {
    const ToneCurve c = *parse_tone_curve(R"({"points":[[-8,0.1],[0,0.45],[2.47,0.9]]})");
    const ToneCurveLut lut = tone_curve_lut(c);
    ASSERT_EQ(lut.values.size(), 4096u);
    EXPECT_EQ(lut.first, -8.0f);
    // 4096 entries have 4095 gaps between them, and the span is 2.47 + 8 = 10.47 stops.
    EXPECT_FLOAT_EQ(lut.step, 10.47f / 4095.0f);
    EXPECT_EQ(lut.values.front(), 0.1f);
    EXPECT_NEAR(lut.values.back(), 0.9f, 1e-6f);
    const ToneInterpolant interp = tone_curve_interpolant(c);
    // Compared exactly, so the stop must be formed as the table forms it: index times step, then
    // plus first. The curve stays between 0.1 and 0.9, so the clamp does not touch these entries.
    for (std::size_t i : {1u, 700u, 3000u, 4000u})
        EXPECT_EQ(lut.values[i],
                  interpolant_value_at(c, interp, static_cast<float>(i) * lut.step + lut.first));
}

TEST(ToneCurveLut, ValuesAreClampedToDisplayRange) {
    // Tangent slopes that overshoot above 1 between the points.
    const ToneCurve c =
        *parse_tone_curve(R"({"interp":"tangent","points":[[0,0.9],[1,1]],"tangents":[4,4]})");
    const ToneCurveLut lut = tone_curve_lut(c);
    for (float v : lut.values) EXPECT_LE(v, 1.0f);
    // Near stop 0.1 the Hermite segment reaches about 1.19.
    EXPECT_GT(spline_value_at(c.points, *c.tangents, 0.1f), 1.1f);
    // Entry 410 is at stop 410 / 4095, about 0.1001, inside the overshoot, so it must be clamped
    // to exactly 1.
    EXPECT_EQ(lut.values[410], 1.0f);
}

// The end entries are the end points' values as they stand; only the entries between them are
// held to 0..1.
TEST(ToneCurveLut, TheEndEntriesKeepTheEndValuesOutsideTheDisplayRange) {
    for (const char* interp : {"smooth", "linear"}) {
        // Built by hand and not validated, because validation would clamp -0.1 and 1.2 to 0..1 and
        // leave nothing to test.
        ToneCurve c;
        c.interp = interp;
        c.points = {{0.0f, -0.1f}, {0.5f, 0.5f}, {1.0f, 1.2f}};
        const ToneCurveLut lut = tone_curve_lut(c);
        ASSERT_EQ(lut.values.size(), 4096u);
        EXPECT_EQ(lut.values.front(), -0.1f) << interp;
        EXPECT_EQ(lut.values.back(), 1.2f) << interp;
        // Runs from the second entry to the last but one; the end entries are exempt from the
        // range.
        for (std::size_t i = 1; i + 1 < lut.values.size(); ++i) {
            EXPECT_GE(lut.values[i], 0.0f) << interp << " " << i;
            EXPECT_LE(lut.values[i], 1.0f) << interp << " " << i;
        }
    }
}

// ---- curve-set models ----

TEST(CurveModels, OnePointIsTheIdentity) {
    // The lone point at (0.3, 0.8) has no influence: neither the values nor value_at_one pick up
    // its 0.8.
    const auto m =
        build_curve_model(false, true, PointList{{0.3f, 0.8f}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value_at_one, 1.0f);
    for (float x : {-1.0f, 0.0f, 0.3f, 0.75f, 2.0f}) EXPECT_EQ(curve_model_value(*m, x), x);
    // Without points there is no model, even when slopes are given.
    EXPECT_FALSE(build_curve_model(true, false, std::nullopt, SlopeList{1}, std::nullopt));
}

TEST(CurveModels, TheFlagsAndListsChooseTheForm) {
    // Given out of order on purpose: sorted by x the sources are 1, 2, 0, so the slopes 1, 2, 3
    // must come out as 2, 3, 1 and the first handle pair must end up on the last knot.
    const PointList points{{1.0f, 0.9f}, {0.0f, 0.0f}, {0.5f, 0.6f}};
    const HandleList handles{HandlePair{PointF{-0.1f, 0}, std::nullopt}, std::nullopt,
                             std::nullopt};
    // With both lists present the handles win and the slopes are left unset.
    auto bez = build_curve_model(true, false, points, SlopeList{1, 2, 3}, handles);
    ASSERT_TRUE(bez && bez->knots);
    EXPECT_FALSE(bez->slopes);
    EXPECT_EQ(bez->points, (PointList{{0, 0}, {0.5f, 0.6f}, {1, 0.9f}}));
    EXPECT_EQ((*bez->knots)[2].incoming, (PointF{-0.1f, 0}));
    EXPECT_EQ(bez->value_at_one, 0.9f);

    auto slopes = build_curve_model(true, false, points, SlopeList{1, 2, 3}, std::nullopt);
    ASSERT_TRUE(slopes && slopes->slopes);
    EXPECT_EQ(*slopes->slopes, (SlopeList{2, 3, 1}));

    // Two slopes for three points cannot be matched up, so the model falls back to computed
    // slopes; it does not fail.
    auto fallback = build_curve_model(true, false, points, SlopeList{1, 2}, std::nullopt);
    ASSERT_TRUE(fallback && fallback->slopes);
    EXPECT_EQ(*fallback->slopes, monotone_slopes(fallback->points));

    // With the first flag off both lists are ignored, though each fits the points. At 0.25,
    // halfway from 0 to 0.6, the straight line gives 0.3.
    auto linear = build_curve_model(false, false, points, SlopeList{1, 2, 3}, handles);
    ASSERT_TRUE(linear);
    EXPECT_FALSE(linear->slopes);
    EXPECT_FALSE(linear->knots);
    EXPECT_FLOAT_EQ(curve_model_value(*linear, 0.25f), 0.3f);
    EXPECT_FLOAT_EQ(curve_model_value(*linear, 1.5f), 1.4f);  // slope 1 beyond the end
}

TEST(CurveModels, EqualiserPointsBecomeKnots) {
    // An EqPoint has its position and value first and its handles after; a BezierKnot has them the
    // other way round, so the conversion must reorder the members and not copy them across in
    // place.
    const std::vector<EqPoint> points{{0, 1, std::nullopt, PointF{0.1f, 0}},
                                      {2, 3, PointF{-0.2f, 0}, std::nullopt}};
    EXPECT_EQ(knots_from_eq_points(points),
              (std::vector<BezierKnot>{{std::nullopt, PointF{0.1f, 0}, 0, 1},
                                       {PointF{-0.2f, 0}, std::nullopt, 2, 3}}));
}

// ---- sample tables and grids ----

TEST(CurveFiles, TableLookups) {
    // Position 1 appears twice, which makes a jump from 2 to 5. Outside the table the nearest end
    // value is held, and NaN gives the first value, where the curve evaluators give the last.
    const std::vector<PointF> t{{0, 0}, {1, 2}, {1, 5}, {3, 7}};
    EXPECT_EQ(table_value_at(t, -1.0f), 0.0f);
    EXPECT_EQ(table_value_at(t, kNaN), 0.0f);
    EXPECT_EQ(table_value_at(t, 4.0f), 7.0f);
    EXPECT_EQ(table_value_at(t, 0.5f), 1.0f);
    EXPECT_EQ(table_value_at(t, 1.0f), 5.0f);  // the zero-width segment gives its right value
    EXPECT_EQ(table_value_at(t, 2.0f), 6.0f);
}

TEST(CurveFiles, HalfStopGrids) {
    // The grid keeps both ends exactly as given and puts multiples of 0.5 between them, counted
    // from 0 and not from the lower end: from -1.2 the next entry is -1.0, not -0.7.
    EXPECT_EQ(half_stop_grid(-8.0f, -7.5f), (std::vector<float>{-8.0f, -7.5f}));
    EXPECT_EQ(half_stop_grid(-8.0f, -7.6f), (std::vector<float>{-8.0f, -7.6f}));
    EXPECT_EQ(half_stop_grid(-8.0f, -6.9f), (std::vector<float>{-8.0f, -7.5f, -7.0f, -6.9f}));
    EXPECT_EQ(half_stop_grid(-1.2f, 0.5f), (std::vector<float>{-1.2f, -1.0f, -0.5f, 0.0f, 0.5f}));
    // Stop 0 is only 0.0005 below the upper end and is left out, so the grid does not end in two
    // almost equal stops.
    EXPECT_EQ(half_stop_grid(-1.0f, 0.0005f), (std::vector<float>{-1.0f, -0.5f, 0.0005f}));
}

// ---- 1D .cube ----

std::string cube_1d(std::string_view size_line, std::initializer_list<const char*> entries,
                    std::string_view extra = "") {
    // Every file starts with lines the reader has to step over: a comment, a title, a keyword with
    // two numbers after it, and a line ending in CR LF. `extra` goes in before the size line.
    std::string s = "# a tone curve\nTITLE \"t\"\nLUT_1D_INPUT_RANGE 0 1\r\n";
    s += extra;
    s += size_line;
    s += "\n";
    for (const char* e : entries) s += fmt::format("{}\n", e);
    return s;
}

TEST(Cube1d, IdentityPutsMiddleGreyAtItsDisplayValue) {
    auto r = read_cube_1d(
        "id", cube_1d("LUT_1D_SIZE 2", {"0 0 0", "1 1 1"}, "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "id");
    EXPECT_EQ(r->interp, "smooth");
    // The point is compared with its own value, so only the stop of -8 is tested here.
    EXPECT_EQ(r->points.front(), (PointF{-8.0f, r->points.front()[1]}));
    EXPECT_NEAR(r->points.back()[0], kStopOfOne, 1e-5f);
    EXPECT_NEAR(r->points.back()[1], 1.0f, 1e-5f);
    // Without the flag the loop would pass even if no point sat at stop 0. The exact comparison
    // works because the grid holds 0 itself, not a sum of rounded steps.
    bool found = false;
    for (const PointF& p : r->points)
        if (p[0] == 0.0f) {
            found = true;
            EXPECT_NEAR(p[1], 0.4614f, 1e-4f);
            EXPECT_NEAR(p[1], color::kMidGreyEncoded, 1e-6f);
        }
    EXPECT_TRUE(found);
    // Half stops from -8 to 2: 21 points, then the top.
    EXPECT_EQ(r->points.size(), 22u);
}

TEST(Cube1d, DomainTopAboveOneStillEndsAtLinearOne) {
    // One number is enough on a DOMAIN line, and with DOMAIN_MIN left out the domain starts at 0.
    auto r = read_cube_1d("d", cube_1d("LUT_1D_SIZE 2", {"0 0 0", "1 1 1"}, "DOMAIN_MAX 2.0\n"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(r->points.back()[0], kStopOfOne, 1e-5f);
    // The identity now spans 0..2 of input: display value v reads v / 2.
    EXPECT_NEAR(r->points.back()[1], 0.5f, 1e-5f);
}

TEST(Cube1d, EntryLinesAverageThreeNumbersOnly) {
    auto r = read_cube_1d("c", cube_1d("LUT_1D_SIZE 2", {"0.2 0.4 0.6", "0.2 0.4 0.6"}));
    ASSERT_TRUE(r) << r.error();
    // An entry is the mean of its three channels, (0.2 + 0.4 + 0.6) / 3 = 0.4. Both entries are
    // equal, so the curve is flat and each point must show that mean.
    for (const PointF& p : r->points) EXPECT_FLOAT_EQ(p[1], 0.4f);
    // Lines of two or four numbers, or a word before three numbers, add nothing.
    auto short_of_one =
        read_cube_1d("c", cube_1d("LUT_1D_SIZE 2", {"0 0 0", "1 1", "1 1 1 1", "x 1 1 1"}));
    ASSERT_FALSE(short_of_one);
    EXPECT_EQ(short_of_one.error(), "expected 2 entries for a 1D LUT, found 1");
}

TEST(Cube1d, EveryRefusalHasItsText) {
    const std::string entries2 = "0 0 0\n1 1 1\n";
    std::string big = "LUT_1D_SIZE 65536\n";
    // Exactly as many entries as the largest size allowed; 65537 in the cases below is the first
    // size refused.
    for (int i = 0; i < 65536; ++i) big += "0.5 0.5 0.5\n";
    EXPECT_TRUE(read_cube_1d("b", big)) << "65536 entries pass";

    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // For size 65537 only two entries follow, yet the size is what gets reported, so it is checked
    // before the entries are counted. The text 1e999 overflows to infinity and "nan" reads as a
    // number, so both count as entries and fail the later check for usable numbers.
    const Case cases[] = {
        {"size 3, two entries", "LUT_1D_SIZE 3\n" + entries2,
         "expected 3 entries for a 1D LUT, found 2"},
        {"size 1", "LUT_1D_SIZE 1\n0 0 0\n", "unreasonable LUT size 1"},
        {"size 65537", "LUT_1D_SIZE 65537\n" + entries2, "unreasonable LUT size 65537"},
        {"negative size", "LUT_1D_SIZE -4\n" + entries2, "bad LUT_1D_SIZE"},
        {"size missing", "LUT_1D_SIZE\n" + entries2, "bad LUT_1D_SIZE"},
        {"size overflows", "LUT_1D_SIZE 99999999999999999999999\n" + entries2, "bad LUT_1D_SIZE"},
        {"no size", entries2, "no LUT_1D_SIZE line; not a 1D .cube file"},
        {"3D cube", "LUT_3D_SIZE 2\n" + entries2,
         "a 3D .cube is a color look, not a tone curve: use the LUT node for it"},
        {"domain word", "DOMAIN_MIN zero\nLUT_1D_SIZE 2\n" + entries2, "bad DOMAIN line"},
        {"domain empty", "DOMAIN_MAX\nLUT_1D_SIZE 2\n" + entries2, "bad DOMAIN line"},
        {"domain upside down", "DOMAIN_MIN 1\nDOMAIN_MAX 0\nLUT_1D_SIZE 2\n" + entries2,
         "the LUT's domain or entries are not usable numbers"},
        {"infinite entry", "LUT_1D_SIZE 2\n0 0 0\n1e999 1 1\n",
         "the LUT's domain or entries are not usable numbers"},
        {"nan entry", "LUT_1D_SIZE 2\n0 0 0\nnan 1 1\n",
         "the LUT's domain or entries are not usable numbers"},
    };
    for (const Case& c : cases) {
        auto r = read_cube_1d("x", c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
    }
}

TEST(Cube1d, KeywordsAreUpperCaseAndTokensSplitAtUnicodeSpace) {
    // "lut_1d_size" is not a keyword; NO-BREAK SPACE separates tokens.
    EXPECT_EQ(read_cube_1d("k", "lut_1d_size 2\n0 0 0\n1 1 1\n").error(),
              "no LUT_1D_SIZE line; not a 1D .cube file");
    // The bytes are UTF-8 for U+00A0 and U+3000. The literal is split after them because a hex
    // escape takes in every hex digit that follows, and the next character is a digit. The size
    // also carries a plus sign, which is accepted.
    EXPECT_TRUE(read_cube_1d("k",
                             "LUT_1D_SIZE\xc2\xa0+2\n0\xc2\xa0"
                             "0 0\n1 1\xe3\x80\x80"
                             "1\n"));
}

// ---- two-column text ----

TEST(CurveText, HeaderThenPoints) {
    auto r = read_curve_text("t", "stops,display\n-4,0.05\n3,0.98\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->points, (std::vector<PointF>{{-4.0f, 0.05f}, {3.0f, 0.98f}}));
    // A line of words passes as a header at the top, but after the first pair it is an error. The
    // number in the message counts the header line too.
    auto bad = read_curve_text("t", "stops,display\n-4,0.05\n3,0.98\nword\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "line 4: expected two numbers, stops and a display value");
}

TEST(CurveText, CommentsBlankLinesAndSeparators) {
    // Covers a comment after a pair, a comma with a space, a tab as separator, a line of only
    // blanks, both line endings, and a last line with no newline.
    auto r = read_curve_text("t", "# exported\r\n\n0 0.2\r\n1.5, 0.7 # the knee\r\n  \t\n2\t0.9");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->points, (std::vector<PointF>{{0, 0.2f}, {1.5f, 0.7f}, {2, 0.9f}}));
    auto three = read_curve_text("t", "0 0.2\n\n1 2 3\n");
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error(), "line 3: expected two numbers, stops and a display value");
}

TEST(CurveText, Refusals) {
    // A file with only a header counts as having no pairs and gets the same text as one with a
    // single pair. The last case passes the reader's own checks and is refused with the text that
    // curve validation gives.
    const std::pair<const char*, const char*> cases[] = {
        {"0 0.5\n",
         "the file needs two lines of two numbers at least: stops, then a display value"},
        {"header only\n",
         "the file needs two lines of two numbers at least: stops, then a display "
         "value"},
        {"0 0.5\n25 1\n", "the file's points must be finite and within 24 stops of middle gray"},
        {"0 0.5\n1 nan\n", "the file's points must be finite and within 24 stops of middle gray"},
        {"0 0.5\n0.00005 1\n", "two points of the tone curve sit at the same stop"},
    };
    for (const auto& [text, message] : cases) {
        auto r = read_curve_text("t", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

std::string text_points(int n) {
    std::string s;
    // Descending stops from 4 to about -4.
    for (int i = 0; i < n; ++i)
        s += fmt::format("{} {}\n", 4.0 - 8.0 * i / (n - 1), 0.9 - 0.8 * i / (n - 1));
    return s;
}

TEST(CurveText, SixtyFivePointsAreResampledOntoHalfStops) {
    // 64 points are the most that are kept as they stand; they are only sorted, so the last line
    // of the text becomes the first point.
    auto direct = read_curve_text("t", text_points(64));
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->points.size(), 64u);
    EXPECT_EQ(direct->points.front(), (PointF{-4.0f, 0.1f}));

    auto resampled = read_curve_text("t", text_points(65));
    ASSERT_TRUE(resampled) << resampled.error();
    // From -4 to 4 in half stops is 17 points. The source is a straight line, so resampling must
    // land on that line again.
    ASSERT_EQ(resampled->points.size(), 17u);
    for (std::size_t i = 0; i < resampled->points.size(); ++i) {
        const PointF p = resampled->points[i];
        EXPECT_FLOAT_EQ(p[0], -4.0f + 0.5f * static_cast<float>(i));
        EXPECT_NEAR(p[1], 0.5f + 0.1f * p[0], 1e-5f);
    }
    std::string same;
    // 65 stops within 0.00064 of each other. The count sends them to resampling, which refuses so
    // narrow a span with its own text before the same-stop check can answer.
    for (int i = 0; i < 65; ++i) same += fmt::format("{} 0.5\n", 1.0 + i * 1e-5);
    EXPECT_EQ(read_curve_text("t", same).error(), "the file's stops are not usable numbers");
}

// ---- camera profile pairs ----

TEST(ProfileCurve, InputsMustRise) {
    const std::vector<PointF> falling{{0, 0}, {0.5f, 0.5f}, {0.4f, 0.6f}};
    EXPECT_EQ(profile_curve_to_tone_curve("p", falling).error(),
              "the profile's tone curve is not a curve: it needs two points at least, rising");
    const std::vector<PointF> one{{0, 0}};
    EXPECT_FALSE(profile_curve_to_tone_curve("p", one));
    const std::vector<PointF> not_finite{{0, 0}, {1, kNaN}};
    EXPECT_FALSE(profile_curve_to_tone_curve("p", not_finite));
    // Rising allows equal neighbours: an input that repeats is accepted, while one that falls
    // back, as from 0.5 to 0.4 above, is refused.
    const std::vector<PointF> flat_step{{0, 0}, {0.5f, 0.5f}, {0.5f, 0.5f}, {1, 1}};
    auto r = profile_curve_to_tone_curve("p", flat_step);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(r->points.back()[0], kStopOfOne, 1e-5f);
    EXPECT_NEAR(r->points.back()[1], 1.0f, 1e-6f);
    // The pairs map linear light to itself, so each value must be the display encoding of the
    // linear light at its stop, 0.18 * 2^stop.
    for (const PointF& p : r->points)
        EXPECT_NEAR(p[1], color::encode(0.18f * std::exp2(p[0])), 1e-6f) << p[0];
}

TEST(ProfileCurve, TopStopFollowsTheLastInput) {
    // The last input sets the top: 0.18 is stop 0, and -8 to 0 in half stops makes 17 points.
    const std::vector<PointF> grey{{0, 0}, {0.18f, 0.18f}};
    auto r = profile_curve_to_tone_curve("p", grey);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(r->points.back()[0], 0.0f, 1e-6f);
    EXPECT_EQ(r->points.size(), 17u);
    // A top at -7.75 has no half stop between it and -8, so only the two ends remain, the fewest
    // points a curve may have.
    const std::vector<PointF> dark{{0, 0}, {0.18f * std::exp2(-7.75f), 0.001f}};
    auto low = profile_curve_to_tone_curve("p", dark);
    ASSERT_TRUE(low) << low.error();
    ASSERT_EQ(low->points.size(), 2u);
    EXPECT_EQ(low->points[0][0], -8.0f);
    EXPECT_NEAR(low->points[1][0], -7.75f, 1e-5f);
    // A top within 0.0001 stop of -8 meets the same-stop check.
    const std::vector<PointF> bottom{{0, 0}, {0.18f * std::exp2(-8.00004f), 0.001f}};
    EXPECT_EQ(profile_curve_to_tone_curve("p", bottom).error(),
              "two points of the tone curve sit at the same stop");
}

}  // namespace
}  // namespace tervix::engine
