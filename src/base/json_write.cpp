/*
 * Produces compact JSON text by appending to a caller's string, so pieces can be written one after
 * another into the same buffer. Text goes through a scanner that finds the next byte needing an
 * escape, eight bytes at a time, and the escaper copies the stretch before it in one piece.
 * Numbers are formatted by `std::to_chars` or `float_text`, with null standing in for non-finite
 * floats. A parsed value is written by a recursive visitor that sends each leaf to these same
 * appenders. No state is kept between calls.
 */
#include "base/json_write.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <variant>

namespace tervix::json {

std::size_t find_json_special(std::string_view text, std::size_t at, bool non_ascii) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // The high bit of each byte of `v` that is below `n` (exact as to whether any is, for n up
    // to 0x80). Bytes above such a byte may be flagged too, through its borrow, but the lowest
    // flagged byte always is one: on a little-endian machine that is the first in the text.
    const auto below = [](std::uint64_t v, std::uint64_t n) {
        // With a quote XORed to 0, 0 - 1 gives 0xff and the byte is flagged. In the text `"#` the
        // second byte becomes 1, loses 1 more to the borrow and is flagged too, which is why only
        // the lowest flag counts. `~v` keeps bytes from 0x80 up out of the result.
        return (v - kOnes * n) & ~v & kHigh;
    };
    constexpr bool kLittle = std::endian::native == std::endian::little;
    // Takes an unsigned char because a signed one would make UTF-8 bytes negative and so below
    // 0x20.
    const auto special = [non_ascii](unsigned char c) {
        return c == '"' || c == '\\' || c < 0x20 || (non_ascii && c >= 0x80);
    };
    while (at < text.size()) {
        if (text.size() - at >= 8) {
            std::uint64_t word = 0;
            // Copied rather than read through a cast pointer, since `at` may be at any alignment.
            std::memcpy(&word, text.data() + at, sizeof word);
            std::uint64_t flags = below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1) |
                                  below(word, 0x20);
            if (non_ascii) flags |= word & kHigh;
            if (flags == 0) {
                at += 8;
                continue;
            }
            // Each flag is bit 7 of its byte: a quote as third byte sets bit 23, and 23 / 8 gives
            // offset 2.
            if constexpr (kLittle)
                return at + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
        }
        // Handles the last one to seven bytes, and on a big-endian machine also a flagged word,
        // whose first special byte the bit count could not give.
        for (const std::size_t end = std::min(text.size(), at + 8); at < end; ++at) {
            if (special(static_cast<unsigned char>(text[at]))) return at;
        }
    }
    return text.size();
}

// Appends `text` as a JSON string: runs of plain bytes are copied whole; quote, backslash and
// control characters are escaped (short forms where JSON has them, else \u00XX). Other bytes,
// UTF-8 included, pass through unchanged.
void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    append_json_escaped(out, text);
    out.push_back('"');
}

void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Start of the bytes not yet copied. For `a"b` the hit at 1 copies `a` and sets this to 2; the
    // copy after the loop then adds `b`.
    std::size_t run = 0;
    for (std::size_t i = find_json_special(text, 0, false); i < text.size();
         i = find_json_special(text, i + 1, false)) {
        const char c = text[i];
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[(c >> 4) & 0xf]);
                out.push_back(kHex[c & 0xf]);
        }
    }
    out.append(text.data() + run, text.size() - run);
}

namespace {

// The float rule of both widths: shortest digits of that width, or null when not finite.
template <class F>
void append_float_or_null(std::string& out, F value) {
    // JSON has no spelling for NaN or the infinities.
    if (std::isfinite(value)) {
        out += float_text(value, FloatLayout::Exponent);
    } else {
        out += "null";
    }
}

}  // namespace

std::string format_json_float(double value) {
    std::string out;
    append_float_or_null(out, value);
    return out;
}

// Stays in float throughout: widened to double first, 0.1f would come out as 0.10000000149011612.
std::string format_json_float(float value) {
    std::string out;
    append_float_or_null(out, value);
    return out;
}

void append_json_float(std::string& out, double value) {
    append_float_or_null(out, value);
}

void append_json_float(std::string& out, float value) {
    append_float_or_null(out, value);
}

void append_json(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void append_json(std::string& out, std::uint64_t value) {
    // The largest value has 20 digits, so the conversion cannot run out of room and its error code
    // needs no check. `to_chars` writes no terminator; `res.ptr` marks the end.
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), res.ptr);
}

void append_json(std::string& out, std::int64_t value) {
    // The longest case, -9223372036854775808, is 20 characters with its sign.
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), res.ptr);
}

std::string json_string_literal(std::string_view text) {
    std::string out;
    // Exact when nothing is escaped (the 2 is for the quotes); escapes make the string grow
    // further.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

namespace {

// Recurses once per nesting level through the array and object overloads, so a value's depth
// becomes call depth here.
void write_value(const JsonValue& value, std::string& out) {
    struct Writer {
        std::string& out;
        void operator()(std::monostate) const { out += "null"; }
        void operator()(bool b) const { append_json(out, b); }
        void operator()(const JsonNumber& n) const {
            // `kind` tells which of the number's members is the one to read.
            switch (n.kind) {
                case JsonNumber::Kind::Unsigned:
                    append_json(out, n.u);
                    break;
                case JsonNumber::Kind::Negative:
                    append_json(out, n.i);
                    break;
                case JsonNumber::Kind::Float:
                    append_json_float(out, n.f);
                    break;
            }
        }
        void operator()(const std::string& s) const { append_json_string(out, s); }
        void operator()(const JsonValue::Array& array) const {
            out.push_back('[');
            for (std::size_t i = 0; i < array.size(); ++i) {
                // The comma goes before every element but the first, so an empty array gives `[]`.
                if (i > 0) out.push_back(',');
                write_value(array[i], out);
            }
            out.push_back(']');
        }
        void operator()(const JsonValue::Object& object) const {
            out.push_back('{');
            for (std::size_t i = 0; i < object.size(); ++i) {
                if (i > 0) out.push_back(',');
                // Keys of a parsed value may hold any text, so they are escaped like string
                // values.
                append_json_string(out, object[i].first);
                out.push_back(':');
                write_value(object[i].second, out);
            }
            out.push_back('}');
        }
    };
    std::visit(Writer{out}, value.data);
}

}  // namespace

void append_json(std::string& out, const JsonValue& value) {
    write_value(value, out);
}

std::string to_json_text(const JsonValue& value) {
    std::string out;
    write_value(value, out);
    return out;
}

}  // namespace tervix::json
