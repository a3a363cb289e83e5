/*
 * Opens, raises and closes windows that are identified only by their label, asking the shell for
 * the current labels each time instead of keeping a list. A caller off the main thread enters
 * through open_window_on_main, which raises an open window itself or posts build_app_window to the
 * main thread and blocks on a future for the answer. Both paths share raise_window, whose partial
 * failures become a note and not an error.
 */
#include "app/lib/services/windows.h"
#include "base/json_write.h"

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

namespace tervix::app {

namespace {

// The answer is a snapshot: a window may open or close right after it, which is why
// build_app_window asks again on the main thread.
bool window_open(const shell::ShellOps& app, const std::string& label) {
    const auto labels = app.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Focus is tried even when showing failed, so the note can report both problems.
WindowOpenResult raise_window(const shell::ShellOps& app, const std::string& label) {
    const shell::ShellResult shown = app.show_window(label);
    const shell::ShellResult focused = app.focus_window(label);
    return WindowOpenResult{true, show_focus_outcome(shown, focused)};
}

}  // namespace

// Only the note needs escaping, because it carries error text from the shell. A clean raise gives
// {"existed":true,"note":null}.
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
    // A window built from this spec stays unseen until someone shows it; build_app_window does so
    // after the build.
    spec.visible = false;
    spec.decorations = false;
    spec.page = "/index.html";
    // A lone coordinate is ignored. A request at (-40, 25) is placed at (0, 25).
    if (request.x && request.y) {
        spec.x = std::max(*request.x, 0.0);
        spec.y = std::max(*request.y, 0.0);
    }
    return spec;
}

std::optional<std::string> show_focus_outcome(const shell::ShellResult& shown,
                                              const shell::ShellResult& focused) {
    std::vector<std::string> parts;
    if (!shown) parts.push_back("could not be shown: " + shown.error());
    if (!focused) parts.push_back("could not be focused: " + focused.error());
    if (parts.empty()) return std::nullopt;
    std::string note = parts.front();
    // Starts at 1 because the first part is already in the note; with two failures A and B it
    // reads "could not be shown: A; could not be focused: B".
    for (std::size_t i = 1; i < parts.size(); ++i) note += "; " + parts[i];
    return note;
}

// Each path calls `answer` exactly once and before returning, which open_window_on_main relies on:
// its callback captures locals by reference, and a second set_value on the promise would throw.
void build_app_window(const shell::AppHandle& app, const AppWindowRequest& request,
                      const WindowOpenReply& answer) {
    if (window_open(*app, request.label)) {
        answer(raise_window(*app, request.label));
        return;
    }
    if (auto built = app->build_window(app_window_spec(request)); !built) {
        answer(std::unexpected(built.error()));
        return;
    }
    // Show and focus run only when the query succeeded and said hidden. Their results do not
    // change the answer, since the window has been built by then.
    if (const auto visible = app->is_visible(request.label); visible && !*visible) {
        (void)app->show_window(request.label);
        (void)app->focus_window(request.label);
    }
    answer(WindowOpenResult{false, std::nullopt});
}

// Must not run on the main thread: the wait below would block the very thread that has to run the
// step.
std::expected<WindowOpenResult, std::string> open_window_on_main(const shell::AppHandle& app,
                                                                 const AppWindowRequest& request) {
    if (window_open(*app, request.label)) return raise_window(*app, request.label);
    // A promise can only be moved, so the shared pointer is what keeps the step copyable.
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
    // A promise destroyed without a value makes get() throw future_error, which becomes an
    // ordinary error text here.
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("window build reported nothing"));
    }
}

std::expected<void, std::string> close_popout(const shell::ShellOps& app,
                                              const std::string& label) {
    // Closing the main window ends the program: that is the user's choice, never a command's.
    if (label == kMainWindowLabel) return std::unexpected(std::string(kMainWindowNotClosedText));
    // A window that is already gone counts as closed, so closing twice succeeds.
    if (!window_open(app, label)) return {};
    return app.close_window(label);
}

}  // namespace tervix::app
