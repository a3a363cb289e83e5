// Windowed start-up: the memory budget, the shell with its dialog and window-state plugins, the
// Session and the CatalogState, the setup hook, the command handler and the window-event
// handler, the embedded pages, and the event loop, in that order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/app_handle.h"
#include "app/lib/library/session.h"
#include "app/shell/assets.h"
#include "app/shell/shell.h"

namespace tervix::app {

// ---- the setup hook ----

// Where start-up's console lines go.
using ConsoleSink = std::function<void(const std::string& line)>;

// Called once on the main thread with the handle: TERVIX_DEBUG (`tervix_debug`, null when unset)
// set, non-empty and not "0" turns debug logging on and writes "debug logging on from
// TERVIX_DEBUG at launch"; the handle goes into the cell; the memory budget is touched once
// more; then "=== app start ===".
void app_setup(const shell::AppHandle& app, const char* tervix_debug, const ConsoleSink& console);

// The value of TERVIX_DEBUG turns debug logging on: present, valid UTF-8, non-empty and not "0".
bool debug_from_environment(const char* tervix_debug);

// Sends the slow-lock debug lines ("lock: <name> waited <ms>ms at <location>", "... held ...") to
// `console` while debug logging is on at the moment of the line; an empty console drops them.
void install_lock_log(const ConsoleSink& console);

// ---- start-up ----

// The shared states of the windowed application.
struct AppStates {
    std::shared_ptr<SessionState> session;
    std::shared_ptr<CatalogState> catalog;
};

// Everything the event loop needs, built in start-up order.
struct PreparedApp {
    AppStates states;
    shell::ShellConfig shell;
};

// The states of the running application, for code that reaches them without a call (empty
// members before start-up has built them).
AppStates current_app_states();

// The steps before the event loop, each reported to `trace` by name as it completes (from the
// catalog state on, slow-lock lines go to the pages as debug log events while debug logging is
// on, never to `console` or standard error):
// "memory budget", "shell builder", "dialog plugin", "window-state plugin", "session",
// "catalog state", "setup hook", "command handler", "window events", "assets", "context".
// The context (the shell's configuration) is built on a thread with an 8 MiB stack.
PreparedApp prepare_app(shell::AssetTable assets, const ConsoleSink& console,
                        const std::function<void(std::string_view step)>& trace = {});

// The hooks commands reach through their call (emit, quit, the snap-layout button), wired to the
// cell's handle and the states.
AppHooksPtr make_app_hooks(const AppStates& states);

// ---- ending ----

// The one orderly end of the windowed application, whichever road leads there (`quit_app`, the
// destruction of the window "main", SIGTERM, SIGINT): the local API stops (its discovery file
// goes with it), the catalog is checkpointed and closed, then the shutdown thread starts once.
// Without a handle (a signal before the shell is up) the process ends at once with code 0 after
// the checkpoint.
void begin_app_exit(const shell::AppHandle& app, const std::shared_ptr<CatalogState>& catalog);

// Routes SIGTERM and SIGINT to `on_signal`, run on a thread of its own: the handler itself only
// writes the signal's number into a close-on-exec pipe. A further signal while the first one's
// exit is under way ends the process at once with 128 + its number. Installed once per process;
// a later call only replaces `on_signal`.
void install_exit_signals(std::function<void(int signal)> on_signal);

// ---- leftovers of earlier runs ----

// Removes the temporary files that manifest writes of the photo trash left behind in the trash
// folders of the active catalog's folders, and that sidecar writes left in the folders themselves
// (a run that ended between writing a temporary and renaming it). Read-only on the catalog;
// answers how many files were removed.
std::size_t remove_stale_catalog_folder_temporaries(const std::filesystem::path& app_data);
// Settles, against the catalog, the moves into the trash that a run ended between their steps, in
// the trash folders of the active catalog's folders (finish_interrupted_trash_moves); the catalog
// is opened only where an index holds a pending entry. Problems go to the console log.
void finish_interrupted_trash_moves_at_start(const AppHooks& app,
                                             const std::filesystem::path& app_data);

// Runs the windowed application on the main thread; ends the process itself.
[[noreturn]] void run_app(shell::AssetTable assets);

}  // namespace tervix::app
