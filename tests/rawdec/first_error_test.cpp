// The first-error rule of fallible parallel RAW work: once a failure is recorded no item starts,
// and the failure that arrived first is reported.
#include "rawdec/first_error.h"

#include <atomic>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

namespace tervix::rawdec {
namespace {

std::expected<void, RawdecError> fail_on(std::uint64_t i,
                                         std::initializer_list<std::uint64_t> bad) {
    for (std::uint64_t b : bad) {
        if (i == b) {
            return std::unexpected(i == 3 ? RawdecError::damaged("piece three")
                                          : RawdecError::damaged("another piece"));
        }
    }
    return {};
}

TEST(KeepFirstError, SuccessesAreIgnoredAndTheFirstFailureToArriveWins) {
    FirstErrorSlot slot;
    keep_first_error(slot, 5, {});
    EXPECT_FALSE(slot.should_skip(100));
    keep_first_error(slot, 7, std::unexpected(RawdecError::damaged("seven")));
    EXPECT_TRUE(slot.should_skip(8));
    EXPECT_TRUE(slot.should_skip(2));  // no item starts once any has failed
    // A lower-numbered item that was already running fails later: its failure is dropped.
    keep_first_error(slot, 3, std::unexpected(RawdecError::damaged("three")));
    keep_first_error(slot, 4, std::unexpected(RawdecError::damaged("four")));
    EXPECT_TRUE(slot.should_skip(4));
    EXPECT_EQ(slot.take(), RawdecError::damaged("seven"));
}

TEST(TryEachItem, OnOneWorkerTheEarlierFailureWinsAndLaterItemsNeverRun) {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    std::vector<std::uint64_t> ran;
    const auto result = try_each_item(10, [&](std::uint64_t i) {
        ran.push_back(i);
        return fail_on(i, {3, 7});
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RawdecError::damaged("piece three"));
    EXPECT_EQ(ran, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(TryEachItem, OnManyWorkersNoItemStartsAfterAFailure) {
    // Every item fails: each worker runs its first item and, its failure recorded, starts no other,
    // so at most one item per worker runs, and the error is one of theirs.
    const int workers = tbb::this_task_arena::max_concurrency();
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ran{0};
        const auto result = try_each_item(4096, [&](std::uint64_t i) {
            ++ran;
            return fail_on(i, {i});
        });
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error() == RawdecError::damaged("piece three") ||
                    result.error() == RawdecError::damaged("another piece"));
        EXPECT_LE(ran.load(), workers) << round;
    }
}

TEST(TryEachItem, AllSuccessfulOrNoItemsIsSuccess) {
    std::atomic<int> count{0};
    EXPECT_TRUE(try_each_item(100, [&](std::uint64_t) -> std::expected<void, RawdecError> {
        ++count;
        return {};
    }));
    EXPECT_EQ(count, 100);
    EXPECT_TRUE(try_each_item(0, [](std::uint64_t) -> std::expected<void, RawdecError> {
        ADD_FAILURE() << "no item to run";
        return {};
    }));
}

TEST(TryEachItem, ACancelFlagSetBeforeTheLoopCancelsIt) {
    const std::uint8_t cancel = 1;
    const auto result = try_each_item(8, [&](std::uint64_t) -> std::expected<void, RawdecError> {
        if (cancel != 0) return std::unexpected(RawdecError::canceled());
        return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "RAW develop canceled");
}

}  // namespace
}  // namespace tervix::rawdec
