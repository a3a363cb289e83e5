/*
 * Turns a window operation named by a page into a call on the shell's operations, and runs the
 * queue that carries work to the thread sitting in run(). A page's request is looked up by name in
 * a table, run at once on the calling thread, and its result passed to the reply as JSON or an
 * error. The queue is separate: other threads add tasks under its mutex and wake run(), which
 * takes them one at a time until an exit code is set.
 */
#include "app/shell/window_ops.h"

#include <string_view>

#include <fmt/core.h>

namespace tervix::shell {

namespace {

using OpResult = std::expected<std::string, std::string>;  // JSON text or error
using OpFn = OpResult (*)(const ShellOps&, const std::string&);

// Success carries no value, so the page receives the JSON text null; an error passes through
// unchanged.
OpResult as_null(ShellResult result) {
    if (!result) return std::unexpected(result.error());
    return std::string("null");
}

struct PageWindowOp {
    std::string_view name;
    OpFn run;
};

constexpr PageWindowOp kPageWindowOps[] = {
    {"close", [](const ShellOps& o, const std::string& l) { return as_null(o.close_window(l)); }},
    {"destroy",
     [](const ShellOps& o, const std::string& l) { return as_null(o.destroy_window(l)); }},
    {"minimize", [](const ShellOps& o, const std::string& l) { return as_null(o.minimize(l)); }},
    {"maximize",
     [](const ShellOps& o, const std::string& l) { return as_null(o.set_maximized(l, true)); }},
    {"unmaximize",
     [](const ShellOps& o, const std::string& l) { return as_null(o.set_maximized(l, false)); }},
    {"toggleMaximize",
     [](const ShellOps& o, const std::string& l) {
         // A failed query counts as not maximized, so the toggle then tries to maximize and the
         // page gets that call's result, not the query's error.
         const auto now = o.is_maximized(l);
         return as_null(o.set_maximized(l, !(now && *now)));
     }},
    {"isMaximized",
     [](const ShellOps& o, const std::string& l) -> OpResult {
         const auto now = o.is_maximized(l);
         if (!now) return std::unexpected(now.error());
         return std::string(*now ? "true" : "false");
     }},
    {"show", [](const ShellOps& o, const std::string& l) { return as_null(o.show_window(l)); }},
    {"setFocus",
     [](const ShellOps& o, const std::string& l) { return as_null(o.focus_window(l)); }},
    {"startDragging",
     [](const ShellOps& o, const std::string& l) { return as_null(o.start_dragging(l)); }},
};

}  // namespace

std::string window_not_open(const std::string& label) {
    return fmt::format("window {} is not open", label);
}

void run_page_window_op(const ShellOps& ops, const std::string& label, const std::string& op,
                        const std::string& args_json, InvokeReply reply) {
    // Names match exactly, case included, and the reply is called once on either path.
    for (const PageWindowOp& entry : kPageWindowOps) {
        if (entry.name != op) continue;
        OpResult result = entry.run(ops, label);
        reply(result ? InvokeAnswer::ok_json(std::move(*result))
                     : InvokeAnswer::fail(result.error()));
        return;
    }
    reply(InvokeAnswer::fail(fmt::format("unknown window operation \"{}\"", op)));
}

bool MainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Refused from the moment an exit code is set, even before run() has noticed it, since
        // run() would drop the task anyway.
        if (ended_ || exit_code_) return false;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool MainQueue::post_after(Clock::duration delay, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || exit_code_) return false;
        timed_.push_back({Clock::now() + delay, std::move(task)});
    }
    wake_.notify_one();
    return true;
}

bool MainQueue::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        // The first code wins: quit(3) followed by quit(0) makes run() return 3, though both calls
        // return true.
        if (!exit_code_) exit_code_ = code;
    }
    wake_.notify_one();
    return true;
}

int MainQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                // Checked before any task is taken, so an exit discards whatever is still queued
                // or timed.
                if (exit_code_) {
                    ended_ = true;
                    tasks_.clear();
                    timed_.clear();
                    return *exit_code_;
                }
                // Timed tasks that are due join the queue in the order they were posted.
                const auto now = Clock::now();
                std::optional<Clock::time_point> next;
                // The list is unsorted, hence the full scan: with tasks due in 5 s and 2 s, next
                // ends up as the one 2 s away.
                for (auto it = timed_.begin(); it != timed_.end();) {
                    if (it->due <= now) {
                        tasks_.push_back(std::move(it->task));
                        it = timed_.erase(it);
                    } else {
                        if (!next || it->due < *next) next = it->due;
                        ++it;
                    }
                }
                if (!tasks_.empty()) break;
                if (next) {
                    // A new post or quit also ends this wait, and the loop then works everything
                    // out again, so an early wake does no harm.
                    wake_.wait_until(lock, *next);
                } else {
                    wake_.wait(lock);
                }
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so a task may itself post or quit without deadlock.
        task();
    }
}

}  // namespace tervix::shell
