// The async command runtime: command tasks are C++20 coroutines on a multi-threaded Boost.Asio
// context; bodies that wait (locks, dialogs, cameras, file copies) move to a growable blocking
// pool; heavy preview-side work is serialised by the render gate, a first-in-first-out async lock.
// Pixel work never runs here directly: it goes to the engine's data-parallel pool.
#pragma once

// g++ 12 needs <utility> before asio's awaitable header.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace tervix::app {

namespace asio = boost::asio;

// ---- blocking pool ----

// Most threads the blocking pool starts; jobs beyond that wait in its queue.
inline constexpr std::size_t kMaxBlockingThreads = 512;
// An idle blocking thread ends after this long without work.
inline constexpr std::chrono::milliseconds kBlockingIdleTimeout{10'000};

// A pool that starts a new thread whenever a job arrives and no thread is idle (up to a limit),
// and lets threads go after an idle spell. Jobs run in the order they were posted.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = kMaxBlockingThreads,
                          std::chrono::milliseconds idle_timeout = kBlockingIdleTimeout);
    ~BlockingPool();  // lets queued jobs finish, then waits for every thread to end
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues one job; never blocks. A job must not throw (run_blocking catches for its callers).
    void post(std::move_only_function<void()> job);
    // Threads alive now (running or idle).
    std::size_t thread_count() const;

private:
    void worker();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_timeout_;
};

// ---- async runtime ----

// An io_context run by a fixed set of worker threads, with its blocking pool.
class Runtime {
public:
    // `workers` 0 means max(2, hardware threads).
    explicit Runtime(unsigned workers = 0);
    ~Runtime();  // stops the context and joins its workers; unfinished tasks are dropped
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }
    BlockingPool& blocking() { return blocking_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    BlockingPool blocking_;
    std::vector<std::thread> workers_;
};

// The process-wide runtime of the command tasks, started on first use and never torn down.
Runtime& command_runtime();

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor with fn's result;
// an exception thrown by fn is rethrown in the coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F fn) {
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>>;
    auto initiate = [&pool, fn = std::move(fn)](auto handler) mutable {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        pool.post(
            [fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
                std::exception_ptr error;
                Slot slot;
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn();
                    } else {
                        slot.emplace(fn());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                auto executor = work.get_executor();
                asio::post(executor,
                           [handler = std::move(handler), error, slot = std::move(slot)]() mutable {
                               std::move(handler)(error, std::move(slot));
                           });
            });
    };
    Slot slot = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                              void(std::exception_ptr, Slot)>(std::move(initiate),
                                                                              asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*slot);
}

// The same on the process-wide runtime's blocking pool.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
    return run_blocking(command_runtime().blocking(), std::move(fn));
}

// ---- render gate ----

// A first-in-first-out lock shared by async tasks and blocking threads: waiters get the gate in
// the order they asked for it, and a release hands it straight to the first waiter.
class RenderGate {
public:
    // Holding a guard holds the gate; destroying (or resetting) it releases the gate.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                reset();
                gate_ = std::exchange(other.gate_, nullptr);
            }
            return *this;
        }
        ~Guard() { reset(); }
        void reset();
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        friend class RenderGate;
        explicit Guard(RenderGate* gate) : gate_(gate) {}
        RenderGate* gate_ = nullptr;
    };

    RenderGate() = default;
    RenderGate(const RenderGate&) = delete;
    RenderGate& operator=(const RenderGate&) = delete;

    // Waits on the async side without blocking a worker.
    asio::awaitable<Guard> lock();
    // Waits on the calling thread (blocking-pool bodies that re-acquire after a decode).
    Guard lock_blocking();
    // Takes the gate only when it is free and nobody waits.
    std::optional<Guard> try_lock();
    bool is_locked() const;
    std::size_t waiting() const;

private:
    // Returns true when the gate was free (now taken); otherwise queues `wake`, which runs with
    // the gate already handed over.
    bool acquire_or_queue(std::move_only_function<void()> wake);
    void release();

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<std::move_only_function<void()>> waiters_;
};

// The process-wide gate of heavy preview-side commands.
RenderGate& render_gate();
// Waits for the process-wide render gate on the async side.
asio::awaitable<RenderGate::Guard> lock_render_gate();

}  // namespace tervix::app
