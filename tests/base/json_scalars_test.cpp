// The JSON pull reader's scalar readers and their messages, the capture and buffered readers, and
// the syntax it accepts set against an independent parser.
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tervix::json {
namespace {

struct ScalarCase {
    const char* name;
    const char* text;
    std::string error;  // empty: reads
};

template <class F>
std::string scalar_error(const char* text, F read) {
    JsonReader r(text);
    auto v = read(r);
    if (!v) return v.error().text();
    auto end = r.finish();
    return end ? "" : end.error().text();
}

TEST(JsonScalars, F32AcceptsEveryNumberAndNothingElse) {
    const ScalarCase cases[] = {
        {"Integer", "3", ""},
        {"Fraction", "3.0", ""},
        {"Quoted", "\"3\"", "invalid type: string \"3\", expected f32 at line 1 column 3"},
        {"Null", "null", "invalid type: null, expected f32 at line 1 column 4"},
        {"Bool", " true", "invalid type: boolean `true`, expected f32 at line 1 column 5"},
        {"Array", "[1]", "invalid type: sequence, expected f32 at line 1 column 1"},
        {"Object", "{}", "invalid type: map, expected f32 at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(scalar_error(c.text, read_f32), c.error) << c.name;
    JsonReader three("3"), three_f("3.0"), big("1e39");
    EXPECT_EQ(*read_f32(three), 3.0f);
    EXPECT_EQ(*read_f32(three_f), 3.0f);
    EXPECT_EQ(*read_f32(big), INFINITY);
}

TEST(JsonScalars, BooleansAcceptOnlyTheLiterals) {
    const ScalarCase cases[] = {
        {"True", "true", ""},
        {"False", "false", ""},
        {"One", "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"QuotedTrue", "\"true\"",
         "invalid type: string \"true\", expected a boolean at line 1 column 6"},
        {"Null", "null", "invalid type: null, expected a boolean at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(scalar_error(c.text, read_boolean), c.error) << c.name;
}

TEST(JsonScalars, IntegersCheckKindAndRange) {
    auto u8 = [](JsonReader& r) { return read_unsigned(r, 255, "u8"); };
    auto i32 = [](JsonReader& r) { return read_signed(r, -2147483648LL, 2147483647LL, "i32"); };
    const ScalarCase u8_cases[] = {
        {"Max", "255", ""},
        {"TooLarge", "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {"Negative", "-5", "invalid value: integer `-5`, expected u8 at line 1 column 2"},
        {"Float", "5.0", "invalid type: floating point `5.0`, expected u8 at line 1 column 3"},
        {"Exponent", "5e0", "invalid type: floating point `5.0`, expected u8 at line 1 column 3"},
        {"String", "\"5\"", "invalid type: string \"5\", expected u8 at line 1 column 3"},
    };
    for (const auto& c : u8_cases) EXPECT_EQ(scalar_error(c.text, u8), c.error) << c.name;
    const ScalarCase i32_cases[] = {
        {"Min", "-2147483648", ""},
        {"BelowMin", "-2147483649",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {"AboveMax", "2147483648",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
    };
    for (const auto& c : i32_cases) EXPECT_EQ(scalar_error(c.text, i32), c.error) << c.name;
}

TEST(JsonStrings, MessagesQuoteTheFoundStringWithEscapes) {
    EXPECT_EQ(scalar_error(R"("a\"b\nc")", read_f32),
              R"(invalid type: string "a\"b\nc", expected f32 at line 1 column 9)");
}

TEST(JsonReaderPieces, CaptureAndBufferedReadersReportWithoutPosition) {
    JsonReader r(R"({"k": [1, 2, 3], "z": 0})");
    ASSERT_TRUE(r.begin_object("a map"));
    auto key = r.next_key();
    ASSERT_TRUE(key && *key && **key == "k");
    auto span = r.capture_value();
    ASSERT_TRUE(span);
    EXPECT_EQ(r.text().substr(span->begin, span->end - span->begin), "[1, 2, 3]");

    JsonReader sub = r.buffered(*span);
    ASSERT_TRUE(sub.begin_array("a sequence"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(*sub.next_element());
        ASSERT_TRUE(read_f32(sub));
    }
    auto end = sub.end_fixed_array(2);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text(), "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(r.locate(end.error()).text(),
              "invalid length 3, expected 2 elements in sequence at line 1 column 15");
}

TEST(JsonMessages, NameListsAreWordedByLength) {
    const std::string_view one[] = {"a"};
    const std::string_view two[] = {"a", "b"};
    const std::string_view three[] = {"a", "b", "c"};
    EXPECT_EQ(unknown_field_message("x", {}), "unknown field `x`, there are no fields");
    EXPECT_EQ(unknown_field_message("x", one), "unknown field `x`, expected `a`");
    EXPECT_EQ(unknown_field_message("x", two), "unknown field `x`, expected `a` or `b`");
    EXPECT_EQ(unknown_variant_message("x", three),
              "unknown variant `x`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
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
