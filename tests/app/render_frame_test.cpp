// The render command frame: cancel tokens, log events, argument reading in declared order, bodies
// on the blocking pool with their join texts, and the preview command's front through the
// dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/catalog_state.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/render_tokens.h"
#include "app/runtime.h"
#include "app/session.h"
#include "app/slots.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::FakeShell;

// ---- render tokens ----

TEST(RenderTokens, ATokenIsRegisteredByOneRenderAtATime) {
    CanceledRenderSet registry;
    auto first = register_render_token("a", registry);
    ASSERT_TRUE(first);
    auto second = register_render_token("a", registry);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "render token already in use");
    EXPECT_TRUE(register_render_token("A", registry)) << "case matters";

    ASSERT_TRUE(registry.cancel("a"));
    EXPECT_TRUE(registry.is_canceled("a"));
    first->release();
    EXPECT_FALSE(registry.is_canceled("a"));
    // Registered again after its release, its flag starts clear.
    auto again = register_render_token("a", registry);
    ASSERT_TRUE(again);
    EXPECT_FALSE(registry.is_canceled("a"));
}

TEST(RenderTokens, CancellingAnUnknownTokenSucceedsAndChangesNothing) {
    CanceledRenderSet registry;
    EXPECT_TRUE(registry.cancel("never"));
    EXPECT_FALSE(registry.is_canceled("never"));
    EXPECT_TRUE(register_render_token("never", registry));
    EXPECT_FALSE(registry.is_canceled("never"));
}

TEST(RenderTokens, SettleCancellationTakesOnlySettleTokens) {
    CanceledRenderSet registry;
    std::vector<RenderTokenHold> holds;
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
        RenderTokenHold moved = std::move(*hold);
        EXPECT_FALSE(hold->held());
        EXPECT_EQ(moved.token(), "t");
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
    EXPECT_FALSE(events[0].label);

    AppHooks closed;
    emit_log(closed, "info", "nobody listens");
    AppHooks refusing;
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
constexpr ArgField<TwoArgs> kTwoArgs[] = {
    arg_field<&TwoArgs::name, &command_arg_string>("name"),
    optional_arg_field<&TwoArgs::size, &command_arg_usize>("size"),
};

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
    EXPECT_EQ(read_two(R"({"name":"a","size":null})"), "a absent");
    EXPECT_EQ(read_two(R"({"name":"a"})"), "a absent");
    EXPECT_EQ(read_two(R"({"name":1,"size":-1})"),
              "ERR invalid args `name` for command `probe`: invalid type: integer `1`, expected a "
              "string");
    EXPECT_EQ(read_two(R"({"size":-1})"),
              "ERR invalid args `name` for command `probe`: command probe missing required key "
              "name");
    EXPECT_EQ(read_two(R"({"name":"a","size":-1})"),
              "ERR invalid args `size` for command `probe`: invalid value: integer `-1`, expected "
              "usize");
}

TEST(CommandFrame, JoinFailuresAreTheBlockingPoolsTexts) {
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
    spawn_task(command_runtime(), std::move(task), [&](TaskOutcome<CommandResult> outcome) {
        answer.set_value(outcome.error ? CommandResult(std::unexpected("threw"))
                                       : std::move(*outcome.value));
    });
    auto future = answer.get_future();
    if (future.wait_for(5s) != std::future_status::ready) return std::unexpected("no answer");
    return future.get();
}

TEST(CommandFrame, AThrowingBodyAnswersItsJoinTextAndFreesWhatItOwned) {
    RenderGate gate;
    CanceledRenderSet registry;
    auto guard = gate.try_lock();
    ASSERT_TRUE(guard);
    auto token = register_render_token("held", registry);
    ASSERT_TRUE(token);
    auto body = [guard = std::move(*guard), token = std::move(*token)]() -> CommandResult {
        const RenderGateSlotScope slot(RenderGate::Guard{});
        throw std::runtime_error("the render fell over");
    };
    const auto answer = run_task(run_command_body(std::move(body)));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text.starts_with("task ")) << answer.error().text;
    EXPECT_TRUE(answer.error().text.ends_with(" panicked with message \"the render fell over\""))
        << answer.error().text;
    // Freed before the answer went out.
    EXPECT_FALSE(gate.is_locked());
    EXPECT_TRUE(register_render_token("held", registry));

    const auto bare = run_task(run_command_body([]() -> CommandResult { throw 42; }));
    ASSERT_FALSE(bare);
    EXPECT_TRUE(bare.error().text.ends_with(" panicked")) << bare.error().text;
    const auto fine =
        run_task(run_command_body([] { return CommandResult(CommandValue::null()); }));
    ASSERT_TRUE(fine);
    EXPECT_EQ(std::get<std::string>(fine->body), "null");
}

// ---- the preview command through the dispatcher ----

constexpr std::string_view kEmptyGraph = R"({"graph_id":"g","nodes":[],"connections":[]})";

// The program's states with an application-data folder of their own, so a preview body finds a
// session and an empty catalog.
struct PreviewStates {
    explicit PreviewStates(FakeShell& shell) {
        shell.hooks().app_data_dir = [folder = data.path()] { return std::optional(folder); };
        shell.hooks().session = std::make_shared<SessionState>();
        shell.hooks().catalog = std::make_shared<CatalogState>();
    }
    test_support::TempDir data{"render-frame"};
};

// The answer of a preview of a photograph nothing knows.
std::string unknown_photograph(std::string_view image) {
    return "ERR no file is known for photograph " + std::string(image) +
           "; open its folder once and try again";
}

std::string preview_args(std::string_view extra, std::string_view image = "img_1") {
    return std::string(R"({"graph":)") + std::string(kEmptyGraph) + R"(,"imageId":")" +
           std::string(image) + "\"" + std::string(extra) + "}";
}

TEST(RenderPreview, ArgumentFailuresNameTheFirstBadKey) {
    FakeShell shell;
    struct Case {
        std::string args;
        std::string error;
    };
    const std::string prefix = "ERR invalid args `";
    const Case cases[] = {
        {R"({"graph":"{}","imageId":"a"})",
         "graph` for command `render_preview`: invalid type: string \"{}\", expected struct "
         "UiGraphWire"},
        {R"({"graph":["g",[],[],[]],"imageId":"a"})",
         "graph` for command `render_preview`: invalid length 4, expected fewer "
         "elements in array"},
        {R"({"graph":)" + std::string(kEmptyGraph) + "}",
         "imageId` for command `render_preview`: command render_preview missing required key "
         "imageId"},
        {preview_args(R"(,"previewEdge":-1)"),
         "previewEdge` for command `render_preview`: invalid value: integer `-1`, expected usize"},
        {preview_args(R"(,"previewEdge":1024.5)"),
         "previewEdge` for command `render_preview`: invalid type: floating point `1024.5`, "
         "expected usize"},
        {preview_args(R"(,"settleQuality":256)"),
         "settleQuality` for command `render_preview`: invalid value: integer `256`, expected "
         "u8"},
        {preview_args(R"(,"roi":[0,"a"])"),
         "roi` for command `render_preview`: invalid type: string \"a\", expected f64"},
        {preview_args(R"(,"fullRes":1,"previewEdge":-1)"),
         "fullRes` for command `render_preview`: invalid type: integer `1`, expected a "
         "boolean"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("render_preview", c.args))),
                  prefix + c.error)
            << c.args;
    }
}

TEST(RenderPreview, ABodyRunsBehindTheGateAndFreesTokenAndGate) {
    FakeShell shell;
    const PreviewStates states(shell);
    auto waiting = shell.invoke(
        "render_preview",
        preview_args(R"(,"maskNode":null,"fullRes":true,"roi":[0,0,0.5,0.5],)"
                     R"("maskOverlayOpacity":1,"maskOverlayColor":"purple","previewEdge":4096,)"
                     R"("gesturePreviewEdge":null,"fast":false,"settleQuality":85,)"
                     R"("cancelToken":"settle:1")"));
    EXPECT_EQ(answer_text(FakeShell::wait(waiting)), unknown_photograph("img_1"));
    EXPECT_EQ(current_preview_image(), "img_1");
    EXPECT_FALSE(render_gate().is_locked());
    auto again = register_render_token("settle:1");
    EXPECT_TRUE(again) << "the body released its token";
}

TEST(RenderPreview, WaitsForTheGateWithItsTokenRegisteredAndLogsALongWait) {
    FakeShell shell;
    const PreviewStates states(shell);
    set_debug_flag(true);
    auto held = render_gate().try_lock();
    ASSERT_TRUE(held);
    auto first = shell.invoke("render_preview", preview_args(R"(,"cancelToken":"tok-1")", "img_2"));
    // The token is registered and the photograph recorded before the gate.
    for (int i = 0; i < 500 && current_preview_image() != "img_2"; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(current_preview_image(), "img_2");
    auto second = shell.invoke("render_preview", preview_args(R"(,"cancelToken":"tok-1")"));
    EXPECT_EQ(answer_text(FakeShell::wait(second)), "ERR render token already in use");
    auto cancel = shell.invoke("cancel_render", R"({"token":"tok-1"})");
    EXPECT_EQ(answer_text(FakeShell::wait(cancel)), "null");
    EXPECT_TRUE(is_render_token_canceled("tok-1"));
    std::this_thread::sleep_for(80ms);
    held->reset();
    // Cancelled while it waited for the gate: the body stops before anything else.
    EXPECT_EQ(answer_text(FakeShell::wait(first)), "ERR render canceled");
    set_debug_flag(false);
    const auto events = shell.wait_events(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event, "tervix:log");
    EXPECT_TRUE(
        events[0].payload.starts_with(R"({"level":"debug","message":"render lock: waited )"))
        << events[0].payload;
    EXPECT_TRUE(events[0].payload.ends_with(R"(ms behind another render"})")) << events[0].payload;
    EXPECT_FALSE(is_render_token_canceled("tok-1"));
    EXPECT_TRUE(register_render_token("tok-1"));
}

TEST(RenderPreview, NoWaitLogWithDebugLoggingOff) {
    FakeShell shell;
    const PreviewStates states(shell);
    set_debug_flag(false);
    auto held = render_gate().try_lock();
    ASSERT_TRUE(held);
    auto call = shell.invoke("render_preview", preview_args(""));
    std::this_thread::sleep_for(80ms);
    held->reset();
    EXPECT_EQ(answer_text(FakeShell::wait(call)), unknown_photograph("img_1"));
    EXPECT_TRUE(shell.wait_events(1, 50ms).empty());
}

TEST(CancelRender, AnswersNullForAnyTokenAndRefusesAMissingOne) {
    FakeShell shell;
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("cancel_render", R"({"token":"never"})"))),
              "null");
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("cancel_render", "{}"))),
              "ERR invalid args `token` for command `cancel_render`: command cancel_render "
              "missing required key token");
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("cancel_render", R"({"token":3})"))),
              "ERR invalid args `token` for command `cancel_render`: invalid type: integer `3`, "
              "expected a string");
}

}  // namespace
}  // namespace tervix::app
