// Windowed start-up, program modes, the orderly end and the leftovers of earlier runs, against a
// stand-in window table (window events, shutdown and the auxiliary windows: app_windows_test.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/api/local_api.h"
#include "app/batch/batch_cli.h"
#include "app/entry.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/locks.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/folder_upkeep.h"
#include "app/lib/library/session.h"
#include "app/recovery/cli.h"
#include "app/serve/cli.h"
#include "app/shell/window_state.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "startup_fake_windows.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;
using testing::FakeWindows;
namespace fs = std::filesystem;

// Each test runs with HOME and the XDG folders in a fresh temporary home.
using tervix::test_support::TempHome;

// ---- start-up ----

// The window table whose handle the process keeps: the first handle stored is kept for good, so
// every test that stores one stores this one, and it lives as long as the process.
FakeWindows& process_windows() {
    static FakeWindows windows;
    return windows;
}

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
    // Folder renames a crash cut short are finished when the catalog opens.
    EXPECT_EQ(app.states.catalog->open_repair, &finish_pending_folder_rename);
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
    for (const Case& c : cases) {
        set_debug_flag(false);
        std::vector<std::string> lines;
        app_setup(process_windows().handle(), c.value,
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

// Start-up's slow-lock lines go to the pages as debug log events only while debug logging is on,
// and never to its console (which writes the console log file) or to standard error.
TEST(Startup, SlowLockLinesReachThePagesOnlyInDebugAndNeverTheConsoleOrStandardError) {
    TempHome home;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    const ConsoleSink console = [&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    };
    // The pages are this window table's (the process keeps the first handle it is given).
    app_setup(process_windows().handle(), nullptr, {});
    (void)prepare_app(shell::AssetTable{}, console);
    PoisonMutex<int> probe("probe");
    const auto hold_slowly = [&] {
        auto guard = probe.lock();
        ASSERT_TRUE(guard);
        std::this_thread::sleep_for(70ms);
    };
    const auto sent_to_pages = [] {
        std::size_t count = 0;
        for (const testing::Emitted& event : process_windows().emitted()) {
            if (event.event == "tervix:log" &&
                event.payload.find("lock: probe held ") != std::string::npos &&
                event.payload.find("startup_test.cpp:") != std::string::npos &&
                event.payload.find(R"("level":"debug")") != std::string::npos) {
                ++count;
            }
        }
        return count;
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
        const std::size_t before = sent_to_pages();
        ::testing::internal::CaptureStderr();
        hold_slowly();
        const std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(written.find("lock: "), std::string::npos) << "debug " << c.debug << ": " << written;
        EXPECT_EQ(sent_to_pages() - before, c.reported ? 1u : 0u) << "debug " << c.debug;
        std::lock_guard lock(lines_mutex);
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("lock: "), std::string::npos) << line;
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

TEST(ProgramEntry, HelpAsksForTheProgramsUsageOrTheModes) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string_view> usage;
    };
    const Case cases[] = {
        {{"tervix"}, std::nullopt},
        {{"tervix", "--help"}, kProgramUsageText},
        {{"tervix", "-h", "serve"}, kProgramUsageText},
        {{"tervix", "serve", "c.sqlite", "--help"}, serve::kServeUsageText},
        {{"tervix", "-x", "-h"}, batch::kBatchUsageText},
        {{"tervix", "recovery", "verify", "--help"}, recovery::kRecoveryUsageText},
        {{"tervix", "photo.jpg", "--help"}, std::nullopt},
        {{"tervix", "--HELP"}, std::nullopt},
        {{"tervix", "serve", "--helpful"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asked_usage(c.args), c.usage) << ::testing::PrintToString(c.args);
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
    ASSERT_TRUE(windows.wait_exit(tervix::test_support::kHangLimit));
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
