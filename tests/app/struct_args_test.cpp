// Chart corners and nudged patches read from parsed argument values, accepted and refused shapes
// with their exact messages.
#include "app/lib/readers/struct_args.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json_write.h"

namespace tervix::app {
namespace {

json::JsonValue parsed(std::string_view text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::JsonValue{};
}

std::string pair_text(const PointPair& p) {
    return "(" + json::float_text(p[0]) + " " + json::float_text(p[1]) + ")";
}

std::string quad_outcome(std::string_view text) {
    auto quad = read_chart_quad(parsed(text));
    if (!quad) return "ERR " + quad.error().text();
    std::string out = "ok";
    for (const PointPair& corner : *quad) out += " " + pair_text(corner);
    return out;
}

std::string nudges_outcome(std::string_view text) {
    auto nudges = read_patch_nudges(parsed(text));
    if (!nudges) return "ERR " + nudges.error().text();
    std::string out = "ok " + std::to_string(nudges->size());
    for (const char* key : {"12", "0"}) {
        if (auto it = nudges->find(key); it != nudges->end())
            out += std::string(" ") + key + "=" + pair_text(it->second);
    }
    return out;
}

TEST(StructArgs, ChartCornersAreFourPointPairs) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        {"[[0,0],[1,0],[1,1],[0,1]]", "ok (0.0 0.0) (1.0 0.0) (1.0 1.0) (0.0 1.0)"},
        {"[[0.2,0.2],[0.8,0.2],[0.8,0.8],[-0.2,8e-1]]",
         "ok (0.2 0.2) (0.8 0.2) (0.8 0.8) (-0.2 0.8)"},
        {"[[0,0],[1,0],[1,1]]", "ERR invalid length 3, expected an array of length 4"},
        {"[]", "ERR invalid length 0, expected an array of length 4"},
        {"[[0,0],[1,0],[1,1],[0,1],[0,0]]",
         "ERR invalid length 5, expected fewer elements in array"},
        {"[[0,0],[1,0,2],[1,1],[0,1]]", "ERR invalid length 3, expected fewer elements in array"},
        {"[[0,0],[1],[1,1],[0,1]]", "ERR invalid length 1, expected an array of length 2"},
        {R"([[0,0],"1,0",[1,1],[0,1]])",
         R"(ERR invalid type: string "1,0", expected an array of length 2)"},
        {R"([[0,0],[1,0],[1,1],[0,"x"]])", R"(ERR invalid type: string "x", expected f64)"},
        {"[[0,0],[1,0],[1,1],[0,null]]", "ERR invalid type: null, expected f64"},
        {"[[0,0],[1e999,0],[1,1],[0,1]]",
         "ERR invalid value: floating point `inf`, expected a finite f64"},
        {R"({"0":[0,0]})", "ERR invalid type: map, expected an array of length 4"},
        {"null", "ERR invalid type: null, expected an array of length 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(quad_outcome(c.text), c.outcome) << c.text;
}

TEST(StructArgs, NudgedPatchesAreAMapOfPointPairs) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        {"{}", "ok 0"},
        {R"({"12":[0.5,0.25]})", "ok 1 12=(0.5 0.25)"},
        {R"({"12":[0.5,0.25],"0":[1,2],"x":[0,0]})", "ok 3 12=(0.5 0.25) 0=(1.0 2.0)"},
        {R"({"12":0.5})", "ERR invalid type: floating point `0.5`, expected an array of length 2"},
        {R"({"0":[1,2],"12":[0]})", "ERR invalid length 1, expected an array of length 2"},
        {"[]", "ERR invalid type: sequence, expected a map"},
        {R"("12")", R"(ERR invalid type: string "12", expected a map)"},
    };
    for (const Case& c : cases) EXPECT_EQ(nudges_outcome(c.text), c.outcome) << c.text;
}

TEST(StructArgs, NudgesAreCapped) {
    std::string text = "{";
    for (std::size_t i = 0; i <= kMaxPatchNudges; ++i) {
        if (i) text += ',';
        text += "\"" + std::to_string(i) + "\":[0,0]";
    }
    text += "}";
    EXPECT_EQ(nudges_outcome(text),
              "ERR invalid length 4097, expected at most 4096 nudged patches");
}

}  // namespace
}  // namespace tervix::app
