// The render command frame: cancel tokens, log events, argument reading in declared order, and
// bodies on the blocking pool with their join texts (the preview command's front through the
// dispatcher is in render_preview_front_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/frame/runtime.h"
#include "app/lib/frame/slots.h"
#include "fake_shell.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::FakeShell;

// ---- render tokens ----

TEST(RenderTokens, ATokenIsRegisteredByOneRenderAtATime) {
    // Declared before the holds so that it is destroyed after them, as a hold gives its token back
    // to the registry when it goes.
    CanceledRenderSet registry;
    auto first = register_render_token("a", registry);
    ASSERT_TRUE(first);
    auto second = register_render_token("a", registry);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "render token already in use");
    // Differs from the held "a" only in case, and is accepted while that one is still in use.
    EXPECT_TRUE(register_render_token("A", registry)) << "case matters";

    ASSERT_TRUE(registry.cancel("a"));
    EXPECT_TRUE(registry.is_canceled("a"));
    // Releasing gives up the name and clears its cancel flag together, so a later render under the
    // same token is not cancelled by an old request.
    first->release();
    EXPECT_FALSE(registry.is_canceled("a"));
    // Registered again after its release, its flag starts clear.
    auto again = register_render_token("a", registry);
    ASSERT_TRUE(again);
    EXPECT_FALSE(registry.is_canceled("a"));
}

TEST(RenderTokens, CancellingAnUnknownTokenSucceedsAndChangesNothing) {
    CanceledRenderSet registry;
    // Cancelling before registration leaves no mark behind: a request that comes too early does
    // not stop a render that registers the token later.
    EXPECT_TRUE(registry.cancel("never"));
    EXPECT_FALSE(registry.is_canceled("never"));
    EXPECT_TRUE(register_render_token("never", registry));
    EXPECT_FALSE(registry.is_canceled("never"));
}

TEST(RenderTokens, SettleCancellationTakesOnlySettleTokens) {
    CanceledRenderSet registry;
    // Keeps every hold alive until the end of the test. Dropped inside the loop, a hold would
    // release its token and there would be nothing left to cancel.
    std::vector<RenderTokenHold> holds;
    // The match is on the exact prefix "settle:", colon and lower case included. Nothing has to
    // follow the colon, so "settle:" alone is taken too.
    for (const char* token : {"settle:abc", "settle:", "Settle:abc", "settle-abc", "plain"}) {
        auto hold = register_render_token(token, registry);
        ASSERT_TRUE(hold) << token;
        holds.push_back(std::move(*hold));
    }
    registry.cancel_settle_tokens();
    EXPECT_TRUE(registry.is_canceled("settle:abc"));
    EXPECT_TRUE(registry.is_canceled("settle:"));
    EXPECT_FALSE(registry.is_canceled("Settle:abc"));
    EXPECT_FALSE(registry.is_canceled("settle-abc"));
    EXPECT_FALSE(registry.is_canceled("plain"));
}

TEST(RenderTokens, AHoldReleasesItsTokenOnceWhereverItEndsUp) {
    CanceledRenderSet registry;
    {
        auto hold = register_render_token("t", registry);
        ASSERT_TRUE(hold);
        // Moving hands the duty to release over to the new hold and leaves the old one empty, so
        // when both are destroyed at the end of the block the token is given back once.
        RenderTokenHold moved = std::move(*hold);
        EXPECT_FALSE(hold->held());
        EXPECT_EQ(moved.token(), "t");
        // The token stays in use after the move, because the hold that now owns it is still alive.
        EXPECT_FALSE(register_render_token("t", registry));
    }
    EXPECT_TRUE(register_render_token("t", registry));
}

// ---- log events ----

TEST(LogEvents, PayloadsAreTwoMembersWithJsonEscapesOnly) {
    EXPECT_EQ(log_event_json("info", ""), R"({"level":"info","message":""})");
    EXPECT_EQ(log_event_json("warn", "a \"b\" \\ c\nd \u00e9"),
              "{\"level\":\"warn\",\"message\":\"a \\\"b\\\" \\\\ c\\nd \u00e9\"}");
}

TEST(LogEvents, LinesGoToEveryWindowAndNothingHappensWithoutOne) {
    FakeShell shell;
    emit_log(shell.hooks(), "error", "disk full");
    const auto events = shell.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "tervix:log");
    EXPECT_EQ(events[0].payload, R"({"level":"error","message":"disk full"})");
    // An empty label means the event is not addressed to one particular window.
    EXPECT_FALSE(events[0].label);

    AppHooks closed;
    emit_log(closed, "info", "nobody listens");
    AppHooks refusing;
    // The exception must end inside emit_log; if it came through, a failed log line would break
    // the command that wrote it.
    refusing.emit = [](const std::string&, const std::string&, const std::optional<std::string>&) {
        throw std::runtime_error("window gone");
    };
    emit_log(refusing, "info", "refused");
}

// ---- the frame ----

struct TwoArgs {
    std::string name;
    std::optional<std::uint64_t> size;
};
// The order of this table is the order of reading, and so decides which error is reported when
// several arguments are bad.
constexpr ArgField<TwoArgs> kTwoArgs[] = {
    arg_field<&TwoArgs::name, &command_arg_string>("name"),
    optional_arg_field<&TwoArgs::size, &command_arg_usize>("size"),
};

// Folds success and failure into one string so that each case below is a single comparison; a
// missing size shows as "absent".
std::string read_two(std::string payload) {
    CallMessage message;
    message.command = "probe";
    message.payload.data = std::move(payload);
    auto args = read_command_args<TwoArgs>(message, kTwoArgs);
    if (!args) return "ERR " + args.error();
    return args->name + " " + (args->size ? std::to_string(*args->size) : "absent");
}

TEST(CommandFrame, ArgumentsAreReadInOrderAndTheFirstFailureIsReported) {
    EXPECT_EQ(read_two(R"({"name":"a","size":3})"), "a 3");
    // For an optional argument, an explicit null and a key left out mean the same.
    EXPECT_EQ(read_two(R"({"name":"a","size":null})"), "a absent");
    EXPECT_EQ(read_two(R"({"name":"a"})"), "a absent");
    // Both values are wrong here, but only name is reported, because it comes first in the table.
    EXPECT_EQ(read_two(R"({"name":1,"size":-1})"),
              "ERR invalid args `name` for command `probe`: invalid type: integer `1`, expected a "
              "string");
    // The table's order wins over the payload's: the missing name is reported although the bad
    // size is the only key present.
    EXPECT_EQ(read_two(R"({"size":-1})"),
              "ERR invalid args `name` for command `probe`: command probe missing required key "
              "name");
    EXPECT_EQ(read_two(R"({"name":"a","size":-1})"),
              "ERR invalid args `size` for command `probe`: invalid value: integer `-1`, expected "
              "usize");
}

TEST(CommandFrame, JoinFailuresAreTheBlockingPoolsTexts) {
    // The message is put in quotes with its own quotes escaped; without a message, the whole "with
    // message" part is left out.
    EXPECT_EQ(task_panicked_text(7, "bad \"value\""),
              R"(task 7 panicked with message "bad \"value\"")");
    EXPECT_EQ(task_panicked_text(8, std::nullopt), "task 8 panicked");
    EXPECT_EQ(task_cancelled_text(9), "task 9 was cancelled");
    const auto first = next_body_task_id();
    EXPECT_GT(next_body_task_id(), first);
}

// Runs a command task to its answer on the command runtime.
CommandResult run_task(CommandTask task) {
    std::promise<CommandResult> answer;
    // The outcome arrives as a callback on the runtime, and the promise carries it back to the
    // waiting test thread. A task that itself threw shows up as "threw", so it cannot be mistaken
    // for a body's own error answer.
    spawn_task(command_runtime(), std::move(task), [&](TaskOutcome<CommandResult> outcome) {
        answer.set_value(outcome.error ? CommandResult(std::unexpected("threw"))
                                       : std::move(*outcome.value));
    });
    auto future = answer.get_future();
    // The wait has a limit so that a task which never answers fails the test instead of blocking
    // it.
    if (future.wait_for(tervix::test_support::kHangLimit) != std::future_status::ready)
        return std::unexpected("no answer");
    return future.get();
}

TEST(CommandFrame, AThrowingBodyAnswersItsJoinTextAndFreesWhatItOwned) {
    RenderGate gate;
    CanceledRenderSet registry;
    auto guard = gate.try_lock();
    ASSERT_TRUE(guard);
    auto token = register_render_token("held", registry);
    ASSERT_TRUE(token);
    // Guard and token are moved into the body, so nothing but the body's destruction can unlock
    // the gate and free the token.
    auto body = [guard = std::move(*guard), token = std::move(*token)]() -> CommandResult {
        const RenderGateSlotScope slot(RenderGate::Guard{});
        throw std::runtime_error("the render fell over");
    };
    const auto answer = run_task(run_command_body(std::move(body)));
    ASSERT_FALSE(answer);
    // The task number depends on how many bodies ran before, so only the text around it is
    // compared.
    EXPECT_TRUE(answer.error().text.starts_with("task ")) << answer.error().text;
    EXPECT_TRUE(answer.error().text.ends_with(" panicked with message \"the render fell over\""))
        << answer.error().text;
    // Freed before the answer went out.
    EXPECT_FALSE(gate.is_locked());
    // Registering succeeds only if the body's hold has already been released, since a token in use
    // is refused.
    EXPECT_TRUE(register_render_token("held", registry));

    // A thrown int carries no message text, so the answer ends right after "panicked".
    const auto bare = run_task(run_command_body([]() -> CommandResult { throw 42; }));
    ASSERT_FALSE(bare);
    EXPECT_TRUE(bare.error().text.ends_with(" panicked")) << bare.error().text;
    const auto fine =
        run_task(run_command_body([] { return CommandResult(CommandValue::null()); }));
    ASSERT_TRUE(fine);
    // A null value travels as the JSON text "null", not as an empty body.
    EXPECT_EQ(std::get<std::string>(fine->body), "null");
}

}  // namespace
}  // namespace tervix::app
