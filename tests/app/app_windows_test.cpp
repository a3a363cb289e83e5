// Window events, shutdown, the auxiliary windows and the maximize button, against a stand-in
// window table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/services/windows.h"
#include "app/shell/window_ops.h"
#include "app/shutdown.h"
#include "app/snaplayouts.h"
#include "app/window_events.h"
#include "startup_fake_windows.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;
using testing::FakeWindows;

// ---- window events ----

TEST(WindowEvents, SpectrumTargetHeight) {
    // The height is nine sixteenths of the width, rounded to the nearest and never 0: 1 gives
    // 0.5625 and so 1, 1000 gives 562.5 and so 563. For the largest width the product with 9 no
    // longer fits in 32 bits, so a calculation in that width would wrap instead of giving
    // 2415919103.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1600, 900}, {1, 1}, {16, 9}, {1920, 1080}, {1000, 563}, {4294967295u, 2415919103u}};
    for (auto [width, height] : cases) EXPECT_EQ(spectrum_target_height(width), height) << width;
}

// A height one pixel off the target is left alone, two pixels off is corrected: for width 1600 the
// target is 900, so 899 stays and 902 is resized. A width of 0, a maximized window and any label
// other than exactly "spectrum" are left alone too.
TEST(WindowEvents, SpectrumKeepsSixteenByNine) {
    struct Case {
        std::string label;
        std::uint32_t w, h;
        bool maximized;
        std::string resize;  // empty: left alone
    };
    const Case cases[] = {
        {"spectrum", 1600, 899, false, ""},
        {"spectrum", 1600, 897, false, "size spectrum 1600x900"},
        {"spectrum", 1600, 902, false, "size spectrum 1600x900"},
        {"spectrum", 1, 5, false, "size spectrum 1x1"},
        {"spectrum", 0, 500, false, ""},
        {"spectrum", 1600, 500, true, ""},
        {"graph", 1600, 500, false, ""},
        {"Spectrum", 1600, 500, false, ""},
    };
    for (const Case& c : cases) {
        FakeWindows windows;
        // The first value makes the window visible, the second sets whether it is maximized. The
        // event itself carries no such state, so the handler has to ask the window table.
        windows.open(c.label, {true, c.maximized});
        int exits = 0;
        on_window_event({windows.handle(), [&] { ++exits; }},
                        {c.label, shell::WindowEventKind::Resized, c.w, c.h});
        std::vector<std::string> sizes;
        // Other calls the fake may have recorded are left out, so the comparison is about resizing
        // alone.
        for (const auto& call : windows.calls())
            if (call.starts_with("size")) sizes.push_back(call);
        EXPECT_EQ(sizes, c.resize.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.resize})
            << c.label << " " << c.w << "x" << c.h;
        EXPECT_EQ(exits, 0);
    }
}

// The label is compared whole and with its case, so "Main" and "main2" count as other windows. The
// destroyed window is not in the table here, so the handler has to work from the label in the
// event.
TEST(WindowEvents, OnlyTheMainWindowEndsTheProgramOthersDock) {
    struct Case {
        std::string label;
        bool exits;
    };
    const Case cases[] = {
        {"main", true}, {"Main", false}, {"main2", false}, {"graph", false}, {"console", false}};
    for (const Case& c : cases) {
        FakeWindows windows;
        int exits = 0;
        on_window_event({windows.handle(), [&] { ++exits; }},
                        {c.label, shell::WindowEventKind::Destroyed, 0, 0});
        EXPECT_EQ(exits, c.exits ? 1 : 0) << c.label;
        const auto events = windows.emitted();
        if (c.exits) {
            // The end of the main window sends no dock event: exiting and docking exclude each
            // other.
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u) << c.label;
            EXPECT_EQ(events[0].event, "tervix:dock");
            // The payload is JSON text, so the label stands in quotes. The event names no target
            // window.
            EXPECT_EQ(events[0].payload, "\"" + c.label + "\"");
            EXPECT_FALSE(events[0].label.has_value());
        }
    }
}

// ---- shutdown ----

constexpr ShutdownTimings kFast{5ms, 300ms, 50ms};

// The flag is what makes the shutdown run once: the first call sets it and gets true, the second
// finds it set and gets false without starting anything. The flag belongs to the caller.
TEST(Shutdown, RunsOnceDestroysEveryWindowAndExitsWithZero) {
    FakeWindows windows;
    windows.open("main");
    windows.open("graph");
    std::atomic<bool> flag{false};
    // A deadline no machine reaches: the exit comes before it when no window holds it.
    constexpr ShutdownTimings kLongDeadline{5ms, 60s, 50ms};
    // Taken before the shutdown begins, so the measured time can't come out shorter than the
    // shutdown itself and the lower bound holds on a slow machine.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(begin_shutdown(windows.handle(), flag, kLongDeadline));
    EXPECT_FALSE(begin_shutdown(windows.handle(), flag, kLongDeadline));
    ASSERT_TRUE(windows.wait_exit(tervix::test_support::kHangLimit));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(windows.exit_code(), 0);
    EXPECT_GE(took, kLongDeadline.settle);
    EXPECT_LT(took, kLongDeadline.deadline);  // nothing held it: no wait for the deadline
    int destroys = 0;
    for (const auto& call : windows.calls()) destroys += call.starts_with("destroy") ? 1 : 0;
    // One destroy for each of the two windows. A second run from the refused call would show up
    // here as more.
    EXPECT_EQ(destroys, 2);
}

// The fake keeps a window listed as stuck in place after it is destroyed, so the wait for an empty
// table can end only by the deadline.
TEST(Shutdown, AWindowThatNeverGoesHoldsItOnlyUntilTheDeadline) {
    FakeWindows windows;
    windows.open("main");
    windows.open("console");
    windows.stuck.insert("console");
    std::atomic<bool> flag{false};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(begin_shutdown(windows.handle(), flag, kFast));
    // The stuck window is left: the program still ends, after the deadline and the settling (how
    // soon after is BM_ShutdownStuckWindow in bench/app/shell_waits_bench.cpp).
    ASSERT_TRUE(windows.wait_exit(tervix::test_support::kHangLimit));
    const auto took = std::chrono::steady_clock::now() - started;
    // With these timings that is at least 300 ms plus the settling time. There is no upper bound
    // here, as it would depend on how busy the machine is.
    EXPECT_GE(took, kFast.deadline + kFast.settle);
}

// ---- auxiliary windows ----

TEST(AppWindows, BuildSettingsFollowTheRequest) {
    struct Case {
        std::optional<double> x, y;
        std::optional<double> px, py;
    };
    // A position is used only when both coordinates are given: 40 without a y leaves both unset.
    // Given coordinates below 0 are raised to 0 one by one, so -5, 30 becomes 0, 30.
    const Case cases[] = {
        {10, 20, 10, 20},
        {-5, 30, 0, 30},
        {-1, -1, 0, 0},
        {40, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, 7, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const shell::WindowSpec spec =
            app_window_spec({"console", "Tervix Console", 820, 480, c.x, c.y});
        EXPECT_EQ(spec.x, c.px);
        EXPECT_EQ(spec.y, c.py);
        EXPECT_EQ(spec.page, "/index.html");
        // The window starts hidden, which makes the opening responsible for showing it once it is
        // built.
        EXPECT_FALSE(spec.visible);
        EXPECT_FALSE(spec.decorations);
        EXPECT_EQ(spec.min_width, 360);
        EXPECT_EQ(spec.min_height, 260);
        EXPECT_EQ(spec.width, 820);
    }
}

// The same request twice: the first finds no window and builds it, the second finds it and raises
// it. The answer tells the two apart by "existed".
TEST(AppWindows, OpeningBuildsOnTheMainThreadOnceThenRaises) {
    FakeWindows windows;
    auto app = windows.handle();
    const AppWindowRequest graph{"graph", "Tervix Graph", 1100, 760, std::nullopt, std::nullopt};
    auto first = open_window_on_main(app, graph);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->existed);
    auto second = open_window_on_main(app, graph);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->existed);
    EXPECT_FALSE(second->note.has_value());
    EXPECT_EQ(window_open_result_json(*first), R"({"existed":false,"note":null})");
    EXPECT_EQ(window_open_result_json(*second), R"({"existed":true,"note":null})");
    const auto calls = windows.calls();
    // The second opening adds its own calls after these, so the count is a minimum. It has to hold
    // before the entries are read by index.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "build graph on main");
    // Built hidden: shown, then focused.
    EXPECT_EQ(calls[1], "show graph");
    EXPECT_EQ(calls[2], "focus graph");
    ASSERT_EQ(windows.built().size(), 1u);
    EXPECT_EQ(windows.built()[0].title, "Tervix Graph");
}

// Failing to show or focus does not fail the opening: the errors go into the note and the result
// is still a value. Focus is tried even after showing failed, and two errors are joined by a
// semicolon in the order of the attempts.
TEST(AppWindows, RaisingNotesWhatFailed) {
    struct Case {
        std::optional<std::string> show, focus;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"no display", std::nullopt, "could not be shown: no display"},
        {std::nullopt, "denied", "could not be focused: denied"},
        {"a", "b", "could not be shown: a; could not be focused: b"},
    };
    for (const Case& c : cases) {
        FakeWindows windows;
        windows.open("console");
        windows.show_error = c.show;
        windows.focus_error = c.focus;
        // The size and position in the request play no part for a window that is already open, as
        // nothing is built.
        auto opened =
            open_window_on_main(windows.handle(), {"console", "Tervix Console", 820, 480, 5, 5});
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->existed);
        EXPECT_EQ(opened->note, c.note);
        EXPECT_TRUE(windows.built().empty());
    }
    // The note is escaped for JSON, so quotes in an error text can't end the string early.
    EXPECT_EQ(window_open_result_json({true, "could not be shown: \"x\""}),
              R"({"existed":true,"note":"could not be shown: \"x\""})");
}

TEST(AppWindows, AnOpenButHiddenWindowIsShownAndFocused) {
    FakeWindows windows;
    // The single false makes the window open but not visible, the state in which a focus alone
    // would leave it unseen.
    windows.open("spectrum", FakeWindow{false});
    auto app = windows.handle();
    auto opened = open_window_on_main(app, {"spectrum", "Tervix Spectrum", 640, 360, 1, 2});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(opened->existed);
    EXPECT_FALSE(opened->note.has_value());
    const auto visible = app->is_visible("spectrum");
    ASSERT_TRUE(visible.has_value());
    EXPECT_TRUE(*visible);
    // The whole list is compared: no build, and showing comes before focusing. The visibility
    // query above leaves no entry in it.
    EXPECT_EQ(windows.calls(), (std::vector<std::string>{"show spectrum", "focus spectrum"}));
    EXPECT_TRUE(windows.built().empty());
}

TEST(AppWindows, TwoRequestsForOneNewLabelAtOnceMakeOneWindow) {
    // Both requests find no window and post their build; the main thread, held until both are
    // posted, builds for the first and only raises for the second.
    FakeWindows windows;
    auto inner = windows.handle();
    std::mutex mutex;
    std::condition_variable posted_cv;
    int posted = 0;
    // A copy of the operations with one of them replaced. The others still reach the same fake, so
    // its records cover both requests.
    auto ops = std::make_shared<shell::ShellOps>(*inner);
    // The task is handed on before the count goes up, so a count of 2 means that both builds are
    // already queued. Counting first could release the main thread too early.
    ops->run_on_main = [&, inner](std::function<void()> task) -> shell::ShellResult {
        auto handed = inner->run_on_main(std::move(task));
        std::lock_guard lock(mutex);
        ++posted;
        posted_cv.notify_all();
        return handed;
    };
    const shell::AppHandle app = ops;
    // This goes through the inner operations and is therefore not counted. It keeps the main
    // thread busy until both builds are queued. Without it the first build could finish before the
    // second request looks, which would then find the window and never post, and the race would go
    // untested.
    ASSERT_TRUE(inner->run_on_main([&] {
        std::unique_lock lock(mutex);
        posted_cv.wait(lock, [&] { return posted >= 2; });
    }));
    const AppWindowRequest graph{"graph", "Tervix Graph", 1100, 760, std::nullopt, std::nullopt};
    // Each thread writes its own slot, and the slots are read after both joins, so they need no
    // lock.
    std::expected<WindowOpenResult, std::string> answers[2];
    std::thread first([&] { answers[0] = open_window_on_main(app, graph); });
    std::thread second([&] { answers[1] = open_window_on_main(app, graph); });
    first.join();
    second.join();
    ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
    ASSERT_TRUE(answers[1].has_value()) << answers[1].error();
    // Which thread comes first is not fixed, so the check is that exactly one of them found the
    // window existing.
    EXPECT_NE(answers[0]->existed, answers[1]->existed);
    EXPECT_FALSE(answers[0]->note.has_value());
    EXPECT_FALSE(answers[1]->note.has_value());
    // Two posts show that neither request saw the window at first, so the check for an existing
    // one must have been made again on the main thread.
    EXPECT_EQ(posted, 2);
    ASSERT_EQ(windows.built().size(), 1u);
    const auto calls = windows.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "build graph on main"), 1);
}

// Three places where a build can fail: the build itself, handing the task to a main thread that
// has ended, and a task that is accepted but dropped unrun. The last must still come back with an
// error instead of waiting for an answer for ever.
TEST(AppWindows, FailuresOfTheBuildRoadAreErrors) {
    const AppWindowRequest takes{"takes", "Tervix Takes", 820, 620, std::nullopt, std::nullopt};
    {
        FakeWindows windows;
        windows.build_error = "refused";
        EXPECT_EQ(open_window_on_main(windows.handle(), takes).error(), "refused");
    }
    {
        FakeWindows windows;
        windows.main_gone = true;
        EXPECT_EQ(open_window_on_main(windows.handle(), takes).error(), "the event loop has ended");
    }
    {
        FakeWindows windows;
        windows.drop_main_tasks = true;
        EXPECT_EQ(open_window_on_main(windows.handle(), takes).error(),
                  "window build reported nothing");
    }
}

// Closing a label that is not open succeeds and does nothing, so a repeated close is no error. Of
// the three requests just one reaches the window table.
TEST(AppWindows, ClosingAskedForAnyOpenLabelOnly) {
    FakeWindows windows;
    windows.open("main");
    windows.open("console");
    auto app = windows.handle();
    EXPECT_TRUE(close_popout(*app, "spectrum").has_value());
    EXPECT_TRUE(close_popout(*app, "console").has_value());
    // The main window is never closed by a command: that would end the program.
    EXPECT_EQ(close_popout(*app, "main").error(), "the main window cannot be closed as a pop-out");
    EXPECT_EQ(windows.calls(), (std::vector<std::string>{"close console"}));
}

TEST(AppWindows, PageWindowOperations) {
    FakeWindows windows;
    windows.open("graph");
    auto app = windows.handle();
    auto run = [&](const std::string& op) {
        // The answer is written through a reference to this local, so the operation has to call
        // back before it returns. A later callback would write to a variable that is gone.
        shell::InvokeAnswer out;
        shell::run_page_window_op(*app, "graph", op, "{}",
                                  [&](shell::InvokeAnswer a) { out = std::move(a); });
        return out;
    };
    // Queries answer with a JSON value, while an operation that just acts answers null. Toggling
    // twice has to bring back the first state.
    EXPECT_EQ(run("isMaximized").json, "false");
    EXPECT_EQ(run("toggleMaximize").json, "null");
    EXPECT_EQ(run("isMaximized").json, "true");
    EXPECT_EQ(run("toggleMaximize").json, "null");
    EXPECT_EQ(run("isMaximized").json, "false");
    const auto unknown = run("explode");
    EXPECT_EQ(unknown.kind, shell::InvokeAnswer::Kind::Error);
    EXPECT_EQ(unknown.error, "unknown window operation \"explode\"");
    shell::InvokeAnswer gone;
    shell::run_page_window_op(*app, "takes", "minimize", "{}",
                              [&](shell::InvokeAnswer a) { gone = std::move(a); });
    // The window is looked up by label, and one that is not open gives an error that names it.
    EXPECT_EQ(gone.error, "window takes is not open");
}

// ---- the maximize button ----

TEST(SnapButton, PlacedMovedAndHiddenByRectangle) {
    // The button table is kept by label outside the fake windows and outlives this test, so it is
    // cleared before and after.
    reset_snap_buttons();
    FakeWindows windows;
    windows.open("main");
    auto app = windows.handle();
    // No button yet and no valid rectangle: nothing is created.
    for (ButtonRect r :
         {ButtonRect{0, 0, 0, 10}, ButtonRect{-1, 0, 5, 5}, ButtonRect{0, -3, 5, 5}}) {
        ASSERT_TRUE(apply_maximize_button_rect(*app, "main", r).has_value());
    }
    EXPECT_FALSE(snap_button("main").has_value());
    ASSERT_TRUE(apply_maximize_button_rect(*app, "main", ButtonRect{100, 0, 40, 30}).has_value());
    // The second rectangle replaces the first under the same label, so a point inside the old
    // place, such as 120, 10, must no longer hit.
    ASSERT_TRUE(apply_maximize_button_rect(*app, "main", ButtonRect{200, 2, 40, 30}).has_value());
    struct Hit {
        std::int32_t x, y;
        bool on;
    };
    // Left and top edges belong to the button, right and bottom ones do not: with x 200 and width
    // 40 the last hit is 239, with y 2 and height 30 it is 31.
    for (Hit h : {Hit{200, 2, true}, Hit{239, 31, true}, Hit{240, 10, false}, Hit{210, 32, false},
                  Hit{199, 10, false}, Hit{120, 10, false}}) {
        EXPECT_EQ(snap_button_hit("main", h.x, h.y), h.on) << h.x << "," << h.y;
    }
    // No rectangle hides the button but keeps its entry, so it can still be looked up while a
    // point inside its last place misses.
    ASSERT_TRUE(apply_maximize_button_rect(*app, "main", std::nullopt).has_value());
    ASSERT_TRUE(snap_button("main").has_value());
    EXPECT_FALSE(snap_button("main")->visible);
    EXPECT_FALSE(snap_button_hit("main", 210, 10));
    EXPECT_EQ(apply_maximize_button_rect(*app, "graph", ButtonRect{0, 0, 1, 1}).error(),
              "window graph is not open");
    reset_snap_buttons();
}

}  // namespace
}  // namespace tervix::app
