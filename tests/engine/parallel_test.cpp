// The pool wrapper: coverage of rows, memory shares lent to real oneTBB workers, exceptions
// carried back to the caller as their own type, and isolation.
#include "engine/parallel.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "four_pool_threads.h"
#include "support/wait.h"
#include "worker_joins.h"

namespace tervix::engine {
namespace {

constexpr std::uint64_t MiB = kMiB;

using test::WorkerJoins;

TEST(ParallelRows, CoversEveryRowOnce) {
    for (std::uint64_t rows : {0ull, 1ull, 7ull, 1000ull}) {
        std::vector<std::atomic<int>> seen(rows);
        parallel_rows(rows, [&](std::uint64_t b, std::uint64_t e) {
            for (auto y = b; y < e; ++y) seen[y]++;
        });
        for (auto& s : seen) EXPECT_EQ(s.load(), 1);
    }
    std::vector<std::atomic<int>> seen(100);
    parallel_rows(100, 30, [&](std::uint64_t b, std::uint64_t e) {
        EXPECT_TRUE(e - b >= 30 || e == 100);
        for (auto y = b; y < e; ++y) seen[y]++;
    });
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
}

struct WorkerView {
    std::optional<std::uint64_t> limit;
    std::uint64_t headroom;
    std::size_t depth;
    bool big_alloc_refused;
};

TEST(ParallelRows, WorkersAreCappedAtTheShareAndRestoredAfterwards) {
    auto budget = MemoryBudget::create(512 * MiB);
    MemoryBudgetOverride use(budget);
    tbb::task_arena arena(4);
    std::mutex m;
    std::vector<WorkerView> views;
    std::set<std::thread::id> workers;
    arena.execute([&] {
        ASSERT_TRUE(reserve_memory(8 * MiB, "image work"));
        const auto caller = std::this_thread::get_id();
        WorkerJoins worker_joins;
        parallel_rows(64, [&](std::uint64_t, std::uint64_t) {
            worker_joins();
            if (std::this_thread::get_id() == caller) return;
            // 8 MiB + 4 bytes: above the share even though the budget has room.
            auto big = alloc_filled<float>(2 * MiB + 1, 0.0f, "plane");
            auto ok = alloc_filled<float>(2 * MiB, 0.0f, "plane");
            EXPECT_TRUE(ok);
            std::lock_guard g(m);
            workers.insert(std::this_thread::get_id());
            views.push_back(
                {memory_fixed_limit(), memory_headroom(), memory_scope_depth(), !big.has_value()});
        });
        leave_memory_scope();
    });
    ASSERT_FALSE(views.empty()) << "no pool worker took part";
    for (const auto& v : views) {
        EXPECT_EQ(v.limit, 8 * MiB);
        EXPECT_EQ(v.headroom, 8 * MiB);
        EXPECT_GE(v.depth, 1u);
        EXPECT_TRUE(v.big_alloc_refused);
    }
    EXPECT_EQ(budget->reserved_bytes(), 0u);  // the workers' references are gone too

    // The same workers, outside any share, are back to their own context.
    std::set<std::thread::id> clean;
    arena.execute([&] {
        const auto caller = std::this_thread::get_id();
        WorkerJoins worker_joins;
        parallel_rows(64, [&](std::uint64_t, std::uint64_t) {
            worker_joins();
            if (std::this_thread::get_id() == caller) return;
            std::lock_guard g(m);
            EXPECT_FALSE(memory_fixed_limit());
            EXPECT_EQ(memory_scope_depth(), 0u);
            EXPECT_EQ(memory_reserved_offset(), 0);
            clean.insert(std::this_thread::get_id());
        });
    });
    EXPECT_FALSE(clean.empty());
}

TEST(ParallelRows, CallersFixedLimitCapsTheWorkersToo) {
    auto budget = MemoryBudget::create(512 * MiB);
    MemoryBudgetOverride use(budget);
    tbb::task_arena arena(4);
    std::atomic<int> checked{0};
    arena.execute([&] {
        ASSERT_TRUE(reserve_memory(100 * MiB, "parent"));
        {
            auto g = enter_memory_share(current_memory_scope_share(16 * MiB));
            WorkerJoins worker_joins;
            parallel_rows(64, [&](std::uint64_t, std::uint64_t) {
                worker_joins();
                EXPECT_EQ(memory_headroom(), 16 * MiB);
                checked++;
            });
        }
        leave_memory_scope();
    });
    EXPECT_GT(checked.load(), 0);
}

TEST(ParallelRows, WorkersUseTheCallersBudgetOverrideWithoutAScope) {
    auto budget = MemoryBudget::create(4 * MiB);
    MemoryBudgetOverride use(budget);
    tbb::task_arena arena(4);
    std::atomic<int> refused{0};
    arena.execute([&] {
        WorkerJoins worker_joins;
        parallel_rows(64, [&](std::uint64_t, std::uint64_t) {
            worker_joins();
            if (!alloc_filled<float>(MiB + 1, 0.0f, "plane")) refused++;
        });
    });
    EXPECT_EQ(refused.load(), 64);
}

TEST(ParallelRows, MemoryErrorOnAWorkerReachesTheCallerAsMemoryError) {
    auto budget = MemoryBudget::create(64 * MiB);
    MemoryBudgetOverride use(budget);
    tbb::task_arena arena(4);
    std::atomic<bool> thrown_on_worker{false};
    arena.execute([&] {
        ASSERT_TRUE(reserve_memory(MiB, "image work"));
        const auto caller = std::this_thread::get_id();
        WorkerJoins worker_joins;
        try {
            parallel_rows(64, [&](std::uint64_t, std::uint64_t) {
                worker_joins();
                if (std::this_thread::get_id() != caller) {
                    thrown_on_worker = true;
                    (void)RgbaImage::create(1024, 1024);  // 16 MiB over a 1 MiB share
                }
            });
            ADD_FAILURE() << "expected a MemoryError";
        } catch (const MemoryError& e) {
            EXPECT_EQ(e.kind, MemoryError::Kind::NotEnough);
            EXPECT_EQ(e.label, "RGBA image");
            EXPECT_EQ(e.needs_mib, 16u);
            EXPECT_EQ(e.available_mib, 1u);
        }
        EXPECT_EQ(memory_scope_depth(), 1u);
        leave_memory_scope();
    });
    EXPECT_TRUE(thrown_on_worker.load());
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

TEST(ParallelRows, OtherExceptionsKeepTheirType) {
    tbb::task_arena arena(4);
    arena.execute([&] {
        EXPECT_THROW(parallel_rows(100,
                                   [&](std::uint64_t b, std::uint64_t) {
                                       if (b >= 50) throw std::out_of_range("row");
                                   }),
                     std::out_of_range);
    });
}

// A thread waiting for its own loop only runs tasks of that loop: a nested loop started inside a
// row never lets the waiting thread pick up rows of the outer loop under the inner loop's state.
TEST(ParallelRows, WaitingThreadRunsOnlyItsOwnLoop) {
    tbb::task_arena arena(4);
    std::atomic<int> violations{0};
    arena.execute([&] {
        parallel_rows(256, [&](std::uint64_t, std::uint64_t) {
            thread_local int inner_depth = 0;
            if (inner_depth > 0) violations++;  // an outer row started while inside an inner loop
            inner_depth++;
            parallel_rows(8, [&](std::uint64_t, std::uint64_t) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            });
            inner_depth--;
        });
    });
    EXPECT_EQ(violations.load(), 0);
}

// Tasks that spawn tasks: a binary tree of 4095 tasks, each spawned by its parent from whatever
// thread ran it, runs every task once before the call returns; the workers run under the caller's
// budget override; an exception on a task reaches the caller with its type.
TEST(ParallelTasks, SpawnedTasksAllRunOnceUnderTheCallersBudget) {
    constexpr std::uint64_t kTasks = 4095;
    auto budget = MemoryBudget::create(4 * MiB);
    MemoryBudgetOverride use(budget);
    tbb::task_arena arena(4);
    std::vector<std::atomic<int>> runs(kTasks);
    std::atomic<int> refused{0};
    bool worker_ran_tasks = false;
    arena.execute([&] {
        WorkerJoins worker_joins;
        parallel_tasks([](const TaskSpawner& spawn) { spawn(0); },
                       [&](std::uint64_t t, const TaskSpawner& spawn) {
                           runs[t]++;
                           if (!alloc_filled<float>(MiB + 1, 0.0f, "plane")) refused++;
                           for (const std::uint64_t child : {2 * t + 1, 2 * t + 2})
                               if (child < kTasks) spawn(child);
                           worker_joins();
                       });
        // A pool worker ran tasks (on a busy machine one worker may run them all while the
        // caller waits: which threads share them is the scheduler's affair).
        worker_ran_tasks = worker_joins.joined() || pool_concurrency() < 2;
    });
    for (std::uint64_t t = 0; t < kTasks; ++t) ASSERT_EQ(runs[t].load(), 1) << "task " << t;
    EXPECT_EQ(refused.load(), static_cast<int>(kTasks));
    EXPECT_TRUE(worker_ran_tasks) << "no pool worker ran a task";

    arena.execute([&] {
        EXPECT_THROW(parallel_tasks(
                         [](const TaskSpawner& spawn) {
                             for (std::uint64_t t = 0; t < 64; ++t) spawn(t);
                         },
                         [](std::uint64_t t, const TaskSpawner&) {
                             if (t == 40) throw std::out_of_range("task");
                         }),
                     std::out_of_range);
    });
}

// Pieces handed to the pool one after another run in the order given, each after the one before
// has ended; a worker takes a piece while the caller goes on with a loop of its own, and runs it
// under the share of the scope open when the PoolTask was made (an array above the share is
// refused there). An exception a piece throws reaches the caller once, with its type, at the next
// wait or start.
TEST(PoolTask, PiecesRunInOrderBesideTheCallerUnderItsShareAndTheirExceptionsReachWait) {
    auto budget = MemoryBudget::create(512 * MiB);
    MemoryBudgetOverride use(budget);
    tbb::task_arena arena(4);
    constexpr int kPieces = 32;
    std::vector<int> order;
    std::atomic<bool> taken{false};
    std::atomic<bool> loop_done{false};
    std::thread::id first_thread;
    std::optional<std::uint64_t> first_limit;
    bool first_refused = false;
    std::thread::id caller;
    arena.execute([&] {
        ASSERT_TRUE(reserve_memory(8 * MiB, "image work"));
        caller = std::this_thread::get_id();
        {
            PoolTask task;
            task.start([&] {
                first_thread = std::this_thread::get_id();
                first_limit = memory_fixed_limit();
                first_refused = !alloc_filled<float>(2 * MiB + 1, 0.0f, "plane");
                taken = true;
                // A worker holds the piece until the caller's loop has run beside it.
                if (first_thread != caller) {
                    EXPECT_TRUE(test_support::wait_until([&] { return loop_done.load(); }));
                }
            });
            if (pool_concurrency() > 1) {
                EXPECT_TRUE(test_support::wait_until([&] { return taken.load(); }));
            }
            std::atomic<std::uint64_t> rows{0};
            parallel_rows(64, [&](std::uint64_t b, std::uint64_t e) { rows += e - b; });
            EXPECT_EQ(rows.load(), 64u);
            loop_done = true;
            for (int i = 0; i < kPieces; ++i) task.start([&, i] { order.push_back(i); });
            task.wait();
            task.wait();
        }
        leave_memory_scope();
    });
    if (pool_concurrency() > 1) {
        EXPECT_NE(first_thread, caller) << "no pool worker took the piece";
        EXPECT_EQ(first_limit, std::optional<std::uint64_t>(8 * MiB));
    }
    EXPECT_TRUE(first_refused);
    std::vector<int> expected(kPieces);
    for (int i = 0; i < kPieces; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(budget->reserved_bytes(), 0u);

    arena.execute([&] {
        PoolTask task;
        task.start([] { throw std::out_of_range("piece"); });
        EXPECT_THROW(task.wait(), std::out_of_range);
        EXPECT_NO_THROW(task.wait());
        task.start([] { (void)RgbaImage::create(std::uint64_t{1} << 40, 1); });
        EXPECT_THROW(task.start([] {}), MemoryError);
        EXPECT_NO_THROW(task.wait());
    });
}

}  // namespace
}  // namespace tervix::engine
