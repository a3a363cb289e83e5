/*
 * Runs coroutines on a fixed set of io_context threads, moves waiting work to a pool that grows
 * and shrinks, and serialises holders of the render gate. The pool's workers share one mutex with
 * post and the destructor, and the thread and idle counts under it decide when to start a thread
 * and when shutdown is complete. The gate keeps its own mutex and passes ownership straight from a
 * released guard to the first queued callback, which either posts a coroutine's handler or signals
 * a blocked thread.
 */
#include "app/runtime.h"

#include <algorithm>

namespace tervix::app {

// ---- blocking pool ----

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

// Workers are detached and cannot be joined, so the thread count reaching zero is what tells this
// destructor that they have ended.
BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::post(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    // The new job is part of the size compared below: with one idle thread and one job already
    // queued, 1 >= 2 fails and another thread is started.
    jobs_.push_back(std::move(job));
    // Idle threads outnumbering the queued jobs will pick this one up; otherwise grow.
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        // Counted under the lock before the thread runs, so the destructor also waits for a worker
        // that has not reached its loop yet.
        ++threads_;
        std::thread(&BlockingPool::worker, this).detach();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            // Looked at only when the queue is empty, which is why jobs already posted still run
            // during shutdown.
            if (stopping_) break;
            ++idle_;
            const bool woke =
                wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // The wait returns the predicate's value, so a job that arrives just as the timeout
            // expires is still taken.
            if (!woke) break;  // idle too long
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // captured state dies off the lock
        lock.lock();
    }
    --threads_;
    // The destructor may free the pool as soon as it sees zero; touch nothing after this.
    all_done_.notify_all();
}

// ---- async runtime ----

Runtime::Runtime(unsigned workers) : work_(asio::make_work_guard(context_)) {
    // hardware_concurrency may report 0 when the count is unknown; the lower bound of 2 covers
    // that too.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { context_.run(); });
    }
}

// The joins wait for handlers already running, while queued ones do not start. Members then go in
// reverse order: the blocking pool drains its jobs while context_ still exists, so a job that
// posts its result back has a live executor.
Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) worker.join();
}

Runtime& command_runtime() {
    // Never destroyed: tasks may still be running when the process ends.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

// ---- render gate ----

void RenderGate::Guard::reset() {
    // Clearing the pointer first makes a second reset, or the destructor after a reset, do
    // nothing.
    if (auto* gate = std::exchange(gate_, nullptr)) gate->release();
}

bool RenderGate::acquire_or_queue(std::move_only_function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (!held_) {
        held_ = true;
        return true;
    }
    waiters_.push_back(std::move(wake));
    return false;
}

void RenderGate::release() {
    std::move_only_function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // The gate stays held: ownership passes to the first waiter.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

asio::awaitable<RenderGate::Guard> RenderGate::lock() {
    auto initiate = [this](auto handler) {
        // Keeps the handler's executor supplied with outstanding work while the coroutine is
        // queued. It must be taken before the handler is moved away below.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        // Shared because the handler is needed by the queued callback or by the immediate path,
        // and which one is known only after acquire_or_queue returns.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto wake = [shared, work = std::move(work)]() mutable {
            auto executor = work.get_executor();
            // Posting keeps the coroutine off the releasing thread's stack; it continues on its
            // own executor.
            asio::post(executor, [shared]() mutable { std::move (*shared)(); });
        };
        if (acquire_or_queue(std::move(wake))) {
            // Free: resume through the executor as well, never inline inside initiation.
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared]() mutable { std::move (*shared)(); });
        }
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiate),
                                                                         asio::use_awaitable);
    // Both paths arrive here with held_ already true on this task's behalf, so the guard only
    // adopts the gate.
    co_return Guard(this);
}

RenderGate::Guard RenderGate::lock_blocking() {
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool ready = false;
    };
    // Shared ownership keeps the mutex and condition variable alive for a releasing thread still
    // inside the callback when the waiter has already returned.
    auto wait = std::make_shared<Wait>();
    const bool free = acquire_or_queue([wait] {
        std::lock_guard lock(wait->mutex);
        wait->ready = true;
        wait->cv.notify_one();
    });
    if (!free) {
        std::unique_lock lock(wait->mutex);
        wait->cv.wait(lock, [&] { return wait->ready; });
    }
    return Guard(this);
}

std::optional<RenderGate::Guard> RenderGate::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(this);
}

bool RenderGate::is_locked() const {
    // Only a snapshot: another thread may change the state as soon as the lock is dropped.
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t RenderGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

RenderGate& render_gate() {
    // Never destroyed, so a guard released late in process exit still finds its gate.
    static RenderGate* gate = new RenderGate();
    return *gate;
}

asio::awaitable<RenderGate::Guard> lock_render_gate() {
    return render_gate().lock();
}

}  // namespace tervix::app
