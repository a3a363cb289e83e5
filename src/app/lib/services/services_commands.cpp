// The Services group: assistant, updates, pop-outs, docs, scripts, local API and share. Built so
// far: the local API's start and its answers from the UI, cancelling an operation, the user
// guide's pages and pictures, the console's log lines, and the auxiliary windows (the detached
// node-graph window and the pop-outs), and the LAN share's render folder, start and gallery
// folder, the script files and the Python console, the model updates, web links and the
// assistant.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/api/local_api.h"
#include "app/assistant/commands.h"
#include "app/lib/frame/app_handle.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/frame/progress.h"
#include "app/lib/services/console_log_cmd.h"
#include "app/lib/services/docs.h"
#include "app/lib/services/script_files.h"
#include "app/lib/services/share_commands.h"
#include "app/lib/services/update_commands.h"
#include "app/lib/services/windows.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

// ---- the local API ----

CommandTask task_api_start(CallMessage message) {
    // Named bodies: g++ 12 mishandles temporaries inside a co_await expression.
    auto body = [app = message.app] { return start_local_api(app); };
    auto started = co_await run_blocking(std::move(body));
    if (!started) co_return std::unexpected(started.error());
    co_return CommandValue::json(fmt::format("{{\"port\":{},\"token\":{}}}", started->port,
                                             json::json_string_literal(started->token)));
}

using ApiRespondArgs = ArgList<Arg<"id", &command_arg_u64>, Arg<"result", &command_arg_json_value>>;

CommandTask task_api_respond(CallMessage message) {
    auto id = ApiRespondArgs::read<"id">(message);
    if (!id) co_return std::unexpected(id.error());
    auto result = ApiRespondArgs::read<"result">(message);
    if (!result) co_return std::unexpected(result.error());
    auto body = [id = *id, answer = std::move(*result)]() mutable {
        deliver_api_answer(id, std::move(answer));
    };
    co_await run_blocking(std::move(body));
    co_return CommandValue::null();
}

// ---- operations ----

// Marks the operation token `id` cancelled on the blocking pool; always answers null.
using CancelOperationArgs = ArgList<Arg<"id", &command_arg_string>>;

CommandTask task_cancel_operation(CallMessage message) {
    auto id = CancelOperationArgs::read<"id">(message);
    if (!id) co_return std::unexpected(id.error());
    // A named body: g++ 12 mishandles temporaries inside a co_await expression.
    auto body = [token = std::move(*id)] { mark_operation_canceled(token); };
    co_await run_blocking(std::move(body));
    co_return CommandValue::null();
}

// ---- the auxiliary windows (the application handle comes from the start-up cell) ----

CommandResult open_result(const std::expected<WindowOpenResult, std::string>& opened) {
    if (!opened) return std::unexpected(opened.error());
    return CommandValue::json(window_open_result_json(*opened));
}

std::expected<shell::AppHandle, std::string> app_handle() {
    shell::AppHandle app = global_app_handle();
    if (!app) return std::unexpected(std::string("the application handle is not available"));
    return app;
}

// The build waits for the main thread, so it runs on the blocking pool rather than holding a
// runtime worker. (Kept out of the command coroutines: g++ 12 mishandles lambda temporaries
// inside a co_await expression.)
CommandTask open_on_blocking_pool(shell::AppHandle app, AppWindowRequest request) {
    std::function<std::expected<WindowOpenResult, std::string>()> work = [app, request] {
        return open_window_on_main(app, request);
    };
    std::expected<WindowOpenResult, std::string> opened = co_await run_blocking(std::move(work));
    co_return open_result(opened);
}

CommandTask task_open_graph_window(CallMessage) {
    auto app = app_handle();
    if (!app) co_return std::unexpected(app.error());
    AppWindowRequest request{"graph", "Tervix Graph", 1100, 760, std::nullopt, std::nullopt};
    co_return co_await open_on_blocking_pool(std::move(*app), std::move(request));
}

// x and y: any number; null or missing both mean absent.
using OpenPopoutArgs =
    ArgList<Arg<"label", &command_arg_string>, Arg<"title", &command_arg_string>,
            Arg<"width", &command_arg_f64>, Arg<"height", &command_arg_f64>,
            Arg<"x", &optional_arg<&command_arg_f64>>, Arg<"y", &optional_arg<&command_arg_f64>>>;

CommandTask task_open_popout(CallMessage message) {
    auto label = OpenPopoutArgs::read<"label">(message);
    if (!label) co_return std::unexpected(label.error());
    auto title = OpenPopoutArgs::read<"title">(message);
    if (!title) co_return std::unexpected(title.error());
    auto width = OpenPopoutArgs::read<"width">(message);
    if (!width) co_return std::unexpected(width.error());
    auto height = OpenPopoutArgs::read<"height">(message);
    if (!height) co_return std::unexpected(height.error());
    auto x = OpenPopoutArgs::read<"x">(message);
    if (!x) co_return std::unexpected(x.error());
    auto y = OpenPopoutArgs::read<"y">(message);
    if (!y) co_return std::unexpected(y.error());
    auto app = app_handle();
    if (!app) co_return std::unexpected(app.error());
    AppWindowRequest request{*label, *title, *width, *height, *x, *y};
    co_return co_await open_on_blocking_pool(std::move(*app), std::move(request));
}

using ClosePopoutArgs = ArgList<Arg<"label", &command_arg_string>>;

CommandTask task_close_popout(CallMessage message) {
    auto label = ClosePopoutArgs::read<"label">(message);
    if (!label) co_return std::unexpected(label.error());
    auto app = app_handle();
    if (!app) co_return std::unexpected(app.error());
    if (auto closed = close_popout(**app, *label); !closed)
        co_return std::unexpected(closed.error());
    co_return CommandValue::null();
}

CommandTask task_close_graph_window(CallMessage) {
    auto app = app_handle();
    if (!app) co_return std::unexpected(app.error());
    if (auto closed = close_popout(**app, "graph"); !closed)
        co_return std::unexpected(closed.error());
    co_return CommandValue::null();
}

// ---- the rows ----

constexpr CommandGroup kServicesGroup = CommandGroup::Services;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kServicesRows[] = {
    task_command(kServicesGroup, "api_respond", &task_api_respond, &ApiRespondArgs::specs),
    task_command(kServicesGroup, "api_start", &task_api_start),
    task_command(kServicesGroup, "append_console_log", &task_append_console_log, &AppendConsoleLogArgs::specs),
    task_command(kServicesGroup, "assistant_accept_disclaimer", &task_assistant_accept_disclaimer),
    task_command(kServicesGroup, "assistant_acknowledge_model", &task_assistant_acknowledge_model, &AssistantAcknowledgeModelArgs::specs),
    task_command(kServicesGroup, "assistant_chat", &task_assistant_chat, &AssistantChatArgs::specs),
    task_command(kServicesGroup, "assistant_context_length", &task_assistant_context_length, &AssistantContextLengthArgs::specs),
    task_command(kServicesGroup, "assistant_records", &task_assistant_records),
    task_command(kServicesGroup, "assistant_validate", &task_assistant_validate, &AssistantValidateArgs::specs),
    task_command(kServicesGroup, "cancel_operation", &task_cancel_operation, &CancelOperationArgs::specs),
    task_command(kServicesGroup, "close_graph_window", &task_close_graph_window),
    task_command(kServicesGroup, "close_popout", &task_close_popout, &ClosePopoutArgs::specs),
    task_command(kServicesGroup, "list_docs", &task_list_docs),
    task_command(kServicesGroup, "model_update_apply", &task_model_update_apply, &ModelUpdateApplyArgs::specs),
    task_command(kServicesGroup, "model_updates_check", &task_model_updates_check),
    task_command(kServicesGroup, "open_graph_window", &task_open_graph_window),
    task_command(kServicesGroup, "open_popout", &task_open_popout, &OpenPopoutArgs::specs),
    task_command(kServicesGroup, "open_web_url", &task_open_web_url, &OpenWebUrlArgs::specs),
    task_command(kServicesGroup, "pick_script", &task_pick_script),
    task_command(kServicesGroup, "pick_script_save", &task_pick_script_save),
    task_command(kServicesGroup, "py_exec", &task_py_exec, &PyExecArgs::specs),
    task_command(kServicesGroup, "py_run_file", &task_py_run_file, &PyRunFileArgs::specs),
    task_command(kServicesGroup, "read_doc", &task_read_doc, &DocFileArgs::specs),
    task_command(kServicesGroup, "read_doc_asset", &task_read_doc_asset, &DocFileArgs::specs),
    task_command(kServicesGroup, "read_script", &task_read_script, &ReadScriptArgs::specs),
    task_command(kServicesGroup, "serve_cache_dir", &task_serve_cache_dir),
    task_command(kServicesGroup, "serve_start", &task_serve_start, &ServeStartArgs::specs),
    task_command(kServicesGroup, "write_gallery", &task_write_gallery, &WriteGalleryArgs::specs),
    task_command(kServicesGroup, "write_script", &task_write_script, &WriteScriptArgs::specs),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> services_group_commands() {
    return kServicesRows;
}

}  // namespace tervix::app
