#pragma once
// The catalog's one error type: fourteen variants, each with one fixed English sentence.

#include <cstdint>
#include <expected>
#include <string>

namespace tervix::catalog {

struct CatalogError {
    enum class Kind {
        Sqlite,               // text: the database layer's message; code: extended result code
        Io,                   // text: the operating system's message
        ImageNotFound,        // text: image id
        CollectionNotFound,   // text: the collection as text
        CollectionExists,     // text: collection name
        RatingOutOfRange,     // numbers[0]: the rating given
        SchemaTooNew,         // numbers[0]: version found
        SchemaTooOld,         // numbers[0]: version found
        TooOldToImport,       // numbers[0]: version found
        BackupTargetExists,   // text: path
        BackupCountMismatch,  // text: copy path; numbers: copy images, copy folders, catalog
                              // images, catalog folders
        Damaged,              // text: path; detail: SQLite's report
        NotACatalog,          // text: path or other text
        Canceled,             // text: what was left behind
    };

    Kind kind = Kind::Sqlite;
    std::string text;
    std::string detail;
    int64_t numbers[4] = {0, 0, 0, 0};
    int code = 0;  // SQLite extended result code for Sqlite, errno for Io (0 when unknown)
    // Of a database-layer failure: the system's error behind it (errno, 0 when none) and the
    // database file the failing write went to, when known (empty otherwise).
    int system_code = 0;
    std::string file;

    // The variant's sentence, filled in.
    std::string message() const;
    // True when the failure is a full disk (or a full quota): the database layer's "full", or a
    // system error that says so behind a database or file failure.
    bool disk_full() const;

    static CatalogError sqlite(std::string message, int code = 0);
    static CatalogError io(std::string message, int code = 0);
    static CatalogError image_not_found(std::string id);
    static CatalogError collection_not_found(std::string collection);
    static CatalogError collection_exists(std::string name);
    static CatalogError rating_out_of_range(int64_t rating);
    static CatalogError schema_too_new(int64_t version);
    static CatalogError schema_too_old(int64_t version);
    static CatalogError too_old_to_import(int64_t version);
    static CatalogError backup_target_exists(std::string path);
    static CatalogError backup_count_mismatch(std::string copy_path, int64_t copy_images,
                                              int64_t copy_folders, int64_t images,
                                              int64_t folders);
    static CatalogError damaged(std::string path, std::string report);
    static CatalogError not_a_catalog(std::string what);
    static CatalogError canceled(std::string left_behind);
};

template <class T = void>
using CatalogResult = std::expected<T, CatalogError>;

}  // namespace tervix::catalog
