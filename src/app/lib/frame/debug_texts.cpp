/*
 * Writes booleans, whole numbers and texts in debug notation; optional_debug_text in the header
 * picks the overload and wraps its result through some_debug_text.
 */
#include "app/lib/frame/debug_texts.h"

#include <fmt/format.h>

namespace tervix::app {

std::string debug_text(bool value) {
    return value ? "true" : "false";
}

std::string debug_text(std::uint64_t value) {
    return fmt::format("{}", value);
}

std::string debug_text(std::int64_t value) {
    return fmt::format("{}", value);
}

std::string quoted_debug_text(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char c : text) {
        // Plain char may be signed: without the cast, UTF-8 bytes from 0x80 up could compare below
        // 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string some_debug_text(std::string_view inner) {
    std::string out = "Some(";
    out += inner;
    out += ')';
    return out;
}

}  // namespace tervix::app
