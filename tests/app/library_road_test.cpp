// The library road without the program: the console log file, the catalog's companions in the
// application-data folder (active pointer, recent catalogs, upgrade gate), the timed catalog lock
// in its forms, image keys, folder synchronisation against real catalogs in temporary folders, and
// the folder commands' bodies with the session's photograph paths.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/catalog_state.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/path_keys.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_listing.h"
#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/services/console_log.h"
#include "app/session.h"
#include "app/trash.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "catalog/image_keys.h"
#include "graph/graph.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;
using tervix::test_support::TempStorage;
namespace app = tervix::app;
namespace catalog = tervix::catalog;

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
    auto bytes = tervix::base::read_file(path);
    return bytes ? *bytes : std::string("<unreadable>");
}

std::string expected_key(const std::string& text) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(text) & 0xffffffffffffull);
}

// Marks the catalog file as of schema `version`; 17 also takes away what migration 18 adds, so
// that the file is a true version-17 catalog.
void set_user_version(const fs::path& file, int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    if (version == 17) {
        EXPECT_EQ(sqlite3_exec(db, "DROP TABLE decoded_dims", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    const std::string sql = fmt::format("PRAGMA user_version = {}", version);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

int user_version(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* st = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        version = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return version;
}

// Hooks of a program whose application-data folder is `data`, with its own states, recording
// the log lines it sends and answering folder dialogs from a queue.
struct TestApp {
    explicit TestApp(fs::path data_folder) : data(std::move(data_folder)) {
        hooks = std::make_shared<app::AppHooks>();
        hooks->app_data_dir = [folder = data] { return std::optional(folder); };
        hooks->catalog = std::make_shared<app::CatalogState>();
        hooks->session = std::make_shared<app::SessionState>();
        hooks->emit = [lines = lines, mutex = mutex](const std::string&, const std::string& payload,
                                                     const std::optional<std::string>&) {
            std::lock_guard lock(*mutex);
            lines->push_back(payload);
        };
        hooks->pick_path = dialogs.ops();
        hooks->pick_paths = dialogs.many_ops();
    }
    std::vector<std::string> logged() const {
        std::lock_guard lock(*mutex);
        return *lines;
    }
    fs::path data;
    std::shared_ptr<app::AppHooks> hooks;
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    tervix::shell::ScriptedDialogs dialogs;
};

// Turns debug logging on for one test.
struct DebugOn {
    DebugOn() { app::set_debug_flag(true); }
    ~DebugOn() { app::set_debug_flag(false); }
};

// ---- the console log ----

TEST(ConsoleLog, TimestampsAreUtcCivilDatesAndAClockBefore1970CountsAsTheEpoch) {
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
    app::console_log(*t.hooks, "two\nlines");
    const std::string text = read_text(dir / "data" / "tervix-console.log");
    const std::string line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] NATV === app start ===\n)"
                           R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] NATV two\nlines\n)");
    EXPECT_TRUE(tervix::test_support::full_match(text, line)) << text;
    fs::remove_all(dir / "data");
    const std::vector<std::string> none;
    app::append_console_log_lines(*t.hooks, none);
    EXPECT_TRUE(fs::exists(dir / "data" / "tervix-console.log"));
    EXPECT_EQ(fs::file_size(dir / "data" / "tervix-console.log"), 0u);
}

TEST(ConsoleLog, MovesALogPastTwoMillionBytesAsideReplacingThePreviousOne) {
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
    write_text(existing, "x");
    const fs::path fallback = dir / "catalog.sqlite";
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
    app::remember_recent_catalog(dir.path(), "/c/one.sqlite");
    app::remember_recent_catalog(dir.path(), "/c/One.sqlite");
    EXPECT_EQ(read_text(file), R"(["/c/One.sqlite","/c/one.sqlite"])");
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
    const std::vector<fs::path> approved = {fs::canonical(file)};
    EXPECT_EQ(app::catalog_upgrade_gate(approved, dir.path() / "." / "catalog.sqlite"),
              std::nullopt);
    EXPECT_EQ(app::catalog_upgrade_gate({}, dir / "absent.sqlite"), std::nullopt);
    EXPECT_EQ(user_version(file), 17);
}

TEST(CatalogFirstUse, OpensTheDefaultCatalogOnceAndRemembersIt) {
    const TempDir dir("first-use", TempStorage::Memory);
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
    EXPECT_FALSE(fs::exists(dir / "data" / "recent-catalogs.json"));
    (*t.hooks->catalog->catalog.lock())->approved_upgrades.push_back(fs::canonical(file));
    auto approved = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ(user_version(file), 18);
}

// ---- the lock's forms ----

TEST(CatalogLock, QueuedWorkFromBeforeASwitchIsRefusedWithoutOpeningTheCatalog) {
    const TempDir dir("lock-queued", TempStorage::Memory);
    TestApp t(dir / "data");
    {
        auto inner = t.hooks->catalog->catalog.lock();
        (*inner)->generation = 1;
        t.hooks->catalog->generation = 1;
    }
    auto refused = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the catalog changed while this was queued; run it again");
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    auto unopened = app::with_catalog_if_open(
        *t.hooks, 1, [](catalog::Catalog& c) { return c.set_meta("k", "v"); });
    ASSERT_TRUE(unopened);
    EXPECT_FALSE(*unopened);
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    EXPECT_TRUE(app::catalog_summary_body(*t.hooks, app::queued_catalog_generation(*t.hooks)));
    auto written = app::with_catalog_if_open(
        *t.hooks, 1, [](catalog::Catalog& c) { return c.set_meta("k", "v"); });
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);
}

TEST(CatalogLock, AnOperationThatThrowsPoisonsTheLockForEveryLaterCall) {
    const TempDir dir("lock-poison", TempStorage::Memory);
    TestApp t(dir / "data");
    EXPECT_THROW(app::with_catalog(*t.hooks,
                                   [](catalog::Catalog&) -> catalog::CatalogResult<int> {
                                       throw std::runtime_error("stray");
                                   }),
                 std::runtime_error);
    auto after = app::catalog_summary_body(*t.hooks, 0);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "catalog lock poisoned");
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
    ASSERT_TRUE(c->insert_image(expected_key("/p/a.jpg"), "/q/x.jpg", std::nullopt));
    EXPECT_EQ(catalog::unique_image_key(*c, photo), expected_key("/p/a.jpg#2"));
    ASSERT_TRUE(c->insert_image(expected_key("/p/a.jpg#2"), "/q/y.jpg", std::nullopt));
    EXPECT_EQ(catalog::unique_image_key(*c, photo), expected_key("/p/a.jpg#3"));
}

// ---- folder synchronisation ----

struct SyncFixture : ::testing::Test {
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
    app::FolderSyncOutcome sync(std::optional<std::string> spelling = std::nullopt) {
        auto files = app::list_folder_files(folder);
        EXPECT_TRUE(files);
        return app::sync_folder_images(*cat, folder, spelling, *files);
    }
    std::string path_of(std::string_view name) const { return (folder / name).string(); }
    static std::vector<std::string> names(const app::FolderSyncOutcome& o) {
        std::vector<std::string> out;
        for (const auto& row : *o.rows) out.push_back(row.file_name);
        return out;
    }
    static std::map<std::string, std::string> pairs(const app::FolderSyncOutcome& o) {
        return {o.pairs.begin(), o.pairs.end()};
    }
    TempDir dir;
    fs::path folder;
    std::optional<catalog::Catalog> cat;
};

TEST_F(SyncFixture, AFirstOpeningAddsEveryImageFileUnderItsPathKey) {
    const auto first = sync();
    ASSERT_TRUE(first.rows) << first.rows.error();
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
    EXPECT_EQ(o.counts.on_disk, 2u);
    EXPECT_EQ(o.counts.missing, 1u);
    EXPECT_EQ(o.counts.hidden_skipped, 1u);
    EXPECT_EQ(names(o), (std::vector<std::string>{"B.jpg", "a.jpg"}));
    EXPECT_FALSE(pairs(o).contains(hidden_id));
    EXPECT_EQ(pairs(o).at(expected_key(path_of("a.jpg"))), path_of("a.jpg"));
}

TEST_F(SyncFixture, AFlushedPathGetsItsOldIdBackOnceUnlessThatIdIsTaken) {
    ASSERT_TRUE(cat->set_meta("flushed_ids",
                              fmt::format(R"({{"{}":"img_000000000abc","{}":"img_000000000def"}})",
                                          path_of("a.jpg"), path_of("B.jpg"))));
    ASSERT_TRUE(cat->insert_image("img_000000000def", "/else/where.jpg", std::nullopt));
    const auto o = sync();
    ASSERT_TRUE(o.rows);
    EXPECT_EQ(pairs(o).at("img_000000000abc"), path_of("a.jpg"));
    EXPECT_EQ(pairs(o).at(expected_key(path_of("B.jpg"))), path_of("B.jpg"));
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
    EXPECT_EQ(taken->path, path_of("gone.jpg"));  // its origin is free on disk and in the catalog
    auto trashed = cat->list_trashed(std::nullopt);
    ASSERT_TRUE(trashed);
    ASSERT_EQ(trashed->size(), 1u);
    EXPECT_FALSE(cat->image_exists("img_00000000bbbb").value());  // pending entries are ignored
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
    const auto o = sync();
    ASSERT_FALSE(o.rows);
    EXPECT_NE(o.rows.error().find("refused"), std::string::npos) << o.rows.error();
    EXPECT_EQ(cat->counts().value().images, 0);
    EXPECT_EQ(cat->counts().value().folders, 0);
}

// ---- the folder commands' bodies ----

TEST(OpenFolderBody, ListsTheFolderRemembersPathsAndLogsItsCounts) {
    const TempDir dir("open-folder", TempStorage::Memory);
    const DebugOn debug;
    TestApp t(dir / "data");
    const fs::path folder = dir / "F";
    for (const char* name : {"a.jpg", "B.jpg", "c.png", "notes.txt", "._x.jpg"}) {
        write_text(folder / name, "bytes");
    }
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / ".git");
    auto listing = app::open_folder_body(*t.hooks, folder.string(), 0);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->name, "F");
    EXPECT_EQ(listing->path, folder.string());
    ASSERT_EQ(listing->images.size(), 3u);
    EXPECT_EQ(listing->images[0].name, "B.jpg");
    EXPECT_EQ(listing->images[1].name, "a.jpg");
    ASSERT_EQ(listing->subfolders.size(), 1u);
    EXPECT_EQ(listing->subfolders[0].name, "sub");
    const auto entry = app::photo_source_path(*t.hooks, listing->images[1].id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, (folder / "a.jpg").string());
    EXPECT_FALSE(entry->from_catalog);
    fs::remove(folder / "a.jpg");
    ASSERT_TRUE(app::open_folder_body(*t.hooks, folder.string(), 0));
    const auto lines = t.logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("open folder: " + folder.string() +
                                " (tree), 3 images, 1 subfolders, scanned in "),
              std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("ms (2 on disk: 0 new, 0 healed, 0 untrashed; 0 hidden skipped, "
                                "1 missing)"),
              std::string::npos)
        << lines.back();
}

TEST(OpenFolderBody, ACancelledPickAnswersAnEmptyListingAndAPickedFolderIsRemembered) {
    const TempDir dir("open-picked", TempStorage::Memory);
    TestApp t(dir / "data");
    t.dialogs.push(std::optional<std::string>());
    auto cancelled = app::open_folder_body(*t.hooks, std::nullopt, 0);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(app::write_folder_listing(*cancelled),
              R"({"name":"","path":"","images":[],"subfolders":[]})");
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    fs::create_directories(dir / "P");
    t.dialogs.push(std::optional<std::string>((dir / "P").string()));
    ASSERT_TRUE(app::open_folder_body(*t.hooks, std::nullopt, 0));
    auto picked = app::list_folders_body(*t.hooks, 0);
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ((*picked)[0].name, "P");
}

TEST(OpenFolderBody, AFolderGoneFromDiskIsListedFromTheCatalogOrIsNotThere) {
    const TempDir dir("open-missing", TempStorage::Memory);
    TestApp t(dir / "data");
    const fs::path folder = dir / "Gone";
    write_text(folder / "x.jpg", "bytes");
    ASSERT_TRUE(app::open_folder_body(*t.hooks, folder.string(), 0));
    fs::remove_all(folder);
    const auto lines_before = t.logged().size();
    auto listing = app::open_folder_body(*t.hooks, folder.string(), 0);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->images.size(), 1u);
    EXPECT_TRUE(listing->images[0].missing);
    EXPECT_TRUE(listing->subfolders.empty());
    EXPECT_EQ(t.logged().size(), lines_before);
    const std::string nowhere = (dir / "Nowhere").string();
    auto absent = app::open_folder_body(*t.hooks, nowhere, 0);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), nowhere + " is not there");
}

TEST(FolderCommandBodies, RefuseTheWrongKindOfPath) {
    const TempDir dir("reveal");
    write_text(dir / "f.jpg", "x");
    const TestApp t(dir / "data");
    const struct {
        std::expected<void, std::string> got;
        std::string text;
    } cases[] = {
        {app::open_folder_in_explorer((dir / "f.jpg").string()),
         (dir / "f.jpg").string() + " is not a folder"},
        {app::reveal_file_body(dir.path().string()), dir.path().string() + " is not a file"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error(), c.text);
    }
    auto sub = app::list_subfolders_body(*t.hooks, (dir / "f.jpg").string());
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error(), (dir / "f.jpg").string() + " is not there");
}

TEST(SessionPaths, AListingStoredAfterACatalogSwitchIsDropped) {
    const TempDir dir("session-paths", TempStorage::Memory);
    TestApp t(dir / "data");
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_1", "/p/1.jpg"}}));
    t.hooks->catalog->generation = 1;
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_2", "/p/2.jpg"}}));
    auto session = t.hooks->session->session.lock();
    ASSERT_TRUE(session);
    EXPECT_EQ(app::session_find_named_text(**session, "img_1"), "/p/1.jpg");
    EXPECT_EQ(app::session_find_named_text(**session, "img_2"), std::nullopt);
}

// ---- listings and the stored session ----

TEST(StoredSession, LoadsOnlyWithARootAndAFolder) {
    const TempDir dir("ui-session", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    EXPECT_EQ(app::load_ui_session(*c).value(), std::nullopt);
    ASSERT_TRUE(c->set_meta("tree_root", "/p"));
    EXPECT_EQ(app::load_ui_session(*c).value(), std::nullopt);
    ASSERT_TRUE(c->set_meta("active_folder", "/p/2024"));
    EXPECT_EQ(app::write_ui_session(app::load_ui_session(*c).value()),
              R"({"tree_root":"/p","active_folder":"/p/2024","active_image":""})");
    EXPECT_EQ(app::write_ui_session(std::nullopt), "null");
}

TEST(StoredSession, TheReopenPlaceComesFromTheRootRecordTheGlobalFolderOrARecentFolder) {
    const TempDir dir("session-location", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    const auto folder_of = [&](std::string_view root) -> std::string {
        auto found = app::last_session_location(*c, root);
        if (!found) return "ERR";
        return *found ? (*found)->active_folder + "|" + (*found)->active_image : "none";
    };
    EXPECT_EQ(folder_of("/p"), "none");
    // A recent folder strictly inside the root, with photographs.
    auto inside = c->upsert_folder("/p/2023");
    ASSERT_TRUE(inside);
    ASSERT_TRUE(c->insert_image("img_1", "/p/2023/a.jpg", *inside));
    ASSERT_TRUE(c->set_folder_last_opened(*inside));
    EXPECT_EQ(folder_of("/p"), "/p/2023|");
    EXPECT_EQ(folder_of("/p/2023"), "none");  // the root itself does not count
    // The global active folder, compared by bytes after trimming separators.
    ASSERT_TRUE(c->set_meta("active_folder", "/p/2024"));
    ASSERT_TRUE(c->set_meta("active_image", "img_9"));
    EXPECT_EQ(folder_of("/p/"), "/p/2024|img_9");
    EXPECT_EQ(folder_of("/p2"), "none");
    EXPECT_EQ(folder_of("/P"), "none");
    // The per-root record wins; one whose folder is not text is passed over.
    ASSERT_TRUE(c->set_meta("session:/p", R"({"active_folder":"/p/x","active_image":"img_2"})"));
    EXPECT_EQ(folder_of("/p"), "/p/x|img_2");
    ASSERT_TRUE(c->set_meta("session:/p", R"({"active_folder":5})"));
    EXPECT_EQ(folder_of("/p"), "/p/2024|img_9");
    EXPECT_TRUE(app::session_path_at_or_below("/p/2024/", "/p"));
    EXPECT_FALSE(app::session_path_at_or_below("/p2024", "/p"));
}

TEST(Listings, FolderBriefsMatchByStoredTextOrByResolvedPath) {
    const TempDir dir("briefs", TempStorage::Memory);
    auto c = catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(c);
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    auto folder = c->upsert_folder(dir / "link");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(c->insert_image("img_b", dir / "link" / "b.jpg", *folder));
    ASSERT_TRUE(c->insert_image("img_a", dir / "link" / "a.jpg", *folder));
    ASSERT_TRUE(c->set_keywords("img_b", {"sea"}));
    const auto by_resolved =
        app::folder_image_briefs(*c, fs::canonical(dir / "real"), (dir / "real").string());
    ASSERT_TRUE(by_resolved);
    ASSERT_TRUE(*by_resolved);
    EXPECT_EQ(app::write_command_result(**by_resolved),
              fmt::format(R"([{{"id":"img_a","name":"a.jpg","folder_id":{0},"edited":false}},)"
                          R"({{"id":"img_b","name":"b.jpg","folder_id":{0},"edited":false}}])",
                          *folder));
    EXPECT_EQ(app::folder_image_briefs(*c, "/nowhere", "/nowhere").value(), std::nullopt);
    EXPECT_EQ(app::keyword_image_ids(*c, "sea").value(), std::vector<std::string>{"img_b"});
    EXPECT_EQ(app::image_briefs(*c, 999).value().size(), 0u);
    EXPECT_EQ(app::last_opened_folder(*c).value(), std::nullopt);
    ASSERT_TRUE(c->set_folder_last_opened(*folder));
    EXPECT_EQ(app::last_opened_folder(*c).value().value().name, "link");
}

// ---- path keys and small rules ----

TEST(PathKeys, NormaliseAndLowerCaseOnlyWhenAsked) {
    const std::string decomposed = "/p/e\xcc\x81t\xc3\xa9.JPG";  // e + combining acute, then é
    const std::string precomposed = "/p/\xc3\x89t\xc3\xa9.jpg";  // É
    EXPECT_EQ(app::normalize_path_key(decomposed, true, true),
              app::normalize_path_key(precomposed, true, true));
    EXPECT_EQ(app::normalize_path_key(decomposed, false, false), decomposed);
    EXPECT_EQ(app::normalize_path_key("/p/\xff.jpg", false, false), "/p/\xef\xbf\xbd.jpg");
    EXPECT_EQ(app::normalize_path_key("/P/STRASSE", true, false), "/p/strasse");
}

TEST(PathKeys, MapsCaseAndFormsAsUnicodeSays) {
    struct Case {
        std::string path;
        bool lower_case;
        bool normalize;
        std::string key;
    };
    const std::string dotted_i = "\xc4\xb0";  // capital I with dot above
    const std::string i_dot = "i\xcc\x87";    // i + combining dot above
    std::string many_dotted;
    std::string many_i_dot;
    for (int i = 0; i < 3000; ++i) {
        many_dotted += dotted_i;
        many_i_dot += i_dot;
    }
    const std::vector<Case> cases = {
        // German sharp s has no single lower-case change; the capital form lowers to it.
        {"/Stra\xc3\x9f"
         "e/\xe1\xba\x9e",
         true, false,
         "/stra\xc3\x9f"
         "e/\xc3\x9f"},
        // Final sigma: the last capital sigma of a word lowers to the final form.
        {"/\xce\x9f\xce\x94\xce\x9f\xce\xa3", true, false, "/\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},
        // The root locale: a dotted capital I keeps its dot as a combining mark.
        {"/" + dotted_i, true, false, "/" + i_dot},
        // Lower-casing that grows the text past the first buffer.
        {many_dotted, true, false, many_i_dot},
        // NFC composes; a lone combining mark after a slash stays.
        {"/A\xcc\x8a/\xcc\x81", false, true, "/\xc3\x85/\xcc\x81"},
        // Characters outside the basic plane pass through both steps.
        {"/\xf0\x9f\x93\xb7.JPG", true, true, "/\xf0\x9f\x93\xb7.jpg"},
        {"", true, true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::normalize_path_key(c.path, c.lower_case, c.normalize), c.key)
            << c.path.substr(0, 40);
    }
}

TEST(PathKeys, ParameterRenamesAndColourTypesAreTables) {
    const struct {
        const char* type;
        const char* name;
        std::optional<std::string> renamed;
    } cases[] = {
        {"tervix.grain", "grain_amount", "intensity"},
        {"tervix.grain", "grain_size", "size"},
        {"tervix.sharpen", "sharpening", "amount"},
        {"tervix.standard_color", "noise", std::nullopt},
        {"tervix.standard_color", "sharpening", std::nullopt},
        {"tervix.standard_color", "exposure", "exposure"},
        {"tervix.exposure", "grain_amount", "grain_amount"},
    };
    for (const auto& c : cases) {
        const auto got = app::upgrade_param_name(c.type, c.name, 0.5);
        ASSERT_EQ(got.has_value(), c.renamed.has_value()) << c.type << " " << c.name;
        if (got) {
            EXPECT_EQ(got->first, *c.renamed);
            EXPECT_EQ(got->second, 0.5);
        }
    }
    EXPECT_TRUE(app::is_color_node_type("tervix.tone_profile"));
    EXPECT_FALSE(app::is_color_node_type("tervix.gradient_map"));
}

TEST(ColorNodes, EnabledColourNodesOfTheListedIds) {
    tervix::graph::Graph engine("g");
    const auto add = [&](std::string id, std::string type, bool enabled) {
        tervix::graph::Node node;
        node.id = std::move(id);
        node.type_id = std::move(type);
        node.enabled = enabled;
        ASSERT_TRUE(engine.add_node(std::move(node)));
    };
    add("tp", "tervix.tone_profile", true);
    add("off", "tervix.tone_profile", false);
    add("gm", "tervix.gradient_map", true);
    add("tp2", "tervix.tone_profile", true);
    const std::vector<std::string> ids = {"tp2", "missing", "off", "gm", "tp"};
    const auto nodes = app::enabled_color_nodes(ids, engine);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0], engine.node("tp2"));
    EXPECT_EQ(nodes[1], engine.node("tp"));
    EXPECT_TRUE(app::enabled_color_nodes({}, engine).empty());
}

TEST_F(SyncFixture, AFileWhoseNameOnlyChangedItsSpellingIsHealedAndKeepsItsId) {
    // The catalog knows the photograph under a decomposed, upper-case spelling that still
    // resolves (a link), while the folder lists it precomposed and lower-case.
    const std::string old_name = "E\xcc\x81T\xc3\x89.JPG";
    const std::string new_name = "\xc3\xa9t\xc3\xa9.jpg";
    write_text(folder / new_name, "bytes");
    fs::create_symlink(folder / new_name, dir / old_name);
    auto folder_id = cat->upsert_folder(folder);
    ASSERT_TRUE(folder_id);
    ASSERT_TRUE(cat->insert_image("img_00000000cafe", dir / old_name, *folder_id));
    ASSERT_TRUE(cat->set_rating("img_00000000cafe", 4));
    const auto o = sync();
    ASSERT_TRUE(o.rows);
    EXPECT_EQ(o.counts.healed, 1u);
    EXPECT_EQ(o.counts.added, 3u);
    EXPECT_EQ(pairs(o).at("img_00000000cafe"), path_of(new_name));
    EXPECT_EQ(cat->image_by_id("img_00000000cafe").value().rating, 4);
}

// ---- the session's photograph paths ----

TEST(SessionPaths, ListedPathsAreFoundMovedAndReportedPerId) {
    const TempDir dir("session-ops", TempStorage::Memory);
    TestApp t(dir / "data");
    ASSERT_TRUE(app::store_folder_listing(
        *t.hooks, 0, {{"img_a", "/p/2024/a.jpg"}, {"img_b", "/p/2024x/b.jpg"}}));
    auto done = app::with_session(*t.hooks, [](app::Session& s) {
        EXPECT_EQ(app::session_listed_paths(s, {"img_b", "img_none", "img_a"}),
                  (std::vector<std::string>{"/p/2024x/b.jpg", "/p/2024/a.jpg"}));
        const auto matches = app::session_listing_matches(s, {"img_none", "img_a"});
        EXPECT_EQ(matches[0].second, std::nullopt);
        EXPECT_EQ(matches[1].second, "/p/2024/a.jpg");
        const auto twice = app::session_listing_matches(s, {"img_b", "img_b"});
        EXPECT_EQ(twice.size(), 2u);
        for (const auto& [id, path] : twice) {
            EXPECT_EQ(id, "img_b");
            EXPECT_EQ(path, "/p/2024x/b.jpg");
        }
        EXPECT_TRUE(app::session_listing_matches(s, {}).empty());
        EXPECT_EQ(app::session_listed_entries(s, {"img_none", "img_b"}).size(), 1u);
        EXPECT_TRUE(app::photo_path_missing(s, "img_c"));
        app::enter_photo_path(s, "img_c", "/q/c.jpg");
        EXPECT_FALSE(app::photo_path_missing(s, "img_c"));
        app::move_photo_paths(s, "/p/2024", "/p/2025");
        EXPECT_EQ(app::session_find_named_text(s, "img_a"), "/p/2025/a.jpg");
        EXPECT_EQ(app::session_find_named_text(s, "img_b"), "/p/2024x/b.jpg");
        return 0;
    });
    EXPECT_TRUE(done);
    const auto from_catalog = app::photo_source_path(*t.hooks, "img_c");
    ASSERT_TRUE(from_catalog);
    EXPECT_TRUE(from_catalog->from_catalog);
}

TEST(SessionPaths, AMemoryRefusalInsideTheLockBecomesTextAndLeavesTheLockUsable) {
    const TempDir dir("session-refusal", TempStorage::Memory);
    TestApp t(dir / "data");
    auto refused = app::with_session(
        *t.hooks, [](app::Session&) -> int { throw tervix::engine::MemoryError{}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), tervix::engine::MemoryError{}.message());
    EXPECT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_1", "/p/1.jpg"}}));
}

// ---- source identities ----

TEST(SourceIdentity, HeadHashCoversTheFirst64KiBAndIsRememberedPerRevision) {
    const TempDir dir("head-hash");
    const fs::path small = dir / "small.bin";
    write_text(small, "0123456789");
    EXPECT_EQ(app::file_head_hash(small, 10, 1), tervix::base::fnv1a64("0123456789"));
    const fs::path big = dir / "big.bin";
    std::string bytes(100'000, 'a');
    write_text(big, bytes);
    EXPECT_EQ(app::file_head_hash(big, 100'000, 7),
              tervix::base::fnv1a64(std::string_view(bytes).substr(0, 65'536)));
    write_text(big, std::string(100'000, 'b'));  // same length and (claimed) time: remembered
    EXPECT_EQ(app::file_head_hash(big, 100'000, 7),
              tervix::base::fnv1a64(std::string_view(bytes).substr(0, 65'536)));
    EXPECT_EQ(app::file_head_hash(dir / "absent.bin", 0, 0), std::nullopt);
}

TEST(SourceIdentity, FingerprintAndIdentityFollowTheFileAndTheDevelopOptions) {
    const TempDir dir("identity");
    const fs::path photo = dir / "a.jpg";
    write_text(photo, "bytes");
    EXPECT_EQ(app::source_fingerprint(dir / "absent.jpg"), 0u);
    EXPECT_EQ(app::source_fingerprint(""), 0u);
    const std::uint64_t before = app::source_fingerprint(photo);
    const std::string identity = app::source_identity("img_1", photo, {});
    EXPECT_TRUE(identity.starts_with("img_1|wb1|mat1|hl2|dq-1|cs60|")) << identity;
    fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::seconds(5));
    EXPECT_NE(app::source_fingerprint(photo), before);
    EXPECT_NE(app::source_identity("img_1", photo, {}), identity);
    app::SourceDevelopOptions clip;
    clip.highlights = 0;
    EXPECT_NE(app::source_identity("img_1", photo, clip), app::source_identity("img_1", photo, {}));
    EXPECT_EQ(app::source_identity("img_1", std::nullopt, {}),
              "img_1|wb1|mat1|hl2|dq-1|cs60|no-source");
}

TEST(SourceIdentity, TheKeyFindsTheListedFileAndCarriesTheSessionGeneration) {
    const TempDir dir("identity-key", TempStorage::Memory);
    TestApp t(dir / "data");
    write_text(dir / "a.jpg", "bytes");
    EXPECT_EQ(app::source_identity_key(*t.hooks, "img_a", {}),
              "img_a|wb1|mat1|hl2|dq-1|cs60|no-source|g0");
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_a", (dir / "a.jpg").string()}}));
    (*t.hooks->session->session.lock())->source_generation_table["img_a"] = 3;
    const std::string key = app::source_identity_key(*t.hooks, "img_a", {});
    EXPECT_EQ(key, app::source_identity("img_a", dir / "a.jpg", {}) + "|g3");
}

// ---- decoded dimensions ----

const fs::path kFlower =
    fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_420_non_interleaved.jpg";

TEST(DecodedDimensions, ProbesTheListedFileHeadAndRemembersTheSizeInTheImagesRow) {
    const TempDir dir("decoded-dims");
    TestApp t(dir / "data");
    const fs::path photo = dir / "flower.jpg";
    fs::copy_file(kFlower, photo);
    ASSERT_TRUE(app::with_catalog(*t.hooks, [&](catalog::Catalog& c) {
        return c.insert_image("img_f", photo, std::nullopt);
    }));
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_f", photo.string()}}));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 510.0f);  // 510 x 532
    auto row =
        app::with_catalog(*t.hooks, [](catalog::Catalog& c) { return c.image_by_id("img_f"); });
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->width, 510u);
    EXPECT_EQ(row->height, 532u);
    // Remembered: the file going away no longer matters.
    fs::remove(photo);
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 510.0f);
}

TEST(DecodedDimensions, AFullDecodeRecordForTheCurrentSourceWinsOverTheImagesRow) {
    const TempDir dir("decoded-dims-record");
    TestApp t(dir / "data");
    const fs::path photo = dir / "flower.jpg";
    fs::copy_file(kFlower, photo);
    ASSERT_TRUE(app::store_folder_listing(*t.hooks, 0, {{"img_f", photo.string()}}));
    app::SourceDevelopOptions clip;
    clip.highlights = 0;
    const std::string identity = app::source_identity("img_f", photo, {});
    ASSERT_TRUE(
        app::with_catalog(*t.hooks, [&](catalog::Catalog& c) -> tervix::catalog::CatalogResult<> {
            if (auto in = c.insert_image("img_f", photo, std::nullopt); !in) return in;
            if (auto dims = c.set_dimensions("img_f", 6000, 4000); !dims) return dims;
            return c.put_decoded_dims("img_f", identity, 4000, 6000);
        }));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 4000.0f);
    // Other develop options: another source identity, so the images row answers.
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", clip), 4000.0f);
    ASSERT_TRUE(app::with_catalog(*t.hooks, [&](catalog::Catalog& c) {
        return c.put_decoded_dims("img_f", identity, 300, 200);
    }));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", {}), 200.0f);
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_f", clip), 4000.0f);
}

TEST(DecodedDimensions, NoAnswerForACatalogOnlyPhotographWithoutASizeOrAnUnreadableFile) {
    const TempDir dir("decoded-dims-none");
    TestApp t(dir / "data");
    const fs::path photo = dir / "flower.jpg";
    fs::copy_file(kFlower, photo);
    ASSERT_TRUE(app::with_catalog(*t.hooks, [&](catalog::Catalog& c) {
        return c.insert_image("img_c", photo, std::nullopt);
    }));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_c", {}), std::nullopt);
    write_text(dir / "junk.jpg", "not an image");
    ASSERT_TRUE(app::store_folder_listing(
        *t.hooks, 0,
        {{"img_j", (dir / "junk.jpg").string()}, {"img_gone", (dir / "gone.jpg").string()}}));
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_j", {}), std::nullopt);
    EXPECT_EQ(app::decoded_dimensions(*t.hooks, "img_gone", {}), std::nullopt);
}

TEST(DecodedDimensions, TheProbeReadsTheHeadOfAFileLargerThanItsWindow) {
    const TempDir dir("decoded-dims-probe");
    struct Case {
        fs::path file;
        std::optional<tervix::io::ImageSize> size;
    };
    // A real JPEG followed by more bytes than the probe window: the size comes from the head.
    const fs::path padded = dir / "padded.jpg";
    fs::copy_file(kFlower, padded);
    {
        std::ofstream out(padded, std::ios::binary | std::ios::app);
        const std::string block(1 << 20, '\0');
        for (std::uint64_t i = 0; i <= app::kDimensionProbeBytes >> 20; ++i) out << block;
    }
    ASSERT_GT(fs::file_size(padded), app::kDimensionProbeBytes);
    const Case cases[] = {
        {kFlower, tervix::io::ImageSize{510, 532}},
        {padded, tervix::io::ImageSize{510, 532}},
        // Orientation 6: the displayed size is turned.
        {fs::path(TERVIX_TESTDATA_DIR) / "io" / "jpg_o6.jpg", tervix::io::ImageSize{160, 240}},
        {dir / "absent.jpg", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app::probe_file_dimensions(c.file), c.size) << c.file;
}

}  // namespace
