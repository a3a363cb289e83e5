// Windowed start-up, program modes, window events, shutdown and the auxiliary windows, against a
// stand-in window table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/api.h"
#include "app/catalog_state.h"
#include "app/entry.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/frame/process_flags.h"
#include "app/locks.h"
#include "app/session.h"
#include "app/shell/window_state.h"
#include "app/shutdown.h"
#include "app/snaplayouts.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "app/windows.h"
#include "startup_fake_windows.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;
using testing::FakeWindows;
namespace fs = std::filesystem;

// Each test runs with HOME and the XDG folders in a fresh temporary home.
using tervix::test_support::TempHome;

// ---- start-up ----

TEST(Startup, StepsRunInOrderAndTheStatesStartEmpty) {
    TempHome home;
    std::vector<std::string> steps;
    PreparedApp app = prepare_app(shell::AssetTable{}, {},
                                  [&](std::string_view step) { steps.emplace_back(step); });
    EXPECT_EQ(steps, (std::vector<std::string>{"memory budget", "shell builder", "dialog plugin",
                                               "window-state plugin", "session", "catalog state",
                                               "setup hook", "command handler", "window events",
                                               "assets", "context"}));
    ASSERT_TRUE(app.states.session && app.states.catalog);
    {
        auto session = app.states.session->session.lock();
        ASSERT_TRUE(session.has_value());
        EXPECT_TRUE(session_is_pristine(**session));
    }
    EXPECT_EQ(app.states.catalog->generation.load(), 0u);
    EXPECT_FALSE((*app.states.catalog->catalog.lock())->catalog.has_value());
    EXPECT_EQ(app.shell.window_state_file,
              (home.path() / "data/com.zorvane.tervix/.window-state.json").string());
    EXPECT_EQ(app.shell.window_state_flags, shell::kWindowStateAll);
    EXPECT_EQ(app.shell.main_window.label, "main");
    EXPECT_TRUE(app.shell.on_invoke && app.shell.on_window_event && app.shell.setup);
    EXPECT_EQ(current_app_states().session, app.states.session);
    EXPECT_EQ(current_app_states().catalog, app.states.catalog);
}

TEST(Startup, TervixDebugDecidesTheFirstConsoleLine) {
    struct Case {
        const char* value;
        bool debug;
    };
    // Bytes that are not UTF-8 leave debug off, like an unset variable.
    const Case cases[] = {{nullptr, false}, {"", false},       {"0", false}, {"1", true},
                          {"00", true},     {"false", true},   {" 0", true}, {"\xff", false},
                          {"1\xc3", false}, {"\xc3\xa9", true}};
    // The process keeps the first handle it is given, so the window table it points at must live
    // as long as the process.
    static FakeWindows windows;
    for (const Case& c : cases) {
        set_debug_flag(false);
        std::vector<std::string> lines;
        app_setup(windows.handle(), c.value,
                  [&](const std::string& line) { lines.push_back(line); });
        std::vector<std::string> expected;
        if (c.debug) expected.push_back("debug logging on from TERVIX_DEBUG at launch");
        expected.push_back("=== app start ===");
        EXPECT_EQ(lines, expected) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(debug_flag(), c.debug);
    }
    set_debug_flag(false);
    // The cell keeps the first handle.
    shell::AppHandle first = global_app_handle();
    ASSERT_NE(first, nullptr);
    store_global_app_handle(FakeWindows().handle());
    EXPECT_EQ(global_app_handle(), first);
}

// Start-up hands slow-lock lines to its console, and only while debug logging is on.
TEST(Startup, SlowLockLinesReachTheConsoleOnlyInDebug) {
    TempHome home;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    const ConsoleSink console = [&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    };
    (void)prepare_app(shell::AssetTable{}, console);
    PoisonMutex<int> probe("probe");
    const auto hold_slowly = [&] {
        auto guard = probe.lock();
        ASSERT_TRUE(guard);
        std::this_thread::sleep_for(70ms);
    };
    const struct {
        bool debug;
        bool reported;
    } cases[] = {{false, false}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        set_debug_flag(c.debug);
        {
            std::lock_guard lock(lines_mutex);
            lines.clear();
        }
        hold_slowly();
        std::lock_guard lock(lines_mutex);
        const auto held = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("lock: probe held ", 0) == 0 && l.find("ms at ") != std::string::npos &&
                   l.find("startup_test.cpp:") != std::string::npos;
        });
        EXPECT_EQ(held != lines.end(), c.reported) << "debug " << c.debug;
        if (!c.reported) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
    set_debug_flag(false);
    install_lock_log({});
}

// ---- program modes ----

TEST(ProgramEntry, OnlyTheFirstArgumentChoosesAConsoleMode) {
    struct Case {
        std::vector<std::string> args;
        std::string_view mode;  // empty: windowed application
        std::vector<std::string> passed;
    };
    const Case cases[] = {
        {{"tervix"}, "", {}},
        {{"tervix", "recovery"}, "recovery", {}},
        {{"tervix", "recovery", "verify", "b.zip"}, "recovery", {"verify", "b.zip"}},
        {{"tervix", "-x", "s.py", "--catalog", "c"}, "-x", {"s.py", "--catalog", "c"}},
        {{"tervix", "serve", "cat.sqlite", "--collection", "Best"},
         "serve",
         {"cat.sqlite", "--collection", "Best"}},
        {{"tervix", "Serve"}, "", {}},
        {{"tervix", "--serve"}, "", {}},
        {{"tervix", "serve2"}, "", {}},
        {{"tervix", "photo.jpg", "-x"}, "", {}},
        {{"tervix", "\xff\xfe"}, "", {}},
    };
    for (const Case& c : cases) {
        const ConsoleMode* mode = select_console_mode(c.args);
        EXPECT_EQ(mode ? mode->word : std::string_view(), c.mode) << c.args.back();
        if (mode) {
            EXPECT_EQ(console_mode_arguments(c.args), c.passed);
        }
    }
}

TEST(ProgramEntry, ConsoleModesWithoutTheirWordsSayWhatIsMissingAndFail) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(recovery_cli({}), 2);
    EXPECT_NE(batch_cli({"s.py"}), 0);
    EXPECT_NE(serve_cli({"c"}), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Usage: tervix-desktop recovery verify BUNDLE | recovery restore BUNDLE "
                       "EMPTY_APP_DATA\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tervix serve: no catalog at c"), std::string::npos) << err;
}

// ---- window events ----

TEST(WindowEvents, SpectrumTargetHeight) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1600, 900}, {1, 1}, {16, 9}, {1920, 1080}, {1000, 563}, {4294967295u, 2415919103u}};
    for (auto [width, height] : cases) EXPECT_EQ(spectrum_target_height(width), height) << width;
}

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
        windows.open(c.label, {true, c.maximized});
        int exits = 0;
        on_window_event({windows.handle(), [&] { ++exits; }},
                        {c.label, shell::WindowEventKind::Resized, c.w, c.h});
        std::vector<std::string> sizes;
        for (const auto& call : windows.calls())
            if (call.starts_with("size")) sizes.push_back(call);
        EXPECT_EQ(sizes, c.resize.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.resize})
            << c.label << " " << c.w << "x" << c.h;
        EXPECT_EQ(exits, 0);
    }
}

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
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u) << c.label;
            EXPECT_EQ(events[0].event, "tervix:dock");
            EXPECT_EQ(events[0].payload, "\"" + c.label + "\"");
            EXPECT_FALSE(events[0].label.has_value());
        }
    }
}

// ---- shutdown ----

constexpr ShutdownTimings kFast{5ms, 300ms, 50ms};

TEST(Shutdown, RunsOnceDestroysEveryWindowAndExitsWithZero) {
    FakeWindows windows;
    windows.open("main");
    windows.open("graph");
    std::atomic<bool> flag{false};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(begin_shutdown(windows.handle(), flag, kFast));
    EXPECT_FALSE(begin_shutdown(windows.handle(), flag, kFast));
    ASSERT_TRUE(windows.wait_exit(5s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(windows.exit_code(), 0);
    EXPECT_GE(took, kFast.settle);
    EXPECT_LT(took, kFast.deadline);  // nothing held it: no wait for the deadline
    int destroys = 0;
    for (const auto& call : windows.calls()) destroys += call.starts_with("destroy") ? 1 : 0;
    EXPECT_EQ(destroys, 2);
}

TEST(Shutdown, AWindowThatNeverGoesHoldsItOnlyUntilTheDeadline) {
    FakeWindows windows;
    windows.open("main");
    windows.open("console");
    windows.stuck.insert("console");
    std::atomic<bool> flag{false};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(begin_shutdown(windows.handle(), flag, kFast));
    ASSERT_TRUE(windows.wait_exit(5s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, kFast.deadline + kFast.settle);
    EXPECT_LT(took, kFast.deadline + kFast.settle + 500ms);
}

// ---- auxiliary windows ----

TEST(AppWindows, BuildSettingsFollowTheRequest) {
    struct Case {
        std::optional<double> x, y;
        std::optional<double> px, py;
    };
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
        EXPECT_FALSE(spec.visible);
        EXPECT_FALSE(spec.decorations);
        EXPECT_EQ(spec.min_width, 360);
        EXPECT_EQ(spec.min_height, 260);
        EXPECT_EQ(spec.width, 820);
    }
}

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
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "build graph on main");
    // Built hidden: shown, then focused.
    EXPECT_EQ(calls[1], "show graph");
    EXPECT_EQ(calls[2], "focus graph");
    ASSERT_EQ(windows.built().size(), 1u);
    EXPECT_EQ(windows.built()[0].title, "Tervix Graph");
}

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
        auto opened =
            open_window_on_main(windows.handle(), {"console", "Tervix Console", 820, 480, 5, 5});
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->existed);
        EXPECT_EQ(opened->note, c.note);
        EXPECT_TRUE(windows.built().empty());
    }
    EXPECT_EQ(window_open_result_json({true, "could not be shown: \"x\""}),
              R"({"existed":true,"note":"could not be shown: \"x\""})");
}

TEST(AppWindows, AnOpenButHiddenWindowIsShownAndFocused) {
    FakeWindows windows;
    windows.open("spectrum", FakeWindow{false});
    auto app = windows.handle();
    auto opened = open_window_on_main(app, {"spectrum", "Tervix Spectrum", 640, 360, 1, 2});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(opened->existed);
    EXPECT_FALSE(opened->note.has_value());
    const auto visible = app->is_visible("spectrum");
    ASSERT_TRUE(visible.has_value());
    EXPECT_TRUE(*visible);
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
    auto ops = std::make_shared<shell::ShellOps>(*inner);
    ops->run_on_main = [&, inner](std::function<void()> task) -> shell::ShellResult {
        auto handed = inner->run_on_main(std::move(task));
        std::lock_guard lock(mutex);
        ++posted;
        posted_cv.notify_all();
        return handed;
    };
    const shell::AppHandle app = ops;
    ASSERT_TRUE(inner->run_on_main([&] {
        std::unique_lock lock(mutex);
        posted_cv.wait(lock, [&] { return posted >= 2; });
    }));
    const AppWindowRequest graph{"graph", "Tervix Graph", 1100, 760, std::nullopt, std::nullopt};
    std::expected<WindowOpenResult, std::string> answers[2];
    std::thread first([&] { answers[0] = open_window_on_main(app, graph); });
    std::thread second([&] { answers[1] = open_window_on_main(app, graph); });
    first.join();
    second.join();
    ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
    ASSERT_TRUE(answers[1].has_value()) << answers[1].error();
    EXPECT_NE(answers[0]->existed, answers[1]->existed);
    EXPECT_FALSE(answers[0]->note.has_value());
    EXPECT_FALSE(answers[1]->note.has_value());
    EXPECT_EQ(posted, 2);
    ASSERT_EQ(windows.built().size(), 1u);
    const auto calls = windows.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "build graph on main"), 1);
}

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
        shell::InvokeAnswer out;
        shell::run_page_window_op(*app, "graph", op, "{}",
                                  [&](shell::InvokeAnswer a) { out = std::move(a); });
        return out;
    };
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
    EXPECT_EQ(gone.error, "window takes is not open");
}

// ---- the maximize button ----

TEST(SnapButton, PlacedMovedAndHiddenByRectangle) {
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
    ASSERT_TRUE(apply_maximize_button_rect(*app, "main", ButtonRect{200, 2, 40, 30}).has_value());
    struct Hit {
        std::int32_t x, y;
        bool on;
    };
    for (Hit h : {Hit{200, 2, true}, Hit{239, 31, true}, Hit{240, 10, false}, Hit{210, 32, false},
                  Hit{199, 10, false}, Hit{120, 10, false}}) {
        EXPECT_EQ(snap_button_hit("main", h.x, h.y), h.on) << h.x << "," << h.y;
    }
    ASSERT_TRUE(apply_maximize_button_rect(*app, "main", std::nullopt).has_value());
    ASSERT_TRUE(snap_button("main").has_value());
    EXPECT_FALSE(snap_button("main")->visible);
    EXPECT_FALSE(snap_button_hit("main", 210, 10));
    EXPECT_EQ(apply_maximize_button_rect(*app, "graph", ButtonRect{0, 0, 1, 1}).error(),
              "window graph is not open");
    reset_snap_buttons();
}

// ---- the one orderly end ----

// SIGTERM runs the same end as quit_app: the local API stops and its discovery file goes, the
// catalog is checkpointed (its write-ahead file empty) and closed, every window is destroyed and
// the event loop is asked to end with 0. The process-wide shutdown flag is set once per process,
// so this is the one test here that ends the application.
TEST(AppExit, SigtermCheckpointsStopsTheApiAndExitsWithZero) {
    TempHome home;
    const fs::path file = home.path() / "catalog.sqlite";
    auto states = std::make_shared<CatalogState>();
    auto opened = catalog::Catalog::open(file);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_TRUE(opened->set_meta("probe", "1").has_value());
    (*states->catalog.lock())->catalog = std::move(*opened);
    const fs::path wal = file.string() + "-wal";
    ASSERT_GT(fs::file_size(wal), 0u);
    ASSERT_TRUE(start_local_api(nullptr).has_value());
    const fs::path discovery = home.path() / ".tervix" / "api.json";
    ASSERT_TRUE(fs::exists(discovery));

    static FakeWindows windows;  // the shutdown thread may outlive the test body
    windows.open("main");
    windows.open("graph");
    std::mutex mutex;
    std::vector<int> signals;
    install_exit_signals([&, handle = windows.handle()](int signal) {
        {
            std::lock_guard lock(mutex);
            signals.push_back(signal);
        }
        begin_app_exit(handle, states);
    });
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(windows.wait_exit(10s));
    EXPECT_EQ(windows.exit_code(), 0);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(signals, std::vector<int>{SIGTERM});
    }
    EXPECT_FALSE((*states->catalog.lock())->catalog.has_value());
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
    EXPECT_FALSE(fs::exists(discovery));
    EXPECT_TRUE(windows.handle()->window_labels().empty());
    install_exit_signals(nullptr);
}

// ---- leftovers of earlier runs ----

TEST(Leftovers, StaleTrashAndSidecarTemporariesOfTheActiveCatalogsFoldersAreRemoved) {
    TempHome home;
    const fs::path data = home.path() / "data" / "com.zorvane.tervix";
    const fs::path elsewhere = home.path() / "other" / "library.sqlite";
    const fs::path photos = home.path() / "photos";
    fs::create_directories(photos / ".trash");
    fs::create_directories(elsewhere.parent_path());
    fs::create_directories(data);
    {
        auto catalog = catalog::Catalog::open(elsewhere);
        ASSERT_TRUE(catalog.has_value());
        ASSERT_TRUE(catalog->upsert_folder(photos).has_value());
    }
    // A pid no process has: above the kernel's largest.
    constexpr long kNoProcess = 4'194'305;
    const std::string stale = fmt::format("manifest.json.{}-1-0.tmp", kNoProcess);
    std::ofstream(photos / ".trash" / stale) << "{";
    std::ofstream(photos / ".trash" / "manifest.json") << "{}";
    // A sidecar write killed before its rename, beside the user's files of similar names.
    const std::string sidecar = fmt::format("IMG_1.xmp.{}-1700000000000000000-2.tmp", kNoProcess);
    const std::vector<std::string> kept = {
        "IMG_1.jpg",
        "IMG_1.xmp",
        fmt::format("IMG_1.jpg.{}-1-0.tmp", kNoProcess),  // not a sidecar's temporary
        fmt::format(".xmp.{}-1-0.tmp", kNoProcess),
        fmt::format("IMG_2.xmp.{}-1-0.tmp", ::getpid()),  // of a process that runs
        "IMG_3.xmp.tmp",
    };
    std::ofstream(photos / sidecar) << "<x:xmpmeta";
    for (const std::string& name : kept) std::ofstream(photos / name) << "x";
    // The default catalog does not exist and knows no folder: nothing is removed.
    EXPECT_EQ(remove_stale_catalog_folder_temporaries(data), 0u);
    // Named by the pointer file (white space around the path is trimmed), it is the active one.
    std::ofstream(data / "active-catalog.txt") << "  " << elsewhere.string() << "\n";
    EXPECT_EQ(read_active_catalog_pointer(data), elsewhere);
    EXPECT_EQ(remove_stale_catalog_folder_temporaries(data), 2u);
    EXPECT_FALSE(fs::exists(photos / ".trash" / stale));
    EXPECT_TRUE(fs::exists(photos / ".trash" / "manifest.json"));
    EXPECT_FALSE(fs::exists(photos / sidecar));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(photos / name)) << name;
}

TEST(Leftovers, TheActiveCatalogPointerFallsBackToTheDefaultFile) {
    TempHome home;
    const fs::path data = home.path() / "app";
    fs::create_directories(data);
    const fs::path fallback = data / "catalog.sqlite";
    EXPECT_EQ(read_active_catalog_pointer(data), fallback);  // no pointer file
    const std::string named[] = {"", "   \n", "/no/such/catalog.sqlite", data.string(),
                                 std::string("\xff") + fallback.string()};
    for (const std::string& text : named) {
        std::ofstream(data / "active-catalog.txt", std::ios::trunc) << text;
        EXPECT_EQ(read_active_catalog_pointer(data), fallback) << text;
    }
}

// ---- the catalog at exit ----

TEST(CatalogAtExit, CheckpointsAndClosesTheOpenCatalog) {
    TempHome home;
    const fs::path file = home.path() / "catalog.sqlite";
    CatalogState state;
    checkpoint_catalog_at_exit(state);  // nothing open: nothing happens
    auto opened = catalog::Catalog::open(file);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_TRUE(opened->set_meta("probe", "1").has_value());
    (*state.catalog.lock())->catalog = std::move(*opened);
    const fs::path wal = file.string() + "-wal";
    ASSERT_TRUE(fs::exists(wal));
    ASSERT_GT(fs::file_size(wal), 0u);
    std::vector<std::string> debug;
    checkpoint_catalog_at_exit(state, [&](const std::string& line) { debug.push_back(line); });
    EXPECT_FALSE((*state.catalog.lock())->catalog.has_value());
    EXPECT_TRUE(debug.empty());
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
    auto reopened = catalog::Catalog::open_existing(file);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->get_meta("probe").value(), std::optional<std::string>("1"));
}

}  // namespace
}  // namespace tervix::app
