#include "app/lib/frame/locks.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/lib/frame/slots.h"

namespace tervix::app {
namespace {

std::mutex g_sink_mutex;
LockLogSink& sink_cell() {
    static LockLogSink sink;
    return sink;
}

void report(std::string_view name, std::string_view what, std::chrono::nanoseconds span,
            const std::source_location& where) {
    // Whole milliseconds, truncated: 50.9 ms is not reported, 51 ms is.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span);
    if (ms <= kLockReportThreshold) return;
    LockLogSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = sink_cell();
    }
    if (!sink) return;
    // A line that cannot be sent is dropped: the report runs while the lock is held (the hold
    // line from the guard's release, during unwinding too), so a failure escaping from here would
    // leave the mutex locked or end the process.
    try {
        sink(fmt::format("lock: {} {} {}ms at {}:{}:{}", name, what, ms.count(),
                         where.file_name(), where.line(), where.column()));
    } catch (...) {
    }
}

std::mutex g_order_mutex;
LockOrderHandler& order_handler_cell() {
    static LockOrderHandler handler;
    return handler;
}

// The marked mutexes this thread holds, and where it took the first of them.
struct HeldUnnested {
    int count = 0;
    std::string_view name;
    std::source_location where;
};
thread_local HeldUnnested t_held;

}  // namespace

LockOrderHandler set_lock_order_handler(LockOrderHandler handler) {
    std::lock_guard lock(g_order_mutex);
    return std::exchange(order_handler_cell(), std::move(handler));
}

void note_unnested_lock(std::string_view name, const std::source_location& where) {
    if (t_held.count++ == 0) {
        t_held.name = name;
        t_held.where = where;
        return;
    }
    const std::string line = fmt::format(
        "lock order: {} taken at {}:{} while {} is held (taken at {}:{})", name, where.file_name(),
        where.line(), t_held.name, t_held.where.file_name(), t_held.where.line());
    LockOrderHandler handler;
    {
        std::lock_guard lock(g_order_mutex);
        handler = order_handler_cell();
    }
    if (handler) {
        handler(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::abort();
}

void note_unnested_unlock() {
    if (t_held.count > 0) --t_held.count;
}

std::string lock_poisoned_text(std::string_view name) {
    return fmt::format("{} lock poisoned", name);
}

void set_lock_log_sink(LockLogSink sink) {
    std::lock_guard lock(g_sink_mutex);
    sink_cell() = std::move(sink);
}

void note_lock_wait(std::string_view name, std::chrono::nanoseconds waited,
                    const std::source_location& where) {
    add_thread_lock_wait(waited);
    report(name, "waited", waited, where);
}

void note_lock_hold(std::string_view name, std::chrono::nanoseconds held,
                    const std::source_location& where) {
    report(name, "held", held, where);
}

}  // namespace tervix::app
