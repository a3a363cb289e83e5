// Verified backup copies, verification of catalog files, restore copies and statistics.

#include "catalog/catalog.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

using Kind = CatalogError::Kind;

class BackupTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        cat.emplace(open_new());
        int64_t f = ok(cat->upsert_folder("/shots"));
        ok(cat->upsert_folder("/other"));
        ok(sql_exec("BEGIN"));
        for (int i = 0; i < kImages; ++i) {
            std::string id = fmt_id(i);
            ok(cat->insert_image(id, "/shots/" + std::to_string(i) + ".jpg", f));
            if (i % 3 == 0) ok(cat->put_thumbnail(id, i % 2 == 0, std::vector<uint8_t>(200, 7)));
        }
        ok(sql_exec("COMMIT"));
        ok(cat->set_rating(fmt_id(1), 4));
    }
    static std::string fmt_id(int i) {
        std::string n = std::to_string(i);
        return "img_" + std::string(12 - n.size(), '0') + n;
    }
    CatalogResult<> sql_exec(const char* sql) {
        if (sqlite3_exec(cat->connection(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return std::unexpected(CatalogError::sqlite(sqlite3_errmsg(cat->connection())));
        return {};
    }
    static constexpr int kImages = 600;  // enough rows for the copy to poll its cancel check
    std::optional<Catalog> cat;
};

TEST_F(BackupTest, BackupCreatesFoldersAndCanDropThumbnails) {
    fs::path target = dir / "backups" / "2026" / "c.sqlite";
    BackupReport r = ok(cat->backup_to(target, false));
    EXPECT_EQ(r.path, target.string());
    EXPECT_EQ(r.images, kImages);
    EXPECT_EQ(r.folders, 2);
    EXPECT_EQ(r.thumbnails_removed, kImages / 3);
    EXPECT_EQ(r.bytes, fs::file_size(target));
    // Only the backup itself is left in its folder: no partial copy, no journal of the copy.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"c.sqlite"});
    RawDb raw(target);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.number("SELECT count(*) FROM thumbnails"), 0);
    EXPECT_EQ(raw.number("PRAGMA user_version"), 18);
    EXPECT_EQ(ok(verify_catalog_file(target)).images.size(), static_cast<size_t>(kImages));

    BackupReport kept = ok(cat->backup_to_uncancellable(dir / "kept.sqlite", true));
    EXPECT_EQ(kept.thumbnails_removed, 0);
    EXPECT_EQ(RawDb(dir / "kept.sqlite").number("SELECT count(*) FROM thumbnails"), kImages / 3);
}

TEST_F(BackupTest, DirectAndFileBackupsDoNotCreateFolders) {
    fs::path target = dir / "missing" / "c.sqlite";
    EXPECT_EQ(cat->backup_direct(target, true).error().kind, Kind::Io);
    fs::path source = dir / "catalog.sqlite";
    EXPECT_EQ(backup_catalog_file(source, target, true).error().kind, Kind::Io);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    BackupReport r = ok(backup_catalog_file(source, dir / "file-copy.sqlite", false));
    EXPECT_EQ(r.images, kImages);
    // A source that is not there is not created by the attempt.
    EXPECT_FALSE(backup_catalog_file(dir / "absent.sqlite", dir / "x.sqlite", true));
    EXPECT_FALSE(fs::exists(dir / "absent.sqlite"));
    EXPECT_FALSE(fs::exists(dir / "x.sqlite"));
}

TEST_F(BackupTest, NeverWritesOverTheTargetOrALeftoverPartial) {
    fs::path target = dir / "b.sqlite";
    write_bytes(target, "precious");
    auto r = cat->backup_to(target, true);
    EXPECT_EQ(r.error().message(),
              target.string() + " already exists; a backup never writes over a file");
    EXPECT_EQ(read_bytes(target), "precious");
    fs::create_directory(dir / "folder.sqlite");
    EXPECT_EQ(cat->backup_to(dir / "folder.sqlite", true).error().kind, Kind::BackupTargetExists);

    fs::path other = dir / "c.sqlite";
    write_bytes(partial_copy_path(other), "left by an earlier attempt");
    auto p = cat->backup_direct(other, true);
    EXPECT_EQ(p.error().message(), partial_copy_path(other).string() +
                                       " already exists; a backup never writes over a file");
    EXPECT_EQ(read_bytes(partial_copy_path(other)), "left by an earlier attempt");
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(BackupTest, CancelDuringTheCopyLeavesTheUnfinishedPartial) {
    fs::path target = dir / "b.sqlite";
    std::vector<fs::path> asked;
    auto r = cat->backup_to(target, true, [&](const fs::path& p) {
        asked.push_back(p);
        return false;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "canceled; the unfinished copy was left at " +
                                       partial_copy_path(target).string() +
                                       " and nothing else changed");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], partial_copy_path(target));
    EXPECT_TRUE(fs::exists(partial_copy_path(target)));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(ok(cat->counts()).images, kImages);
}

TEST_F(BackupTest, CancelDuringACopyWithoutThumbnailsLeavesTheUnfinishedPartial) {
    fs::path target = dir / "small.sqlite";
    auto r = cat->backup_to(target, false, [](const fs::path&) { return false; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "canceled; the unfinished copy was left at " +
                                       partial_copy_path(target).string() +
                                       " and nothing else changed");
    EXPECT_TRUE(fs::exists(partial_copy_path(target)));
    EXPECT_FALSE(fs::exists(target));
    // The catalog's connection is as it was: nothing attached, no transaction left open.
    EXPECT_TRUE(sqlite3_get_autocommit(cat->connection()));
    EXPECT_EQ(ok(cat->counts()).images, kImages);
}

// Every table of a file but the thumbnails', row by row, with its schema and version.
std::string file_contents(const fs::path& file) {
    RawDb raw(file, SQLITE_OPEN_READONLY);
    std::string out = raw.column(
        "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM "
        "sqlite_schema ORDER BY type, name");
    out += "\nversion " + raw.column("PRAGMA user_version");
    for (std::string table : {"folders", "images", "collections", "collection_members", "meta",
                              "exif", "keywords", "decoded_dims", "keyword_listing"}) {
        const std::string row = raw.column(
            "SELECT group_concat('quote(\"' || name || '\")', ' || '','' || ') FROM "
            "pragma_table_info('" +
            table + "')");
        out += "\n" + table + ": " +
               raw.column("SELECT group_concat(" + row + ", ';') FROM (SELECT * FROM " + table +
                          " ORDER BY 1, 2)");
    }
    return out;
}

TEST_F(BackupTest, ACopyWithoutThumbnailsHoldsEverythingElseAndWorksAsACatalog) {
    ok(cat->set_keywords(fmt_id(2), {"sea", "dog"}));
    int64_t c = ok(cat->create_collection("Best"));
    ok(cat->add_to_collection(c, fmt_id(3)));
    ok(cat->set_meta("ui_settings", "{\"a\":1}"));
    ok(cat->set_flag(fmt_id(4), ImageFlag::Pick));
    fs::path small = dir / "small.sqlite";
    BackupReport r = ok(cat->backup_to(small, false));
    EXPECT_EQ(r.thumbnails_removed, kImages / 3);
    const std::string contents = file_contents(small);
    for (const char* piece : {"'sea'", "'Best'", "'ui_settings'", "CREATE TRIGGER"}) {
        EXPECT_NE(contents.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(contents, file_contents(dir / "catalog.sqlite"));
    RawDb raw(small, SQLITE_OPEN_READONLY);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.number("SELECT count(*) FROM thumbnails"), 0);

    // Opened as a catalog, its triggers keep the keyword listing as the catalog's do.
    Catalog copy = ok(Catalog::open_existing(small));
    ok(copy.set_keywords(fmt_id(5), {"cat"}));
    ok(cat->set_keywords(fmt_id(5), {"cat"}));
    EXPECT_EQ(RawDb(small).column("SELECT count(*) FROM keyword_listing"),
              RawDb(dir / "catalog.sqlite").column("SELECT count(*) FROM keyword_listing"));
}

TEST_F(BackupTest, CopyIsVerifiedBeforeItTakesItsName) {
    // A first backup counts the questions; the last one comes after verification.
    int calls = 0;
    ok(cat->backup_to(dir / "first.sqlite", false, [&](const fs::path&) {
        ++calls;
        return true;
    }));
    ASSERT_GE(calls, 2);

    fs::path target = dir / "b.sqlite";
    fs::path partial = partial_copy_path(target);
    int call = 0;
    int64_t rows_at_final_check = -1;
    auto r = cat->backup_to(target, false, [&](const fs::path& p) {
        EXPECT_EQ(p, partial);
        EXPECT_FALSE(fs::exists(target));
        if (++call < calls) return true;
        rows_at_final_check =
            RawDb(partial, SQLITE_OPEN_READONLY).number("SELECT count(*) FROM images");
        return false;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "canceled; the verified copy was left at " + partial.string() +
                                       " and never took the backup's name");
    EXPECT_EQ(rows_at_final_check, kImages);
    EXPECT_EQ(RawDb(partial).column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(RawDb(partial).number("SELECT count(*) FROM thumbnails"), 0);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(BackupTest, VerifyChecksVersionAndListsPhotographs) {
    ok(cat->set_trashed(fmt_id(2), true));
    ok(cat->checkpoint());
    CatalogVerifyReport report = ok(verify_catalog_file(dir / "catalog.sqlite"));
    EXPECT_EQ(report.schema_version, 18);
    ASSERT_EQ(report.images.size(), static_cast<size_t>(kImages));
    EXPECT_EQ(report.images[0].id, fmt_id(0));
    EXPECT_EQ(report.images[2].trashed, true);
    EXPECT_EQ(report.images[3].trashed, false);
    EXPECT_EQ(report.images[2].path, "/shots/2.jpg");

    make_catalog_at_version(dir / "v17.sqlite", 17);
    EXPECT_EQ(verify_catalog_file(dir / "v17.sqlite").error().message(),
              "catalog schema version 17 is older than this build reads; open it with the Tervix "
              "that wrote it");
    write_bytes(dir / "empty.sqlite", "");
    EXPECT_EQ(verify_catalog_file(dir / "empty.sqlite").error().kind, Kind::SchemaTooOld);
    EXPECT_EQ(verify_catalog_file(dir / "absent.sqlite").error().kind, Kind::Sqlite);
}

TEST_F(BackupTest, RestoreCopyReadsBackTheSame) {
    int64_t coll = ok(cat->create_collection("C"));
    ok(cat->add_to_collection(coll, fmt_id(5)));
    ok(cat->set_flag(fmt_id(5), ImageFlag::Reject));
    ok(cat->checkpoint());
    fs::path restored = dir / "restored.sqlite";
    ok(restore_catalog_copy(dir / "catalog.sqlite", restored));
    Catalog copy = ok(Catalog::open(restored));
    EXPECT_EQ(ok(copy.image_by_id(fmt_id(1))).rating, 4);
    EXPECT_EQ(ok(copy.image_by_id(fmt_id(5))).flag, ImageFlag::Reject);
    EXPECT_EQ(ok(copy.list_collections())[0].image_count, 1);

    write_bytes(dir / "taken.sqlite", "keep me");
    std::string source_before = read_bytes(dir / "catalog.sqlite");
    auto r = restore_catalog_copy(dir / "catalog.sqlite", dir / "taken.sqlite");
    EXPECT_EQ(r.error().kind, Kind::Io);
    EXPECT_EQ(read_bytes(dir / "taken.sqlite"), "keep me");
    EXPECT_EQ(read_bytes(dir / "catalog.sqlite"), source_before);

    auto stopped = restore_catalog_copy(dir / "catalog.sqlite", dir / "stopped.sqlite",
                                        [](const fs::path&) { return false; });
    EXPECT_EQ(stopped.error().message(), "canceled; the unfinished copy was left at " +
                                             (dir / "stopped.sqlite").string() +
                                             " and nothing else changed");
    EXPECT_TRUE(fs::exists(dir / "stopped.sqlite"));
}

TEST_F(BackupTest, StatsAndCounts) {
    RawDb raw(dir / "catalog.sqlite");
    raw.exec("UPDATE images SET hidden = 1 WHERE rowid <= 3");
    ok(cat->set_trashed(fmt_id(0), true));
    ok(cat->create_collection("C"));
    CatalogStats s = ok(cat->stats());
    EXPECT_EQ(s.images, kImages);
    EXPECT_EQ(s.folders, 2);
    EXPECT_EQ(s.collections, 1);
    EXPECT_EQ(s.thumbnails, kImages / 3);
    EXPECT_EQ(s.thumbnail_bytes, 200 * (kImages / 3));
    EXPECT_EQ(s.hidden, 3);
    EXPECT_GT(s.database_bytes, s.thumbnail_bytes);
    EXPECT_EQ(irreplaceable_bytes(s), s.database_bytes - s.thumbnail_bytes);
    EXPECT_EQ(irreplaceable_bytes(CatalogStats{.thumbnail_bytes = 10, .database_bytes = 5}), 0);
    ok(cat->clear_thumbnails());
    EXPECT_EQ(ok(cat->stats()).thumbnail_bytes, 0);
}

}  // namespace
}  // namespace tervix::catalog::testing
