/*
 * Each slot is a thread_local variable, so a value set by one thread is invisible to the others
 * and a job resumed on another thread does not find it there. The gate guard and the band hook are
 * owned by their slots and go in and out by move, while the progress token is copied out when
 * read. The lock-wait total is the one slot with no way to reset it.
 */
#include "app/lib/frame/slots.h"

#include "app/lib/frame/progress.h"

namespace tervix::app {
namespace {

thread_local std::chrono::nanoseconds t_lock_wait{0};
thread_local RenderGate::Guard t_render_gate;
thread_local std::optional<std::string> t_progress_token;
thread_local std::unique_ptr<BandHook> t_band_hook;

}  // namespace

std::chrono::nanoseconds to_duration(LockWait wait) {
    return std::chrono::seconds(wait.seconds) + std::chrono::nanoseconds(wait.nanos);
}

std::uint64_t add_thread_lock_wait(std::chrono::nanoseconds waited) {
    // Zero and negative waits are skipped, which is what keeps the total from shrinking.
    if (waited.count() > 0) t_lock_wait += waited;
    // Whole seconds only: a total of 2.9 s returns 2.
    return thread_lock_wait().seconds;
}

LockWait thread_lock_wait() {
    const auto total = t_lock_wait.count();
    return {static_cast<std::uint64_t>(total / 1'000'000'000),
            static_cast<std::uint32_t>(total % 1'000'000'000)};
}

void set_render_gate_slot(RenderGate::Guard guard) {
    // Move-assignment releases the older guard before storing the new one.
    t_render_gate = std::move(guard);
}

RenderGate::Guard take_render_gate_slot() {
    // A thread_local is not moved implicitly on return, so the std::move is what takes the guard
    // out.
    return std::move(t_render_gate);
}

void restore_render_gate_slot(RenderGate::Guard guard) {
    set_render_gate_slot(std::move(guard));
}

bool thread_holds_render_gate() {
    return static_cast<bool>(t_render_gate);
}

void set_thread_progress_token(std::optional<std::string> token) {
    t_progress_token = std::move(token);
}

std::optional<std::string> thread_progress_token() {
    return t_progress_token;
}

bool thread_progress_check() {
    // Without a token the registry is not asked.
    return t_progress_token && is_operation_canceled(*t_progress_token);
}

// Scopes nest because each one keeps the token it replaced; they must end in reverse order on the
// thread that opened them.
ProgressTokenScope::ProgressTokenScope(std::optional<std::string> token)
    : previous_(std::exchange(t_progress_token, std::move(token))) {}

ProgressTokenScope::~ProgressTokenScope() {
    t_progress_token = std::move(previous_);
}

std::unique_ptr<BandHook> swap_band_hook(std::unique_ptr<BandHook> hook) {
    return std::exchange(t_band_hook, std::move(hook));
}

BandHook* current_band_hook() {
    return t_band_hook.get();
}

void thread_memory_context_access(std::shared_ptr<engine::MemoryScope> scope) {
    engine::push_memory_scope(std::move(scope));
}

}  // namespace tervix::app
