// The JSON pull reader's scalar readers and their messages, and the capture and buffered readers.
#include "base/json.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tervix::json {
namespace {

// Runs the typed scalar readers over small texts and compares the whole error message, position
// included, with the one expected. Table rows go through scalar_error, which gives each text its
// own reader, calls the scalar reader under test and then finish(), so an empty expected error
// means that both succeeded. The later tests drive a reader by hand through an object, a captured
// span and a buffered sub-reader, and check the wording of the message helpers directly.
struct ScalarCase {
    const char* name;
    const char* text;
    std::string error;  // empty: reads
};

// Returns the first failure as text: the read's own error, or else the one from finish(), which is
// asked only after a good read. An empty result therefore means the value was accepted and the
// reader agreed to end there.
template <class F>
std::string scalar_error(const char* text, F read) {
    JsonReader r(text);
    auto v = read(r);
    if (!v) return v.error().text();
    auto end = r.finish();
    return end ? "" : end.error().text();
}

TEST(JsonScalars, F32AcceptsEveryNumberAndNothingElse) {
    // The column shows how far the reader had come. A refused string or literal is reported at its
    // last character, so "null" gives column 4 and " true" gives 5 with its space. A refused array
    // or object is reported at its opening bracket, column 1.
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
    // 1e39 is above the largest float, about 3.4e38. It reads as infinity and is not an error.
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
    // The lambdas fix the limits and the type name, leaving the one-argument call that
    // scalar_error makes. Both limits are inclusive: 255 reads and 256 does not.
    auto u8 = [](JsonReader& r) { return read_unsigned(r, 255, "u8"); };
    auto i32 = [](JsonReader& r) { return read_signed(r, -2147483648LL, 2147483647LL, "i32"); };
    // An integer outside the range is an invalid value, but a number written with a point or an
    // exponent is an invalid type even when it is whole. "5e0" is shown as `5.0` because the
    // message prints the parsed number, while column 3 still counts the characters of the text.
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
    // The string is decoded and then escaped again for the message. Column 9 counts the source
    // characters, with \" and \n as two each.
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
    // The span holds offsets into the reader's text, with the end one past the closing bracket.
    EXPECT_EQ(r.text().substr(span->begin, span->end - span->begin), "[1, 2, 3]");

    JsonReader sub = r.buffered(*span);
    ASSERT_TRUE(sub.begin_array("a sequence"));
    // Only two of the three elements are read, so end_fixed_array(2) still finds one and reports
    // the full length, 3.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(*sub.next_element());
        ASSERT_TRUE(read_f32(sub));
    }
    auto end = sub.end_fixed_array(2);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text(), "invalid length 3, expected 2 elements in sequence");
    // The sub-reader's error carries no position. The outer reader adds it: column 15 is the
    // closing bracket of the captured array.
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

}  // namespace
}  // namespace tervix::json
