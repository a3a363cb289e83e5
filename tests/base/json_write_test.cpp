// The JSON writer: 32-bit floats from the float itself, integers of every width, optional values,
// lists, nested records by their field tables, and the round trip of written floats.
#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tervix::json {
namespace {

// Compares written JSON with exact texts or with a slower reference that is easy to check. Floats
// are written and read back with std::from_chars, and the fast search for bytes that need escaping
// is held against a plain loop. The record tests define two structs and a json_fields table for
// each; write_json_text follows those tables, going from Outer into its Inner items. Values
// without a JSON number, such as NaN, and empty optionals come out as null.
TEST(JsonFloat32, WritesTheShortestTextOfTheFloatItself) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The rows include the edges of the type: the largest float, the smallest normal one and the
    // smallest subnormal one. Whole numbers keep ".0", 1e-5 is still plain while 1e-7 takes an
    // exponent, and infinities and NaN become null because JSON has no number for them.
    const std::pair<float, const char*> cases[] = {
        {0.1f, "0.1"},
        {0.25f, "0.25"},
        {1.0f, "1.0"},
        {-2.5f, "-2.5"},
        {3.0f, "3.0"},
        {1e-7f, "1e-7"},
        {1e-5f, "0.00001"},
        {16777216.0f, "16777216.0"},
        {3.4028235e38f, "3.4028235e38"},
        {1.17549435e-38f, "1.1754944e-38"},
        {1e-45f, "1e-45"},
        {-0.0f, "-0.0"},
        {0.3f, "0.3"},
        {kInf, "null"},
        {-kInf, "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_json_float(value), text) << value;
        // The text starts as "x" to show that appending keeps what is already there.
        std::string appended = "x";
        append_json_float(appended, value);
        EXPECT_EQ(appended, std::string("x") + text);
    }
    // The widening to double would write the double's digits instead.
    EXPECT_EQ(format_json_float(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(JsonFloat32, EveryWrittenFloatReadsBackAsTheSameFloat) {
    std::mt19937 random(7);
    // Without limits the distribution covers every 32-bit pattern, so both signs, subnormal and
    // huge values all turn up.
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        const float value = std::bit_cast<float>(bits(random));
        // NaN and the infinities are written as null, which cannot be read back as a number.
        if (!std::isfinite(value)) continue;
        const std::string text = format_json_float(value);
        float back = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc()) << text;
        // from_chars stops quietly at the first character it cannot use, so the end is checked
        // too.
        ASSERT_EQ(end, text.data() + text.size()) << text;
        // The bits are compared because 0.0 == -0.0 would hide a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;
    }
}

// The word-at-a-time search finds what a byte-by-byte one finds: every byte value at every
// offset around the eight-byte steps, behind a plain run and before one, in both modes.
TEST(JsonStringScan, TheSpecialByteFoundIsTheFirstOneByByte) {
    // The reference search returns the offset of the first quote, backslash or control byte, and
    // in the second mode also of a byte from 0x80 up. It returns the text's size when there is
    // none. The cast to unsigned matters: where char is signed, bytes from 0x80 up would count as
    // below 0x20.
    const auto by_byte = [](std::string_view text, std::size_t at, bool non_ascii) {
        for (; at < text.size(); ++at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '"' || c == '\\' || c < 0x20 || (non_ascii && c >= 0x80)) return at;
        }
        return text.size();
    };
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{12}}) {
                // The tail holds ordinary bytes close to the limits. 0x7f is the last ASCII byte
                // and must not be found, in either mode.
                const std::string text = std::string(before, 'a') +
                                         std::string(1, static_cast<char>(byte)) +
                                         std::string(after, '~') + "\x7f" + "/";
                for (const bool non_ascii : {false, true}) {
                    // The search starts at the front, halfway and on the byte itself. With 17
                    // bytes before it, that is 0, 8 and 17, so a start need not be at the front of
                    // the text.
                    for (std::size_t at : {std::size_t{0}, before / 2, before}) {
                        EXPECT_EQ(find_json_special(text, at, non_ascii),
                                  by_byte(text, at, non_ascii))
                            << byte << " " << before << " " << after << " " << at;
                    }
                }
            }
        }
    }
    EXPECT_EQ(find_json_special("", 0, true), 0u);
    // Two bytes side by side at every place in a word, so that what one byte borrows from the
    // next in the word's arithmetic never moves the answer off the first special byte.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            // Counting eight-byte words from the start, 6 puts the pair at the end of the first
            // word, 7 splits it across two words, and 9 puts it inside the second.
            for (const std::size_t place :
                 {std::size_t{0}, std::size_t{3}, std::size_t{6}, std::size_t{7}, std::size_t{9}}) {
                std::string text(place, 'a');
                text += static_cast<char>(first);
                text += static_cast<char>(second);
                text += std::string(9, 'z');
                for (const bool non_ascii : {false, true}) {
                    ASSERT_EQ(find_json_special(text, 0, non_ascii), by_byte(text, 0, non_ascii))
                        << first << " " << second << " " << place;
                }
            }
        }
    }
    // Written strings escape exactly those bytes.
    std::string all;
    // Each byte follows nine plain ones, a run longer than a word, so the writer has to find the
    // next special byte again and again in one string.
    for (int byte = 1; byte < 128; ++byte) all += std::string(9, 'x') + static_cast<char>(byte);
    const std::string written = json_string_literal(all);
    std::string expected = "\"";
    for (int byte = 1; byte < 128; ++byte) {
        expected += std::string(9, 'x');
        const char c = static_cast<char>(byte);
        switch (c) {
            case '"':
                expected += "\\\"";
                break;
            case '\\':
                expected += "\\\\";
                break;
            case '\b':
                expected += "\\b";
                break;
            case '\f':
                expected += "\\f";
                break;
            case '\n':
                expected += "\\n";
                break;
            case '\r':
                expected += "\\r";
                break;
            case '\t':
                expected += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", byte);
                    expected += hex;
                } else {
                    // Everything else stays as it is, including the slash and 0x7f.
                    expected += c;
                }
        }
    }
    expected += "\"";
    EXPECT_EQ(written, expected);
}

TEST(JsonScalars, IntegersOfEveryWidthAreDecimalNumbers) {
    std::string out;
    // The eight-bit types are character types in C++, so this checks that they are written as
    // numbers and not as characters.
    append_json(out, std::uint8_t{255});
    out += ' ';
    append_json(out, std::int8_t{-128});
    out += ' ';
    append_json(out, std::uint16_t{65535});
    out += ' ';
    append_json(out, std::int32_t{-7});
    out += ' ';
    append_json(out, std::numeric_limits<std::uint64_t>::max());
    out += ' ';
    append_json(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    append_json(out, true);
    out += ' ';
    // A literal converts to bool more readily than to a string class, so a writer without a
    // suitable overload would put true here.
    append_json(out, "lit\"eral");
    EXPECT_EQ(out,
              "255 -128 65535 -7 18446744073709551615 -9223372036854775808 true \"lit\\\"eral\"");
}

struct Inner {
    float value = 0;
    std::optional<std::string> note;
};

// The members cover different shapes: text, a list of records, an optional record, a list of bytes
// and a ready JSON value.
struct Outer {
    std::string name;
    std::vector<Inner> items;
    std::optional<Inner> single;
    std::vector<std::uint8_t> bytes;
    JsonValue extra;
};

// The argument is an empty tag that only selects the overload by type. Each entry ties a key to a
// member, and the order of entries is the order of keys. A new member needs an entry here to be
// written.
constexpr auto json_fields(std::type_identity<Inner>) {
    return std::tuple{field("value", &Inner::value), field("note", &Inner::note)};
}

constexpr auto json_fields(std::type_identity<Outer>) {
    return std::tuple{field("name", &Outer::name), field("items", &Outer::items),
                      field("single", &Outer::single), field("bytes", &Outer::bytes),
                      field("extra", &Outer::extra)};
}

TEST(JsonRecords, KeysFollowTheFieldTableAndNoneIsLeftOut) {
    Outer outer;
    outer.name = "tab\there";
    // The second item has both a NaN and an empty optional. Both keys stay in the text with null
    // as their value.
    outer.items = {{0.5f, "a"}, {std::numeric_limits<float>::quiet_NaN(), std::nullopt}};
    outer.bytes = {0, 255, 7};
    // The keys are given as "b" then "a" but are written as "a" then "b", since the parsed object
    // keeps its members in byte order.
    outer.extra = *parse_json_value(R"({"b":[1,-2,2.5],"a":null})");
    EXPECT_EQ(
        write_json_text(outer),
        R"({"name":"tab\there","items":[{"value":0.5,"note":"a"},{"value":null,"note":null}],)"
        R"("single":null,"bytes":[0,255,7],"extra":{"a":null,"b":[1,-2,2.5]}})");
    // The cases are turned round: the optional record is now set and both lists are empty. Empty
    // lists are written as [] and not as null.
    outer.single = Inner{1.0f, "x"};
    outer.items.clear();
    outer.bytes.clear();
    EXPECT_EQ(write_json_text(outer),
              R"({"name":"tab\there","items":[],"single":{"value":1.0,)"
              R"("note":"x"},"bytes":[],"extra":{"a":null,"b":[1,-2,2.5]}})");
}

TEST(JsonRecords, AnAnswerStartsWithRoomFor128Bytes) {
    // The text itself is two bytes long, so the capacity must come from room reserved in advance.
    // A string can grow within its capacity without moving.
    EXPECT_GE(write_json_text(std::vector<int>{}).capacity(), kJsonTextStartCapacity);
    EXPECT_EQ(write_json_text(std::vector<int>{}), "[]");
}

}  // namespace
}  // namespace tervix::json
