// The preview command's front through the dispatcher: its argument failures, its body behind the
// render gate with its cancel token, the gate's wait log, and cancelling a render.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/render_preview.h"
#include "fake_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::FakeShell;

// ---- the preview command through the dispatcher ----

constexpr std::string_view kEmptyGraph = R"({"graph_id":"g","nodes":[],"connections":[]})";

// The program's states with an application-data folder of their own, so a preview body finds a
// session and an empty catalog.
struct PreviewStates {
    // Installs the hooks before a test makes its first call. The folder is declared below, but
    // members are initialised before this body runs, so its path is ready here.
    explicit PreviewStates(FakeShell& shell) {
        // The path is captured by value, so the hook can be called without reaching back into this
        // object.
        shell.hooks().app_data_dir = [folder = data.path()] { return std::optional(folder); };
        shell.hooks().session = std::make_shared<SessionState>();
        shell.hooks().catalog = std::make_shared<CatalogState>();
    }
    // Lives as long as the states object, which is why tests keep that object in a named variable
    // even though they never read it.
    test_support::TempDir data{"render-frame"};
};

// The answer of a preview of a photograph nothing knows.
std::string unknown_photograph(std::string_view image) {
    return "ERR no file is known for photograph " + std::string(image) +
           "; open its folder once and try again";
}

// The extra text goes straight after the image id, so it must begin with its own comma; left
// empty, it gives a call with the two required keys alone.
std::string preview_args(std::string_view extra, std::string_view image = "img_1") {
    return std::string(R"({"graph":)") + std::string(kEmptyGraph) + R"(,"imageId":")" +
           std::string(image) + "\"" + std::string(extra) + "}";
}

TEST(RenderPreview, ArgumentFailuresNameTheFirstBadKey) {
    // No PreviewStates is set up here, since a bad argument is refused before the body would need
    // a session or a catalog.
    FakeShell shell;
    struct Case {
        std::string args;
        std::string error;
    };
    // Ends just after the opening backquote, so the text of each case begins with the name of the
    // key at fault. The last case has two bad keys and expects one name, fullRes.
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
    // Reaching this error shows that all the arguments were accepted, the null ones included. It
    // is also a failing path, so the checks below show that gate and token are released without a
    // successful render.
    EXPECT_EQ(answer_text(FakeShell::wait(waiting)), unknown_photograph("img_1"));
    // The photograph is recorded even though its render failed, and the record outlasts the call.
    EXPECT_EQ(current_preview_image(), "img_1");
    EXPECT_FALSE(render_gate().is_locked());
    // A token can be registered only while nobody holds it, so success here means that the call
    // has let go of the name.
    auto again = register_render_token("settle:1");
    EXPECT_TRUE(again) << "the body released its token";
}

TEST(RenderPreview, WaitsForTheGateWithItsTokenRegisteredAndLogsALongWait) {
    FakeShell shell;
    const PreviewStates states(shell);
    // The flag belongs to the process and not to this shell, so it is switched off again once the
    // render has answered.
    set_debug_flag(true);
    // The test takes the gate itself, which forces the first render to wait for as long as the
    // test needs.
    auto held = render_gate().try_lock();
    ASSERT_TRUE(held);
    auto first = shell.invoke("render_preview", preview_args(R"(,"cancelToken":"tok-1")", "img_2"));
    // The token is registered and the photograph recorded before the gate.
    EXPECT_TRUE(test_support::wait_until([] { return current_preview_image() == "img_2"; }));
    auto second = shell.invoke("render_preview", preview_args(R"(,"cancelToken":"tok-1")"));
    // Answered while the test still holds the gate, so a clash of tokens is found before the wait;
    // otherwise this line would hang.
    EXPECT_EQ(answer_text(FakeShell::wait(second)), "ERR render token already in use");
    auto cancel = shell.invoke("cancel_render", R"({"token":"tok-1"})");
    // Cancelling must not need the gate either, or a waiting render could not be cancelled until
    // the one ahead of it had finished.
    EXPECT_EQ(answer_text(FakeShell::wait(cancel)), "null");
    EXPECT_TRUE(is_render_token_canceled("tok-1"));
    // Makes the wait long enough to be logged. The test with logging off sleeps just as long, so
    // the flag is the one difference between them.
    std::this_thread::sleep_for(80ms);
    held->reset();
    // Cancelled while it waited for the gate: the body stops before anything else.
    EXPECT_EQ(answer_text(FakeShell::wait(first)), "ERR render canceled");
    set_debug_flag(false);
    // The start and the end of the payload are checked apart because the number of milliseconds
    // between them changes from run to run.
    const auto events = shell.wait_events(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event, "tervix:log");
    EXPECT_TRUE(
        events[0].payload.starts_with(R"({"level":"debug","message":"render lock: waited )"))
        << events[0].payload;
    EXPECT_TRUE(events[0].payload.ends_with(R"(ms behind another render"})")) << events[0].payload;
    // The cancel mark goes away with the render that held the token, so a later render may use the
    // same name without starting out cancelled.
    EXPECT_FALSE(is_render_token_canceled("tok-1"));
    EXPECT_TRUE(register_render_token("tok-1"));
}

TEST(RenderPreview, NoWaitLogWithDebugLoggingOff) {
    FakeShell shell;
    const PreviewStates states(shell);
    // Set explicitly, since the flag is shared by the process and the result must not depend on
    // which test ran before.
    set_debug_flag(false);
    auto held = render_gate().try_lock();
    ASSERT_TRUE(held);
    auto call = shell.invoke("render_preview", preview_args(""));
    std::this_thread::sleep_for(80ms);
    held->reset();
    EXPECT_EQ(answer_text(FakeShell::wait(call)), unknown_photograph("img_1"));
    // That no event comes can only be judged over a limited time, here 50 ms after the render has
    // answered.
    EXPECT_TRUE(shell.wait_events(1, 50ms).empty());
}

TEST(CancelRender, AnswersNullForAnyTokenAndRefusesAMissingOne) {
    FakeShell shell;
    // This token was never registered and the answer is still null, so a caller cannot tell from
    // it whether a render was actually stopped.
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
