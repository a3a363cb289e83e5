// The JSON pull reader set against an independent parser: long string runs after an escape read
// to the same text, and the syntax it accepts.
#include "base/json.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/nlohmann.h"

namespace tervix::json {
namespace {

// After an escape, plain runs are taken whole: what ends a run (a quote, an escape, a multi-byte
// character, a control character, the end of the text) is still read as itself.
TEST(JsonStrings, LongRunsAfterAnEscapeReadWhole) {
    const std::string run(70'000, 'a');
    struct Case {
        std::string text;
        std::string value;  // empty with `error` set: refused
        std::string error;
    };
    const Case cases[] = {
        {"\"\\\"" + run + "\\\"\"", "\"" + run + "\"", ""},
        {"\"\\n" + run + "\xc3\xa9" + run + "\\t\"", "\n" + run + "\xc3\xa9" + run + "\t", ""},
        {"\"\\/" + run + "\\u00e9b\"",
         "/" + run +
             "\xc3\xa9"
             "b",
         ""},
        {"\"\\n" + run + "\x01" + "\"", "", "control character"},
        {"\"\\n" + run + "\xff" + "\"", "", "invalid unicode code point"},
        {"\"\\n" + run, "", "EOF while parsing a string"},
    };
    for (const Case& c : cases) {
        auto v = parse_json_value(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(v) << c.text.substr(0, 8);
            EXPECT_NE(v.error().text().find(c.error), std::string::npos) << v.error().text();
            continue;
        }
        ASSERT_TRUE(v) << v.error().text();
        ASSERT_NE(v->if_string(), nullptr);
        EXPECT_EQ(*v->if_string(), c.value);
        EXPECT_EQ(*v->if_string(), nlohmann::json::parse(c.text).get<std::string>());
    }
}

bool has_infinity(const JsonValue& v) {
    if (const JsonNumber* n = v.if_number()) return std::isinf(n->as_f64());
    if (const auto* arr = v.if_array()) {
        for (const auto& e : *arr) {
            if (has_infinity(e)) return true;
        }
    }
    if (const auto* obj = v.if_object()) {
        for (const auto& m : *obj) {
            if (has_infinity(m.second)) return true;
        }
    }
    return false;
}

nlohmann::json to_other(const JsonValue& v) {
    switch (v.kind()) {
        case JsonKind::Null:
            return nullptr;
        case JsonKind::Bool:
            return *v.if_bool();
        case JsonKind::Number: {
            const JsonNumber& n = *v.if_number();
            if (n.kind == JsonNumber::Kind::Unsigned) return n.u;
            if (n.kind == JsonNumber::Kind::Negative) return n.i;
            return n.f;
        }
        case JsonKind::String:
            return *v.if_string();
        case JsonKind::Array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& e : *v.if_array()) out.push_back(to_other(e));
            return out;
        }
        case JsonKind::Object:
            break;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, member] : *v.if_object()) out[name] = to_other(member);
    return out;
}

// Differential check against an independent JSON parser: over texts mutated from valid seeds
// (shallower than the nesting budget), both accept exactly the same texts.
TEST(JsonSyntax, AcceptsExactlyWhatAnIndependentParserAccepts) {
    const std::string seeds[] = {
        R"({"kind":"path","points":[[0.1,0.2],[1e3,-4.5E-2]],"op":{"add":null},"s":"\u00e9\n"})",
        R"([true,false,null,0,-0,12345678901234567890,1.5e30,"\ud83d\ude00",[],{}])",
        R"({"a":{"b":{"c":[1,[2,[3,{"d":"x\"y"}]]]}}," e ":-0.0e-0})",
    };
    const std::string tokens[] = {"[",    "]",  "{",   "}",    "\"",   ",",        ":",   "null",
                                  "true", "-",  "1e9", "0",    ".",    "e",        "\\u", "\\",
                                  " ",    "\n", "\t",  "\x01", "\xff", "\xc3\xa9", "\f"};
    std::mt19937_64 rng(99);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = seeds[rng() % 3];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 4) {
                case 0:
                    text.erase(at, 1 + rng() % 3);
                    break;
                case 1:
                    text.insert(at, tokens[rng() % std::size(tokens)]);
                    break;
                case 2:
                    text.resize(at);
                    break;
                default:
                    text.insert(at, 1, static_cast<char>(rng() % 256));
                    break;
            }
        }
        const auto value = parse_json_value(text);
        const bool ours = value.has_value();
        const bool theirs = nlohmann::json::accept(text);
        if (ours && !theirs && has_infinity(*value)) continue;  // the one intended difference
        EXPECT_EQ(ours, theirs) << text;
        if (ours && theirs) {
            EXPECT_EQ(to_other(*value), nlohmann::json::parse(text)) << text;
        }
        accepted += ours;
    }
    EXPECT_GT(accepted, 100);  // the mutations leave enough valid texts to compare
}

}  // namespace
}  // namespace tervix::json
