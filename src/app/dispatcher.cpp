#include "app/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "app/commands.h"
#include "app/lib/frame/runtime.h"
#include "base/text.h"

namespace tervix::app {

// ---- dispatch ----

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", base::clip_for_message(name));
}

std::string not_built_text(std::string_view name) {
    return fmt::format("{} is not built yet", name);
}

namespace {

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

CommandTask not_built_task(std::string name) {
    co_return std::unexpected(not_built_text(name));
}

}  // namespace

void start_command_task(ReplyChannel reply, CommandTask task) {
    spawn_task(command_runtime(), std::move(task),
               [channel = std::move(reply)](TaskOutcome<CommandResult> outcome) mutable {
                   if (outcome.error) {
                       channel.settle_error(exception_text(outcome.error));
                   } else {
                       channel.settle(std::move(*outcome.value));
                   }
               });
}

bool dispatch_command(CommandCall call) {
    const CommandEntry* entry = find_command(call.message.command);
    if (entry == nullptr) {
        call.reply.discard();
        return false;
    }
    if (entry->kind == CommandKind::Sync) {
        if (entry->sync == nullptr) {
            call.reply.settle_error(not_built_text(entry->name));
            return true;
        }
        try {
            entry->sync(std::move(call));
        } catch (...) {
            call.reply.settle_error(exception_text(std::current_exception()));
        }
        return true;
    }
    if (entry->task == nullptr) {
        start_command_task(std::move(call.reply), not_built_task(std::string(entry->name)));
        return true;
    }
    start_command_task(std::move(call.reply), entry->task(std::move(call.message)));
    return true;
}

CommandCall make_command_call(shell::InvokeRequest request, shell::InvokeReply reply,
                              AppHooksPtr app) {
    CommandCall call;
    call.reply = ReplyChannel(request.command, std::move(reply));
    call.message.command = std::move(request.command);
    call.message.payload.data = std::move(request.args_json);
    call.message.window_label = std::move(request.window_label);
    call.message.app = app ? std::move(app) : std::make_shared<const AppHooks>();
    return call;
}

shell::InvokeHandler make_invoke_handler(AppHooksPtr app) {
    if (!app) app = std::make_shared<const AppHooks>();
    return [app](shell::InvokeRequest request, shell::InvokeReply reply) {
        // Keep a way to answer a refused name: the call (and its reply) is consumed by dispatch.
        auto name = request.command;
        auto shared_reply = std::make_shared<shell::InvokeReply>(std::move(reply));
        auto forward = [shared_reply](shell::InvokeAnswer answer) {
            (*shared_reply)(std::move(answer));
        };
        if (!dispatch_command(make_command_call(std::move(request), forward, app))) {
            (*shared_reply)(shell::InvokeAnswer::fail(command_not_found_text(name)));
        }
    };
}

}  // namespace tervix::app
