// The engine's one wrapper for parallel pixel loops over the process-wide oneTBB pool.
//
//     parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
//         for (std::uint64_t y = y0; y < y1; ++y) { ... write row y only ... }
//     });
//
// Contracts:
// - The loop runs inside tbb::this_task_arena::isolate, so a thread waiting for it only takes
//   tasks of this loop, never another render's work under its own thread-local state.
// - Workers run under the caller's memory allowance: when the caller has an open scope, each
//   worker enters a MemoryShare of the innermost scope (capped at the caller's own cap) and
//   restores its context on exit, also on exceptions; without a scope, the caller's budget
//   override is carried over. Chunks run by the calling thread use its context unchanged.
// - An exception thrown by the body on any thread (a MemoryError included) reaches the caller as
//   that same type; the remaining chunks are cancelled.
// - Read thread-local state (band frame, render notes) before the loop, never inside the body.
// - Pixel work never starts threads of its own: use this wrapper.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tervix::engine {

namespace detail {
using RangeFn = void (*)(void* body, std::uint64_t begin, std::uint64_t end);
void parallel_range_core(std::uint64_t count, std::uint64_t grain, RangeFn fn, void* body);
struct TaskRun;
}  // namespace detail

// Calls body(begin, end) for disjoint ranges covering [0, rows), in parallel. Ranges start at
// multiples of min_rows and hold at least min_rows rows (except the last). Returns when all ran.
template <class Body>
void parallel_rows(std::uint64_t rows, std::uint64_t min_rows, Body&& body) {
    using B = std::remove_reference_t<Body>;
    detail::parallel_range_core(
        rows, min_rows,
        [](void* b, std::uint64_t begin, std::uint64_t end) { (*static_cast<B*>(b))(begin, end); },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

template <class Body>
void parallel_rows(std::uint64_t rows, Body&& body) {
    parallel_rows(rows, 1, std::forward<Body>(body));
}

// Calls body(y) once for every row y in [0, rows), rows in parallel.
template <class Body>
void parallel_for_each_row(std::uint64_t rows, Body&& body) {
    parallel_rows(rows, 1, [&body](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t y = begin; y < end; ++y) body(y);
    });
}

// Tasks that start one another, for work whose pieces wait on other pieces rather than on a
// whole loop: spawn(task) hands a task to the pool (from any thread, a running task included).
class TaskSpawner {
public:
    void operator()(std::uint64_t task) const;

private:
    friend struct detail::TaskRun;
    explicit TaskSpawner(detail::TaskRun* run) : run_(run) {}
    detail::TaskRun* run_;
};

namespace detail {
using TaskFn = void (*)(void* body, std::uint64_t task, const TaskSpawner& spawn);
using TaskStartFn = void (*)(void* start, const TaskSpawner& spawn);
void parallel_tasks_core(TaskStartFn start_fn, void* start, TaskFn fn, void* body);
}  // namespace detail

// start(spawn) spawns the first tasks; body(task, spawn) runs each spawned task and may spawn
// more. Returns when every spawned task has run. The same contracts as parallel_rows: isolated,
// the workers under the caller's memory allowance, the first exception reaches the caller (tasks
// not yet started are cancelled).
template <class Start, class Body>
void parallel_tasks(Start&& start, Body&& body) {
    using S = std::remove_reference_t<Start>;
    using B = std::remove_reference_t<Body>;
    detail::parallel_tasks_core(
        [](void* s, const TaskSpawner& spawn) { (*static_cast<S*>(s))(spawn); },
        const_cast<void*>(static_cast<const void*>(std::addressof(start))),
        [](void* b, std::uint64_t task, const TaskSpawner& spawn) {
            (*static_cast<B*>(b))(task, spawn);
        },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// One piece of work handed to the pool now and waited for later, so that it runs beside the
// caller's next loops (a band's fitting and encoding beside the render of the next band). The
// contracts of parallel_rows hold: the piece runs under the memory allowance of the caller's
// innermost scope as it stood when the PoolTask was made (that scope must outlive it), its own
// loops isolated, and the caller waiting for it takes its work and nothing else; an exception it
// throws reaches the caller at wait(). One piece at a time: start waits for the one before. Where
// no worker is free the caller runs the piece when it waits.
class PoolTask {
public:
    PoolTask();
    // Waits for the piece in flight; an exception not yet collected is dropped.
    ~PoolTask();
    PoolTask(const PoolTask&) = delete;
    PoolTask& operator=(const PoolTask&) = delete;

    template <class Body>
    void start(Body&& body) {
        start_piece(std::function<void()>(std::forward<Body>(body)));
    }
    // Returns when the piece started last has run (at once when none is in flight); rethrows its
    // exception.
    void wait();

private:
    struct State;
    void start_piece(std::function<void()> piece);
    std::unique_ptr<State> state_;
};

// Number of threads the pool may use for a loop started from the calling thread.
unsigned pool_concurrency();
// The calling thread's place among them (0 to pool_concurrency() - 1), which a thread mostly
// keeps from loop to loop; -1 on a thread the pool does not know.
int pool_thread_slot();

}  // namespace tervix::engine
