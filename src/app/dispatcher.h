// The IPC command dispatcher: every page call of one of the program's commands enters here.
// A synchronous command runs on the calling thread; an asynchronous one becomes a coroutine task
// on the command runtime and answers later. The dispatcher reads no argument and holds no state.
#pragma once

#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/shell/ipc.h"

namespace tervix::app {

// ---- dispatch ----

// True: the name is a command (it has answered, or will answer, through the call's reply).
// False: not a command; the call was discarded unanswered.
bool dispatch_command(CommandCall call);

// Runs the task on the command runtime and settles `reply` with its outcome; nothing waits for
// it and nothing can cancel it. An exception escaping the task becomes its error text.
void start_command_task(ReplyChannel reply, CommandTask task);

// "Command <name> not found", the answer to a name that is not a command (a long name cut).
std::string command_not_found_text(std::string_view name);
// "<name> is not built yet", the answer of a listed command whose subsystem has not landed.
std::string not_built_text(std::string_view name);

// The shell's handler for the program's commands: builds the call and dispatches it, answering
// "Command <name> not found" itself when the name is not a command.
shell::InvokeHandler make_invoke_handler(AppHooksPtr app);

// Builds a call from a shell request (tests and the shell use this).
CommandCall make_command_call(shell::InvokeRequest request, shell::InvokeReply reply,
                              AppHooksPtr app);

}  // namespace tervix::app
