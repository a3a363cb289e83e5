// Folders: adding, listing, hiding, removing and moving folder trees.

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/rows.h"
#include "catalog/sql.h"
#include "catalog/transaction.h"

namespace tervix::catalog {

namespace fs = std::filesystem;

namespace {

// Expects the id in column 0 and the path in column 1, so each query that uses this reader must
// select them in that order.
CatalogResult<FolderRef> folder_ref_from_row(const sql::Stmt& st) {
    auto id = st.int64(0);
    if (!id) return std::unexpected(id.error());
    auto path = st.text(1);
    if (!path) return std::unexpected(path.error());
    return FolderRef{*id, std::move(*path)};
}

// Reads the first two columns through folder_ref_from_row, then last_opened and the photograph
// count from columns 2 and 3. The column order in kFolderSummaryColumns must stay in step with
// this.
CatalogResult<FolderSummary> folder_summary_from_row(const sql::Stmt& st) {
    auto ref = folder_ref_from_row(st);
    if (!ref) return std::unexpected(ref.error());
    auto opened = st.int64(2);
    if (!opened) return std::unexpected(opened.error());
    auto count = st.int64(3);
    if (!count) return std::unexpected(count.error());
    return FolderSummary{ref->id, std::move(ref->path), *opened, *count};
}

// Runs a query without parameters and collects its text results; the path must be the first column
// selected.
CatalogResult<std::vector<std::string>> path_list(sqlite3* db, std::string_view sql) {
    auto st = sql::Stmt::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    return sql::collect<std::string>(*st, sql::text0);
}

// The folders' ids as a JSON array, bound where a statement covers a whole scope at once
// ("... IN (SELECT value FROM json_each(?1))").
std::string folder_id_array(const std::vector<FolderRef>& folders) {
    // Folders 3 and 7 give "[3,7]". An empty list gives "[]", which json_each expands to no rows,
    // so a statement bound to it matches nothing. The ids are integers and need no quoting.
    std::string ids = "[";
    for (const FolderRef& f : folders) {
        // A length of 1 means only the bracket is there, so no comma goes before the first id.
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(f.id);
    }
    ids += ']';
    return ids;
}

// The photographs of the folders whose trashed mark is `trashed`, one count per folder on one
// statement prepared for the call, summed; the first failing count is the error.
CatalogResult<int64_t> photographs_in(sqlite3* db, const std::vector<FolderRef>& folders,
                                      bool trashed) {
    auto st = sql::Stmt::prepare(db, trashed ? "SELECT COUNT(*) FROM images WHERE folder_id = ?1 "
                                               "AND trashed = 1"
                                             : "SELECT COUNT(*) FROM images WHERE folder_id = ?1 "
                                               "AND trashed = 0");
    if (!st) return std::unexpected(st.error());
    int64_t total = 0;
    for (const FolderRef& f : folders) {
        // The previous pass left the statement on its row; it has to be reset before the next
        // folder id is bound.
        st->reset();
        st->bind(1, f.id);
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // COUNT(*) without GROUP BY yields one row even for a folder with no photographs, so a
        // missing row is reported as an error and not taken as zero.
        if (!*row) return std::unexpected(CatalogError::sqlite("query returned no rows"));
        auto n = st->int64(0);
        if (!n) return std::unexpected(n.error());
        total += *n;
    }
    return total;
}

// Shared start of the folder summary queries; callers append their own WHERE, GROUP BY and ORDER
// BY. Keeping the trashed test in the join leaves folders without live photographs in the result
// with a count of 0. GROUP BY f.id is required, or the count would collapse all folders into one
// row.
constexpr std::string_view kFolderSummaryColumns =
    "SELECT f.id, f.path, f.last_opened, COUNT(i.id)\n"
    "    FROM folders f LEFT JOIN images i ON i.folder_id = f.id AND i.trashed = 0\n";

}  // namespace

// Adds the folder, or brings a hidden one back into view if its path is already known, and gives
// its id in both cases.
CatalogResult<int64_t> Catalog::upsert_folder(const fs::path& path) {
    std::string text = path_text(path);
    if (auto r = sql::run(*cache_,
                          "INSERT INTO folders (path) VALUES (?1) ON CONFLICT(path) DO UPDATE SET "
                          "hidden = 0",
                          text);
        !r)
        return std::unexpected(r.error());
    // The id is looked up by path because SQLite's last insert id is not updated when the upsert
    // takes its DO UPDATE branch.
    auto id = folder_id_by_path(path);
    if (!id) return std::unexpected(id.error());
    // The row was just written, so not finding it is treated as a database error, not as an
    // ordinary absence.
    if (!*id) return std::unexpected(CatalogError::sqlite("query returned no rows"));
    return **id;
}

// Keeps two outcomes apart: an error means the query failed, while an empty optional means it
// worked and no folder has this path. Callers must check both layers before using the id.
CatalogResult<std::optional<int64_t>> Catalog::folder_id_by_path(const fs::path& path) {
    auto st = cache_->borrow("SELECT id FROM folders WHERE path = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, path_text(path));
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<int64_t>{};
    auto id = st->int64(0);
    if (!id) return std::unexpected(id.error());
    return std::optional<int64_t>(*id);
}

// Hidden folders are included, unlike in recent_folders and picked_folders.
CatalogResult<std::vector<FolderRef>> Catalog::list_folders() {
    auto st = sql::Stmt::prepare(db_, "SELECT id, path FROM folders ORDER BY path");
    if (!st) return std::unexpected(st.error());
    return sql::collect<FolderRef>(*st, folder_ref_from_row);
}

// Folders opened in the same second have equal last_opened values; the path then settles the order
// so the list stays stable.
CatalogResult<std::vector<FolderSummary>> Catalog::recent_folders() {
    auto st = sql::Stmt::prepare(db_, std::string(kFolderSummaryColumns) +
                                          "    WHERE f.hidden = 0 GROUP BY f.id\n"
                                          "    ORDER BY f.last_opened DESC, f.path");
    if (!st) return std::unexpected(st.error());
    return sql::collect<FolderSummary>(*st, folder_summary_from_row);
}

// Only folders with a picked_at above zero qualify, newest first. A negative limit means no limit
// to SQLite, and 0 gives an empty list.
CatalogResult<std::vector<FolderSummary>> Catalog::picked_folders(int64_t limit) {
    auto st =
        sql::Stmt::prepare(db_, std::string(kFolderSummaryColumns) +
                                    "    WHERE f.picked_at > 0 AND f.hidden = 0 GROUP BY f.id\n"
                                    "    ORDER BY f.picked_at DESC, f.path LIMIT ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, limit);
    return sql::collect<FolderSummary>(*st, folder_summary_from_row);
}

// An unknown id is not an error here; the change count of 0 is the only sign of it.
CatalogResult<int64_t> Catalog::set_folder_last_opened(int64_t folder_id) {
    return sql::run(db_, "UPDATE folders SET last_opened = ?2 WHERE id = ?1", folder_id,
                    sql::now_seconds());
}

CatalogResult<int64_t> Catalog::set_folder_picked_at(int64_t folder_id) {
    return sql::run(db_, "UPDATE folders SET picked_at = ?2 WHERE id = ?1", folder_id,
                    sql::now_seconds());
}

// Loads every folder, hidden ones too, and lets path_at_or_under decide in C++ which belong to the
// tree. The result has no defined order, and its cost grows with the whole catalog, not with the
// size of the tree.
CatalogResult<std::vector<FolderRef>> Catalog::folders_at_or_under(const fs::path& path) {
    std::string base = path_text(path);
    auto st = sql::Stmt::prepare(db_, "SELECT id, path FROM folders");
    if (!st) return std::unexpected(st.error());
    auto all = sql::collect<FolderRef>(*st, folder_ref_from_row);
    if (!all) return all;
    std::vector<FolderRef> out;
    for (FolderRef& f : *all)
        if (path_at_or_under(f.path, base)) out.push_back(std::move(f));
    return out;
}

// Turns a path into the folders an operation covers: the whole tree, or with only set, at most the
// one folder with exactly this path. An unknown path gives an empty list, not an error.
CatalogResult<std::vector<FolderRef>> Catalog::folder_scope(const fs::path& path, bool only) {
    if (!only) return folders_at_or_under(path);
    auto id = folder_id_by_path(path);
    if (!id) return std::unexpected(id.error());
    std::vector<FolderRef> out;
    if (*id) out.push_back(FolderRef{**id, path_text(path)});
    return out;
}

// Hides the folder and its catalogued subfolders. The insert comes first so that a folder the
// catalog has never seen is also remembered as hidden; an existing row is left alone there and
// gets its mark in the loop.
CatalogResult<int64_t> Catalog::hide_folder(const fs::path& path) {
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<int64_t> {
        if (auto r =
                sql::run(db_,
                         "INSERT INTO folders (path, hidden) VALUES (?1, 1) ON CONFLICT(path) DO "
                         "NOTHING",
                         path_text(path));
            !r)
            return std::unexpected(r.error());
        auto under = folders_at_or_under(path);
        if (!under) return std::unexpected(under.error());
        for (const FolderRef& f : *under)
            if (auto r = sql::run(db_, "UPDATE folders SET hidden = 1 WHERE id = ?1", f.id); !r)
                return std::unexpected(r.error());
        // Counts the folders in the tree, including those that were hidden before the call.
        return static_cast<int64_t>(under->size());
    });
}

// Clears the mark on the photographs of this one folder; subfolders and the folder's own hidden
// mark are untouched. Testing hidden = 1 keeps photographs already visible out of the returned
// count.
CatalogResult<int64_t> Catalog::unhide_folder_images(const fs::path& path) {
    return sql::run(db_,
                    "UPDATE images SET hidden = 0 WHERE hidden = 1 AND folder_id IN "
                    "(SELECT id FROM folders WHERE path = ?1)",
                    path_text(path));
}

// Returns the number of folders removed, then the number of photographs. It deletes catalog rows
// only and does not touch files on disk.
CatalogResult<std::pair<int64_t, int64_t>> Catalog::remove_folder(const fs::path& path, bool only) {
    using Answer = std::pair<int64_t, int64_t>;
    auto scope = folder_scope(path, only);
    if (!scope) return std::unexpected(scope.error());
    // Nothing matches the path, so no transaction is opened.
    if (scope->empty()) return Answer(0, 0);
    // The scope's folder ids as one JSON array bound to each statement: every table is deleted
    // from in one pass over its own key order, where a statement per folder would visit the pages
    // of the dependent tables (keyed by image id, unrelated to folders) once per folder.
    const std::string ids = folder_id_array(*scope);
    constexpr std::string_view kScopeImages =
        "SELECT id FROM images WHERE folder_id IN (SELECT value FROM json_each(?1))";
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<Answer> {
        // The dependent tables must be emptied before images, because the subquery finds their
        // rows through images. Once the photographs were deleted it would return no ids, and the
        // dependent rows would be left behind.
        for (std::string_view table : kImageDependentTables) {
            // A table name cannot be a bound parameter, so it is formatted in from the fixed list,
            // while the ids stay bound as ?1 inside the nested query.
            if (auto r = sql::run(
                    db_, fmt::format("DELETE FROM {} WHERE image_id IN ({})", table, kScopeImages),
                    ids);
                !r)
                return std::unexpected(r.error());
        }
        auto images = sql::run(
            db_, "DELETE FROM images WHERE folder_id IN (SELECT value FROM json_each(?1))", ids);
        if (!images) return std::unexpected(images.error());
        if (auto r = sql::run(
                db_, "DELETE FROM folders WHERE id IN (SELECT value FROM json_each(?1))", ids);
            !r)
            return std::unexpected(r.error());
        return Answer(static_cast<int64_t>(scope->size()), *images);
    });
}

// Rewrites the stored paths of a folder tree that now lives elsewhere, keeping every id, so data
// tied to a photograph or folder by id stays attached. It changes the catalog only and moves no
// files.
CatalogResult<std::pair<int64_t, int64_t>> Catalog::relocate_folder(const fs::path& from,
                                                                    const fs::path& to) {
    using Answer = std::pair<int64_t, int64_t>;
    using Pair = std::pair<std::string, std::string>;
    std::string old_text = path_text(from);
    std::string new_text = path_text(to);
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<Answer> {
        auto folders = folders_at_or_under(from);
        if (!folders) return std::unexpected(folders.error());
        for (const FolderRef& f : *folders) {
            auto moved = rebase_path(f.path, old_text, new_text);
            // No rebased path means this row does not belong to the moved tree, so it keeps its
            // path.
            if (!moved) continue;
            if (auto r = sql::run(db_, "UPDATE folders SET path = ?2 WHERE id = ?1", f.id, *moved);
                !r)
                return std::unexpected(r.error());
        }
        // Comparing with substr treats % and _ in a path as plain characters, which LIKE would
        // not. It is only a textual prefix test: moving /p/trip also selects /p/trip2/a.jpg, so
        // rebase_path has the final say on each candidate.
        auto st = sql::Stmt::prepare(
            db_, "SELECT id, path FROM images WHERE substr(path, 1, length(?1)) = ?1");
        if (!st) return std::unexpected(st.error());
        st->bind(1, old_text);
        // All candidates are read into memory first, so the updates below do not change the table
        // while a SELECT is still walking it.
        auto candidates = sql::collect<Pair>(*st, id_path_from_row);
        if (!candidates) return std::unexpected(candidates.error());
        int64_t images = 0;
        for (const Pair& c : *candidates) {
            auto moved = rebase_path(c.second, old_text, new_text);
            if (!moved) continue;
            if (auto r =
                    sql::run(db_, "UPDATE images SET path = ?2 WHERE id = ?1", c.first, *moved);
                !r)
                return std::unexpected(r.error());
            // Counts only the rows rewritten, not every candidate the prefix test selected.
            ++images;
        }
        return Answer(static_cast<int64_t>(folders->size()), images);
    });
}

// Finds other catalogued folders whose last path component matches this one's. LIKE ignores ASCII
// case by default, so /a/Trips finds /b/trips, but not /b/MyTrips, because the pattern requires a
// separator before the name. The path itself is excluded by an exact comparison, while a spelling
// that differs only in case is still returned.
CatalogResult<std::vector<std::string>> Catalog::same_name_folder_paths(const fs::path& path) {
    std::string text = path_text(path);
    std::string escaped;
    for (char c : file_name_of(text)) {
        // Puts ! before LIKE's wildcards and before ! itself, so 50%_a becomes 50!%!_a and matches
        // literally. Using ! as the escape character leaves the backslash free to act as a plain
        // separator in the second pattern.
        if (c == '!' || c == '%' || c == '_') escaped += '!';
        escaped += c;
    }
    auto st = sql::Stmt::prepare(db_,
                                 "SELECT path FROM folders WHERE path <> ?1 AND (path = ?1 COLLATE "
                                 "NOCASE OR path LIKE ?2 ESCAPE '!' OR path LIKE ?3 ESCAPE '!')");
    if (!st) return std::unexpected(st.error());
    st->bind_all(text, "%/" + escaped, "%\\" + escaped);
    return sql::collect<std::string>(*st, sql::text0);
}

// Gives the number of folders in the scope, then the number of their photographs that are not
// trashed. An unknown path gives two zeros.
CatalogResult<std::pair<int64_t, int64_t>> Catalog::folder_image_count(const fs::path& path,
                                                                       bool only) {
    auto scope = folder_scope(path, only);
    if (!scope) return std::unexpected(scope.error());
    auto kept = photographs_in(db_, *scope, false);
    if (!kept) return std::unexpected(kept.error());
    return std::pair(static_cast<int64_t>(scope->size()), *kept);
}

// Can cover a whole tree, while trashed_count_under_path looks at a single folder.
CatalogResult<int64_t> Catalog::folder_trashed_count(const fs::path& path, bool only) {
    auto scope = folder_scope(path, only);
    if (!scope) return std::unexpected(scope.error());
    return photographs_in(db_, *scope, true);
}

// Despite the name, only photographs directly in the folder with exactly this path are counted.
// Trashed ones are included if they are also hidden, and an unknown path gives 0.
CatalogResult<int64_t> Catalog::hidden_count_under_path(const fs::path& path) {
    return sql::query_int(db_,
                          "SELECT COUNT(*) FROM images i JOIN folders f ON f.id = i.folder_id "
                          "WHERE f.path = ?1 AND i.hidden = 1",
                          path_text(path));
}

// Matches the exact path as well, so photographs in subfolders are not counted.
CatalogResult<int64_t> Catalog::trashed_count_under_path(const fs::path& path) {
    return sql::query_int(db_,
                          "SELECT COUNT(*) FROM images i JOIN folders f ON f.id = i.folder_id "
                          "WHERE f.path = ?1 AND i.trashed = 1",
                          path_text(path));
}

// The join yields one row per trashed photograph; DISTINCT reduces a folder with three of them to
// a single entry.
CatalogResult<std::vector<std::string>> Catalog::folders_with_trashed() {
    return path_list(db_,
                     "SELECT DISTINCT f.path FROM folders f JOIN images i ON i.folder_id = f.id "
                     "WHERE i.trashed = 1 ORDER BY f.path");
}

// Does not look at the trashed or hidden marks, so a folder whose only edited photograph is
// trashed is still listed.
CatalogResult<std::vector<std::string>> Catalog::folders_with_edited() {
    return path_list(db_,
                     "SELECT DISTINCT f.path FROM folders f JOIN images i ON i.folder_id = f.id "
                     "WHERE i.edited = 1 ORDER BY f.path");
}

// Goes by the hidden mark on photographs. A folder that is hidden itself appears here only if it
// also holds a hidden photograph.
CatalogResult<std::vector<std::string>> Catalog::folders_with_hidden() {
    return path_list(db_,
                     "SELECT DISTINCT f.path FROM folders f JOIN images i ON i.folder_id = f.id "
                     "WHERE i.hidden = 1 ORDER BY f.path");
}

// Goes by the mark on the folder itself, not on its photographs. The query needs no ORDER BY
// because the set sorts the paths.
CatalogResult<std::set<std::string>> Catalog::hidden_folders() {
    auto list = path_list(db_, "SELECT path FROM folders WHERE hidden = 1");
    if (!list) return std::unexpected(list.error());
    return std::set<std::string>(list->begin(), list->end());
}

}  // namespace tervix::catalog
