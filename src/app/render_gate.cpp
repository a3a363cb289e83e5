/*
 * A fair lock built from one mutex, a held flag and a queue of wake callbacks. Async tasks and
 * blocking threads both enter through acquire_or_queue and differ only in their callback: one
 * resumes a coroutine, the other signals a condition variable. Dropping a guard leads to release,
 * which runs the first callback with the gate still held, so a woken waiter builds its guard
 * without acquiring again.
 */
#include "app/render_gate.h"

#include <condition_variable>
#include <memory>

#include "app/task.h"

namespace tervix::app {

void RenderGate::Guard::reset() {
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
    // Runs after mutex_ is dropped, so the callback may take other locks without holding up users
    // of the gate.
    next();
}

// Once queued, the task may resume on another thread before this function returns, so nothing here
// may touch the awaitable after the call.
bool RenderGate::LockWait::await_suspend(std::coroutine_handle<> awaiting) {
    Runtime* runtime = current_runtime();
    // Free: the task goes on at once with the gate. Otherwise it resumes on its runtime when a
    // release hands the gate over.
    return !gate_->acquire_or_queue([runtime, awaiting] { resume_on_runtime(runtime, awaiting); });
}

RenderGate::Guard RenderGate::lock_blocking() {
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool ready = false;
    };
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
    // A handover never clears held_, so this call cannot overtake a queued waiter.
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(this);
}

bool RenderGate::is_locked() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t RenderGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

RenderGate& render_gate() {
    static RenderGate* gate = new RenderGate();
    return *gate;
}

RenderGate::LockWait lock_render_gate() {
    return render_gate().lock();
}

}  // namespace tervix::app
