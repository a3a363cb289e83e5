// Merging another catalog file into the open catalog, all or nothing.

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/sql.h"
#include "catalog/transaction.h"

namespace tervix::catalog {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kOldestImportableVersion = 7;
constexpr const char* kRolledBack = "the merge was rolled back, so nothing was added";

// What tells a source file that nobody wrote from one that changed: its identity and size, its
// modification time, and whether a journal of any kind lies beside it.
struct SourceSnapshot {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    bool companions = false;

    bool operator==(const SourceSnapshot& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               companions == o.companions;
    }
};

std::optional<SourceSnapshot> snapshot_of(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::nullopt;
    SourceSnapshot s{st.st_dev, st.st_ino, st.st_size, st.st_mtim, false};
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        struct stat companion {};
        if (::lstat((source.native() + suffix).c_str(), &companion) == 0) s.companions = true;
    }
    return s;
}

struct MergeProgressContext {
    const MergeCancelCheck* cancel;
    std::atomic<bool> interrupted{false};
};

int merge_progress(void* raw) {
    auto* ctx = static_cast<MergeProgressContext*>(raw);
    if (!(*ctx->cancel)()) return 0;
    ctx->interrupted.store(true);
    return 1;
}

// One copy step: the source table it examines (empty for none) and its statement.
struct CopyStep {
    std::string table;
    std::string sql;
    int64_t* added;  // where the changed rows are recorded, or null
};

std::string images_step_sql(int64_t version) {
    // Sources older than the trashed mark contribute 0 for it.
    const char* trashed = version >= 13 ? "si.trashed" : "0";
    return fmt::format(
        "INSERT OR IGNORE INTO images (id, path, file_name, extension, folder_id, rating, flag,\n"
        "    width, height, added_at, edited, hidden, trashed)\n"
        "SELECT si.id, si.path, si.file_name, si.extension,\n"
        "    (SELECT f.id FROM folders f JOIN src.folders sf ON sf.path = f.path WHERE sf.id = "
        "si.folder_id),\n"
        "    si.rating, si.flag, si.width, si.height, si.added_at, si.edited, si.hidden, {}\n"
        "FROM src.images si",
        trashed);
}

}  // namespace

CatalogResult<MergeSummary> Catalog::merge_from(const fs::path& source,
                                                const MergeCancelCheck& cancel,
                                                const MergeProgress& progress,
                                                const StepHook& before_commit) {
    const std::optional<SourceSnapshot> before = snapshot_of(source);
    if (!before) return std::unexpected(CatalogError::not_a_catalog(path_text(source)));
    // A file with a journal beside it is being written (or was, by a program that stopped): read
    // it through the journal with the usual locks, which creates nothing new. A file alone is read
    // as it stands, and checked for change before the merge commits.
    const bool immutable = !before->companions;
    const std::string uri = sql::read_only_uri(source, immutable);
    int64_t version = 0;
    {
        auto probe = sql::open_db(fs::path(uri), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        if (!probe) return std::unexpected(probe.error());
        sqlite3_db_config(probe->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        auto v = sql::user_version(probe->get());
        if (!v || *v < 1) return std::unexpected(CatalogError::not_a_catalog(path_text(source)));
        if (*v > kCurrentSchemaVersion) return std::unexpected(CatalogError::schema_too_new(*v));
        // The steps read columns (edited, hidden) that catalogs gained up to version 7.
        if (*v < kOldestImportableVersion)
            return std::unexpected(CatalogError::too_old_to_import(*v));
        version = *v;
    }

    if (auto r = sql::run(db_, "ATTACH DATABASE ?1 AS src", uri); !r)
        return std::unexpected(r.error());

    MergeProgressContext ctx{&cancel};
    if (cancel) sqlite3_progress_handler(db_, sql::kProgressPeriod, merge_progress, &ctx);

    MergeSummary summary;
    std::vector<CopyStep> steps = {
        {"folders", "INSERT OR IGNORE INTO folders (path) SELECT path FROM src.folders",
         &summary.folders_added},
        {"images", images_step_sql(version), &summary.images_added},
        {"collections",
         "INSERT OR IGNORE INTO collections (name, graph_id)\nSELECT name, graph_id FROM "
         "src.collections",
         &summary.collections_added},
        {"collection_members",
         "INSERT OR IGNORE INTO collection_members (collection_id, image_id)\n"
         "SELECT (SELECT c.id FROM collections c JOIN src.collections sc ON sc.name = c.name\n"
         "        WHERE sc.id = scm.collection_id), scm.image_id\n"
         "FROM src.collection_members scm WHERE scm.image_id IN (SELECT id FROM images)",
         nullptr},
    };
    if (version >= 16)
        steps.push_back(
            {"",
             "UPDATE images SET link_group = (SELECT si.link_group FROM src.images si WHERE "
             "si.id = images.id)\n"
             "WHERE link_group IS NULL AND id IN (SELECT id FROM src.images WHERE "
             "link_group IS NOT NULL)",
             nullptr});
    if (version >= 11)
        steps.push_back(
            {"keywords",
             "INSERT OR IGNORE INTO keywords (image_id, keyword) SELECT image_id, keyword "
             "FROM src.keywords WHERE image_id IN (SELECT id FROM images)",
             nullptr});
    steps.push_back(
        {"thumbnails",
         "INSERT OR IGNORE INTO thumbnails (image_id, kind, data, updated_at) SELECT "
         "image_id, kind, data, updated_at FROM src.thumbnails WHERE image_id IN (SELECT "
         "id FROM images)",
         nullptr});

    auto count_src = [&](std::string_view table) {
        return sql::query_int(db_, fmt::format("SELECT count(*) FROM src.{}", table));
    };

    CatalogResult<MergeSummary> outcome = [&]() -> CatalogResult<MergeSummary> {
        int64_t total = 0;
        for (const CopyStep& step : steps) {
            if (step.table.empty()) continue;
            auto n = count_src(step.table);
            if (!n) return std::unexpected(n.error());
            total += *n;
        }
        return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<MergeSummary> {
            int64_t examined = 0, added = 0;
            for (const CopyStep& step : steps) {
                if (cancel && cancel()) return std::unexpected(CatalogError::canceled(kRolledBack));
                int64_t rows = 0;
                if (!step.table.empty()) {
                    auto n = count_src(step.table);
                    if (!n) return std::unexpected(n.error());
                    rows = *n;
                }
                auto changed = sql::run(db_, step.sql);
                if (!changed) return std::unexpected(changed.error());
                if (step.added) *step.added = *changed;
                if (step.table.empty()) continue;  // the link-group step reports no progress
                examined += rows;
                added += *changed;
                if (progress) progress(examined, added, total);
            }
            auto source_images = count_src("images");
            if (!source_images) return std::unexpected(source_images.error());
            summary.images_skipped = *source_images - summary.images_added;
            if (immutable && snapshot_of(source) != before)
                return std::unexpected(CatalogError::sqlite(
                    fmt::format("{} changed while it was read; nothing was added, import it again",
                                path_text(source))));
            if (before_commit) before_commit();
            return summary;
        });
    }();

    if (cancel) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (!outcome && outcome.error().kind != CatalogError::Kind::Canceled && ctx.interrupted.load())
        outcome = std::unexpected(CatalogError::canceled(kRolledBack));
    sqlite3_exec(db_, "DETACH DATABASE src", nullptr, nullptr, nullptr);
    return outcome;
}

}  // namespace tervix::catalog
