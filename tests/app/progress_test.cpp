// The operation registry (tokens, cancellation, the progress throttle on an injected clock) and
// the display helpers.
#include "app/lib/frame/progress.h"

#include <gtest/gtest.h>

namespace tervix::app {
namespace {

using namespace std::chrono_literals;

// Supplies a hand-moved time source, so the tests of the progress throttle run without sleeping
// and hit exact millisecond limits. The registry calls the function from fn() whenever it needs
// the time, and a test changes now between calls. That function keeps a pointer to the clock, so
// the clock has to be declared before the registry and stay in place. The tests about tokens and
// cancellation use the registry's default clock, and the display helpers need no state.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    OperationRegistry::Clock fn() {
        return [this] { return now; };
    }
};

TEST(OperationRegistry, TokensShareOneCounterAcrossPrefixes) {
    OperationRegistry registry;
    EXPECT_EQ(registry.begin_operation("bake"), "bake-1");
    EXPECT_EQ(registry.begin_operation("export"), "export-2");
    EXPECT_EQ(registry.begin_operation("bake"), "bake-3");
    EXPECT_TRUE(registry.is_live("export-2"));
}

TEST(OperationRegistry, CancellationHoldsOnlyForLiveTokens) {
    OperationRegistry registry;
    const auto token = registry.begin_operation("stitch");
    EXPECT_FALSE(registry.is_operation_canceled(token));        // live, never cancelled
    EXPECT_FALSE(registry.is_operation_canceled("stitch-99"));  // never begun
    registry.mark_operation_canceled("stack-2");                // not live: ignored
    // stitch took number 1, so this token gets exactly the text that was cancelled too early; the
    // early request must not have been remembered.
    EXPECT_EQ(registry.begin_operation("stack"), "stack-2");
    EXPECT_FALSE(registry.is_operation_canceled("stack-2"));  // starts out not cancelled
    registry.mark_operation_canceled(token);
    EXPECT_TRUE(registry.is_operation_canceled(token));
    registry.end_operation(token);
    EXPECT_FALSE(registry.is_operation_canceled(token));  // ended
    EXPECT_FALSE(registry.is_live(token));
    registry.mark_operation_canceled(token);  // after the end: nothing
    EXPECT_FALSE(registry.is_operation_canceled(token));
    registry.end_operation("never-begun");  // harmless
}

TEST(OperationRegistry, ThrottleAllowsOneReportPer100MsPlusEveryFinalOne) {
    FakeClock clock;
    OperationRegistry registry(clock.fn());
    struct Step {
        std::chrono::milliseconds advance;  // before the report
        const char* token;
        std::uint64_t done;
        std::uint64_t total;
        bool allowed;
    };
    // On a running clock the steps for "a" fall at 0, 10, 99 and 100 ms. The refused reports at 10
    // and 99 do not restart the wait, which is why the one at 100 passes.
    const Step steps[] = {
        {0ms, "a", 1, 10, true},    // first report of a token
        {10ms, "a", 2, 10, false},  // 10 ms later
        {0ms, "b", 1, 10, true},    // another token is not throttled by "a"
        {89ms, "a", 3, 10, false},  // 99 ms after the first
        {1ms, "a", 4, 10, true},    // 100 ms after the first
        {1ms, "a", 5, 5, true},     // final: done = total
        {1ms, "a", 7, 5, true},     // final: done > total
        {1ms, "a", 0, 0, false},    // a total of 0 never forces a report
        {1ms, "a", 3, 10, false},  {100ms, "a", 3, 10, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        clock.now += s.advance;
        // Called once per step, since an allowed report changes what the next call answers.
        EXPECT_EQ(registry.should_emit_progress(s.token, s.done, s.total), s.allowed)
            << "step " << i;
    }
}

TEST(OperationRegistry, EndingATokenResetsItsThrottle) {
    FakeClock clock;
    OperationRegistry registry(clock.fn());
    const auto token = registry.begin_operation("backup");
    EXPECT_TRUE(registry.should_emit_progress(token, 1, 10));
    EXPECT_FALSE(registry.should_emit_progress(token, 2, 10));
    registry.end_operation(token);
    // The clock has not moved since the refusal, so this passes only because ending the token
    // forgot its last report.
    EXPECT_TRUE(registry.should_emit_progress(token, 3, 10));
}

TEST(OperationRegistry, ClockGoingBackwardsCountsAsNoTimePassed) {
    FakeClock clock;
    OperationRegistry registry(clock.fn());
    EXPECT_TRUE(registry.should_emit_progress("t", 1, 10));
    // The difference is now -1 s and must not turn into a huge unsigned span, which would let the
    // report through.
    clock.now -= 1s;
    EXPECT_FALSE(registry.should_emit_progress("t", 2, 10));
}

TEST(OperationToken, EndsOnEveryPathIncludingUnwinding) {
    OperationRegistry registry;
    std::string text;
    try {
        OperationToken token("export", registry);
        // Copied out of the block, because the token is gone by the time its text is checked.
        text = token.text();
        registry.mark_operation_canceled(text);
        EXPECT_TRUE(token.canceled());
        // Unwinding destroys the token before the handler is entered, so the checks after it see
        // the ended operation.
        throw std::runtime_error("export failed");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(registry.is_live(text));
    EXPECT_FALSE(registry.is_operation_canceled(text));
}

TEST(DisplayHelpers, VersionDisplayForm) {
    // Years below 100 get 2000 added, while 100 stays. Missing or unreadable parts count as 0 and
    // a third part of 0 is dropped. 4294967296 is 2^32, one more than 32 bits hold, and reads as
    // 0, hence 2000.1.
    const std::pair<const char*, const char*> cases[] = {
        {"26.7.0", "2026.7"},   {"26.7.x", "2026.7"},       {"26.7.3", "2026.7.3"},
        {"100.2.1", "100.2.1"}, {"2026.1.0", "2026.1"},     {"26", "2026.0"},
        {"", "2000.0"},         {"+26.+7.+1", "2026.7.1"},  {"-1.2.3", "2000.2.3"},
        {"26.7.0.9", "2026.7"}, {"4294967296.1", "2000.1"}, {"26..5", "2026.0.5"},
    };
    for (const auto& [version, shown] : cases)
        EXPECT_EQ(display_version(version), shown) << version;
}

TEST(DisplayHelpers, ByteSizeShortForm) {
    // KB and MB are cut, not rounded: 1048575 bytes are 1023.999 KB and show as 1023 KB. From 1 GB
    // on there is one decimal.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},        {1023, "1023 B"},        {1024, "1 KB"},         {1048575, "1023 KB"},
        {1048576, "1 MB"}, {1073741823, "1023 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(format_byte_size(bytes), shown) << bytes;
}

}  // namespace
}  // namespace tervix::app
