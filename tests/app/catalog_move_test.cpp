// Moving and restoring the active catalog, on real SQLite files in temporary folders: the verified
// copy becomes active (the lock held for the whole copy while progress and cancel still work, the
// progress total covering the WAL file) and refusals leave it in place; a restored copy is verified
// before anything moves, previous files are kept, and names in the same second are numbered.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/catalog_upgrade.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/catalog/recent_catalog_list.h"
#include "app/lib/frame/progress.h"
#include "app/lib/library/session_access.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "catalog_switch_fixture.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace catalog_move_test {
namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::test_support::sqlite_query_text;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;
using namespace tervix::app::catalog_switch_testing;

// ---- move ----

TEST(CatalogMove, TheVerifiedCopyBecomesActiveAndTheOldFileIsSetAside) {
    // The catalog sits in D while the settings live in data, so only the pointer file ties the two
    // together. The move has to follow that pointer to find its source.
    const TempDir dir("move");
    const fs::path data = dir / "data";
    auto events = std::make_shared<Events>();
    auto hooks = hooks_for(data, events);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 40);
    write_text(data / "active-catalog.txt", file.string());
    const fs::path dest = dir / "E" / "new.sqlite";
    const std::string token = app::begin_operation("move");
    // The generation is compared as a difference, so its starting value does not matter; one
    // successful move has to advance it by exactly one.
    const std::uint64_t before = generation(*hooks);
    auto moved = app::move_catalog_body(*hooks, dest.string(), token);
    app::end_operation(token);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(generation(*hooks), before + 1);
    EXPECT_EQ(read_text(data / "active-catalog.txt"), dest.string());
    EXPECT_EQ(app::read_recent_catalogs(data).front(), dest.string());
    EXPECT_FALSE(fs::exists(file));
    // The old file stays in its own folder under a suffix the test cannot predict, so it is looked
    // up by prefix. A single match also means that no -wal or -shm companion was left under the
    // set-aside name.
    const auto retired = names_with_prefix(dir / "D", "c.sqlite.moved-");
    ASSERT_EQ(retired.size(), 1u);
    // Closed first so that the separate SQLite queries below read the new file without the hooks
    // still holding a connection to it.
    close_open_catalog(*hooks);
    EXPECT_EQ(sqlite_query_text(dest, "PRAGMA integrity_check"), "ok");
    for (const char* table : {"images", "folders", "collections"}) {
        const std::string sql = fmt::format("SELECT count(*) FROM {}", table);
        // The set-aside original is the reference: comparing the two files keeps the test
        // independent of how many folders and collections make_catalog creates.
        EXPECT_EQ(sqlite_query_text(dest, sql), sqlite_query_text(dir / "D" / retired[0], sql))
            << table;
    }
    std::lock_guard lock(events->mutex);
    ASSERT_FALSE(events->sent.empty());
    EXPECT_EQ(events->sent.front().first, "tervix:progress");
    const std::string& first = events->sent.front().second;
    EXPECT_TRUE(first.starts_with("{\"op\":\"move\",\"id\":\"" + token + "\",\"done\":")) << first;
    // The expected total is the size of the set-aside file alone, in contrast to the write-ahead
    // case in the next test. The match stops after "new place: " because the amounts that follow
    // are not fixed here.
    EXPECT_NE(first.find(fmt::format(",\"total\":{},\"message\":\"Copying the catalog to its "
                                     "new place: ",
                                     fs::file_size(dir / "D" / retired[0]))),
              std::string::npos)
        << first;
    // A plain progress event has no "detail" member: its object ends with the message.
    EXPECT_TRUE(first.ends_with("\"}")) << first;
    EXPECT_EQ(first.find("\"detail\""), std::string::npos) << first;
}

// The running program's catalog keeps recent writes in its write-ahead file (a new one even its
// schema): the progress total covers every byte the copy will hold, so no report can read
// "148 KB of 4 KB".
TEST(CatalogMove, TheProgressTotalCoversWhatTheWalFileStillHolds) {
    const TempDir dir("move-wal");
    const fs::path data = dir / "data";
    auto events = std::make_shared<Events>();
    auto hooks = hooks_for(data, events);
    // The catalog the program makes on first use.
    const fs::path file = data / "catalog.sqlite";
    // No active-catalog.txt is written in this test, so this call both creates catalog.sqlite in
    // the data folder and fills it. The connection has to stay open afterwards: when the last
    // connection closes, SQLite copies the write-ahead file into the database and deletes it, and
    // the case under test would be gone.
    auto filled = app::with_catalog(*hooks, [](catalog::Catalog& open) {
        auto folder = open.upsert_folder("/more");
        if (!folder) return false;
        // Writes stay in the write-ahead file, as while a reader holds back the checkpoints.
        sqlite3_exec(open.connection(), "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
        // One transaction spans all 2000 inserts. An early return leaves it uncommitted, but the
        // false result then fails the test at the next assertion.
        sqlite3_exec(open.connection(), "BEGIN", nullptr, nullptr, nullptr);
        for (int k = 0; k < 2000; ++k) {
            const std::string id = fmt::format("wal_{:05}", k);
            if (!open.insert_image(id, fmt::format("/more/p{:05}.jpg", k), *folder)) return false;
        }
        return sqlite3_exec(open.connection(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    // Two failures are told apart here: an empty filled means the catalog could not be opened, a
    // false inside it means that an insert or the commit failed.
    ASSERT_TRUE(filled && *filled);
    // Checks the setup itself. Unless the write-ahead file outweighs the catalog file, a total
    // taken from the catalog file alone might slip through the checks below.
    ASSERT_GT(fs::file_size(fs::path(file.string() + "-wal")), fs::file_size(file));
    const fs::path dest = dir / "E" / "new.sqlite";
    const std::string token = app::begin_operation("move");
    auto moved = app::move_catalog_body(*hooks, dest.string(), token);
    app::end_operation(token);
    ASSERT_TRUE(moved) << moved.error();
    // The events are examined after the move rather than in the hook, because dest has its final
    // size only once the copy is done.
    std::lock_guard lock(events->mutex);
    int reports = 0;
    for (const auto& [event, payload] : events->sent) {
        if (event != "tervix:progress") continue;
        // Groups 1 and 2 are the done and total numbers; a payload without both is skipped.
        const auto counts =
            tervix::test_support::search_groups(payload, R"re("done":([0-9]+),"total":([0-9]+))re");
        if (!counts) continue;
        reports += 1;
        // A report of "done":151552,"total":4096, which is 148 KB of 4 KB, would fail this line.
        // The next line catches a total that is too small even when no single report happens to
        // pass it.
        EXPECT_LE(std::stoull((*counts)[1]), std::stoull((*counts)[2])) << payload;
        EXPECT_GE(std::stoull((*counts)[2]), fs::file_size(dest)) << payload;
    }
    // Without this the test would pass if no payload had matched the pattern at all.
    EXPECT_GT(reports, 0);
}

TEST(CatalogMove, RefusalsLeaveTheCatalogWhereItWas) {
    const TempDir dir("move-refused");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 2);
    write_text(data / "active-catalog.txt", file.string());
    write_text(dir / "taken.sqlite", "mine");
    // Files the program did not make where a move's copy would be written.
    write_text(dir / "in-the-way.sqlite.moving", "mine too");
    write_text(dir / "partial-in-the-way.sqlite.moving.partial", "mine as well");
    // The link gives the active catalog a second spelling, alias/c.sqlite, so comparing path texts
    // is not enough to notice that the destination is the catalog itself.
    fs::create_directory_symlink(dir / "D", dir / "alias");
    // Here file is the obstacle, not the catalog. The message has to name the derived path that is
    // taken, ending in .moving or .moving.partial, and not the destination that was asked for.
    const auto in_the_way = [](const fs::path& file) {
        return "The catalog was not moved: " + file.string() +
               " is in the way of its copy, and Tervix never writes over a file it did not make. "
               "Move that file away, then try again.";
    };
    // Each case pairs a destination with its exact message. In the last two the destination itself
    // is free and only a name built from it is taken: a move to in-the-way.sqlite is refused
    // because in-the-way.sqlite.moving exists.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "alias" / "c.sqlite", "That is where the catalog already is."},
        {dir / "taken.sqlite",
         (dir / "taken.sqlite").string() + " already exists; a backup never writes over a file"},
        {dir / "in-the-way.sqlite", in_the_way(dir / "in-the-way.sqlite.moving")},
        {dir / "partial-in-the-way.sqlite",
         in_the_way(dir / "partial-in-the-way.sqlite.moving.partial")},
    };
    // All cases share one catalog and one set of hooks, so every refusal also has to leave things
    // fit for the next attempt.
    for (const auto& [dest, text] : cases) {
        const std::string token = app::begin_operation("move");
        auto moved = app::move_catalog_body(*hooks, dest.string(), token);
        app::end_operation(token);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), text);
        EXPECT_EQ(read_text(data / "active-catalog.txt"), file.string());
        EXPECT_TRUE(fs::exists(file));
    }
    // The contents are compared, not just the presence of the files, so that a truncated or
    // overwritten file would show.
    EXPECT_EQ(read_text(dir / "taken.sqlite"), "mine");
    EXPECT_EQ(read_text(dir / "in-the-way.sqlite.moving"), "mine too");
    EXPECT_EQ(read_text(dir / "partial-in-the-way.sqlite.moving.partial"), "mine as well");
}

TEST(CatalogMove, TheLockIsHeldForTheWholeCopyWhileProgressAndCancelStillWork) {
    const TempDir dir("move-lock");
    const fs::path data = dir / "data";
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 3000);
    write_text(data / "active-catalog.txt", file.string());

    // While the copy reports progress, another catalog call starts on another thread; it may run
    // only once the move has done its last step under the lock (the old file set aside), or, when
    // a cancel is sent from the progress report, once the cancel has been sent.
    for (const bool cancel : {false, true}) {
        auto events = std::make_shared<Events>();
        auto hooks = hooks_for(data, events);
        const std::string token = app::begin_operation("move");
        std::atomic<bool> cancel_sent{false};
        // Atomic because the second thread writes it and the test thread reads it. It is never set
        // back to false, so one run at the wrong moment is enough to fail the round.
        std::atomic<bool> other_ran_during_move{false};
        std::future<void> other;
        std::once_flag started;
        // This replaces the hook that records events, so nothing is collected in this test. It
        // captures locals by reference, which holds only because the second thread is waited for
        // before the round ends.
        hooks->emit = [&](const std::string&, const std::string&, std::optional<std::string>) {
            // Only the first report starts the second thread and sends the cancel; later reports
            // do nothing.
            std::call_once(started, [&] {
                // with_catalog is expected to block until the move gives up the lock, so it gets a
                // thread of its own. Waiting for it inside the report could hold up the very copy
                // it is waiting for.
                other = std::async(std::launch::async, [&] {
                    auto ran = app::with_catalog(*hooks, [&](catalog::Catalog&) {
                        // Evaluated while this call has the catalog, so it shows how far the move
                        // had got when the lock became free. In the plain round the old file must
                        // already be gone from its name; in the cancel round that file stays, so
                        // the flag is the only sign.
                        const bool finished = cancel ? cancel_sent.load() : !fs::exists(file);
                        if (!finished) other_ran_during_move = true;
                        return 0;
                    });
                    (void)ran;
                });
                // Gives the second thread time to reach the lock and, if the lock were free, to
                // run its function while the copy is unfinished. During this wait cancel_sent is
                // still false, so an early run is caught in both rounds.
                std::this_thread::sleep_for(50ms);
                if (cancel) {
                    // The cancel is sent while the move holds the catalog lock, so marking an
                    // operation must not need that lock itself.
                    app::mark_operation_canceled(token);
                    cancel_sent = true;
                }
            });
        };
        const fs::path dest = dir / (cancel ? "canceled.sqlite" : "moved.sqlite");
        auto moved = app::move_catalog_body(*hooks, dest.string(), token);
        app::end_operation(token);
        // The future is valid only if at least one progress report arrived, and calling get() on
        // an invalid one is undefined behaviour.
        ASSERT_TRUE(other.valid());
        // The move can return while the second call is still waiting for the lock, so its verdict
        // may be read only after this wait.
        other.get();
        EXPECT_FALSE(other_ran_during_move.load());
        if (cancel) {
            ASSERT_FALSE(moved);
            EXPECT_TRUE(moved.error().starts_with("canceled; ")) << moved.error();
            EXPECT_EQ(read_text(data / "active-catalog.txt"), file.string());
            EXPECT_TRUE(fs::exists(file));
        } else {
            ASSERT_TRUE(moved) << moved.error();
            // Back to the original for the second round.
            close_open_catalog(*hooks);
            const auto retired = names_with_prefix(dir / "D", "c.sqlite.moved-");
            ASSERT_EQ(retired.size(), 1u);
            // The plain round runs first and takes the catalog away from D/c.sqlite. Without this
            // rename and the pointer written after it, the cancel round would have no catalog to
            // leave in place.
            fs::rename(dir / "D" / retired[0], file);
            write_text(data / "active-catalog.txt", file.string());
        }
    }
}

// ---- restore ----

TEST(CatalogRestore, AVerifiedCopyTakesTheCatalogsNameAndThePreviousFileIsKept) {
    const TempDir dir("restore");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 4);
    const fs::path copy = dir / "backup.sqlite";
    // The counts tell the files apart in the checks below: 9 images must end up under the
    // catalog's name and 4 under the set-aside name.
    make_catalog(copy, 9);
    write_text(data / "active-catalog.txt", file.string());
    // Opens the catalog beforehand, so that the restore has to deal with a catalog already in use
    // and not just with a closed file.
    ASSERT_TRUE(app::with_catalog(*hooks, [](catalog::Catalog&) { return 0; }));
    const std::uint64_t before = generation(*hooks);

    auto restored =
        app::restore_catalog_body(*hooks, copy.string(), "", &app::forget_entries_after_switch);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(generation(*hooks), before + 1);
    // The whole text is compared, which fixes the names and the order of the members too. The
    // replaced path is taken from the result because its suffix is not known in advance; its
    // beginning is checked separately below.
    EXPECT_EQ(tervix::json::write_json_text(*restored),
              fmt::format("{{\"path\":\"{}\",\"images\":9,\"folders\":1,\"replaced\":\"{}\","
                          "\"schema\":18,\"current_schema\":18}}",
                          file.string(), restored->replaced));
    EXPECT_TRUE(restored->replaced.starts_with(file.string() + ".replaced-"));
    EXPECT_EQ(sqlite_query_text(restored->replaced, "SELECT count(*) FROM images"), "4");
    EXPECT_EQ(sqlite_query_text(file, "SELECT count(*) FROM images"), "9");
    // The staging file becomes the catalog by being renamed, so nothing may remain under its own
    // name.
    EXPECT_FALSE(fs::exists(dir / "D" / "c.sqlite.restoring"));

    // Itself: refused, yet the catalog was closed and the generation advanced.
    auto itself =
        app::restore_catalog_body(*hooks, file.string(), "", &app::forget_entries_after_switch);
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error(), "That is the catalog itself; choose a copy to restore.");
    // One step for the restore that worked and one for the refused attempt. An advanced generation
    // therefore does not prove that the catalog's contents changed.
    EXPECT_EQ(generation(*hooks), before + 2);
}

TEST(CatalogRestore, ProgressGoesOutOnlyUnderAToken) {
    const TempDir dir("restore-progress");
    const fs::path data = dir / "data";
    auto events = std::make_shared<Events>();
    auto hooks = hooks_for(data, events);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 4);
    const fs::path copy = dir / "backup.sqlite";
    make_catalog(copy, 9);
    write_text(data / "active-catalog.txt", file.string());

    auto untracked = app::restore_catalog_body(*hooks, copy.string(), "", nullptr);
    ASSERT_TRUE(untracked) << untracked.error();
    {
        // The inner scope releases the mutex before the tracked restore adds its events to the
        // same list.
        std::lock_guard lock(events->mutex);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(events->sent.empty()) << events->sent.front().second;
    }
    const std::string token = app::begin_operation("restore");
    // The same copy is restored a second time, which works only if the first restore left it in
    // place.
    auto tracked = app::restore_catalog_body(*hooks, copy.string(), token, nullptr);
    app::end_operation(token);
    ASSERT_TRUE(tracked) << tracked.error();
    std::lock_guard lock(events->mutex);
    ASSERT_FALSE(events->sent.empty());
    EXPECT_TRUE(events->sent.front().second.starts_with(
        "{\"op\":\"restore\",\"id\":\"" + token + "\",\"done\":"))
        << events->sent.front().second;
}

// A restore that fails after writing its staging file says where the file is; the file stays
// there through the start-up pass and blocks the next restore, which names it.
TEST(CatalogRestore, AStagingFileNamedInAFailureStaysAndBlocksTheNextRestore) {
    const TempDir dir("restore-left");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 4);
    const std::string catalog_bytes = read_text(file);
    write_text(data / "active-catalog.txt", file.string());
    const fs::path copy = dir / "backup.sqlite";
    make_catalog(copy, 9);
    const fs::path staging = dir / "D" / "c.sqlite.restoring";

    const std::string token = app::begin_operation("restore");
    // Cancelling before the start makes the outcome independent of timing: the restore finds the
    // mark at its first check. By then the staging file exists, which is why the message can name
    // it.
    app::mark_operation_canceled(token);
    auto canceled = app::restore_catalog_body(*hooks, copy.string(), token, nullptr);
    app::end_operation(token);
    ASSERT_FALSE(canceled);
    EXPECT_TRUE(canceled.error().starts_with("canceled; the unfinished copy was left at " +
                                             staging.string()))
        << canceled.error();
    // Compared byte by byte, since an image count would miss other changes to the file.
    EXPECT_EQ(read_text(file), catalog_bytes);
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_EQ(names_with_prefix(data, "work-"), std::vector<std::string>{});
    (void)app::finish_interrupted_catalog_work(data);
    EXPECT_TRUE(fs::exists(staging));
    // This attempt runs without a token, so the earlier cancel cannot be the reason for the
    // refusal; the leftover staging file is.
    auto again = app::restore_catalog_body(*hooks, copy.string(), "", nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "an unfinished copy from an earlier restore is at " +
                                 staging.string() + "; move it away and try again");
}

TEST(CatalogRestore, TwoRestoresInOneSecondNumberTheSetAsideNames) {
    // The set-aside name carries the second of the restore; a round that crosses into the next
    // second says nothing about numbering, so it is tried again in a fresh folder.
    const std::string prefix = "c.sqlite.replaced-";
    for (int attempt = 0; attempt < 5; ++attempt) {
        const TempDir dir("restore-numbered");
        const fs::path file = dir / "c.sqlite";
        make_catalog(file, 1);
        const fs::path copy = dir / "copy.sqlite";
        make_catalog(copy, 2);
        std::vector<std::string> replaced;
        for (int round = 0; round < 3; ++round) {
            // Each round sets aside the catalog that the round before put in place, so three
            // restores need three set-aside names.
            auto restored = app::restore_catalog_from_copy(nullptr, file, copy, "");
            ASSERT_TRUE(restored) << restored.error();
            replaced.push_back(fs::path(restored->replaced).filename().string());
        }
        // If the first name is c.sqlite.replaced-100, seconds is "100" and the others must be
        // c.sqlite.replaced-100-1 and c.sqlite.replaced-100-2. The dash in the comparison below
        // keeps a later second such as 101 from counting as the same one.
        const std::string seconds = replaced[0].substr(prefix.size());
        const bool one_second = replaced[1].starts_with(prefix + seconds + "-") &&
                                replaced[2].starts_with(prefix + seconds + "-");
        // The fifth attempt is judged even if it crossed into another second, so the test cannot
        // end without having checked the names.
        if (!one_second && attempt < 4) continue;
        EXPECT_EQ(replaced[1], prefix + seconds + "-1");
        EXPECT_EQ(replaced[2], prefix + seconds + "-2");
        return;
    }
}

TEST(CatalogRestore, FailuresBeforeAnythingMovesLeaveEveryFileInPlace) {
    const TempDir dir("restore-failures");
    const fs::path file = dir / "c.sqlite";
    make_catalog(file, 1);
    const std::string catalog_bytes = read_text(file);
    const fs::path copy = dir / "copy.sqlite";
    make_catalog(copy, 2);
    write_text(dir / "junk.sqlite", "not a database at all, just text long enough to be read");

    // A leftover staging file blocks every restore.
    write_text(dir / "c.sqlite.restoring", "left");
    auto blocked = app::restore_catalog_from_copy(nullptr, file, copy, "");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "an unfinished copy from an earlier restore is at " +
                                   (dir / "c.sqlite.restoring").string() +
                                   "; move it away and try again");
    // Removed so that the next cases fail for their own reasons and not because of this leftover.
    fs::remove(dir / "c.sqlite.restoring");

    auto junk = app::restore_catalog_from_copy(nullptr, file, dir / "junk.sqlite", "");
    // The refusal must not leave a staging file either: the cancelled restore below would then
    // stop at the "unfinished copy" message instead of "canceled; ".
    ASSERT_FALSE(junk);

    // Cancelled while copying: the catalog never moved, the staging file stays.
    const std::string token = app::begin_operation("restore");
    app::mark_operation_canceled(token);
    auto canceled = app::restore_catalog_from_copy(nullptr, file, copy, token);
    app::end_operation(token);
    ASSERT_FALSE(canceled);
    EXPECT_TRUE(canceled.error().starts_with("canceled; ")) << canceled.error();
    EXPECT_EQ(read_text(file), catalog_bytes);
    // Covers all three failures at once, as the test removes no set-aside file between them.
    EXPECT_TRUE(names_with_prefix(dir.path(), "c.sqlite.replaced-").empty());
}

TEST(CatalogRestore, PuttingBackNamesTheFirstSetAsideFileThatCouldNotGoBack) {
    const TempDir dir("restore-put-back");
    const fs::path catalog_file = dir / "c.sqlite";
    const fs::path wal = dir / "c.sqlite-wal";
    const fs::path aside = dir / "c.sqlite.replaced-7";
    const fs::path aside_wal = dir / "c.sqlite.replaced-7-wal";
    write_text(aside, "catalog");
    write_text(aside_wal, "journal");
    // Something took the journal's former name meanwhile: it is never written over.
    write_text(wal, "newer");
    // Each pair holds the former name and then the set-aside name, in the order the files were
    // moved. Putting back starts from the end, so the blocked journal comes first and the catalog
    // must still be handled after that failure.
    const app::SetAsideList moved = {{catalog_file, aside}, {wal, aside_wal}};
    // The original message stays in front and the failure is added to it. The reason comes from
    // strerror because its wording belongs to the C library.
    EXPECT_EQ(app::put_back_set_aside(moved, "the copy failed"),
              fmt::format("the copy failed; {} could not be put back: {}", aside_wal.string(),
                          std::strerror(EEXIST)));
    // The rest went back, the last moved first; the file in the way is untouched.
    EXPECT_EQ(read_text(catalog_file), "catalog");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(read_text(wal), "newer");
    EXPECT_EQ(read_text(aside_wal), "journal");
    // Every file back: the message unchanged.
    fs::remove(wal);
    EXPECT_EQ(app::put_back_set_aside({{wal, aside_wal}}, "the copy failed"), "the copy failed");
    EXPECT_EQ(read_text(wal), "journal");
}

TEST(CatalogRestore, WalAndShmCompanionsAreSetAsideWithTheCatalog) {
    const TempDir dir("restore-companions");
    const fs::path file = dir / "c.sqlite";
    make_catalog(file, 1);
    // An empty write-ahead file holds nothing to replay, so it does not disturb the catalog; only
    // its presence under the new name is checked.
    write_text(dir / "c.sqlite-wal", "");
    write_text(dir / "c.sqlite-shm", "shm");
    const fs::path copy = dir / "copy.sqlite";
    make_catalog(copy, 3);
    auto restored = app::restore_catalog_from_copy(nullptr, file, copy, "");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(fs::exists(restored->replaced + "-wal"));
    EXPECT_EQ(read_text(restored->replaced + "-shm"), "shm");
    // SQLite finds companions by file name alone, so an old one left here would be taken for the
    // restored catalog's. This is checked before the query below, which opens the database and
    // could create a new one.
    EXPECT_FALSE(fs::exists(dir / "c.sqlite-shm"));
    EXPECT_EQ(sqlite_query_text(file, "SELECT count(*) FROM images"), "3");
}

TEST(CatalogRestore, AMissingCatalogBesideRestoreLeftoversIsNotReplacedByAnEmptyOne) {
    const TempDir dir("restore-stranded");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 2);
    write_text(data / "active-catalog.txt", file.string());
    // A restore stopped between setting the catalog aside and renaming the copy into place.
    fs::rename(file, dir / "D" / "c.sqlite.replaced-100");
    write_text(dir / "D" / "c.sqlite.restoring", "");
    // For a missing catalog this call would otherwise create a new one, as on first use, so it has
    // to notice the leftovers first.
    auto opened = app::with_catalog(*hooks, [](catalog::Catalog&) { return 0; });
    ASSERT_FALSE(opened);
    // The error must name both leftovers, since either may be needed to get the catalog back by
    // hand.
    EXPECT_NE(opened.error().find((dir / "D" / "c.sqlite.replaced-100").string()),
              std::string::npos)
        << opened.error();
    EXPECT_NE(opened.error().find("c.sqlite.restoring"), std::string::npos) << opened.error();
    EXPECT_FALSE(fs::exists(file));
    // Falling back to the default place would be just as wrong: an empty catalog would appear
    // there while the real one still lies in D.
    EXPECT_FALSE(fs::exists(data / "catalog.sqlite"));
}

}  // namespace
}  // namespace catalog_move_test
