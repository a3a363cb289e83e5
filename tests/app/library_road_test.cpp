// The library road without the program: the console log file, the catalog's companions in the
// application-data folder (active pointer, recent catalogs, upgrade gate), the timed catalog lock
// in its forms, image keys and folder synchronisation against real catalogs in temporary folders.
// The folder commands' bodies and the session's photograph paths: library_paths_test.cpp.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/path_keys.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_listing.h"
#include "app/lib/library/trash.h"
#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/source_identity.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "catalog/image_keys.h"
#include "graph/graph.h"
#include "library_road_fixture.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace library_road_test {
namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;
using tervix::test_support::TempStorage;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using namespace tervix::app::library_road_testing;

// A failed read becomes a marker text instead of an error, so an EXPECT_EQ on the contents fails
// with something readable in its message.
std::string read_text(const fs::path& path) {
    auto bytes = tervix::base::read_file(path);
    return bytes ? *bytes : std::string("<unreadable>");
}

// Works the key out from the hash itself instead of asking the catalog, so the tests have an
// independent value to compare with. The mask keeps 48 bits, which is 12 hexadecimal digits, and
// the format pads shorter values with zeros to that width.
std::string expected_key(const std::string& text) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(text) & 0xffffffffffffull);
}

// Marks the catalog file as of schema `version`; 17 also takes away what migration 18 adds, so
// that the file is a true version-17 catalog.
void set_user_version(const fs::path& file, int version) {
    sqlite3* db = nullptr;
    // A failed ASSERT in this helper returns only from the helper; the test that called it carries
    // on, with its own checks left to notice the unchanged version.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    if (version == 17) {
        EXPECT_EQ(sqlite3_exec(db, "DROP TABLE decoded_dims", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    const std::string sql = fmt::format("PRAGMA user_version = {}", version);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Gives -1 when the file cannot be opened or the query yields no row, a value none of the tests
// expects as a schema version.
int user_version(const fs::path& file) {
    sqlite3* db = nullptr;
    // Read-only opening neither creates a file that is absent nor writes to one that is there, so
    // checking the version cannot disturb what the test is about to assert.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* st = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        version = sqlite3_column_int(st, 0);
    }
    // The statement has to go before the connection, because sqlite3_close refuses to close while
    // a statement is still open. Finalizing a null statement, as after a failed prepare, does
    // nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return version;
}

// ---- the console log ----

TEST(ConsoleLog, TimestampsAreUtcCivilDatesAndAClockBefore1970CountsAsTheEpoch) {
    // The dates sit on the calendar's edges. 951782400 is 29 February 2000, a leap day because
    // 2000 is divisible by 400. 4107542400 is 1 March 2100, the day straight after 28 February,
    // since 2100 is not a leap year. The case of -5 seconds must clamp to zero and not give a time
    // in 1969.
    const struct {
        std::int64_t seconds;
        const char* stamp;
        const char* compact;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z", "19700101-000000"},
        {-5, "1970-01-01T00:00:00Z", "19700101-000000"},
        {951'782'400, "2000-02-29T00:00:00Z", "20000229-000000"},
        {1'798'761'599, "2026-12-31T23:59:59Z", "20261231-235959"},
        {4'107'542'400, "2100-03-01T00:00:00Z", "21000301-000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::utc_timestamp_at(c.seconds), c.stamp) << c.seconds;
        EXPECT_EQ(app::compact_utc_stamp_at(c.seconds), c.compact) << c.seconds;
    }
    EXPECT_EQ(app::console_line("2026-01-02T03:04:05Z", ""), "[2026-01-02T03:04:05Z] NATV ");
}

TEST(ConsoleLog, AppendsWholeLinesAndCreatesTheFolderAgain) {
    const TempDir dir("console-log");
    TestApp t(dir / "data");
    app::console_log(*t.hooks, "=== app start ===");
    // A line break inside a message is written as it stands: the message gets one stamp at its
    // start, and "lines" begins a row of the file without one. Rows in the log therefore do not
    // count messages.
    app::console_log(*t.hooks, "two\nlines");
    const std::string text = read_text(dir / "data" / "tervix-console.log");
    const std::string line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] NATV === app start ===\n)"
                           R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] NATV two\nlines\n)");
    EXPECT_TRUE(tervix::test_support::full_match(text, line)) << text;
    fs::remove_all(dir / "data");
    const std::vector<std::string> none;
    // Even with no lines to write, the append has to bring back the removed folder and leave an
    // empty log in it.
    app::append_console_log_lines(*t.hooks, none);
    EXPECT_TRUE(fs::exists(dir / "data" / "tervix-console.log"));
    EXPECT_EQ(fs::file_size(dir / "data" / "tervix-console.log"), 0u);
}

TEST(ConsoleLog, MovesALogPastTwoMillionBytesAsideReplacingThePreviousOne) {
    // The limit is exclusive and is compared with the size before the append. A log of exactly
    // 2000000 bytes stays and grows to 2000006, while one byte more sends the old content aside
    // before the new line is written.
    const struct {
        std::size_t size;
        bool rotated;
    } cases[] = {{2'000'000, false}, {2'000'001, true}};
    for (const auto& c : cases) {
        const TempDir dir("console-rotate");
        const fs::path log = dir / "tervix-console.log";
        const fs::path old = dir / "tervix-console.old.log";
        write_text(log, std::string(c.size, 'x'));
        write_text(old, "older");
        const std::vector<std::string> lines = {"fresh"};
        app::append_console_lines_to(log, lines);
        if (c.rotated) {
            EXPECT_EQ(read_text(log), "fresh\n");
            EXPECT_EQ(fs::file_size(old), c.size);
        } else {
            // Six bytes are the five letters of "fresh" and the line break added after them.
            EXPECT_EQ(fs::file_size(log), c.size + 6);
            EXPECT_EQ(read_text(old), "older");
        }
    }
}

TEST(ConsoleLog, AnUnwritableLogIsSkippedWithoutError) {
    const TempDir dir("console-readonly");
    fs::create_directories(dir / "tervix-console.log");  // a folder where the file should be
    const std::vector<std::string> lines = {"lost"};
    app::append_console_lines_to(dir / "tervix-console.log", lines);
    EXPECT_TRUE(fs::is_directory(dir / "tervix-console.log"));
}

// ---- the active catalog and the recent catalogs ----

TEST(ActiveCatalog, FallsBackToTheDefaultCatalogUnlessThePointerNamesAnExistingFile) {
    const TempDir dir("active-pointer");
    const fs::path existing = dir / "elsewhere.sqlite";
    // The content is no SQLite database, and the pointer is still followed: reading it asks only
    // for an existing file, and whether that is a usable catalog is not decided here.
    write_text(existing, "x");
    const fs::path fallback = dir / "catalog.sqlite";
    // The folder's own path exists but is no regular file, so it falls back just as the deleted
    // one does. The last case ends in U+00A0, a no-break space, which a trim limited to ASCII
    // white space would leave on the path, so that the file would not be found.
    const struct {
        std::optional<std::string> content;
        fs::path expected;
    } cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {" \t\r\n", fallback},
        {dir.path().string(), fallback},
        {(dir / "deleted.sqlite").string(), fallback},
        {existing.string() + "\n", existing},
        {"  " + existing.string() + " \u00a0", existing},
    };
    for (const auto& c : cases) {
        // The file of the previous case has to go, or the case without content would read it.
        // Removing a file that is not there is no error, which covers the first round.
        fs::remove(dir / "active-catalog.txt");
        if (c.content) write_text(dir / "active-catalog.txt", *c.content);
        EXPECT_EQ(app::read_active_catalog_pointer(dir.path()), c.expected)
            << (c.content ? *c.content : "<none>");
    }
}

TEST(RecentCatalogs, RememberMovesToTheFrontKeepsFortyAndReplacesAMalformedFile) {
    const TempDir dir("recent");
    const fs::path file = dir / "recent-catalogs.json";
    write_text(file, "{not json");
    app::remember_recent_catalog(dir.path(), "/c/One.sqlite");
    EXPECT_EQ(read_text(file), R"(["/c/One.sqlite"])");
    // Paths that differ only in case are separate entries. The next call names one already listed,
    // so it moves to the front and is not added a second time, leaving two entries.
    app::remember_recent_catalog(dir.path(), "/c/one.sqlite");
    app::remember_recent_catalog(dir.path(), "/c/One.sqlite");
    EXPECT_EQ(read_text(file), R"(["/c/One.sqlite","/c/one.sqlite"])");
    // Two entries plus 45 new ones make 47. Cutting to the 40 newest keeps /c/44 down to /c/5 and
    // drops /c/4 to /c/0 along with the first two.
    for (int k = 0; k < 45; ++k) app::remember_recent_catalog(dir.path(), fmt::format("/c/{}", k));
    const auto list = app::read_recent_catalogs(dir.path());
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front(), "/c/44");
    EXPECT_EQ(list.back(), "/c/5");
    // The write replaces the file through a sibling: no temporary is left beside it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "recent-catalogs.json");
    }
}

// ---- the upgrade gate and first use ----

TEST(CatalogUpgradeGate, AnOlderCatalogIsRefusedUntilItsPathIsApproved) {
    const TempDir dir("gate", TempStorage::Memory);
    const fs::path file = dir / "catalog.sqlite";
    ASSERT_TRUE(catalog::Catalog::open(file));
    EXPECT_EQ(app::catalog_upgrade_gate({}, file), std::nullopt);
    set_user_version(file, 17);
    EXPECT_EQ(app::catalog_upgrade_gate({}, file),
              R"(upgrade-pending:{"app_version":"26.7.0","from":17,"path":")" + file.string() +
                  R"(","to":18})");
    // The approval holds the canonical path while the next call spells the same file with a "." in
    // it, so the gate has to resolve its argument before comparing. A plain text comparison would
    // refuse an approved catalog.
    const std::vector<fs::path> approved = {fs::canonical(file)};
    EXPECT_EQ(app::catalog_upgrade_gate(approved, dir.path() / "." / "catalog.sqlite"),
              std::nullopt);
    // A file that does not exist has nothing to upgrade, so the gate lets it through and a first
    // use can create it.
    EXPECT_EQ(app::catalog_upgrade_gate({}, dir / "absent.sqlite"), std::nullopt);
    // The gate only decides: after the refusal and the approval alike, the file still has its old
    // version. The migration belongs to the opening.
    EXPECT_EQ(user_version(file), 17);
}

TEST(CatalogFirstUse, OpensTheDefaultCatalogOnceAndRemembersIt) {
    const TempDir dir("first-use", TempStorage::Memory);
    // The opening message checked at the end has the level debug, so the flag is turned on before
    // the first call that opens the catalog.
    const DebugOn debug;
    TestApp t(dir / "data");
    auto counts = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->images, 0);
    const fs::path file = dir / "data" / "catalog.sqlite";
    EXPECT_EQ(user_version(file), 18);
    EXPECT_EQ(read_text(dir / "data" / "recent-catalogs.json"), "[\"" + file.string() + "\"]");
    const auto lines = t.logged();
    ASSERT_TRUE(app::catalog_summary_body(*t.hooks, 0));
    // Opening the file again would have logged another line, so an unchanged log shows that the
    // open catalog was reused.
    EXPECT_EQ(t.logged(), lines);  // the second call finds the catalog open
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(R"({"level":"debug","message":"catalog: opened )" +
                                     file.string() + " in "))
        << lines[0];
}

TEST(CatalogFirstUse, AnUnapprovedUpgradeLeavesTheCatalogClosedAndUntouched) {
    const TempDir dir("first-use-gate", TempStorage::Memory);
    TestApp t(dir / "data");
    const fs::path file = dir / "data" / "catalog.sqlite";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(catalog::Catalog::open(file));
    set_user_version(file, 17);
    auto refused = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("upgrade-pending:{")) << refused.error();
    EXPECT_NE(refused.error().find("\"from\":17"), std::string::npos);
    EXPECT_EQ(user_version(file), 17);
    // The path goes into the recent list only after a successful opening, so a refused catalog
    // must not show up there.
    EXPECT_FALSE(fs::exists(dir / "data" / "recent-catalogs.json"));
    (*t.hooks->catalog->catalog.lock())->approved_upgrades.push_back(fs::canonical(file));
    // The same hooks are used again, which shows that a refusal is not remembered: once the path
    // is in approved_upgrades, the next call opens and migrates the file.
    auto approved = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ(user_version(file), 18);
}

// ---- the lock's forms ----

TEST(CatalogLock, QueuedWorkFromBeforeASwitchIsRefusedWithoutOpeningTheCatalog) {
    const TempDir dir("lock-queued", TempStorage::Memory);
    TestApp t(dir / "data");
    {
        // The guard lives in its own block because the calls below take the same lock on this
        // thread and could not get it while it is held here.
        auto inner = t.hooks->catalog->catalog.lock();
        (*inner)->generation = 1;
        // The generation is kept both behind the lock and beside it, and a switch is imitated by
        // raising the two together. Work queued with generation 0 then counts as old.
        t.hooks->catalog->generation = 1;
    }
    auto refused = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the catalog changed while this was queued; run it again");
    // The generation is compared before the catalog is opened on first use; in the other order the
    // refused call would already have created this file.
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    // The generation is right this time but no catalog is open. That is a success holding false,
    // not an error: the lambda is skipped and no file appears.
    auto unopened = app::with_catalog_if_open(
        *t.hooks, 1, [](catalog::Catalog& c) { return c.set_meta("k", "v"); });
    ASSERT_TRUE(unopened);
    EXPECT_FALSE(*unopened);
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    // Asking for the current generation gives 1, so this call is accepted and opens the catalog.
    // The same conditional write then runs and answers true.
    EXPECT_TRUE(app::catalog_summary_body(*t.hooks, app::queued_catalog_generation(*t.hooks)));
    auto written = app::with_catalog_if_open(
        *t.hooks, 1, [](catalog::Catalog& c) { return c.set_meta("k", "v"); });
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);
}

TEST(CatalogLock, AnOperationThatThrowsPoisonsTheLockForEveryLaterCall) {
    const TempDir dir("lock-poison", TempStorage::Memory);
    TestApp t(dir / "data");
    // The exception reaches the caller unchanged and is not turned into an error result. The
    // poisoning is what remains of it for the calls that follow.
    EXPECT_THROW(app::with_catalog(*t.hooks,
                                   [](catalog::Catalog&) -> catalog::CatalogResult<int> {
                                       throw std::runtime_error("stray");
                                   }),
                 std::runtime_error);
    auto after = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "catalog lock poisoned");
    // This form hands over the inner state and needs no open catalog, yet it is refused too, so no
    // form of the lock tried here gets past the poisoning.
    auto inner = app::with_catalog_inner(*t.hooks, [](app::CatalogInner&) { return 1; });
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error(), "catalog lock poisoned");
}

// ---- image keys ----

TEST(ImageKeys, AreTheLow48BitsOfThePathHashAndStayUniqueInTheCatalog) {
    EXPECT_EQ(catalog::image_key_for_text(""), "img_9ce484222325");
    EXPECT_EQ(catalog::image_key_for_path("/p/a.jpg"), expected_key("/p/a.jpg"));
    const TempDir dir("keys", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    const fs::path photo = "/p/a.jpg";
    // The row takes the key that /p/a.jpg would get but belongs to another path, which imitates a
    // hash collision. The suffix joins the path text before hashing and not the finished key, so
    // the next candidates are the keys of "/p/a.jpg#2" and "/p/a.jpg#3".
    ASSERT_TRUE(c->insert_image(expected_key("/p/a.jpg"), "/q/x.jpg", std::nullopt));
    EXPECT_EQ(catalog::unique_image_key(*c, photo), expected_key("/p/a.jpg#2"));
    ASSERT_TRUE(c->insert_image(expected_key("/p/a.jpg#2"), "/q/y.jpg", std::nullopt));
    EXPECT_EQ(catalog::unique_image_key(*c, photo), expected_key("/p/a.jpg#3"));
}

// ---- folder synchronisation ----

struct SyncFixture : ::testing::Test {
    // Of the five files three count as images: notes.txt has the wrong extension, and ._x.jpg is
    // left out despite having a fitting one. The catalog file lies beside the photos folder, so
    // listing that folder does not meet it.
    SyncFixture() : dir("sync", TempStorage::Memory) {
        folder = dir / "photos";
        for (const char* name : {"a.jpg", "B.jpg", "c.png", "notes.txt", "._x.jpg"}) {
            write_text(folder / name, "bytes");
        }
        fs::create_directories(folder / "sub");
        auto opened = catalog::Catalog::open(dir / "catalog.sqlite");
        EXPECT_TRUE(opened);
        cat.emplace(std::move(*opened));
    }
    // Lists the folder anew on each call, so files added or removed between two calls are seen. It
    // uses EXPECT because ASSERT cannot return from a function that has a result.
    app::FolderSyncOutcome sync(std::optional<std::string> spelling = std::nullopt) {
        auto files = app::list_folder_files(folder);
        EXPECT_TRUE(files);
        return app::sync_folder_images(*cat, folder, spelling, *files);
    }
    std::string path_of(std::string_view name) const { return (folder / name).string(); }
    // Reads the rows without checking them, so a test asserts `rows` before calling this.
    static std::vector<std::string> names(const app::FolderSyncOutcome& o) {
        std::vector<std::string> out;
        for (const auto& row : *o.rows) out.push_back(row.file_name);
        return out;
    }
    // The map makes the comparison independent of order, but it also swallows a repeated id. A
    // test that cares about duplicates has to compare the size of `pairs` as well.
    static std::map<std::string, std::string> pairs(const app::FolderSyncOutcome& o) {
        return {o.pairs.begin(), o.pairs.end()};
    }
    // Members are destroyed in reverse order, so the catalog is closed before its temporary folder
    // goes. Keep `dir` ahead of `cat`.
    TempDir dir;
    fs::path folder;
    std::optional<catalog::Catalog> cat;
};

TEST_F(SyncFixture, AFirstOpeningAddsEveryImageFileUnderItsPathKey) {
    const auto first = sync();
    ASSERT_TRUE(first.rows) << first.rows.error();
    // The order is by bytes, not by alphabet: the upper-case B comes before the lower-case a.
    EXPECT_EQ(names(first), (std::vector<std::string>{"B.jpg", "a.jpg", "c.png"}));
    EXPECT_EQ(first.counts.on_disk, 3u);
    EXPECT_EQ(first.counts.added, 3u);
    const std::map<std::string, std::string> expected = {
        {expected_key(path_of("a.jpg")), path_of("a.jpg")},
        {expected_key(path_of("B.jpg")), path_of("B.jpg")},
        {expected_key(path_of("c.png")), path_of("c.png")}};
    EXPECT_EQ(pairs(first), expected);
    const auto again = sync();
    ASSERT_TRUE(again.rows);
    // The counts are unsigned, so a sum of zero here stands for three zeros: a second opening of
    // an unchanged folder adds, heals and misses nothing.
    EXPECT_EQ(again.counts.added + again.counts.healed + again.counts.missing, 0u);
    EXPECT_EQ(pairs(again), expected);
}

TEST_F(SyncFixture, AVanishedFileIsMissingButStaysListedAndHiddenOnesAreSkipped) {
    ASSERT_TRUE(sync().rows);
    fs::remove(folder / "a.jpg");
    const std::string hidden_id = expected_key(path_of("c.png"));
    ASSERT_EQ(
        sqlite3_exec(cat->connection(), "UPDATE images SET hidden = 1 WHERE path LIKE '%c.png'",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    const auto o = sync();
    ASSERT_TRUE(o.rows);
    // The two are B.jpg and c.png. A hidden photograph still counts as being on disk, although it
    // appears neither in the rows nor in the pairs.
    EXPECT_EQ(o.counts.on_disk, 2u);
    EXPECT_EQ(o.counts.missing, 1u);
    EXPECT_EQ(o.counts.hidden_skipped, 1u);
    EXPECT_EQ(names(o), (std::vector<std::string>{"B.jpg", "a.jpg"}));
    EXPECT_FALSE(pairs(o).contains(hidden_id));
    EXPECT_EQ(pairs(o).at(expected_key(path_of("a.jpg"))), path_of("a.jpg"));
}

// A re-opening that writes nothing answers from the rows it read first; one that writes reads
// them again. Either way the answer is the catalog's listing of the folder after the sync, with
// each row's missing mark that of its file.
TEST_F(SyncFixture, AReopeningListsTheFoldersRowsAsTheCatalogHoldsThemAfterwards) {
    const struct {
        const char* change;
        std::function<void(SyncFixture&)> make;
    } cases[] = {
        {"nothing", [](SyncFixture&) {}},
        {"a file gone", [](SyncFixture& f) { fs::remove(f.folder / "a.jpg"); }},
        {"a file added", [](SyncFixture& f) { write_text(f.folder / "d.jpg", "bytes"); }},
        {"a trashed photograph back",
         [](SyncFixture& f) {
             // Only the catalog's mark is set; the file stays in the folder, so the next sync
             // meets a file whose row says it is trashed.
             ASSERT_TRUE(f.cat->set_trashed(expected_key(f.path_of("B.jpg")), true));
         }},
        {"a file gone and one added",
         [](SyncFixture& f) {
             fs::remove(f.folder / "B.jpg");
             write_text(f.folder / "e.jpg", "bytes");
         }},
    };
    // A fresh folder and catalog per case.
    struct Fresh : SyncFixture {
        // Test leaves TestBody pure virtual, so an empty body is needed before the fixture can be
        // built as an ordinary object inside a loop.
        void TestBody() override {}
    };
    for (const auto& c : cases) {
        Fresh f;
        ASSERT_TRUE(f.sync().rows);
        // A hidden photograph and one whose file went before the change, in every case.
        write_text(f.folder / "z.jpg", "bytes");
        // The file has to be there for one sync so that it gets a row. Removing it afterwards
        // leaves a row already without its file when the case makes its own change.
        ASSERT_TRUE(f.sync().rows);
        fs::remove(f.folder / "z.jpg");
        ASSERT_EQ(sqlite3_exec(f.cat->connection(),
                               "UPDATE images SET hidden = 1 WHERE path LIKE '%c.png'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        c.make(f);
        const auto o = f.sync();
        ASSERT_TRUE(o.rows) << c.change << ": " << o.rows.error();
        catalog::ImageFilter filter;
        // The expectation is read from the catalog after the sync, and each missing mark from
        // whether the row's path exists, so it also holds for a case added to the table later.
        filter.folder_id = f.cat->folder_id_by_path(f.folder).value().value();
        const auto after = f.cat->list_images(filter).value();
        std::vector<std::pair<std::string, bool>> expected;
        std::map<std::string, std::string> expected_pairs;
        for (const auto& row : after) {
            expected.emplace_back(row.id, !fs::exists(row.path));
            expected_pairs[row.id] = row.path;
        }
        std::vector<std::pair<std::string, bool>> got;
        // `missing` runs parallel to the rows and is read by the same index, so the sizes must
        // agree before the loop starts.
        ASSERT_EQ(o.missing.size(), o.rows->size()) << c.change;
        for (std::size_t k = 0; k < o.rows->size(); ++k) {
            got.emplace_back((*o.rows)[k].id, o.missing[k]);
        }
        EXPECT_EQ(got, expected) << c.change;
        EXPECT_EQ(o.pairs.size(), expected_pairs.size()) << c.change;  // each photograph once
        EXPECT_EQ(pairs(o), expected_pairs) << c.change;
        EXPECT_EQ(o.counts.hidden_skipped, 1u) << c.change;
    }
}

TEST_F(SyncFixture, AFlushedPathGetsItsOldIdBackOnceUnlessThatIdIsTaken) {
    // The stored JSON maps a path to the id it had before; the doubled braces are fmt's way of
    // writing a single one.
    ASSERT_TRUE(cat->set_meta("flushed_ids",
                              fmt::format(R"({{"{}":"img_000000000abc","{}":"img_000000000def"}})",
                                          path_of("a.jpg"), path_of("B.jpg"))));
    // One of the two old ids now belongs to a photograph elsewhere. B.jpg therefore falls back to
    // the key of its path, while a.jpg gets its old id.
    ASSERT_TRUE(cat->insert_image("img_000000000def", "/else/where.jpg", std::nullopt));
    const auto o = sync();
    ASSERT_TRUE(o.rows);
    EXPECT_EQ(pairs(o).at("img_000000000abc"), path_of("a.jpg"));
    EXPECT_EQ(pairs(o).at(expected_key(path_of("B.jpg"))), path_of("B.jpg"));
    // Both entries are used up, including the one whose id was taken, so a later sync does not try
    // it again.
    EXPECT_EQ(cat->get_meta("flushed_ids").value(), std::optional<std::string>("{}"));
}

TEST_F(SyncFixture, ATrashedPhotographTheCatalogLostComesBackTrashed) {
    const fs::path trash = folder / ".trash";
    write_text(trash / "gone.jpg", "bytes");
    write_text(trash / "wait.jpg", "bytes");
    app::trash::Manifest manifest;
    manifest.items.push_back({"gone.jpg", path_of("gone.jpg"), "img_00000000aaaa", 10, false});
    manifest.items.push_back({"wait.jpg", path_of("wait.jpg"), "img_00000000bbbb", 11, true});
    ASSERT_TRUE(app::write_trash_manifest(trash, manifest));
    const auto o = sync();
    ASSERT_TRUE(o.rows);
    auto taken = cat->image_by_id("img_00000000aaaa");
    ASSERT_TRUE(taken);
    // The row returns with the path the file had before it was trashed, not with its place in
    // .trash.
    EXPECT_EQ(taken->path, path_of("gone.jpg"));  // its origin is free on disk and in the catalog
    auto trashed = cat->list_trashed(std::nullopt);
    ASSERT_TRUE(trashed);
    ASSERT_EQ(trashed->size(), 1u);
    EXPECT_FALSE(cat->image_exists("img_00000000bbbb").value());  // pending entries are ignored
    // Only the three image files in the folder count as added; the row brought back from the
    // manifest is not among them.
    EXPECT_EQ(o.counts.added, 3u);
}

TEST_F(SyncFixture, AFailureInsideTheTransactionLeavesTheCatalogAsBefore) {
    // A photograph row that already owns the key of a.jpg under another path makes its insert
    // choose "#2"; a trigger refusing that key stands in for a failing insert.
    ASSERT_EQ(sqlite3_exec(cat->connection(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON images WHEN NEW.path LIKE "
                           "'%c.png' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The trigger aborts the insert of c.png alone, so the other files' inserts are not refused
    // and have to be undone with it.
    const auto o = sync();
    ASSERT_FALSE(o.rows);
    EXPECT_NE(o.rows.error().find("refused"), std::string::npos) << o.rows.error();
    EXPECT_EQ(cat->counts().value().images, 0);
    // The folder's row is written in the same transaction, so it has to vanish together with the
    // photographs.
    EXPECT_EQ(cat->counts().value().folders, 0);
}

TEST_F(SyncFixture, AFileWhoseNameOnlyChangedItsSpellingIsHealedAndKeepsItsId) {
    // The catalog knows the photograph under a decomposed, upper-case spelling that still
    // resolves (a link), while the folder lists it precomposed and lower-case.
    const std::string old_name = "E\xcc\x81T\xc3\x89.JPG";
    const std::string new_name = "\xc3\xa9t\xc3\xa9.jpg";
    write_text(folder / new_name, "bytes");
    // The link lies outside the synchronised folder, so the listing shows the file once, under its
    // new name, while the catalog's old path still leads to it.
    fs::create_symlink(folder / new_name, dir / old_name);
    auto folder_id = cat->upsert_folder(folder);
    ASSERT_TRUE(folder_id);
    ASSERT_TRUE(cat->insert_image("img_00000000cafe", dir / old_name, *folder_id));
    ASSERT_TRUE(cat->set_rating("img_00000000cafe", 4));
    const auto o = sync();
    ASSERT_TRUE(o.rows);
    EXPECT_EQ(o.counts.healed, 1u);
    // The three are the fixture's own images. Counting a fourth would mean that the respelled file
    // had been added as a new photograph beside its old row.
    EXPECT_EQ(o.counts.added, 3u);
    EXPECT_EQ(pairs(o).at("img_00000000cafe"), path_of(new_name));
    // The rating is stored with the row, so finding it again shows that the row was given the new
    // path and was not replaced by a fresh one.
    EXPECT_EQ(cat->image_by_id("img_00000000cafe").value().rating, 4);
}

}  // namespace
}  // namespace library_road_test
