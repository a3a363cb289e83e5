// The full-resolution matte command's own steps: the memory reservation and its "kept" answer,
// and the answer of a session that cannot be reached.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/fullmatte/command.h"
#include "app/lib/library/session_access.h"
#include "engine/memory.h"

namespace tervix::app {
namespace {

// Checks the full-resolution matte command up to the point where computing would start. Budgets
// one MiB above and one MiB below the expected need show that the reservation is either granted or
// turned into a "kept" answer, while a size that cannot be counted is an error. A session broken
// by an exception must then fail both the polish and the cancel call with the same text.
constexpr std::uint64_t kMiB = 1 << 20;

TEST(FullMatteMemory, ReservesThirtyTwoBytesAPixelAndAGibibyte) {
    // 6000 x 4000: 768,000,000 bytes and 1 GiB.
    const std::uint64_t needed = 6000ull * 4000 * 32 + (1ull << 30);
    {
        // The inner block ends this override, after the reservation made under it, before the
        // smaller budget is installed.
        const engine::MemoryBudgetOverride enough(engine::MemoryBudget::create(needed + kMiB));
        auto reserved = reserve_full_matte_memory(6000, 4000);
        ASSERT_TRUE(reserved) << reserved.error();
        EXPECT_TRUE(reserved->scope);
        EXPECT_FALSE(reserved->kept);
        EXPECT_GE(engine::current_memory_budget()->reserved_bytes(), needed);
    }
    const engine::MemoryBudgetOverride short_of(engine::MemoryBudget::create(needed - kMiB));
    auto refused = reserve_full_matte_memory(6000, 4000);
    // Too little memory still counts as a successful result: it carries a "kept" answer in place
    // of a scope.
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(refused->scope);
    ASSERT_TRUE(refused->kept);
    EXPECT_EQ(refused->kept->status, "kept");
    const std::string prefix =
        "There is not enough memory for the full-resolution matte, so the preview-resolution "
        "matte stays (Not enough memory for full-resolution matte: needs about ";
    EXPECT_TRUE(refused->kept->message.starts_with(prefix)) << refused->kept->message;
    EXPECT_TRUE(refused->kept->message.ends_with(")")) << refused->kept->message;
    EXPECT_EQ(refused->kept->tiles, 0u);
    EXPECT_EQ(refused->kept->width, 0u);
}

TEST(FullMatteMemory, ASizeBeyondReachIsTheMemoryError) {
    // The pixel count would be 2^80, past 64 bits, so this must be an error and not a "kept"
    // answer.
    auto huge = reserve_full_matte_memory(1ull << 40, 1ull << 40);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("1099511627776 by 1099511627776"), std::string::npos)
        << huge.error();
}

TEST(FullMatteCommand, APoisonedSessionFailsBeforeAnyWork) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    // The exception leaves the callback while the session is in use, which is what makes the two
    // later calls fail.
    EXPECT_THROW((void)with_session(app, [](Session&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    auto answer = polish_matte_full_blocking(app, UiGraphWire{}, "1", "sel");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "session lock poisoned");
    auto canceled = polish_matte_full_cancel_blocking(app, "1|sel");
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error(), "session lock poisoned");
}

}  // namespace
}  // namespace tervix::app
