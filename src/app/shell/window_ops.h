// Internal to the shell: the operations a page may ask of its own window, as one table, and
// the small blocking main-thread queue that stands in for an event loop in browser mode.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell.h"

namespace tervix::shell {

// Runs the page's window operation `op` on window `label` with the handle's operations and
// answers the reply (JSON null, a JSON boolean, or the error text). Unknown ops are refused.
void run_page_window_op(const ShellOps& ops, const std::string& label, const std::string& op,
                        const std::string& args_json, InvokeReply reply);

// A queue of tasks drained by the thread that calls run(); quit() ends run() with a code.
class MainQueue {
public:
    using Clock = std::chrono::steady_clock;

    // False once the queue has ended.
    bool post(std::function<void()> task);
    // Runs `task` once `delay` has passed (after the tasks already due); false once ended.
    bool post_after(Clock::duration delay, std::function<void()> task);
    bool quit(int code);
    int run();

private:
    struct Timed {
        Clock::time_point due;
        std::function<void()> task;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Timed> timed_;  // in the order posted; few at a time, so searched
    std::optional<int> exit_code_;
    bool ended_ = false;
};

// "window {label} is not open"
std::string window_not_open(const std::string& label);

}  // namespace tervix::shell
