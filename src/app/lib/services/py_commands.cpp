// py_exec, py_run_file and py_reset: the console window's requests to the in-app Python console.
#include <utility>

#include "app/api/local_api.h"
#include "app/lib/frame/args.h"
#include "app/lib/services/script_files.h"
#include "app/py/console.h"

namespace tervix::app {
namespace {

// `read` is the command's declared reader of its one argument.
CommandTask run_console_request(CallMessage message, std::string_view op,
                                ArgResult<std::string> (*read)(const CallMessage&)) {
    auto text = read(message);
    if (!text) co_return std::unexpected(std::move(text.error()));
    // The exchange waits for the interpreter's reply (up to its limit) off the command threads.
    auto body = [app = message.app, op = std::string(op),
                 text = std::move(*text)]() -> CommandResult {
        const py::ApiEndpointSource api = [app] { return start_local_api(app); };
        auto reply = py::run_python_console(api, op, text);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return CommandValue::json(py::console_reply_json(*reply));
    };
    auto running = run_blocking(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace

CommandTask task_py_exec(CallMessage message) {
    return run_console_request(std::move(message), "exec", &PyExecArgs::read<"code">);
}

CommandTask task_py_run_file(CallMessage message) {
    return run_console_request(std::move(message), "run", &PyRunFileArgs::read<"path">);
}

CommandTask task_py_reset(CallMessage) {
    auto body = []() -> CommandResult {
        auto stopped = py::reset_python_console();
        if (!stopped) return std::unexpected(std::move(stopped.error()));
        return CommandValue::null();
    };
    auto running = run_blocking(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
