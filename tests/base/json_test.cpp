// The JSON pull reader: framing, syntax errors with their positions, numbers, strings, the
// nesting budget and the generic value.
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

std::string error_of(const JsonResult<JsonValue>& r) {
    return r ? "" : r.error().text();
}

struct SyntaxCase {
    const char* name;
    std::string text;
    std::string error;  // empty: the text reads
};

class JsonSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntax, ReadsOrFailsWithItsMessage) {
    const SyntaxCase& c = GetParam();
    EXPECT_EQ(error_of(parse_json_value(c.text)), c.error) << c.text;
}

std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSyntax,
    ::testing::Values(
        SyntaxCase{"WhiteSpaceAroundValue", " \t\r\n[1, 2]\n\t ", ""},
        SyntaxCase{"EmptyText", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"WhiteSpaceOnly", "  \n ", "EOF while parsing a value at line 2 column 1"},
        SyntaxCase{"FormFeedIsNotWhiteSpace", "\f1", "expected value at line 1 column 1"},
        SyntaxCase{"TrailingLetter", "[] x", "trailing characters at line 1 column 4"},
        SyntaxCase{"SecondValue", "{} {}", "trailing characters at line 1 column 4"},
        SyntaxCase{"TrailingComma", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"TrailingCommaInObject", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"MissingComma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"MissingObjectComma", "{\"a\":1 \"b\":2}",
                   "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"MissingColon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"KeyNotString", "{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"EofInList", "[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"EofInObject", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"EofInString", "\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"EofInLiteral", "tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"BadLiteral", "trux", "expected ident at line 1 column 4"},
        SyntaxCase{"LeadingZero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"BareMinus", "-x", "invalid number at line 1 column 2"},
        SyntaxCase{"FractionWithoutDigits", "1.e5", "invalid number at line 1 column 3"},
        SyntaxCase{"BadEscape", "\"a\\x\"", "invalid escape at line 1 column 4"},
        SyntaxCase{"BadHexEscape", "\"\\u12g4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"LoneTrailingSurrogate", "\"\\ude00\"",
                   "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"LoneLeadingSurrogate", "\"\\ud83d\"",
                   "unexpected end of hex escape at line 1 column 7"},
        SyntaxCase{"RawControlCharacter", "\"a\tb\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"InvalidUtf8", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"PositionOnLaterLine", "[\n  1,\n  x]", "expected value at line 3 column 3"},
        SyntaxCase{"Nesting127Reads", nested(127), ""},
        SyntaxCase{"Nesting128Fails", nested(128), "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{"Nesting128ObjectsFail",
                   std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'),
                   "recursion limit exceeded at line 1 column 128"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonNumbers, KeepUnsignedNegativeAndFloatApart) {
    struct Case {
        const char* text;
        JsonNumber::Kind kind;
        double value;
        const char* shown;
    };
    const Case cases[] = {
        {"5", JsonNumber::Kind::Unsigned, 5, "integer `5`"},
        {"-5", JsonNumber::Kind::Negative, -5, "integer `-5`"},
        {"5.0", JsonNumber::Kind::Float, 5, "floating point `5.0`"},
        {"5e0", JsonNumber::Kind::Float, 5, "floating point `5.0`"},
        {"0.25", JsonNumber::Kind::Float, 0.25, "floating point `0.25`"},
        {"1e20", JsonNumber::Kind::Float, 1e20, "floating point `100000000000000000000.0`"},
        {"18446744073709551615", JsonNumber::Kind::Unsigned, 18446744073709551615.0,
         "integer `18446744073709551615`"},
        {"18446744073709551616", JsonNumber::Kind::Float, 18446744073709551616.0,
         "floating point `18446744073709552000.0`"},
        {"-9223372036854775808", JsonNumber::Kind::Negative, -9223372036854775808.0,
         "integer `-9223372036854775808`"},
        {"1e309", JsonNumber::Kind::Float, INFINITY, "floating point `inf`"},
        {"-1e309", JsonNumber::Kind::Float, -INFINITY, "floating point `-inf`"},
        {"1e-400", JsonNumber::Kind::Float, 0.0, "floating point `0.0`"},
        {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000001",
         JsonNumber::Kind::Float, 0.0, "floating point `0.0`"},
    };
    for (const Case& c : cases) {
        auto v = parse_json_value(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        const JsonNumber* n = v->if_number();
        ASSERT_NE(n, nullptr) << c.text;
        EXPECT_EQ(n->kind, c.kind) << c.text;
        EXPECT_EQ(n->as_f64(), c.value) << c.text;
        EXPECT_EQ(n->describe(), c.shown) << c.text;
    }
    auto minus_zero = parse_json_value("-0");
    ASSERT_TRUE(minus_zero);
    EXPECT_TRUE(std::signbit(minus_zero->if_number()->as_f64()));
}

// The two layouts agree inside the plain window and part only at its edges.
TEST(JsonNumbers, FloatTextLayouts) {
    struct Case {
        double value;
        const char* plain;
        const char* exponent;
    };
    const Case cases[] = {
        {5.0, "5.0", "5.0"},
        {-2.5, "-2.5", "-2.5"},
        {-0.0, "-0.0", "-0.0"},
        {0.0, "0.0", "0.0"},
        {123456.789, "123456.789", "123456.789"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {1234567890123456.7, "1234567890123456.8", "1234567890123456.8"},
        {1e16, "10000000000000000.0", "1e16"},
        {1e21, "1000000000000000000000.0", "1e21"},
        {-1.5e300, nullptr, "-1.5e300"},
        {1e-5, "0.00001", "0.00001"},
        {1.25e-5, "0.0000125", "0.0000125"},
        {1e-6, "0.000001", "1e-6"},
        {-2.5e-7, "-0.00000025", "-2.5e-7"},
        {5e-324, nullptr, "5e-324"},
        {INFINITY, "inf", "inf"},
        {-INFINITY, "-inf", "-inf"},
        {NAN, "NaN", "NaN"},
    };
    for (const Case& c : cases) {
        if (c.plain != nullptr) {
            EXPECT_EQ(float_text(c.value), c.plain) << c.exponent;
        }
        EXPECT_EQ(float_text(c.value, FloatLayout::Exponent), c.exponent);
    }
    JsonNumber big{JsonNumber::Kind::Float, 0, 0, 1e21};
    EXPECT_EQ(big.describe(), "floating point `1000000000000000000000.0`");
    EXPECT_EQ(big.describe(FloatLayout::Exponent), "floating point `1e21`");
    JsonNumber whole{JsonNumber::Kind::Unsigned, 7, 0, 0.0};
    EXPECT_EQ(whole.describe(FloatLayout::Exponent), "integer `7`");
}

// Every decimal reads to the correctly rounded double, whichever way the reader takes: the
// exact short path or the general one. Reference: the standard library's conversion.
TEST(JsonNumbers, DecimalsReadCorrectlyRounded) {
    std::mt19937_64 rng(12345);
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        if (rng() % 3 == 0) text += '-';
        const int int_digits = 1 + static_cast<int>(rng() % 12);
        std::string int_part = digits(int_digits);
        while (int_part.size() > 1 && int_part[0] == '0') int_part.erase(0, 1);
        text += int_part;
        text += '.';
        text += digits(1 + static_cast<int>(rng() % 20));
        if (rng() % 2) {
            text += 'e';
            text += std::to_string(static_cast<int>(rng() % 60) - 30);
        }
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        auto v = parse_json_value(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->if_number()->as_f64(), expected) << text;
    }
}

TEST(JsonNarrowing, BeyondTheFloatRangeIsInfinity) {
    EXPECT_EQ(narrow_to_f32(1e39), INFINITY);
    EXPECT_EQ(narrow_to_f32(-1e39), -INFINITY);
    EXPECT_EQ(narrow_to_f32(3.4028235e38), 3.4028235e38f);
    EXPECT_EQ(narrow_to_f32(0.1), 0.1f);
}

TEST(JsonStrings, ResolveEscapesAndSurrogatePairs) {
    struct Case {
        const char* text;
        std::string value;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("q\"b\\s\/n\nt\tr\rb\bf\f")", "q\"b\\s/n\nt\tr\rb\bf\f"},
        {R"("\u00e9\u4e2d")", "\xc3\xa9\xe4\xb8\xad"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {"\"raw \xc3\xa9 utf8\"", "raw \xc3\xa9 utf8"},
        {R"("")", ""},
    };
    for (const Case& c : cases) {
        auto v = parse_json_value(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        ASSERT_NE(v->if_string(), nullptr);
        EXPECT_EQ(*v->if_string(), c.value) << c.text;
    }
}

TEST(JsonValue, ObjectMembersInByteOrderAndLastDuplicateWins) {
    auto v = parse_json_value(R"({"b": 1, "a": [true, null, "x"], "B": 2, "b": 3})");
    ASSERT_TRUE(v) << v.error().text();
    const JsonValue::Object* obj = v->if_object();
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->size(), 3u);
    EXPECT_EQ((*obj)[0].first, "B");
    EXPECT_EQ((*obj)[1].first, "a");
    EXPECT_EQ((*obj)[2].first, "b");
    EXPECT_EQ(v->find("b")->if_number()->as_f64(), 3.0);
    EXPECT_EQ(v->find("missing"), nullptr);
    const JsonValue::Array& arr = *v->find("a")->if_array();
    ASSERT_EQ(arr.size(), 3u);
    EXPECT_EQ(arr[0].kind(), JsonKind::Bool);
    EXPECT_TRUE(arr[1].is_null());
    EXPECT_EQ(*arr[2].if_string(), "x");
}

// Typed scalars: the reader's type rules and their messages.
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
