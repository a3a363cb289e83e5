// The frame the document commands share: a body given the photograph's id, and optional
// settings read into a record's fields, each failing the command with its reader's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/lib/frame/args.h"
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

// A command whose text argument (read by `read`, a list's declared reader) goes to `run(app, id)`
// on the blocking pool.
template <class Run, class Write>
CommandTask id_command(CallMessage message, ArgResult<std::string> (*read)(const CallMessage&),
                       Run run, Write write) {
    auto id = read(message);
    if (!id) return queued_error(std::move(id.error()));
    return pool_command_for(std::move(message), std::move(*id), std::move(run), write);
}

// Reads an optional argument (with `read`, a list's declared reader) into `slot` (left absent
// when missing or null); the reader's text when it is of the wrong kind. A first failure stops the
// reading: `failed` holds it.
template <class T>
void read_optional_arg(const CallMessage& message,
                       ArgResult<std::optional<T>> (*read)(const CallMessage&),
                       std::optional<T>& slot, std::optional<std::string>& failed) {
    if (failed) return;
    auto value = read(message);
    if (!value) {
        failed = std::move(value.error());
        return;
    }
    slot = std::move(*value);
}

}  // namespace tervix::app
