/*
 * Ends the application on a detached thread: an atomic flag lets one caller start it, and that
 * thread destroys the windows, polls until they are gone or time is up, and requests exit. When
 * the request is refused, the same thread runs the cleanup hook and ends the process itself.
 */
#include "app/shutdown.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <fmt/core.h>

namespace tervix::app {

std::atomic<bool>& process_shutdown_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool begin_shutdown(const shell::AppHandle& app, std::atomic<bool>& flag, ShutdownTimings timings) {
    // exchange hands back the former value, so of two racing callers just one reads false and goes
    // on.
    if (flag.exchange(true, std::memory_order_seq_cst)) return false;
    try {
        // The detached thread outlives this call, so it holds its own copies of the handle and
        // timings.
        std::thread([app, timings] { shutdown(app, timings); }).detach();
    } catch (const std::system_error&) {
        fmt::print(stderr, "failed to spawn thread\n");
        std::abort();
    }
    return true;
}

void shutdown(const shell::AppHandle& app, ShutdownTimings timings) {
    for (const std::string& label : app->window_labels()) (void)app->destroy_window(label);
    const auto deadline = std::chrono::steady_clock::now() + timings.deadline;
    for (;;) {
        if (app->window_labels().empty()) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(timings.poll);
    }
    // With the default timings, a window that stays open delays the exit request by about 2000 +
    // 300 ms.
    std::this_thread::sleep_for(timings.settle);
    if (!app->request_exit(0)) {
        if (app->cleanup) app->cleanup();
        end_process(0);
    }
}

void end_process(int code) {
    // _exit does not flush stdio buffers, so both streams are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace tervix::app
