// Reading the text of .cube files and two-column curve files: lines, white-space separated tokens
// and numbers. Lines end at line feeds (a carriage return before one belongs to the break; the
// last line needs none); tokens are separated by Unicode white space, and by commas when asked;
// numbers are read with std::from_chars. Nothing here allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tervix::engine::cube_text {

// The lines of a text, in order.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : rest_(text) {}
    // The next line without its break, or none after the last.
    std::optional<std::string_view> next();

private:
    std::string_view rest_;
    bool done_ = false;
};

// The tokens of one line, in order; empty pieces are never returned.
class TokenCursor {
public:
    explicit TokenCursor(std::string_view line, bool commas_separate = false)
        : rest_(line), commas_(commas_separate) {}
    // The next token, or none.
    std::optional<std::string_view> next();
    // What follows the last token returned (untrimmed).
    std::string_view rest() const { return rest_; }

private:
    // The byte length of a separator at the start of rest_, or 0.
    std::size_t separator_length() const;

    std::string_view rest_;
    bool commas_;
};

// The content lines of a .cube file: each trimmed, blank lines and lines starting with "#"
// skipped, with its first token and a cursor over the tokens after it.
class CubeLines {
public:
    struct Line {
        std::string_view text;  // trimmed
        std::string_view first;
        TokenCursor tokens;  // after the first token
    };
    explicit CubeLines(std::string_view text) : lines_(text) {}
    std::optional<Line> next();

private:
    LineCursor lines_;
};

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// A whole token as a 32-bit float: an optional sign ("+" too), decimal digits with an optional
// fraction and exponent, or "inf", "infinity", "nan" in any case. Values beyond the float range
// read as infinities, values below it as zeros of their sign.
std::optional<float> parse_f32(std::string_view token);
// A whole token as an unsigned decimal integer: an optional "+", then digits only; none on
// overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view token);

}  // namespace tervix::engine::cube_text
