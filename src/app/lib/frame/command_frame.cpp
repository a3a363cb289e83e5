/*
 * Builds join-failure texts and the process-wide task numbers that run_command_body puts into
 * them.
 */
#include "app/lib/frame/command_frame.h"

#include <fmt/format.h>

#include <atomic>

#include "base/json_write.h"

namespace tervix::app {

std::string task_panicked_text(std::uint64_t id, std::optional<std::string_view> message) {
    if (!message) return fmt::format("task {} panicked", id);
    return fmt::format("task {} panicked with message {}", id, json::json_string_literal(*message));
}

std::string task_cancelled_text(std::uint64_t id) {
    return fmt::format("task {} was cancelled", id);
}

std::uint64_t next_body_task_id() {
    static std::atomic<std::uint64_t> next{1};
    // Relaxed order is enough: only the uniqueness of the number matters, and it guards no other
    // data.
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tervix::app
