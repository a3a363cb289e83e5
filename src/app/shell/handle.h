// The shell as the application sees it: the application handle (a table of the shell's
// operations, so tests can stand in a fake), window records and events, page calls and events
// (ipc.h) and file dialogs (dialogs.h). The command layers include this alone and link
// tervix::shell_handle, never the page server or the windows behind it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/dialogs.h"
#include "app/shell/ipc.h"

namespace tervix::shell {

using ShellResult = std::expected<void, std::string>;

// --- Windows -------------------------------------------------------------------------------

// What a new window is built with. Sizes and positions are logical pixels.
// Every member has its default, so a designated initializer may name only what it changes.
struct WindowSpec {
    std::string label{};
    std::string title{};
    double width = 800;
    double height = 600;
    std::optional<double> x{};  // both given: the position; otherwise the shell places it
    std::optional<double> y{};
    double min_width = 0;
    double min_height = 0;
    bool visible = true;
    bool decorations = false;
    std::string page = "/index.html";  // a path of the page set, never an outside address
};

enum class WindowEventKind { Destroyed, Resized };

// A window has gone, or has a new inner size (physical pixels).
struct WindowEvent {
    std::string label;
    WindowEventKind kind = WindowEventKind::Destroyed;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Runs on the main thread.
using WindowEventHandler = std::function<void(const WindowEvent&)>;

// --- The application handle ----------------------------------------------------------------

// Every operation may be called from any thread unless it says otherwise; window operations on
// a label that is not open fail with "window {label} is not open".
struct ShellOps {
    std::function<std::vector<std::string>()> window_labels;
    std::function<ShellResult(const std::string&)> destroy_window;  // no close-requested event
    std::function<ShellResult(const std::string&)> close_window;    // as if the user closed it
    std::function<std::expected<bool, std::string>(const std::string&)> is_maximized;
    std::function<ShellResult(const std::string&, bool)> set_maximized;
    std::function<ShellResult(const std::string&)> minimize;
    std::function<ShellResult(const std::string&, std::uint32_t, std::uint32_t)>
        set_size;  // physical px
    std::function<std::expected<bool, std::string>(const std::string&)> is_visible;
    std::function<ShellResult(const std::string&)> show_window;
    std::function<ShellResult(const std::string&)> focus_window;
    std::function<ShellResult(const std::string&)> start_dragging;
    // Main thread only.
    std::function<ShellResult(const WindowSpec&)> build_window;
    // Queues a task for the main thread; fails once the event loop has ended.
    std::function<ShellResult(std::function<void()>)> run_on_main;
    EmitEvent emit;
    // Asks the event loop to end with the code; fails when the loop cannot be reached.
    std::function<ShellResult(int)> request_exit;
    // Releases the shell's resources before a direct process exit.
    std::function<void()> cleanup;
    // Asks the user for a path, or for several files (block; never call them on the main
    // thread).
    DialogOps pick_path;
    DialogManyOps pick_paths;
};

using AppHandle = std::shared_ptr<const ShellOps>;

}  // namespace tervix::shell
