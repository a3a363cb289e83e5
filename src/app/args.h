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
#include <vector>

#include "app/dispatcher.h"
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
// Optional: a missing or null member reads as absent; a present one as the plain type.
ArgResult<std::optional<std::string>> command_arg_optional_string(const ArgumentRequest& request);

}  // namespace tervix::app
