#pragma once
// Text helpers every module shares: the one UTF-8 validator (JSON, paths, metadata, the local
// API), lossy decoding, trimming of Unicode white space, replacing, ASCII lower-casing, Unicode
// casing and the locale-free reading of decimal numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// ---- Outside text inside messages ---------------------------------------------------------------
// An error text that repeats what it was given (a command name, a string argument) repeats at most
// this many bytes of it, so a megabyte argument does not come back whole in its refusal.
inline constexpr std::size_t kMaxQuotedBytes = 256;

// The longest beginning of `text` of at most `max_bytes` bytes that splits no UTF-8 sequence (an
// ill-formed byte counts as a sequence of its own).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// The part of `text` a message repeats: utf8_prefix(text, kMaxQuotedBytes).
std::string_view message_excerpt(std::string_view text);
// What follows a cut excerpt: "... (cut, {total} bytes in all)"; empty when nothing was cut.
std::string cut_note(std::string_view text);
// The excerpt followed by its cut note.
std::string clip_for_message(std::string_view text);

// An error text longer than this is cut before it is answered (see clip_echoed_values).
inline constexpr std::size_t kMaxErrorTextBytes = 16u << 10;
// A run of bytes without white space longer than this (longer than any path the system opens)
// is a value echoed from outside, not words of the message.
inline constexpr std::size_t kMaxEchoedRunBytes = 4096;
// The text an answer carries for an error text that repeats what it was given deep inside the
// layer that formed it (a path, an id): unchanged up to kMaxErrorTextBytes; beyond, every run of
// more than kMaxEchoedRunBytes bytes without a space, tab or line break becomes its
// clip_for_message form, and what is still too long is cut at kMaxErrorTextBytes with a note.
std::string clip_echoed_values(std::string text);

// ---- Code points --------------------------------------------------------------------------------

// One decoded code point and the length of its UTF-8 sequence.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};
// The well-formed UTF-8 sequence starting at byte `at` of `s`, or none (`at` < s.size()).
std::optional<CodePoint> decode_utf8_at(std::string_view s, std::size_t at);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);
// True for the code points of the Unicode White_Space set.
bool is_white_space(char32_t c);
// UTF-16 code units decoded with every unpaired surrogate replaced by U+FFFD.
std::string utf16_lossy(std::span<const char16_t> units);

// ---- Unicode casing
// ------------------------------------------------------------------------------- Simple (one code
// point to one code point) case mapping of the C.UTF-8 locale, independent of the process's own
// locale. Ill-formed UTF-8 bytes are kept as they are.

std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
// The full lowercase mapping that name orders and path keys compare by: the simple mapping, with
// U+0130 becoming "i" and U+0307, and a capital sigma becoming the final form U+03C2 at the end of
// a word (a cased letter before it and none after it, case-ignorable characters passed over).
std::string unicode_lower_full(std::string_view text);
char32_t upper_code_point(char32_t c);
// The Unicode Uppercase and Lowercase properties of a code point.
bool is_upper_code_point(char32_t c);
bool is_lower_code_point(char32_t c);

// ---- Numbers
// --------------------------------------------------------------------------------------

// A decimal number read without any locale, the whole text or nothing: an optional sign, digits
// with an optional fraction and exponent, or "inf", "infinity" and "nan" in any letter case.
// White space, hexadecimal forms and "nan(...)" are refused; a magnitude past the type's range
// reads as infinity and one below its smallest step as zero, as correct rounding gives.
std::optional<float> parse_float(std::string_view text);
std::optional<double> parse_double(std::string_view text);

}  // namespace tervix::base
