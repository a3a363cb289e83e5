/*
 * Splits a text into lines and lines into tokens, and reads tokens as numbers. CubeLines draws raw
 * lines from a LineCursor, drops blank and comment lines, and hands out each remaining one with a
 * TokenCursor already past its first token. Lines and tokens are views into the caller's text,
 * which must outlive them.
 */
#include "engine/cube_text.h"

#include <charconv>
#include <limits>

#include "base/text.h"

namespace tervix::engine::cube_text {

std::optional<std::string_view> LineCursor::next() {
    if (done_) return std::nullopt;
    const std::size_t lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    if (lf == std::string_view::npos) {
        // An empty rest_ alone does not mean the end: "a\n" yields "a", then an empty last line,
        // and only then none.
        done_ = true;
        rest_ = {};
    } else {
        rest_.remove_prefix(lf + 1);
    }
    if (!line.empty() && line.back() == '\r' && !done_) line.remove_suffix(1);
    return line;
}

std::size_t TokenCursor::separator_length() const {
    // Reads the first byte unchecked, so callers make sure rest_ is not empty.
    const auto b = static_cast<unsigned char>(rest_[0]);
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0d) || (commas_ && b == ',')) ? 1 : 0;
    // A code point is white space when trimming it alone leaves nothing.
    const std::size_t n = base::utf8_sequence_length(rest_, 0);
    if (n == 0) return 0;
    return base::trim_white_space(rest_.substr(0, n)).empty() ? n : 0;
}

std::optional<std::string_view> TokenCursor::next() {
    while (!rest_.empty()) {
        const std::size_t n = separator_length();
        if (n == 0) break;
        rest_.remove_prefix(n);
    }
    if (rest_.empty()) return std::nullopt;
    const std::string_view start = rest_;
    while (!rest_.empty()) {
        if (separator_length() != 0) break;
        const std::size_t n = base::utf8_sequence_length(rest_, 0);
        // A sequence length of 0 still consumes one byte; otherwise the loop would not advance.
        rest_.remove_prefix(n == 0 ? 1 : n);
    }
    return start.substr(0, start.size() - rest_.size());
}

std::optional<CubeLines::Line> CubeLines::next() {
    while (const auto raw = lines_.next()) {
        const std::string_view line = trim(*raw);
        if (line.empty() || line[0] == '#') continue;
        TokenCursor tokens(line);
        // A trimmed, non-empty line starts with something other than white space, and commas do
        // not separate here, so there is a first token to dereference.
        const std::string_view first = *tokens.next();
        return Line{line, first, tokens};
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    return base::trim_white_space(text);
}

std::optional<float> parse_f32(std::string_view token) {
    std::string_view body = token;
    // std::from_chars accepts no leading "+", so one is removed; "+-1" keeps its plus and is
    // rejected.
    if (body.size() > 1 && body[0] == '+' && body[1] != '-' && body[1] != '+')
        body.remove_prefix(1);
    if (body.empty()) return std::nullopt;
    const char* first = body.data();
    const char* last = first + body.size();
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (end != last) return std::nullopt;
    if (ec == std::errc{}) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of the float range: the double reading narrowed, or, beyond that range too, an
    // infinity or a zero by the sign of the exponent.
    double wide = 0.0;
    const auto [wend, wec] = std::from_chars(first, last, wide);
    if (wend == last && wec == std::errc{}) return static_cast<float>(wide);
    const bool negative = body[0] == '-';
    const std::size_t e = body.find_first_of("eE");
    // Only the exponent's sign is looked at: 1e400 gives infinity, -1e-400 gives -0.
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    return negative ? -magnitude : magnitude;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view token) {
    if (!token.empty() && token[0] == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    // With digits only, std::from_chars can fail just on overflow, as for 18446744073709551616.
    for (char c : token)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return value;
}

}  // namespace tervix::engine::cube_text
