// The JSON pull reader behind every structured parameter, record file and IPC argument.
//
// One pass over text held in memory, never copied: the reader hands out views into the text (or
// into its own scratch buffer when a string holds escapes). Every failure is a `JsonError` with
// the system's message wording and the line and column where it was found. Typed reading of
// records (object and array forms from one description, tagged and untagged unions) sits on top
// in "base/json_record.h".
//
// Framing rules shared by every entry: white space is space, tab, line feed and carriage return
// only; exactly one value; nothing but white space after it ("trailing characters"); arrays and
// objects nest at most 127 deep ("recursion limit exceeded" at the 128th level).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tervix::json {

// Nesting budget: every array or object spends one unit while open; opening one with a single
// unit left fails, so 127 levels read and the 128th is refused.
inline constexpr int kNestingBudget = 128;

// ---- Errors -----------------------------------------------------------------------------------

// A reader failure: the short description and, when known, its 1-based line and the column
// (bytes of that line read so far). Errors from buffered re-reads carry no position (line 0)
// until the reader that buffered them adds its own.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "{message} at line {line} column {column}", or the message alone without a position.
    std::string text() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// The standard message texts, shared so every reader words them alike.
std::string invalid_type_message(std::string_view found, std::string_view expecting);
std::string invalid_value_message(std::string_view found, std::string_view expecting);
std::string invalid_length_message(std::size_t length, std::string_view expecting);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);
// "unknown field `x`, expected one of `a`, `b`, `c`" ("expected `a`", "expected `a` or `b`",
// "there are no fields" for shorter lists).
std::string unknown_field_message(std::string_view field, std::span<const std::string_view> known);
// The same wording for an unknown variant name ("unknown variant `x`, expected ...").
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> known);
// "{n} elements in sequence" ("1 element in sequence"): the expectation of a too-long buffered
// sequence.
std::string elements_in_sequence(std::size_t count);

// ---- Numbers and kinds ------------------------------------------------------------------------

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// How a float is laid out as text: Plain never uses an exponent (1e21 ->
// "1000000000000000000000.0"); Exponent lays out plainly only while the decimal point sits within
// kPlainFloatDigits digits and after kSmallFloatPoint, and otherwise writes a bare exponent
// ("1e21", "1e-7", "1.5e300").
enum class FloatLayout : std::uint8_t { Plain, Exponent };
inline constexpr int kPlainFloatDigits = 16;  // 1e15 -> "1000000000000000.0", 1e16 -> "1e16"
inline constexpr int kSmallFloatPoint = -5;   // 1e-5 -> "0.00001", 1e-6 -> "1e-6"

// Shortest round-trip digits of a double, ".0" added to a whole number, "inf", "-inf" and "NaN"
// for the non-finite values.
std::string float_text(double value, FloatLayout layout = FloatLayout::Plain);
// The same for a 32-bit float: the shortest digits that read back as that float (0.1f gives
// "0.1", not the digits of its widening to double).
std::string float_text(float value, FloatLayout layout = FloatLayout::Plain);

// A number as written: an integer without fraction or exponent is kept as unsigned or negative
// 64-bit (beyond that range it becomes a float); anything else is a 64-bit float, a magnitude
// beyond the double range reading as an infinity (1e309 -> inf). "-0" reads as the float -0.0.
struct JsonNumber {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Kind::Unsigned
    std::int64_t i = 0;   // Kind::Negative (always < 0)
    double f = 0.0;       // Kind::Float

    double as_f64() const;
    // How the number shows in messages: "integer `5`", "integer `-5`", "floating point `5.0`"
    // (the float laid out by float_text with `layout`).
    std::string describe(FloatLayout layout = FloatLayout::Plain) const;
};

// Nearest 32-bit float of a double; magnitudes beyond the float range become infinities.
float narrow_to_f32(double value);

// A byte range of the reader's text holding one complete, already validated value.
struct JsonSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// ---- The pull reader --------------------------------------------------------------------------

// Reads values one token at a time. Each read first skips white space. A reader is used by one
// thread; views it returns stay valid until the next read (string views may point into its
// scratch buffer). After an error the reader's state is unspecified: drop it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text);

    // Framing.
    JsonResult<JsonKind> peek();  // kind of the next value; end of input and a character
                                  // that starts no value are errors
    JsonResult<void> finish();    // only white space may remain: else "trailing characters"

    // Scalars. Each refuses another kind with "invalid type: {found}, expected {expecting}",
    // consuming the offending value to describe it.
    JsonResult<void> read_null(std::string_view expecting);
    JsonResult<bool> read_bool(std::string_view expecting);
    JsonResult<JsonNumber> read_number(std::string_view expecting);
    JsonResult<std::string_view> read_string(std::string_view expecting);

    // Arrays: begin_array consumes "[" (spending nesting budget); next_element answers whether
    // another element follows (consuming the comma) or consumes "]" and answers false.
    JsonResult<void> begin_array(std::string_view expecting);
    JsonResult<bool> next_element();
    // After `count` elements of a fixed-size array were read: requires the close. A longer array
    // is "trailing characters" at the extra element, or, in a buffered reader,
    // "invalid length {total}, expected {count} elements in sequence".
    JsonResult<void> end_fixed_array(std::size_t count);

    // Objects: begin_object consumes "{"; next_key returns the next member's unescaped name with
    // its colon consumed (the value is next), or nothing when "}" closed the object.
    JsonResult<void> begin_object(std::string_view expecting);
    JsonResult<std::optional<std::string_view>> next_key();

    // Whole values.
    JsonResult<void> skip_value();         // reads and validates one value, keeping nothing
    JsonResult<JsonSpan> capture_value();  // the same, answering where the value lies

    // A reader over a captured value of this reader's text, with buffered semantics: its errors
    // carry no position (the capturing reader adds its own with `locate`) and too-long fixed
    // arrays report their length instead of trailing characters.
    JsonReader buffered(JsonSpan span) const;
    bool is_buffered() const { return buffered_; }

    // Errors at the current position.
    JsonError error(std::string message) const;
    // "invalid type: {the next value}, expected {expecting}", consuming that value.
    JsonError invalid_type(std::string_view expecting);
    // Adds this reader's current position to an error that has none.
    JsonError locate(JsonError error) const;

    std::string_view text() const { return text_; }
    std::size_t offset() const { return pos_; }

private:
    JsonReader(std::string_view text, bool buffered);
    void skip_ws();
    JsonError error_at(std::size_t consumed, std::string message) const;
    JsonError peek_error(std::string message) const;
    JsonResult<JsonKind> peek_kind();
    JsonResult<void> expect_literal(std::string_view word);
    JsonResult<JsonNumber> parse_number();
    template <bool Value>
    JsonResult<JsonNumber> scan_number();
    JsonResult<std::string_view> parse_string();  // at the opening quote
    JsonResult<void> enter();
    void leave() { ++depth_left_; }
    JsonResult<std::string> describe_next();  // consumes the next value, "string \"x\"" etc.

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_left_ = kNestingBudget;
    bool buffered_ = false;
    std::string scratch_;
};

// ---- Typed scalar readers ---------------------------------------------------------------------
// Each reads one value with the standard expectation text of its type.

JsonResult<float> read_f32(JsonReader& reader);         // any number, "f32"
JsonResult<double> read_f64(JsonReader& reader);        // any number, "f64"
JsonResult<bool> read_boolean(JsonReader& reader);      // true/false only, "a boolean"
JsonResult<std::string> read_text(JsonReader& reader);  // a string only, "a string"
// Integers: a JSON integer within [min, max]; a float is "invalid type: floating point `..`",
// an integer out of range "invalid value: integer `..`, expected {name}".
JsonResult<std::uint64_t> read_unsigned(JsonReader& reader, std::uint64_t max,
                                        std::string_view name);
JsonResult<std::int64_t> read_signed(JsonReader& reader, std::int64_t min, std::int64_t max,
                                     std::string_view name);

// ---- Generic values ---------------------------------------------------------------------------

// A JSON value owned by the caller, with no reference into the text it came from. Objects keep
// their members in ascending byte order of the names; a name given twice keeps its last value.
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::vector<std::pair<std::string, JsonValue>>;
    std::variant<std::monostate, bool, JsonNumber, std::string, Array, Object> data;

    JsonKind kind() const;
    bool is_null() const { return data.index() == 0; }
    const bool* if_bool() const { return std::get_if<bool>(&data); }
    const JsonNumber* if_number() const { return std::get_if<JsonNumber>(&data); }
    const std::string* if_string() const { return std::get_if<std::string>(&data); }
    const Array* if_array() const { return std::get_if<Array>(&data); }
    const Object* if_object() const { return std::get_if<Object>(&data); }
    // The member of that name, or nullptr (also for a value that is not an object). Read objects
    // are in byte order; one built by hand in another order is still searched (last one wins).
    const JsonValue* find(std::string_view name) const;
};

// Reads one value at the reader.
JsonResult<JsonValue> read_json_value(JsonReader& reader);
// Reads a whole text holding exactly one value.
JsonResult<JsonValue> parse_json_value(std::string_view text);

}  // namespace tervix::json
