// Starting the desktop shell in one of its two modes: native (GTK windows with a web view on the
// loopback pages) or browser (no windows; the address is printed and any browser, headless
// Chromium in the tests, opens it). What the application sees of a running shell is its handle
// (app/shell/handle.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "app/shell/assets.h"
#include "app/shell/handle.h"

namespace tervix::shell {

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
