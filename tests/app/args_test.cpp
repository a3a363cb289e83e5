// Argument readers: lookup errors, the three number forms kept apart, and the wrapper text.
#include "app/lib/frame/args.h"
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tervix::app {
namespace {

// Fills the payload with JSON text. The payload can also hold raw bytes, which the readers refuse,
// so the type stored here decides which road a reader takes.
CallMessage message_with(std::string command, std::string payload) {
    CallMessage m;
    m.command = std::move(command);
    m.payload.data = std::move(payload);
    return m;
}

// Reads key "v" of {"v": <literal>} with a reader chosen by name and renders the outcome:
// the value as text, or "ERR " plus the full error text.
std::string read_as(std::string_view reader, const std::string& literal,
                    std::string command = "cmd") {
    // The literal is pasted in as it stands, so it must be JSON by itself: a text needs its own
    // quotes, and 5 and 5.0 stay different.
    auto m = message_with(command, "{\"v\":" + literal + "}");
    ArgumentRequest r{m.command, "v", m};
    // One lambda for all result types: the type of the value picks the branch at compile time.
    // Bool has its own branch because std::to_string would print it as 1 or 0.
    auto show = [](const auto& result) -> std::string {
        if (!result) return "ERR " + result.error();
        using T = std::decay_t<decltype(*result)>;
        if constexpr (std::is_same_v<T, bool>)
            return *result ? "true" : "false";
        else if constexpr (std::is_floating_point_v<T>) {
            // Infinity is caught first because the JSON writer turns it into "null", which would
            // hide the difference between a too large number and a null.
            if (std::isinf(*result)) return *result > 0 ? "inf" : "-inf";
            // An f32 is widened before printing, so the text shows the digits of the double: 0.5
            // is exact and stays "0.5", but 0.1 would come out as 0.10000000149011612.
            return json::format_json_float(static_cast<double>(*result));
        } else if constexpr (std::is_same_v<T, json::JsonValue>)
            return json::to_json_text(*result);
        else if constexpr (std::is_same_v<T, std::string>)
            return "\"" + *result + "\"";
        else
            return std::to_string(*result);
    };
    if (reader == "bool") return show(command_arg_bool(r));
    if (reader == "f32") return show(command_arg_f32(r));
    if (reader == "f64") return show(command_arg_f64(r));
    if (reader == "u8") return show(command_arg_u8(r));
    if (reader == "u16") return show(command_arg_u16(r));
    if (reader == "u32") return show(command_arg_u32(r));
    if (reader == "u64") return show(command_arg_u64(r));
    if (reader == "usize") return show(command_arg_usize(r));
    if (reader == "i32") return show(command_arg_i32(r));
    if (reader == "i64") return show(command_arg_i64(r));
    if (reader == "json") return show(command_arg_json_value(r));
    if (reader == "string") return show(command_arg_string(r));
    // A misspelled reader name ends here, and this text matches no expectation, so the case fails
    // instead of passing unnoticed.
    return "unknown reader";
}

struct ReaderCase {
    const char* reader;
    const char* literal;
    const char* expected;  // value text, or "ERR " + the inner text after the wrapper
};

// One test body runs for every case in the list below, each as a test of its own, so one failure
// does not hide the others.
class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, ReadsOrRefusesWithTheStandardText) {
    const auto& c = GetParam();
    std::string expected = c.expected;
    // Cases give just the inner text. The wrapper with the key and command names is the same for
    // each reader and is added here, so it is checked along with the rest.
    if (expected.rfind("ERR ", 0) == 0) {
        expected = "ERR invalid args `v` for command `cmd`: " + expected.substr(4);
    }
    EXPECT_EQ(read_as(c.reader, c.literal), expected) << c.reader << " " << c.literal;
}

// The form of a number is checked before its range: 1e2 is refused as floating point though it is
// whole, 256 for a u8 as a value out of range. An integer above the i64 range but within u64 is
// still an integer, so 9223372036854775808 is a wrong value for i64. One below the i64 minimum
// fits neither, is read as floating point and gets the type error. Floats do not refuse for size:
// 1e39 becomes infinity as an f32. Copied JSON objects come out with their keys sorted.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ReaderCases,
    ::testing::Values(
        // u8: 5, 5.0 and -5 are three different things.
        ReaderCase{"u8", "255", "255"}, ReaderCase{"u8", "0", "0"},
        ReaderCase{"u8", "256", "ERR invalid value: integer `256`, expected u8"},
        ReaderCase{"u8", "-1", "ERR invalid value: integer `-1`, expected u8"},
        ReaderCase{"u8", "5.0", "ERR invalid type: floating point `5.0`, expected u8"},
        ReaderCase{"u8", "1e2", "ERR invalid type: floating point `100.0`, expected u8"},
        ReaderCase{"u8", "null", "ERR invalid type: null, expected u8"},
        ReaderCase{"u8", "true", "ERR invalid type: boolean `true`, expected u8"},
        ReaderCase{"u8", "\"7\"", "ERR invalid type: string \"7\", expected u8"},
        ReaderCase{"u8", "[1]", "ERR invalid type: sequence, expected u8"},
        ReaderCase{"u8", "{\"a\":1}", "ERR invalid type: map, expected u8"},
        ReaderCase{"u8", "1e21", "ERR invalid type: floating point `1e21`, expected u8"},
        ReaderCase{"u16", "65535", "65535"},
        ReaderCase{"u16", "65536", "ERR invalid value: integer `65536`, expected u16"},
        ReaderCase{"u32", "4294967295", "4294967295"},
        ReaderCase{"u32", "4294967296", "ERR invalid value: integer `4294967296`, expected u32"},
        ReaderCase{"u64", "18446744073709551615", "18446744073709551615"},
        ReaderCase{"u64", "-5", "ERR invalid value: integer `-5`, expected u64"},
        ReaderCase{"usize", "6000", "6000"},
        ReaderCase{"usize", "-1", "ERR invalid value: integer `-1`, expected usize"},
        ReaderCase{"usize", "2.5", "ERR invalid type: floating point `2.5`, expected usize"},
        ReaderCase{"i32", "-2147483648", "-2147483648"},
        ReaderCase{"i32", "2147483648", "ERR invalid value: integer `2147483648`, expected i32"},
        ReaderCase{"i64", "-5", "-5"},
        ReaderCase{"i64", "9223372036854775807", "9223372036854775807"},
        ReaderCase{"i64", "9223372036854775808",
                   "ERR invalid value: integer `9223372036854775808`, expected i64"},
        ReaderCase{"i64", "5.0", "ERR invalid type: floating point `5.0`, expected i64"},
        // Floats take every number; integers convert.
        ReaderCase{"f64", "7", "7.0"}, ReaderCase{"f64", "-3", "-3.0"},
        ReaderCase{"f64", "0.1", "0.1"},
        ReaderCase{"f64", "\"1\"", "ERR invalid type: string \"1\", expected f64"},
        ReaderCase{"f32", "1e39", "inf"}, ReaderCase{"f32", "-1e39", "-inf"},
        ReaderCase{"f32", "0.5", "0.5"},
        ReaderCase{"f32", "null", "ERR invalid type: null, expected f32"},
        // Booleans only from true and false.
        ReaderCase{"bool", "true", "true"}, ReaderCase{"bool", "false", "false"},
        ReaderCase{"bool", "\"true\"", "ERR invalid type: string \"true\", expected a boolean"},
        ReaderCase{"bool", "1", "ERR invalid type: integer `1`, expected a boolean"},
        ReaderCase{"bool", "1e300", "ERR invalid type: floating point `1e300`, expected a boolean"},
        ReaderCase{"u8", "1e400", "ERR invalid type: floating point `inf`, expected u8"},
        ReaderCase{"i64", "-9223372036854775808", "-9223372036854775808"},
        ReaderCase{"i64", "-9223372036854775809",
                   "ERR invalid type: floating point `-9.223372036854776e18`, expected i64"},
        ReaderCase{"string", "\"a\\\"b\"", "\"a\"b\""},
        ReaderCase{"string", "5", "ERR invalid type: integer `5`, expected a string"},
        // Any JSON value, null included, copied out.
        ReaderCase{"json", "null", "null"},
        ReaderCase{"json", "{\"b\":[1,-2,2.5,1e21],\"a\":\"x\"}",
                   "{\"a\":\"x\",\"b\":[1,-2,2.5,1e21]}"}));

// A payload that is not an object, here a list or null, is treated like an object without the key.
// Keys are matched with their case, so "Stars" does not serve for "stars". An empty key is refused
// even though the payload itself is fine, and bytes are refused before any lookup in them.
TEST(ArgumentLookup, RefusesWithTheLookupTexts) {
    struct Case {
        std::variant<std::string, std::vector<std::uint8_t>> payload;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {std::string("[1,2]"), "stars",
         "invalid args `stars` for command `set_image_rating`: command set_image_rating missing "
         "required key stars"},
        {std::string("null"), "stars",
         "invalid args `stars` for command `set_image_rating`: command set_image_rating missing "
         "required key stars"},
        {std::string("{\"Stars\":3}"), "stars",
         "invalid args `stars` for command `set_image_rating`: command set_image_rating missing "
         "required key stars"},
        {std::string("{\"stars\":3}"), "",
         "invalid args `` for command `set_image_rating`: command set_image_rating has an "
         "argument with no name with a non-optional value"},
        {std::vector<std::uint8_t>{1, 2, 3}, "stars",
         "invalid args `stars` for command `set_image_rating`: command set_image_rating expected "
         "a value for key stars but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        CallMessage m;
        m.command = "set_image_rating";
        // Both kinds of payload go through this one assignment: the variant carries over whichever
        // type the case holds.
        m.payload.data = c.payload;
        auto read = command_arg_u8({m.command, c.key, m});
        ASSERT_FALSE(read.has_value()) << c.key;
        EXPECT_EQ(read.error(), c.expected);
    }
}

// Each read finds its key by name, so the order of reads need not follow the order in the text,
// and members nobody asks for, even nested ones, cause no error.
TEST(ArgumentLookup, IgnoresUnaskedMembersAndReadsInAnyOrder) {
    auto m =
        message_with("denoise_tiles", R"({"extra":[1,{"x":null}],"height":4000,"width":6000})");
    auto width = command_arg_usize({m.command, "width", m});
    auto height = command_arg_usize({m.command, "height", m});
    // Both results are tested before either is opened, since reading the value of a failed result
    // is undefined.
    ASSERT_TRUE(width && height);
    EXPECT_EQ(*width, 6000u);
    EXPECT_EQ(*height, 4000u);
    // The payload is read once and left as it was.
    EXPECT_EQ(std::get<std::string>(m.payload.data),
              R"({"extra":[1,{"x":null}],"height":4000,"width":6000})");
}

TEST(ArgumentLookup, MalformedPayloadFailsEveryReaderWithTheParserText) {
    // The text breaks off after the key that is asked for. Finding the key is not enough: the
    // payload has to parse as a whole before anything is read from it.
    auto m = message_with("cmd", "{\"a\":");
    auto read = command_arg_u8({m.command, "a", m});
    ASSERT_FALSE(read);
    // Just the wrapper is compared, at position 0. What follows is the parser's own wording, which
    // this test leaves open.
    EXPECT_EQ(read.error().rfind("invalid args `a` for command `cmd`: ", 0), 0u) << read.error();
}

// Three outcomes are kept apart: a text, nothing, and an error. A value of the wrong type is an
// error and not an absence, so a caller's mistake does not pass for a member left out.
TEST(ArgumentLookup, OptionalTextReadsMissingAndNullAsAbsent) {
    auto m = message_with("cmd", R"({"a":null,"b":"x","c":3})");
    auto null_member = command_arg_optional_string({m.command, "a", m});
    auto missing = command_arg_optional_string({m.command, "zz", m});
    auto present = command_arg_optional_string({m.command, "b", m});
    // This asks whether the reads succeeded, not whether they found a text: a successful result
    // may hold an empty optional, as the first two do.
    ASSERT_TRUE(null_member && missing && present);
    EXPECT_EQ(*null_member, std::nullopt);
    EXPECT_EQ(*missing, std::nullopt);
    EXPECT_EQ(*present, std::optional<std::string>("x"));
    auto wrong = command_arg_optional_string({m.command, "c", m});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              "invalid args `c` for command `cmd`: invalid type: integer `3`, "
              "expected a string");
}

// A long text where another type belongs is quoted in the refusal only up to a few hundred bytes,
// cut on a whole UTF-8 character, with the length it had.
TEST(ArgumentReaders, LongTextsAreCutInRefusals) {
    // The two-byte character takes bytes 256 and 257, so a cut at 256 bytes would split it. The
    // cut moves back to 255 instead. The whole length is 255 + 2 + 5000000 = 5000257, the number
    // the refusal names.
    const std::string text = std::string(255, 'a') + "\xc3\xa9" + std::string(5'000'000, 'b');
    const std::string error = read_as("u8", "\"" + text + "\"");
    EXPECT_EQ(error, "ERR invalid args `v` for command `cmd`: invalid type: string \"" +
                         std::string(255, 'a') + "\"... (cut, 5000257 bytes in all), expected u8");
    // Up to the limit nothing is cut.
    const std::string limit(256, 'c');
    // Exactly 256 bytes is the longest text quoted whole. With 257 the cut and the length note
    // appear.
    EXPECT_EQ(read_as("u8", "\"" + limit + "\""),
              "ERR invalid args `v` for command `cmd`: invalid type: string \"" + limit +
                  "\", expected u8");
}

// Each text has to read back as the same double while staying recognizable as floating point:
// whole numbers keep ".0", and negative zero keeps its sign. Large values switch to an exponent
// between 1e15 and 1e16, small ones between 1e-5 and 1e-7. JSON has no form for infinity or NaN,
// so both become null and don't survive the round trip.
TEST(JsonWriting, FloatsTakeTheirShortestRoundTripForm) {
    const std::pair<double, const char*> cases[] = {
        {5.0, "5.0"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e21, "1e21"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {1e-5, "0.00001"},
        {1e-7, "1e-7"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
        {9223372036854775808.0, "9.223372036854776e18"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json::format_json_float(value), text);
    // Quotes, backslashes and newlines have short escapes. Another control character, here byte 1,
    // needs the four-digit form, as JSON does not allow it raw inside a string.
    EXPECT_EQ(json::json_string_literal("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace tervix::app
