// Command argument readers: every command reads its arguments from the call's JSON payload one at
// a time, in parameter order, each with the reader of its type. A failure is one text:
// "invalid args `<key>` for command `<command>`: <inner text>", and the command's body does not
// run. The readers only read the message: no lock, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "base/json.h"

namespace tervix::app {

// One argument to read: the command's name, the argument's camelCase key and the call.
struct ArgumentRequest {
    std::string_view command;
    std::string_view key;
    const CallMessage& message;
};

// The request for the argument `key` of the call `message`.
inline ArgumentRequest argument(const CallMessage& message, std::string_view key) {
    return {message.command, key, message};
}

template <class T>
using ArgResult = std::expected<T, std::string>;

// The payload as the readers see it: the text (owned, so views stay valid however the message
// moves), the members of a top-level object with where each value lies, or the parse failure.
struct ParsedPayload {
    std::string text;
    std::optional<json::JsonReader> reader;                       // over `text`
    std::vector<std::pair<std::string, json::JsonSpan>> members;  // last of a repeated name wins
    std::optional<json::JsonError> error;
};

// Finds the member of the request's key. Fails with the inner text: "command {} has an argument
// with no name with a non-optional value", "command {} expected a value for key {} but the IPC
// call used a bytes payload", or "command {} missing required key {}".
ArgResult<json::JsonSpan> argument_lookup(const ArgumentRequest& request);
// The wrapper around an inner text.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view inner);
// Whether an optional argument is given: false for a missing member or a null value, true for
// any other value. Fails as the lookup does for a nameless key, a bytes payload or a payload that
// does not parse.
ArgResult<bool> command_arg_given(const ArgumentRequest& request);

// Reads the request's member with `convert` (a function of a reader positioned on the member's
// value, answering a json::JsonResult); a failure gets the wrapper.
template <class F>
auto command_arg_with(const ArgumentRequest& request, F&& convert)
    -> ArgResult<typename std::invoke_result_t<F, json::JsonReader&>::value_type> {
    auto span = argument_lookup(request);
    if (!span) return std::unexpected(span.error());
    json::JsonReader reader = request.message.payload.parsed->reader->buffered(*span);
    auto value = std::forward<F>(convert)(reader);
    if (!value) {
        return std::unexpected(
            invalid_args_text(request.key, request.command, value.error().text()));
    }
    return std::move(*value);
}

// The optional form of any reader below: a missing or null member reads as absent, any other
// value as the reader reads it.
template <class T>
ArgResult<std::optional<T>> command_arg_optional(const ArgumentRequest& request,
                                                 ArgResult<T> (*read)(const ArgumentRequest&)) {
    auto given = command_arg_given(request);
    if (!given) return std::unexpected(given.error());
    if (!*given) return std::optional<T>();
    auto value = read(request);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

// ---- scalar readers (wrapped error texts) ----

ArgResult<bool> command_arg_bool(const ArgumentRequest& request);   // "a boolean"
ArgResult<float> command_arg_f32(const ArgumentRequest& request);   // any number, "f32"
ArgResult<double> command_arg_f64(const ArgumentRequest& request);  // any number, "f64"
ArgResult<std::uint8_t> command_arg_u8(const ArgumentRequest& request);
ArgResult<std::uint16_t> command_arg_u16(const ArgumentRequest& request);
ArgResult<std::uint32_t> command_arg_u32(const ArgumentRequest& request);
ArgResult<std::uint64_t> command_arg_u64(const ArgumentRequest& request);
ArgResult<std::uint64_t> command_arg_usize(const ArgumentRequest& request);
ArgResult<std::int32_t> command_arg_i32(const ArgumentRequest& request);
ArgResult<std::int64_t> command_arg_i64(const ArgumentRequest& request);
// Any value, null included; copied out of the payload.
ArgResult<json::JsonValue> command_arg_json_value(const ArgumentRequest& request);

// ---- other types ----

ArgResult<std::string> command_arg_string(const ArgumentRequest& request);  // "a string"
ArgResult<std::vector<std::string>> command_arg_string_list(const ArgumentRequest& request);
// An array of numbers, each converted to a 64-bit float ("a sequence" of "f64").
ArgResult<std::vector<double>> command_arg_f64_list(const ArgumentRequest& request);
// Optional: a missing or null member reads as absent; a present one as the plain type.
ArgResult<std::optional<std::string>> command_arg_optional_string(const ArgumentRequest& request);

// ---- paths ----
// A path, or a name that becomes part of one (a file or folder name): a string as above that holds
// no NUL byte. No file system takes one, and the text after it would be cut off where the path
// meets the system, naming another file; it is refused with "a path or file name cannot hold a NUL
// byte (\u0000)".
inline constexpr std::string_view kNulInPathText =
    "a path or file name cannot hold a NUL byte (\\u0000)";
ArgResult<std::string> command_arg_path(const ArgumentRequest& request);
ArgResult<std::vector<std::string>> command_arg_path_list(const ArgumentRequest& request);
ArgResult<std::optional<std::string>> command_arg_optional_path(const ArgumentRequest& request);

// A name the catalog keeps and shows (a collection's): a string as above that holds no NUL byte,
// which would end the name early wherever it is shown or exported; refused with "a name cannot
// hold a NUL byte (\u0000)".
inline constexpr std::string_view kNulInNameText = "a name cannot hold a NUL byte (\\u0000)";
ArgResult<std::string> command_arg_name(const ArgumentRequest& request);

}  // namespace tervix::app
