// The session's table of running full-resolution mattes and the wait of a bake for one, on a
// real session and the process-wide operation registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/lib/frame/progress.h"
#include "app/lib/library/full_matte_wait.h"
#include "app/lib/library/session_access.h"
#include "support/wait.h"

namespace tervix::app::fullmatte_jobs_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each call makes a session of its own, but operation tokens live in a registry shared by the
// whole process. That is why the tests end the tokens they begin.
AppHooks hooks_with_session() {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    return app;
}

// The bar stays even when both parts are empty. The tests below write keys such as "1|sel" by hand
// in this form.
TEST(FullMatteJobs, KeyJoinsImageAndNode) {
    EXPECT_EQ(full_matte_job_key("42", "sel"), "42|sel");
    EXPECT_EQ(full_matte_job_key("", ""), "|");
}

// Registering under a key that is already taken cancels the token it held and puts the new one in
// its place. Tokens under other keys are left alone.
TEST(FullMatteJobs, ANewerJobCancelsTheOlderOfItsSelectionOnly) {
    Session session;
    const std::string first = begin_operation("matte");
    const std::string second = begin_operation("matte");
    const std::string other = begin_operation("matte");
    register_matte_job_step(session, "1|sel", first);
    register_matte_job_step(session, "1|other", other);
    // The same token again is no newer job.
    register_matte_job_step(session, "1|sel", first);
    // If registering the same token twice counted as a replacement, the job would cancel itself
    // here.
    EXPECT_FALSE(is_operation_canceled(first));
    register_matte_job_step(session, "1|sel", second);
    EXPECT_TRUE(is_operation_canceled(first));
    EXPECT_FALSE(is_operation_canceled(second));
    EXPECT_FALSE(is_operation_canceled(other));
    EXPECT_EQ(session.fullres_matte_jobs.at("1|sel"), second);

    // The older job ending leaves the newer one's entry.
    finish_matte_job_step(session, "1|sel", first);
    // Finishing removes the entry only when the token matches the one stored. Without that check,
    // a canceled job that ends late would erase its successor, and the newer matte would look as
    // if it were not running.
    EXPECT_TRUE(matte_job_running_step(session, "1|sel"));
    finish_matte_job_step(session, "1|sel", second);
    EXPECT_FALSE(matte_job_running_step(session, "1|sel"));
    EXPECT_TRUE(matte_job_running_step(session, "1|other"));
    // Forgetting what is not there changes nothing.
    finish_matte_job_step(session, "1|sel", second);
    // The key exists but holds another token, so this call must leave the entry in place too.
    finish_matte_job_step(session, "1|other", first);
    EXPECT_TRUE(matte_job_running_step(session, "1|other"));
    for (const auto& token : {first, second, other}) end_operation(token);
}

// A cancel only marks the token. The entry stays until the job itself finishes, so anyone waiting
// on the key still sees a running matte while the job winds down. The return value tells whether
// there was an entry to cancel.
TEST(FullMatteJobs, CancelMarksTheRunningTokenAndKeepsTheEntry) {
    Session session;
    const std::string token = begin_operation("matte");
    EXPECT_FALSE(cancel_matte_job_step(session, "1|sel"));
    register_matte_job_step(session, "1|sel", token);
    EXPECT_TRUE(cancel_matte_job_step(session, "1|sel"));
    EXPECT_TRUE(is_operation_canceled(token));
    EXPECT_TRUE(matte_job_running_step(session, "1|sel"));
    // After the job ends, there is nothing to cancel.
    finish_matte_job_step(session, "1|sel", token);
    EXPECT_FALSE(cancel_matte_job_step(session, "1|sel"));
    end_operation(token);
}

TEST(FullMatteWait, NothingRunningOrAlreadyCanceledAnswersAtOnce) {
    AppHooks app = hooks_with_session();
    const std::string bake = begin_operation("bake");
    // Asking every kHangLimit: an answer that waited one interval would take that long.
    const auto start = Clock::now();
    // No job is registered under the key, so there is nothing to wait for.
    EXPECT_FALSE(wait_for_full_matte(bake, app, "1|sel", test_support::kHangLimit));

    const std::string matte = begin_operation("matte");
    ASSERT_TRUE(with_session(app, [&](Session& s) { register_matte_job_step(s, "1|sel", matte); }));
    mark_operation_canceled(bake);
    // Here a matte is running, but the bake was canceled beforehand, and that alone makes the wait
    // answer false.
    EXPECT_FALSE(wait_for_full_matte(bake, app, "1|sel", test_support::kHangLimit));
    // One bound covers both calls: had either slept for a single interval, the elapsed time would
    // have reached kHangLimit.
    EXPECT_LT(Clock::now() - start, test_support::kHangLimit);
    EXPECT_FALSE(is_operation_canceled(matte));
    end_operation(bake);
    end_operation(matte);
}

TEST(FullMatteWait, WaitsUntilTheMatteEnds) {
    AppHooks app = hooks_with_session();
    const std::string bake = begin_operation("bake");
    const std::string matte = begin_operation("matte");
    // The job has to be registered before the wait begins, or the wait would find nothing running
    // and return false at once.
    ASSERT_TRUE(with_session(app, [&](Session& s) { register_matte_job_step(s, "1|sel", matte); }));
    // The matte runs for a few intervals of the wait; the wait ends only after it did.
    std::atomic<bool> ending{false};
    std::thread job([&] {
        std::this_thread::sleep_for(120ms);
        // The flag is set before the entry is removed. A wait that ends because the entry is gone
        // must therefore find it true, and a wait that ended early would find it false.
        ending = true;
        (void)with_session(app, [&](Session& s) { finish_matte_job_step(s, "1|sel", matte); });
    });
    // True means that the call did wait. With a job of about 120 ms and an interval of 50 ms, the
    // checks near 0, 50 and 100 ms still find the matte running, and the one near 150 ms does not.
    EXPECT_TRUE(wait_for_full_matte(bake, app, "1|sel", 50ms));
    EXPECT_TRUE(ending.load());
    // The thread uses locals of this test by reference, so it has to end before they go out of
    // scope.
    job.join();
    end_operation(bake);
    end_operation(matte);
}

// The wait also answers true when a cancel ends it, so true does not mean that the matte is
// finished. A caller has to look at the bake's own token to tell the two apart.
TEST(FullMatteWait, ACanceledBakeStopsWaitingAndTheMatteRunsOn) {
    AppHooks app = hooks_with_session();
    const std::string bake = begin_operation("bake");
    const std::string matte = begin_operation("matte");
    ASSERT_TRUE(with_session(app, [&](Session& s) { register_matte_job_step(s, "1|sel", matte); }));
    std::thread cancel([&] {
        std::this_thread::sleep_for(70ms);
        mark_operation_canceled(bake);
    });
    // The matte never ends here: only the cancel ends the wait (how soon is BM_FullMatteWaitCancel
    // in bench/app/full_matte_waits_bench.cpp).
    EXPECT_TRUE(wait_for_full_matte(bake, app, "1|sel", 50ms));
    cancel.join();
    EXPECT_FALSE(is_operation_canceled(matte));
    // The outer check shows that the session could be read, the inner value that the matte is
    // still registered.
    auto running = with_session(app, [](Session& s) { return matte_job_running_step(s, "1|sel"); });
    ASSERT_TRUE(running);
    EXPECT_TRUE(*running);
    end_operation(bake);
    end_operation(matte);
}

TEST(FullMatteWait, APoisonedSessionReadsAsNothingRunning) {
    AppHooks app = hooks_with_session();
    const std::string matte = begin_operation("matte");
    ASSERT_TRUE(with_session(app, [&](Session& s) { register_matte_job_step(s, "1|sel", matte); }));
    // An exception thrown inside with_session poisons the session. The matte's entry was never
    // removed, so the false below comes from the unreadable session and not from a finished job.
    EXPECT_THROW((void)with_session(app, [](Session&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    const std::string bake = begin_operation("bake");
    EXPECT_FALSE(wait_for_full_matte(bake, app, "1|sel", 200ms));
    // Hooks without a session get the same answer, so a bake does not wait on a state that it
    // cannot read.
    AppHooks without_session;
    EXPECT_FALSE(wait_for_full_matte(bake, without_session, "1|sel", 200ms));
    end_operation(bake);
    end_operation(matte);
}

}  // namespace
}  // namespace tervix::app::fullmatte_jobs_test
