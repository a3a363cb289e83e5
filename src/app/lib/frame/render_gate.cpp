/*
 * Lets one owner at a time hold the render gate and queues the others in order of arrival.
 * Coroutines and blocked threads share the same queue: each leaves a wake callback, and release
 * passes the gate straight to the first of them. A Guard stands for the hold and gives it back.
 * The gate's mutex covers the held flag, the tickets and the queue, and is never held while a wake
 * runs.
 */
#include "app/lib/frame/render_gate.h"

#include <algorithm>
#include <condition_variable>
#include <memory>

#include "app/lib/frame/task.h"

namespace tervix::app {

void RenderGate::Guard::reset() {
    // Clearing the pointer first makes a second reset do nothing, so one hold is released once.
    if (auto* gate = std::exchange(gate_, nullptr)) gate->release();
}

std::uint64_t RenderGate::acquire_or_queue(std::move_only_function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (!held_) {
        held_ = true;
        return 0;
    }
    // Ticket 0 means that the gate was taken at once, so the counter must not hand out 0 to a
    // waiter.
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(Waiter{ticket, std::move(wake)});
    return ticket;
}

bool RenderGate::leave_queue(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->ticket == ticket) {
            waiters_.erase(it);
            return true;
        }
    }
    // No match means that release has already taken this waiter out: the gate is, or is about to
    // be, the caller's, who must then release it.
    return false;
}

// With A holding and B and C queued, A's release makes B the owner and leaves C waiting. The held
// flag stays true throughout, so a try_lock in between cannot slip past B.
void RenderGate::release() {
    std::move_only_function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // The gate stays held: ownership passes to the first waiter.
        next = std::move(waiters_.front().wake);
        waiters_.pop_front();
    }
    // Runs after the mutex is let go, because the callback takes other locks or resumes a task
    // that may use the gate again.
    next();
}

// Returning false resumes the coroutine without suspending it. Once queued, the task may be
// resumed on its runtime before this call returns, so nothing of the awaiter is touched after
// queuing.
bool RenderGate::LockWait::await_suspend(std::coroutine_handle<> awaiting) {
    Runtime* runtime = current_runtime();
    // Free: the task goes on at once with the gate. Otherwise it resumes on its runtime when a
    // release hands the gate over.
    return gate_->acquire_or_queue([runtime, awaiting] { resume_on_runtime(runtime, awaiting); }) !=
           0;
}

namespace {

// The hand-over of a blocking waiter: raised (under its own mutex) when the gate passes to it.
struct BlockingWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
};

// The callback shares ownership of the wait state, which keeps the mutex and condition variable
// alive if the waiter returns while the callback is still finishing.
std::move_only_function<void()> wake_blocking(const std::shared_ptr<BlockingWait>& wait) {
    return [wait] {
        std::lock_guard lock(wait->mutex);
        wait->ready = true;
        wait->cv.notify_one();
    };
}

}  // namespace

RenderGate::Guard RenderGate::lock_blocking() {
    auto wait = std::make_shared<BlockingWait>();
    if (acquire_or_queue(wake_blocking(wait)) != 0) {
        std::unique_lock lock(wait->mutex);
        // The flag is tested before sleeping, so a hand-over that comes before the wait is not
        // lost.
        wait->cv.wait(lock, [&] { return wait->ready; });
    }
    return Guard(this);
}

std::optional<RenderGate::Guard> RenderGate::lock_blocking_unless(
    const std::function<bool()>& cancelled, std::chrono::milliseconds poll) {
    if (cancelled && cancelled()) return std::nullopt;
    auto wait = std::make_shared<BlockingWait>();
    const std::uint64_t ticket = acquire_or_queue(wake_blocking(wait));
    if (ticket == 0) return Guard(this);
    // At least 1 ms per step, so a poll of zero or less does not turn the loop into a busy spin.
    const auto step = std::max(poll, std::chrono::milliseconds(1));
    for (;;) {
        {
            std::unique_lock lock(wait->mutex);
            // True means that the gate was handed over; false means that the step ran out and the
            // cancel check is due.
            if (wait->cv.wait_for(lock, step, [&] { return wait->ready; })) break;
        }
        if (cancelled && cancelled()) {
            if (leave_queue(ticket)) return std::nullopt;
            // The gate was handed over while the cancel came: give it on at once.
            std::unique_lock lock(wait->mutex);
            // The releasing thread may have removed the waiter but not yet raised the flag, so
            // wait for it before passing the gate on.
            wait->cv.wait(lock, [&] { return wait->ready; });
            Guard(this).reset();
            return std::nullopt;
        }
    }
    Guard held(this);
    // Cancelled as its turn came: the guard releases the gate on return.
    if (cancelled && cancelled()) return std::nullopt;
    return std::optional<Guard>(std::move(held));
}

std::optional<RenderGate::Guard> RenderGate::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return std::nullopt;
    // Succeeds only on a free gate and never queues, so a caller that gets nullopt has nothing to
    // undo.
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

std::optional<RenderGate::Guard> wait_render_gate_for_bake(
    RenderGate& gate, const std::function<bool()>& cancelled,
    const std::function<void(std::string_view)>& note) {
    if (cancelled && cancelled()) return std::nullopt;
    if (note) note(kWaitingForPreviewText);
    // This wait does not poll the cancel callback; a cancel during it is seen once the gate
    // arrives, and the guard then gives the gate back on return.
    RenderGate::Guard guard = gate.lock_blocking();
    if (cancelled && cancelled()) return std::nullopt;
    return guard;
}

RenderGate& render_gate() {
    // Created on first use and never destroyed, so a guard released late in program exit still
    // finds a live gate.
    static RenderGate* gate = new RenderGate();
    return *gate;
}

RenderGate::LockWait lock_render_gate() {
    return render_gate().lock();
}

}  // namespace tervix::app
