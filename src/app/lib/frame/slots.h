// Per-thread slots: facts that travel with the thread doing a command's work rather than through
// arguments. The blocking pool reuses its threads, so whoever fills a slot empties or restores it
// when its work ends (the scoped helpers below do that on every path, unwinding included).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/lib/frame/render_gate.h"
#include "engine/memory.h"

namespace tervix::app {

// ---- lock-wait total ----

// A wait or total in whole seconds and nanoseconds (below 1,000,000,000).
struct LockWait {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
};
// Adds one acquisition's wait to the calling thread's total; returns the new total's seconds.
std::uint64_t add_thread_lock_wait(std::chrono::nanoseconds waited);
// The calling thread's total so far (it only grows).
LockWait thread_lock_wait();
std::chrono::nanoseconds to_duration(LockWait wait);

// ---- render-gate guard slot ----

// Stores the guard; a guard already there is released first.
void set_render_gate_slot(RenderGate::Guard guard);
// Takes the guard out (empty guard when none) and leaves the slot empty.
RenderGate::Guard take_render_gate_slot();
// Puts a re-acquired guard back (same as set_render_gate_slot).
void restore_render_gate_slot(RenderGate::Guard guard);
bool thread_holds_render_gate();

// Holds `guard` in the thread's slot for its own lifetime and empties the slot (releasing the
// gate) however the body ends.
class RenderGateSlotScope {
public:
    explicit RenderGateSlotScope(RenderGate::Guard guard) {
        set_render_gate_slot(std::move(guard));
    }
    ~RenderGateSlotScope() { take_render_gate_slot(); }
    RenderGateSlotScope(const RenderGateSlotScope&) = delete;
    RenderGateSlotScope& operator=(const RenderGateSlotScope&) = delete;
};

// Gives the gate up around `work` when this thread holds it, then waits for it again on this
// thread and puts the new guard back; without a guard, `work` simply runs.
template <class F>
auto with_render_gate_released(RenderGate& gate, F&& work) {
    auto guard = take_render_gate_slot();
    const bool held = static_cast<bool>(guard);
    guard.reset();
    struct Reacquire {
        RenderGate& gate;
        bool held;
        ~Reacquire() {
            if (held) restore_render_gate_slot(gate.lock_blocking());
        }
    } reacquire{gate, held};
    return std::forward<F>(work)();
}

// ---- progress token slot ----

// Replaces the thread's progress token (an operation token of the registry).
void set_thread_progress_token(std::optional<std::string> token);
std::optional<std::string> thread_progress_token();
// True when the thread has a token and the registry reports it cancelled.
bool thread_progress_check();

// Sets the thread's token for its lifetime and restores the previous one afterwards.
class ProgressTokenScope {
public:
    explicit ProgressTokenScope(std::optional<std::string> token);
    ~ProgressTokenScope();
    ProgressTokenScope(const ProgressTokenScope&) = delete;
    ProgressTokenScope& operator=(const ProgressTokenScope&) = delete;

private:
    std::optional<std::string> previous_;
};

// ---- band hook slot ----

// A boxed hook of the banded render; what it holds belongs to the banded renderer.
struct BandHook {
    virtual ~BandHook() = default;
};
// Stores `hook` in the thread's slot and returns the one that was there (possibly none).
std::unique_ptr<BandHook> swap_band_hook(std::unique_ptr<BandHook> hook);
// The hook in the slot now, or null; valid until the slot changes.
BandHook* current_band_hook();

// ---- memory scope stack ----

// Pushes a shared handle to an open memory scope onto the calling thread's memory scope stack
// (the engine's per-thread memory context); pair it with the engine's leave_memory_scope.
void thread_memory_context_access(std::shared_ptr<engine::MemoryScope> scope);

}  // namespace tervix::app
