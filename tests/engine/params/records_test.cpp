// Chart files, flare lights, bright spots, gradient stops, polish strokes and the plain list
// readers: both forms, defaults, and each refusal with its message.
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/params/charts.h"
#include "engine/params/flare.h"
#include "engine/params/lists.h"
#include "engine/params/value_forms.h"
#include "refusals.h"

namespace tervix::engine {
namespace {

using testing::expect_refusals;
using testing::FailCase;

// ---- Charts -----------------------------------------------------------------------------------

TEST(ChartFiles, ObjectFormWithEveryField) {
    auto r = parse_chart_file_json(R"({
        "id": "mine", "name": "My chart", "rows": 1, "cols": 2, "source": "measured",
        "alias": null, "neutrals": [1, 1, 99], "skin": [0],
        "patches": [{"name": "dark skin", "lab": [37.54, 14.37, 14.92]}, {"name": "grey"}],
        "notes": {"deep": [1, {"x": []}]}
    })");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, "mine");
    EXPECT_EQ(r->rows, 1u);
    EXPECT_EQ(r->cols, 2u);
    EXPECT_FALSE(r->alias.has_value());
    EXPECT_EQ(r->neutrals, (std::vector<std::uint64_t>{1, 1, 99}));
    ASSERT_TRUE(r->patches.has_value());
    ASSERT_EQ(r->patches->size(), 2u);
    EXPECT_EQ((*r->patches)[0].lab, (std::array<double, 3>{37.54, 14.37, 14.92}));
    EXPECT_FALSE((*r->patches)[1].lab.has_value());
}

TEST(ChartFiles, ArrayFormsAndDefaults) {
    auto r =
        parse_chart_file_json(R"(["pass", "Passport", 4, 6, "maker", "colorchecker-classic"])");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->alias, std::optional<std::string>("colorchecker-classic"));
    EXPECT_FALSE(r->patches.has_value());
    EXPECT_FALSE(r->neutrals.has_value());

    auto patches = parse_chart_file_json(
        R"({"id":"a","name":"b","rows":0,"cols":2,"source":"c",
            "patches":[["dark skin",[37.54,14.37,14.92]],["white"]]})");
    ASSERT_TRUE(patches) << patches.error().text();
    EXPECT_EQ((*patches->patches)[0], (PatchFile{"dark skin", {{37.54, 14.37, 14.92}}}));
    EXPECT_EQ((*patches->patches)[1], (PatchFile{"white", std::nullopt}));
}

TEST(ChartFiles, Refusals) {
    const FailCase cases[] = {
        {"MissingId", R"({"name":"b","rows":0,"cols":0,"source":"c"})", "missing field `id`"},
        {"MissingSourceLast", R"({"id":"a","name":"b","rows":0,"cols":0})",
         "missing field `source`"},
        {"FirstMissingInOrder", R"({"id":"a","source":"c"})", "missing field `name`"},
        {"DuplicateKey", R"({"id":"a","id":"a","name":"b","rows":0,"cols":0,"source":"c"})",
         "duplicate field `id`"},
        {"RowsFraction", R"({"id":"a","name":"b","rows":4.0,"cols":0,"source":"c"})",
         "invalid type: floating point `4.0`, expected u64"},
        {"RowsNegative", R"({"id":"a","name":"b","rows":-4,"cols":0,"source":"c"})",
         "invalid value: integer `-4`, expected u64"},
        {"RowsExponent", R"({"id":"a","name":"b","rows":4e0,"cols":0,"source":"c"})",
         "invalid type: floating point `4.0`, expected u64"},
        {"IndexNegative", R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","skin":[-1]})",
         "invalid value: integer `-1`, expected u64"},
        {"LabTwoNumbers",
         R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","patches":[{"name":"p","lab":[1,2]}]})",
         "invalid length 2, expected an array of length 3"},
        {"LabFourNumbers",
         R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","patches":[{"name":"p","lab":[1,2,3,4]}]})",
         "trailing characters"},
        {"PatchWithoutName",
         R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","patches":[{"lab":[1,2,3]}]})",
         "missing field `name`"},
        {"PatchEmptyArray",
         R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","patches":[[]]})",
         "invalid length 0, expected struct PatchFile with 2 elements"},
        {"ArrayFormShort", R"(["a","b",4,6])",
         "invalid length 4, expected struct ChartFile with 9 elements"},
        {"ArrayFormLong", R"(["a","b",0,0,"c",null,null,null,null,1])", "trailing characters"},
        {"AliasNotString", R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","alias":1})",
         "invalid type: integer `1`, expected a string"},
        {"NotARecord", R"("chart")", "invalid type: string \"chart\", expected struct ChartFile"},
        {"TrailingText", R"(["a","b",0,0,"c"] ,)", "trailing characters"},
        {"SyntaxError", R"({"id" "a"})", "expected `:`"},
    };
    expect_refusals(cases, parse_chart_file_json);
}

// A 24-patch chart text: every patch has Lab except patch 5.
std::string chart_24(std::string_view id, std::string_view extra) {
    std::string text = fmt::format(
        R"({{"id":"{}","name":"n","rows":4,"cols":6,"source":"s"{},"patches":[)", id, extra);
    for (int i = 0; i < 24; ++i) {
        if (i) text += ',';
        text += i == 5 ? fmt::format(R"({{"name":"p{}"}})", i)
                       : fmt::format(R"({{"name":"p{}","lab":[{},0,0]}})", i, i);
    }
    return text + "]}";
}

class ChartRules : public ::testing::Test {
protected:
    const std::string classic_ =
        chart_24("colorchecker-classic", R"(,"neutrals":[18,19],"skin":[0,1])");
    const std::string passport_ =
        R"({"id":"colorchecker-passport","name":"Passport","rows":0,"cols":0,"source":"x",
            "alias":"colorchecker-classic"})";
    const std::string loop_ =
        R"({"id":"loop","name":"l","rows":0,"cols":0,"source":"x","alias":"loop"})";
    BuiltinChartText builtin_ = [this](std::string_view id) -> std::optional<std::string_view> {
        if (id == "colorchecker-classic") return classic_;
        if (id == "colorchecker-passport") return passport_;
        if (id == "loop") return loop_;
        return std::nullopt;
    };
};

TEST_F(ChartRules, AliasResolvesThroughBuiltInsAndKeepsTheFilesOwnNames) {
    auto r = resolve_chart_file(
        R"({"id":"mine","name":"Mine","rows":1,"cols":1,"source":"me","alias":"colorchecker-passport",
            "patches":[],"neutrals":[0]})",
        builtin_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, "mine");
    EXPECT_EQ(r->name, "Mine");
    EXPECT_EQ(r->source, "me");
    EXPECT_EQ(r->rows, 4u);
    EXPECT_EQ(r->cols, 6u);
    ASSERT_TRUE(r->patches.has_value());
    EXPECT_EQ(r->patches->size(), 24u);
    EXPECT_EQ(r->neutrals, (std::vector<std::uint64_t>{18, 19}));
    EXPECT_EQ(r->skin, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(ChartRules, IndexListsKeepOnlyPatchesWithLab) {
    auto r = resolve_chart_file(chart_24("mine", R"(,"neutrals":[18,18,99,5])"), builtin_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->neutrals, (std::vector<std::uint64_t>{18, 18}));
    EXPECT_EQ(r->skin, std::vector<std::uint64_t>{});  // absent list: empty

    auto empty = resolve_chart_file(
        R"({"id":"e","name":"n","rows":0,"cols":0,"source":"s","patches":[],"neutrals":[0],"skin":[1]})",
        builtin_);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->patches->empty());
    EXPECT_TRUE(empty->neutrals->empty());
    EXPECT_TRUE(empty->skin->empty());
}

TEST_F(ChartRules, RefusalsInRuleOrder) {
    std::string short_grid = chart_24("mine", "");
    short_grid.replace(short_grid.rfind(R"(,{"name":"p23")"), std::string::npos, "]}");
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","patches":null})",
         "chart file has no patches"},
        {R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c"})", "chart file has no patches"},
        {short_grid, "chart mine has 23 patches for a 4x6 grid"},
        {R"({"id":"big","name":"b","rows":4294967296,"cols":4294967296,"source":"c","patches":[]})",
         "chart big has 0 patches for a 4294967296x4294967296 grid"},
        {R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","alias":"nope","patches":null})",
         "chart aliases unknown chart nope"},
        {R"({"id":"a","name":"b","rows":0,"cols":0,"source":"c","alias":"loop"})",
         "chart aliases unknown chart loop"},
        {R"({"name":"b"})", "chart file does not parse: missing field `id` at line 1 column 12"},
        {R"({"id":"a","name":"b","rows":4.0,"cols":6,"source":"c"})",
         "chart file does not parse: invalid type: floating point `4.0`, expected u64 at line 1 "
         "column 31"},
    };
    for (const auto& [text, message] : cases) {
        auto r = resolve_chart_file(text, builtin_);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

// ---- Flare lights and bright spots ------------------------------------------------------------

TEST(FlareLights, DefaultsAndBothForms) {
    auto r = parse_flare_lights_json(R"([{}, ["spot", 10], {"flare": true, "flare_strength": 0,
        "color": "#ff0000", "on": false, "extra": [1]}, []])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0], FlareLight{});
    EXPECT_EQ((*r)[0].kind, "directional");
    EXPECT_EQ((*r)[0].azimuth, 45.0f);
    EXPECT_EQ((*r)[0].elevation, 45.0f);
    EXPECT_EQ((*r)[0].px, 0.5f);
    EXPECT_EQ((*r)[0].depth, 50.0f);
    EXPECT_TRUE((*r)[0].on);
    EXPECT_EQ((*r)[0].color, "#ffffff");
    EXPECT_FALSE((*r)[0].flare);
    EXPECT_EQ((*r)[0].flare_strength, 100.0f);
    FlareLight spot;
    spot.kind = "spot";
    spot.azimuth = 10;
    EXPECT_EQ((*r)[1], spot);
    EXPECT_TRUE((*r)[2].flare);
    EXPECT_EQ((*r)[2].flare_strength, 0.0f);
    EXPECT_FALSE((*r)[2].on);
    EXPECT_EQ((*r)[3], FlareLight{});
}

TEST(FlareLights, Refusals) {
    const FailCase cases[] = {
        {"OnGivenOne", R"([{"on": 1}])", "invalid type: integer `1`, expected a boolean"},
        {"NullNumber", R"([{"azimuth": null}])", "invalid type: null, expected f32"},
        {"NullText", R"([{"color": null}])", "invalid type: null, expected a string"},
        {"Duplicate", R"([{"px": 1, "px": 1}])", "duplicate field `px`"},
        {"ElevenElements", R"([["a",1,2,3,4,5,true,"#fff",true,1,0]])", "trailing characters"},
        {"NotARecord", "[true]", "invalid type: boolean `true`, expected struct FlareLight"},
        {"TwoArrays", "[][]", "trailing characters"},
        {"EmptyText", "", "EOF while parsing a value"},
    };
    expect_refusals(cases, parse_flare_lights_json);
}

TEST(BrightSpots, ReadWithDefaultSize) {
    auto r = parse_bright_spots_json(
        R"([{"x":0.1,"y":0.2,"strength":0.9,"color":[1,0.5,0],"id":{"n":[7]}}, [0.3,0.4,1,[1,1,1],0.05]])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], (BrightSpot{0.1f, 0.2f, 0.9f, {1, 0.5f, 0}, 0.0f}));
    EXPECT_EQ((*r)[1], (BrightSpot{0.3f, 0.4f, 1, {1, 1, 1}, 0.05f}));
}

TEST(BrightSpots, Refusals) {
    const FailCase cases[] = {
        {"NoColor", R"([{"x":0,"y":0,"strength":1}])", "missing field `color`"},
        {"FirstMissingInOrder", R"([{"color":[1,1,1]}])", "missing field `x`"},
        {"ColorTwoNumbers", R"([{"x":0,"y":0,"strength":1,"color":[1,1]}])",
         "invalid length 2, expected an array of length 3"},
        {"ArrayShort", R"([[0,0,1]])",
         "invalid length 3, expected struct BrightSpot with 5 elements"},
        {"SizeNull", R"([{"x":0,"y":0,"strength":1,"color":[1,1,1],"size":null}])",
         "invalid type: null, expected f32"},
        {"DuplicateX", R"([{"x":0,"x":0,"y":0,"strength":1,"color":[1,1,1]}])",
         "duplicate field `x`"},
        {"SixElements", R"([[0,0,1,[1,1,1],0.1,7]])", "trailing characters"},
        {"TrailingText", R"([[0,0,1,[1,1,1]]] 0)", "trailing characters"},
    };
    expect_refusals(cases, parse_bright_spots_json);
}

TEST(FlareLights, WhatTheFlareTakes) {
    EXPECT_TRUE(flaring_lights("[{}]").empty());  // no flare by default
    auto lights = flaring_lights(R"([{"flare":true,"flare_strength":0}, {"flare":true,"kind":"a"},
        {"flare":true,"on":false}, {"flare":true,"flare_strength":-5}, ["b",1,2,0.5,0.5,50,true,"#fff",true,20]])");
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].kind, "a");
    EXPECT_EQ(lights[1].kind, "b");
    // One bad light spoils the whole list.
    EXPECT_TRUE(flaring_lights(R"([{"flare":true}, {"on":1}])").empty());
    EXPECT_TRUE(flaring_lights("").empty());
}

TEST(BrightSpots, WhatTheFlareTakes) {
    const char* spots = R"([{"x":0.5,"y":0.5,"strength":1,"color":[1,1,1]},
                            {"x":0.2,"y":0.2,"strength":0,"color":[1,1,1]},
                            {"x":0.8,"y":0.8,"strength":0.5,"color":[1,1,1]}])";
    EXPECT_EQ(active_bright_spots(spots, "[]").size(), 2u);
    auto off_near = active_bright_spots(spots, "[[0.51,0.49]]");
    ASSERT_EQ(off_near.size(), 1u);
    EXPECT_EQ(off_near[0].x, 0.8f);
    EXPECT_EQ(active_bright_spots(spots, "[[0.52,0.5]]").size(), 2u);
    EXPECT_EQ(active_bright_spots(spots, "not json").size(), 2u);  // unreadable: nothing off
    EXPECT_TRUE(active_bright_spots("[{\"x\":1}]", "[]").empty());

    std::string many = "[";
    for (int i = 0; i < 20; ++i) many += fmt::format("{}[{},0,1,[1,1,1]]", i ? "," : "", 0.04 * i);
    many += "]";
    auto first16 = active_bright_spots(many, "[]");
    ASSERT_EQ(first16.size(), kMaxFlareSpots);
    EXPECT_FLOAT_EQ(first16.back().x, 0.6f);
}

// ---- Stops, polish strokes, plain lists -------------------------------------------------------

TEST(Stops, DefaultsOrderAndArrayForm) {
    auto r = parse_stops_json(
        R"([{"pos": 100, "color": "#ffffff", "name": [1, {}]}, {"pos": 0, "color": "#000000"},
            [50, "#808080", 20], [10, "#101010", 30, 70]])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0], (Stop{100, "#ffffff", 100, 50}));  // read in the order written
    EXPECT_EQ((*r)[1], (Stop{0, "#000000", 100, 50}));
    EXPECT_EQ((*r)[2], (Stop{50, "#808080", 20, 50}));
    EXPECT_EQ((*r)[3], (Stop{10, "#101010", 30, 70}));
}

TEST(Stops, Refusals) {
    const FailCase cases[] = {
        {"MissingPosFirst", R"([{}])", "missing field `pos`"},
        {"MissingColor", R"([{"pos":1}])", "missing field `color`"},
        {"ArrayShort", R"([[1]])", "invalid length 1, expected struct Stop with 4 elements"},
        {"ArrayLong", R"([[1,"#000000",1,1,1]])", "trailing characters"},
        {"PosQuoted", R"([{"pos":"1","color":"#000000"}])",
         "invalid type: string \"1\", expected f32"},
        {"DuplicateAlpha", R"([{"pos":1,"color":"#000000","alpha":1,"alpha":2}])",
         "duplicate field `alpha`"},
        {"NotAList", R"({"pos":1})", "invalid type: map, expected a sequence"},
        {"WhiteSpaceOnly", " \t", "EOF while parsing a value"},
        {"TrailingText", R"([{"pos":1,"color":"#000000"}]])", "trailing characters"},
        {"ColorNumber", R"([{"pos":1,"color":0}])", "invalid type: integer `0`, expected a string"},
    };
    expect_refusals(cases, parse_stops_json);
}

TEST(PolishStrokes, ModeDefaultsAndEmptyPoints) {
    auto r = parse_polish_strokes_json(
        R"([{"points":[],"radius":0.1,"pressure":[0.5]}, [[[0.5,0.5]],0.2,"feather"]])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], (PolishStroke{{}, 0.1f, ""}));
    EXPECT_EQ((*r)[1], (PolishStroke{{{0.5f, 0.5f}}, 0.2f, "feather"}));
}

TEST(PolishStrokes, RefusalsAndThePolishPrefix) {
    const FailCase cases[] = {
        {"ModeNull", R"([{"points":[],"radius":0.1,"mode":null}])",
         "invalid type: null, expected a string"},
        {"MissingPointsFirst", R"([{}])", "missing field `points`"},
        {"MissingRadius", R"([{"points":[]}])", "missing field `radius`"},
        {"ArrayShort", R"([[[]]])",
         "invalid length 1, expected struct PolishStroke with 3 elements"},
        {"PairOneNumber", R"([{"points":[[1]],"radius":1}])",
         "invalid length 1, expected an array of length 2"},
        {"PairThreeNumbers", R"([{"points":[[1,2,3]],"radius":1}])", "trailing characters"},
        {"DuplicateMode", R"([{"points":[],"radius":1,"mode":"a","mode":"a"}])",
         "duplicate field `mode`"},
        {"FourElements", R"([[[],1,"feather",0]])", "trailing characters"},
        {"TrailingText", R"([] x)", "trailing characters"},
    };
    expect_refusals(cases, parse_polish_strokes_json);
    auto r = read_polish_strokes("[{\"points\":[]}]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad polish JSON: missing field `radius` at line 1 column 14");
}

TEST(PlainLists, NumbersPointPairsAndStrings) {
    auto numbers = parse_numbers_json("[1, 2.5, -3, 1e2]");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(*numbers, (std::vector<double>{1, 2.5, -3, 100}));
    auto bad_numbers = parse_numbers_json(R"([1, "2"])");
    ASSERT_FALSE(bad_numbers);
    EXPECT_EQ(bad_numbers.error().message, "invalid type: string \"2\", expected f64");

    auto pairs = parse_point_pairs_json("[[0.5, 1], [2, 3]]");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (std::vector<PointF>{{0.5f, 1}, {2, 3}}));
    EXPECT_TRUE(parse_point_pairs_json("[]")->empty());
    EXPECT_FALSE(parse_point_pairs_json("[[1]]"));
    EXPECT_FALSE(parse_point_pairs_json("[[1,2,3]]"));
    EXPECT_FALSE(parse_point_pairs_json(""));

    for (std::string_view empty_list : {"[]", " [ ] "}) {
        EXPECT_TRUE(parse_stops_json(empty_list)->empty());
        EXPECT_TRUE(parse_polish_strokes_json(empty_list)->empty());
        EXPECT_TRUE(parse_flare_lights_json(empty_list)->empty());
        EXPECT_TRUE(parse_bright_spots_json(empty_list)->empty());
        EXPECT_TRUE(parse_numbers_json(empty_list)->empty());
    }

    json::JsonReader text(R"("a\nb")"), null_text("null"), optional_text("null"), optional_bad("1");
    EXPECT_EQ(*deserialize_json_string(text), "a\nb");
    EXPECT_EQ(deserialize_json_string(null_text).error().message,
              "invalid type: null, expected a string");
    EXPECT_EQ(*deserialize_optional_string(optional_text), std::nullopt);
    EXPECT_FALSE(deserialize_optional_string(optional_bad));
}

}  // namespace
}  // namespace tervix::engine
