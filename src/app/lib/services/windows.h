// The auxiliary windows: the detached node-graph window and the pop-outs (scopes, takes, colour
// bend, console, tool panels). Every one is a frameless window on the application page; the
// page picks its view from the window's label, so the label is the whole contract. Labels are
// unique: opening an open label raises that window instead of making a second one.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/handle.h"

namespace tervix::app {

struct AppWindowRequest {
    std::string label;
    std::string title;
    double width = 0;  // inner size, logical pixels
    double height = 0;
    std::optional<double> x;  // position, logical pixels; both or neither
    std::optional<double> y;
};

struct WindowOpenResult {
    bool existed = false;
    std::optional<std::string> note;  // why raising an existing window was incomplete
};

inline constexpr double kAppWindowMinWidth = 360;
inline constexpr double kAppWindowMinHeight = 260;

// {"existed":<bool>,"note":<string or null>}
std::string window_open_result_json(const WindowOpenResult& result);

// The build settings of a new auxiliary window: the application page, hidden at first, no
// system decorations, at least 360 x 260, at (max(x, 0), max(y, 0)) when both are given.
shell::WindowSpec app_window_spec(const AppWindowRequest& request);

// The note of a raise: "could not be shown: {}" and "could not be focused: {}" joined with "; ",
// absent when both steps succeeded.
std::optional<std::string> show_focus_outcome(const shell::ShellResult& shown,
                                              const shell::ShellResult& focused);

// Main thread: raises the window with the request's label when it exists, else builds it and
// shows and focuses it when it came up hidden. Answers once through `answer`.
using WindowOpenReply = std::function<void(std::expected<WindowOpenResult, std::string>)>;
void build_app_window(const shell::AppHandle& app, const AppWindowRequest& request,
                      const WindowOpenReply& answer);

// Any thread but the main one: raises an open window directly, otherwise hands the build to the
// main thread and waits for its answer ("window build reported nothing" when the main thread
// drops the step).
std::expected<WindowOpenResult, std::string> open_window_on_main(const shell::AppHandle& app,
                                                                 const AppWindowRequest& request);

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowNotClosedText =
    "the main window cannot be closed as a pop-out";

// Asks the window `label` to close (as the user would); an unknown label changes nothing. The
// main window is refused with kMainWindowNotClosedText.
std::expected<void, std::string> close_popout(const shell::ShellOps& app, const std::string& label);

}  // namespace tervix::app
