// Opening a catalog file, its migrations, the read-only probes and the journal checkpoint.

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/version.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/sql.h"
#include "catalog/transaction.h"

namespace tervix::catalog {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClearThumbnails = "\nDELETE FROM thumbnails;\n";

// The page cache of the catalog's connection (negative: KiB). SQLite's default of 2 MiB makes a
// large import or listing spill pages to the journal and read them back again and again.
constexpr const char* kCacheSize = "PRAGMA cache_size = -32768";

// The indexes of the library's listing pages. They are not part of any migration: every open adds
// those that are absent, whatever build made the file.
constexpr const char* kListingIndexes[] = {
    // Photographs by file name, then id, with what the brief listing answers (folder, edited mark)
    // and what it and a page test (trashed and hidden marks, rating, flag): a page is read in order
    // and stops early, and the whole library's listing, filtered by rating or flag or not, is
    // read from the index alone.
    "CREATE INDEX IF NOT EXISTS idx_images_listing ON images(file_name, id, folder_id, edited, "
    "trashed, hidden, rating, flag)",
    // The name index that files opened by earlier builds hold: the one above serves every listing
    // it served.
    "DROP INDEX IF EXISTS idx_images_name",
    // The photographs of one file type in listing order: the candidates of an extension filter
    // (one that no photograph has finds nothing at once), whose page stops at its last row.
    "CREATE INDEX IF NOT EXISTS idx_images_extension_name ON images(extension, file_name, id)",
    // The photographs of one flag by rating, holding their ids: the candidates of a flag and
    // rating filter in id order, read without the table.
    "CREATE INDEX IF NOT EXISTS idx_images_flag_rating ON images(flag, rating, id)",
    // The same by rating, then in listing order: for one rating a page stops at its last row.
    "CREATE INDEX IF NOT EXISTS idx_images_flag_rating_name ON images(flag, rating, file_name, "
    "id)",
    // The shorter file-type index that files opened by earlier builds hold: the one above serves
    // every listing it served.
    "DROP INDEX IF EXISTS idx_images_extension",
    // The photographs of one keyword, read without the table.
    "CREATE INDEX IF NOT EXISTS idx_keywords_keyword_image ON keywords(keyword, image_id)",
};

// The keyword rows of the listing: every keyword of a photograph with the photograph's flag,
// rating and file name, so that a page of a keyword (with or without a flag and rating) is read on
// one index in listing order and stops at its last row. The rows equal keywords joined with images:
// triggers stored in the file keep them so whatever build writes it. A photograph gets keywords
// only after its row exists (foreign keys are on for every catalog connection), so adding a
// photograph fires nothing: a trigger there would cost an import about half its time again. Like
// the listing indexes the rows are no migration's: every open compares their objects with the
// stored schema and, when any is absent or differs, builds them all again (one transaction).
struct SchemaObject {
    const char* type;
    const char* name;
    const char* sql;  // as SQLite stores it, compared byte for byte
};

constexpr SchemaObject kKeywordListing[] = {
    {"table", "keyword_listing",
     "CREATE TABLE keyword_listing (image_id TEXT NOT NULL, keyword TEXT NOT NULL COLLATE NOCASE, "
     "flag TEXT NOT NULL, rating INTEGER NOT NULL, file_name TEXT NOT NULL, "
     "PRIMARY KEY (image_id, keyword)) WITHOUT ROWID"},
    // A keyword's photographs of one flag by rating, then in listing order (the key's image id
    // ends every entry).
    {"index", "idx_keyword_listing_flag",
     "CREATE INDEX idx_keyword_listing_flag ON keyword_listing(keyword, flag, rating, file_name)"},
    // A keyword's photographs in listing order, with their flags and ratings.
    {"index", "idx_keyword_listing_name",
     "CREATE INDEX idx_keyword_listing_name ON keyword_listing(keyword, file_name, image_id, flag, "
     "rating)"},
    {"trigger", "keyword_listing_keyword_added",
     "CREATE TRIGGER keyword_listing_keyword_added AFTER INSERT ON keywords BEGIN "
     "INSERT OR REPLACE INTO keyword_listing (image_id, keyword, flag, rating, file_name) "
     "SELECT NEW.image_id, NEW.keyword, flag, rating, file_name FROM images "
     "WHERE id = NEW.image_id; END"},
    {"trigger", "keyword_listing_keyword_removed",
     "CREATE TRIGGER keyword_listing_keyword_removed AFTER DELETE ON keywords BEGIN "
     "DELETE FROM keyword_listing WHERE image_id = OLD.image_id AND keyword = OLD.keyword; END"},
    {"trigger", "keyword_listing_keyword_changed",
     "CREATE TRIGGER keyword_listing_keyword_changed AFTER UPDATE ON keywords BEGIN "
     "DELETE FROM keyword_listing WHERE image_id = OLD.image_id AND keyword = OLD.keyword; "
     "INSERT OR REPLACE INTO keyword_listing (image_id, keyword, flag, rating, file_name) "
     "SELECT NEW.image_id, NEW.keyword, flag, rating, file_name FROM images "
     "WHERE id = NEW.image_id; END"},
    {"trigger", "keyword_listing_image_changed",
     "CREATE TRIGGER keyword_listing_image_changed AFTER UPDATE OF flag, rating, file_name ON "
     "images BEGIN UPDATE keyword_listing SET flag = NEW.flag, rating = NEW.rating, "
     "file_name = NEW.file_name WHERE image_id = NEW.id; END"},
    {"trigger", "keyword_listing_image_rekeyed",
     "CREATE TRIGGER keyword_listing_image_rekeyed AFTER UPDATE OF id ON images BEGIN "
     "DELETE FROM keyword_listing WHERE image_id = OLD.id; "
     "INSERT OR REPLACE INTO keyword_listing (image_id, keyword, flag, rating, file_name) "
     "SELECT image_id, keyword, NEW.flag, NEW.rating, NEW.file_name FROM keywords "
     "WHERE image_id = NEW.id; END"},
    {"trigger", "keyword_listing_image_removed",
     "CREATE TRIGGER keyword_listing_image_removed AFTER DELETE ON images BEGIN "
     "DELETE FROM keyword_listing WHERE image_id = OLD.id; END"},
};

constexpr const char* kFillKeywordListing =
    "INSERT INTO keyword_listing (image_id, keyword, flag, rating, file_name) "
    "SELECT k.image_id, k.keyword, i.flag, i.rating, i.file_name "
    "FROM keywords k JOIN images i ON i.id = k.image_id";

// Whether every object of the keyword rows is stored exactly as defined.
CatalogResult<bool> keyword_listing_current(sqlite3* db) {
    for (const SchemaObject& object : kKeywordListing) {
        auto n = sql::query_int(
            db, "SELECT count(*) FROM sqlite_master WHERE type = ?1 AND name = ?2 AND sql = ?3",
            object.type, object.name, object.sql);
        if (!n) return std::unexpected(n.error());
        if (*n != 1) return false;
    }
    return true;
}

// The statement that drops a schema object of each kind.
constexpr std::pair<std::string_view, std::string_view> kDropStatements[] = {
    {"table", "DROP TABLE"},
    {"index", "DROP INDEX"},
    {"trigger", "DROP TRIGGER"},
    {"view", "DROP VIEW"}};

// Drops whatever object holds `name` (SQLite's names ignore ASCII case), of any kind.
CatalogResult<> drop_object_named(sqlite3* db, std::string_view name) {
    std::string type;
    {
        // Finished before the drop, which a statement still reading the schema would block.
        auto st =
            sql::Stmt::prepare(db, "SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE");
        if (!st) return std::unexpected(st.error());
        st->bind(1, name);
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        auto text = st->text(0);
        if (!text) return std::unexpected(text.error());
        type = std::move(*text);
    }
    for (const auto& [kind, drop] : kDropStatements)
        if (type == kind) return sql::exec(db, fmt::format("{} IF EXISTS {}", drop, name).c_str());
    return {};
}

// Builds the keyword rows again when any of their objects is absent or differs: whatever holds
// their names goes (triggers and indexes before the table), then they are made and filled.
CatalogResult<> ensure_keyword_listing(sqlite3* db) {
    auto current = keyword_listing_current(db);
    if (!current) return std::unexpected(current.error());
    if (*current) return {};
    return in_catalog_transaction(
        db,
        [](sqlite3* conn) -> CatalogResult<> {
            for (auto object = std::rbegin(kKeywordListing); object != std::rend(kKeywordListing);
                 ++object) {
                if (auto r = drop_object_named(conn, object->name); !r) return r;
            }
            for (const SchemaObject& object : kKeywordListing) {
                if (auto r = sql::exec(conn, object.sql); !r) return r;
            }
            return sql::exec(conn, kFillKeywordListing);
        },
        SameCatalogError{}, TransactionBegin::Immediate);
}

}  // namespace

const std::array<const char*, 18> kMigrations = {
    // 1: the first schema.
    R"(
CREATE TABLE folders (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE
);
CREATE TABLE images (
    id TEXT PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    file_name TEXT NOT NULL,
    extension TEXT NOT NULL,
    folder_id INTEGER REFERENCES folders(id),
    rating INTEGER NOT NULL DEFAULT 0 CHECK (rating BETWEEN 0 AND 5),
    flag TEXT NOT NULL DEFAULT 'none' CHECK (flag IN ('none','pick','reject')),
    width INTEGER,
    height INTEGER,
    added_at INTEGER NOT NULL
);
CREATE INDEX idx_images_folder ON images(folder_id);
CREATE INDEX idx_images_rating ON images(rating);
CREATE TABLE collections (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    graph_id TEXT
);
CREATE TABLE collection_members (
    collection_id INTEGER NOT NULL REFERENCES collections(id),
    image_id TEXT NOT NULL REFERENCES images(id),
    PRIMARY KEY (collection_id, image_id)
);
CREATE TABLE thumbnails (
    image_id TEXT PRIMARY KEY REFERENCES images(id),
    kind TEXT NOT NULL CHECK (kind IN ('embedded','rendered')),
    data BLOB NOT NULL,
    updated_at INTEGER NOT NULL
);
)",
    // 2
    "\nALTER TABLE folders ADD COLUMN last_opened INTEGER NOT NULL DEFAULT 0;\n",
    // 3
    kClearThumbnails,
    // 4
    "\nALTER TABLE images ADD COLUMN edited INTEGER NOT NULL DEFAULT 0;\n",
    // 5
    R"(
CREATE TABLE meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)",
    // 6
    "\nALTER TABLE folders ADD COLUMN picked_at INTEGER NOT NULL DEFAULT 0;\n",
    // 7
    R"(
ALTER TABLE images ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_images_hidden ON images(hidden);
)",
    // 8
    R"(
CREATE TABLE exif (
    image_id TEXT PRIMARY KEY REFERENCES images(id),
    camera TEXT,
    lens TEXT,
    shot_at TEXT,
    iso INTEGER,
    aperture REAL,
    shutter TEXT,
    focal REAL,
    exposure_bias REAL,
    artist TEXT,
    copyright TEXT,
    read_at INTEGER NOT NULL
);
CREATE INDEX idx_exif_shot_at ON exif(shot_at);
)",
    // 9
    kClearThumbnails,
    // 10
    "\nDELETE FROM exif;\n",
    // 11
    R"(
CREATE TABLE keywords (
    image_id TEXT NOT NULL REFERENCES images(id),
    keyword TEXT NOT NULL COLLATE NOCASE,
    PRIMARY KEY (image_id, keyword)
);
CREATE INDEX idx_keywords_keyword ON keywords(keyword COLLATE NOCASE);
)",
    // 12
    kClearThumbnails,
    // 13
    R"(
ALTER TABLE images ADD COLUMN trashed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_images_trashed ON images(trashed);
)",
    // 14
    "\nALTER TABLE exif ADD COLUMN reader INTEGER NOT NULL DEFAULT 0;\n",
    // 15
    "\nALTER TABLE folders ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;\n",
    // 16
    "\nALTER TABLE images ADD COLUMN link_group TEXT;\n",
    // 17
    "\nCREATE INDEX idx_images_folder_name ON images(folder_id, file_name);\n",
    // 18
    R"(
CREATE TABLE decoded_dims (
    image_id TEXT NOT NULL REFERENCES images(id),
    source_key TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    PRIMARY KEY (image_id, source_key)
);
)",
};

namespace {

// True when the catalog has a non-empty "-wal" journal beside it.
bool has_leftover_journal(const fs::path& path) {
    if (!path.has_filename()) return false;
    fs::path journal = path;
    journal += "-wal";
    struct stat st {};
    return ::stat(journal.c_str(), &st) == 0 && st.st_size > 0;
}

// Keeps a connection from folding its journal into the file when it is closed. Used until the
// open has succeeded, so that a refused file (damaged, too new) is left exactly as it was.
void set_checkpoint_on_close(sqlite3* db, bool on) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

// Runs the migrations from `found` up to the current version as one transaction: either the
// file reaches the current version, or it keeps the version and the data it had.
CatalogResult<> migrate(sqlite3* db, int64_t found) {
    if (found >= kCurrentSchemaVersion) return {};
    return in_catalog_transaction(
        db,
        [found](sqlite3* conn) -> CatalogResult<> {
            for (int64_t v = found; v < kCurrentSchemaVersion; ++v) {
                auto r = sql::exec(conn, kMigrations[static_cast<size_t>(v)]);
                if (r) r = sql::exec(conn, fmt::format("PRAGMA user_version = {}", v + 1).c_str());
                if (!r) return r;
            }
            return {};
        },
        SameCatalogError{}, TransactionBegin::Immediate);
}

CatalogResult<sql::DbPtr> open_read_only_or_not_a_catalog(const fs::path& path) {
    auto db = sql::open_db(path, sql::kOpenReadOnly);
    if (!db) return std::unexpected(CatalogError::not_a_catalog(path_text(path)));
    set_checkpoint_on_close(db->get(), false);
    return db;
}

// The probes' version rule: above the current version is too new, below 1 is no catalog.
CatalogResult<int64_t> probe_version(sqlite3* db, const fs::path& path) {
    auto version = sql::user_version(db);
    if (!version) return std::unexpected(CatalogError::not_a_catalog(path_text(path)));
    if (*version > kCurrentSchemaVersion)
        return std::unexpected(CatalogError::schema_too_new(*version));
    if (*version < 1) return std::unexpected(CatalogError::not_a_catalog(path_text(path)));
    return *version;
}

}  // namespace

Catalog::Catalog(sqlite3* db, bool migrated, int64_t from_version)
    : db_(db),
      cache_(std::make_unique<sql::StmtCache>(db)),
      migrated_(migrated),
      from_version_(from_version) {}

Catalog::Catalog(Catalog&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      migrated_(other.migrated_),
      from_version_(other.from_version_),
      schema_version_(other.schema_version_) {}

Catalog& Catalog::operator=(Catalog&& other) noexcept {
    if (this != &other) {
        cache_.reset();
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        migrated_ = other.migrated_;
        from_version_ = other.from_version_;
        schema_version_ = other.schema_version_;
    }
    return *this;
}

Catalog::~Catalog() {
    cache_.reset();  // the kept statements go before the connection
    if (db_) sqlite3_close_v2(db_);
}

CatalogResult<Catalog> Catalog::open(const fs::path& path) {
    bool leftover_journal = has_leftover_journal(path);
    auto opened = sql::open_db(path, sql::kOpenReadWrite);
    if (!opened) return std::unexpected(opened.error());
    sqlite3* db = opened->get();
    set_checkpoint_on_close(db, false);

    if (auto r = sql::exec(db, "PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
    if (auto r = sql::exec(db, kCacheSize); !r) return std::unexpected(r.error());
    auto found = sql::user_version(db);
    if (!found) return std::unexpected(found.error());
    if (*found < 0) return std::unexpected(CatalogError::not_a_catalog(path_text(path)));
    if (*found > kCurrentSchemaVersion)
        return std::unexpected(CatalogError::schema_too_new(*found));

    if (auto mode = sql::first_row_text(db, "PRAGMA journal_mode = WAL"); !mode)
        return std::unexpected(mode.error());

    if (leftover_journal) {
        auto report = sql::first_row_text(db, "PRAGMA quick_check");
        if (!report) return std::unexpected(report.error());
        if (*report != "ok")
            return std::unexpected(CatalogError::damaged(path_text(path), *report));
    }

    if (auto r = migrate(db, *found); !r) return std::unexpected(r.error());
    for (const char* index : kListingIndexes) {
        if (auto r = sql::exec(db, index); !r) return std::unexpected(r.error());
    }
    if (auto r = ensure_keyword_listing(db); !r) return std::unexpected(r.error());

    Catalog catalog(opened->release(), *found != kCurrentSchemaVersion, *found);
    if (auto r = catalog.set_meta("written_by", base::kProgramVersion); !r)
        return std::unexpected(r.error());
    set_checkpoint_on_close(catalog.db_, true);
    return catalog;
}

CatalogResult<Catalog> Catalog::open_existing(const fs::path& path) {
    {
        auto db = open_read_only_or_not_a_catalog(path);
        if (!db) return std::unexpected(db.error());
        auto version = probe_version(db->get(), path);
        if (!version) return std::unexpected(version.error());
        std::vector<std::string_view> required = {"images", "folders", "collections"};
        if (*version >= 5) required.push_back("meta");
        for (std::string_view table : required) {
            auto exists = sql::table_exists(db->get(), table);
            if (!exists) return std::unexpected(exists.error());
            if (!*exists) return std::unexpected(CatalogError::not_a_catalog(path_text(path)));
        }
    }
    return open(path);
}

CatalogResult<> Catalog::checkpoint() {
    return sql::exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
}

CatalogResult<SchemaVersionInfo> catalog_schema_version(const fs::path& path) {
    auto db = open_read_only_or_not_a_catalog(path);
    if (!db) return std::unexpected(db.error());
    auto version = probe_version(db->get(), path);
    if (!version) return std::unexpected(version.error());
    return SchemaVersionInfo{*version != kCurrentSchemaVersion, *version, kCurrentSchemaVersion};
}

bool is_unfinished_catalog_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_size == 0) return true;
    auto db = sql::open_db(path, sql::kOpenReadOnly);
    if (!db) return false;
    set_checkpoint_on_close(db->get(), false);
    auto version = sql::user_version(db->get());
    if (!version || *version != 0) return false;
    for (std::string_view table : {"images", "folders", "collections"}) {
        auto exists = sql::table_exists(db->get(), table);
        if (!exists || !*exists) return true;
    }
    return false;
}

CatalogResult<CatalogFileCounts> catalog_file_counts(const fs::path& path) {
    auto db = open_read_only_or_not_a_catalog(path);
    if (!db) return std::unexpected(db.error());
    CatalogFileCounts counts;
    int64_t* fields[] = {&counts.images, &counts.folders, &counts.collections};
    const char* tables[] = {"images", "folders", "collections"};
    for (size_t k = 0; k < 3; ++k) {
        auto n = sql::query_int(db->get(), fmt::format("SELECT count(*) FROM {}", tables[k]));
        if (!n) return std::unexpected(n.error());
        *fields[k] = *n;
    }
    return counts;
}

namespace {

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kSqliteHeaderBytes = 100;

std::uint32_t big_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int k = 0; k < count; ++k) value = (value << 8) | bytes[k];
    return value;
}

// The first bytes of a database file, read through SQLite's own file layer, or none when the
// file cannot be opened or is shorter. A plain open and close of the file would end every lock
// this process holds on it (POSIX drops a process's record locks on a file when any of its
// descriptors for that file closes): an open catalog's connection would then look absent to other
// connections, which may checkpoint its log and delete it under the open catalog. SQLite's layer
// keeps such a descriptor open until the file's last lock in this process goes.
std::optional<std::array<unsigned char, kSqliteHeaderBytes>> read_database_header(
    const fs::path& path) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr) return std::nullopt;
    // A name as SQLite makes it for its own opens (the layer may look past it for parameters).
    sqlite3_filename name = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
    auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    std::optional<std::array<unsigned char, kSqliteHeaderBytes>> header;
    if (name != nullptr && file != nullptr) {
        std::memset(file, 0, static_cast<std::size_t>(vfs->szOsFile));
        int flags = 0;
        const int opened =
            vfs->xOpen(vfs, name, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
        if (opened == SQLITE_OK) {
            std::array<unsigned char, kSqliteHeaderBytes> bytes{};
            if (file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()), 0) ==
                SQLITE_OK)
                header = bytes;
        }
        if (file->pMethods != nullptr) file->pMethods->xClose(file);
    }
    sqlite3_free(file);
    sqlite3_free_filename(name);
    return header;
}

// The size the header of a database file counts (pages times page size), when the count is
// valid (written by a build that keeps it, at the file's last change); 0 otherwise. Nothing when
// the file is no SQLite database.
std::optional<int64_t> header_counted_bytes(const fs::path& path) {
    const auto read = read_database_header(path);
    if (!read) return std::nullopt;
    const unsigned char* header = read->data();
    if (std::string_view(reinterpret_cast<const char*>(header), kSqliteMagic.size()) !=
        kSqliteMagic) {
        return std::nullopt;
    }
    const std::uint32_t page_size_field = big_endian(header + 16, 2);
    const int64_t page_size = page_size_field == 1 ? 65536 : page_size_field;
    const std::uint32_t change_counter = big_endian(header + 24, 4);
    const std::uint32_t pages = big_endian(header + 28, 4);
    const std::uint32_t valid_for = big_endian(header + 92, 4);
    if (valid_for != change_counter || page_size < 512) return int64_t{0};
    return page_size * static_cast<int64_t>(pages);
}

}  // namespace

std::optional<CatalogStartRefusal> catalog_start_refusal(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return std::nullopt;
    const CatalogStartRefusal foreign{CatalogStartRefusal::Kind::Foreign, 0, 0};
    const auto counted = header_counted_bytes(path);
    if (!counted) return foreign;
    if (*counted > static_cast<int64_t>(st.st_size)) {
        return CatalogStartRefusal{CatalogStartRefusal::Kind::Truncated,
                                   static_cast<int64_t>(st.st_size), *counted};
    }
    auto db = sql::open_db(path, sql::kOpenReadOnly);
    if (!db) return foreign;
    set_checkpoint_on_close(db->get(), false);
    auto version = sql::user_version(db->get());
    if (!version || *version < 0) return foreign;
    if (*version > kCurrentSchemaVersion) return std::nullopt;  // the opening refuses it untouched
    if (*version == 0) {
        // A new database holds no tables yet; anything else at version 0 is not the program's.
        auto tables = sql::query_int(
            db->get(),
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\'");
        if (!tables || *tables != 0) return foreign;
        return std::nullopt;
    }
    std::vector<std::string_view> required = {"images", "folders", "collections"};
    if (*version >= 5) required.push_back("meta");
    for (std::string_view table : required) {
        auto exists = sql::table_exists(db->get(), table);
        if (!exists || !*exists) return foreign;
    }
    return std::nullopt;
}

CatalogResult<std::vector<std::string>> catalog_folder_paths(const fs::path& path) {
    auto db = open_read_only_or_not_a_catalog(path);
    if (!db) return std::unexpected(db.error());
    auto st = sql::Stmt::prepare(db->get(), "SELECT path FROM folders ORDER BY path");
    if (!st) return std::unexpected(st.error());
    return sql::collect<std::string>(*st, sql::text0);
}

CatalogResult<std::optional<std::string>> catalog_file_meta(const fs::path& path,
                                                            std::string_view key) {
    auto db = open_read_only_or_not_a_catalog(path);
    if (!db) return std::unexpected(db.error());
    // SQLite refuses every read of a file shorter than its header counts unless the schema is
    // writable (which defensive mode forbids); on this read-only connection that only lets the
    // pages the file still holds be read (a missing one is then reported as damage).
    if (sqlite3_db_config(db->get(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr) != SQLITE_OK)
        return std::unexpected(CatalogError::not_a_catalog(path_text(path)));
    if (auto lenient = sql::exec(db->get(), "PRAGMA writable_schema = ON"); !lenient)
        return std::unexpected(lenient.error());
    return sql::first_text_or_none(sql::Stmt::prepare(db->get(), sql::kMetaValueQuery), key);
}

}  // namespace tervix::catalog
