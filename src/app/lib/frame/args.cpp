/*
 * Reads single arguments out of a call's JSON payload and turns each into a typed value or an
 * error text naming its key and command. The first read of a call splits the payload into member
 * names and value spans and keeps the result on the payload, so later reads only search that list.
 * Most readers pass a converter to command_arg_with, which gets the span from argument_lookup and
 * runs the converter over it. command_arg_given searches the list itself, because for optional
 * arguments a missing member is an answer and not a failure.
 */
#include "app/lib/frame/args.h"
#include "graph/param.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tervix::app {
namespace {

using json::JsonReader;
using json::JsonResult;

// Reads the payload once per call; a payload whose top level is not an object has no members.
const ParsedPayload& parsed_payload(const CallPayload& payload) {
    // A failed parse is kept as well, so later arguments of the same call report the same error
    // without parsing again.
    if (payload.parsed) return *payload.parsed;
    auto parsed = std::make_shared<ParsedPayload>();
    // Callers rule out a bytes payload first, since std::get throws when another alternative is
    // held. The text goes into the heap-held struct before the reader is built over it, so what
    // the reader refers to stays in place as long as the struct lives.
    parsed->text = std::get<std::string>(payload.data);
    parsed->reader.emplace(parsed->text);
    JsonReader& reader = *parsed->reader;
    auto read_members = [&]() -> JsonResult<void> {
        auto kind = reader.peek();
        if (!kind) return std::unexpected(kind.error());
        if (*kind != json::JsonKind::Object) {
            // A top-level array or number is still read through, so malformed text inside it shows
            // up as a parse error. A well-formed one leaves `members` empty, and lookups then end
            // in "missing required key".
            if (auto skipped = reader.skip_value(); !skipped) return skipped;
            return reader.finish();
        }
        if (auto begun = reader.begin_object("a map"); !begun) return begun;
        for (;;) {
            auto key = reader.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            std::string name(**key);
            // Only the value's position is kept; conversion waits until a command asks for the
            // key. With {"id":5,"name":"a"} a wrong type in `name` therefore does not disturb
            // reading `id`.
            auto span = reader.capture_value();
            if (!span) return std::unexpected(span.error());
            parsed->members.emplace_back(std::move(name), *span);
        }
        return reader.finish();
    };
    if (auto read = read_members(); !read) {
        parsed->error = read.error();
        // Members read before the fault are dropped, so a broken payload fails for all keys,
        // including those that stood ahead of the fault.
        parsed->members.clear();
    }
    payload.parsed = std::move(parsed);
    return *payload.parsed;
}

// How a number shows in an error text: "integer `5`", "floating point `5.0`", "floating point
// `1e21`".
std::string describe_number(const json::JsonNumber& number) {
    return number.describe(json::FloatLayout::Exponent);
}

// When the next value is a number, reads it; otherwise leaves the reader where it was.
JsonResult<std::optional<json::JsonNumber>> next_number(JsonReader& reader,
                                                        std::string_view expecting) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    // An empty optional is a success meaning "not a number"; since peek consumed nothing, the
    // caller can still read or describe the value.
    if (*kind != json::JsonKind::Number) return std::optional<json::JsonNumber>();
    auto number = reader.read_number(expecting);
    if (!number) return std::unexpected(number.error());
    return std::optional<json::JsonNumber>(*number);
}

// Integer readers: in range -> the value; another integer -> "invalid value"; a float or any
// other type -> "invalid type".
template <class T>
JsonResult<T> read_integer(JsonReader& reader, std::string_view name) {
    auto number = next_number(reader, name);
    if (!number) return std::unexpected(number.error());
    if (!*number) {
        // Not a number: the reader's own description of the value.
        return std::unexpected(reader.invalid_type(name));
    }
    const auto& n = **number;
    using Kind = json::JsonNumber::Kind;
    // The spelling decides, not the value: `5.0` is refused for an integer although it is whole.
    if (n.kind == Kind::Float) {
        return std::unexpected(reader.error(json::invalid_type_message(describe_number(n), name)));
    }
    // The limit is widened to 64 bits before comparing, so nothing is narrowed until the value is
    // known to fit. For u8, 255 passes and 256 falls through to the "invalid value" text.
    if (n.kind == Kind::Unsigned &&
        n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(n.u);
    }
    // Negative numbers have a kind of their own and are only considered for signed types. For i32,
    // -2147483648 passes; for u32, -1 falls through to "invalid value".
    if constexpr (std::is_signed_v<T>) {
        if (n.kind == Kind::Negative && n.i >= std::numeric_limits<T>::min()) {
            return static_cast<T>(n.i);
        }
    }
    return std::unexpected(reader.error(json::invalid_value_message(n.describe(), name)));
}

// Readers of a non-number type: a number is described by describe_number.
template <class T, class Read>
JsonResult<T> read_non_number(JsonReader& reader, std::string_view expecting, Read&& read) {
    // Numbers are caught before `read` sees them, so that their error text uses the layout of
    // describe_number.
    auto number = next_number(reader, expecting);
    if (!number) return std::unexpected(number.error());
    if (*number) {
        return std::unexpected(
            reader.error(json::invalid_type_message(describe_number(**number), expecting)));
    }
    return std::forward<Read>(read)(reader);
}

// The name is passed apart from `T` because u64 and usize share one C++ type but differ in their
// error texts. The lambda may capture by reference, as command_arg_with runs it before returning.
template <class T>
ArgResult<T> read_unsigned_arg(const ArgumentRequest& request, std::string_view name) {
    return command_arg_with(request,
                            [&](JsonReader& reader) { return read_integer<T>(reader, name); });
}

template <class T>
ArgResult<T> read_signed_arg(const ArgumentRequest& request, std::string_view name) {
    return command_arg_with(request,
                            [&](JsonReader& reader) { return read_integer<T>(reader, name); });
}

JsonResult<bool> read_bool_value(JsonReader& reader) {
    return read_non_number<bool>(reader, "a boolean",
                                 [](JsonReader& r) { return json::read_boolean(r); });
}

// Also reads the elements of string lists, so a number inside a list is refused in the same words
// as a number given for a plain string.
JsonResult<std::string> read_text_value(JsonReader& reader) {
    return read_non_number<std::string>(reader, "a string",
                                        [](JsonReader& r) { return json::read_text(r); });
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view inner) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

// After a success `payload.parsed` is set; command_arg_with dereferences it without a check and
// relies on this. The span returned counts into the parsed copy of the text.
ArgResult<json::JsonSpan> argument_lookup(const ArgumentRequest& request) {
    auto wrap = [&](std::string inner) {
        return std::unexpected(invalid_args_text(request.key, request.command, inner));
    };
    if (request.key.empty()) {
        return wrap(fmt::format("command {} has an argument with no name with a non-optional value",
                                request.command));
    }
    const auto& payload = request.message.payload;
    // Has to come before parsed_payload, which takes the payload's text alternative
    // unconditionally.
    if (payload.is_bytes()) {
        return wrap(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload",
            request.command, request.key));
    }
    const auto& parsed = parsed_payload(payload);
    if (parsed.error) return wrap(parsed.error->text());
    // The last member of a repeated name wins, as in the generic value.
    for (auto it = parsed.members.rbegin(); it != parsed.members.rend(); ++it) {
        // The match is exact, case included. {"a":1,"a":2} yields the span of 2. A null member
        // counts as found here, and it is left to the converter to accept or refuse it.
        if (it->first == request.key) return it->second;
    }
    return wrap(fmt::format("command {} missing required key {}", request.command, request.key));
}

ArgResult<bool> command_arg_bool(const ArgumentRequest& request) {
    return command_arg_with(request, read_bool_value);
}
ArgResult<float> command_arg_f32(const ArgumentRequest& request) {
    return command_arg_with(request, [](JsonReader& r) { return json::read_f32(r); });
}
ArgResult<double> command_arg_f64(const ArgumentRequest& request) {
    return command_arg_with(request, [](JsonReader& r) { return json::read_f64(r); });
}
ArgResult<std::uint8_t> command_arg_u8(const ArgumentRequest& request) {
    return read_unsigned_arg<std::uint8_t>(request, "u8");
}
ArgResult<std::uint16_t> command_arg_u16(const ArgumentRequest& request) {
    return read_unsigned_arg<std::uint16_t>(request, "u16");
}
ArgResult<std::uint32_t> command_arg_u32(const ArgumentRequest& request) {
    return read_unsigned_arg<std::uint32_t>(request, "u32");
}
ArgResult<std::uint64_t> command_arg_u64(const ArgumentRequest& request) {
    return read_unsigned_arg<std::uint64_t>(request, "u64");
}
ArgResult<std::uint64_t> command_arg_usize(const ArgumentRequest& request) {
    return read_unsigned_arg<std::uint64_t>(request, "usize");
}
ArgResult<std::int32_t> command_arg_i32(const ArgumentRequest& request) {
    return read_signed_arg<std::int32_t>(request, "i32");
}
ArgResult<std::int64_t> command_arg_i64(const ArgumentRequest& request) {
    return read_signed_arg<std::int64_t>(request, "i64");
}
ArgResult<json::JsonValue> command_arg_json_value(const ArgumentRequest& request) {
    return command_arg_with(request, [](JsonReader& r) { return json::read_json_value(r); });
}
ArgResult<std::string> command_arg_string(const ArgumentRequest& request) {
    return command_arg_with(request, read_text_value);
}

// One bad element fails the whole list: ["a",5] gives an error and no partial result. An empty
// array gives an empty vector.
ArgResult<std::vector<std::string>> command_arg_string_list(const ArgumentRequest& request) {
    return command_arg_with(request, [](JsonReader& r) -> JsonResult<std::vector<std::string>> {
        std::vector<std::string> out;
        if (auto begun = r.begin_array("a sequence"); !begun) return std::unexpected(begun.error());
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto text = read_text_value(r);
            if (!text) return std::unexpected(text.error());
            out.push_back(std::move(*text));
        }
        return out;
    });
}

ArgResult<bool> command_arg_given(const ArgumentRequest& request) {
    if (request.key.empty() || request.message.payload.is_bytes()) {
        // This lookup is certain to fail, as it tests these same two conditions first, so reading
        // `error()` is valid.
        auto span = argument_lookup(request);  // same texts as the plain readers
        return std::unexpected(span.error());
    }
    const auto& parsed = parsed_payload(request.message.payload);
    if (parsed.error) {
        return std::unexpected(
            invalid_args_text(request.key, request.command, parsed.error->text()));
    }
    // The last member of a repeated name wins, as in the lookup.
    for (auto it = parsed.members.rbegin(); it != parsed.members.rend(); ++it) {
        if (it->first != request.key) continue;
        // Compares the raw text of the value, so nothing is converted. The string "null" still
        // counts as given, because its quotes belong to the span. {"a":1,"a":null} counts as not
        // given, since the last member decides.
        const std::string_view value =
            std::string_view(parsed.text)
                .substr(it->second.begin, it->second.end - it->second.begin);
        return value != "null";
    }
    return false;
}

// Null has to be settled before command_arg_string runs, which would refuse it as not being a
// string.
ArgResult<std::optional<std::string>> command_arg_optional_string(const ArgumentRequest& request) {
    return command_arg_optional<std::string>(request, &command_arg_string);
}

namespace {

// The wrapped refusal of a text holding a NUL byte, or nothing.
std::optional<std::string> nul_refusal(const ArgumentRequest& request, std::string_view text,
                                       std::string_view refusal = kNulInPathText) {
    if (text.find('\0') == std::string_view::npos) return std::nullopt;
    return invalid_args_text(request.key, request.command, refusal);
}

}  // namespace

ArgResult<std::string> command_arg_path(const ArgumentRequest& request) {
    auto text = command_arg_string(request);
    if (!text) return text;
    if (auto refused = nul_refusal(request, *text)) return std::unexpected(std::move(*refused));
    return text;
}

// The first path with a NUL byte refuses the whole list; the error names the argument but not the
// element's position.
ArgResult<std::vector<std::string>> command_arg_path_list(const ArgumentRequest& request) {
    auto texts = command_arg_string_list(request);
    if (!texts) return texts;
    for (const std::string& text : *texts) {
        if (auto refused = nul_refusal(request, text)) return std::unexpected(std::move(*refused));
    }
    return texts;
}

// Absent or null skips the NUL check, while a present path goes through it and can still fail the
// call.
ArgResult<std::optional<std::string>> command_arg_optional_path(const ArgumentRequest& request) {
    return command_arg_optional<std::string>(request, &command_arg_path);
}

// Differs from command_arg_path only in the refusal text.
ArgResult<std::string> command_arg_name(const ArgumentRequest& request) {
    auto text = command_arg_string(request);
    if (!text) return text;
    if (auto refused = nul_refusal(request, *text, kNulInNameText))
        return std::unexpected(std::move(*refused));
    return text;
}

// Follows the string list's pattern: elements are converted in order, and the first that fails
// ends the read with its error.
ArgResult<std::vector<double>> command_arg_f64_list(const ArgumentRequest& request) {
    return command_arg_with(request, [](JsonReader& r) -> JsonResult<std::vector<double>> {
        std::vector<double> out;
        if (auto begun = r.begin_array("a sequence"); !begun) return std::unexpected(begun.error());
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto number = json::read_f64(r);
            if (!number) return std::unexpected(number.error());
            out.push_back(*number);
        }
        return out;
    });
}

}  // namespace tervix::app
