// The task helper's group keeps its tasks in one isolation wherever they were spawned.
#define TBB_PREVIEW_ISOLATED_TASK_GROUP 1

#include "engine/parallel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "engine/memory.h"
#include "engine/numeric.h"

namespace tervix::engine {

// What the calling thread lends to the workers of one loop, read on the calling thread before the
// loop starts (a member of detail::TaskRun, so not file-local).
namespace detail {
struct TaskLoan {
    std::optional<MemoryShare> share;        // when a scope is open
    std::shared_ptr<MemoryBudget> override;  // else the caller's budget override, if any
};
}  // namespace detail

namespace {

detail::TaskLoan take_loan() {
    detail::TaskLoan loan;
    if (memory_scope_depth() > 0) {
        const auto limit = memory_fixed_limit();
        loan.share =
            current_memory_scope_share(limit ? *limit : std::numeric_limits<std::uint64_t>::max());
    } else {
        loan.override = memory_budget_override();
    }
    return loan;
}

// A worker's stay under the loan; restores the worker's own context when it ends.
class LoanEntry {
public:
    explicit LoanEntry(const detail::TaskLoan& loan) {
        if (loan.share) {
            share_guard_.emplace(enter_memory_share(*loan.share));
        } else if (loan.override) {
            saved_override_ = memory_budget_override();
            replace_budget_override(loan.override);
            override_set_ = true;
        }
    }
    LoanEntry(const LoanEntry&) = delete;
    LoanEntry& operator=(const LoanEntry&) = delete;
    ~LoanEntry() {
        if (override_set_) replace_budget_override(std::move(saved_override_));
    }

private:
    std::shared_ptr<MemoryBudget> saved_override_;
    bool override_set_ = false;
    std::optional<MemoryContextGuard> share_guard_;
};

}  // namespace

void detail::parallel_range_core(std::uint64_t count, std::uint64_t grain, RangeFn fn, void* body) {
    if (count == 0) return;
    if (grain == 0) grain = 1;
    if (count <= grain) {
        fn(body, 0, count);
        return;
    }
    const detail::TaskLoan loan = take_loan();
    const std::thread::id caller = std::this_thread::get_id();
    // Chunks of exactly `grain` rows (the last may be shorter); the pool splits the chunk range.
    const std::uint64_t chunks = count / grain + (count % grain != 0);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, chunks),
                          [&](const tbb::blocked_range<std::uint64_t>& r) {
                              const std::uint64_t begin = r.begin() * grain;
                              const std::uint64_t end = std::min(count, sat_mul(r.end(), grain));
                              if (std::this_thread::get_id() == caller) {
                                  fn(body, begin, end);
                              } else {
                                  LoanEntry entry(loan);
                                  fn(body, begin, end);
                              }
                          });
    });
}

struct detail::TaskRun {
    detail::TaskLoan loan;
    std::thread::id caller;
    TaskFn fn;
    void* body;
    // Every task of the group carries the group's isolation, also those spawned on workers: the
    // caller waiting for them takes any of them and nothing else.
    tbb::isolated_task_group group;

    void begin(TaskStartFn start_fn, void* start) { start_fn(start, TaskSpawner(this)); }

    void run(std::uint64_t task) {
        const TaskSpawner spawn(this);
        if (std::this_thread::get_id() == caller) {
            fn(body, task, spawn);
        } else {
            LoanEntry entry(loan);
            fn(body, task, spawn);
        }
    }
};

void TaskSpawner::operator()(std::uint64_t task) const {
    detail::TaskRun* run = run_;
    run->group.run([run, task] { run->run(task); });
}

void detail::parallel_tasks_core(TaskStartFn start_fn, void* start, TaskFn fn, void* body) {
    TaskRun run{take_loan(), std::this_thread::get_id(), fn, body, {}};
    // A start that throws still waits for the tasks it spawned before the group goes.
    try {
        run.begin(start_fn, start);
    } catch (...) {
        run.group.cancel();
        run.group.wait();
        throw;
    }
    run.group.wait();
}

struct PoolTask::State {
    detail::TaskLoan loan;
    std::thread::id caller;
    std::function<void()> piece;
    std::exception_ptr failure;
    bool in_flight = false;
    // Isolated like parallel_tasks' group: the caller waiting takes the piece and nothing else.
    tbb::isolated_task_group group;
};

PoolTask::PoolTask() : state_(std::make_unique<State>()) {
    state_->loan = take_loan();
    state_->caller = std::this_thread::get_id();
}

PoolTask::~PoolTask() {
    if (state_->in_flight) state_->group.wait();
}

void PoolTask::start_piece(std::function<void()> piece) {
    wait();
    State* s = state_.get();
    s->piece = std::move(piece);
    s->in_flight = true;
    s->group.run([s] {
        try {
            if (std::this_thread::get_id() == s->caller) {
                s->piece();
            } else {
                LoanEntry entry(s->loan);
                s->piece();
            }
        } catch (...) {
            s->failure = std::current_exception();
        }
    });
}

void PoolTask::wait() {
    State* s = state_.get();
    if (!s->in_flight) return;
    s->group.wait();
    s->in_flight = false;
    s->piece = nullptr;
    if (std::exception_ptr failure = std::exchange(s->failure, nullptr))
        std::rethrow_exception(failure);
}

int pool_thread_slot() {
    const int slot = tbb::this_task_arena::current_thread_index();
    return slot == tbb::task_arena::not_initialized ? -1 : slot;
}

unsigned pool_concurrency() {
    // The arena's size, capped by a process-wide limit on the pool's threads (global_control).
    const int n = tbb::this_task_arena::max_concurrency();
    const std::size_t cap =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    const std::size_t threads = std::min<std::size_t>(n > 0 ? static_cast<std::size_t>(n) : 1, cap);
    return static_cast<unsigned>(std::max<std::size_t>(threads, 1));
}

}  // namespace tervix::engine
