// Debug texts of values, the notation debug lines and identity texts write values in (not JSON):
// an absent optional value is "None", a present one "Some(" + the value's own debug text + ")".
// A boolean is true or false, a whole number its decimal digits, a text its characters in double
// quotes with '"', '\' and the control characters escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tervix::app {

inline constexpr std::string_view kNoneDebugText = "None";

std::string debug_text(bool value);
std::string debug_text(std::uint64_t value);
std::string debug_text(std::int64_t value);
// The text in double quotes: '"' and '\' after a backslash, line feed, carriage return and tab as
// \n, \r and \t, every other byte below U+0020 and U+007F as \u{hex}; all else unchanged.
std::string quoted_debug_text(std::string_view text);

// "Some(" + inner + ")".
std::string some_debug_text(std::string_view inner);

// "None", or "Some(...)" around the value's debug text (texts quoted).
template <class T>
std::string optional_debug_text(const std::optional<T>& value) {
    if (!value) return std::string(kNoneDebugText);
    if constexpr (std::is_same_v<T, bool>) {
        return some_debug_text(debug_text(*value));
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return some_debug_text(debug_text(static_cast<std::uint64_t>(*value)));
    } else if constexpr (std::is_integral_v<T>) {
        return some_debug_text(debug_text(static_cast<std::int64_t>(*value)));
    } else {
        return some_debug_text(quoted_debug_text(std::string_view(*value)));
    }
}

}  // namespace tervix::app
