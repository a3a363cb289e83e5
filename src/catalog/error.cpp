/*
 * Builds catalog errors and turns them into sentences for the user. The static factories fill only
 * the fields their kind uses, through two small helpers, and leave the rest at their defaults;
 * message() later reads those same fields back according to kind. A factory and its case in
 * message() therefore form a pair: changing which slot holds a value means changing both.
 * disk_full() looks at the numeric codes instead of the text.
 */
#include "catalog/error.h"

#include <sqlite3.h>

#include <cerrno>

#include <fmt/format.h>

namespace tervix::catalog {

// The switch has no default, so a compiler with switch warnings enabled can point out a kind that
// was added without a sentence.
std::string CatalogError::message() const {
    switch (kind) {
        case Kind::Sqlite:
            return fmt::format("database error: {}", text);
        case Kind::Io:
            return fmt::format("io error: {}", text);
        case Kind::ImageNotFound:
            return fmt::format("image '{}' not found in catalog", text);
        case Kind::CollectionNotFound:
            return fmt::format("collection '{}' not found", text);
        case Kind::CollectionExists:
            return fmt::format("a collection named '{}' already exists", text);
        case Kind::RatingOutOfRange:
            return fmt::format("rating {} is out of range (0 to 5)", numbers[0]);
        case Kind::SchemaTooNew:
            return fmt::format("catalog schema version {} is newer than this build supports",
                               numbers[0]);
        case Kind::SchemaTooOld:
            return fmt::format(
                "catalog schema version {} is older than this build reads; open it with the Tervix "
                "that "
                "wrote it",
                numbers[0]);
        case Kind::TooOldToImport:
            return fmt::format(
                "catalog schema version {} is too old to import; open it once in Tervix to update "
                "it, then import it",
                numbers[0]);
        case Kind::BackupTargetExists:
            return fmt::format("{} already exists; a backup never writes over a file", text);
        case Kind::BackupCountMismatch:
            // The slots are read in the order backup_count_mismatch fills them. With numbers {98,
            // 4, 100, 5}, the sentence says the copy holds 98 photographs in 4 folders, but the
            // catalog holds 100 in 5.
            return fmt::format(
                "the copy at {} holds {} photographs in {} folders, but the catalog holds {} in "
                "{}; the "
                "copy was left where it is and nothing else changed",
                text, numbers[0], numbers[1], numbers[2], numbers[3]);
        case Kind::Damaged:
            return fmt::format(
                "'{}' is damaged: SQLite reports {}. A copy placed over a live catalog by hand, "
                "with the "
                "live catalog's -wal journal left beside it, is the usual cause: the stale journal "
                "is "
                "applied to the copy on the next open. Open a copy with Open Catalog, or restore "
                "it with "
                "Restore Catalog from Copy, rather than replacing the file",
                text, detail);
        case Kind::NotACatalog:
            return fmt::format("'{}' is not a Tervix catalog", text);
        case Kind::Canceled:
            return fmt::format("canceled; {}", text);
    }
    // Reached only if kind holds a value outside the enumerators; the raw text is then the best
    // answer available.
    return text;
}

bool CatalogError::disk_full() const {
    // Masking to the low byte compares the primary result code, so an extended code is judged by
    // its family.
    const bool full_code = kind == Kind::Sqlite && (code & 0xFF) == SQLITE_FULL;
    // An Io error keeps its errno in code, while other kinds keep the underlying one in
    // system_code. A SQLite write error 778 (primary code 10) is not SQLITE_FULL, yet still counts
    // as a full disk when system_code is ENOSPC.
    const int system = kind == Kind::Io ? code : system_code;
    return full_code || system == ENOSPC || system == EDQUOT;
}

namespace {
// Base for the kinds described by a string; factories with more to store add it to the result.
CatalogError make(CatalogError::Kind kind, std::string text) {
    CatalogError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}
// Base for the kinds described by one number, which goes in slot 0 where message() looks for it;
// text stays empty.
CatalogError make_number(CatalogError::Kind kind, int64_t n) {
    CatalogError e;
    e.kind = kind;
    e.numbers[0] = n;
    return e;
}
}  // namespace

// Leaves system_code at 0 and file empty. Code that knows the system error behind the failure has
// to set them on the result, or disk_full() can judge by the SQLite code alone.
CatalogError CatalogError::sqlite(std::string message, int code) {
    CatalogError e = make(Kind::Sqlite, std::move(message));
    e.code = code;
    return e;
}
CatalogError CatalogError::io(std::string message, int code) {
    CatalogError e = make(Kind::Io, std::move(message));
    e.code = code;
    return e;
}
CatalogError CatalogError::image_not_found(std::string id) {
    return make(Kind::ImageNotFound, std::move(id));
}
CatalogError CatalogError::collection_not_found(std::string collection) {
    return make(Kind::CollectionNotFound, std::move(collection));
}
CatalogError CatalogError::collection_exists(std::string name) {
    return make(Kind::CollectionExists, std::move(name));
}
CatalogError CatalogError::rating_out_of_range(int64_t rating) {
    return make_number(Kind::RatingOutOfRange, rating);
}
CatalogError CatalogError::schema_too_new(int64_t version) {
    return make_number(Kind::SchemaTooNew, version);
}
CatalogError CatalogError::schema_too_old(int64_t version) {
    return make_number(Kind::SchemaTooOld, version);
}
CatalogError CatalogError::too_old_to_import(int64_t version) {
    return make_number(Kind::TooOldToImport, version);
}
CatalogError CatalogError::backup_target_exists(std::string path) {
    return make(Kind::BackupTargetExists, std::move(path));
}
// Copy figures come first, then the catalog's, images before folders in both. Four arguments of
// the same type are easy to swap without a compile error.
CatalogError CatalogError::backup_count_mismatch(std::string copy_path, int64_t copy_images,
                                                 int64_t copy_folders, int64_t images,
                                                 int64_t folders) {
    CatalogError e = make(Kind::BackupCountMismatch, std::move(copy_path));
    e.numbers[0] = copy_images;
    e.numbers[1] = copy_folders;
    e.numbers[2] = images;
    e.numbers[3] = folders;
    return e;
}
// The path goes in text and SQLite's report in detail, since the sentence quotes them in separate
// places.
CatalogError CatalogError::damaged(std::string path, std::string report) {
    CatalogError e = make(Kind::Damaged, std::move(path));
    e.detail = std::move(report);
    return e;
}
CatalogError CatalogError::not_a_catalog(std::string what) {
    return make(Kind::NotACatalog, std::move(what));
}
CatalogError CatalogError::canceled(std::string left_behind) {
    return make(Kind::Canceled, std::move(left_behind));
}

}  // namespace tervix::catalog
