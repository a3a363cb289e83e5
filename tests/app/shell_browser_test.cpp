// Browser mode end to end at the C++ level: the shell runs its event loop, a Beast client plays
// the page; windows are the connected pages, dialogs are answered by the page, and the exit
// request ends the loop with its code.
#include <utility>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/shell/shell.h"
#include "app/shell/window_ops.h"
#include "shell_browser_fixture.h"
#include "support/nlohmann.h"
#include "support/wait.h"

namespace tervix::shell {
namespace {
namespace shell_browser_test {

using browser_testing::BrowserShellTest;
using browser_testing::Page;
using nlohmann::json;

TEST_F(BrowserShellTest, WindowsAreThePagesAndDestroyingOneClosesItsPage) {
    Page main(port, token, "main");
    Page console(port, token, "console");
    wait_labels(2);
    EXPECT_EQ(app->is_visible("console").value(), true);
    EXPECT_EQ(app->is_maximized("console").value(), false);
    EXPECT_EQ(app->show_window("takes").error(), "window takes is not open");
    ASSERT_TRUE(app->destroy_window("console").has_value());
    EXPECT_EQ(console.next(), (json{{"t", "close"}}));
    EXPECT_EQ(console.next()["closed"], 1000);
    wait_labels(1);
    EXPECT_TRUE(test_support::wait_until([&] { return event_count != 0; }));
    // A pop-up is asked of the main page, named by its label.
    ASSERT_TRUE(app->build_window(WindowSpec{.label = "graph"}).has_value());
    EXPECT_EQ(main.next(),
              (json{{"t", "open"}, {"label", "graph"}, {"url", "/index.html?label=graph"}}));
    EXPECT_EQ(app->build_window(WindowSpec{.label = "a b"}).error(),
              "window label a b is not 1 to 64 letters, digits, - or _");
    EXPECT_EQ(finish(), 7);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "console");
    EXPECT_EQ(events[0].kind, WindowEventKind::Destroyed);
}

TEST_F(BrowserShellTest, AReloadedMainPageKeepsTheMainWindowAndAMainPageGoneForGoodEndsIt) {
    using namespace std::chrono_literals;
    {
        Page first(port, token, "main");
        wait_labels(1);
        first.close();
    }
    wait_labels(0);
    // The reload's page comes back within the wait (3 s), and the main window stays past it.
    std::this_thread::sleep_for(500ms);
    auto second = std::make_unique<Page>(port, token, "main");
    wait_labels(1);
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(event_count, 0);
    // Now the page goes and nothing comes back: the main window ends after the wait, not before
    // (how soon after is BM_MainPageGoneForGood in bench/app/shell_waits_bench.cpp).
    const auto gone = std::chrono::steady_clock::now();
    second->close();
    second.reset();
    EXPECT_TRUE(
        test_support::wait_until([&] { return event_count != 0; }, test_support::kHangLimit, 10ms));
    const auto waited = std::chrono::steady_clock::now() - gone;
    EXPECT_GE(waited, 2900ms);
    EXPECT_EQ(finish(), 7);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "main");
    EXPECT_EQ(events[0].kind, WindowEventKind::Destroyed);
}

// While the main page is away, someone keeps being turned away (here: hellos with a wrong token,
// as a page that cannot get in would be): the main window stays, however long that lasts, and
// ends only once a whole wait passes with nobody turned away.
TEST_F(BrowserShellTest, AMainPageTurnedAwayAtTheDoorKeepsTheMainWindow) {
    using namespace std::chrono_literals;
    {
        Page first(port, token, "main");
        wait_labels(1);
        first.close();
    }
    wait_labels(0);
    const auto gone = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - gone < 7s) {
        test_support::PageSocket refused(port);
        EXPECT_TRUE(refused.hello(std::string(32, '0'), "main").contains("closed"));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(event_count, 0);
    auto back = std::make_unique<Page>(port, token, "main");
    wait_labels(1);
    back->close();
    back.reset();
    EXPECT_TRUE(
        test_support::wait_until([&] { return event_count != 0; }, test_support::kHangLimit, 10ms));
    EXPECT_EQ(finish(), 7);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "main");
    EXPECT_EQ(events[0].kind, WindowEventKind::Destroyed);
}

TEST(MainQueue, TimedTasksRunWhenDueAndInTheOrderPosted) {
    using namespace std::chrono_literals;
    MainQueue queue;
    std::vector<std::string> ran;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration at_late{};
    ASSERT_TRUE(queue.post_after(150ms, [&] {
        ran.push_back("late");
        at_late = std::chrono::steady_clock::now() - start;
        queue.quit(3);
    }));
    ASSERT_TRUE(queue.post_after(50ms, [&] { ran.push_back("soon"); }));
    ASSERT_TRUE(queue.post_after(50ms, [&] { ran.push_back("soon too"); }));
    ASSERT_TRUE(queue.post([&] { ran.push_back("now"); }));
    EXPECT_EQ(queue.run(), 3);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "soon", "soon too", "late"}));
    EXPECT_GE(at_late, 150ms);
    // An ended queue takes nothing more.
    EXPECT_FALSE(queue.post_after(1ms, [] {}));
}

TEST_F(BrowserShellTest, ThePageAnswersFileDialogsAndAClosedPageCancelsThem) {
    Page main(port, token, "main");
    Page graph(port, token, "graph");
    wait_labels(2);
    auto asked =
        pick_path_async(DialogRequest{DialogKind::SaveFile, "Save the script", "", {}, "graph"});
    const json dialog = graph.next();
    EXPECT_EQ(dialog["t"], "dialog");
    EXPECT_EQ(dialog["kind"], "save_file");
    EXPECT_EQ(dialog["title"], "Save the script");
    graph.send({{"t", "dialog-answer"}, {"id", dialog["id"]}, {"path", "/tmp/a.py"}});
    EXPECT_EQ(asked.get().value(), std::optional<std::string>("/tmp/a.py"));

    // An unknown window label falls back to the main page; its socket closing cancels the dialog.
    auto cancelled =
        pick_path_async(DialogRequest{DialogKind::OpenFolder, "Pick a folder", "", {}, "nowhere"});
    EXPECT_EQ(main.next()["kind"], "open_folder");
    main.close();
    EXPECT_EQ(cancelled.get().value(), std::nullopt);
    EXPECT_EQ(finish(), 7);
}

// Stands in for the native windows, which only the program links.
std::expected<int, std::string> stand_in_native_shell(ShellConfig) {
    return 42;
}

TEST(ShellMode, NativeWhereThereIsADisplayUnlessToldOtherwise) {
    struct Case {
        const char* shell;
        const char* display;
        const char* wayland;
        ShellMode mode;
    };
    const Case cases[] = {
        {nullptr, ":99", nullptr, ShellMode::Native},
        {nullptr, nullptr, "wayland-0", ShellMode::Native},
        {nullptr, nullptr, nullptr, ShellMode::Browser},
        {nullptr, "", "", ShellMode::Browser},
        {"browser", ":99", nullptr, ShellMode::Browser},
        {"native", nullptr, nullptr, ShellMode::Native},
        {"other", ":99", nullptr, ShellMode::Native},
    };
    auto put = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    const char* names[] = {"TERVIX_SHELL", "DISPLAY", "WAYLAND_DISPLAY"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i) {
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    }
    // With the native mode installed the table holds; without it every case is browser mode.
    for (const bool installed : {true, false}) {
        install_native_shell(installed ? &stand_in_native_shell : nullptr);
        EXPECT_EQ(native_mode_available(), installed);
        for (const Case& c : cases) {
            put("TERVIX_SHELL", c.shell);
            put("DISPLAY", c.display);
            put("WAYLAND_DISPLAY", c.wayland);
            const ShellMode expected = installed ? c.mode : ShellMode::Browser;
            EXPECT_EQ(choose_shell_mode(), expected)
                << (c.shell ? c.shell : "-") << (c.display ? c.display : "-") << installed;
        }
    }
    for (int i = 0; i < 3; ++i) put(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

TEST(ShellMode, NativeRunsTheInstalledModeAndIsRefusedWithoutOne) {
    ShellConfig config;
    config.mode = ShellMode::Native;
    install_native_shell(&stand_in_native_shell);
    EXPECT_EQ(run_shell(config).value(), 42);
    install_native_shell(nullptr);
    EXPECT_EQ(run_shell(config).error(),
              "this build has no native windows; run it in browser mode");
}

TEST(ScriptedDialogs, AnswersInOrderAndRecordsTheRequests) {
    ScriptedDialogs script;
    script.push(std::optional<std::string>("/photos/a.jpg"));
    script.push(std::optional<std::string>());
    DialogOps ops = script.ops();
    EXPECT_EQ(ops({DialogKind::OpenFile, "Open", "", {{"Images", {"jpg"}}}, "main"}).value(),
              "/photos/a.jpg");
    EXPECT_EQ(ops({DialogKind::SaveFile, "Save", "/x", {}, "graph"}).value(), std::nullopt);
    EXPECT_EQ(ops({}).error(), "no scripted dialog answer left");
    ASSERT_EQ(script.requests().size(), 3u);
    EXPECT_EQ(script.requests()[1].window_label, "graph");
    EXPECT_EQ(dialog_kind_name(DialogKind::OpenFolder), "open_folder");
}

}  // namespace shell_browser_test
}  // namespace
}  // namespace tervix::shell
