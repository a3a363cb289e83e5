// The command runtime: poisoning locks, the blocking pool, coroutine tasks, the render gate and
// the per-thread slots.
#include "app/lib/frame/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/frame/locks.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/slots.h"
#include "support/text_match.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using namespace std::chrono_literals;

// ---- locks ----

TEST(PoisonMutex, UnwindingThroughAGuardPoisonsTheLock) {
    PoisonMutex<int> session("session", 1);
    EXPECT_THROW(
        {
            auto guard = session.lock();
            ASSERT_TRUE(guard);
            **guard = 2;
            throw std::runtime_error("render failed");
        },
        std::runtime_error);
    EXPECT_TRUE(session.is_poisoned());
    auto again = session.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "session lock poisoned");
    auto through = with_locked(session, [](int& v) { return v; });
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), "session lock poisoned");
}

TEST(PoisonMutex, NormalReleaseAndCaughtExceptionsInsideDoNotPoison) {
    PoisonMutex<std::vector<int>> catalog("catalog");
    auto added = with_locked(catalog, [](std::vector<int>& v) {
        try {
            throw std::runtime_error("handled inside");
        } catch (const std::runtime_error&) {}
        v.push_back(7);
        return v.size();
    });
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, 1u);
    // A guard taken while another exception is already in flight is not poisoned by it.
    try {
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        auto guard = catalog.lock();
        ASSERT_TRUE(guard);
    }
    EXPECT_FALSE(catalog.is_poisoned());
    // An expected-returning body merges its error with the lock's.
    auto failed = with_locked(catalog, [](std::vector<int>&) -> std::expected<int, std::string> {
        return std::unexpected(std::string("catalog is closed"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "catalog is closed");
}

TEST(PoisonMutex, SlowWaitsAndHoldsWriteDebugLinesAndCountTheWait) {
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    set_lock_log_sink([&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    });
    PoisonMutex<int> session("session");
    // A holder keeps the lock for 120 ms after this thread says it is about to lock. A busy
    // machine may keep this thread from its lock call for much of that; then the wait is tried
    // again, so the lines below always come from a long wait.
    std::chrono::nanoseconds waited_here{};
    for (int attempt = 0; attempt < 100 && waited_here < 60ms; ++attempt) {
        {
            std::lock_guard lock(lines_mutex);
            lines.clear();
        }
        std::latch held(1);
        std::latch locking(1);
        std::thread holder([&] {
            auto guard = session.lock();
            held.count_down();
            locking.wait();
            std::this_thread::sleep_for(120ms);
        });
        held.wait();
        const auto before = to_duration(thread_lock_wait());
        locking.count_down();
        {
            auto guard = session.lock();
            ASSERT_TRUE(guard);
        }
        holder.join();
        waited_here = to_duration(thread_lock_wait()) - before;
    }
    set_lock_log_sink(nullptr);
    EXPECT_GE(waited_here, 60ms);
    std::lock_guard lock(lines_mutex);
    // The holder's long hold and this thread's long wait (a busy machine may add a slow hold).
    const auto waited = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("lock: session waited ", 0) == 0;
    });
    const auto held_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("lock: session held ", 0) == 0;
    });
    ASSERT_NE(waited, lines.end());
    ASSERT_NE(held_line, lines.end());
    EXPECT_TRUE(tervix::test_support::full_match(
        *waited, R"(lock: session waited \d+ms at .*runtime_test\.cpp:\d+:\d+)"))
        << *waited;
    EXPECT_LE(lines.size(), 3u);
}

TEST(PoisonMutex, ARefusalAfterAWaitIsNeitherReportedNorCounted) {
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    set_lock_log_sink([&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    });
    PoisonMutex<int> catalog("catalog");
    std::latch held(1);
    std::latch waiting(1);
    // The holder keeps the lock while this thread starts waiting for it, then unwinds through
    // its guard: the waiter is handed a poisoned lock.
    std::thread holder([&] {
        try {
            auto guard = catalog.lock();
            held.count_down();
            waiting.wait();
            std::this_thread::sleep_for(120ms);
            throw std::runtime_error("an operation that failed");
        } catch (const std::runtime_error&) {}
    });
    held.wait();
    const auto before = to_duration(thread_lock_wait());
    waiting.count_down();
    auto refused = catalog.lock();
    holder.join();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "catalog lock poisoned");
    EXPECT_EQ(to_duration(thread_lock_wait()), before);
    // Later calls are refused the same way, whatever they waited.
    EXPECT_FALSE(catalog.lock());
    EXPECT_EQ(to_duration(thread_lock_wait()), before);
    set_lock_log_sink(nullptr);
    std::lock_guard lock(lines_mutex);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("lock: catalog waited ", 0), std::string::npos) << line;
    }
}

// A sink that fails loses its line and nothing else: the slow hold's line (sent from the guard's
// release) and a slow waiter's line (sent before its guard exists) both throw, yet the waiter
// gets the lock, the lock is not poisoned and the next caller takes it.
TEST(PoisonMutex, ALogLineThatCannotBeSentIsDropped) {
    std::atomic<int> attempts{0};
    set_lock_log_sink([&](const std::string&) {
        ++attempts;
        throw std::runtime_error("the log event could not be sent");
    });
    PoisonMutex<int> session("session", 0);
    // Retried while a busy machine keeps the waiter from its lock call for most of the hold.
    for (int attempt = 0; attempt < 100 && attempts.load() < 2; ++attempt) {
        std::latch held(1);
        std::thread holder([&] {
            auto guard = session.lock();
            held.count_down();
            std::this_thread::sleep_for(120ms);
        });
        held.wait();
        {
            auto guard = session.lock();
            ASSERT_TRUE(guard);
            ++**guard;
        }
        holder.join();
    }
    set_lock_log_sink(nullptr);
    EXPECT_GE(attempts.load(), 2);
    EXPECT_FALSE(session.is_poisoned());
    auto again = with_locked(session, [](int& v) { return v; });
    ASSERT_TRUE(again);
    EXPECT_GE(*again, 1);
}

TEST(ThreadSlots, LockWaitTotalOnlyGrows) {
    std::thread([] {
        EXPECT_EQ(to_duration(thread_lock_wait()), 0ns);
        add_thread_lock_wait(30ms);
        add_thread_lock_wait(30ms);
        add_thread_lock_wait(-5ms);
        EXPECT_EQ(to_duration(thread_lock_wait()), 60ms);
        EXPECT_EQ(add_thread_lock_wait(1s), 1u);
        EXPECT_EQ(thread_lock_wait().nanos, 60'000'000u);
    }).join();
}

// ---- blocking pool and tasks ----

TEST(BlockingPool, GrowsWhileEveryThreadWaits) {
    BlockingPool pool(64, 200ms);
    constexpr int kJobs = 12;
    std::latch all_started(kJobs);
    std::promise<void> release;
    auto released = release.get_future().share();
    for (int i = 0; i < kJobs; ++i) {
        pool.post([&all_started, released] {
            all_started.count_down();
            released.wait();  // a body that waits (a dialog, a camera)
        });
    }
    // Every job runs at once although each one blocks: the pool grew to hold them.
    EXPECT_TRUE(test_support::wait_until([&] { return all_started.try_wait(); }));
    EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kJobs));
    release.set_value();
}

TEST(BlockingPool, IdleThreadsLeave) {
    BlockingPool pool(8, 50ms);
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    ran.get_future().wait();
    EXPECT_TRUE(test_support::wait_until([&] { return pool.thread_count() == 0; }));
    EXPECT_EQ(pool.thread_count(), 0u);
}

Task<std::string> blocking_steps(Runtime& runtime) {
    const int value = co_await run_blocking(runtime.blocking(), [] { return 41 + 1; });
    std::string text = std::to_string(value);
    try {
        co_await run_blocking(runtime.blocking(),
                              []() -> int { throw std::runtime_error("camera is busy"); });
    } catch (const std::runtime_error& e) {
        text += std::string(" ") + e.what();
    }
    co_await run_blocking(runtime.blocking(), [] {});
    co_return text;
}

Task<int> one() {
    co_return 1;
}

Task<int> many_awaits(int count) {
    int total = 0;
    for (int i = 0; i < count; ++i) {
        auto step = one();
        total += co_await std::move(step);
    }
    co_return total;
}

TEST(Runtime, TasksAwaitBlockingBodiesAndSeeTheirExceptions) {
    Runtime runtime(2);
    std::promise<std::string> outcome;
    spawn_task(runtime, blocking_steps(runtime), [&](TaskOutcome<std::string> done) {
        outcome.set_value(done.error ? "threw" : *done.value);
    });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), "42 camera is busy");
}

TEST(Runtime, TasksResumeOnTheRuntimeThatRanThem) {
    Runtime runtime(2);
    std::promise<bool> outcome;
    auto steps = [](Runtime& rt) -> Task<bool> {
        const bool before = current_runtime() == &rt;
        const bool on_pool =
            co_await run_blocking(rt.blocking(), [] { return current_runtime() == nullptr; });
        const bool after = current_runtime() == &rt;
        const bool all = before && on_pool && after;
        co_return all;
    };
    spawn_task(runtime, steps(runtime),
               [&](TaskOutcome<bool> done) { outcome.set_value(!done.error && *done.value); });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST(Runtime, LoopsOfTasksThatEndAtOnceRunInConstantStack) {
    Runtime runtime(1);
    std::promise<int> outcome;
    // A million awaits of tasks that finish without suspending: a resumption nested per await
    // would overflow the worker's stack long before the end.
    spawn_task(runtime, many_awaits(1'000'000),
               [&](TaskOutcome<int> done) { outcome.set_value(done.error ? -1 : *done.value); });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), 1'000'000);
}

TEST(Runtime, AnExceptionEscapingATaskReachesItsOutcome) {
    Runtime runtime(1);
    std::promise<std::string> outcome;
    auto failing = []() -> Task<void> {
        co_await run_blocking([] {});
        throw std::runtime_error("disk unplugged");
    };
    spawn_task(runtime, failing(), [&](TaskOutcome<void> done) {
        std::string text = "no error";
        try {
            if (done.error) std::rethrow_exception(done.error);
        } catch (const std::runtime_error& e) {
            text = e.what();
        }
        outcome.set_value(text);
    });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), "disk unplugged");
}

// ---- render gate ----

// A coroutine keeps its arguments in its frame (a lambda coroutine would keep only a reference to
// the lambda's captures).
Task<void> take_gate_then(RenderGate& gate, std::function<void()> then) {
    auto guard = co_await gate.lock();
    then();
}

TEST(RenderGate, WaitersGetTheGateFirstInFirstOut) {
    Runtime runtime(4);
    RenderGate gate;
    auto first = gate.try_lock();
    ASSERT_TRUE(first);
    std::mutex order_mutex;
    std::vector<int> order;
    std::latch finished(5);
    auto record = [&](int i) {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
    };
    for (int i = 0; i < 5; ++i) {
        if (i == 2) {
            // A blocking-pool body joins the same queue.
            runtime.blocking().post([&, i] {
                auto guard = gate.lock_blocking();
                record(i);
                finished.count_down();
            });
        } else {
            spawn_task(runtime,
                       take_gate_then(gate,
                                      [&, i] {
                                          record(i);
                                          finished.count_down();
                                      }),
                       [](TaskOutcome<void>) {});
        }
        // Queue them one after another.
        (void)test_support::wait_until(
            [&] { return gate.waiting() >= static_cast<std::size_t>(i + 1); });
    }
    EXPECT_EQ(gate.waiting(), 5u);
    first->reset();
    finished.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(test_support::wait_until([&] { return !gate.is_locked(); }));
}

// Waits (bounded) until `count` waiters are queued on the gate.
void wait_for_queue(const RenderGate& gate, std::size_t count) {
    (void)test_support::wait_until([&] { return gate.waiting() == count; });
}

TEST(RenderGate, ACancelledWaiterLeavesTheQueueWithoutHoldingUpTheNext) {
    Runtime runtime(4);
    RenderGate gate;
    auto holder = gate.try_lock();
    ASSERT_TRUE(holder);
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto record = [&](std::string who) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(who));
    };
    std::latch finished(2);

    // A bake that is cancelled while it waits, then an async preview, then a blocking body.
    std::atomic<bool> bake_cancelled{false};
    std::promise<bool> bake_got_gate;
    std::thread bake([&] {
        auto guard = gate.lock_blocking_unless([&] { return bake_cancelled.load(); }, 2ms);
        bake_got_gate.set_value(guard.has_value());
    });
    wait_for_queue(gate, 1);
    spawn_task(runtime,
               take_gate_then(gate,
                              [&] {
                                  record("preview");
                                  finished.count_down();
                              }),
               [](TaskOutcome<void>) {});
    wait_for_queue(gate, 2);
    std::thread body([&] {
        auto guard = gate.lock_blocking_unless([] { return false; });
        record(guard ? "body" : "body without the gate");
        finished.count_down();
    });
    wait_for_queue(gate, 3);
    ASSERT_EQ(gate.waiting(), 3u);

    bake_cancelled = true;
    auto got = bake_got_gate.get_future();
    ASSERT_EQ(got.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_FALSE(got.get());
    EXPECT_EQ(gate.waiting(), 2u);  // left while the holder still renders
    EXPECT_TRUE(gate.is_locked());

    holder->reset();
    finished.wait();
    bake.join();
    body.join();
    EXPECT_EQ(order, (std::vector<std::string>{"preview", "body"}));
    EXPECT_TRUE(test_support::wait_until([&] { return !gate.is_locked(); }));
    EXPECT_EQ(gate.waiting(), 0u);
}

TEST(RenderGate, ABakeCancelledBeforeItWaitsNeverTakesTheGate) {
    RenderGate gate;
    // Free gate, already cancelled: nothing is taken.
    EXPECT_FALSE(gate.lock_blocking_unless([] { return true; }));
    EXPECT_FALSE(gate.is_locked());
    // Not cancelled and free: taken at once, released with the guard.
    {
        auto guard = gate.lock_blocking_unless([] { return false; });
        ASSERT_TRUE(guard);
        EXPECT_TRUE(gate.is_locked());
    }
    EXPECT_FALSE(gate.is_locked());
}

TEST(RenderGate, ABakeWaitsForThePreviewInFlightWithANote) {
    RenderGate gate;
    std::vector<std::string> notes;
    const auto note = [&](std::string_view text) { notes.emplace_back(text); };
    // Cancelled before it waits: nothing taken, nothing said.
    EXPECT_FALSE(wait_render_gate_for_bake(
        gate, [] { return true; }, note));
    EXPECT_TRUE(notes.empty());
    // Free: taken at once, with the note all the same.
    {
        auto guard = wait_render_gate_for_bake(
            gate, [] { return false; }, note);
        ASSERT_TRUE(guard);
        EXPECT_EQ(notes, std::vector<std::string>{"Waiting for the preview to finish"});
    }
    notes.clear();

    // A preview renders: the bake says why it waits and starts when the preview ends.
    auto preview = gate.try_lock();
    ASSERT_TRUE(preview);
    std::promise<bool> baked;
    std::thread bake([&] {
        auto guard = wait_render_gate_for_bake(
            gate, [] { return false; }, note);
        baked.set_value(guard.has_value());
    });
    wait_for_queue(gate, 1);
    EXPECT_EQ(notes, std::vector<std::string>{"Waiting for the preview to finish"});
    auto outcome = baked.get_future();
    EXPECT_EQ(outcome.wait_for(20ms), std::future_status::timeout);
    preview->reset();
    ASSERT_EQ(outcome.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_TRUE(outcome.get());
    bake.join();
    EXPECT_FALSE(gate.is_locked());
}

TEST(RenderGateSlot, BodiesReleaseTheGateHoweverTheyEnd) {
    RenderGate gate;
    std::thread([&] {
        // Nothing held: take gives nothing and the decode runs without touching the gate.
        EXPECT_FALSE(take_render_gate_slot());
        int ran = with_render_gate_released(gate, [] { return 5; });
        EXPECT_EQ(ran, 5);
        EXPECT_FALSE(gate.is_locked());

        try {
            RenderGateSlotScope scope(*gate.try_lock());
            EXPECT_TRUE(thread_holds_render_gate());
            // A full-size decode gives the gate up while it works, then takes it back.
            with_render_gate_released(gate, [&] {
                EXPECT_FALSE(gate.is_locked());
                EXPECT_FALSE(thread_holds_render_gate());
            });
            EXPECT_TRUE(gate.is_locked());
            EXPECT_TRUE(thread_holds_render_gate());
            throw std::runtime_error("bake failed");
        } catch (const std::runtime_error&) {}
        EXPECT_FALSE(thread_holds_render_gate());
        EXPECT_FALSE(gate.is_locked());

        // Setting over a held guard releases the older one first.
        RenderGate other;
        set_render_gate_slot(*gate.try_lock());
        set_render_gate_slot(*other.try_lock());
        EXPECT_FALSE(gate.is_locked());
        EXPECT_TRUE(other.is_locked());
        take_render_gate_slot();
        EXPECT_FALSE(other.is_locked());
    }).join();
}

TEST(ThreadSlots, ProgressCheckFollowsTheThreadsToken) {
    std::thread([] {
        EXPECT_FALSE(thread_progress_check());
        const auto token = begin_operation("matte");
        {
            ProgressTokenScope scope(token);
            EXPECT_FALSE(thread_progress_check());
            mark_operation_canceled(token);
            EXPECT_TRUE(thread_progress_check());
        }
        EXPECT_FALSE(thread_progress_token());
        EXPECT_FALSE(thread_progress_check());
        end_operation(token);
    }).join();
}

TEST(ThreadSlots, BandHookSwapHandsBackThePreviousHook) {
    struct Hook : BandHook {
        int rows;
        explicit Hook(int r) : rows(r) {}
    };
    std::thread([] {
        EXPECT_EQ(swap_band_hook(std::make_unique<Hook>(64)), nullptr);
        auto previous = swap_band_hook(std::make_unique<Hook>(128));
        ASSERT_NE(previous, nullptr);
        EXPECT_EQ(static_cast<Hook&>(*previous).rows, 64);
        EXPECT_EQ(static_cast<Hook*>(current_band_hook())->rows, 128);
        swap_band_hook(nullptr);
        EXPECT_EQ(current_band_hook(), nullptr);
    }).join();
}

}  // namespace
}  // namespace tervix::app
