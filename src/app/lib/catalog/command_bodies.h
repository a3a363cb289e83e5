// Command tasks whose work is one body on the blocking pool: a task reads its arguments, records
// the catalog generation when the command is generation-guarded, hands the body to the pool and
// writes the body's value as the one answer. The roads' command files share these forms.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/failure_kinds.h"

namespace tervix::app {

// A command that failed before anything was queued.
inline CommandTask queued_error(std::string text) {
    co_return std::unexpected(std::move(text));
}

// A body's value as the command's answer, written by `write` ("null" for no value); a failure
// carries the kind its body noted on the thread.
template <class T, class Write>
CommandResult answer_with(std::expected<T, std::string> value, Write write) {
    if (!value) {
        std::string kind = take_failure_kind(value.error());
        return std::unexpected(CommandFailure(std::move(value.error()), std::move(kind)));
    }
    if constexpr (std::is_void_v<T>) {
        return CommandValue::null();
    } else {
        return CommandValue::json(write(std::move(*value)));
    }
}

inline constexpr auto kNoWriter = [] {};

// A body `run(app)` on the blocking pool without catalog state, answered by `write`.
template <class Run, class Write>
CommandTask pool_command(CallMessage message, Run run, Write write) {
    auto body = [app = message.app, run = std::move(run), write]() mutable {
        (void)take_failure_kind({});
        return answer_with(run(*app), write);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// A generation-guarded command whose body is `run(app, queued generation)`, answered by `write`.
template <class Run, class Write>
CommandTask queued_command(CallMessage message, Run run, Write write) {
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    auto body = [app = message.app, queued, run = std::move(run), write]() mutable {
        (void)take_failure_kind({});
        return answer_with(run(*app, queued), write);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// The same with one queued catalog operation `op` (given the open catalog) as the body.
template <class Op, class Write>
CommandTask queued_catalog_command(CallMessage message, Op op, Write write) {
    return queued_command(
        std::move(message),
        [op = std::move(op)](const AppHooks& app, std::uint64_t queued) mutable {
            return with_catalog_queued(app, queued, op);
        },
        write);
}

}  // namespace tervix::app
