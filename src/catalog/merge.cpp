// Merging another catalog file into the open catalog, all or nothing.

#include <sys/stat.h>

#include <atomic>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/sql.h"
#include "catalog/transaction.h"

namespace tervix::catalog {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRolledBack = "the merge was rolled back, so nothing was added";

// A read-only URI for ATTACH: every byte outside the unreserved set and "/" is percent-encoded,
// so no character of the path can add URI parameters.
std::string read_only_uri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    uri += "?mode=ro";
    return uri;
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
    // Sources older than the columns they lack contribute 0 for them.
    const char* edited = version >= 4 ? "si.edited" : "0";
    const char* hidden = version >= 7 ? "si.hidden" : "0";
    const char* trashed = version >= 13 ? "si.trashed" : "0";
    return fmt::format(
        "INSERT OR IGNORE INTO images (id, path, file_name, extension, folder_id, rating, flag,\n"
        "    width, height, added_at, edited, hidden, trashed)\n"
        "SELECT si.id, si.path, si.file_name, si.extension,\n"
        "    (SELECT f.id FROM folders f JOIN src.folders sf ON sf.path = f.path WHERE sf.id = "
        "si.folder_id),\n"
        "    si.rating, si.flag, si.width, si.height, si.added_at, {}, {}, {}\n"
        "FROM src.images si",
        edited, hidden, trashed);
}

}  // namespace

CatalogResult<MergeSummary> Catalog::merge_from(const fs::path& source,
                                                const MergeCancelCheck& cancel,
                                                const MergeProgress& progress) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return std::unexpected(CatalogError::not_a_catalog(path_text(source)));
    int64_t version = 0;
    {
        auto probe = sql::open_db(source, sql::kOpenReadOnly);
        if (!probe) return std::unexpected(probe.error());
        sqlite3_db_config(probe->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        auto v = sql::user_version(probe->get());
        if (!v || *v < 1) return std::unexpected(CatalogError::not_a_catalog(path_text(source)));
        if (*v > kCurrentSchemaVersion) return std::unexpected(CatalogError::schema_too_new(*v));
        version = *v;
    }

    if (auto r = sql::run(db_, "ATTACH DATABASE ?1 AS src", read_only_uri(path_text(source))); !r)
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
