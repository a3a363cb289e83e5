// Writing JSON text: string literals with the standard escapes, the float layout of command
// answers, compact text of a parsed value, and compact text of plain records described by field
// tables. The one JSON writer of parameter maps, command answers, event payloads and stored
// records.
//
// The compact form everywhere: no white space; arrays as "[" elements joined by "," "]"; texts
// as JSON strings; integers in plain decimal; 32- and 64-bit floats in the shortest decimal form
// that reads back as the same value of that width, a whole value keeping ".0", an exponent for
// very large and very small magnitudes, null for NaN and the infinities; booleans true and false.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace tervix::json {

// Room a fresh answer text starts with; it grows as needed.
inline constexpr std::size_t kJsonTextStartCapacity = 128;

// ---- Texts and floats -------------------------------------------------------------------------

// Appends `text` as a JSON string literal: quote, backslash and control characters escaped (short
// forms where JSON has them, else \u00XX); every other byte, UTF-8 included, unchanged.
void append_json_string(std::string& out, std::string_view text);
// The same escaping without the quotes around it.
void append_json_escaped(std::string& out, std::string_view text);
// `text` as a JSON string literal (append_json_string into a new string).
std::string json_string_literal(std::string_view text);
// The first position at or after `at` of a byte a JSON string cannot hold as it is (a quote, a
// backslash, a control character) or, with `non_ascii`, of a byte past ASCII; text.size() when
// there is none. Eight bytes at a time, for long plain runs (data URLs, base64).
std::size_t find_json_special(std::string_view text, std::size_t at, bool non_ascii);

// The shortest round-trip form of a finite double as command answers write it ("5.0", "0.1",
// "1e21", "1e-7", "1.5e300": float_text with the exponent layout); null for NaN and the
// infinities.
std::string format_json_float(double value);
// The same for a 32-bit float, from the float itself: 0.1f gives "0.1", 1.0f "1.0".
std::string format_json_float(float value);
void append_json_float(std::string& out, double value);
void append_json_float(std::string& out, float value);

// ---- Parsed values ----------------------------------------------------------------------------

// Compact JSON text of a value (no spaces; object members in their stored order, which is
// ascending byte order). Floats as format_json_float; a non-finite float is null.
std::string to_json_text(const JsonValue& value);
void append_json(std::string& out, const JsonValue& value);

// ---- Plain records ----------------------------------------------------------------------------
//
// A record type is written as one JSON object whose keys follow its field table, each exactly
// once, none ever left out. The table is an overload of `json_fields` found by argument-dependent
// lookup beside the record:
//
//     constexpr auto json_fields(std::type_identity<LogEvent>) {
//         return std::tuple{json::field("level", &LogEvent::level),
//                           json::field("message", &LogEvent::message)};
//     }
//
// Member types: bool, integers (an 8-bit one as a number), float, double, std::string,
// std::optional of any of them (null when absent), std::vector and std::array of any of them,
// JsonValue and other records (nested in place).

template <class Record, class Member>
struct JsonWriteField {
    std::string_view key;  // written as given: plain ASCII, nothing to escape
    Member Record::*member;
};

template <class Record, class Member>
constexpr JsonWriteField<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member};
}

template <class T>
concept JsonRecord = requires {
    json_fields(std::type_identity<T>{});
};

// Integers of every width but bool and the character types.
template <class T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                      !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

void append_json(std::string& out, bool value);
void append_json(std::string& out, std::uint64_t value);
void append_json(std::string& out, std::int64_t value);
template <JsonInteger T>
void append_json(std::string& out, T value);
inline void append_json(std::string& out, float value) {
    append_json_float(out, value);
}
inline void append_json(std::string& out, double value) {
    append_json_float(out, value);
}
inline void append_json(std::string& out, std::string_view value) {
    append_json_string(out, value);
}
inline void append_json(std::string& out, const std::string& value) {
    append_json_string(out, value);
}
// A literal text (without this, a pointer would convert to bool).
inline void append_json(std::string& out, const char* value) {
    append_json_string(out, value);
}
inline void append_json(std::string& out, std::nullopt_t) {
    out += "null";
}
template <class T>
void append_json(std::string& out, const std::optional<T>& value);
template <class T>
void append_json(std::string& out, std::span<const T> values);
template <class T>
void append_json(std::string& out, const std::vector<T>& values);
template <class T, std::size_t N>
void append_json(std::string& out, const std::array<T, N>& values);
template <JsonRecord R>
void append_json(std::string& out, const R& record);

// The compact text of any writable value, in a buffer that starts with kJsonTextStartCapacity.
template <class T>
std::string write_json_text(const T& value);

// ---- Template definitions ---------------------------------------------------------------------

template <JsonInteger T>
void append_json(std::string& out, T value) {
    if constexpr (std::is_signed_v<T>) {
        append_json(out, static_cast<std::int64_t>(value));
    } else {
        append_json(out, static_cast<std::uint64_t>(value));
    }
}

template <class T>
void append_json(std::string& out, const std::optional<T>& value) {
    if (value) {
        append_json(out, *value);
    } else {
        out += "null";
    }
}

template <class T>
void append_json(std::string& out, std::span<const T> values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_json(out, values[i]);
    }
    out.push_back(']');
}

template <class T>
void append_json(std::string& out, const std::vector<T>& values) {
    append_json(out, std::span<const T>(values));
}

template <class T, std::size_t N>
void append_json(std::string& out, const std::array<T, N>& values) {
    append_json(out, std::span<const T>(values));
}

template <JsonRecord R>
void append_json(std::string& out, const R& record) {
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... fields) {
            ((out += first ? "\"" : ",\"", first = false, out += fields.key,
              out += "\":", append_json(out, record.*(fields.member))),
             ...);
        },
        json_fields(std::type_identity<R>{}));
    out.push_back('}');
}

template <class T>
std::string write_json_text(const T& value) {
    std::string out;
    out.reserve(kJsonTextStartCapacity);
    append_json(out, value);
    return out;
}

}  // namespace tervix::json
