// Catalog files changing place, on real SQLite files in temporary folders: creating and opening a
// catalog (the switch, the pointer and the recent list, unfinished files set aside), the upgrade
// gate with its snapshot and policy file, and the recent-catalogs listing with its bounded
// availability check. Moving and restoring a catalog: catalog_move_test.cpp.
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
#include "support/wait.h"

namespace catalog_switch_test {
namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::test_support::sqlite_query_text;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;
using namespace tervix::app::catalog_switch_testing;

// ---- the generation of queued work ----

TEST(CatalogGeneration, WorkQueuedBeforeASwitchIsRefusedAndTheNewCatalogIsUnchanged) {
    const TempDir dir("switch-generation");
    auto hooks = hooks_for(dir / "data");
    const fs::path first = dir / "first.sqlite";
    const fs::path second = dir / "second.sqlite";
    make_catalog(first, 2);
    make_catalog(second, 3);
    // The third argument chooses between opening an existing file (false) and creating a new one
    // (true). The empty braces hand in no upgrade approvals.
    ASSERT_TRUE(
        app::switch_catalog(*hooks, first.string(), false, {}, &app::forget_entries_after_switch));

    // Queued against the first catalog; the switch lands before the work runs.
    const std::uint64_t queued = app::queued_catalog_generation(*hooks);
    ASSERT_TRUE(
        app::switch_catalog(*hooks, second.string(), false, {}, &app::forget_entries_after_switch));
    // The flag tells a body that was never called from one that ran and failed; the error alone
    // would not show which it was.
    bool ran = false;
    auto late = app::with_catalog_queued(*hooks, queued, [&](catalog::Catalog& open) {
        ran = true;
        return open.create_collection("late");
    });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), app::kCatalogChangedText);
    EXPECT_FALSE(ran);
    close_open_catalog(*hooks);
    // The 1 is the "best" collection that make_catalog put into each file, so "late" reached
    // neither the new catalog nor the old one.
    EXPECT_EQ(sqlite_query_text(second, "SELECT count(*) FROM collections"), "1");
    EXPECT_EQ(sqlite_query_text(first, "SELECT count(*) FROM collections"), "1");

    // Queued after the switch: runs against the new catalog.
    const std::uint64_t after = app::queued_catalog_generation(*hooks);
    // The catalog was closed a few lines above, so this call also shows that the queued form opens
    // the active catalog when none is open.
    auto fresh = app::with_catalog_queued(
        *hooks, after, [](catalog::Catalog& open) { return open.create_collection("fresh"); });
    ASSERT_TRUE(fresh) << fresh.error();
    close_open_catalog(*hooks);
    EXPECT_EQ(sqlite_query_text(second, "SELECT count(*) FROM collections"), "2");
    EXPECT_EQ(sqlite_query_text(first, "SELECT count(*) FROM collections"), "1");

    // The if-open form refuses the same way and never opens.
    auto if_open = app::with_catalog_if_open(*hooks, queued, [](catalog::Catalog&) { return 0; });
    ASSERT_FALSE(if_open);
    EXPECT_EQ(if_open.error(), app::kCatalogChangedText);
}

TEST(CatalogGeneration, EachSwitchRaisesTheGenerationByOneAndPublishesIt) {
    const TempDir dir("switch-generation-twice");
    auto hooks = hooks_for(dir / "data");
    EXPECT_EQ(generation(*hooks), 0u);
    const fs::path first = dir / "first.sqlite";
    const fs::path second = dir / "second.sqlite";
    make_catalog(first, 1);
    make_catalog(second, 1);
    // make_catalog opens its files directly and not through the hooks, so building the two
    // catalogs is no switch. The starting value is still read afterwards so that the loop depends
    // only on the difference.
    const std::uint64_t start = generation(*hooks);
    for (const auto& [file, expected] :
         {std::pair{first, start + 1}, std::pair{second, start + 2}}) {
        ASSERT_TRUE(app::switch_catalog(*hooks, file.string(), false, {},
                                        &app::forget_entries_after_switch));
        EXPECT_EQ(generation(*hooks), expected);
        // The number is held twice: in the atomic that is read without the catalog, and in the
        // inner state reached through the access function. Both must show the same value after
        // each switch, here 1 and then 2 from a start of 0.
        auto inner = app::with_catalog_inner(
            *hooks, [](app::CatalogInner& held) { return held.generation; });
        ASSERT_TRUE(inner);
        EXPECT_EQ(*inner, expected);
    }
}

// ---- set-asides ----

TEST(CatalogSetAside, ATakenNameIsAFailureAndNothingIsEverReplaced) {
    const TempDir dir("set-aside");
    const fs::path file = dir / "c.sqlite";
    // The first file set aside in a second takes the name; a second one in the same second finds
    // it taken and stays where it is, naming the name it aimed at.
    write_text(file, "first");
    // The seconds are passed in as 77 and not taken from a clock, so both attempts aim at the same
    // name for certain.
    auto aside = app::set_catalog_aside(file, ".failed-", 77);
    ASSERT_TRUE(aside) << aside.error().message;
    EXPECT_EQ(aside->filename().string(), "c.sqlite.failed-77");
    EXPECT_EQ(read_text(*aside), "first");
    EXPECT_FALSE(fs::exists(file));
    write_text(file, "second");
    auto taken = app::set_catalog_aside(file, ".failed-", 77);
    ASSERT_FALSE(taken);
    // The error carries the name that was aimed at as well as the system's text, so a caller can
    // tell the user which file is in the way.
    EXPECT_EQ(taken.error().target, dir / "c.sqlite.failed-77");
    EXPECT_EQ(taken.error().message, std::strerror(EEXIST));
    // Both files keep their own content: the failed attempt neither moved the new file nor wrote
    // over the earlier one.
    EXPECT_EQ(read_text(file), "second");
    EXPECT_EQ(read_text(dir / "c.sqlite.failed-77"), "first");
}

TEST(CatalogSetAside, CreationFailureTextsNameTheDriveProblemAndTheSetAsideFile) {
    EXPECT_EQ(app::catalog_create_failure_text("/x/c.sqlite", "disk I/O error", std::nullopt),
              "Could not create the catalog at /x/c.sqlite: disk I/O error");
    // SQLite's read-only message gets a wording of its own, unlike the disk error above, which is
    // passed on as it is. Only the start and the end are compared, so the text between them can
    // change without breaking this test.
    const std::string moved = app::catalog_create_failure_text(
        "/x/c.sqlite", "attempt to write a readonly database", fs::path("/x/c.sqlite.failed-5"));
    EXPECT_TRUE(
        moved.starts_with("Could not create the catalog at /x/c.sqlite: the drive reported "
                          "the file moved while it was being written"))
        << moved;
    EXPECT_TRUE(moved.ends_with(" The unfinished file was set aside as /x/c.sqlite.failed-5."))
        << moved;
}

// ---- create and open ----

TEST(CatalogSwitch, CreatingMakesAnEmptyActiveCatalogAndRefusesAnExistingOne) {
    const TempDir dir("switch-create");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path file = dir / "D" / "c.sqlite";
    // The parent folder has to be made first, because creating a catalog does not make it; the
    // last part of this test checks that.
    fs::create_directories(file.parent_path());
    const std::uint64_t before = generation(*hooks);

    ASSERT_TRUE(
        app::switch_catalog(*hooks, file.string(), true, {}, &app::forget_entries_after_switch));
    EXPECT_EQ(generation(*hooks), before + 1);
    auto info = app::load_catalog_info(*hooks, generation(*hooks));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->path, file.string());
    // One sum covers five counts. As counts are not negative, a total of 0 means that each of them
    // is 0.
    EXPECT_EQ(info->images + info->folders + info->collections + info->hidden + info->thumbnails,
              0);
    close_open_catalog(*hooks);
    // A database's size is its page count times its page size: 10 pages of 4096 bytes would be
    // 40960. In an empty catalog both reported sizes equal this figure.
    const std::int64_t pages = std::stoll(sqlite_query_text(file, "PRAGMA page_count")) *
                               std::stoll(sqlite_query_text(file, "PRAGMA page_size"));
    EXPECT_EQ(info->total_bytes, pages);
    EXPECT_EQ(info->irreplaceable_bytes, pages);
    // A successful switch leaves two records in the data folder: the pointer to the active catalog
    // and the recent list, which holds this one file.
    EXPECT_EQ(read_text(data / "active-catalog.txt"), file.string());
    EXPECT_EQ(app::read_recent_catalogs(data), std::vector<std::string>{file.string()});

    // Again: refused with the system's text, the catalog untouched.
    const std::string sum_before = sqlite_query_text(file, "SELECT count(*) FROM meta");
    auto again =
        app::switch_catalog(*hooks, file.string(), true, {}, &app::forget_entries_after_switch);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), file.string() + ": File exists; choose a new catalog name");
    EXPECT_EQ(sqlite_query_text(file, "SELECT count(*) FROM meta"), sum_before);

    // A missing folder is not created.
    const fs::path nowhere = dir / "missing" / "c.sqlite";
    auto missing =
        app::switch_catalog(*hooks, nowhere.string(), true, {}, &app::forget_entries_after_switch);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              nowhere.string() + ": No such file or directory; choose a new catalog name");
    // The parent folder is checked, not only the file, since a creation that made the folder and
    // then failed would also leave the file missing.
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

TEST(CatalogSwitch, AnUnfinishedFileIsSetAsideBeforeTheCatalogIsCreated) {
    const TempDir dir("switch-unfinished");
    auto hooks = hooks_for(dir / "data");
    // An empty file, and a database whose creation stopped before its tables.
    const std::pair<std::string, std::string> cases[] = {{"empty", ""}, {"schema-less", "db"}};
    for (const auto& [label, kind] : cases) {
        const fs::path file = dir / label / "c.sqlite";
        // SQLite takes a file of no bytes as a new database, so the same empty file starts both
        // cases. In the second, CREATE TABLE gives it content but leaves user_version at 0, so it
        // is still not a finished catalog.
        write_text(file, "");
        if (kind == "db") {
            ASSERT_EQ(tervix::test_support::sqlite_exec(file, "CREATE TABLE images (id TEXT)"), "");
        }
        // Taken before the switch, because afterwards the same path holds the new catalog.
        // Comparing it with the size of the file set aside shows that the old file was moved and
        // not altered.
        const auto size_before = fs::file_size(file);
        ASSERT_TRUE(
            app::switch_catalog(*hooks, file.string(), true, {}, &app::forget_entries_after_switch))
            << label;
        const auto aside = names_with_prefix(file.parent_path(), "c.sqlite.failed-");
        ASSERT_EQ(aside.size(), 1u) << label;
        EXPECT_EQ(fs::file_size(file.parent_path() / aside[0]), size_before) << label;
        // 18 is the version a newly created catalog carries, the same number the upgrade tests
        // expect as their target.
        EXPECT_EQ(sqlite_query_text(file, "PRAGMA user_version"), "18") << label;
    }
}

TEST(CatalogSwitch, AnUnfinishedFileFindsAFreeSetAsideNameWhenThisSecondsIsTaken) {
    const TempDir dir("switch-unfinished-taken");
    auto hooks = hooks_for(dir / "data");
    const fs::path file = dir / "c.sqlite";
    write_text(file, "");
    // Earlier creations set files aside under the plain names of this second and the next thirty
    // (the clock may tick before the creation runs).
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::vector<fs::path> earlier;
    // The range includes both ends, so it takes 31 names. If the clock moves on by a few seconds
    // before the switch runs, the plain name it tries is still taken.
    for (long long s = now; s <= now + 30; ++s) {
        earlier.push_back(dir / fmt::format("c.sqlite.failed-{}", s));
        write_text(earlier.back(), fmt::format("earlier {}", s));
    }
    auto created =
        app::switch_catalog(*hooks, file.string(), true, {}, &app::forget_entries_after_switch);
    ASSERT_TRUE(created) << created.error();
    close_open_catalog(*hooks);
    EXPECT_EQ(sqlite_query_text(file, "PRAGMA user_version"), "18");
    for (long long s = now; s <= now + 30; ++s) {
        // The index is the distance from the first second: the file for now + 5 is at place 5.
        // Each must still hold its own text, so none was replaced.
        EXPECT_EQ(read_text(earlier[static_cast<std::size_t>(s - now)]),
                  fmt::format("earlier {}", s));
    }
    const auto aside = names_with_prefix(file.parent_path(), "c.sqlite.failed-");
    // 31 earlier files and the one just set aside make 32.
    ASSERT_EQ(aside.size(), 32u);
    // Plain names end in a long number of seconds, so an ending of "-1" marks a name with a
    // counter, as in c.sqlite.failed-1700000000-1.
    const auto numbered = std::ranges::find_if(
        aside, [](const std::string& name) { return name.ends_with("-1"); });
    ASSERT_NE(numbered, aside.end());
    // The unfinished file was empty while the earlier ones hold text, so a size of 0 identifies it
    // as the file that was moved.
    EXPECT_EQ(fs::file_size(dir / *numbered), 0u);
}

TEST(CatalogSetAside, AnUnfinishedCatalogCountsOnPastTakenNamesAndNeverReplacesOne) {
    const TempDir dir("set-aside-unfinished");
    const fs::path file = dir / "c.sqlite";
    write_text(dir / "c.sqlite.failed-77", "first");
    write_text(dir / "c.sqlite.failed-77-1", "second");
    write_text(file, "third");
    // With the plain name and "-1" both taken, the count goes on to "-2". set_catalog_aside,
    // tested above, gives up at the first taken name instead.
    auto aside = app::set_unfinished_catalog_aside(file, 77);
    ASSERT_TRUE(aside) << aside.error().message;
    EXPECT_EQ(aside->filename().string(), "c.sqlite.failed-77-2");
    EXPECT_EQ(read_text(*aside), "third");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(dir / "c.sqlite.failed-77"), "first");
    EXPECT_EQ(read_text(dir / "c.sqlite.failed-77-1"), "second");
    // A file that is not there is a failure naming the plain name.
    auto missing = app::set_unfinished_catalog_aside(file, 78);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().target, dir / "c.sqlite.failed-78");
    EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
}

TEST(CatalogSwitch, OpeningRefusesMissingFilesAndOlderCatalogsLeavingThemAsTheyWere) {
    const TempDir dir("switch-open");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    fs::create_directories(dir / "folder");
    // A path with nothing at it and a path that is a folder get the same refusal, because neither
    // is a catalog file.
    for (const fs::path& path : {dir / "none.sqlite", dir / "folder"}) {
        auto refused = app::switch_catalog(*hooks, path.string(), false, {},
                                           &app::forget_entries_after_switch);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), path.string() + " is not there");
    }
    const fs::path old = dir / "old.sqlite";
    make_catalog(old, 3);
    // Dropping a table and lowering user_version turns a current catalog into one that reads as
    // version 17, with its three images still inside.
    ASSERT_EQ(
        tervix::test_support::sqlite_exec(old, "DROP TABLE decoded_dims; PRAGMA user_version=17"),
        "");
    // The whole file is kept as text, so the comparison below would show even one byte written
    // while the opening was refused.
    const std::string bytes = read_text(old);
    auto pending =
        app::switch_catalog(*hooks, old.string(), false, {}, &app::forget_entries_after_switch);
    ASSERT_FALSE(pending);
    // The refusal is a prefix followed by JSON, compared as exact text. Its keys are in
    // alphabetical order, unlike the result of check_catalog_upgrade in a later test, which starts
    // with the path. The doubled braces are fmt's way to write a single one.
    EXPECT_EQ(
        pending.error(),
        fmt::format("upgrade-pending:{{\"app_version\":\"26.7.0\",\"from\":17,\"path\":\"{}\","
                    "\"to\":18}}",
                    old.string()));
    EXPECT_EQ(read_text(old), bytes);
    // A catalog that still waits for its upgrade does not become the active one.
    EXPECT_FALSE(fs::exists(data / "active-catalog.txt"));
    // Approved (a copy of the approvals is handed in): opened and migrated.
    ASSERT_TRUE(app::switch_catalog(*hooks, old.string(), false, {fs::canonical(old)},
                                    &app::forget_entries_after_switch));
    close_open_catalog(*hooks);
    EXPECT_EQ(sqlite_query_text(old, "PRAGMA user_version"), "18");
    EXPECT_EQ(sqlite_query_text(old, "SELECT count(*) FROM images"), "3");
}

TEST(CatalogSwitch, OpeningThroughALinkRecordsTheFilesCanonicalPath) {
    const TempDir dir("switch-link");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path real = dir / "real" / "c.sqlite";
    make_catalog(real, 1);
    fs::create_directory_symlink(dir / "real", dir / "alias");
    ASSERT_TRUE(app::switch_catalog(*hooks, (dir / "alias" / "c.sqlite").string(), false, {},
                                    &app::forget_entries_after_switch));
    // The pointer holds the resolved path and not the text that was opened, so one file reached
    // through two folders is recorded in one way.
    EXPECT_EQ(read_text(data / "active-catalog.txt"), fs::canonical(real).string());
}

// ---- the upgrade gate ----

TEST(CatalogUpgrade, ApprovalWithBackupSnapshotsTheOldFileThenMigratesTheActiveCatalog) {
    const TempDir dir("upgrade-approve");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 5);
    ASSERT_EQ(
        tervix::test_support::sqlite_exec(file, "DROP TABLE decoded_dims; PRAGMA user_version=17"),
        "");
    // No switch happens in this test. The pointer file alone tells the upgrade check which catalog
    // is active.
    write_text(data / "active-catalog.txt", file.string());

    auto pending = app::check_catalog_upgrade(*hooks);
    ASSERT_TRUE(pending) << pending.error();
    // Two levels are tested: the line above asks whether the check itself worked, this one whether
    // it found an upgrade waiting. Both are needed before the value is read through two
    // dereferences.
    ASSERT_TRUE(*pending);
    EXPECT_EQ(tervix::json::write_json_text(**pending),
              fmt::format("{{\"path\":\"{}\",\"from\":17,\"to\":18,\"app_version\":\"26.7.0\"}}",
                          file.string()));
    EXPECT_EQ(app::upgrade_check_outcome_text(pending), "Ok(Some((17, 18)))");

    auto approved = app::approve_catalog_upgrade(*hooks, file.string(), true);
    ASSERT_TRUE(approved) << approved.error();
    ASSERT_TRUE(*approved);
    const fs::path snapshot = dir / "D" / "c.sqlite.before-26.7.0.sqlite";
    EXPECT_EQ((*approved)->path, snapshot.string());
    EXPECT_EQ((*approved)->images, 5);
    EXPECT_EQ((*approved)->folders, 1);
    EXPECT_EQ((*approved)->bytes, fs::file_size(snapshot));
    // The copy still has version 17 while the catalog itself ends at 18 below, so it was taken
    // before the migration.
    EXPECT_EQ(sqlite_query_text(snapshot, "PRAGMA user_version"), "17");
    EXPECT_EQ(sqlite_query_text(snapshot, "PRAGMA integrity_check"), "ok");
    close_open_catalog(*hooks);
    EXPECT_EQ(sqlite_query_text(file, "PRAGMA user_version"), "18");
    // Each side becomes one text of ids and ratings, such as img_0000:0,img_0001:1. Equal texts
    // mean that the migration kept every image with its rating.
    EXPECT_EQ(sqlite_query_text(file, "SELECT group_concat(id || ':' || rating) FROM images"),
              sqlite_query_text(snapshot, "SELECT group_concat(id || ':' || rating) FROM images"));

    auto after = app::check_catalog_upgrade(*hooks);
    ASSERT_TRUE(after);
    // The outer result is a success and the inner one is empty: the check worked and nothing is
    // waiting any more.
    EXPECT_FALSE(*after);
    EXPECT_EQ(app::upgrade_check_outcome_text(after), "Ok(None)");

    // A second snapshot beside an existing one carries the seconds.
    EXPECT_EQ(app::upgrade_snapshot_path(file, 1700000000).filename().string(),
              "c.sqlite.before-26.7.0-1700000000.sqlite");
}

TEST(CatalogUpgrade, ASnapshotThatCannotBeWrittenApprovesNothing) {
    const TempDir dir("upgrade-snapshot-fails");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    const fs::path file = dir / "D" / "c.sqlite";
    make_catalog(file, 2);
    ASSERT_EQ(
        tervix::test_support::sqlite_exec(file, "DROP TABLE decoded_dims; PRAGMA user_version=17"),
        "");
    write_text(data / "active-catalog.txt", file.string());
    // The copy's unfinished sibling is taken: the copy refuses to write over it.
    const fs::path partial = dir / "D" / "c.sqlite.before-26.7.0.sqlite.partial";
    // A folder is enough to take the name, and it makes the copy fail without depending on file
    // permissions or a full disk.
    fs::create_directories(partial);
    auto approved = app::approve_catalog_upgrade(*hooks, file.string(), true);
    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error(),
              partial.string() + " already exists; a backup never writes over a file");
    // The failed backup must leave the gate closed: the upgrade is still waiting and the file
    // still has version 17. If the approval were recorded before the copy succeeded, the catalog
    // could be migrated with no snapshot to go back to.
    auto pending = app::check_catalog_upgrade(*hooks);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending);
    EXPECT_EQ(sqlite_query_text(file, "PRAGMA user_version"), "17");
}

TEST(CatalogUpgrade, CheckOutcomesAndConsoleLinesReadAsDebugNotation) {
    const std::expected<std::optional<app::PendingUpgrade>, std::string> failed =
        std::unexpected(std::string("say \"no\" \\ here"));
    EXPECT_EQ(app::upgrade_check_outcome_text(failed), "Err(\"say \\\"no\\\" \\\\ here\")");
    EXPECT_EQ(app::upgrade_check_line("Ok(None)", 3),
              "boot: catalog update check answered Ok(None) in 3 ms");
    EXPECT_EQ(app::upgrade_approve_line(true, 12),
              "boot: catalog update backed up and approved in 12 ms");
    EXPECT_EQ(app::upgrade_approve_line(false, 0),
              "boot: catalog update approved without backup in 0 ms");
}

TEST(CatalogUpgrade, ThePolicyFileIsWrittenCompactAndAnythingUnreadableReadsFalse) {
    const TempDir dir("upgrade-policy");
    // Neither of the two folder levels exists yet. Reading answers false without them, and the
    // first write has to create both.
    const fs::path data = dir / "new" / "data";
    EXPECT_FALSE(app::read_upgrade_policy(data));
    ASSERT_TRUE(app::write_upgrade_policy(data, true));
    EXPECT_EQ(read_text(data / "catalog-upgrade-policy.json"), "{\"always_backup\":true}");
    EXPECT_TRUE(app::read_upgrade_policy(data));
    ASSERT_TRUE(app::write_upgrade_policy(data, false));
    EXPECT_EQ(read_text(data / "catalog-upgrade-policy.json"), "{\"always_backup\":false}");
    // Only a real JSON true under the right key counts: a quoted "true", an array and a cut-off
    // object read as false, while an additional key does no harm. In the last case 2u << 20 gives
    // 2097152 blanks before a valid object. Blanks are allowed there in JSON, so it is the length
    // that makes it read as false.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"{\"always_backup\":\"true\"}", false},
        {"[true]", false},
        {"{\"always_backup\":true", false},
        {"{\"other\":1,\"always_backup\":true}", true},
        {std::string(2u << 20, ' ') + "{\"always_backup\":true}", false},
    };
    for (const auto& [text, expected] : cases) {
        write_text(data / "catalog-upgrade-policy.json", text);
        // Only the first 40 characters go into a failure message, which keeps the two-megabyte
        // case out of the log.
        EXPECT_EQ(app::read_upgrade_policy(data), expected) << text.substr(0, 40);
    }
}

// ---- recent catalogs ----

// A listing returns once its rows are answered; its threads give their places back just after.
// Waits (bounded) for every check thread of the process to end, and returns how many still run.
std::size_t recent_check_threads_after_they_end() {
    (void)tervix::test_support::wait_until([] { return app::running_recent_checks() == 0; },
                                           tervix::test_support::kHangLimit, 10ms);
    return app::running_recent_checks();
}

TEST(RecentCatalogs, RowsAreLimitedAndTheActiveCatalogIsFoundThroughALink) {
    const TempDir dir("recent");
    const fs::path data = dir / "data";
    const fs::path real = dir / "real" / "c.sqlite";
    make_catalog(real, 0);
    fs::create_directory_symlink(dir / "real", dir / "alias");
    write_text(data / "active-catalog.txt", real.string());
    fs::create_directories(dir / "folder.sqlite");
    // These three come first because the later part of the test reads only three rows: a file
    // reached through a link, a folder with a catalog's name, and a path with nothing there.
    std::vector<std::string> entries = {(dir / "alias" / "c.sqlite").string(),
                                        (dir / "folder.sqlite").string(),
                                        (dir / "gone.sqlite").string()};
    // Adds places 3 to 44, which makes 45 entries, more than the longer of the two limits.
    for (int k = 3; k < 45; ++k) entries.push_back(fmt::format("/nowhere/{}.sqlite", k));
    const std::pair<std::size_t, std::size_t> limits[] = {{25, 10}, {45, 40}};
    for (const auto& [stored, shown] : limits) {
        ASSERT_TRUE(app::write_recent_catalogs(
            data, std::vector<std::string>(entries.begin(), entries.begin() + stored)));
        // Both limits are tried on each list: 25 stored entries give 10 and 25 rows, 45 give 10
        // and 40.
        EXPECT_EQ(app::read_recent_catalog_rows(data, app::kRecentRowsShown).size(),
                  std::min<std::size_t>(stored, 10));
        EXPECT_EQ(app::read_recent_catalog_rows(data, app::kRecentRowsAll).size(),
                  std::min<std::size_t>(stored, 40));
        (void)shown;
    }
    auto rows = app::read_recent_catalog_rows(data, 3);
    // Before the availability check the two answers are null and not false, so a reader of the
    // result can tell "not known yet" from "not there".
    EXPECT_EQ(app::write_command_result(std::vector{rows[0]}),
              fmt::format("[{{\"path\":\"{}\",\"name\":\"c.sqlite\",\"exists\":null,"
                          "\"active\":null}}]",
                          entries[0]));
    // Check threads can still be finishing when the listing returns. The log function therefore
    // shares ownership of the list, and every access takes its mutex.
    auto lines = std::make_shared<Events>();
    auto log = [lines](std::string line) {
        std::lock_guard lock(lines->mutex);
        lines->sent.emplace_back("log", std::move(line));
    };
    // A budget no machine runs out of: every row is answered.
    app::check_recent_availability(rows, app::make_recent_catalog_check(data, log),
                                   tervix::test_support::kHangLimit);
    {
        std::lock_guard lock(lines->mutex);
        std::size_t starts = 0;
        std::size_t pointer = 0;
        for (const auto& [kind, line] : lines->sent) {
            starts += line.starts_with("recent catalogs: check start path=") ? 1 : 0;
            pointer += line.starts_with("recent catalogs: active pointer ") ? 1 : 0;
            // The counter also takes in the result line of the first row, which is why the total
            // below is rows + 1: three start lines and one result line make 4.
            if (line.ends_with("exists=true path=" + entries[0])) ++starts;
        }
        EXPECT_EQ(starts, rows.size() + 1);
        // One line for the whole listing: the pointer is reported once and not again for each row.
        EXPECT_EQ(pointer, 1u);
    }
    // The first row is found active although its text goes through the link and the pointer holds
    // the other path. The folder is there, yet it counts as not existing because it is no file.
    const std::pair<bool, bool> expected[] = {{true, true}, {false, false}, {false, false}};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // This asks whether both answers are present, not whether they are true. It has to hold
        // before the values are read, as reading an empty optional is undefined.
        ASSERT_TRUE(rows[k].exists && rows[k].active) << k;
        EXPECT_EQ(*rows[k].exists, expected[k].first) << k;
        EXPECT_EQ(*rows[k].active, expected[k].second) << k;
    }
}

TEST(RecentCatalogs, StuckChecksLeaveRowsNullWithinTheBudgetAndBlockNewThreads) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable open_cv;
        bool open = false;
    };
    // Every place is free before this listing: an earlier case's threads may still be leaving.
    ASSERT_EQ(recent_check_threads_after_they_end(), 0u);
    // The stuck threads go on after check_recent_availability has returned, so each copy of the
    // check keeps the gate alive through shared ownership.
    auto gate = std::make_shared<Gate>();
    auto stuck = [gate](const std::string&) {
        std::unique_lock lock(gate->mutex);
        // The condition is tested again after each wake-up, so a chance wake-up does not let a
        // check finish early, and a check that arrives after the opening does not wait at all.
        gate->open_cv.wait(lock, [&] { return gate->open; });
        return std::pair(true, false);
    };
    // (How soon the listings answer is BM_RecentChecksStuck in
    // bench/app/catalog_switch_bench.cpp.)
    auto rows = app::recent_rows_of({"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h", "/i"}, 40);
    // No budget is passed, so the default applies. The gate stays shut until after this call, so
    // returning at all shows that the listing does not wait for its checks to end.
    app::check_recent_availability(rows, stuck);
    for (const auto& row : rows) EXPECT_FALSE(row.exists || row.active) << row.path;
    EXPECT_EQ(app::running_recent_checks(), app::kMaxRecentCheckThreads);

    // With eight threads stuck, a new listing starts none and answers without its row.
    auto more = app::recent_rows_of({"/x"}, 40);
    // This check would answer at once, so a row without an answer means that it was not run in
    // time, not that it was slow.
    app::check_recent_availability(more, [](const std::string&) { return std::pair(true, true); });
    EXPECT_FALSE(more[0].exists);

    {
        std::lock_guard lock(gate->mutex);
        // Set under the mutex: otherwise a check could find the gate shut, miss the notification
        // sent just then, and wait on for good.
        gate->open = true;
    }
    gate->open_cv.notify_all();
    // The thread count belongs to the whole process, so the places must be free again before
    // another test uses them.
    EXPECT_EQ(recent_check_threads_after_they_end(), 0u);
}

TEST(RecentCatalogs, AThrowingCheckLeavesItsRowUnansweredAndItsThreadFree) {
    auto rows = app::recent_rows_of({"/a", "/bad", "/c"}, 40);
    app::check_recent_availability(rows, [](const std::string& path) {
        // An exception that leaves a thread's function ends the whole process, so it has to be
        // caught around the check. The row then stays unanswered and its neighbours are not
        // affected.
        if (path == "/bad") throw std::runtime_error("unreadable");
        return std::pair(true, false);
    });
    // These lines ask whether an answer is present. The check returns true for existence, so the
    // values themselves add nothing here.
    EXPECT_TRUE(rows[0].exists);
    EXPECT_FALSE(rows[1].exists);
    EXPECT_TRUE(rows[2].exists);
    // The thread whose check threw must give its place back too, or each failing check would leave
    // one place fewer for later listings.
    EXPECT_EQ(recent_check_threads_after_they_end(), 0u);
}

TEST(RecentCatalogs, ForgetDropsExactTextsOnlyAndClearWritesAnEmptyList) {
    const TempDir dir("recent-forget");
    const fs::path data = dir / "data";
    fs::create_directories(data);
    // The second text leads to the same file as the first and the third differs only in case, so
    // comparing paths in any looser way would remove too much.
    ASSERT_TRUE(app::write_recent_catalogs(
        data, std::vector<std::string>{"/a/c.sqlite", "/a/./c.sqlite", "/A/c.sqlite"}));
    auto left = app::remove_recent_catalog(data, "/a/c.sqlite");
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (std::vector<std::string>{"/a/./c.sqlite", "/A/c.sqlite"}));
    // Forgetting a text that is not in the list succeeds and leaves the stored list as it was.
    auto unchanged = app::remove_recent_catalog(data, "/nowhere");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(read_text(data / "recent-catalogs.json"), "[\"/a/./c.sqlite\",\"/A/c.sqlite\"]");
    ASSERT_TRUE(app::clear_recent_list(data));
    // Clearing leaves a file with an empty array in place and does not delete it.
    EXPECT_EQ(read_text(data / "recent-catalogs.json"), "[]");
    // The folder is not created.
    EXPECT_FALSE(app::clear_recent_list(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---- the model folder ----

TEST(ModelFolder, TheUiSettingsPreferenceWinsOnlyWhenItIsANonEmptyText) {
    // Blanks are cut off at both ends but kept inside, so "  /models here " becomes "/models
    // here". A text of blanks only, a number, a prefs value that is no object and a text that is
    // no JSON all give no folder.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"{\"prefs\":{\"modelStoreDir\":\"  /models here \"}}", "/models here"},
        {"{\"prefs\":{\"modelStoreDir\":\"   \"}}", std::nullopt},
        {"{\"prefs\":{\"modelStoreDir\":7}}", std::nullopt},
        {"{\"prefs\":[]}", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto dir = app::pref_model_store_dir(text);
        if (expected) {
            ASSERT_TRUE(dir) << text;
            EXPECT_EQ(dir->string(), *expected);
        } else {
            EXPECT_FALSE(dir) << text;
        }
    }
}

}  // namespace
}  // namespace catalog_switch_test
