/*
 * Reads and changes SQLite files over connections of their own, opened and closed within each
 * call, and builds the SQL that fills a catalog. The builders only return text, to be run by the
 * caller: the fill comes first, because the spread works on the ids, file names and folder that
 * the fill enters. Both connections wait on a busy lock rather than failing at once.
 */
#include "support/sqlite_file.h"

#include <sqlite3.h>

#include <fmt/core.h>

#include <string_view>

#include "support/wait.h"

namespace tervix::test_support {
namespace {

// A write of the program under test ends well within the hang bound; only a lock that is never
// let go reaches it.
constexpr int kBusyWaitMs =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit).count());

}  // namespace

std::string sqlite_query_text(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out = "<unreadable>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A running program may hold the catalog's write lock for a moment: wait it out.
        sqlite3_busy_timeout(db, kBusyWaitMs);
        sqlite3_stmt* st = nullptr;
        // Only the first statement in `sql` is compiled; the rest is ignored.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            if (sqlite3_step(st) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(st, 0);
                // The text belongs to the statement, so it is copied before the finalize below.
                out = text ? reinterpret_cast<const char*>(text) : "NULL";
            } else {
                out = "<no row>";
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

std::string sqlite_exec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        // A failed open can still hand back a handle that has to be released.
        sqlite3_close(db);
        return "the file does not open";
    }
    sqlite3_busy_timeout(db, kBusyWaitMs);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // `err` may be null even on failure, so the general text for the code stands in. The message
    // is copied before `err` is freed.
    std::string message = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    sqlite3_close(db);
    return message;
}

// Each recursion counts k from 0: with 3 images it yields 0, 1, 2, giving img_000000 to img_000002
// with ratings 0, 1, 2. The row k = 0 exists whatever the limit, so the thumbnails need their own
// `> 0` condition to add none. The checkpoint follows COMMIT because it cannot run inside the
// transaction.
std::string catalog_fill_sql(int images, int thumbs, int thumb_bytes) {
    constexpr std::string_view kTemplate = R"(
BEGIN;
INSERT INTO folders(id, path) VALUES (1, '/photos');
WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < @IMAGES)
INSERT INTO images(id, path, file_name, extension, folder_id, rating, added_at)
  SELECT printf('img_%06d', k), printf('/photos/p%06d.jpg', k), printf('p%06d.jpg', k), 'jpg', 1,
         k % 6, 1700000000 FROM n;
WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < @THUMBS)
INSERT INTO thumbnails(image_id, kind, data, updated_at)
  SELECT printf('img_%06d', k), 'embedded', randomblob(@BYTES), 1700000000 FROM n WHERE @THUMBS > 0;
INSERT INTO collections(id, name) VALUES (1, 'best');
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)";
    std::string sql(kTemplate);
    const std::pair<std::string_view, int> values[] = {
        {"@IMAGES", images}, {"@THUMBS", thumbs}, {"@BYTES", thumb_bytes}};
    for (const auto& [name, value] : values) {
        // The search repeats because a name can occur more than once, as @THUMBS does; it ends
        // because the digits put in never contain a name.
        for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name)) {
            sql.replace(at, name.size(), std::to_string(value));
        }
    }
    return sql;
}

// The number of a photograph is read back from its id: with 3 folders, img_000007 gives 7, and 7 %
// 3 = 1 puts it at /photos/f0001/p000007.jpg. The folders are inserted first so that the update
// can look up their ids. Keywords are a cross join, so 100 photographs with 5 keywords make 500
// rows.
std::string catalog_spread_sql(int folders, int keywords) {
    return fmt::format(R"(
BEGIN;
WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < {0})
INSERT INTO folders(path) SELECT printf('/photos/f%04d', k) FROM n;
UPDATE images SET
  folder_id = (SELECT f.id FROM folders f
               WHERE f.path = printf('/photos/f%04d', CAST(substr(images.id, 5) AS INTEGER) % {0})),
  path = printf('/photos/f%04d/%s', CAST(substr(id, 5) AS INTEGER) % {0}, file_name)
  WHERE folder_id = 1;
WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < {1})
INSERT INTO keywords(image_id, keyword) SELECT i.id, printf('kw%d', n.k) FROM images i, n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)",
                       folders, keywords);
}

}  // namespace tervix::test_support
