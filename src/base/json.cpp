// The JSON pull reader: tokens, numbers, strings, framing, positions and the message texts.
#include "base/json.h"

#include "base/json_write.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tervix::json {

// ---- Message texts ----------------------------------------------------------------------------

std::string JsonError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// The argument order is what was found, then what was wanted: "integer `5`" and "a string" give
// "invalid type: integer `5`, expected a string".
std::string invalid_type_message(std::string_view found, std::string_view expecting) {
    return fmt::format("invalid type: {}, expected {}", found, expecting);
}

// For input of the right kind but outside the allowed range; read_unsigned with a maximum of 255
// and the name "u8" answers 300 with "invalid value: integer `300`, expected u8".
std::string invalid_value_message(std::string_view found, std::string_view expecting) {
    return fmt::format("invalid value: {}, expected {}", found, expecting);
}

std::string invalid_length_message(std::size_t length, std::string_view expecting) {
    return fmt::format("invalid length {}, expected {}", length, expecting);
}

std::string missing_field_message(std::string_view field) {
    return fmt::format("missing field `{}`", field);
}

std::string duplicate_field_message(std::string_view field) {
    return fmt::format("duplicate field `{}`", field);
}

namespace {

// One name gives "`a`", two give "`a` or `b`", three give "one of `a`, `b`, `c`". An empty list
// would leave a bare "one of ", so both callers handle that case before they call.
std::string one_of(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default:
            break;
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

}  // namespace

std::string unknown_field_message(std::string_view field, std::span<const std::string_view> known) {
    if (known.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
    return fmt::format("unknown field `{}`, expected {}", field, one_of(known));
}

std::string unknown_variant_message(std::string_view name,
                                    std::span<const std::string_view> known) {
    if (known.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
    return fmt::format("unknown variant `{}`, expected {}", name, one_of(known));
}

// Serves as the expecting part of an invalid length message; the count of 1 is split off for its
// singular noun.
std::string elements_in_sequence(std::size_t count) {
    if (count == 1) return "1 element in sequence";
    return fmt::format("{} elements in sequence", count);
}

// ---- Numbers ----------------------------------------------------------------------------------

double JsonNumber::as_f64() const {
    // Only the member that belongs to `kind` holds the number, so the switch must come before any
    // read. Integers above 2^53 may be rounded by the conversion.
    switch (kind) {
        case Kind::Unsigned:
            return static_cast<double>(u);
        case Kind::Negative:
            return static_cast<double>(i);
        case Kind::Float:
            break;
    }
    return f;
}

namespace {

// Lays out shortest scientific digits ("-d.ddde[+-]x", as std::to_chars writes them) as
// float_text does.
std::string lay_out_float(std::string_view sci, FloatLayout layout) {
    // Works on the text alone: the sign is copied, the digits are gathered without their point,
    // and the point is then placed anew. "1.5e+03" becomes digits "15", exp 3 and point 4.
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // The exponent mark must be there, since its position is used unchecked; this is why
    // shortest_float_text sends only finite values in scientific format.
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    // std::from_chars takes a leading '-' but no leading '+', so a plus sign is stepped over and a
    // minus sign is left in the range.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    // The value is 0.d1d2d3... x 10^(exp + 1).
    const int point = exp + 1;
    // FloatLayout::Plain forces positional digits whatever the size; otherwise the point has to
    // lie above kSmallFloatPoint and not beyond kPlainFloatDigits.
    const bool plain =
        layout == FloatLayout::Plain || (point > kSmallFloatPoint && point <= kPlainFloatDigits);
    // A single digit gets no point, and the exponent is written without plus sign or padding:
    // "1e+30" comes out as "1e30" and "1.5e+30" as "1.5e30".
    if (!plain) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out += std::string_view(digits).substr(1);
        }
        out += fmt::format("e{}", exp);
    } else if (point <= 0) {
        // The number is below 1: "1.5e-03" has point -2, so two zeros go between "0." and "15",
        // giving "0.0015".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // All digits stand before the point: "1.5e+03" has point 4 and two digits, so two zeros
        // follow and the text is "1500.0". The ".0" makes scan_number read the text back as a
        // float and not as an integer.
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        // The point falls inside the digits: "1.2345e+02" has point 3 and becomes "123.45".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// float_text of a double or a float: the shortest digits of that very type.
template <class F>
std::string shortest_float_text(F v, FloatLayout layout) {
    // NaN and the infinities must be answered here, because their std::to_chars text has no
    // exponent for lay_out_float to find. These words are not JSON numbers.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest scientific form of a double needs at most 24 characters, as in
    // "-1.7976931348623157e+308", so the conversion cannot run out of room and its error code is
    // not looked at.
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    return lay_out_float(
        std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())), layout);
}

}  // namespace

std::string float_text(double v, FloatLayout layout) {
    return shortest_float_text(v, layout);
}

// A separate overload, because widening first would show digits the float does not have: 0.1f is
// "0.1" here but would be "0.10000000149011612" as a double.
std::string float_text(float v, FloatLayout layout) {
    return shortest_float_text(v, layout);
}

// The wording shows how the number was stored, not whether it is whole: 5 is "integer `5`", while
// 5.0 is "floating point `5.0`" in the plain layout.
std::string JsonNumber::describe(FloatLayout layout) const {
    switch (kind) {
        case Kind::Unsigned:
            return fmt::format("integer `{}`", u);
        case Kind::Negative:
            return fmt::format("integer `{}`", i);
        case Kind::Float:
            break;
    }
    return fmt::format("floating point `{}`", float_text(f, layout));
}

float narrow_to_f32(double value) {
    // Halfway between the largest float and the next power of two: from there on the nearest
    // float is an infinity (the conversion itself is undefined out of range).
    constexpr double kOverflow = 3.4028235677973366e38;
    // The comparison includes the halfway point itself, since a tie rounds to even and that is the
    // infinity. NaN and infinite input fail the isfinite test and are carried over by the cast
    // below.
    if (std::isfinite(value) && std::fabs(value) >= kOverflow)
        return value < 0 ? -std::numeric_limits<float>::infinity()
                         : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

namespace {

// Debug-style quoting of a string for messages: "string \"a\\nb\"". A long string is quoted
// up to base::kMaxQuotedBytes, with a note after the quotes that it was cut.
std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    // Iterating as unsigned char matters: with a signed char, the bytes of multi-byte characters
    // would be negative and match the control character test below.
    for (unsigned char c : base::message_excerpt(s)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    // The note is made from the full string, not the excerpt, because only the full length tells
    // whether something was cut.
    out += base::cut_note(s);
    return out;
}

// Exactly the four white space characters of JSON. The C function isspace would also let vertical
// tabs and form feeds through.
constexpr bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Answers -1 for anything but a hex digit; the caller has to test for that before it adds the
// value in.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using base::append_utf8;

// The text depends on what was being read when the input ended. kEofValue also covers a literal or
// number that breaks off, such as "tru" or "1e".
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

}  // namespace

// ---- Reader: positions and errors -------------------------------------------------------------

JsonReader::JsonReader(std::string_view text) : text_(text) {}
// The buffered flag changes two things: error_at gives no position, and end_fixed_array counts the
// surplus elements instead of stopping at the first.
JsonReader::JsonReader(std::string_view text, bool buffered) : text_(text), buffered_(buffered) {}

// The span must come from this reader's own text, as capture_value gives it. The new reader views
// the same bytes without copying them, so that text has to outlive it, and it starts with its own
// cursor and depth count rather than this reader's.
JsonReader JsonReader::buffered(JsonSpan span) const {
    return JsonReader(text_.substr(span.begin, span.end - span.begin), true);
}

JsonError JsonReader::error_at(std::size_t consumed, std::string message) const {
    JsonError e{std::move(message), 0, 0};
    if (buffered_) return e;
    // Callers may pass pos_ + 1 while standing near the end, so the count is held to the text's
    // length before the loop indexes with it.
    consumed = std::min(consumed, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    e.line = line;
    e.column = consumed - line_start;
    return e;
}

// Places the error after the bytes already taken: the column is that of the last consumed
// character. Used for input that ended early and for complaints about a value already read.
JsonError JsonReader::error(std::string message) const {
    return error_at(pos_, std::move(message));
}

// An error about the character under the cursor: the column counts that character.
JsonError JsonReader::peek_error(std::string message) const {
    // At the end of the text there is no character to count, so the position falls back to that of
    // error().
    return error_at(pos_ < text_.size() ? pos_ + 1 : pos_, std::move(message));
}

// Gives an error without a position the place where this reader now stands, and leaves a known
// position alone. Call it before the reader moves on, or the place will be that of later input.
JsonError JsonReader::locate(JsonError e) const {
    if (e.line != 0) return e;
    return error(std::move(e.message));
}

void JsonReader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

JsonResult<void> JsonReader::enter() {
    // The budget is reduced before the opening bracket is consumed, so the error points at that
    // bracket. A refused level is given back at once; an accepted one is given back through
    // leave() when the closing bracket is read. This limit also bounds the recursion of skip_value
    // and read_json_value_into.
    if (--depth_left_ == 0) {
        ++depth_left_;
        return std::unexpected(peek_error("recursion limit exceeded"));
    }
    return {};
}

// ---- Reader: tokens ---------------------------------------------------------------------------

JsonResult<JsonKind> JsonReader::peek_kind() {
    // Judges by the first byte alone and consumes nothing but white space. A 't' promises a
    // boolean without checking the rest, which expect_literal does later; likewise '-' counts as a
    // number until scan_number finds no digit after it.
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(peek_error(kEofValue));
    switch (text_[pos_]) {
        case 'n':
            return JsonKind::Null;
        case 't':
        case 'f':
            return JsonKind::Bool;
        case '"':
            return JsonKind::String;
        case '[':
            return JsonKind::Array;
        case '{':
            return JsonKind::Object;
        case '-':
            return JsonKind::Number;
        default:
            if (is_digit(text_[pos_])) return JsonKind::Number;
            return std::unexpected(peek_error("expected value"));
    }
}

JsonResult<JsonKind> JsonReader::peek() {
    return peek_kind();
}

// Call it after the outermost value: the readers stop right behind a value, so a second value as
// in "1 2" is noticed only here.
JsonResult<void> JsonReader::finish() {
    skip_ws();
    if (pos_ < text_.size()) return std::unexpected(peek_error("trailing characters"));
    return {};
}

JsonResult<void> JsonReader::expect_literal(std::string_view word) {
    // The cursor moves with each matching byte, so a mismatch is reported at the exact character:
    // "nulx" fails at the x and "nul" as an early end. What follows the word is left to the next
    // call.
    for (char c : word) {
        if (pos_ >= text_.size()) return std::unexpected(error(kEofValue));
        if (text_[pos_] != c) return std::unexpected(peek_error("expected ident"));
        ++pos_;
    }
    return {};
}

JsonResult<JsonNumber> JsonReader::parse_number() {
    return scan_number<true>();
}

// Reads a number's syntax; with Value the number itself too (skipping only validates).
template <bool Value>
JsonResult<JsonNumber> JsonReader::scan_number() {
    // The cursor must stand on '-' or a digit, as peek_kind ensures; the next lines index the text
    // without a bounds check. `start` keeps the sign in the range given to std::from_chars later.
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(error(kEofValue));
    }
    if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));

    // Significant digits are gathered into a 64-bit mantissa while it does not overflow.
    std::uint64_t mantissa = 0;
    bool mantissa_overflow = false;
    auto take_digit = [&](char c) {
        if constexpr (!Value) return;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // The flag has to stay set once raised, because the builtins store a wrapped result on
        // overflow and the mantissa is meaningless from then on. 18446744073709551615 still fits;
        // with a last digit of 6 the addition overflows.
        if (mantissa_overflow || __builtin_mul_overflow(mantissa, 10u, &mantissa) ||
            __builtin_add_overflow(mantissa, d, &mantissa))
            mantissa_overflow = true;
    };
    const std::size_t int_start = pos_;
    // A leading zero must stand alone in the integer part: "0" and "0.5" pass, "01" is refused.
    // The zero needs no take_digit, since the mantissa already is 0.
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_]))
            return std::unexpected(peek_error("invalid number"));
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) take_digit(text_[pos_++]);
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    // Digits after the point go into the same mantissa, and this count is later taken off the
    // exponent to put the point back.
    long fraction_digits = 0;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(error(kEofValue));
        if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            take_digit(text_[pos_++]);
            ++fraction_digits;
        }
    }
    long exponent = 0;
    // Remembers where the digits end, so that the range check further down does not take a digit
    // of the exponent for a significant one.
    std::size_t exp_mark = std::string_view::npos;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        exp_mark = pos_;
        ++pos_;
        bool exp_negative = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
            exp_negative = text_[pos_++] == '-';
        if (pos_ >= text_.size()) return std::unexpected(error(kEofValue));
        if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            // The value stops growing at 100000 or more, so it stays at or below 999999 and cannot
            // overflow however many digits follow. The loop still consumes those digits.
            if (exponent < 100000) exponent = exponent * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
    }

    JsonNumber n;
    if constexpr (!Value) return n;
    // Integers keep their exact value: 0 to 2^64 - 1 as Unsigned, -1 to -2^63 as Negative.
    // Anything with a point or an exponent is a Float, even "1.0" and "1e2", and so are integers
    // too large for these ranges.
    if (!is_float && !mantissa_overflow) {
        if (!negative) {
            n.kind = JsonNumber::Kind::Unsigned;
            n.u = mantissa;
            return n;
        }
        if (mantissa == 0) {  // "-0" keeps its sign as a float
            n.kind = JsonNumber::Kind::Float;
            n.f = -0.0;
            return n;
        }
        constexpr auto kMinMagnitude =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (mantissa <= kMinMagnitude) {
            n.kind = JsonNumber::Kind::Negative;
            // The magnitude 2^63 does not fit std::int64_t, so it cannot be cast and then negated;
            // -9223372036854775808 is therefore answered directly.
            n.i = mantissa == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(mantissa);
            return n;
        }
        // Below the 64-bit range: read as a float.
    }
    n.kind = JsonNumber::Kind::Float;

    // Exact fast path: a mantissa below 2^53 times or divided by an exact power of ten is
    // correctly rounded by one IEEE operation.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // "1.25e3" has mantissa 125, exponent 3 and two fraction digits, so e10 is 1 and the value is
    // 125 * 10 = 1250.
    const long e10 = exponent - fraction_digits;
    // 10^22 is the largest power of ten that a double holds exactly. Beyond it, or above 2^53, an
    // operand would already be rounded and the single operation no longer correctly rounded, so
    // such numbers go to std::from_chars.
    if (!mantissa_overflow && mantissa <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
        double v = static_cast<double>(mantissa);
        v = e10 >= 0 ? v * kPow10[e10] : v / kPow10[-e10];
        n.f = negative ? -v : v;
        return n;
    }

    double value = 0.0;
    // The syntax was checked above, so the range from the sign to the cursor is one complete
    // number. The conversion does not depend on the locale.
    auto res = std::from_chars(text_.data() + start, text_.data() + pos_, value,
                               std::chars_format::general);
    // std::from_chars gives the same error for too large and too small and leaves `value`
    // untouched, so the direction has to be worked out from the digits.
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow or underflow, told by the decimal exponent of the first significant digit.
        const std::size_t digits_end = exp_mark != std::string_view::npos ? exp_mark : pos_;
        const std::size_t first_sig = text_.find_first_not_of("0.", int_start);
        long magnitude = 0;
        if (first_sig < int_end) {
            // `magnitude` is the power of ten for the number written as 0.d1d2...: "1e400" has 1 +
            // 400 > 0 and becomes infinity, "1e-400" has 1 - 400 < 0 and becomes zero.
            magnitude = static_cast<long>(int_end - first_sig);
        } else if (first_sig < digits_end) {
            // With no significant digit before the point, the zeros behind it count down: in
            // "0.001" the 1 is at index 4 and int_end is 1, so the magnitude is -2, as 0.001 is
            // 0.1 x 10^-2.
            magnitude = -static_cast<long>(first_sig - int_end - 1);
        }
        // Out of range is thus not an error for the reader: "1e400" reads as infinity, and
        // "-1e-400" as a zero that keeps its sign.
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    }
    n.f = value;
    return n;
}

// The cursor must be on the opening quote. Without escapes the answer is a view into the input;
// with escapes it is a view into scratch_, which the next string with an escape overwrites. A
// caller that reads on must copy the answer first.
JsonResult<std::string_view> JsonReader::parse_string() {
    ++pos_;  // opening quote
    const std::size_t start = pos_;
    // Fast path: no escapes.
    while ((pos_ = find_json_special(text_, pos_, true)) < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            std::string_view out = text_.substr(start, pos_ - start);
            ++pos_;
            return out;
        }
        // The first escape ends the fast path with the cursor still on the backslash; the text
        // before it is already checked and is copied in one go below.
        if (c == '\\') break;
        if (c < 0x20) {
            return std::unexpected(
                peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // A byte past ASCII: the character it starts.
        const std::size_t n = base::utf8_sequence_length(text_, pos_);
        // A length of 0 means the bytes here do not form a valid UTF-8 character. Stepping over
        // the whole character also keeps its later bytes from being judged as starting ones.
        if (n == 0) return std::unexpected(peek_error("invalid unicode code point"));
        pos_ += n;
    }
    // The loop ends either at a backslash or at the end of the text; only the second means that
    // the closing quote is missing.
    if (pos_ >= text_.size()) return std::unexpected(error(kEofString));

    // assign() drops the previous decoded string, which ends the life of any view parse_string
    // gave into scratch_.
    scratch_.assign(text_.substr(start, pos_ - start));
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return std::string_view(scratch_);
        }
        if (c < 0x20) {
            return std::unexpected(
                peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c >= 0x80) {
            std::size_t n = base::utf8_sequence_length(text_, pos_);
            if (n == 0) return std::unexpected(peek_error("invalid unicode code point"));
            scratch_.append(text_.substr(pos_, n));
            pos_ += n;
            continue;
        }
        if (c != '\\') {
            // A run of plain ASCII up to the next quote, escape, control or multi-byte
            // character, appended whole.
            const std::size_t end = find_json_special(text_, pos_, true);
            scratch_.append(text_.substr(pos_, end - pos_));
            pos_ = end;
            continue;
        }
        ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(error(kEofString));
        const char esc = text_[pos_];
        switch (esc) {
            case '"':
                scratch_ += '"';
                break;
            case '\\':
                scratch_ += '\\';
                break;
            case '/':
                scratch_ += '/';
                break;
            case 'b':
                scratch_ += '\b';
                break;
            case 'f':
                scratch_ += '\f';
                break;
            case 'n':
                scratch_ += '\n';
                break;
            case 'r':
                scratch_ += '\r';
                break;
            case 't':
                scratch_ += '\t';
                break;
            case 'u': {
                // Entered with the cursor on the 'u' and left with it on the fourth hex digit. The
                // step after the switch then passes that digit, as it passes the single letter of
                // the other escapes.
                auto read_hex4 = [&](std::uint32_t& out) -> JsonResult<void> {
                    out = 0;
                    for (int k = 0; k < 4; ++k) {
                        ++pos_;
                        if (pos_ >= text_.size()) return std::unexpected(error(kEofString));
                        int h = hex_value(text_[pos_]);
                        if (h < 0) return std::unexpected(peek_error("invalid escape"));
                        out = out * 16 + static_cast<std::uint32_t>(h);
                    }
                    return {};
                };
                std::uint32_t cp = 0;
                if (auto ok = read_hex4(cp); !ok) return std::unexpected(std::move(ok.error()));
                // Values from DC00 to DFFF are the second half of a surrogate pair and stand for
                // no character alone, so one that comes first is refused.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return std::unexpected(
                        error_at(pos_ + 1, "lone leading surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 2 >= text_.size() || text_[pos_ + 1] != '\\' ||
                        text_[pos_ + 2] != 'u') {
                        if (pos_ + 1 >= text_.size()) return std::unexpected(error(kEofString));
                        return std::unexpected(error_at(pos_ + 1, "unexpected end of hex escape"));
                    }
                    // Moves from the last hex digit to the second 'u', where read_hex4 expects to
                    // start.
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (auto ok = read_hex4(low); !ok)
                        return std::unexpected(std::move(ok.error()));
                    if (low < 0xDC00 || low > 0xDFFF)
                        return std::unexpected(
                            error_at(pos_ + 1, "lone leading surrogate in hex escape"));
                    // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + (0x3D
                    // << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(scratch_, cp);
                break;
            }
            default:
                return std::unexpected(peek_error("invalid escape"));
        }
        ++pos_;
    }
    return std::unexpected(error(kEofString));
}

// ---- Reader: typed tokens ---------------------------------------------------------------------

JsonResult<std::string> JsonReader::describe_next() {
    // Scalars are consumed while they are described, but an array or object is left with the
    // cursor on its opening bracket. A malformed scalar returns its own syntax error in place of a
    // description.
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case JsonKind::Null: {
            if (auto ok = expect_literal("null"); !ok)
                return std::unexpected(std::move(ok.error()));
            return std::string("null");
        }
        case JsonKind::Bool: {
            const bool t = text_[pos_] == 't';
            if (auto ok = expect_literal(t ? "true" : "false"); !ok)
                return std::unexpected(std::move(ok.error()));
            return std::string(t ? "boolean `true`" : "boolean `false`");
        }
        case JsonKind::Number: {
            auto n = parse_number();
            if (!n) return std::unexpected(std::move(n.error()));
            return n->describe();
        }
        case JsonKind::String: {
            auto s = parse_string();
            if (!s) return std::unexpected(std::move(s.error()));
            return "string " + quote_for_message(*s);
        }
        case JsonKind::Array:
            return std::string("sequence");
        case JsonKind::Object:
            break;
    }
    return std::string("map");
}

// A syntax error wins over the type error, so "nul" where a number is wanted reports the early
// end. For "true" where a string is wanted the word is read first, and the error stands at column
// 4 of that text.
JsonError JsonReader::invalid_type(std::string_view expecting) {
    auto kind = peek_kind();
    if (!kind) return std::move(kind.error());
    // Containers are reported at their opening character, scalars after the value.
    if (*kind == JsonKind::Array) return peek_error(invalid_type_message("sequence", expecting));
    if (*kind == JsonKind::Object) return peek_error(invalid_type_message("map", expecting));
    auto found = describe_next();
    if (!found) return std::move(found.error());
    return error(invalid_type_message(*found, expecting));
}

JsonResult<void> JsonReader::read_null(std::string_view expecting) {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    // The check comes before any byte of the value is taken, so that invalid_type can still read
    // and describe it. The other typed readers below keep the same order.
    if (*kind != JsonKind::Null) return std::unexpected(invalid_type(expecting));
    return expect_literal("null");
}

JsonResult<bool> JsonReader::read_bool(std::string_view expecting) {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::Bool) return std::unexpected(invalid_type(expecting));
    const bool t = text_[pos_] == 't';
    if (auto ok = expect_literal(t ? "true" : "false"); !ok)
        return std::unexpected(std::move(ok.error()));
    return t;
}

JsonResult<JsonNumber> JsonReader::read_number(std::string_view expecting) {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::Number) return std::unexpected(invalid_type(expecting));
    return parse_number();
}

// The view obeys the lifetime of parse_string: it may point into scratch_ and has to be used or
// copied before the next string is read.
JsonResult<std::string_view> JsonReader::read_string(std::string_view expecting) {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::String) return std::unexpected(invalid_type(expecting));
    return parse_string();
}

JsonResult<void> JsonReader::begin_array(std::string_view expecting) {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::Array) return std::unexpected(invalid_type(expecting));
    // Must precede the step over the bracket, so that a recursion error is reported at the bracket
    // itself.
    if (auto ok = enter(); !ok) return ok;
    ++pos_;
    skip_ws();
    // The first next_element() call must not expect a comma: mark it by the position.
    return {};
}

// Call it before each element. After true the caller must read exactly one value; after false the
// closing bracket is consumed and the level left, so it must not be called again for this array.
JsonResult<bool> JsonReader::next_element() {
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(error(kEofList));
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        leave();
        return false;
    }
    // After "[" (possibly followed by white space) the first element needs no comma.
    std::size_t back = pos_;
    while (back > 0 && is_ws(text_[back - 1])) --back;
    // No flag is stored for the first element. The last byte before the white space tells it,
    // because a finished value cannot end in '['. This holds only if the caller consumes the
    // element between two calls. In "[,1]" the comma is thus taken for the first element and fails
    // as a value.
    const bool first = back > 0 && text_[back - 1] == '[';
    if (first) return true;
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++pos_;
    skip_ws();
    // "[1,]" is refused here, at the bracket. If the text ends after the comma, true is returned
    // and reading the element reports the early end.
    if (pos_ < text_.size() && text_[pos_] == ']')
        return std::unexpected(peek_error("trailing comma"));
    return true;
}

// Called in place of a last next_element(), once the caller has read `count` elements. It closes
// the array or reports what is left in it.
JsonResult<void> JsonReader::end_fixed_array(std::size_t count) {
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(error(kEofList));
    if (text_[pos_] == ']') {
        ++pos_;
        leave();
        return {};
    }
    // When reading the document directly, the first surplus element is error enough: the comma is
    // passed, and the message points at the character behind it.
    if (!buffered_) {
        if (text_[pos_] == ',') {
            ++pos_;
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == ']')
                return std::unexpected(peek_error("trailing comma"));
        }
        return std::unexpected(peek_error("trailing characters"));
    }
    // A buffered reader goes through the rest to give the true length: [1,2,3] read as two
    // elements yields "invalid length 3, expected 2 elements in sequence". A syntax error among
    // the surplus elements is returned instead.
    std::size_t total = count;
    for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto ok = skip_value(); !ok) return ok;
        ++total;
    }
    return std::unexpected(error(invalid_length_message(total, elements_in_sequence(count))));
}

JsonResult<void> JsonReader::begin_object(std::string_view expecting) {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::Object) return std::unexpected(invalid_type(expecting));
    if (auto ok = enter(); !ok) return ok;
    ++pos_;
    return {};
}

// An empty optional means that the closing brace was consumed and the level left. Otherwise the
// cursor stands behind the colon and the caller must read one value. The key may be a view into
// scratch_, so compare or copy it before reading that value.
JsonResult<std::optional<std::string_view>> JsonReader::next_key() {
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(error(kEofObject));
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        leave();
        return std::optional<std::string_view>{};
    }
    std::size_t back = pos_;
    while (back > 0 && is_ws(text_[back - 1])) --back;
    // The same look back as in next_element: a '{' before the white space can only be this
    // object's opening brace, provided that the previous value was consumed.
    const bool first = back > 0 && text_[back - 1] == '{';
    if (!first) {
        if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return std::unexpected(error(kEofObject));
        c = text_[pos_];
        // The character is fetched again after the comma, so that "{\"a\":1,}" is refused at the
        // brace and a key that is no string is noticed below.
        if (c == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (c != '"') return std::unexpected(peek_error("key must be a string"));
    auto key = parse_string();
    if (!key) return std::unexpected(std::move(key.error()));
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(error(kEofObject));
    if (text_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
    ++pos_;
    return std::optional<std::string_view>{*key};
}

// Checks the full syntax of the value and leaves the cursor right behind it. Strings go through
// parse_string, so an escape in a skipped string overwrites scratch_ and with it a key or string
// read earlier.
JsonResult<void> JsonReader::skip_value() {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case JsonKind::Null:
            return expect_literal("null");
        case JsonKind::Bool:
            return expect_literal(text_[pos_] == 't' ? "true" : "false");
        case JsonKind::Number: {
            // Validates the same syntax as parse_number but does no arithmetic and no conversion,
            // so the number returned carries no value and is dropped.
            auto n = scan_number<false>();
            if (!n) return std::unexpected(std::move(n.error()));
            return {};
        }
        case JsonKind::String: {
            auto s = parse_string();
            if (!s) return std::unexpected(std::move(s.error()));
            return {};
        }
        case JsonKind::Array: {
            if (auto ok = begin_array(""); !ok) return ok;
            for (;;) {
                auto more = next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                // Recursion goes one level deeper per container, and enter() inside begin_array
                // and begin_object stops it with an error before the nesting gets too deep.
                if (auto ok = skip_value(); !ok) return ok;
            }
        }
        case JsonKind::Object:
            break;
    }
    if (auto ok = begin_object(""); !ok) return ok;
    for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        if (auto ok = skip_value(); !ok) return ok;
    }
}

JsonResult<JsonSpan> JsonReader::capture_value() {
    // White space goes first so that the span starts at the value itself. In {"a": [1, 2]} the
    // cursor is at 5 after the key, and the span is 6 to 12, its end being one past the bracket.
    // The offsets fit buffered() of this same reader.
    skip_ws();
    const std::size_t begin = pos_;
    if (auto ok = skip_value(); !ok) return std::unexpected(std::move(ok.error()));
    return JsonSpan{begin, pos_};
}

// ---- Typed scalar readers ---------------------------------------------------------------------

JsonResult<float> read_f32(JsonReader& reader) {
    auto n = reader.read_number("f32");
    if (!n) return std::unexpected(std::move(n.error()));
    // Integers go straight to float and are rounded once; passing them through a double first
    // could round twice. Floats take narrow_to_f32, so a number too large for a float becomes an
    // infinity and not an error.
    switch (n->kind) {
        case JsonNumber::Kind::Unsigned:
            return static_cast<float>(n->u);
        case JsonNumber::Kind::Negative:
            return static_cast<float>(n->i);
        case JsonNumber::Kind::Float:
            break;
    }
    return narrow_to_f32(n->f);
}

JsonResult<double> read_f64(JsonReader& reader) {
    auto n = reader.read_number("f64");
    if (!n) return std::unexpected(std::move(n.error()));
    return n->as_f64();
}

JsonResult<bool> read_boolean(JsonReader& reader) {
    return reader.read_bool("a boolean");
}

JsonResult<std::string> read_text(JsonReader& reader) {
    auto s = reader.read_string("a string");
    if (!s) return std::unexpected(std::move(s.error()));
    // Copies the characters, since the view may point into the reader's scratch_ and would change
    // with a later string.
    return std::string(*s);
}

JsonResult<std::uint64_t> read_unsigned(JsonReader& reader, std::uint64_t max,
                                        std::string_view name) {
    auto n = reader.read_number(name);
    if (!n) return std::unexpected(std::move(n.error()));
    // With a maximum of 255, 255 is accepted, 300 and -1 are invalid values, and 1.0 is an invalid
    // type although it is whole. "-0" is stored as a float and so is an invalid type as well.
    switch (n->kind) {
        case JsonNumber::Kind::Unsigned:
            if (n->u <= max) return n->u;
            break;
        case JsonNumber::Kind::Negative:
            break;
        case JsonNumber::Kind::Float:
            return std::unexpected(reader.error(invalid_type_message(n->describe(), name)));
    }
    return std::unexpected(reader.error(invalid_value_message(n->describe(), name)));
}

JsonResult<std::int64_t> read_signed(JsonReader& reader, std::int64_t min, std::int64_t max,
                                     std::string_view name) {
    auto n = reader.read_number(name);
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case JsonNumber::Kind::Unsigned:
            // The cast needs a `max` of at least 0; a negative one would wrap to a huge bound. An
            // Unsigned number is not compared with `min`, so the range is expected to include 0.
            if (n->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n->u);
            break;
        case JsonNumber::Kind::Negative:
            // Negative numbers are checked against `min` alone: with -128 as the minimum, -128
            // passes and -129 falls through to the invalid value message.
            if (n->i >= min) return n->i;
            break;
        case JsonNumber::Kind::Float:
            return std::unexpected(reader.error(invalid_type_message(n->describe(), name)));
    }
    return std::unexpected(reader.error(invalid_value_message(n->describe(), name)));
}

// ---- Generic values ---------------------------------------------------------------------------

JsonKind JsonValue::kind() const {
    // Indexed by the variant's position, so this order must match the order of the alternatives in
    // `data`. Adding or moving an alternative means changing this table too.
    static constexpr JsonKind kKinds[] = {JsonKind::Null,   JsonKind::Bool,  JsonKind::Number,
                                          JsonKind::String, JsonKind::Array, JsonKind::Object};
    return kKinds[data.index()];
}

// Answers null both for a value that is no object and for a name that is not there. The pointer
// refers into this value and lasts only as long as its member list stays unchanged.
const JsonValue* JsonValue::find(std::string_view name) const {
    const Object* obj = if_object();
    if (!obj) return nullptr;
    // Objects from read_json_value are sorted, so a hit is found by halving. In an unsorted list
    // the search may land anywhere, but the name is compared before the member is returned. A miss
    // costs the full scan below.
    auto it = std::lower_bound(obj->begin(), obj->end(), name,
                               [](const auto& m, std::string_view n) { return m.first < n; });
    if (it != obj->end() && it->first == name) return &it->second;
    // An object built by hand may not be in order: the last member of that name.
    for (auto r = obj->rbegin(); r != obj->rend(); ++r) {
        if (r->first == name) return &r->second;
    }
    return nullptr;
}

namespace {

// One value at the reader, built in `out` (a default value): an element or member is read into
// its place in its container, not moved there.
JsonResult<void> read_json_value_into(JsonReader& reader, JsonValue& out) {
    // Each call reads one value and calls itself for nested ones, within the reader's depth limit.
    // On an error `out` may be left partly filled; read_json_value then discards it.
    auto kind = reader.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case JsonKind::Null:
            return reader.read_null("");
        case JsonKind::Bool: {
            auto b = reader.read_bool("");
            if (!b) return std::unexpected(std::move(b.error()));
            out.data = *b;
            return {};
        }
        case JsonKind::Number: {
            auto n = reader.read_number("");
            if (!n) return std::unexpected(std::move(n.error()));
            out.data = *n;
            return {};
        }
        case JsonKind::String: {
            auto s = reader.read_string("");
            if (!s) return std::unexpected(std::move(s.error()));
            // The view is copied into the value here, before the next string can overwrite the
            // reader's scratch_.
            out.data.emplace<std::string>(*s);
            return {};
        }
        case JsonKind::Array: {
            if (auto ok = reader.begin_array(""); !ok) return ok;
            JsonValue::Array& arr = out.data.emplace<JsonValue::Array>();
            for (;;) {
                auto more = reader.next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                // The reference from emplace_back() is used up before the next element is added,
                // so a container that moves its elements while growing does no harm.
                if (auto ok = read_json_value_into(reader, arr.emplace_back()); !ok) return ok;
            }
        }
        case JsonKind::Object:
            break;
    }
    if (auto ok = reader.begin_object(""); !ok) return ok;
    // Members are gathered in a local list in the order written and stored in `out` only once
    // sorted and freed of duplicates, as find() relies on that order.
    JsonValue::Object obj;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        // The key is copied before the value is read, because a string inside that value may
        // overwrite the buffer that the key points into.
        auto& member = obj.emplace_back(std::string(**key), JsonValue{});
        if (auto ok = read_json_value_into(reader, member.second); !ok) return ok;
    }
    // Byte order of names; of equal names the last one written stays.
    std::stable_sort(obj.begin(), obj.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    JsonValue::Object& unique = out.data.emplace<JsonValue::Object>();
    unique.reserve(obj.size());
    for (auto& member : obj) {
        // After the sort equal names are neighbours, so comparing with the last kept member finds
        // every duplicate. Only the value is replaced, as the name is the same.
        if (!unique.empty() && unique.back().first == member.first)
            unique.back().second = std::move(member.second);
        else
            unique.push_back(std::move(member));
    }
    return {};
}

}  // namespace

// Reads one value and leaves the cursor behind it, so it can be used in the middle of a document;
// what follows is not checked here.
JsonResult<JsonValue> read_json_value(JsonReader& reader) {
    JsonValue out;
    if (auto ok = read_json_value_into(reader, out); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

JsonResult<JsonValue> parse_json_value(std::string_view text) {
    JsonReader reader(text);
    auto v = read_json_value(reader);
    if (!v) return v;
    // Text after the value makes the whole parse fail, and the value already read is dropped.
    if (auto ok = reader.finish(); !ok) return std::unexpected(std::move(ok.error()));
    return v;
}

}  // namespace tervix::json
