// The JSON pull reader: framing, syntax errors with their positions, numbers, strings, the
// nesting budget and the generic value.
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tervix::json {
namespace {

// Parses whole texts with parse_json_value and checks either the exact error or the value that
// comes out. Syntax cases are a parameterised suite in which error_of turns a result into its
// message, or into an empty string on success. The number tests look at the kind, the double and
// the printed form, and compare random decimals with std::from_chars. The last tests cover float
// narrowing, string escapes and the order of object members.
std::string error_of(const JsonResult<JsonValue>& r) {
    return r ? "" : r.error().text();
}

// The name becomes the last part of the test's name through the lambda at the end of the suite, so
// GoogleTest needs it to be unique and made of letters, digits or underscores.
struct SyntaxCase {
    const char* name;
    std::string text;
    std::string error;  // empty: the text reads
};

class JsonSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntax, ReadsOrFailsWithItsMessage) {
    const SyntaxCase& c = GetParam();
    // The full message is compared, so a change of wording, line or column in the parser shows up
    // here.
    EXPECT_EQ(error_of(parse_json_value(c.text)), c.error) << c.text;
}

// Builds arrays inside one another with nothing in the innermost: nested(3) is "[[[]]]".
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
    // The spelling picks the kind: 5 is Unsigned, -5 is Negative, and 5.0 and 5e0 are Float
    // although they are whole. 18446744073709551615 is the largest 64-bit unsigned integer, so one
    // more falls over to Float, and its text has the shortest digits that identify the double,
    // padded with zeros. Exponents too large for a double give infinity and too small ones give
    // zero; neither is an error.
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
        // if_number() gives null for a value of another kind, so the assertion has to come before
        // the pointer is used.
        const JsonNumber* n = v->if_number();
        ASSERT_NE(n, nullptr) << c.text;
        EXPECT_EQ(n->kind, c.kind) << c.text;
        EXPECT_EQ(n->as_f64(), c.value) << c.text;
        EXPECT_EQ(n->describe(), c.shown) << c.text;
    }
    // Minus zero needs its own check, since -0.0 == 0.0 would let a lost sign pass the comparison
    // in the table.
    auto minus_zero = parse_json_value("-0");
    ASSERT_TRUE(minus_zero);
    EXPECT_TRUE(std::signbit(minus_zero->if_number()->as_f64()));
}

// The two layouts agree inside the plain window and part only at its edges.
TEST(JsonNumbers, FloatTextLayouts) {
    // A null plain text means that the plain layout is not checked for that row.
    struct Case {
        double value;
        const char* plain;
        const char* exponent;
    };
    // The exponent layout stays plain from 1e-5 up to below 1e16: 1e15 and 1e-5 look the same in
    // both columns, while 1e16 and 1e-6 part. The digits are the shortest that identify the
    // double. The double nearest to 1234567890123456.7 ends in .75, and its one-decimal text is
    // .8.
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
        // The exponent text is set in every row, which is why it also labels a failure of the
        // plain check above.
        EXPECT_EQ(float_text(c.value, FloatLayout::Exponent), c.exponent);
    }
    // Only the field that belongs to the kind is described. The layout matters for floats alone,
    // and without an argument describe() uses the plain one.
    JsonNumber big{JsonNumber::Kind::Float, 0, 0, 1e21};
    EXPECT_EQ(big.describe(), "floating point `1000000000000000000000.0`");
    EXPECT_EQ(big.describe(FloatLayout::Exponent), "floating point `1e21`");
    JsonNumber whole{JsonNumber::Kind::Unsigned, 7, 0, 0.0};
    EXPECT_EQ(whole.describe(FloatLayout::Exponent), "integer `7`");
}

// Every decimal reads to the correctly rounded double, whichever way the reader takes: the
// exact short path or the general one. Reference: the standard library's conversion.
TEST(JsonNumbers, DecimalsReadCorrectlyRounded) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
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
        // JSON refuses a leading zero, so zeros are stripped while more than one digit is left:
        // "007" becomes "7" and "000" becomes "0".
        std::string int_part = digits(int_digits);
        while (int_part.size() > 1 && int_part[0] == '0') int_part.erase(0, 1);
        text += int_part;
        text += '.';
        // With up to 12 digits before the point and 20 after it, a text can have 32 digits, more
        // than a 64-bit integer holds. Shorter ones fit, so both ways of reading get used.
        text += digits(1 + static_cast<int>(rng() % 20));
        if (rng() % 2) {
            text += 'e';
            // The cast comes before the subtraction because rng() is unsigned and would wrap below
            // zero. Exponents run from -30 to 29.
            text += std::to_string(static_cast<int>(rng() % 60) - 30);
        }
        // The result code is not needed: the grammar is always met, and the values stay below
        // 1e41, far inside the range of a double.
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
    // As a double, 3.4028235e38 lies slightly above the largest float but still rounds to it.
    // Testing for "greater than the largest float" would wrongly give infinity here.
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
    // The key "b" comes twice, so four written members leave three, and the later value 3 stands.
    // Order is by byte and not by position in the text: "B" (0x42) comes before "a" (0x61).
    auto v = parse_json_value(R"({"b": 1, "a": [true, null, "x"], "B": 2, "b": 3})");
    ASSERT_TRUE(v) << v.error().text();
    const JsonValue::Object* obj = v->if_object();
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->size(), 3u);
    EXPECT_EQ((*obj)[0].first, "B");
    EXPECT_EQ((*obj)[1].first, "a");
    EXPECT_EQ((*obj)[2].first, "b");
    EXPECT_EQ(v->find("b")->if_number()->as_f64(), 3.0);
    // A missing key gives a null pointer and not an error, so callers have to test the result
    // before using it.
    EXPECT_EQ(v->find("missing"), nullptr);
    const JsonValue::Array& arr = *v->find("a")->if_array();
    ASSERT_EQ(arr.size(), 3u);
    EXPECT_EQ(arr[0].kind(), JsonKind::Bool);
    EXPECT_TRUE(arr[1].is_null());
    EXPECT_EQ(*arr[2].if_string(), "x");
}

// Typed scalars: the reader's type rules and their messages.

}  // namespace
}  // namespace tervix::json
