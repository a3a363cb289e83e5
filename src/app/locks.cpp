/*
 * Spans spent waiting for a lock or holding one become log lines here. Both note functions pass
 * their span through one threshold check to a process-wide sink; until set_lock_log_sink installs
 * one, long spans go unlogged.
 */
#include "app/locks.h"

#include <fmt/format.h>

#include "app/slots.h"

namespace tervix::app {
namespace {

std::mutex g_sink_mutex;
LockLogSink& sink_cell() {
    static LockLogSink sink;
    return sink;
}

void report(std::string_view name, std::string_view what, std::chrono::nanoseconds span,
            const std::source_location& where) {
    if (span <= kLockReportThreshold) return;
    LockLogSink sink;
    {
        // Copying the sink under the mutex and calling it after release lets a sink block, or
        // replace itself, without deadlock here.
        std::lock_guard lock(g_sink_mutex);
        sink = sink_cell();
    }
    if (!sink) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    sink(fmt::format("lock: {} {} {}ms at {}:{}", name, what, ms, where.file_name(), where.line()));
}

}  // namespace

std::string lock_poisoned_text(std::string_view name) {
    return fmt::format("{} lock poisoned", name);
}

void set_lock_log_sink(LockLogSink sink) {
    std::lock_guard lock(g_sink_mutex);
    sink_cell() = std::move(sink);
}

void note_lock_wait(std::string_view name, std::chrono::nanoseconds waited,
                    const std::source_location& where) {
    // Runs ahead of the threshold check, so short waits count too.
    add_thread_lock_wait(waited);
    report(name, "waited", waited, where);
}

void note_lock_hold(std::string_view name, std::chrono::nanoseconds held,
                    const std::source_location& where) {
    report(name, "held", held, where);
}

}  // namespace tervix::app
