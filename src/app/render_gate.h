// The render gate: a first-in-first-out lock of the heavy preview-side work, taken by async tasks
// (without blocking a worker) and by blocking-pool bodies alike.
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tervix::app {

class Runtime;  // app/runtime.h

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
RenderGate::LockWait lock_render_gate();

}  // namespace tervix::app
