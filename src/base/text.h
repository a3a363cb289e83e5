#pragma once
// Small UTF-8 text helpers shared by the metadata readers and writers: validation, lossy decoding
// and trimming of Unicode white space.

#include <string>
#include <string_view>

namespace tervix::base {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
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
