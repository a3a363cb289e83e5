// The async command runtime: command tasks are C++20 coroutines (app/lib/frame/task.h) resumed on a
// multi-threaded Boost.Asio context (held inside runtime.cpp, so no header includes Asio); bodies that wait (locks, dialogs, cameras, file copies) move
// to a growable blocking pool; heavy preview-side work is serialised by the render gate, a
// first-in-first-out async lock. Pixel work never runs here directly: it goes to the engine's
// data-parallel pool. Only the runtime's own sources, the dispatcher and tests include this
// header; commands see app/lib/frame/task.h.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/lib/frame/blocking_pool.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

// ---- async runtime ----

// An io_context run by a fixed set of worker threads, with its blocking pool.
class Runtime {
public:
    // `workers` 0 means max(2, hardware threads).
    explicit Runtime(unsigned workers = 0);
    ~Runtime();  // stops the context and joins its workers; unfinished tasks are dropped
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    BlockingPool& blocking() { return blocking_; }
    // Runs `job` on one of the workers, never inline.
    void post(std::move_only_function<void()> job);

private:
    struct Loop;  // the Asio context and its work guard
    std::unique_ptr<Loop> loop_;
    BlockingPool blocking_;
    std::vector<std::thread> workers_;
};

// The process-wide runtime of the command tasks, started on first use and never torn down.
Runtime& command_runtime();

// ---- starting tasks ----

// What a spawned task ended with: its value, or the exception that escaped it.
template <class T>
struct TaskOutcome {
    std::exception_ptr error;
    std::optional<T> value;  // empty when error is set
};
template <>
struct TaskOutcome<void> {
    std::exception_ptr error;
};

namespace task_detail {

// A coroutine that starts at once and frees itself at its end: the root of a spawned task.
struct Detached {
    struct promise_type {
        Detached get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };
};

template <class T, class Done>
Detached drive(Task<T> task, Done done) {
    TaskOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    task = Task<T>();  // the task's frame ends before its outcome is handed on
    done(std::move(outcome));
}

}  // namespace task_detail

// Starts `task` on one of `runtime`'s workers; `done` receives its outcome on the worker that
// ends it. Nothing waits for the task and nothing can cancel it. `done` must not throw.
template <class T, class Done>
void spawn_task(Runtime& runtime, Task<T> task, Done done) {
    runtime.post([task = std::move(task), done = std::move(done)]() mutable {
        task_detail::drive(std::move(task), std::move(done));
    });
}

}  // namespace tervix::app
