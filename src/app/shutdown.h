// The one way the windowed application ends: the catalog is checkpointed and closed, then a
// shutdown thread destroys every window, waits a bounded time for them to go and asks the event
// loop to end the process with exit code 0.
#pragma once

#include <atomic>
#include <chrono>

#include "app/shell/handle.h"

namespace tervix::app {

struct ShutdownTimings {
    std::chrono::milliseconds poll{20};        // between looks at the window list
    std::chrono::milliseconds deadline{2000};  // windows that will not go are left after this
    std::chrono::milliseconds settle{300};     // before the exit request
};

// The process-wide shutdown flag: false at start, set once, never cleared.
std::atomic<bool>& process_shutdown_flag();

// Starts the shutdown thread the first time it is called (per flag); later calls do nothing.
// Returns true when this call started it.
bool begin_shutdown(const shell::AppHandle& app, std::atomic<bool>& flag = process_shutdown_flag(),
                    ShutdownTimings timings = {});

// The body of the shutdown thread: destroy every window, poll until none is left or the
// deadline passes, settle, then ask the event loop to exit with 0; when that request cannot be
// delivered, clean up and end the process directly with code 0.
void shutdown(const shell::AppHandle& app, ShutdownTimings timings = {});

// Flushes standard output and error and ends the process with `code` at once (no static
// destructors run while other threads may still be working).
[[noreturn]] void end_process(int code);

}  // namespace tervix::app
