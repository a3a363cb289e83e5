// Backups through the real program (browser mode, fresh HOMEs, driven with the tervix-ipc client;
// the files inspected through connections of their own): copies that pass their integrity check
// and never take a name that is taken, progress and cancellation by the events' token, and the
// schedule kept in the catalog. Import and the storage commands: catalog_import_e2e_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backup_commands_e2e_fixture.h"
#include "catalog/catalog.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace backup_commands_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using tervix::ipc::PageClient;
using ts::names_in;
using ts::quit_program;
using ts::RunningProgram;
using ts::sqlite_query_text;
using ts::TempDir;
using namespace std::chrono_literals;

using namespace tervix::backup_e2e_testing;

// Starts the real program on a fresh HOME in each test, sends backup commands through the page
// client, and then opens the resulting SQLite files directly to see what was written. An answer is
// JSON when a backup was made, "null" when there was nothing to do, and text starting with ERR
// when a call was refused. The first test checks manual copies, the second cancels a running copy
// with the token from its progress event. The third moves the stored time of the last backup while
// the program runs, and so decides whether the next call is due.
TEST(BackupCommandsEndToEnd, BackupsAreVerifiedCopiesThatNeverTakeATakenName) {
    const TempDir home("backup-e2e-home");
    const TempDir work("backup-e2e");
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_EQ(open_three_photographs(page, work / "F").size(), 3u);

    const fs::path b = work / "D" / "b.sqlite";
    const json info =
        parsed(call(page, "backup_catalog", {{"dest", b}, {"includeThumbnails", false}}));
    ASSERT_TRUE(info.is_object()) << info.dump();
    // Both sides are parsed and dumped again, so key order does not matter, but a missing or
    // additional field fails. The path goes through json(...).dump() to get its quotes and
    // escapes, and the byte count comes from the file on disk.
    EXPECT_EQ(
        info.dump(),
        json::parse(
            fmt::format(R"({{"path":{},"bytes":{},"images":3,"folders":1,"thumbnails_dropped":3}})",
                        json(b.string()).dump(), fs::file_size(b)))
            .dump());
    EXPECT_EQ(sqlite_query_text(b, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqlite_query_text(b,
                                "SELECT (SELECT count(*) FROM images) || '/' || (SELECT "
                                "count(*) FROM thumbnails)"),
              "3/0");

    // Read before the second call, so the comparison below shows that the refused backup left the
    // first one unchanged.
    const std::string bytes = read_all(b);
    EXPECT_EQ(call(page, "backup_catalog", {{"dest", b}, {"includeThumbnails", false}}),
              "ERR " + b.string() + " already exists; a backup never writes over a file");
    EXPECT_EQ(read_all(b), bytes);
    // The full listing also rules out a partial file left by either call.
    EXPECT_EQ(names_in(work / "D"), std::vector<std::string>{"b.sqlite"});

    // Missing folders are made; with thumbnails, none is dropped.
    const fs::path x = work / "D" / "new" / "x.sqlite";
    const json kept =
        parsed(call(page, "backup_catalog", {{"dest", x}, {"includeThumbnails", true}}));
    // The default of -1 makes a missing field fail instead of passing as 0.
    EXPECT_EQ(kept.value("thumbnails_dropped", -1), 0) << kept.dump();
    EXPECT_EQ(sqlite_query_text(x, "SELECT count(*) FROM thumbnails"), "3");
    // A manual backup never moves the schedule.
    EXPECT_EQ(sqlite_query_text(data_folder(home.path()) / "catalog.sqlite",
                                "SELECT count(*) FROM meta WHERE key = 'last_backup_at'"),
              "0");
    // The call omits includeThumbnails, which has no default. The destination also exists by now,
    // yet the answer is about the arguments.
    EXPECT_EQ(call(page, "backup_catalog", {{"dest", x}}).rfind("ERR invalid args", 0), 0u);
    quit_program(running);
}

TEST(BackupCommandsEndToEnd, CancellingWithTheEventsTokenLeavesOnlyThePartialCopy) {
    const TempDir home("backup-e2e-cancel-home");
    const TempDir work("backup-e2e-cancel");
    const fs::path c = work / "c.sqlite";
    // 2000 thumbnails of 30 KiB are about 58 MiB, which keeps the copy running long enough for the
    // cancel to reach it. A copy that finished first would answer ok and fail the test.
    make_catalog(c, 20000, 2000);
    // An ofstream makes no folders, so the data folder has to exist first. The file naming the
    // active catalog must be complete before the program starts, which is why its stream lives in
    // a block of its own.
    fs::create_directories(data_folder(home.path()));
    { std::ofstream(data_folder(home.path()) / "active-catalog.txt") << c.string(); }
    // A fingerprint of the source, compared again at the end. SQLite's total() gives 0.0 where
    // sum() would give NULL, so the text is never empty.
    const std::string catalog_rows =
        sqlite_query_text(c, "SELECT count(*) || ':' || total(rating) FROM images");
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;

    const fs::path dest = work / "D" / "big.sqlite";
    // Sent without waiting for the answer, because the token needed to cancel arrives in an event
    // while the backup is still running.
    auto sent = page.send("backup_catalog",
                          json{{"dest", dest.string()}, {"includeThumbnails", true}}.dump());
    ASSERT_TRUE(sent);
    auto progress = page.wait_event("tervix:progress", ts::kHangLimit);
    ASSERT_TRUE(progress) << progress.error();
    const json event = json::parse(progress->payload);
    EXPECT_EQ(event["op"], "backup");
    EXPECT_TRUE(event["message"].get<std::string>().starts_with("Copying the catalog: "))
        << event.dump();
    // Progress is counted in bytes of the source catalog, not in rows.
    EXPECT_EQ(event["total"].get<std::uint64_t>(), fs::file_size(c));
    const std::string token = event["id"];
    EXPECT_TRUE(token.starts_with("backup-")) << token;
    // This "null" only answers the cancel call. The outcome of the backup arrives as the answer to
    // the earlier send.
    EXPECT_EQ(call(page, "cancel_operation", {{"id", token}}), "null");
    auto answer = page.wait_answer(*sent, ts::kHangLimit);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok) << answer->json;
    EXPECT_EQ(answer->error, "canceled; the unfinished copy was left at " + dest.string() +
                                 ".partial and nothing else changed");
    // The final name must not appear, so an unfinished copy can't be mistaken for a backup.
    EXPECT_EQ(names_in(work / "D"), std::vector<std::string>{"big.sqlite.partial"});
    quit_program(running);
    EXPECT_EQ(sqlite_query_text(c, "SELECT count(*) || ':' || total(rating) FROM images"),
              catalog_rows);
}

// Gives "<no row>" while no scheduled backup has been recorded. std::stoll throws on that text, so
// convert the result only after a backup has succeeded.
std::string last_backup_at(const fs::path& home) {
    return sqlite_query_text(data_folder(home) / "catalog.sqlite",
                             "SELECT value FROM meta WHERE key = 'last_backup_at'");
}

// Writes the row while the program is running; the calls that follow show that the schedule is
// read from the catalog each time. An ASSERT here ends only this helper, not the test that called
// it.
void set_last_backup_at(const fs::path& home, std::int64_t seconds) {
    ASSERT_EQ(ts::sqlite_exec(data_folder(home) / "catalog.sqlite",
                              fmt::format("INSERT OR REPLACE INTO meta (key, value) VALUES "
                                          "('last_backup_at', '{}')",
                                          seconds)),
              "");
}

TEST(BackupCommandsEndToEnd, TheScheduleLivesInTheCatalogAndMovesOnlyAfterACopy) {
    const TempDir home("backup-e2e-schedule-home");
    const TempDir work("backup-e2e-schedule");
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;

    // Off: answered before any catalog is opened (a fresh HOME keeps no catalog file).
    EXPECT_EQ(call(page, "run_scheduled_backup", {{"folder", "  "}, {"everyDays", 1}}), "null");
    EXPECT_EQ(call(page, "run_scheduled_backup", {{"folder", work.path()}, {"everyDays", 0}}),
              "null");
    EXPECT_EQ(call(page, "run_scheduled_backup", {{"folder", work.path()}, {"everyDays", -3}}),
              "null");
    EXPECT_FALSE(fs::exists(data_folder(home.path()) / "catalog.sqlite"));

    // A missing folder is an error here and is not created, unlike the parent folders of a manual
    // backup.
    const fs::path missing = work / "gone";
    EXPECT_EQ(call(page, "run_scheduled_backup", {{"folder", missing}, {"everyDays", 1}}),
              "ERR Backup folder is unavailable: " + missing.string() +
                  " (No such file or directory). Reconnect the drive or choose an existing "
                  "folder in Preferences > Backup.");
    std::ofstream(work / "file") << "x";
    EXPECT_EQ(call(page, "run_scheduled_backup", {{"folder", work / "file"}, {"everyDays", 1}}),
              "ERR Backup location is not a folder: " + (work / "file").string() +
                  ". Choose an existing folder in Preferences > Backup.");
    // Neither failed call may record a time, or the next real backup would be put off by a day.
    EXPECT_EQ(last_backup_at(home.path()), "<no row>");

    const fs::path d2 = work / "D2";
    fs::create_directories(d2);
    // The stored time must lie between two clock readings taken around the call, in whole seconds.
    const std::int64_t before = std::time(nullptr);
    const json info =
        parsed(call(page, "run_scheduled_backup", {{"folder", d2}, {"everyDays", 1}}));
    const std::int64_t after = std::time(nullptr);
    ASSERT_TRUE(info.is_object()) << info.dump();
    const std::string stored = last_backup_at(home.path());
    const std::int64_t s = std::stoll(stored);
    EXPECT_GE(s, before);
    EXPECT_LE(s, after);
    // The file name carries the same second that is stored in the catalog, so the two can't drift
    // apart.
    const fs::path named = d2 / fmt::format("tervix-catalog-{}.sqlite", s);
    EXPECT_EQ(info["path"], named.string());
    EXPECT_EQ(info["thumbnails_dropped"], 0);
    EXPECT_EQ(sqlite_query_text(named, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(call(page, "run_scheduled_backup", {{"folder", d2}, {"everyDays", 1}}), "null");

    // One day and a little more ago: due; a little less than a day ago: not. The next backup's
    // name is taken in the same second, so the clock moves on first.
    std::this_thread::sleep_for(1100ms);
    const std::int64_t now = std::time(nullptr);
    // 86,340 seconds ago, a minute short of a day. That minute keeps a slow call from making the
    // backup due.
    set_last_backup_at(home.path(), now - 86'400 + 60);
    EXPECT_EQ(call(page, "run_scheduled_backup", {{"folder", d2}, {"everyDays", 1}}), "null");
    set_last_backup_at(home.path(), now - 86'400 - 2);
    const json due = parsed(call(page, "run_scheduled_backup", {{"folder", d2}, {"everyDays", 1}}));
    ASSERT_TRUE(due.is_object()) << due.dump();
    // The row held now - 86,402 before the call, so a value of at least now proves that the backup
    // moved it.
    EXPECT_GE(std::stoll(last_backup_at(home.path())), now);
    EXPECT_EQ(names_in(d2).size(), 2u);  // nothing deletes earlier backups
    quit_program(running);
}

}  // namespace
}  // namespace backup_commands_e2e_test
