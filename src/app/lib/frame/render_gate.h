// The render gate: a first-in-first-out lock of the heavy preview-side work, taken by async tasks
// (without blocking a worker) and by blocking-pool bodies alike.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tervix::app {

class Runtime;  // app/lib/frame/runtime.h

// A first-in-first-out lock shared by async tasks and blocking threads: waiters get the gate in
// the order they asked for it, and a release hands it straight to the first waiter.
class RenderGate {
public:
    class LockWait;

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
        friend class LockWait;
        explicit Guard(RenderGate* gate) : gate_(gate) {}
        RenderGate* gate_ = nullptr;
    };

    RenderGate() = default;
    RenderGate(const RenderGate&) = delete;
    RenderGate& operator=(const RenderGate&) = delete;

    // The awaitable of lock(): takes the gate at once when it is free, otherwise queues the
    // awaiting task and resumes it on its runtime with the gate handed over.
    class LockWait {
    public:
        explicit LockWait(RenderGate& gate) : gate_(&gate) {}
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> awaiting);
        Guard await_resume() const noexcept { return Guard(gate_); }

    private:
        RenderGate* gate_;
    };

    // Waits on the async side without blocking a worker: `co_await gate.lock()`.
    LockWait lock() { return LockWait(*this); }
    // Waits on the calling thread (blocking-pool bodies that re-acquire after a decode).
    Guard lock_blocking();
    // Waits on the calling thread like lock_blocking, asking `cancelled` every `poll` (and once
    // before queueing). A waiter cancelled before its turn leaves the queue at once, so the next
    // one is not held up; one whose turn came together with the cancel releases the gate straight
    // away. Both answer none.
    std::optional<Guard> lock_blocking_unless(
        const std::function<bool()>& cancelled,
        std::chrono::milliseconds poll = std::chrono::milliseconds(20));
    // Takes the gate only when it is free and nobody waits.
    std::optional<Guard> try_lock();
    bool is_locked() const;
    std::size_t waiting() const;

private:
    struct Waiter {
        std::uint64_t ticket = 0;
        std::move_only_function<void()> wake;
    };

    // Answers 0 when the gate was free (now taken); otherwise queues `wake`, which runs with the
    // gate already handed over, and answers the waiter's ticket.
    std::uint64_t acquire_or_queue(std::move_only_function<void()> wake);
    // Takes a queued waiter out; false when its turn has already come (it holds the gate).
    bool leave_queue(std::uint64_t ticket);
    void release();

    mutable std::mutex mutex_;
    bool held_ = false;
    std::uint64_t next_ticket_ = 1;
    std::deque<Waiter> waiters_;
};

// The progress note of a bake that waits for the preview in flight.
inline constexpr std::string_view kWaitingForPreviewText = "Waiting for the preview to finish";

// A bake's wait for the gate, on the calling (blocking-pool) thread: none at once when already
// cancelled; otherwise `note` gets kWaitingForPreviewText, free gate or not, and the bake queues
// until it holds the gate. A cancel that came meanwhile releases the gate at once (none), so the
// next waiter has it.
std::optional<RenderGate::Guard> wait_render_gate_for_bake(
    RenderGate& gate, const std::function<bool()>& cancelled,
    const std::function<void(std::string_view)>& note);

// The process-wide gate of heavy preview-side commands.
RenderGate& render_gate();
// Waits for the process-wide render gate on the async side.
RenderGate::LockWait lock_render_gate();

}  // namespace tervix::app
