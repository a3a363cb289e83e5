// The coroutine type of asynchronous command bodies, and the one wait they make off the command
// runtime: a body on the blocking pool. A task starts only when awaited (or spawned by the
// runtime) and carries a value or an exception back to its awaiter. Resumptions after a wait go
// through the command runtime that was running the task, so command code never blocks one of its
// workers. This header is light on purpose: every command file includes it, and the event loop
// behind it stays in runtime.cpp.
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tervix::app {

class BlockingPool;  // app/lib/frame/blocking_pool.h
class Runtime;       // app/lib/frame/runtime.h

// ---- resuming on a runtime ----

// The runtime whose worker is running the calling thread; null on any other thread.
Runtime* current_runtime();
// Resumes `task` on one of `runtime`'s workers (the process-wide command runtime when null).
// Never resumes inline.
void resume_on_runtime(Runtime* runtime, std::coroutine_handle<> task);
// Queues `job` on `pool` (BlockingPool::post without its header).
void post_blocking_job(BlockingPool& pool, std::move_only_function<void()> job);
// The process-wide command runtime's blocking pool.
BlockingPool& command_blocking_pool();

// ---- the task type ----

template <class T = void>
class Task;

namespace task_detail {

// Who resumes the awaiter. The awaiter starts the task inside its await_suspend; whichever of the
// two comes second, the awaiter returning from the start or the task reaching its end, decides:
// a task that ends before the start returns lets the awaiter go on without suspending, so a loop
// awaiting tasks that finish at once runs in constant stack (no reliance on tail calls, which
// debug and sanitizer builds do not make); a task that ends later resumes its awaiter itself.
struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> done) const noexcept {
        auto& promise = done.promise();
        const std::coroutine_handle<> next = promise.continuation;
        // The awaiter may destroy this frame as soon as it runs: nothing here touches the frame
        // after the resume.
        if (next && promise.second.exchange(true, std::memory_order_acq_rel)) next.resume();
    }
    void await_resume() const noexcept {}
};

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    std::atomic<bool> second{false};

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;
    void return_value(T result) { value.emplace(std::move(result)); }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void take() const {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace task_detail

// A lazily started coroutine producing a T. Move-only; destroying it destroys the coroutine.
// Awaited once: `co_await std::move(task)` starts it and gives its value or rethrows its
// exception.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = task_detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) noexcept : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool valid() const noexcept { return static_cast<bool>(handle_); }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
        auto& promise = handle_.promise();
        promise.continuation = awaiting;
        handle_.resume();
        // False: the task has ended already, so the awaiter goes on now.
        return !promise.second.exchange(true, std::memory_order_acq_rel);
    }
    T await_resume() { return handle_.promise().take(); }

private:
    Handle handle_;
};

namespace task_detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace task_detail

// ---- bodies on the blocking pool ----

// The awaitable of run_blocking: runs the body on the pool and resumes the awaiting task on its
// runtime with the body's result; an exception thrown by the body is rethrown in the task.
template <class F>
class BlockingCall {
public:
    using Result = std::invoke_result_t<F&>;

    BlockingCall(BlockingPool& pool, F fn) : pool_(&pool), fn_(std::move(fn)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        Runtime* runtime = current_runtime();
        // Nothing of this object may be touched after the post: the body may finish and the
        // task resume (and destroy it) before post returns.
        post_blocking_job(*pool_, [this, runtime, awaiting] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn_();
                    slot_.template emplace<1>();
                } else {
                    slot_.template emplace<1>(fn_());
                }
            } catch (...) {
                slot_.template emplace<2>(std::current_exception());
            }
            resume_on_runtime(runtime, awaiting);
        });
    }
    Result await_resume() {
        if (slot_.index() == 2) std::rethrow_exception(std::get<2>(slot_));
        if constexpr (!std::is_void_v<Result>) return std::move(std::get<1>(slot_));
    }

private:
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    BlockingPool* pool_;
    F fn_;
    std::variant<std::monostate, Value, std::exception_ptr> slot_;
};

// Runs `fn` on `pool`; awaiting the result suspends the task until fn has returned.
template <class F>
BlockingCall<F> run_blocking(BlockingPool& pool, F fn) {
    return BlockingCall<F>(pool, std::move(fn));
}

// The same on the process-wide runtime's blocking pool.
template <class F>
BlockingCall<F> run_blocking(F fn) {
    return BlockingCall<F>(command_blocking_pool(), std::move(fn));
}

}  // namespace tervix::app
