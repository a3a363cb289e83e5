// Verified copies of the catalog file, their checks, restore copies and statistics.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/sql.h"

namespace tervix::catalog {

namespace fs = std::filesystem;

namespace {

// The system's message alone is the text ("io error: {message}"); the file it concerns is kept
// beside it.
CatalogError io_error(const fs::path& path, int err) {
    CatalogError error = CatalogError::io(std::strerror(err), err);
    error.file = path_text(path);
    return error;
}

// True when anything (a file, a folder, a link) is at the path, links not followed.
bool something_at(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Creates a new, empty file; fails when anything is already there.
CatalogResult<> create_empty_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_error(path, errno));
    ::close(fd);
    return {};
}

CatalogResult<> flush_file(const fs::path& path) {
    if (auto r = base::fsync_file(path); !r) return std::unexpected(io_error(path, r.error().code));
    return {};
}

CatalogResult<> flush_folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    if (auto r = base::fsync_folder(folder); !r)
        return std::unexpected(io_error(folder, r.error().code));
    return {};
}

struct ImageFolderCounts {
    int64_t images = 0;
    int64_t folders = 0;
};

CatalogResult<ImageFolderCounts> count_images_folders(sqlite3* db) {
    auto images = sql::query_int(db, "SELECT count(*) FROM images");
    if (!images) return std::unexpected(images.error());
    auto folders = sql::query_int(db, "SELECT count(*) FROM folders");
    if (!folders) return std::unexpected(folders.error());
    return ImageFolderCounts{*images, *folders};
}

struct ProgressContext {
    const CopyCancelCheck* check;
    fs::path destination;
    std::atomic<bool> stopped{false};
};

int copy_progress(void* raw) {
    auto* ctx = static_cast<ProgressContext*>(raw);
    if ((*ctx->check)(ctx->destination)) return 0;
    ctx->stopped.store(true);
    return 1;  // interrupts the running statement
}

// Runs `work` while the cancel check is polled every few thousand virtual-machine steps of `db`;
// a stop is the cancellation of the unfinished copy at `destination`.
template <class Work>
CatalogResult<> polled_copy(sqlite3* db, const fs::path& destination, const CopyCancelCheck& cancel,
                            Work work) {
    ProgressContext ctx{&cancel, destination};
    if (cancel) sqlite3_progress_handler(db, sql::kProgressPeriod, copy_progress, &ctx);
    CatalogResult<> ran = work();
    if (cancel) sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (ctx.stopped.load())
        return std::unexpected(CatalogError::canceled(
            fmt::format("the unfinished copy was left at {} and nothing else changed",
                        path_text(destination))));
    // A full disk is the copy's disk: the failing write went to the destination, whichever
    // connection ran the statement.
    if (!ran && ran.error().disk_full()) ran.error().file = path_text(destination);
    return ran;
}

// Copies the connection's database into `destination` (absent or empty) with VACUUM INTO.
CatalogResult<> vacuum_into(sqlite3* db, const fs::path& destination,
                            const CopyCancelCheck& cancel) {
    return polled_copy(db, destination, cancel, [&]() -> CatalogResult<> {
        auto st = sql::Stmt::prepare(db, "VACUUM INTO ?1");
        if (!st) return std::unexpected(st.error());
        // Bound as an absolute path: the connection takes URI file names, and a relative name
        // that began with "file:" would otherwise be read as one.
        std::error_code ec;
        fs::path absolute = fs::absolute(destination, ec);
        if (ec) absolute = destination;
        st->bind(1, path_text(absolute));
        if (auto ran = st->run(); !ran) return std::unexpected(ran.error());
        return {};
    });
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// One statement of the catalog's schema, as sqlite_schema keeps it.
struct SchemaEntry {
    std::string type;
    std::string name;
    std::string sql;
};

CatalogResult<> run_one(sqlite3* db, std::string_view sql) {
    auto ran = sql::run(db, sql);
    if (!ran) return std::unexpected(ran.error());
    return {};
}

// The copy without the thumbnail cache, written straight into `destination` (an empty file): the
// schema recreated, every table but the thumbnails' filled from the catalog read as one snapshot,
// then the indexes and triggers built over the copied rows. Answers the thumbnail rows left out.
// Copying the cache only to delete it again would cost several times the whole copy.
CatalogResult<int64_t> copy_without_thumbnails(sqlite3* source, const fs::path& destination,
                                               const CopyCancelCheck& cancel) {
    const char* file = sqlite3_db_filename(source, "main");
    if (file == nullptr || *file == '\0')
        return std::unexpected(CatalogError::sqlite("the catalog has no file to copy"));
    int64_t settings[4] = {0, 0, 0, 0};
    const char* queries[] = {"PRAGMA page_size", "PRAGMA auto_vacuum", "PRAGMA user_version",
                             "PRAGMA application_id"};
    for (size_t k = 0; k < 4; ++k) {
        auto value = sql::query_int(source, queries[k]);
        if (!value) return std::unexpected(value.error());
        settings[k] = *value;
    }
    auto left_out = sql::query_int(source, "SELECT count(*) FROM thumbnails");
    if (!left_out) return std::unexpected(left_out.error());

    // Opened as an absolute path: the connection takes URI file names (for the ATTACH below), and
    // a relative name that began with "file:" would otherwise be read as one.
    std::error_code ec;
    fs::path absolute = fs::absolute(destination, ec);
    if (ec) absolute = destination;
    auto dst = sql::open_db(absolute, sql::kOpenReadWrite);
    if (!dst) return std::unexpected(dst.error());
    sqlite3* db = dst->get();
    // The work file is private until it is verified, synced and named: no journal is needed to
    // undo a half-done step in it (a failure leaves an unnamed ".partial"). Defensive mode, which
    // refuses an unjournalled file, guards against statements from outside; this connection runs
    // only its own statements and the catalog's CREATE statements, one at a time.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    if (auto r = sql::exec(db, fmt::format("PRAGMA page_size = {}; PRAGMA auto_vacuum = {}; "
                                           "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF",
                                           settings[0], settings[1])
                                   .c_str());
        !r)
        return std::unexpected(r.error());
    if (auto r = sql::run(db, "ATTACH DATABASE ?1 AS src", sql::read_only_uri(file, false)); !r)
        return std::unexpected(r.error());

    auto copied = polled_copy(db, destination, cancel, [&]() -> CatalogResult<> {
        auto st = sql::Stmt::prepare(
            db,
            "SELECT type, name, sql FROM src.sqlite_schema WHERE sql IS NOT NULL AND name NOT "
            "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
        if (!st) return std::unexpected(st.error());
        if (auto r = sql::exec(db, "BEGIN"); !r) return r;  // one snapshot of the catalog
        auto entries =
            sql::collect<SchemaEntry>(*st, [](const sql::Stmt& s) -> CatalogResult<SchemaEntry> {
                auto type = s.text(0);
                if (!type) return std::unexpected(type.error());
                auto name = s.text(1);
                if (!name) return std::unexpected(name.error());
                auto text = s.text(2);
                if (!text) return std::unexpected(text.error());
                return SchemaEntry{std::move(*type), std::move(*name), std::move(*text)};
            });
        if (!entries) return std::unexpected(entries.error());
        for (const SchemaEntry& e : *entries) {
            if (e.type != "table") continue;
            if (auto r = run_one(db, e.sql); !r) return r;
            if (e.name == "thumbnails") continue;
            if (auto r = run_one(db, fmt::format("INSERT INTO main.{0} SELECT * FROM src.{0}",
                                                 quoted_name(e.name)));
                !r)
                return r;
        }
        auto sequence = sql::query_int(
            db, "SELECT count(*) FROM src.sqlite_schema WHERE name = 'sqlite_sequence'");
        if (!sequence) return std::unexpected(sequence.error());
        if (*sequence > 0) {
            if (auto r = run_one(db,
                                 "INSERT INTO main.sqlite_sequence SELECT * FROM "
                                 "src.sqlite_sequence");
                !r)
                return r;
        }
        for (const SchemaEntry& e : *entries) {
            if (e.type == "table") continue;
            if (auto r = run_one(db, e.sql); !r) return r;
        }
        if (auto r = sql::exec(db, fmt::format("PRAGMA main.user_version = {}; PRAGMA "
                                               "main.application_id = {}",
                                               settings[2], settings[3])
                                       .c_str());
            !r)
            return r;
        return sql::exec(db, "COMMIT");
    });
    if (!copied) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "DETACH DATABASE src", nullptr, nullptr, nullptr);
    if (!copied) return std::unexpected(copied.error());
    return *left_out;
}

// The verified copy shared by every backup entry point. The ".partial" file stays on disk from
// its creation on, whatever happens; neither it nor the target is ever written over.
CatalogResult<BackupReport> backup_copy(sqlite3* source, const fs::path& target,
                                        bool keep_thumbnails, const CopyCancelCheck& cancel,
                                        const StepHook& before_naming = {}) {
    if (something_at(target))
        return std::unexpected(CatalogError::backup_target_exists(path_text(target)));
    fs::path partial = partial_copy_path(target);
    if (something_at(partial))
        return std::unexpected(CatalogError::backup_target_exists(path_text(partial)));
    if (auto r = create_empty_file(partial); !r) return std::unexpected(r.error());

    auto before = count_images_folders(source);
    if (!before) return std::unexpected(before.error());
    BackupReport report;
    // A full disk is named by the backup the user asked for, not by its work name.
    const auto on_target_disk = [&target](CatalogError error) {
        if (error.disk_full()) error.file = path_text(target);
        return error;
    };
    if (keep_thumbnails) {
        if (auto r = vacuum_into(source, partial, cancel); !r)
            return std::unexpected(on_target_disk(std::move(r.error())));
    } else {
        auto left_out = copy_without_thumbnails(source, partial, cancel);
        if (!left_out) return std::unexpected(on_target_disk(std::move(left_out.error())));
        report.thumbnails_removed = *left_out;
    }
    {
        auto copy = sql::open_db(partial, sql::kOpenReadOnly);
        if (!copy) return std::unexpected(copy.error());
        auto copied = count_images_folders(copy->get());
        if (!copied) return std::unexpected(copied.error());
        report.images = copied->images;
        report.folders = copied->folders;
    }

    bool passes = report.images >= before->images && report.folders >= before->folders;
    if (!passes) {
        // The catalog may have lost rows while the copy was made: accept the smaller count.
        auto again = count_images_folders(source);
        if (!again) return std::unexpected(again.error());
        passes = report.images >= std::min(before->images, again->images) &&
                 report.folders >= std::min(before->folders, again->folders);
    }
    if (!passes)
        return std::unexpected(CatalogError::backup_count_mismatch(
            path_text(partial), report.images, report.folders, before->images, before->folders));

    if (cancel && !cancel(partial))
        return std::unexpected(CatalogError::canceled(
            fmt::format("the verified copy was left at {} and never took the backup's name",
                        path_text(partial))));

    // The verified bytes reach the disk before the copy takes its name (the move flushes the
    // folder): a power cut never leaves a named copy with missing pages.
    if (auto r = flush_file(partial); !r) return std::unexpected(r.error());
    if (before_naming) before_naming();
    if (auto moved = base::move_no_replace(partial, target); !moved) {
        if (moved.error().code == EEXIST)
            return std::unexpected(CatalogError::backup_target_exists(path_text(target)));
        return std::unexpected(io_error(partial, moved.error().code));
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return std::unexpected(io_error(target, errno));
    report.path = path_text(target);
    report.bytes = static_cast<uint64_t>(st.st_size);
    return report;
}

using Sample = std::vector<std::tuple<std::string, int64_t, std::string, std::vector<int64_t>>>;

// The first 64 photographs by id with rating, flag and collection ids.
CatalogResult<Sample> restore_sample(sqlite3* db) {
    auto st = sql::Stmt::prepare(db, "SELECT id, rating, flag FROM images ORDER BY id LIMIT 64");
    if (!st) return std::unexpected(st.error());
    auto members = sql::Stmt::prepare(
        db,
        "SELECT collection_id FROM collection_members WHERE image_id = ?1 ORDER BY collection_id");
    if (!members) return std::unexpected(members.error());
    Sample sample;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = st->text(0);
        if (!id) return std::unexpected(id.error());
        auto rating = st->int64(1);
        if (!rating) return std::unexpected(rating.error());
        auto flag = st->text(2);
        if (!flag) return std::unexpected(flag.error());
        members->reset();
        members->bind(1, *id);
        auto ids = sql::collect<int64_t>(*members, [](const sql::Stmt& s) { return s.int64(0); });
        if (!ids) return std::unexpected(ids.error());
        sample.emplace_back(std::move(*id), *rating, std::move(*flag), std::move(*ids));
    }
    return sample;
}

}  // namespace

fs::path partial_copy_path(const fs::path& target) {
    fs::path name = target.filename();
    return target.parent_path() / (name.native() + ".partial");
}

CatalogResult<BackupReport> Catalog::backup_to(const fs::path& target, bool keep_thumbnails,
                                               const CopyCancelCheck& cancel,
                                               const StepHook& before_naming) {
    fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(io_error(parent, ec.value()));
    }
    return backup_copy(db_, target, keep_thumbnails, cancel, before_naming);
}

CatalogResult<BackupReport> Catalog::backup_to_uncancellable(const fs::path& target,
                                                             bool keep_thumbnails) {
    return backup_to(target, keep_thumbnails, {});
}

CatalogResult<BackupReport> Catalog::backup_direct(const fs::path& target, bool keep_thumbnails,
                                                   const StepHook& before_naming) {
    return backup_copy(db_, target, keep_thumbnails, {}, before_naming);
}

CatalogResult<BackupReport> backup_catalog_file(const fs::path& source, const fs::path& target,
                                                bool keep_thumbnails) {
    // No CREATE flag: backing up a path that holds no file must not leave an empty one there.
    auto db = sql::open_db(source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(db.error());
    sqlite3_exec(db->get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    return backup_copy(db->get(), target, keep_thumbnails, {});
}

CatalogResult<CatalogVerifyReport> verify_catalog_file(const fs::path& path) {
    auto db = sql::open_db(path, sql::kOpenReadOnly);
    if (!db) return std::unexpected(db.error());
    sqlite3_db_config(db->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    auto version = sql::user_version(db->get());
    if (!version) return std::unexpected(version.error());
    if (*version > kCurrentSchemaVersion)
        return std::unexpected(CatalogError::schema_too_new(*version));
    if (*version < kCurrentSchemaVersion)
        return std::unexpected(CatalogError::schema_too_old(*version));
    auto check = sql::first_row_text(db->get(), "PRAGMA integrity_check");
    if (!check) return std::unexpected(check.error());
    if (*check != "ok") return std::unexpected(CatalogError::not_a_catalog(*check));
    auto st = sql::Stmt::prepare(db->get(), "SELECT id, path, trashed FROM images ORDER BY id");
    if (!st) return std::unexpected(st.error());
    auto images =
        sql::collect<VerifiedImage>(*st, [](const sql::Stmt& s) -> CatalogResult<VerifiedImage> {
            auto id = s.text(0);
            if (!id) return std::unexpected(id.error());
            auto p = s.text(1);
            if (!p) return std::unexpected(p.error());
            auto trashed = s.int64(2);
            if (!trashed) return std::unexpected(trashed.error());
            return VerifiedImage{std::move(*id), std::move(*p), *trashed != 0};
        });
    if (!images) return std::unexpected(images.error());
    return CatalogVerifyReport{kCurrentSchemaVersion, std::move(*images)};
}

CatalogResult<> restore_catalog_copy(const fs::path& source, const fs::path& destination,
                                     const CopyCancelCheck& cancel) {
    auto src = sql::open_db(source, sql::kOpenReadOnly);
    if (!src) return std::unexpected(src.error());
    sqlite3_db_config(src->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (auto r = create_empty_file(destination); !r) return std::unexpected(r.error());
    auto source_sample = restore_sample(src->get());
    if (!source_sample) return std::unexpected(source_sample.error());
    auto source_version = sql::user_version(src->get());
    if (!source_version) return std::unexpected(source_version.error());
    if (auto r = vacuum_into(src->get(), destination, cancel); !r) return r;

    auto dst = sql::open_db(destination, sql::kOpenReadOnly);
    if (!dst) return std::unexpected(dst.error());
    auto dest_version = sql::user_version(dst->get());
    if (!dest_version) return std::unexpected(dest_version.error());
    bool same = *dest_version == *source_version;
    if (same) {
        auto dest_sample = restore_sample(dst->get());
        if (!dest_sample) return std::unexpected(dest_sample.error());
        same = *dest_sample == *source_sample;
    }
    if (!same)
        return std::unexpected(CatalogError::damaged(
            path_text(destination),
            "restore verification failed: schema version, ratings, flags or collection membership "
            "differ"));
    if (cancel && !cancel(destination))
        return std::unexpected(CatalogError::canceled(
            fmt::format("the unfinished copy was left at {}", path_text(destination))));
    if (auto r = flush_file(destination); !r) return r;
    return flush_folder_of(destination);
}

CatalogResult<CatalogFileCounts> Catalog::counts() {
    CatalogFileCounts c;
    int64_t* fields[] = {&c.images, &c.folders, &c.collections};
    const char* queries[] = {"SELECT COUNT(*) FROM images", "SELECT COUNT(*) FROM folders",
                             "SELECT COUNT(*) FROM collections"};
    for (size_t k = 0; k < 3; ++k) {
        auto n = sql::query_int(db_, queries[k]);
        if (!n) return std::unexpected(n.error());
        *fields[k] = *n;
    }
    return c;
}

CatalogResult<CatalogStats> Catalog::stats() {
    auto c = counts();
    if (!c) return std::unexpected(c.error());
    CatalogStats s;
    s.images = c->images;
    s.folders = c->folders;
    s.collections = c->collections;
    int64_t page_size = 0, page_count = 0;
    struct Query {
        const char* sql;
        int64_t* into;
    };
    const Query queries[] = {
        {"SELECT COALESCE(SUM(LENGTH(data)), 0) FROM thumbnails", &s.thumbnail_bytes},
        {"SELECT COUNT(*) FROM thumbnails", &s.thumbnails},
        {"SELECT COUNT(*) FROM images WHERE hidden = 1", &s.hidden},
        {"PRAGMA page_size", &page_size},
        {"PRAGMA page_count", &page_count},
    };
    for (const Query& q : queries) {
        auto n = sql::query_int(db_, q.sql);
        if (!n) return std::unexpected(n.error());
        *q.into = *n;
    }
    s.database_bytes = page_size * page_count;
    return s;
}

int64_t irreplaceable_bytes(const CatalogStats& stats) {
    int64_t d = stats.database_bytes - stats.thumbnail_bytes;
    return d > 0 ? d : 0;
}

}  // namespace tervix::catalog
