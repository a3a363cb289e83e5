// Selection region lists: every kind in both forms, defaults, and each refusal with its message.
#include "engine/params/regions.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refusals.h"

namespace tervix::engine {
namespace {

using testing::FailCase;

struct ReadCase {
    const char* name;
    const char* text;
    std::vector<Region> expected;
};

class RegionReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegionReads, GiveTheRecords) {
    const ReadCase& c = GetParam();
    auto r = parse_regions_json(c.text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.expected);
}

constexpr CombineOp kAdd = CombineOp::Add;

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionReads,
    ::testing::Values(
        ReadCase{"Empty", "[]", {}}, ReadCase{"EmptyWithWhiteSpace", " \n[ \t]\r\n ", {}},
        ReadCase{"PathKindLastWithVia",
                 R"([{"points":[[0,0],[1,0],[1,1]],"via":"lasso","kind":"path"}])",
                 {PathRegion{kAdd, {{0, 0}, {1, 0}, {1, 1}}, 0.0f}}},
        ReadCase{"PathSmoothAndOp",
                 R"([{"kind":"path","op":"replace","points":[],"smooth":0.5}])",
                 {PathRegion{CombineOp::Replace, {}, 0.5f}}},
        ReadCase{"KeyWithoutSpaceComparesColor",
                 R"([{"kind":"key","x":0.5,"y":1,"tolerance":0.1}])",
                 {KeyRegion{kAdd, 0.5f, 1.0f, 0.1f, ""}}},
        ReadCase{"Brush",
                 R"([{"kind":"brush","points":[[0.1,0.2]],"radius":0.02,"op":"subtract"}])",
                 {BrushRegion{CombineOp::Subtract, {{0.1f, 0.2f}}, 0.02f}}},
        ReadCase{"Bezier",
                 R"([{"kind":"bezier","points":[[0,0,0.1,0],[1,1,0,0.1]]}])",
                 {BezierRegion{kAdd, {{0, 0, 0.1f, 0}, {1, 1, 0, 0.1f}}}}},
        ReadCase{"MarqueeWholeFrame",
                 R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1}])",
                 {MarqueeRegion{kAdd, 0, 0, 1, 1, ""}}},
        ReadCase{"RangeReadAsGiven",
                 R"([{"kind":"range","lo":0.8,"hi":0.2}])",
                 {RangeRegion{kAdd, "", 0.8f, 0.2f, 0.0f}}},
        ReadCase{
            "Samples",
            R"([{"kind":"samples","points":[[0.1,0.1],[0.2,0.2]],"tolerance":0.3,"space":"luma","op":"intersect"}])",
            {SamplesRegion{CombineOp::Intersect, {{0.1f, 0.1f}, {0.2f, 0.2f}}, 0.3f, "luma"}}},
        ReadCase{"OpAsMapWithNull",
                 R"([{"kind":"marquee","op":{"subtract":null},"x0":0,"y0":0,"x1":1,"y1":1}])",
                 {MarqueeRegion{CombineOp::Subtract, 0, 0, 1, 1, ""}}},
        ReadCase{"OpAsMapWithEmptyMap",
                 R"([{"kind":"marquee","op":{"intersect":{}},"x0":0,"y0":0,"x1":1,"y1":1}])",
                 {MarqueeRegion{CombineOp::Intersect, 0, 0, 1, 1, ""}}},
        ReadCase{"MarqueeArrayForm",
                 R"([["marquee","add",0.1,0.1,0.6,0.5,"ellipse"]])",
                 {MarqueeRegion{kAdd, 0.1f, 0.1f, 0.6f, 0.5f, "ellipse"}}},
        ReadCase{
            "BrushArrayFormEqualsObjectForm",
            R"([["brush","add",[[0.5,0.5]],0.02], {"kind":"brush","points":[[0.5,0.5]],"radius":0.02}])",
            {BrushRegion{kAdd, {{0.5f, 0.5f}}, 0.02f}, BrushRegion{kAdd, {{0.5f, 0.5f}}, 0.02f}}},
        ReadCase{"ArrayFormTrailingOptionalLeftOut",
                 R"([["path","add",[[0,0]]], ["range","add","red",0,1]])",
                 {PathRegion{kAdd, {{0, 0}}, 0}, RangeRegion{kAdd, "red", 0, 1, 0}}},
        ReadCase{"UnknownKeysOfOtherKindsIgnoredAndMayRepeat",
                 R"([{"kind":"key","x":0,"y":0,"tolerance":1,"radius":1,"radius":2,"points":"x"}])",
                 {KeyRegion{kAdd, 0, 0, 1, ""}}}),
    [](const auto& info) { return info.param.name; });

TEST(Regions, NumbersBeyondTheFloatRangeReadAsInfinity) {
    auto r = parse_regions_json(R"([{"kind":"key","x":1e39,"y":-1e39,"tolerance":2}])");
    ASSERT_TRUE(r) << r.error().text();
    const auto& key = std::get<KeyRegion>((*r)[0]);
    EXPECT_TRUE(std::isinf(key.x) && key.x > 0);
    EXPECT_TRUE(std::isinf(key.y) && key.y < 0);
    EXPECT_EQ(key.tolerance, 2.0f);  // no range check
}

TEST(Regions, KindsThatReadThePicture) {
    auto r = parse_regions_json(
        R"([["path","add",[]],["key","add",0,0,0],["brush","add",[],1],["bezier","add",[]],
            ["marquee","add",0,0,1,1],["range","add","",0,1],["samples","add",[],0]])");
    ASSERT_TRUE(r) << r.error().text();
    std::vector<bool> reads;
    for (const Region& region : *r) reads.push_back(region_reads_picture(region));
    EXPECT_EQ(reads, (std::vector<bool>{false, true, false, false, false, true, true}));
    EXPECT_EQ(region_op((*r)[3]), CombineOp::Add);
}

class RegionRefusals : public ::testing::TestWithParam<FailCase> {};

TEST_P(RegionRefusals, FailWithTheirMessage) {
    const FailCase& c = GetParam();
    auto r = parse_regions_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_GT(r.error().line, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionRefusals,
    ::testing::Values(
        FailCase{"EmptyText", "", "EOF while parsing a value"},
        FailCase{"WhiteSpaceOnly", "  ", "EOF while parsing a value"},
        FailCase{"TrailingLetter", "[]x", "trailing characters"},
        FailCase{"SecondArray", "[] []", "trailing characters"},
        FailCase{"TopLevelObject", R"({"kind":"path"})", "invalid type: map, expected a sequence"},
        FailCase{"RegionNotObject", "[5]",
                 "invalid type: integer `5`, expected internally tagged enum Region"},
        FailCase{"NoKind", R"([{"points":[]}])", "missing field `kind`"},
        FailCase{"EmptyArrayForm", "[[]]", "missing field `kind`"},
        FailCase{"KindTwice", R"([{"kind":"path","kind":"path","points":[]}])",
                 "duplicate field `kind`"},
        FailCase{"KindNotString", R"([{"kind":null}])",
                 "invalid type: null, expected variant identifier"},
        FailCase{"KindCapitalised", R"([{"kind":"Path","points":[]}])",
                 "unknown variant `Path`, expected one of `path`, `key`, `brush`, `bezier`, "
                 "`marquee`, `range`, `samples`"},
        FailCase{"UnknownKindBeforeBadMembers", R"([{"points":"x","radius":null,"kind":"lasso"}])",
                 "unknown variant `lasso`, expected one of `path`, `key`, `brush`, `bezier`, "
                 "`marquee`, `range`, `samples`"},
        FailCase{"OpCapitalised", R"([{"kind":"path","op":"Add","points":[]}])",
                 "unknown variant `Add`, expected one of `replace`, `add`, `subtract`, "
                 "`intersect`"},
        FailCase{"OpNumber", R"([{"kind":"path","op":1,"points":[]}])",
                 "invalid type: integer `1`, expected string or map"},
        FailCase{"OpNull", R"([{"kind":"path","op":null,"points":[]}])",
                 "invalid type: null, expected string or map"},
        FailCase{"OpEmptyMap", R"([{"kind":"path","op":{},"points":[]}])",
                 "invalid value: map, expected map with a single key"},
        FailCase{"OpTwoMembers",
                 R"([{"kind":"path","op":{"add":null,"subtract":null},"points":[]}])",
                 "invalid value: map, expected map with a single key"},
        FailCase{"OpMemberNotUnit", R"([{"kind":"path","op":{"add":true},"points":[]}])",
                 "invalid type: boolean `true`, expected unit"},
        FailCase{"PointsString", R"([{"kind":"path","points":"x"}])",
                 "invalid type: string \"x\", expected a sequence"},
        FailCase{"SmoothNull", R"([{"kind":"path","points":[],"smooth":null}])",
                 "invalid type: null, expected f32"},
        FailCase{"NumberQuoted", R"([{"kind":"brush","points":[],"radius":"3"}])",
                 "invalid type: string \"3\", expected f32"},
        FailCase{"TextNotString", R"([{"kind":"key","x":0,"y":0,"tolerance":0,"space":1}])",
                 "invalid type: integer `1`, expected a string"},
        FailCase{"RadiusTwiceEqual", R"([{"kind":"brush","points":[],"radius":1,"radius":1}])",
                 "duplicate field `radius`"},
        FailCase{"PointTooShort", R"([{"kind":"path","points":[[1]]}])",
                 "invalid length 1, expected an array of length 2"},
        FailCase{"PointTooLong", R"([{"kind":"path","points":[[1,2,3]]}])",
                 "invalid length 3, expected 2 elements in sequence"},
        FailCase{"AnchorTooShort", R"([{"kind":"bezier","points":[[1,2]]}])",
                 "invalid length 2, expected an array of length 4"},
        FailCase{"AnchorTooLong", R"([{"kind":"bezier","points":[[1,2,3,4,5]]}])",
                 "invalid length 5, expected 4 elements in sequence"},
        FailCase{"BrushWithoutRadius", R"([{"kind":"brush","points":[]}])",
                 "missing field `radius`"},
        FailCase{"KeyMissingXAndTolerance", R"([{"kind":"key","y":0}])", "missing field `x`"},
        FailCase{"RangeMissingHi", R"([{"kind":"range","lo":0}])", "missing field `hi`"},
        FailCase{"BrushArrayWithoutRadius", R"([["brush","add",[[0.5,0.5]]]])",
                 "invalid length 2, expected struct variant Region::Brush with 3 elements"},
        FailCase{"PathArrayOnlyKind", R"([["path"]])",
                 "invalid length 0, expected struct variant Region::Path with 3 elements"},
        FailCase{"KeyArrayShort", R"([["key","add",0,0]])",
                 "invalid length 3, expected struct variant Region::Key with 5 elements"},
        FailCase{"BezierArrayShort", R"([["bezier"]])",
                 "invalid length 0, expected struct variant Region::Bezier with 2 elements"},
        FailCase{"MarqueeArrayShort", R"([["marquee","add",0,0,1]])",
                 "invalid length 4, expected struct variant Region::Marquee with 6 elements"},
        FailCase{"SamplesArrayShort", R"([["samples","add",[]]])",
                 "invalid length 2, expected struct variant Region::Samples with 4 elements"},
        FailCase{"RangeArrayNeedsChannelPosition", R"([["range","add",0.2,0.8]])",
                 "invalid type: floating point `0.2`, expected a string"},
        FailCase{"RangeArrayShort", R"([["range","add",""]])",
                 "invalid length 2, expected struct variant Region::Range with 5 elements"},
        FailCase{"ArrayFormTooLong", R"([["brush","add",[],0.1,5]])",
                 "invalid length 4, expected 3 elements in sequence"},
        FailCase{"ArrayFormKindNotString", R"([[1]])",
                 "invalid type: integer `1`, expected variant identifier"},
        FailCase{"SecondRegionUnknown", R"([{"kind":"path","points":[]},{"kind":"blob"}])",
                 "unknown variant `blob`, expected one of `path`, `key`, `brush`, `bezier`, "
                 "`marquee`, `range`, `samples`"},
        FailCase{"UnclosedRegion", R"([{"kind":"path","points":[])",
                 "EOF while parsing an object"}),
    [](const auto& info) { return info.param.name; });

TEST(Regions, PositionsAndTheSelectionPrefix) {
    auto trailing = read_selection_regions("[]x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error(), "bad selection JSON: trailing characters at line 1 column 3");

    // A field's error is reported after the region that holds it.
    auto field = read_selection_regions("[\n {\"kind\":\"brush\",\"points\":[]} ]");
    ASSERT_FALSE(field);
    EXPECT_EQ(field.error(), "bad selection JSON: missing field `radius` at line 2 column 29");

    auto ok = read_selection_regions(R"([{"kind":"path","points":[]}])");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
}

}  // namespace
}  // namespace tervix::engine
