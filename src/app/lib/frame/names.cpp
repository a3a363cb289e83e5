/*
 * Turns free text, keys and byte values into names and labels. The UTF-8 filters and case mappings
 * share one character walk, which hands each caller a code point with its original bytes, so the
 * callers differ only in the rule they pass in. The file name filters then trim the result and
 * fall back to a fixed word. Hashed names go through fixed-width hex text. No function here keeps
 * state between calls.
 */
#include "app/lib/frame/names.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>

#include <fmt/format.h>

#include "base/fnv.h"
#include "base/text.h"

namespace tervix::app {

namespace {

// Calls `visit(code point, bytes)` for each character; an ill-formed byte is one character whose
// code point is none (0xFFFFFFFF).
constexpr char32_t kIllFormed = 0xFFFFFFFF;

template <class Visit>
void for_each_character(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            visit(static_cast<char32_t>(byte), text.substr(at, 1));
            ++at;
            continue;
        }
        // An ill-formed byte advances the walk by one, so the loop always ends and decoding
        // resumes at the next byte.
        if (auto cp = base::decode_utf8_at(text, at)) {
            visit(cp->value, text.substr(at, cp->length));
            at += cp->length;
        } else {
            visit(kIllFormed, text.substr(at, 1));
            ++at;
        }
    }
}

// A filter that keeps the characters `keep` accepts and puts "_" for each other one.
template <class Keep>
std::string filter_characters(std::string_view text, Keep keep) {
    std::string out;
    // A starting size only: a character takes at most four bytes and leaves at least one.
    out.reserve(text.size() / 4 + 1);
    for_each_character(text, [&](char32_t c, std::string_view bytes) {
        if (c != kIllFormed && keep(c)) {
            out.append(bytes);
        } else {
            out += '_';
        }
    });
    return out;
}

bool is_ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Beyond ASCII, number characters such as "²" and "½" count too, not just letters and decimal
// digits.
bool is_unicode_alnum(char32_t c) {
    if (c < 0x80) return is_ascii_alnum(c);
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string trimmed_or(std::string name, std::string_view fallback) {
    // The view points into the by-value parameter, so the result must be copied out before
    // returning.
    const std::string_view trimmed = base::trim_white_space(name);
    if (trimmed.empty()) return std::string(fallback);
    return std::string(trimmed);
}

// The full case mapping of one character, appended as UTF-8.
void append_case_mapped(std::string& out, char32_t c, bool to_upper) {
    // Two units hold a surrogate pair, the longest UTF-16 form of one code point. The append macro
    // does not check its input, so ill-formed characters must be filtered out by the caller.
    std::array<UChar, 2> source{};
    int32_t length = 0;
    U16_APPEND_UNSAFE(source.data(), length, static_cast<UChar32>(c));
    // Room for more than one character, since a full mapping can grow: "ß" in upper case is "SS".
    std::array<UChar, 8> mapped{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        to_upper ? u_strToUpper(mapped.data(), mapped.size(), source.data(), length, "", &status)
                 : u_strToLower(mapped.data(), mapped.size(), source.data(), length, "", &status);
    // On failure or overflow the character is kept unmapped rather than lost.
    if (U_FAILURE(status) || n > static_cast<int32_t>(mapped.size())) {
        base::append_utf8(out, c);
        return;
    }
    for (int32_t i = 0; i < n;) {
        UChar32 unit = 0;
        U16_NEXT(mapped.data(), i, n, unit);
        base::append_utf8(out, static_cast<std::uint32_t>(unit));
    }
}

}  // namespace

std::string sanitize_identifier(std::string_view text) {
    // Replacement is per character, not per byte: "é.b" becomes "__b".
    return filter_characters(text,
                             [](char32_t c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

std::string sanitize_file_name(std::string_view text) {
    // Dots and slashes are not in the kept set, so "../x" becomes "___x".
    return filter_characters(text, [](char32_t c) {
        return is_unicode_alnum(c) || c == ' ' || c == '-' || c == '_' || c == '&' || c == '(' ||
               c == ')';
    });
}

std::string sanitized_export_name(std::string_view name) {
    return trimmed_or(sanitize_file_name(name), "Preset");
}

std::string sanitized_recipe_name(std::string_view name) {
    return trimmed_or(sanitize_file_name(name), "Recipe");
}

std::string safe_export_file_name(std::string_view name) {
    constexpr std::string_view kRefused = "<>:\"/\\|?*";
    std::string out(name);
    for (char& c : out) {
        // Working on bytes is enough here, as multi-byte UTF-8 sequences hold no byte below 0x80.
        // The cast matters where char is signed: those bytes would otherwise be negative and count
        // as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || kRefused.find(c) != std::string_view::npos)
            c = '_';
    }
    return out;
}

namespace {

// Each character mapped to its full upper case where `upper` says so, else to its full lower case.
template <class Upper>
std::string map_letter_case(std::string_view text, Upper upper) {
    std::string out;
    out.reserve(text.size());
    for_each_character(text, [&](char32_t c, std::string_view bytes) {
        if (c == kIllFormed) {
            // Ill-formed bytes pass through unchanged here, unlike in the filters.
            out.append(bytes);
        } else if (c < 0x80) {
            char ascii = static_cast<char>(c);
            if (upper(c) && ascii >= 'a' && ascii <= 'z') {
                ascii = static_cast<char>(ascii - 'a' + 'A');
            } else if (!upper(c) && ascii >= 'A' && ascii <= 'Z') {
                ascii = static_cast<char>(ascii - 'A' + 'a');
            }
            out += ascii;
        } else {
            append_case_mapped(out, c, upper(c));
        }
    });
    return out;
}

}  // namespace

std::string swap_letter_case(std::string_view text) {
    // Lowercase characters go to upper case and all others to lower: "aB1" becomes "Ab1". Swapping
    // twice need not restore the text, since "ß" gives "SS" and then "ss".
    return map_letter_case(text, [](char32_t c) {
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
    });
}

std::string full_upper_case(std::string_view text) {
    return map_letter_case(text, [](char32_t) { return true; });
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first: 0x3F gives "3f".
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

std::string hex16(std::uint64_t value) {
    // Zero-padded to a constant width: 255 gives "00000000000000ff".
    return fmt::format("{:016x}", value);
}

std::string fullres_matte_file_name(std::uint64_t matte_key) {
    // The name depends on the prefix, the padding and the hash together; changing one of them
    // gives existing keys different file names.
    return hex16(base::fnv1a64("fullres|" + hex16(matte_key))) + ".png";
}

std::vector<std::string> recipe_category_segments(std::string_view category) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = category.find('/', start);
        const std::string_view piece = base::trim_white_space(
            category.substr(start, end == std::string_view::npos ? end : end - start));
        // Dot segments are dropped, not resolved: "a / ../b/" gives "a" and "b", without stepping
        // back over "a".
        if (!piece.empty() && piece != "." && piece != "..") segments.emplace_back(piece);
        // Tested after the piece is handled, so the text behind the last slash is included.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

std::string usb_interface_label(std::uint8_t interface_class) {
    switch (interface_class) {
        case 6:
            return "6 (still image / PTP)";
        case 8:
            return "8 (mass storage / card)";
        default:
            return fmt::format("{}", interface_class);
    }
}

std::string usb_interface_labels(std::span<const std::uint8_t> classes) {
    std::string out;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // Separators go before every label but the first, so an empty list gives an empty text.
        if (i > 0) out += ", ";
        out += usb_interface_label(classes[i]);
    }
    return out;
}

}  // namespace tervix::app
