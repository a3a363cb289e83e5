// Reading parameter maps back from JSON text, and the round trip with their written form.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "graph/node.h"
#include "graph/param_map.h"

namespace tervix::graph {
namespace {

// Feeds JSON texts to parse_param_map and compares the map it returns, or the message of its
// error. Accepted texts are matched with whole maps, so an extra or missing member fails as well.
// Refused texts fall into two groups: those whose exact message is fixed, and malformed ones where
// failure alone counts. The last test joins the reader to params_json by writing a node's
// parameters and reading them back.
struct ReadCase {
    std::string_view text;
    ParamMap expected;
};

TEST(ParseParamMap, ReadsEachKindOfMember) {
    const std::vector<ReadCase> cases = {
        {"{}", {}},
        {R"({"a":1})", {{"a", ParamValue::Number(1)}}},
        {R"({"a":"1"})", {{"a", ParamValue::Text("1")}}},
        {R"({"a":true,"b":false})",
         {{"a", ParamValue::Bool(true)}, {"b", ParamValue::Bool(false)}}},
        {R"({"a":-2.5e0,"b":18446744073709551615,"c":-9})",
         {{"a", ParamValue::Number(-2.5)},
          {"b", ParamValue::Number(18446744073709551615.0)},
          {"c", ParamValue::Number(-9)}}},
        {R"({"a":1,"a":2})", {{"a", ParamValue::Number(2)}}},
        {" \t\r\n{ \"b\" : \"x\\u00e9\\n\" , \"a\" : 0 } \n",
         {{"a", ParamValue::Number(0)}, {"b", ParamValue::Text("x\xc3\xa9\n")}}},
        {R"({"points":"[[0,0],[1,1]]"})", {{"points", ParamValue::Text("[[0,0],[1,1]]")}}},
    };
    for (const auto& c : cases) {
        auto got = parse_param_map(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().text();
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(ParseParamMap, ReadsAnOverlongNumberAsInfinity) {
    // The largest double is about 1.8e308, so both numbers overflow. They are read as infinities
    // with their sign kept, and the parse still succeeds.
    auto got = parse_param_map(R"({"a":1e309,"b":-1e309})");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got->at("a").as_number(), INFINITY);
    EXPECT_EQ(*got->at("b").as_number(), -INFINITY);
}

struct FailCase {
    std::string_view text;
    std::string_view message;  // the reader's description, without its position
};

TEST(ParseParamMap, RefusesWhatIsNotAParameterMap) {
    const std::string_view kNoVariant =
        "data did not match any variant of untagged enum ParamValue";
    // One bad member refuses the whole text: with "ok":1 before "a":null, the result is an error
    // and not a map holding ok.
    const std::vector<FailCase> cases = {
        {R"({"a":null})", kNoVariant},
        {R"({"a":[1,2]})", kNoVariant},
        {R"({"a":{"b":1}})", kNoVariant},
        {R"({"ok":1,"a":null})", kNoVariant},
        {R"({"a":1} x)", "trailing characters"},
        {R"({"a":1}{})", "trailing characters"},
        {R"([1])", "invalid type: sequence, expected a map"},
        {R"("a")", "invalid type: string \"a\", expected a map"},
        {R"(3)", "invalid type: integer `3`, expected a map"},
    };
    for (const auto& c : cases) {
        auto got = parse_param_map(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().message, c.message) << c.text;
        // The full text begins with the message and may go on after it, so just the beginning is
        // compared.
        EXPECT_TRUE(got.error().text().starts_with(c.message)) << got.error().text();
    }
    // Malformed texts fail with the reader's own errors.
    for (std::string_view bad : {"", "   ", "{", R"({"a")", R"({"a":})", R"({"a":1,})", "{a:1}",
                                 R"({"a":tru})", "\xef\xbb\xbf{}"}) {
        EXPECT_FALSE(parse_param_map(bad)) << bad;
    }
}

TEST(ParseParamMap, TheNestingBudgetCountsTheMapItself) {
    // The map spends one level: 126 arrays inside it make 127 levels and read (then match no
    // kind of value); 127 arrays make the refused 128th level.
    const std::vector<std::pair<int, std::string_view>> cases = {
        {126, "data did not match any variant of untagged enum ParamValue"},
        {127, "recursion limit exceeded"},
    };
    for (const auto& [arrays, message] : cases) {
        // The brackets are balanced, so the two texts differ in depth alone and the error cannot
        // come from a missing bracket.
        std::string text = R"({"a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
        auto got = parse_param_map(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, message) << arrays;
    }
}

TEST(ParseParamMap, ReadsBackWhatParamsJsonWrote) {
    for (std::string_view id : {"tervix.flare", "tervix.layer_warp", "tervix.black_white",
                                "tervix.blend", "tervix.selection_mask"}) {
        auto node = Node::from_type(engine_node_registry(), id, "n", true);
        ASSERT_TRUE(node);
        // These names are not declared by the types; they go straight into the map without
        // check_param. The text mixes characters that need escaping with a slash and a three-byte
        // UTF-8 character.
        node->params.insert_or_assign("odd", ParamValue::Text("q\"\\\x01/\xe2\x82\xac"));
        node->params.insert_or_assign("third", ParamValue::Number(1.0 / 3.0));
        // This is the smallest positive double, which a writer with too little precision would
        // turn into 0 or a neighbouring value.
        node->params.insert_or_assign("tiny", ParamValue::Number(5e-324));
        auto back = parse_param_map(node->params_json());
        ASSERT_TRUE(back) << id << ": " << back.error().text();
        EXPECT_EQ(*back, node->params) << id;
    }
}

}  // namespace
}  // namespace tervix::graph
