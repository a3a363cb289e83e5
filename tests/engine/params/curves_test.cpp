// Curve sets, equaliser points and handle pairs: both forms, absence, and each refusal.
#include "engine/params/curves.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refusals.h"

namespace tervix::engine {
namespace {

using testing::expect_refusals;
using testing::FailCase;

// Parses short JSON texts into curve sets, equaliser points and handle pairs, then compares the
// results field by field or matches the exact refusal message. Each record can be written as an
// object with named keys or as an array in field order, and the tests hold both forms to the same
// result. Tables of bad texts go through expect_refusals with the parser under test. Later tests
// cover the steps around parsing: the error text of read_curves_points, the filtering and sorting
// of points, and the readers that take one record from an open JsonReader.
TEST(CurveSets, EmptyAndAbsentChannels) {
    for (std::string_view text :
         {"{}", " {\n} ", "[]", R"({"rgb": null})", R"({"RGB": [[0,0]]})"}) {
        // Keys are case-sensitive, so "RGB" is skipped as unknown and its points do not reach rgb.
        // A null channel reads the same as one left out.
        auto r = parse_curve_set_json(text);
        ASSERT_TRUE(r) << text << ": " << r.error().text();
        EXPECT_EQ(*r, CurveSet{}) << text;
    }
    auto empty_channel = parse_curve_set_json(R"({"rgb": []})");
    ASSERT_TRUE(empty_channel);
    // A present but empty list must stay distinct from an absent channel, which is why has_value()
    // is checked before the contents.
    ASSERT_TRUE(empty_channel->rgb.has_value());
    EXPECT_TRUE(empty_channel->rgb->empty());
}

TEST(CurveSets, EveryFieldKind) {
    // The unknown key "extra" holds nested arrays and an object, so the reader has to skip a whole
    // value to find "interp" after it.
    auto r = parse_curve_set_json(R"({
        "rgb": [[0,0],[1,1]], "extra": {"deep": [1, [2, {"k": 3}]]}, "interp": "tangent",
        "r_m": [0.5, 1], "luma": [[0.25, 0.5]],
        "rgb_h": [null, {"l": [-0.1, 0]}, {}, []], "b_h": null})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->rgb, (PointList{{0, 0}, {1, 1}}));
    EXPECT_EQ(r->interp, std::optional<std::string>("tangent"));
    EXPECT_EQ(r->r_m, (SlopeList{0.5f, 1}));
    EXPECT_EQ(r->luma, (PointList{{0.25f, 0.5f}}));
    ASSERT_TRUE(r->rgb_h.has_value());
    ASSERT_EQ(r->rgb_h->size(), 4u);
    // Inside a handle list null keeps its slot as an absent pair, so handles stay aligned by
    // index. {} and [] instead give a pair that is present but has neither side.
    EXPECT_FALSE((*r->rgb_h)[0].has_value());
    EXPECT_EQ((*r->rgb_h)[1], (HandlePair{PointF{-0.1f, 0}, std::nullopt}));
    EXPECT_EQ((*r->rgb_h)[2], HandlePair{});
    EXPECT_EQ((*r->rgb_h)[3], HandlePair{});
    // b_h was written as null and g was never mentioned; both end up absent.
    EXPECT_FALSE(r->b_h.has_value());
    EXPECT_FALSE(r->g.has_value());
}

TEST(CurveSets, PositionalForm) {
    // A short array fills fields from the front and leaves the rest absent, so one element sets
    // rgb alone.
    auto r = parse_curve_set_json("[[[0,0],[1,1]]]");
    ASSERT_TRUE(r) << r.error().text();
    CurveSet expected;
    expected.rgb = PointList{{0, 0}, {1, 1}};
    EXPECT_EQ(*r, expected);
    // All sixteen positions are given: the sixth is interp and the last is luma_h. Null stands for
    // an absent field, while the closing [] gives a list that is present and empty.
    auto all = parse_curve_set_json(
        "[null,null,null,null,null,\"smooth\",null,null,null,null,null,null,null,null,null,[]]");
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(all->interp, std::optional<std::string>("smooth"));
    EXPECT_EQ(all->luma_h, HandleList{});
}

TEST(CurveSets, Refusals) {
    // Too few elements give "invalid length", but too many give "trailing characters", because the
    // reader stops after the last field and then expects the closing bracket. A key counts as seen
    // even when its first value was null, so a second "rgb" is a duplicate.
    const FailCase cases[] = {
        {"DuplicateAfterNull", R"({"rgb": null, "rgb": [[0,0],[1,1]]})", "duplicate field `rgb`"},
        {"PointOfThree", R"({"rgb": [[0,0,0]]})", "trailing characters"},
        {"PointAsObject", R"({"rgb": [{"x":0,"y":0}]})",
         "invalid type: map, expected an array of length 2"},
        {"PointOfOne", R"({"g": [[0]]})", "invalid length 1, expected an array of length 2"},
        {"SlopeString", R"({"r_m": ["1"]})", "invalid type: string \"1\", expected f32"},
        {"InterpNumber", R"({"interp": 1})", "invalid type: integer `1`, expected a string"},
        {"HandleNotPair", R"({"rgb_h": [5]})",
         "invalid type: integer `5`, expected struct HandlePair"},
        {"HandleThreeElements", R"({"rgb_h": [[null, null, null]]})", "trailing characters"},
        {"SeventeenElements",
         "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
         "trailing characters"},
        {"Null", "null", "invalid type: null, expected struct CurveSet"},
        {"TwoValues", "{}{}", "trailing characters"},
        {"Empty", "", "EOF while parsing a value"},
    };
    expect_refusals(cases, parse_curve_set_json);
}

TEST(CurveSets, CurvesOperationText) {
    for (std::string_view text : {"[]", "  [] \n", "{}"}) {
        auto r = read_curves_points(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, CurveSet{});
    }
    // This entry returns its error as one finished string with a prefix and a position. Column 9
    // is the digit 1, after the eight characters of {"rgb": and the space.
    auto bad = read_curves_points(R"({"rgb": 1})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "bad curve JSON: invalid type: integer `1`, expected a sequence at line 1 column 9");
    // "[ ]" is not the exact empty text, but reads as the empty positional form all the same.
    auto spaced = read_curves_points("[ ]");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(*spaced, CurveSet{});
}

TEST(EqPoints, BothFormsMixedAndHandles) {
    // The array form needs all four elements, with null for a missing handle, while the object
    // form may leave handles out. In the last point "X" is skipped and only "x" sets the value.
    auto r = parse_eq_points_json(
        R"([{"x": 0, "y": 100}, [0, 100, null, null], {"x": 1, "y": 2, "l": [-1, 0], "r": null},
            [3, 4, [-1, 0], [1, 0]], {"X": 9, "x": 5, "y": 6}])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 5u);
    EXPECT_EQ((*r)[0], (EqPoint{0, 100, std::nullopt, std::nullopt}));
    EXPECT_EQ((*r)[1], (*r)[0]);
    EXPECT_EQ((*r)[2], (EqPoint{1, 2, PointF{-1, 0}, std::nullopt}));
    EXPECT_EQ((*r)[3], (EqPoint{3, 4, PointF{-1, 0}, PointF{1, 0}}));
    EXPECT_EQ((*r)[4], (EqPoint{5, 6, std::nullopt, std::nullopt}));

    // 1e39 is above the largest float, about 3.4e38, and reads as infinity instead of being
    // refused. Dropping such points is left to finite_points_by_x.
    auto inf = parse_eq_points_json(R"([{"x": 1e39, "y": 0}])");
    ASSERT_TRUE(inf);
    EXPECT_TRUE(std::isinf((*inf)[0].x));
}

TEST(EqPoints, Refusals) {
    // Unlike a curve set, a point has required parts: both coordinates in the object form and all
    // four elements in the array form.
    const FailCase cases[] = {
        {"TwoElements", "[[0, 100]]", "invalid length 2, expected struct EqPoint with 4 elements"},
        {"EmptyArray", "[[]]", "invalid length 0, expected struct EqPoint with 4 elements"},
        {"FiveElements", "[[0, 100, null, null, 1]]", "trailing characters"},
        {"MissingY", R"([{"x": 1}])", "missing field `y`"},
        {"MissingX", R"([{"y": 1}])", "missing field `x`"},
        {"OtherCaseIsSkipped", R"([{"X": 1, "y": 1}])", "missing field `x`"},
        {"NullElement", "[null]", "invalid type: null, expected struct EqPoint"},
        {"NotAList", "{}", "invalid type: map, expected a sequence"},
        {"NullList", "null", "invalid type: null, expected a sequence"},
        {"HandleOfThree", R"([{"x":0,"y":0,"l":[1,2,3]}])", "trailing characters"},
        {"DuplicateHandle", R"([{"x":0,"y":0,"l":null,"l":null}])", "duplicate field `l`"},
        {"YQuoted", R"([{"x":0,"y":"1"}])", "invalid type: string \"1\", expected f32"},
        {"TrailingText", R"([{"x":0,"y":0}] [])", "trailing characters"},
    };
    expect_refusals(cases, parse_eq_points_json);
}

TEST(EqPoints, FinitePointsSortedByXKeepTheirOrder) {
    // Two of the six points go, one for an infinite x and one for an infinite y. The rest come out
    // with y values 7, 0, 1, 2: the two at x = 5 keep their input order, so the sort must be
    // stable.
    auto read = parse_eq_points_json(
        R"([{"x":5,"y":1},{"x":5,"y":2},{"x":0,"y":0},{"x":1e39,"y":0},{"x":0.0,"y":-1e39},
            {"x":-0.0,"y":7}])");
    ASSERT_TRUE(read) << read.error().text();
    auto points = finite_points_by_x(std::move(*read));
    ASSERT_EQ(points.size(), 4u);
    // -0 == +0 holds for floats, so only the sign bit can show which of the two zeros came first.
    EXPECT_TRUE(std::signbit(points[0].x));  // -0 before +0
    EXPECT_EQ(points[0].y, 7.0f);
    EXPECT_EQ(points[1].x, 0.0f);
    EXPECT_EQ(points[2].y, 1.0f);
    EXPECT_EQ(points[3].y, 2.0f);
}

TEST(HandlePairs, RecordReaders) {
    json::JsonReader pair(R"({"r": [1, 2]})");
    auto p = deserialize_handle_pair(pair);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (HandlePair{std::nullopt, PointF{1, 2}}));
    json::JsonReader bad("true");
    // The message field is compared here without the line and column that read_curves_points adds.
    EXPECT_EQ(deserialize_handle_pair(bad).error().message,
              "invalid type: boolean `true`, expected struct HandlePair");
    json::JsonReader point("[1, 2, null, [3, 4]] trailing");
    auto e = deserialize_eq_point(point);  // one value; the text entry checks what follows
    ASSERT_TRUE(e);
    EXPECT_EQ(e->r, (PointF{3, 4}));
}

}  // namespace
}  // namespace tervix::engine
