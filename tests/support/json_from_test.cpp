// JSON values written as their text: the pieces put in, strings left alone, and the failures a
// mistyped text or name gives.
#include "support/json_from.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace test = tervix::test_support;

// Each case goes through parsing and dump, so the expected text has no spaces where the input had
// them.
TEST(JsonFrom, PutsEachPieceInAsItsJsonText) {
    // The keys are out of alphabetical order on purpose: a sorting step anywhere would turn the
    // result into a before b.
    const nlohmann::ordered_json built = {{"b", 1}, {"a", "x"}};
    // The piece member converts from each listed value, so a row also picks the constructor under
    // test. The large negative integer has no exact double, so it would come out changed if it
    // passed through one.
    const struct {
        const char* text;
        test::JsonPiece piece;
        const char* expected;
    } cases[] = {
        {R"({"v": $v})", "plain", R"({"v":"plain"})"},
        {R"({"v": $v})", std::string("quote \" and \\ and \n"), R"({"v":"quote \" and \\ and \n"})"},
        {R"({"v": $v})", std::filesystem::path("/a b/c\"d"), R"({"v":"/a b/c\"d"})"},
        {R"({"v": $v})", 42, R"({"v":42})"},
        {R"({"v": $v})", std::int64_t{-9007199254740993}, R"({"v":-9007199254740993})"},
        {R"({"v": $v})", 0.5, R"({"v":0.5})"},
        {R"({"v": $v})", false, R"({"v":false})"},
        {R"({"v": $v})", nullptr, R"({"v":null})"},
        {R"({"v": $v})", built, R"({"v":{"b":1,"a":"x"}})"},
        {R"({"v": $v})", test::JsonPiece::verbatim(R"([1, {"c": 2}])"), R"({"v":[1,{"c":2}]})"},
        // Inside a string a `$` is text, escaped quotes included.
        {R"({"v": "$v", "w": "a \" $v", "x": $v})", 1, R"({"v":"$v","w":"a \" $v","x":1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::ordered_json_from(c.text, {{"v", c.piece}}).dump(), c.expected) << c.text;
    }
}

// The same text gives z before a when ordered and a before z when sorted. The last check stops
// before parsing, so the spaces of the source text are still there.
TEST(JsonFrom, KeepsTheTextsKeyOrderOrSortsIt) {
    const char* text = R"({"z": $n, "a": [$n, $m]})";
    EXPECT_EQ(test::ordered_json_from(text, {{"n", 1}, {"m", "two"}}).dump(),
              R"({"z":1,"a":[1,"two"]})");
    EXPECT_EQ(test::json_from(text, {{"n", 1}, {"m", "two"}}).dump(), R"({"a":[1,"two"],"z":1})");
    EXPECT_EQ(test::json_text_from(text, {{"n", 1}, {"m", "two"}}), R"({"z": 1, "a": [1, "two"]})");
}

// EXPECT_NONFATAL_FAILURE wants exactly one failure containing the given text. The inner EXPECT
// must therefore hold, leaving the helper's own failure as the one that is caught.
TEST(JsonFrom, AMissingNameOrTextThatDoesNotParseFailsTheTest) {
    // The known name is still replaced although the other has no piece, which gives `[1,
    // $unknown]`.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(test::json_text_from(R"([$known, $unknown])", {{"known", 1}}), "[1, $unknown]"),
        "no value for $unknown");
    // Both parsing functions are tried, with an object and an array that break off early.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(test::ordered_json_from(R"({"a": })").is_discarded()),
                            R"(not JSON: {"a": })");
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(test::json_from("[1,").is_discarded()), "not JSON: [1,");
}

}  // namespace
