/*
 * Walks text one UTF-8 sequence at a time. utf8_sequence_length decides what is well formed and
 * decode_utf8_at turns its answer into a code point; validation, lossy copying, trimming, prefix
 * cutting and case mapping build on one of the two. A function that goes on past an ill-formed
 * byte takes that one byte and tries again at the next. Casing rests on map_case, which needs the
 * C.UTF-8 locale beyond ASCII, and that locale, made on first use, is the only state kept between
 * calls. Number parsing rests on from_chars instead, and the clipping of messages on utf8_prefix.
 */
#include "base/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale.h>
#include <optional>
#include <utility>
#include <wctype.h>

namespace tervix::base {
namespace {

// The C.UTF-8 character-type locale, made once; none when the system lacks it (casing then
// covers ASCII only).
locale_t utf8_ctype() {
    // A failed newlocale is remembered as well: it is not tried again for the life of the process.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

// ASCII is answered without touching the locale. Without the locale any other code point comes
// back unchanged, so callers need no error path.
char32_t map_case(char32_t c, bool upper) {
    if (c < 0x80) {
        if (upper && c >= 'a' && c <= 'z') return c - 'a' + 'A';
        if (!upper && c >= 'A' && c <= 'Z') return c - 'A' + 'a';
        return c;
    }
    const locale_t locale = utf8_ctype();
    if (locale == locale_t{}) return c;
    const wint_t mapped = upper ? towupper_l(static_cast<wint_t>(c), locale)
                                : towlower_l(static_cast<wint_t>(c), locale);
    return static_cast<char32_t>(mapped);
}

// The text with each well-formed code point replaced through append(out, code point, its byte
// offset, its length); ill-formed bytes are kept as they are.
template <class Append>
std::string map_code_points(std::string_view text, Append append) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decode_utf8_at(text, i);
        if (!d) {
            // Just one byte is passed over, so a well-formed sequence that starts right after it
            // is still found and mapped.
            out += text[i++];
            continue;
        }
        append(out, d->value, i, d->length);
        i += d->length;
    }
    return out;
}

void append_mapped(std::string& out, char32_t c) {
    if (c < 0x80)
        out += static_cast<char>(c);
    else
        append_utf8(out, c);
}

std::string map_text_case(std::string_view text, bool upper) {
    return map_code_points(text, [upper](std::string& out, char32_t c, std::size_t, std::size_t) {
        append_mapped(out, map_case(c, upper));
    });
}

// from_chars does the reading; the checks around it narrow what it accepts and turn its range
// error into a value. The result is none unless the whole text was consumed.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    // from_chars takes no leading "+" and reads "nan(chars)"; the accepted form has neither.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars takes a leading minus itself, so without this check "+-1" would be read as
        // -1.
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // This comes before the range check because from_chars reports how far the number reached even
    // when it is out of range: "1e999x" is refused here and does not become infinity.
    if (ptr != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Past the range: infinity for a large exponent, zero for a small one, with the sign.
        const bool negative = text.starts_with('-');
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        const T magnitude = tiny ? T{0} : std::numeric_limits<T>::infinity();
        return negative ? -magnitude : magnitude;
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace

std::optional<CodePoint> decode_utf8_at(std::string_view s, std::size_t at) {
    const std::size_t len = utf8_sequence_length(s, at);
    if (len == 0) return std::nullopt;
    // Indexed by the sequence length, it strips the length bits from the lead byte. For C3 A9 the
    // length is 2: C3 & 1F is 3, and (3 << 6) | 29 gives U+00E9.
    constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(s[at]) & kLeadMask[len];
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    return CodePoint{cp, len};
}

// Picks the shortest form by range and spreads the bits six to a continuation byte: U+20AC becomes
// E2 82 AC. Surrogates are not checked for and would be encoded as they stand, so a caller with
// UTF-16 input must replace them first, as utf16_lossy does.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    constexpr std::array<char32_t, 9> kOthers{0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                              0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t o : kOthers)
        if (c == o) return true;
    return false;
}

std::string utf16_lossy(std::span<const char16_t> units) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        // A pair needs a high unit with a low one right behind it; the bound is tested before the
        // next unit is read. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Reached by a low unit on its own and by a high unit without its partner. The unit
            // after it is not consumed and gets its own turn.
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    return map_text_case(text, false);
}

std::string unicode_upper(std::string_view text) {
    return map_text_case(text, true);
}

namespace {

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kFinalSigma = 0x3C2;
constexpr char32_t kCapitalDottedI = 0x130;
constexpr char32_t kCombiningDotAbove = 0x307;

// The characters that the final-sigma rule looks through: word-inner punctuation and the
// combining marks of the main combining blocks.
bool is_case_ignorable(char32_t c) {
    static constexpr char32_t kMarks[] = {0x27,   0x2E,   0x3A,   0x5E,  0x60,  0xA8,
                                          0xAD,   0xAF,   0xB4,   0xB7,  0xB8,  0x2018,
                                          0x2019, 0x2024, 0x2027, 0x37A, 0x384, 0x385};
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x300, 0x36F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}};
    for (char32_t m : kMarks)
        if (c == m) return true;
    for (auto [first, last] : kRanges)
        if (c >= first && c <= last) return true;
    return false;
}

bool is_cased(char32_t c) {
    return is_upper_code_point(c) || is_lower_code_point(c);
}

// Whether a cased letter comes next in `text` from byte `at` on (forward) or before byte `at`
// (backward), case-ignorable characters passed over; ill-formed bytes end the search.
bool cased_letter_after(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const auto d = decode_utf8_at(text, at);
        if (!d) return false;
        if (!is_case_ignorable(d->value)) return is_cased(d->value);
        at += d->length;
    }
    return false;
}

bool cased_letter_before(std::string_view text, std::size_t at) {
    while (at > 0) {
        // Goes back over continuation bytes to the nearest byte that could lead a sequence.
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto d = decode_utf8_at(text, start);
        // The decoded sequence must end exactly at `at`. With "a" followed by a stray 0x80, the
        // step back lands on "a", whose length of 1 falls short of `at`, and the search ends.
        if (!d || start + d->length != at) return false;
        if (!is_case_ignorable(d->value)) return is_cased(d->value);
        at = start;
    }
    return false;
}

}  // namespace

// The sigma rule looks at the neighbours in the source text, not in the output, which is why
// map_code_points hands over byte offsets. In "ΣΑΣ" the first sigma has nothing before it and
// becomes "σ"; the last, at byte 4, has a cased letter before it and none after, and becomes "ς".
std::string unicode_lower_full(std::string_view text) {
    return map_code_points(
        text, [text](std::string& out, char32_t c, std::size_t at, std::size_t length) {
            // Handled apart because map_case can return one code point only and this letter
            // becomes two.
            if (c == kCapitalDottedI) {
                out += 'i';
                append_utf8(out, kCombiningDotAbove);
            } else if (c == kCapitalSigma && cased_letter_before(text, at) &&
                       !cased_letter_after(text, at + length)) {
                append_utf8(out, kFinalSigma);
            } else {
                append_mapped(out, map_case(c, false));
            }
        });
}

char32_t upper_code_point(char32_t c) {
    return map_case(c, true);
}

// Without the locale the answer beyond ASCII is false, so is_cased, and with it the final-sigma
// rule, then sees ASCII letters alone.
bool is_upper_code_point(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    const locale_t locale = utf8_ctype();
    return locale != locale_t{} && iswupper_l(static_cast<wint_t>(c), locale) != 0;
}

bool is_lower_code_point(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    const locale_t locale = utf8_ctype();
    return locale != locale_t{} && iswlower_l(static_cast<wint_t>(c), locale) != 0;
}

std::optional<float> parse_float(std::string_view text) {
    return parse_number<float>(text);
}

std::optional<double> parse_double(std::string_view text) {
    return parse_number<double>(text);
}

// The lead byte fixes the length and narrows the range of the second byte; that range alone shuts
// out the remaining bad values. E0 80 80 fails because 80 is below A0, and ED A0 80, which would
// be U+D800, because A0 is above 9F.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // C0 and C1 are left out, since they could only begin overlong forms of ASCII; they end in the
    // last branch with 0, as do stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below: a sequence cut off by the end of the text counts as
    // ill-formed. The subtraction cannot wrap while `at` is inside the text.
    if (s.size() - at < n) return 0;
    if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
    return n;
}

namespace {

// The first position at or after `at` whose byte is not ASCII (bytes.size() when none): eight
// bytes at a time, since answers carry long ASCII runs (data URLs, base64, JSON).
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    while (bytes.size() - at >= 8) {
        std::uint64_t word = 0;
        // The copy allows a word to start at any address. The test asks only whether some byte has
        // its high bit set, so byte order does not matter; the loop after this one finds which
        // byte it was.
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if ((word & kHighBits) != 0) break;
        at += 8;
    }
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
    return at;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // skip_ascii runs before each test, so utf8_sequence_length is only asked about bytes of 0x80
    // and up, and never at the end of the text.
    for (std::size_t i = skip_ascii(bytes, 0); i < bytes.size(); i = skip_ascii(bytes, i)) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// An ill-formed sequence is replaced byte by byte, the maximal-subpart rule being close enough for
// display. Well-formed runs are copied whole.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t copied = 0;  // bytes before this are in `out`
    for (std::size_t i = skip_ascii(bytes, 0); i < bytes.size(); i = skip_ascii(bytes, i)) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n != 0) {
            i += n;
            continue;
        }
        // Flushes the well-formed run up to the bad byte. For "a", FF, "b" this appends "a", then
        // U+FFFD, and sets copied to 2; the append after the loop brings "b". Between two adjacent
        // bad bytes the run is empty.
        out.append(bytes.substr(copied, i - copied));
        out.append("\xEF\xBF\xBD");
        copied = ++i;
    }
    out.append(bytes.substr(copied));
    return out;
}

// Returns a view into `text`, so it lives no longer than the caller's bytes. Text made only of
// white space leaves begin at the end, the second loop does not run, and the result is empty.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode_utf8_at(text, begin);
        if (!d || !is_white_space(d->value)) break;
        begin += d->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Four bytes is the longest sequence, so the step back stops there, and it never goes
        // below begin.
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        const auto d = decode_utf8_at(text, start);
        // The length test stops trimming when the bytes before `end` are not exactly one whole
        // sequence; ill-formed bytes thus stay in the result.
        if (!d || start + d->length != end || !is_white_space(d->value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at `done` each time without moving it on, and the loop below
    // would not end.
    if (from.empty()) return;
    std::size_t pos = text.find(from);
    if (pos == std::string::npos) return;
    // One pass into a new string: linear even when the text is made of nothing but matches.
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    // The search resumes behind the last match, so matches do not overlap: "aa" to "b" in "aaa"
    // gives "ba".
    for (; pos != std::string::npos; pos = text.find(from, done)) {
        out.append(text, done, pos - done);
        out.append(to);
        done = pos + from.size();
    }
    out.append(text, done, std::string::npos);
    // `text` stays untouched until here, so `from` and `to` may be views into it.
    text = std::move(out);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = 0;
    while (end < max_bytes) {
        const std::size_t n = utf8_sequence_length(text, end);
        const std::size_t step = n == 0 ? 1 : n;  // an ill-formed byte stands alone
        // A sequence that would cross the limit is dropped whole: "aé" is three bytes, and a limit
        // of 2 leaves "a".
        if (end + step > max_bytes) break;
        end += step;
    }
    return text.substr(0, end);
}

std::string_view message_excerpt(std::string_view text) {
    return utf8_prefix(text, kMaxQuotedBytes);
}

std::string cut_note(std::string_view text) {
    // The same bound as in message_excerpt, so a note appears exactly when the excerpt was
    // shortened.
    if (text.size() <= kMaxQuotedBytes) return {};
    return "... (cut, " + std::to_string(text.size()) + " bytes in all)";
}

std::string clip_for_message(std::string_view text) {
    return std::string(message_excerpt(text)) + cut_note(text);
}

// Works in two stages: long runs are shortened first, so the words around them survive, and only a
// text still over the limit is cut at its end. A run of 5000 bytes shrinks to at most 256 plus its
// note.
std::string clip_echoed_values(std::string text) {
    if (text.size() <= kMaxErrorTextBytes) return text;
    std::string out;
    constexpr std::string_view kBreaks = " \t\n";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of(kBreaks, at);
        if (end == std::string::npos) end = text.size();
        const std::string_view run(text.data() + at, end - at);
        if (run.size() > kMaxEchoedRunBytes) {
            out += clip_for_message(run);
        } else {
            out += run;
        }
        // The break itself is copied, which keeps the spacing and lines of the message.
        if (end < text.size()) out += text[end];
        at = end + 1;
    }
    if (out.size() <= kMaxErrorTextBytes) return out;
    // The note comes on top of the limit and gives the size of the text as received, not of the
    // shortened one.
    return std::string(utf8_prefix(out, kMaxErrorTextBytes)) + "... (cut, " +
           std::to_string(text.size()) + " bytes in all)";
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tervix::base
