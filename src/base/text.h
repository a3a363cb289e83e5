#pragma once
// Text helpers every module shares: the one UTF-8 validator (JSON, paths, metadata, the local
// API), lossy decoding, trimming of Unicode white space, replacing, ASCII lower-casing.

#include <cstddef>
#include <string>
#include <string_view>

namespace tervix::base {

// Length (1 to 4) of the well-formed UTF-8 sequence starting at byte `at` of `s`, or 0 when the
// bytes there are not one: no overlongs, surrogates or values past U+10FFFF (`at` < s.size()).
std::size_t utf8_sequence_length(std::string_view s, std::size_t at);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without leading and trailing characters of the Unicode White_Space set.
std::string_view trim_white_space(std::string_view text);

// Replaces every occurrence of `from` (one pass, left to right; replacements are not rescanned).
void replace_all(std::string& text, std::string_view from, std::string_view to);
// ASCII letters A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tervix::base
