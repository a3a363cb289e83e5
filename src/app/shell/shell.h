// The desktop shell as the application sees it: the application handle (a table of the shell's
// operations, so tests can stand in a fake), window events, and the start of the shell in one of
// its two modes: native (GTK windows with a web view on the loopback pages) or browser (no
// windows; the address is printed and any browser, headless Chromium in the tests, opens it).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/assets.h"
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

// --- Starting the shell --------------------------------------------------------------------

enum class ShellMode { Native, Browser };

struct ShellConfig {
    AssetTable assets;
    ShellMode mode = ShellMode::Browser;
    std::uint16_t preferred_port = 0;  // 0: ephemeral
    std::string paths_json = "{}";     // handed to the pages (paths API)
    std::string website_data_dir;      // native mode: persistent page storage
    std::string window_state_file;     // native mode: ".window-state.json"; empty keeps none
    std::uint32_t window_state_flags = 0;
    InvokeHandler on_invoke;
    WindowEventHandler on_window_event;
    // Called once on the main thread with the handle, before the first window opens.
    std::function<void(const AppHandle&)> setup;
    // The first window: label "main" unless the caller says otherwise.
    WindowSpec main_window;
    // Browser mode: where the address line goes (stdout in the program).
    std::function<void(const std::string& address)> announce;
};

// The native mode (GTK + WebKitGTK windows) lives in its own library, "app/shell/native.h", which
// only the program links, so the programs that never open a window don't load the toolkit. The
// program installs it before the shell starts; a null `run` (a build without the toolkit) leaves
// browser mode only.
using NativeShellRun = std::expected<int, std::string> (*)(ShellConfig config);
void install_native_shell(NativeShellRun run);

// True when the native mode is installed.
bool native_mode_available();

// Native when the build has it and a display is reachable (DISPLAY or WAYLAND_DISPLAY), unless
// TERVIX_SHELL is "browser"; "native" insists on native mode.
ShellMode choose_shell_mode();

// Starts the page server and the chosen mode, opens the main window (native) or announces the
// address (browser), and runs the event loop on the calling thread until an exit is requested.
// Returns the exit code, or the error that kept the shell from starting.
std::expected<int, std::string> run_shell(ShellConfig config);

}  // namespace tervix::shell
