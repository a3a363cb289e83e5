// Image records: insert, look up, change and remove single photographs.

#include <sqlite3.h>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/rows.h"
#include "catalog/sql.h"
#include "catalog/transaction.h"

namespace tervix::catalog {

namespace {

struct FlagText {
    ImageFlag flag;
    std::string_view text;
};
// One table serves both directions, so a flag written through image_flag_text reads back as the
// same flag. The word "none" is also compared in the SQL of user_data_weight and must change there
// too.
constexpr FlagText kFlagTexts[] = {
    {ImageFlag::None, "none"}, {ImageFlag::Pick, "pick"}, {ImageFlag::Reject, "reject"}};

// Runs a one-row UPDATE; no row changed is ImageNotFound.
template <class... Args>
CatalogResult<> update_one(sql::StmtCache& cache, std::string_view id, std::string_view sql,
                           const Args&... args) {
    // The id is bound first, so every statement passed in must name the row as ?1 and number its
    // other values from ?2. SQLite counts the rows the WHERE matches, even when the new values
    // equal the old ones, so setting the same rating twice still succeeds.
    auto changed = sql::run(cache, sql, id, args...);
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return std::unexpected(CatalogError::image_not_found(std::string(id)));
    return {};
}

// A table name cannot be a bound value, so it is formatted into the text from the constant list,
// while the id is bound. A failure stops the loop with the earlier tables already emptied of this
// id, which is why callers run it inside a transaction.
CatalogResult<> delete_dependent_rows(sqlite3* db, std::string_view id) {
    for (std::string_view table : kImageDependentTables) {
        auto r = sql::run(db, fmt::format("DELETE FROM {} WHERE image_id = ?1", table), id);
        if (!r) return std::unexpected(r.error());
    }
    return {};
}

// A move refused by the unique path index: another photograph's row holds the place. The refused
// statement alone is undone, an open transaction stays as it was.
bool holds_another_path(const CatalogError& e) {
    // The code compared is SQLite's extended one: 2067 is 19 (any constraint) plus 8 * 256 (the
    // unique kind). Testing for 19 would also take in check and foreign key failures, which do not
    // mean that the path is taken.
    return e.kind == CatalogError::Kind::Sqlite && e.code == SQLITE_CONSTRAINT_UNIQUE;
}

}  // namespace

std::string_view image_flag_text(ImageFlag flag) {
    for (const FlagText& f : kFlagTexts)
        if (f.flag == flag) return f.text;
    // Reached only by a value outside the table, such as one cast from an integer.
    return "none";
}

ImageFlag parse_image_flag(std::string_view text) {
    for (const FlagText& f : kFlagTexts)
        if (f.text == text) return f.flag;
    // The match is exact, so "Pick" or an unknown word reads as None and the row still loads
    // instead of failing.
    return ImageFlag::None;
}

// Reads by position: the select lists passed to it must keep columns 0 to 11 in the order read
// here. The first column that cannot be read ends the decoding with its error, and the record is
// filled only after all of them were read.
CatalogResult<CatalogImage> image_from_row(const sql::Stmt& st) {
    CatalogImage img;
    auto id = st.text(0);
    if (!id) return std::unexpected(id.error());
    auto path = st.text(1);
    if (!path) return std::unexpected(path.error());
    auto name = st.text(2);
    if (!name) return std::unexpected(name.error());
    auto ext = st.text(3);
    if (!ext) return std::unexpected(ext.error());
    auto folder = st.opt_int64(4);
    if (!folder) return std::unexpected(folder.error());
    auto rating = st.int64(5);
    if (!rating) return std::unexpected(rating.error());
    auto flag = st.text(6);
    if (!flag) return std::unexpected(flag.error());
    auto width = st.opt_u32(7);
    if (!width) return std::unexpected(width.error());
    auto height = st.opt_u32(8);
    if (!height) return std::unexpected(height.error());
    auto added = st.int64(9);
    if (!added) return std::unexpected(added.error());
    auto edited = st.int64(10);
    if (!edited) return std::unexpected(edited.error());
    auto group = st.opt_text(11);
    if (!group) return std::unexpected(group.error());
    img.id = std::move(*id);
    img.path = std::move(*path);
    img.file_name = std::move(*name);
    img.extension = std::move(*ext);
    img.folder_id = *folder;
    // The narrowing keeps the value because the images table limits ratings to 5; a stored 256
    // would turn into 0.
    img.rating = static_cast<uint8_t>(*rating);
    img.flag = parse_image_flag(*flag);
    img.width = *width;
    img.height = *height;
    img.added_at = *added;
    img.edited = *edited != 0;
    img.link_group = std::move(*group);
    return img;
}

// Expects the id in column 0 and the path in column 1, as folder_image_paths selects them.
CatalogResult<std::pair<std::string, std::string>> id_path_from_row(const sql::Stmt& st) {
    auto id = st.text(0);
    if (!id) return std::unexpected(id.error());
    auto path = st.text(1);
    if (!path) return std::unexpected(path.error());
    return std::pair(std::move(*id), std::move(*path));
}

// The file name and extension are derived from the same text that is stored as the path, so the
// three columns agree. Columns not listed take the table's defaults. A path that another row holds
// breaks the unique path index, and that error is returned unchanged.
CatalogResult<> Catalog::insert_image(std::string_view id, const std::filesystem::path& path,
                                      std::optional<int64_t> folder_id) {
    std::string text = path_text(path);
    std::string name = file_name_of(text);
    std::string ext = extension_of(name);
    auto r = sql::run(*cache_,
                      "INSERT INTO images (id, path, file_name, extension, folder_id, added_at)\n"
                      "    VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      id, text, name, ext, folder_id, sql::now_seconds());
    if (!r) return std::unexpected(r.error());
    return {};
}

CatalogResult<CatalogImage> Catalog::image_by_id(std::string_view id) {
    auto st = cache_->borrow(std::string(kImageColumns) + "FROM images WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CatalogError::image_not_found(std::string(id)));
    return image_from_row(*st);
}

// Searches with path_text, the form insert_image and move_image store. A path without a row gives
// an empty optional, not an error.
CatalogResult<std::optional<std::string>> Catalog::image_id_by_path(
    const std::filesystem::path& path) {
    return sql::first_text_or_none(cache_->borrow("SELECT id FROM images WHERE path = ?1"),
                                   path_text(path));
}

CatalogResult<bool> Catalog::image_exists(std::string_view id) {
    auto st = cache_->borrow("SELECT 1 FROM images WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    // The step itself is the answer: true when it lands on a row, false when there is none.
    return st->step();
}

// Tries two updates in turn. Moving /a/x.jpg to /b/x.jpg ends with the first; moving it to
// /b/y.jpg matches no row there and goes on to the second, which rewrites the name columns as
// well. Without a folder_id, COALESCE keeps the folder the row already has.
CatalogResult<> Catalog::move_image(std::string_view id, const std::filesystem::path& new_path,
                                    std::optional<int64_t> folder_id) {
    std::string text = path_text(new_path);
    std::string name = file_name_of(text);
    std::string ext = extension_of(name);
    // A move that keeps the file's name (a relink finds the same name elsewhere) writes only the
    // path and folder, leaving the name columns' indexes and the listing trigger alone.
    auto kept = sql::run(*cache_,
                         "UPDATE images SET path = ?2, folder_id = COALESCE(?5, folder_id)\n"
                         "    WHERE id = ?1 AND file_name = ?3 AND extension = ?4",
                         id, text, name, ext, folder_id);
    if (!kept) return std::unexpected(kept.error());
    if (*kept > 0) return {};
    // No row so far means either a new name or an unknown id; update_one tells them apart by
    // returning ImageNotFound for the latter.
    return update_one(*cache_, id,
                      "UPDATE images SET path = ?2, file_name = ?3, extension = ?4,\n"
                      "    folder_id = COALESCE(?5, folder_id)\n"
                      "    WHERE id = ?1",
                      text, name, ext, folder_id);
}

CatalogResult<bool> Catalog::move_image_unless_taken(std::string_view id,
                                                     const std::filesystem::path& new_path,
                                                     std::optional<int64_t> folder_id) {
    // The unique path index answers whether the place is taken, without a lookup before: the
    // refused statement alone is undone, an open transaction stays as it was.
    auto moved = move_image(id, new_path, folder_id);
    if (moved) return true;
    if (holds_another_path(moved.error())) return false;
    // Other failures, ImageNotFound included, stay errors, so false means only that another row
    // holds the path.
    return std::unexpected(moved.error());
}

CatalogResult<Catalog::MoveFrom> Catalog::move_image_from(std::string_view id,
                                                          std::string_view old_path,
                                                          const std::filesystem::path& new_path,
                                                          int64_t folder_id) {
    std::string text = path_text(new_path);
    std::string name = file_name_of(text);
    std::string ext = extension_of(name);
    // The folder is looked for by the move itself, so that the reference holds whether or not
    // the connection enforces foreign keys.
    auto moved = sql::run(*cache_,
                          "UPDATE images SET path = ?2, folder_id = ?5\n"
                          "    WHERE id = ?1 AND path = ?6 AND file_name = ?3 AND extension = ?4\n"
                          "    AND EXISTS (SELECT 1 FROM folders WHERE id = ?5)",
                          id, text, name, ext, folder_id, old_path);
    // Changed covers each condition that can fail: the id is gone, its path is no longer old_path,
    // the new name or extension differs from the stored one, or the folder does not exist. The row
    // is untouched in all these cases. Test and write are one statement, so nothing can slip in
    // between them.
    if (moved) return *moved > 0 ? MoveFrom::Moved : MoveFrom::Changed;
    if (holds_another_path(moved.error())) return MoveFrom::Taken;
    return std::unexpected(moved.error());
}

CatalogResult<std::optional<std::pair<std::string, std::string>>> Catalog::image_path_and_name(
    std::string_view id) {
    using Found = std::optional<std::pair<std::string, std::string>>;
    auto st = cache_->borrow("SELECT path, file_name FROM images WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // An unknown id is an empty result here, unlike in image_by_id, where it is an error.
    if (!*row) return Found();
    auto path = st->text(0);
    if (!path) return std::unexpected(path.error());
    auto name = st->text(1);
    if (!name) return std::unexpected(name.error());
    return Found(std::pair(std::move(*path), std::move(*name)));
}

// Widening to 64 bits keeps the largest values positive: 4294967295 would become -1 as a signed
// 32-bit integer.
CatalogResult<> Catalog::set_dimensions(std::string_view id, uint32_t width, uint32_t height) {
    return update_one(*cache_, id, "UPDATE images SET width = ?2, height = ?3 WHERE id = ?1",
                      static_cast<int64_t>(width), static_cast<int64_t>(height));
}

CatalogResult<> Catalog::set_rating(std::string_view id, uint8_t rating) {
    // Accepts 0 to 5. The test comes before the statement, so a rating of 6 gives the range error
    // even when the id is unknown.
    if (rating > 5) return std::unexpected(CatalogError::rating_out_of_range(rating));
    return update_one(*cache_, id, "UPDATE images SET rating = ?2 WHERE id = ?1",
                      static_cast<int64_t>(rating));
}

CatalogResult<> Catalog::set_flag(std::string_view id, ImageFlag flag) {
    return update_one(*cache_, id, "UPDATE images SET flag = ?2 WHERE id = ?1",
                      image_flag_text(flag));
}

CatalogResult<> Catalog::mark_edited(std::string_view id) {
    return update_one(*cache_, id, "UPDATE images SET edited = 1 WHERE id = ?1");
}

CatalogResult<> Catalog::clear_edited(std::string_view id) {
    return update_one(*cache_, id, "UPDATE images SET edited = 0 WHERE id = ?1");
}

// Changes the mark alone: the row and its dependent rows stay, so the photograph can be restored
// until purge_trashed_image removes it.
CatalogResult<> Catalog::set_trashed(std::string_view id, bool trashed) {
    return update_one(*cache_, id, "UPDATE images SET trashed = ?2 WHERE id = ?1", trashed);
}

// IS NOT treats NULL as an ordinary value, so a photograph without a folder gets one; with <> the
// comparison would be NULL and the row skipped. False means that the photograph is in the folder
// already or that the id is unknown.
CatalogResult<bool> Catalog::set_image_folder(std::string_view id, int64_t folder_id) {
    auto changed =
        sql::run(*cache_, "UPDATE images SET folder_id = ?2 WHERE id = ?1 AND folder_id IS NOT ?2",
                 id, folder_id);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

// Gives all the ids the same group, or clears it when group is empty. An id without a row updates
// nothing and is not reported.
CatalogResult<> Catalog::set_link_group(const std::vector<std::string>& ids,
                                        std::optional<std::string_view> group) {
    if (ids.empty()) return {};
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<> {
        auto st = sql::Stmt::prepare(db_, "UPDATE images SET link_group = ?2 WHERE id = ?1");
        if (!st) return std::unexpected(st.error());
        for (const std::string& id : ids) {
            // SQLite refuses new bindings on a statement that has been stepped, so the shared
            // statement is reset before each id.
            st->reset();
            st->bind(1, id).bind(2, group);
            if (auto r = st->run(); !r) return std::unexpected(r.error());
        }
        return {};
    });
}

// Adds up what the user has put into a photograph; SQLite comparisons count as 0 or 1. A rating of
// 3, no flag and two keywords give 1 + 0 + 2 = 3, so the result is true if nothing else is set.
// The caller learns only whether the sum is above zero.
CatalogResult<bool> Catalog::user_data_weight(std::string_view id) {
    auto st =
        sql::Stmt::prepare(db_,
                           "SELECT (rating > 0) + (flag <> 'none') + edited + hidden + trashed\n"
                           "    + (link_group IS NOT NULL)\n"
                           "    + (SELECT COUNT(*) FROM keywords WHERE image_id = ?1)\n"
                           "    + (SELECT COUNT(*) FROM collection_members WHERE image_id = ?1)\n"
                           "    FROM images WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CatalogError::image_not_found(std::string(id)));
    auto weight = st->int64(0);
    if (!weight) return std::unexpected(weight.error());
    return *weight > 0;
}

// Lets the kept photograph take over the path and folder of the replaced one, whose row and
// dependent rows are deleted. The order matters: the replaced row is read while it still exists,
// and deleted before the move because the unique path index would refuse two rows with one path.
// Passing the same id twice ends in ImageNotFound at the move.
CatalogResult<> Catalog::replace_image(std::string_view kept, std::string_view replaced) {
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<> {
        auto r = image_by_id(replaced);
        if (!r) return std::unexpected(r.error());
        // Only the existence of the kept row matters here; an unknown id ends the work before
        // anything is deleted.
        auto k = image_by_id(kept);
        if (!k) return std::unexpected(k.error());
        if (auto d = delete_dependent_rows(db_, replaced); !d) return d;
        if (auto d = sql::run(db_, "DELETE FROM images WHERE id = ?1", replaced); !d)
            return std::unexpected(d.error());
        // When the replaced photograph had no folder, the kept one stays in its own, as move_image
        // ignores an empty folder.
        if (auto m = move_image(kept, r->path, r->folder_id); !m) return m;
        // The kept photograph now stands in for the replaced one, so it must not remain in the
        // trash or hidden.
        if (auto u = sql::run(db_, "UPDATE images SET trashed = 0, hidden = 0 WHERE id = ?1", kept);
            !u)
            return std::unexpected(u.error());
        return {};
    });
}

// Returns the number of image rows removed, without the dependent ones. Unknown and repeated ids
// add 0: for a, a and an unknown x the result is 1.
CatalogResult<int64_t> Catalog::delete_image(const std::vector<std::string>& ids) {
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<int64_t> {
        int64_t deleted = 0;
        for (const std::string& id : ids) {
            // Dependent rows go first, so that no row refers to a missing image at any point, as
            // enforced foreign keys may demand.
            if (auto d = delete_dependent_rows(db_, id); !d) return std::unexpected(d.error());
            auto n = sql::run(db_, "DELETE FROM images WHERE id = ?1", id);
            if (!n) return std::unexpected(n.error());
            deleted += *n;
        }
        return deleted;
    });
}

// Like delete_image, but an id that is unknown or not in the trash is passed over and the rest are
// still handled.
CatalogResult<int64_t> Catalog::purge_trashed_image(const std::vector<std::string>& ids) {
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<int64_t> {
        int64_t deleted = 0;
        for (const std::string& id : ids) {
            auto st = sql::Stmt::prepare(db_, "SELECT trashed FROM images WHERE id = ?1");
            if (!st) return std::unexpected(st.error());
            st->bind(1, id);
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) continue;
            auto trashed = st->int64(0);
            if (!trashed) return std::unexpected(trashed.error());
            // Must come before the dependent rows are deleted: the condition in the DELETE below
            // protects only the image row, and a photograph outside the trash would lose its
            // keywords and memberships.
            if (*trashed != 1) continue;
            if (auto d = delete_dependent_rows(db_, id); !d) return std::unexpected(d.error());
            auto n = sql::run(db_, "DELETE FROM images WHERE id = ?1 AND trashed = 1", id);
            if (!n) return std::unexpected(n.error());
            deleted += *n;
        }
        return deleted;
    });
}

}  // namespace tervix::catalog
