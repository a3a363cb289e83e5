// Opening, migrating and probing catalog files; the error sentences; the meta store.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/sql.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

using Kind = CatalogError::Kind;

TEST_F(CatalogTest, NewCatalogOpensAtCurrentVersionAndIsSound) {
    fs::path path = dir / "new.sqlite";
    {
        Catalog c = ok(Catalog::open(path));
        EXPECT_TRUE(c.migrated());
        EXPECT_EQ(c.from_version(), 0);
        EXPECT_EQ(c.schema_version(), 18);
        EXPECT_EQ(ok(c.get_meta("written_by")), std::optional<std::string>("26.7.0"));
    }
    RawDb raw(path);
    EXPECT_EQ(raw.number("PRAGMA user_version"), 18);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), "wal");
    // Columns in physical order: added columns come last, in migration order.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('images')"),
              "id|path|file_name|extension|folder_id|rating|flag|width|height|added_at|edited|"
              "hidden|trashed|link_group");
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('folders')"),
              "id|path|last_opened|picked_at|hidden");
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('exif')"),
              "image_id|camera|lens|shot_at|iso|aperture|shutter|focal|exposure_bias|artist|"
              "copyright|read_at|reader");
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' "
                         "ORDER BY name"),
              "idx_exif_shot_at|idx_images_extension_name|idx_images_flag_rating|"
              "idx_images_flag_rating_name|idx_images_folder|idx_images_folder_name|"
              "idx_images_hidden|idx_images_listing|idx_images_rating|idx_images_trashed|"
              "idx_keyword_listing_flag|idx_keyword_listing_name|idx_keywords_keyword|"
              "idx_keywords_keyword_image");
    // The only triggers are those that keep the keyword rows of the listing.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type IN ('trigger','view') "
                         "ORDER BY name"),
              "keyword_listing_image_changed|"
              "keyword_listing_image_rekeyed|keyword_listing_image_removed|"
              "keyword_listing_keyword_added|keyword_listing_keyword_changed|"
              "keyword_listing_keyword_removed");
}

TEST_F(CatalogTest, ForeignKeysAreEnforcedOnEveryOpen) {
    Catalog c = open_new();
    ok(c.insert_image("img_000000000001", "/p/a.jpg", std::nullopt));
    ok(c.set_keywords("img_000000000001", {"beach"}));
    auto r = c.delete_image({});
    EXPECT_TRUE(r);
    auto raw_delete = sqlite3_exec(c.connection(), "DELETE FROM images", nullptr, nullptr, nullptr);
    EXPECT_EQ(raw_delete & 0xFF, SQLITE_CONSTRAINT);
    EXPECT_TRUE(ok(c.image_exists("img_000000000001")));
}

TEST_F(CatalogTest, ReopeningACurrentCatalogRunsNoMigrationButRewritesWrittenBy) {
    fs::path path = dir / "c.sqlite";
    { Catalog c = ok(Catalog::open(path)); }
    {
        RawDb raw(path);
        raw.exec("UPDATE meta SET value = '1.0.0' WHERE key = 'written_by'");
    }
    Catalog c = ok(Catalog::open(path));
    EXPECT_FALSE(c.migrated());
    EXPECT_EQ(c.from_version(), 18);
    EXPECT_EQ(ok(c.get_meta("written_by")), std::optional<std::string>("26.7.0"));
}

// The ids of a listing, in its order.
std::vector<std::string> ids_of(const std::vector<CatalogImage>& list) {
    std::vector<std::string> out;
    for (const CatalogImage& img : list) out.push_back(img.id);
    return out;
}

// A file of the current version that an earlier build opened holds that build's listing indexes:
// opening it adds today's and drops the file-type and name indexes they replace, with no
// migration, and its pages list as before.
TEST_F(CatalogTest, ListingIndexesOfAnEarlierBuildAreBroughtUpToDateOnOpen) {
    fs::path path = dir / "earlier.sqlite";
    make_catalog_at_version(path, 18);
    {
        RawDb raw(path);
        raw.exec(
            "CREATE INDEX idx_images_name ON images(file_name, id);"
            "CREATE INDEX idx_images_extension ON images(extension);"
            "CREATE INDEX idx_images_flag_rating ON images(flag, rating, id);"
            "CREATE INDEX idx_keywords_keyword_image ON keywords(keyword, image_id);"
            "INSERT INTO images (id, path, file_name, extension, rating, flag, added_at) VALUES "
            "('img_2', '/a/b.tif', 'b.tif', 'tif', 5, 'pick', 0), "
            "('img_1', '/c/b.tif', 'b.tif', 'tif', 5, 'pick', 0), "
            "('img_3', '/a/a.jpg', 'a.jpg', 'jpg', 5, 'pick', 0)");
    }
    Catalog c = ok(Catalog::open(path));
    EXPECT_FALSE(c.migrated());
    EXPECT_EQ(ids_of(ok(c.list_images_page({.extension = "tif"}, 0, 10))),
              (std::vector<std::string>{"img_1", "img_2"}));
    EXPECT_EQ(ids_of(ok(c.list_images_page({.min_rating = 5, .flag = ImageFlag::Pick}, 1, 10))),
              (std::vector<std::string>{"img_1", "img_2"}));
    RawDb raw(path);
    EXPECT_EQ(raw.number("PRAGMA user_version"), 18);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE "
                         "'idx_images_%' AND (name LIKE '%extension%' OR name LIKE '%flag%') "
                         "ORDER BY name"),
              "idx_images_extension_name|idx_images_flag_rating|idx_images_flag_rating_name");
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE "
                         "'idx_images_%' AND (name LIKE '%name' OR name LIKE '%listing') "
                         "ORDER BY name"),
              "idx_images_extension_name|idx_images_flag_rating_name|idx_images_folder_name|"
              "idx_images_listing");
}

// A file of the current version written by a build that kept no keyword rows (or by one whose
// rows were damaged or defined otherwise) gets them built from its keywords when it opens, with
// no migration; a file whose rows are current is left exactly as it is.
TEST_F(CatalogTest, KeywordRowsAreBuiltWhenAbsentOrNotCurrentAndLeftAloneOtherwise) {
    const char* kPhotographs =
        "INSERT INTO images (id, path, file_name, extension, rating, flag, added_at) VALUES "
        "('img_2', '/a/b.jpg', 'b.jpg', 'jpg', 5, 'pick', 0), "
        "('img_1', '/c/b.jpg', 'b.jpg', 'jpg', 5, 'pick', 0), "
        "('img_3', '/a/a.jpg', 'a.jpg', 'jpg', 4, 'pick', 0);"
        "INSERT INTO keywords VALUES ('img_1', 'Sea'), ('img_2', 'sea'), ('img_3', 'sea'), "
        "('img_3', 'sky')";
    struct Case {
        const char* name;
        const char* arrange;  // run on a current catalog holding the photographs, then closed
    };
    const Case cases[] = {
        {"an earlier build's file", nullptr},
        {"table removed", "DROP TABLE keyword_listing"},
        {"trigger removed, then a rating changed",
         "DROP TRIGGER keyword_listing_image_changed; UPDATE images SET rating = 1 WHERE id = "
         "'img_1'"},
        {"trigger defined otherwise, then a keyword added",
         "DROP TRIGGER keyword_listing_keyword_added; CREATE TRIGGER keyword_listing_keyword_added "
         "AFTER INSERT ON keywords BEGIN SELECT 1; END; INSERT INTO keywords VALUES ('img_2', "
         "'sky')"},
        {"index removed", "DROP INDEX idx_keyword_listing_name"},
        {"a view under the table's name",
         "DROP TABLE keyword_listing; CREATE VIEW KEYWORD_LISTING AS SELECT 1 AS x"},
        {"rows emptied and triggers removed",
         "DROP TRIGGER keyword_listing_keyword_removed; DELETE FROM keyword_listing"},
    };
    for (const Case& k : cases) {
        const fs::path path = dir / (std::string(k.name) + ".sqlite");
        make_catalog_at_version(path, 18);
        if (k.arrange) {
            { ok(Catalog::open(path)); }
            RawDb raw(path);
            raw.exec(kPhotographs);
            raw.exec(k.arrange);
        } else {
            RawDb(path).exec(kPhotographs);
        }
        Catalog c = ok(Catalog::open(path));
        EXPECT_FALSE(c.migrated()) << k.name;
        RawDb raw(path);
        EXPECT_EQ(keyword_rows(raw), joined_keywords(raw)) << k.name;
        EXPECT_EQ(raw.number("SELECT count(*) FROM keyword_listing"),
                  raw.number("SELECT count(*) FROM keywords"))
            << k.name;
        EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok") << k.name;
        EXPECT_EQ(ids_of(ok(c.list_images_page({.keyword = "SEA"}, 0, 10))),
                  ids_of(ok(c.list_images({.keyword = "SEA"}))))
            << k.name;
        EXPECT_EQ(
            ids_of(ok(c.list_images_page(
                {.keyword = "sea", .min_rating = 5, .flag = ImageFlag::Pick}, 0, 10))),
            ids_of(ok(c.list_images({.keyword = "sea", .min_rating = 5, .flag = ImageFlag::Pick}))))
            << k.name;
        // The rows are current now: opening again changes no schema.
        const int64_t schema = raw.number("PRAGMA schema_version");
        { ok(Catalog::open(path)); }
        EXPECT_EQ(raw.number("PRAGMA schema_version"), schema) << k.name;
    }
}

// Copies keep the keyword rows and their triggers: a backup of a catalog checks, verifies, opens
// without building them again and lists its keyword pages as the catalog does.
TEST_F(CatalogTest, BackupCopiesKeepKeywordRowsCurrent) {
    const fs::path path = dir / "c.sqlite";
    const fs::path copy = dir / "copy.sqlite";
    {
        Catalog c = ok(Catalog::open(path));
        for (int i = 0; i < 30; ++i) {
            const std::string id = "img_" + std::to_string(100 + i);
            ok(c.insert_image(id, "/p/" + std::to_string(i) + "/" + std::to_string(i % 7) + ".jpg",
                              std::nullopt));
            ok(c.set_rating(id, static_cast<uint8_t>(i % 6)));
            if (i % 2) ok(c.set_flag(id, ImageFlag::Pick));
            if (i % 3) ok(c.set_keywords(id, {"sea"}));
        }
        ok(backup_catalog_file(path, copy, true));
    }
    ok(verify_catalog_file(copy));
    int64_t schema = 0;
    {
        RawDb raw(copy);
        schema = raw.number("PRAGMA schema_version");
        EXPECT_EQ(keyword_rows(raw), joined_keywords(raw));
    }
    Catalog c = ok(Catalog::open(copy));
    RawDb raw(copy);
    EXPECT_EQ(raw.number("PRAGMA schema_version"), schema);
    const ImageFilter f{.keyword = "sea", .min_rating = 5, .flag = ImageFlag::Pick};
    EXPECT_EQ(ids_of(ok(c.list_images_page(f, 0, 10))), ids_of(ok(c.list_images(f))));
    ok(c.set_rating("img_101", 5));
    EXPECT_EQ(keyword_rows(raw), joined_keywords(raw));
}

// Older catalogs are built by running the early migrations and inserting the rows a build of
// that version could hold; opening them must keep every row and bring the schema to 18.
class MigrationFromVersion : public CatalogTest, public ::testing::WithParamInterface<int> {};

TEST_P(MigrationFromVersion, KeepsEveryRowAndReachesCurrentSchema) {
    const int v = GetParam();
    fs::path path = dir / "old.sqlite";
    make_catalog_at_version(path, v);
    {
        RawDb raw(path);
        raw.exec("INSERT INTO folders (id, path) VALUES (1, '/shots/2019'), (2, 'D:\\Shots')");
        raw.exec(
            "INSERT INTO images (id, path, file_name, extension, folder_id, rating, flag, width, "
            "height, added_at) VALUES "
            "('img_aaaaaaaaaaaa', '/shots/2019/a.jpg', 'a.jpg', 'jpg', 1, 4, 'pick', 6000, 4000, "
            "100),"
            "('img_bbbbbbbbbbbb', 'D:\\Shots\\B.CR3', 'B.CR3', 'cr3', 2, 2, 'reject', NULL, NULL, "
            "200)");
        raw.exec("INSERT INTO collections (id, name, graph_id) VALUES (5, 'Trip', 'g1')");
        raw.exec("INSERT INTO collection_members VALUES (5, 'img_aaaaaaaaaaaa')");
        raw.exec(
            "INSERT INTO thumbnails VALUES ('img_aaaaaaaaaaaa', 'embedded', x'FFD8FFD9', 300)");
        if (v >= 4) raw.exec("UPDATE images SET edited = 1 WHERE id = 'img_bbbbbbbbbbbb'");
        if (v >= 5) raw.exec("INSERT INTO meta VALUES ('ui_settings', '{\"theme\":\"dark\"}')");
        if (v >= 7) raw.exec("UPDATE images SET hidden = 1 WHERE id = 'img_bbbbbbbbbbbb'");
        if (v >= 8)
            raw.exec(
                "INSERT INTO exif (image_id, camera, iso, read_at) VALUES "
                "('img_aaaaaaaaaaaa', 'Cam', 200, 400)");
        if (v >= 11) raw.exec("INSERT INTO keywords VALUES ('img_aaaaaaaaaaaa', 'Beach')");
        if (v >= 13) raw.exec("UPDATE images SET trashed = 1 WHERE id = 'img_bbbbbbbbbbbb'");
        if (v >= 16) raw.exec("UPDATE images SET link_group = 'L1' WHERE id = 'img_aaaaaaaaaaaa'");
    }

    {
        Catalog c = ok(Catalog::open(path));
        EXPECT_TRUE(c.migrated());
        EXPECT_EQ(c.from_version(), v);
        CatalogImage a = ok(c.image_by_id("img_aaaaaaaaaaaa"));
        EXPECT_EQ(a.path, "/shots/2019/a.jpg");
        EXPECT_EQ(a.rating, 4);
        EXPECT_EQ(a.flag, ImageFlag::Pick);
        EXPECT_EQ(a.width, std::optional<uint32_t>(6000));
        EXPECT_EQ(a.folder_id, std::optional<int64_t>(1));
        EXPECT_EQ(a.link_group, v >= 16 ? std::optional<std::string>("L1") : std::nullopt);
        CatalogImage b = ok(c.image_by_id("img_bbbbbbbbbbbb"));
        EXPECT_EQ(b.flag, ImageFlag::Reject);
        EXPECT_EQ(b.edited, v >= 4);
        auto collections = ok(c.list_collections());
        ASSERT_EQ(collections.size(), 1u);
        EXPECT_EQ(collections[0].name, "Trip");
        EXPECT_EQ(collections[0].graph_id, std::optional<std::string>("g1"));
        EXPECT_EQ(collections[0].image_count, 1);
        EXPECT_EQ(ok(c.keywords_of("img_aaaaaaaaaaaa")),
                  v >= 11 ? std::vector<std::string>{"Beach"} : std::vector<std::string>{});
        EXPECT_EQ(ok(c.get_meta("ui_settings")),
                  v >= 5 ? std::optional<std::string>("{\"theme\":\"dark\"}") : std::nullopt);
        // Thumbnails are dropped by migrations 3, 9 and 12, summaries by migration 10.
        EXPECT_EQ(ok(c.thumbnail_of("img_aaaaaaaaaaaa")).has_value(), v >= 12);
        EXPECT_EQ(ok(c.exif_of("img_aaaaaaaaaaaa")).has_value(), v >= 10);
        EXPECT_EQ(ok(c.list_folders()).size(), 2u);
    }
    RawDb raw(path);
    EXPECT_EQ(raw.number("PRAGMA user_version"), 18);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.number("SELECT hidden FROM images WHERE id = 'img_bbbbbbbbbbbb'"),
              v >= 7 ? 1 : 0);
    EXPECT_EQ(raw.number("SELECT trashed FROM images WHERE id = 'img_bbbbbbbbbbbb'"),
              v >= 13 ? 1 : 0);
    EXPECT_EQ(raw.number("SELECT count(*) FROM decoded_dims"), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, MigrationFromVersion, ::testing::Range(1, 18));

TEST_F(CatalogTest, FailedMigrationLeavesTheOldCatalogAsItWas) {
    fs::path path = dir / "v10.sqlite";
    make_catalog_at_version(path, 10);
    {
        RawDb raw(path);
        raw.exec(
            "INSERT INTO images (id, path, file_name, extension, rating, added_at) VALUES "
            "('img_aaaaaaaaaaaa', '/a.jpg', 'a.jpg', 'jpg', 3, 1)");
        // A table of that name, made by some other tool, makes migration 11 fail.
        raw.exec("CREATE TABLE keywords (x)");
    }
    auto r = Catalog::open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Sqlite);
    EXPECT_EQ(r.error().message(), "database error: table keywords already exists");
    RawDb raw(path);
    EXPECT_EQ(raw.number("PRAGMA user_version"), 10);
    EXPECT_EQ(
        raw.column("SELECT name FROM pragma_table_info('images')"),
        "id|path|file_name|extension|folder_id|rating|flag|width|height|added_at|edited|hidden");
    EXPECT_EQ(raw.number("SELECT rating FROM images"), 3);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");
}

TEST_F(CatalogTest, NewerSchemaIsRefusedByEveryEntryPointAndLeftUntouched) {
    fs::path path = dir / "future.sqlite";
    make_catalog_at_version(path, 18);
    { RawDb(path).exec("PRAGMA user_version = 19"); }
    std::string before = read_bytes(path);
    std::vector<CatalogError> errors;
    errors.push_back(Catalog::open(path).error());
    errors.push_back(Catalog::open_existing(path).error());
    errors.push_back(catalog_schema_version(path).error());
    for (const CatalogError& e : errors) {
        EXPECT_EQ(e.kind, Kind::SchemaTooNew);
        EXPECT_EQ(e.message(), "catalog schema version 19 is newer than this build supports");
    }
    EXPECT_EQ(read_bytes(path), before);
}

void add_photographs(Catalog& c, int count) {
    for (int i = 0; i < count; ++i)
        ok(c.insert_image("img_" + std::to_string(100000000000 + i),
                          "/p/" + std::to_string(i) + ".jpg", std::nullopt));
}

// Overwrites the page that holds the root of `index` with garbage, leaving the rest in place.
void damage_index_page(const fs::path& path, const std::string& index) {
    int64_t page = 0, page_size = 0;
    {
        RawDb raw(path);
        page = raw.number("SELECT rootpage FROM sqlite_master WHERE name = '" + index + "'");
        page_size = raw.number("PRAGMA page_size");
    }
    std::string bytes = read_bytes(path);
    for (int64_t k = 0; k < page_size; ++k) bytes[(page - 1) * page_size + k] = '\x5a';
    write_bytes(path, bytes);
}

TEST_F(CatalogTest, StaleJournalOverDamagedFileIsReportedAndNothingIsWritten) {
    fs::path path = dir / "copy.sqlite";
    {
        Catalog c = ok(Catalog::open(path));
        add_photographs(c, 50);
    }
    damage_index_page(path, "idx_images_rating");
    fs::path wal = path;
    wal += "-wal";
    write_bytes(wal, std::string(4096, '\x01'));
    std::string before = read_bytes(path);

    auto r = Catalog::open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Damaged);
    std::string text = r.error().message();
    EXPECT_TRUE(text.starts_with("'" + path.string() + "' is damaged: SQLite reports ")) << text;
    EXPECT_TRUE(
        text.ends_with("Open a copy with Open Catalog, or restore it with Restore Catalog "
                       "from Copy, rather than replacing the file"))
        << text;
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(read_bytes(wal), std::string(4096, '\x01'));

    // With an empty journal beside it the quick check does not run and the catalog opens.
    write_bytes(wal, "");
    EXPECT_TRUE(Catalog::open(path));
}

TEST_F(CatalogTest, DamagedCatalogFailsVerificationWithItsIntegrityReportAndStaysUnchanged) {
    fs::path path = dir / "damaged.sqlite";
    {
        Catalog c = ok(Catalog::open(path));
        add_photographs(c, 50);
        ok(c.checkpoint());
    }
    damage_index_page(path, "idx_images_rating");
    std::string before = read_bytes(path);
    auto r = verify_catalog_file(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NotACatalog);
    EXPECT_TRUE(r.error().message().starts_with("'*** in database main ***"))
        << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with("' is not a Tervix catalog"));
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(CatalogTest, FileThatIsNotADatabaseIsReportedAndNotModified) {
    fs::path path = dir / "notes.sqlite";
    write_bytes(path, "these are notes, not a catalog\n");
    std::string before = read_bytes(path);
    auto opened = Catalog::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "database error: file is not a database");
    auto existing = Catalog::open_existing(path);
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().message(), "'" + path.string() + "' is not a Tervix catalog");
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(CatalogTest, OpenExistingRequiresTheTablesOfItsVersion) {
    fs::path v3 = dir / "v3.sqlite", v6 = dir / "v6.sqlite", missing = dir / "none.sqlite";
    make_catalog_at_version(v3, 3);
    make_catalog_at_version(v6, 6);
    { RawDb(v6).exec("DROP TABLE meta"); }
    auto c = Catalog::open_existing(v3);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_TRUE(c->migrated());
    EXPECT_EQ(c->from_version(), 3);
    EXPECT_EQ(Catalog::open_existing(v6).error().message(),
              "'" + v6.string() + "' is not a Tervix catalog");
    EXPECT_EQ(Catalog::open_existing(missing).error().kind, Kind::NotACatalog);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CatalogTest, SchemaVersionProbeAndCountsDoNotWrite) {
    fs::path path = dir / "v12.sqlite";
    make_catalog_at_version(path, 12);
    {
        RawDb raw(path);
        raw.exec("INSERT INTO folders (path) VALUES ('/a'), ('/b')");
        raw.exec(
            "INSERT INTO images (id, path, file_name, extension, added_at) VALUES "
            "('img_1', '/a/1.jpg', '1.jpg', 'jpg', 0)");
    }
    std::string before = read_bytes(path);
    SchemaVersionInfo info = ok(catalog_schema_version(path));
    EXPECT_TRUE(info.needs_upgrade);
    EXPECT_EQ(info.version, 12);
    EXPECT_EQ(info.supported_version, 18);
    CatalogFileCounts counts = ok(catalog_file_counts(path));
    EXPECT_EQ(counts.images, 1);
    EXPECT_EQ(counts.folders, 2);
    EXPECT_EQ(counts.collections, 0);
    EXPECT_EQ(read_bytes(path), before);
    fs::path empty = dir / "empty.sqlite";
    write_bytes(empty, "");
    EXPECT_EQ(catalog_schema_version(empty).error().kind, Kind::NotACatalog);
}

TEST_F(CatalogTest, UnfinishedCatalogFileProbe) {
    write_bytes(dir / "empty", "");
    fs::create_directory(dir / "folder");
    {
        RawDb raw(dir / "partial");
        raw.exec("CREATE TABLE folders (id INTEGER PRIMARY KEY, path TEXT)");
    }
    make_catalog_at_version(dir / "done", 18);
    write_bytes(dir / "text", "not a database at all, just some words in a file\n");
    struct Case {
        const char* name;
        bool unfinished;
    } cases[] = {{"empty", true}, {"folder", false}, {"partial", true},
                 {"done", false}, {"text", false},   {"absent", false}};
    for (const Case& c : cases)
        EXPECT_EQ(is_unfinished_catalog_file(dir / c.name), c.unfinished) << c.name;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What start-up, which creates a missing catalog and migrates an old one, must not open: another
// program's database (a browser history, one that happens to have an "images" table) and a
// catalog cut short. The probe only reads.
TEST_F(CatalogTest, StartUpRefusesForeignAndCutShortFilesAndReadsOnly) {
    write_bytes(dir / "empty", "");
    write_bytes(dir / "text", "not a database at all, just some words in a file\n");
    {
        RawDb raw(dir / "history");
        raw.exec("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT); INSERT INTO "
                 "moz_places (url) VALUES ('https://example.org/')");
    }
    {
        RawDb raw(dir / "images-table");
        raw.exec("CREATE TABLE images (id INTEGER PRIMARY KEY, blob BLOB); CREATE TABLE folders "
                 "(name TEXT)");
    }
    {
        RawDb raw(dir / "new-db");
        raw.exec("PRAGMA page_size = 8192; VACUUM");
    }
    {
        RawDb raw(dir / "versioned-foreign");
        raw.exec("CREATE TABLE images (id INTEGER); CREATE TABLE folders (id INTEGER); CREATE TABLE "
                 "collections (id INTEGER); PRAGMA user_version = 9");
    }
    make_catalog_at_version(dir / "current", 18);
    make_catalog_at_version(dir / "newer", 18);
    {
        RawDb raw(dir / "newer");
        raw.exec("PRAGMA user_version = 19");
    }
    // A catalog with enough rows for several pages, cut to half its length.
    {
        Catalog c = ok(Catalog::open(dir / "cut"));
        for (int k = 0; k < 400; ++k) {
            ok(c.set_meta(fmt::format("key-{}", k), std::string(200, 'x')));
        }
        ok(c.checkpoint());
    }
    const auto whole = static_cast<std::int64_t>(fs::file_size(dir / "cut"));
    fs::resize_file(dir / "cut", whole / 2);

    using K = CatalogStartRefusal::Kind;
    struct Case {
        const char* name;
        std::optional<K> refused;
    } cases[] = {{"absent", std::nullopt},        {"empty", std::nullopt},
                 {"new-db", std::nullopt},        {"current", std::nullopt},
                 {"newer", std::nullopt},         {"text", K::Foreign},
                 {"history", K::Foreign},         {"images-table", K::Foreign},
                 {"versioned-foreign", K::Foreign}, {"cut", K::Truncated}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        const std::string before = read_bytes(path);
        const auto refusal = catalog_start_refusal(path);
        ASSERT_EQ(refusal.has_value(), c.refused.has_value());
        if (refusal) {
            EXPECT_EQ(refusal->kind, *c.refused);
        }
        EXPECT_EQ(read_bytes(path), before);
        EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    }
    const auto cut = catalog_start_refusal(dir / "cut");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->bytes, whole / 2);
    EXPECT_EQ(cut->expected, whole);
}

// Whether another process sees a reader's lock on the database file's shared-lock bytes, which
// an open catalog's connection holds for as long as it is open. The file is opened only in the
// child: an open and close here would itself end this process's locks on it.
bool another_process_sees_a_reader(const fs::path& path) {
    const std::string name = path.string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000002;  // SQLite's shared-lock bytes, after its pending and reserved
        lock.l_len = 510;
        if (fd < 0 || ::fcntl(fd, F_GETLK, &lock) != 0) ::_exit(2);
        ::_exit(lock.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// The program probes its own open catalog (start-up's sweep of the catalog's folders, the
// recovery listing). Were an open connection's locks lost to such a probe, the next connection of
// another process to close would take the catalog for unused and delete its log from under it:
// the program's later changes would go to a deleted file.
TEST_F(CatalogTest, ProbingTheOpenCatalogKeepsItsConnectionsLocks) {
    const fs::path path = dir / "open.sqlite";
    Catalog c = ok(Catalog::open(path));
    ok(c.set_meta("k", "1"));
    ASSERT_TRUE(another_process_sees_a_reader(path));
    EXPECT_FALSE(catalog_start_refusal(path));
    EXPECT_TRUE(another_process_sees_a_reader(path));
    EXPECT_TRUE(catalog_folder_paths(path).has_value());
    EXPECT_TRUE(catalog_schema_version(path).has_value());
    EXPECT_TRUE(another_process_sees_a_reader(path));
    EXPECT_EQ(ok(c.get_meta("k")), std::optional<std::string>("1"));
}

TEST(CatalogErrorText, AFullDiskIsKnownBehindTheDatabaseLayersWords) {
    CatalogError io_behind = CatalogError::sqlite("disk I/O error", SQLITE_IOERR_WRITE);
    EXPECT_FALSE(io_behind.disk_full());
    io_behind.system_code = ENOSPC;
    EXPECT_TRUE(io_behind.disk_full());
    EXPECT_TRUE(CatalogError::sqlite("database or disk is full", SQLITE_FULL).disk_full());
    EXPECT_TRUE(CatalogError::io("/b.sqlite.partial: Disk quota exceeded", EDQUOT).disk_full());
    EXPECT_FALSE(CatalogError::io("/b.sqlite.partial: Permission denied", EACCES).disk_full());
    EXPECT_FALSE(CatalogError::sqlite("UNIQUE constraint failed", SQLITE_CONSTRAINT).disk_full());
    // The sentence itself stays the database layer's.
    EXPECT_EQ(io_behind.message(), "database error: disk I/O error");
}

TEST(CatalogErrorText, EveryVariantHasItsSentence) {
    struct Case {
        CatalogError error;
        const char* text;
    } cases[] = {
        {CatalogError::sqlite("no such table: x"), "database error: no such table: x"},
        {CatalogError::io("No such file or directory"), "io error: No such file or directory"},
        {CatalogError::image_not_found("img_0"), "image 'img_0' not found in catalog"},
        {CatalogError::collection_not_found("42"), "collection '42' not found"},
        {CatalogError::collection_exists("Trip"), "a collection named 'Trip' already exists"},
        {CatalogError::rating_out_of_range(7), "rating 7 is out of range (0 to 5)"},
        {CatalogError::schema_too_new(19),
         "catalog schema version 19 is newer than this build supports"},
        {CatalogError::schema_too_old(12),
         "catalog schema version 12 is older than this build reads; open it with the Tervix that "
         "wrote it"},
        {CatalogError::backup_target_exists("/b/c.sqlite"),
         "/b/c.sqlite already exists; a backup never writes over a file"},
        {CatalogError::backup_count_mismatch("/b/c.partial", 1, 2, 3, 4),
         "the copy at /b/c.partial holds 1 photographs in 2 folders, but the catalog holds 3 in 4; "
         "the copy was left where it is and nothing else changed"},
        {CatalogError::damaged("/c.sqlite", "bad page"),
         "'/c.sqlite' is damaged: SQLite reports bad page. A copy placed over a live catalog by "
         "hand, with the live catalog's -wal journal left beside it, is the usual cause: the stale "
         "journal is applied to the copy on the next open. Open a copy with Open Catalog, or "
         "restore it with Restore Catalog from Copy, rather than replacing the file"},
        {CatalogError::not_a_catalog("/x"), "'/x' is not a Tervix catalog"},
        {CatalogError::canceled("the unfinished copy was left at /p and nothing else changed"),
         "canceled; the unfinished copy was left at /p and nothing else changed"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST_F(CatalogTest, CheckConstraintSurfacesAsDatabaseError) {
    Catalog c = open_new();
    auto r = sqlite3_exec(c.connection(),
                          "INSERT INTO images (id, path, file_name, extension, added_at, flag) "
                          "VALUES ('a', '/a', 'a', '', 0, 'maybe')",
                          nullptr, nullptr, nullptr);
    EXPECT_NE(r, SQLITE_OK);
    ok(c.insert_image("img_1", "/a.jpg", std::nullopt));
    auto bad = c.set_rating("img_1", 6);
    EXPECT_EQ(bad.error().message(), "rating 6 is out of range (0 to 5)");
    auto st =
        sqlite3_exec(c.connection(), "UPDATE images SET rating = 9", nullptr, nullptr, nullptr);
    EXPECT_EQ(st & 0xFF, SQLITE_CONSTRAINT);
}

TEST_F(CatalogTest, MetaStore) {
    Catalog c = open_new();
    EXPECT_EQ(ok(c.get_meta("never")), std::nullopt);
    ok(c.set_meta("k", ""));
    EXPECT_EQ(ok(c.get_meta("k")), std::optional<std::string>(""));
    ok(c.set_meta("k", "one"));
    ok(c.set_meta("k", "two"));
    EXPECT_EQ(ok(c.get_meta("k")), std::optional<std::string>("two"));
    ok(c.set_meta("session:b", "1"));
    ok(c.set_meta("session:a", "2"));
    ok(c.set_meta("ui_settings", "{}"));
    ok(c.set_meta("Session:c", "case differs"));
    EXPECT_EQ(ok(c.meta_keys("session:")), (std::vector<std::string>{"session:a", "session:b"}));
    EXPECT_EQ(ok(c.meta_keys("")).size(), 6u);  // k, written_by and the four above
    ok(c.delete_meta("k"));
    ok(c.delete_meta("absent"));
    EXPECT_EQ(ok(c.get_meta("k")), std::nullopt);
    // A key is a bound value, never SQL text.
    ok(c.set_meta("x'); DROP TABLE meta; --", "v"));
    EXPECT_EQ(ok(c.get_meta("x'); DROP TABLE meta; --")), std::optional<std::string>("v"));
}

TEST_F(CatalogTest, FileLevelServicesRunBesideTheLiveCatalog) {
    fs::path path = dir / "live.sqlite";
    Catalog live = ok(Catalog::open(path));
    add_photographs(live, 3);  // still in the journal, not yet in the file
    EXPECT_EQ(ok(catalog_file_counts(path)).images, 3);
    EXPECT_EQ(ok(verify_catalog_file(path)).images.size(), 3u);
    EXPECT_EQ(ok(backup_catalog_file(path, dir / "copy.sqlite", true)).images, 3);
    ok(live.insert_image("img_after", "/p/after.jpg", std::nullopt));  // the live one still writes
    EXPECT_EQ(ok(live.counts()).images, 4);
}

TEST_F(CatalogTest, KeptStatementsServeNestedBorrowersAndReleaseTheirLocks) {
    Catalog c = open_new();
    add_photographs(c, 3);
    sql::StmtCache cache(c.connection());
    const char* q = "SELECT id FROM images ORDER BY id";
    {
        auto outer = cache.borrow(q);
        ASSERT_TRUE(outer);
        ASSERT_TRUE(*outer->step());
        auto inner = cache.borrow(q);  // the kept one is on loan: a fresh one answers
        ASSERT_TRUE(inner);
        ASSERT_TRUE(*inner->step());
        EXPECT_EQ(*outer->text(0), *inner->text(0));
        ASSERT_TRUE(*outer->step());
    }
    // Dropped mid-iteration, the kept statement is reset: nothing stops a VACUUM.
    auto again = cache.borrow(q);
    ASSERT_TRUE(*again->step());
    again = cache.borrow("SELECT 1");
    EXPECT_TRUE(ok(c.clear_thumbnails()) == 0);
}

TEST_F(CatalogTest, CheckpointEmptiesTheJournal) {
    fs::path path = dir / "c.sqlite";
    Catalog c = ok(Catalog::open(path));
    ok(c.insert_image("img_1", "/a.jpg", std::nullopt));
    ok(c.checkpoint());
    fs::path wal = path;
    wal += "-wal";
    EXPECT_EQ(fs::file_size(wal), 0u);
}

}  // namespace
}  // namespace tervix::catalog::testing

namespace tervix::catalog::testing {
namespace {

// Every catalog file may have been picked by the user: its connection refuses the statements that
// corrupt a file on purpose and does not trust functions named by the file's own schema.
TEST_F(CatalogTest, ConnectionsToCatalogFilesAreDefensiveAndDistrustTheirSchema) {
    fs::path path = dir / "picked.sqlite";
    Catalog c = ok(Catalog::open(path));
    int defensive = -1;
    int trusted = -1;
    sqlite3_db_config(c.connection(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    sqlite3_db_config(c.connection(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
    EXPECT_EQ(defensive, 1);
    EXPECT_EQ(trusted, 0);
    auto rewritten = sql::exec(c.connection(),
                               "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                               "'CREATE TABLE images(x)' WHERE name = 'images'");
    EXPECT_FALSE(rewritten);
    RawDb raw(path);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace tervix::catalog::testing
