// The frame the document commands share: a body given the photograph's id, and optional
// settings read into a record's fields, each failing the command with its reader's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/args.h"
#include "app/lib/library/library_frame.h"

namespace tervix::app {

// `run(app, id)` on the blocking pool, answered by `write`.
template <class Run, class Write>
CommandTask pool_command_for(CallMessage message, std::string id, Run run, Write write) {
    return pool_command(
        std::move(message),
        [id = std::move(id), run = std::move(run)](const AppHooks& app) { return run(app, id); },
        write);
}

// A command whose argument `key` (a text) goes to `run(app, id)` on the blocking pool.
template <class Run, class Write>
CommandTask id_command(CallMessage message, std::string_view key, Run run, Write write) {
    auto id = command_arg_string(argument(message, key));
    if (!id) return queued_error(std::move(id.error()));
    return pool_command_for(std::move(message), std::move(*id), std::move(run), write);
}

// Reads the optional argument `key` into `slot` (left absent when missing or null); the
// reader's text when it is of the wrong kind. A first failure stops the reading: `failed` holds it.
template <class T>
void read_optional_arg(const CallMessage& message, std::string_view key,
                       ArgResult<T> (*read)(const ArgumentRequest&), std::optional<T>& slot,
                       std::optional<std::string>& failed) {
    if (failed) return;
    auto value = command_arg_optional(argument(message, key), read);
    if (!value) {
        failed = std::move(value.error());
        return;
    }
    slot = std::move(*value);
}

}  // namespace tervix::app
