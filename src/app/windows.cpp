/*
 * Opens, raises and closes secondary application windows by label. An open command checks its
 * arguments, packs them into a request and hands that to the blocking pool; there the thread looks
 * for an open window with the label and otherwise passes a build step to the main thread and waits
 * on a future for its answer. A label identifies one window, so opening it again raises the window
 * that exists. Closing goes to the shell directly from the command, and errors travel back as
 * strings in the expected results.
 */
#include "app/windows.h"
#include "base/json_write.h"

#include <algorithm>
#include <future>
#include <vector>

#include "app/args.h"
#include "app/startup.h"

namespace tervix::app {

namespace {

bool window_open(const shell::ShellOps& app, const std::string& label) {
    const auto labels = app.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Focusing is tried even when showing failed, and neither failure becomes an error: the window
// exists, so the result says so and the failures go into its note.
WindowOpenResult raise_window(const shell::ShellOps& app, const std::string& label) {
    const shell::ShellResult shown = app.show_window(label);
    const shell::ShellResult focused = app.focus_window(label);
    return WindowOpenResult{true, show_focus_outcome(shown, focused)};
}

ArgumentRequest arg(const CallMessage& message, std::string_view key) {
    return ArgumentRequest{message.command, key, message};
}

// x and y: any number; null or missing both mean absent.
ArgResult<std::optional<double>> optional_f64(const CallMessage& message, std::string_view key) {
    auto value = command_arg_json_value(arg(message, key));
    if (!value) {
        // Absence is recognised by the wording of the error, so changing that text in the argument
        // reader would turn an omitted x or y into a failed command.
        if (value.error().find("missing required key") != std::string::npos) return std::nullopt;
        return std::unexpected(value.error());
    }
    if (value->is_null()) return std::nullopt;
    auto number = command_arg_f64(arg(message, key));
    if (!number) return std::unexpected(number.error());
    return *number;
}

CommandResult open_result(const std::expected<WindowOpenResult, std::string>& opened) {
    if (!opened) return std::unexpected(opened.error());
    return CommandValue::json(window_open_result_json(*opened));
}

std::expected<shell::AppHandle, std::string> handle_for(const CallMessage&) {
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

}  // namespace

std::string window_open_result_json(const WindowOpenResult& result) {
    return std::string("{\"existed\":") + (result.existed ? "true" : "false") + ",\"note\":" +
           (result.note ? json::json_string_literal(*result.note) : std::string("null")) + "}";
}

shell::WindowSpec app_window_spec(const AppWindowRequest& request) {
    shell::WindowSpec spec;
    spec.label = request.label;
    spec.title = request.title;
    spec.width = request.width;
    spec.height = request.height;
    spec.min_width = kAppWindowMinWidth;
    spec.min_height = kAppWindowMinHeight;
    // Built hidden; build_app_window shows the window after the build if it is still not visible
    // then.
    spec.visible = false;
    spec.decorations = false;
    spec.page = "/index.html";
    // A position needs both coordinates; with one alone neither is set here. Negative values
    // become 0, so x -50 with y 30 gives 0 and 30.
    if (request.x && request.y) {
        spec.x = std::max(*request.x, 0.0);
        spec.y = std::max(*request.y, 0.0);
    }
    return spec;
}

// With both failing, the note reads like "could not be shown: A; could not be focused: B"; with
// neither failing there is no note at all.
std::optional<std::string> show_focus_outcome(const shell::ShellResult& shown,
                                              const shell::ShellResult& focused) {
    std::vector<std::string> parts;
    if (!shown) parts.push_back("could not be shown: " + shown.error());
    if (!focused) parts.push_back("could not be focused: " + focused.error());
    if (parts.empty()) return std::nullopt;
    std::string note = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) note += "; " + parts[i];
    return note;
}

// Calls `answer` exactly once on every path and before returning. open_window_on_main relies on
// both: its callback sets a promise, which throws on a second value, and captures by reference.
void build_app_window(const shell::AppHandle& app, const AppWindowRequest& request,
                      const WindowOpenReply& answer) {
    // Asked again although open_window_on_main asked already: another request may have built the
    // same label while this step waited for the main thread.
    if (window_open(*app, request.label)) {
        answer(raise_window(*app, request.label));
        return;
    }
    if (auto built = app->build_window(app_window_spec(request)); !built) {
        answer(std::unexpected(built.error()));
        return;
    }
    if (const auto visible = app->is_visible(request.label); visible && !*visible) {
        (void)app->show_window(request.label);
        (void)app->focus_window(request.label);
    }
    answer(WindowOpenResult{false, std::nullopt});
}

std::expected<WindowOpenResult, std::string> open_window_on_main(const shell::AppHandle& app,
                                                                 const AppWindowRequest& request) {
    if (window_open(*app, request.label)) return raise_window(*app, request.label);
    // A std::promise cannot be copied, so a shared pointer holds it and keeps the lambda copyable.
    // The future has to be taken before the pointer is moved into the step.
    auto promise = std::make_shared<std::promise<std::expected<WindowOpenResult, std::string>>>();
    auto future = promise->get_future();
    // The step owns the promise: when the main thread drops the step unrun, the promise breaks.
    auto step = [app, request, promise = std::move(promise)]() mutable {
        build_app_window(app, request, [&](std::expected<WindowOpenResult, std::string> result) {
            promise->set_value(std::move(result));
        });
        promise.reset();
    };
    if (auto handed = app->run_on_main(std::move(step)); !handed)
        return std::unexpected(handed.error());
    try {
        // Blocks until the step answers. A step destroyed without answering surfaces as the
        // broken-promise future_error caught below.
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("window build reported nothing"));
    }
}

std::expected<void, std::string> close_popout(const shell::ShellOps& app,
                                              const std::string& label) {
    // Closing a window that is not open counts as success, so a repeated close is not an error.
    if (!window_open(app, label)) return {};
    return app.close_window(label);
}

CommandTask task_open_graph_window(CallMessage message) {
    auto app = handle_for(message);
    if (!app) co_return std::unexpected(app.error());
    AppWindowRequest request{"graph", "Tervix Graph", 1100, 760, std::nullopt, std::nullopt};
    co_return co_await open_on_blocking_pool(std::move(*app), std::move(request));
}

CommandTask task_open_popout(CallMessage message) {
    // Arguments are read in turn and the first bad one ends the command, before any window is
    // touched.
    auto label = command_arg_string(arg(message, "label"));
    if (!label) co_return std::unexpected(label.error());
    auto title = command_arg_string(arg(message, "title"));
    if (!title) co_return std::unexpected(title.error());
    auto width = command_arg_f64(arg(message, "width"));
    if (!width) co_return std::unexpected(width.error());
    auto height = command_arg_f64(arg(message, "height"));
    if (!height) co_return std::unexpected(height.error());
    auto x = optional_f64(message, "x");
    if (!x) co_return std::unexpected(x.error());
    auto y = optional_f64(message, "y");
    if (!y) co_return std::unexpected(y.error());
    auto app = handle_for(message);
    if (!app) co_return std::unexpected(app.error());
    AppWindowRequest request{*label, *title, *width, *height, *x, *y};
    co_return co_await open_on_blocking_pool(std::move(*app), std::move(request));
}

CommandTask task_close_popout(CallMessage message) {
    auto label = command_arg_string(arg(message, "label"));
    if (!label) co_return std::unexpected(label.error());
    auto app = handle_for(message);
    if (!app) co_return std::unexpected(app.error());
    if (auto closed = close_popout(**app, *label); !closed)
        co_return std::unexpected(closed.error());
    co_return CommandValue::null();
}

CommandTask task_close_graph_window(CallMessage message) {
    auto app = handle_for(message);
    if (!app) co_return std::unexpected(app.error());
    // The label has to stay the same as the one task_open_graph_window uses.
    if (auto closed = close_popout(**app, "graph"); !closed)
        co_return std::unexpected(closed.error());
    co_return CommandValue::null();
}

}  // namespace tervix::app
