#pragma once
// The photo catalog: one SQLite file holding folders, photographs, collections, keywords,
// ratings, flags, cached metadata summaries and thumbnails.
//
// A `Catalog` owns one connection and is used by one thread at a time (its holder serialises
// access). Every operation prepares its statements afresh and binds every outside value.
// Multi-statement writes run through in_catalog_transaction (catalog/transaction.h): their own
// BEGIN ... COMMIT only when no transaction is open on the connection, else they join it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/error.h"
#include "catalog/records.h"

struct sqlite3;

namespace tervix::catalog {

namespace sql {
class StmtCache;
}

inline constexpr int64_t kCurrentSchemaVersion = 18;

// Migration N (index N-1) turns a version N-1 catalog into version N; each is one batch.
extern const std::array<const char*, 18> kMigrations;

// The order in which a photograph's dependent rows are deleted before the photograph itself.
inline constexpr std::array<std::string_view, 5> kImageDependentTables = {
    "keywords", "exif", "thumbnails", "collection_members", "decoded_dims"};

// Given the path of the copy being written: true lets the copy go on, false stops it.
using CopyCancelCheck = std::function<bool(const std::filesystem::path&)>;
// Merge cancel check: true once the user has asked to stop. Called on the merging thread.
using MergeCancelCheck = std::function<bool()>;
// Merge progress: (source rows examined, rows added, total source rows to examine).
using MergeProgress = std::function<void(int64_t, int64_t, int64_t)>;
// Called at one named moment of a copy or merge (a verified copy about to take its name, a merge
// about to commit), for callers that must act exactly there.
using StepHook = std::function<void()>;

class Catalog {
public:
    // --- Opening (open.cpp) ----------------------------------------------------------------------
    // Opens the file, creating it when absent, and migrates it to the current version.
    static CatalogResult<Catalog> open(const std::filesystem::path& path);
    // Refuses anything that is not already a catalog, then behaves as `open`.
    static CatalogResult<Catalog> open_existing(const std::filesystem::path& path);

    Catalog(Catalog&&) noexcept;
    Catalog& operator=(Catalog&&) noexcept;
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;
    ~Catalog();

    bool migrated() const { return migrated_; }
    int64_t from_version() const { return from_version_; }
    int64_t schema_version() const { return schema_version_; }
    // The connection, for callers that group several operations in one transaction.
    sqlite3* connection() const { return db_; }

    // Moves every journalled page into the file and empties the "-wal" journal.
    CatalogResult<> checkpoint();

    // --- Meta store (meta.cpp) -------------------------------------------------------------------
    CatalogResult<std::optional<std::string>> get_meta(std::string_view key);
    CatalogResult<> set_meta(std::string_view key, std::string_view value);
    CatalogResult<> delete_meta(std::string_view key);
    // Keys whose bytes begin with `prefix`, ascending.
    CatalogResult<std::vector<std::string>> meta_keys(std::string_view prefix);

    // --- Backup copies (backup.cpp) --------------------------------------------------------------
    // Creates missing parent folders, then makes a verified copy that never writes over a file;
    // without thumbnails the copy is written without them (the cache is never copied to be
    // deleted). `before_naming` runs once the copy is verified and on disk, just before it takes
    // its name.
    CatalogResult<BackupReport> backup_to(const std::filesystem::path& target, bool keep_thumbnails,
                                          const CopyCancelCheck& cancel = {},
                                          const StepHook& before_naming = {});
    CatalogResult<BackupReport> backup_to_uncancellable(const std::filesystem::path& target,
                                                        bool keep_thumbnails);
    // As backup_to without a cancel check and without creating folders.
    CatalogResult<BackupReport> backup_direct(const std::filesystem::path& target,
                                              bool keep_thumbnails,
                                              const StepHook& before_naming = {});

    // --- Statistics (backup.cpp) -----------------------------------------------------------------
    CatalogResult<CatalogFileCounts> counts();
    CatalogResult<CatalogStats> stats();

    // --- Image records (images.cpp) --------------------------------------------------------------
    CatalogResult<> insert_image(std::string_view id, const std::filesystem::path& path,
                                 std::optional<int64_t> folder_id);
    CatalogResult<CatalogImage> image_by_id(std::string_view id);
    CatalogResult<std::optional<std::string>> image_id_by_path(const std::filesystem::path& path);
    CatalogResult<bool> image_exists(std::string_view id);
    CatalogResult<> move_image(std::string_view id, const std::filesystem::path& new_path,
                               std::optional<int64_t> folder_id);
    // move_image, unless another photograph's row holds `new_path`: false then, nothing written.
    CatalogResult<bool> move_image_unless_taken(std::string_view id,
                                                const std::filesystem::path& new_path,
                                                std::optional<int64_t> folder_id);
    // move_image for a row still at `old_path` whose file name stays: Changed (nothing written)
    // when the row is gone, elsewhere or of another name by now, or no folder `folder_id` exists
    // (checked by the move, foreign keys enforced or not), Taken when another photograph's row
    // holds `new_path`.
    enum class MoveFrom { Moved, Taken, Changed };
    CatalogResult<MoveFrom> move_image_from(std::string_view id, std::string_view old_path,
                                            const std::filesystem::path& new_path,
                                            int64_t folder_id);
    // (path, file name) of a photograph, none when the catalog has no such id.
    CatalogResult<std::optional<std::pair<std::string, std::string>>> image_path_and_name(
        std::string_view id);
    CatalogResult<> set_dimensions(std::string_view id, uint32_t width, uint32_t height);
    CatalogResult<> set_rating(std::string_view id, uint8_t rating);
    CatalogResult<> set_flag(std::string_view id, ImageFlag flag);
    CatalogResult<> mark_edited(std::string_view id);
    CatalogResult<> clear_edited(std::string_view id);
    CatalogResult<> set_trashed(std::string_view id, bool trashed);
    // True when a row changed (false when already in that folder or the id is missing).
    CatalogResult<bool> set_image_folder(std::string_view id, int64_t folder_id);
    CatalogResult<> set_link_group(const std::vector<std::string>& ids,
                                   std::optional<std::string_view> group);
    // True when the photograph carries anything the user made (rating, flag, keywords, ...).
    CatalogResult<bool> user_data_weight(std::string_view id);
    // `kept` takes over `replaced`'s path and folder; `replaced` and its dependent rows go.
    CatalogResult<> replace_image(std::string_view kept, std::string_view replaced);
    // Deletes the rows with their dependent rows; answers the image rows deleted.
    CatalogResult<int64_t> delete_image(const std::vector<std::string>& ids);
    // As delete_image, but only for photographs whose trashed mark is 1.
    CatalogResult<int64_t> purge_trashed_image(const std::vector<std::string>& ids);

    // --- Listing (listing.cpp) -------------------------------------------------------------------
    // Photographs matching the filter, ordered by file name, then id; read whole.
    CatalogResult<std::vector<CatalogImage>> list_images(const ImageFilter& filter);
    // One page of the same listing, in the same order.
    CatalogResult<std::vector<CatalogImage>> list_images_page(const ImageFilter& filter,
                                                              int64_t offset, int64_t limit);
    // The same listing's id, file name, folder and edited mark alone: a page of it when an offset
    // or a limit is given (an absent offset is 0, an absent limit has no end), else all of it.
    CatalogResult<std::vector<ImageBrief>> list_image_briefs(const ImageFilter& filter,
                                                             std::optional<int64_t> offset,
                                                             std::optional<int64_t> limit);
    // The number of photographs the same listing holds.
    CatalogResult<int64_t> count_images(const ImageFilter& filter);
    // Trashed photographs (of one folder, or all), ordered by folder id, file name, id.
    CatalogResult<std::vector<CatalogImage>> list_trashed(std::optional<int64_t> folder_id);
    // (id, path) of every photograph of the folder scope, trashed and hidden ones included.
    CatalogResult<std::vector<std::pair<std::string, std::string>>> folder_image_paths(
        const std::filesystem::path& folder, bool only);
    CatalogResult<std::vector<std::string>> hidden_images_in_folder(int64_t folder_id);

    // --- Keywords, summaries, thumbnails, decoded sizes (annotations.cpp) -----------------------
    // Replaces the photograph's keyword set; trimmed, empty ones skipped, first spelling wins.
    CatalogResult<> set_keywords(std::string_view id, const std::vector<std::string>& keywords);
    CatalogResult<std::vector<std::string>> keywords_of(std::string_view id);
    CatalogResult<std::vector<std::string>> all_keywords();
    CatalogResult<> put_exif(std::string_view id, const ExifSummary& summary, int64_t reader);
    CatalogResult<std::optional<std::pair<ExifSummary, int64_t>>> exif_of(std::string_view id);
    CatalogResult<> put_thumbnail(std::string_view id, bool rendered,
                                  const std::vector<uint8_t>& jpeg);
    CatalogResult<std::optional<CachedThumbnail>> thumbnail_of(std::string_view id);
    CatalogResult<> delete_thumbnail(std::string_view id);
    // Deletes the rendered thumbnails; answers how many.
    CatalogResult<int64_t> delete_thumbnails_of_kind();
    // Deletes every thumbnail and compacts the file; must not run inside a transaction.
    CatalogResult<int64_t> clear_thumbnails();
    CatalogResult<> put_decoded_dims(std::string_view id, std::string_view source_key,
                                     uint32_t width, uint32_t height);
    CatalogResult<std::optional<std::pair<uint32_t, uint32_t>>> decoded_dims(
        std::string_view id, std::string_view source_key);

    // --- Folders (folders.cpp) -------------------------------------------------------------------
    // Adds the folder or makes it visible again; answers its id.
    CatalogResult<int64_t> upsert_folder(const std::filesystem::path& path);
    CatalogResult<std::optional<int64_t>> folder_id_by_path(const std::filesystem::path& path);
    CatalogResult<std::vector<FolderRef>> list_folders();
    CatalogResult<std::vector<FolderSummary>> recent_folders();
    CatalogResult<std::vector<FolderSummary>> picked_folders(int64_t limit);
    CatalogResult<int64_t> set_folder_last_opened(int64_t folder_id);
    CatalogResult<int64_t> set_folder_picked_at(int64_t folder_id);
    // Hides the folder (remembering it if unknown) and every folder below; answers how many.
    CatalogResult<int64_t> hide_folder(const std::filesystem::path& path);
    // Clears the hidden mark of the photographs of exactly this folder; answers how many.
    CatalogResult<int64_t> unhide_folder_images(const std::filesystem::path& path);
    CatalogResult<std::vector<FolderRef>> folders_at_or_under(const std::filesystem::path& path);
    // `only`: the one folder of exactly this path; otherwise the folder and all below it.
    CatalogResult<std::vector<FolderRef>> folder_scope(const std::filesystem::path& path,
                                                       bool only);
    // Answers (folders removed, photographs removed).
    CatalogResult<std::pair<int64_t, int64_t>> remove_folder(const std::filesystem::path& path,
                                                             bool only);
    // Rewrites the paths of a folder tree; answers (folders moved, photographs moved).
    CatalogResult<std::pair<int64_t, int64_t>> relocate_folder(const std::filesystem::path& from,
                                                               const std::filesystem::path& to);
    CatalogResult<std::vector<std::string>> same_name_folder_paths(
        const std::filesystem::path& path);
    // (folders counted, photographs not in the trash).
    CatalogResult<std::pair<int64_t, int64_t>> folder_image_count(const std::filesystem::path& path,
                                                                  bool only);
    CatalogResult<int64_t> folder_trashed_count(const std::filesystem::path& path, bool only);
    CatalogResult<int64_t> hidden_count_under_path(const std::filesystem::path& path);
    CatalogResult<int64_t> trashed_count_under_path(const std::filesystem::path& path);
    CatalogResult<std::vector<std::string>> folders_with_trashed();
    CatalogResult<std::vector<std::string>> folders_with_edited();
    CatalogResult<std::vector<std::string>> folders_with_hidden();
    CatalogResult<std::set<std::string>> hidden_folders();

    // --- Collections (collections.cpp) -----------------------------------------------------------
    CatalogResult<int64_t> create_collection(std::string_view name);
    CatalogResult<> rename_collection(int64_t id, std::string_view name);
    CatalogResult<int64_t> add_to_collection(int64_t id, std::string_view image_id);
    CatalogResult<int64_t> remove_from_collection(int64_t id, std::string_view image_id);
    CatalogResult<std::vector<CollectionSummary>> list_collections();
    CatalogResult<DeletedCollectionPayload> delete_collection(int64_t id);
    // Answers the id the restored collection has (the payload's, unless it was taken).
    CatalogResult<int64_t> restore_collection(const DeletedCollectionPayload& payload);

    // --- Merging (merge.cpp) ---------------------------------------------------------------------
    // Adds another catalog's folders, photographs, collections, memberships, link groups, keywords
    // and thumbnails; all or nothing. The source file is only read, and nothing is created beside
    // it: without "-wal", "-shm" or "-journal" companions it is read as an unchanging file and the
    // merge fails when it changed meanwhile. Versions 1 to 6 are refused as too old to import.
    // `before_commit` runs when every step has run, just before the commit.
    CatalogResult<MergeSummary> merge_from(const std::filesystem::path& source,
                                           const MergeCancelCheck& cancel = {},
                                           const MergeProgress& progress = {},
                                           const StepHook& before_commit = {});

private:
    Catalog(sqlite3* db, bool migrated, int64_t from_version);
    sqlite3* db_ = nullptr;
    std::unique_ptr<sql::StmtCache> cache_;  // statements of the per-photograph operations
    bool migrated_ = false;
    int64_t from_version_ = 0;
    int64_t schema_version_ = kCurrentSchemaVersion;
};

// --- Read-only probes of a catalog file (open.cpp) ---------------------------------------------
CatalogResult<SchemaVersionInfo> catalog_schema_version(const std::filesystem::path& path);
// True for an empty file or a database whose catalog creation never finished; never fails.
bool is_unfinished_catalog_file(const std::filesystem::path& path);
CatalogResult<CatalogFileCounts> catalog_file_counts(const std::filesystem::path& path);
// Why a file must not be opened as the program's own catalog at start-up, where a missing file is
// created and a current one migrated: another program's database (or no database at all), or a
// catalog whose file ends before the pages its header counts.
struct CatalogStartRefusal {
    enum class Kind { Foreign, Truncated };
    Kind kind = Kind::Foreign;
    int64_t bytes = 0;     // Truncated: the file's size
    int64_t expected = 0;  // Truncated: the size its header counts
};
// None for a missing or empty file, the program's own new database (version 0, no tables) and a
// file that `Catalog::open_existing` accepts (or that the opening refuses by itself, as a version
// above the current one); the file is only read.
std::optional<CatalogStartRefusal> catalog_start_refusal(const std::filesystem::path& path);
// The stored paths of every folder, ascending; the file is only read.
CatalogResult<std::vector<std::string>> catalog_folder_paths(const std::filesystem::path& path);
// The meta value under `key` (none without a row); the file is only read, also when it is cut
// short (a value on a page the file still holds reads back; one on a page past its end is a
// damage error).
CatalogResult<std::optional<std::string>> catalog_file_meta(const std::filesystem::path& path,
                                                            std::string_view key);

// --- File-level copies and checks (backup.cpp) -------------------------------------------------
// The sibling a copy is written to before it takes its final name: "<name>.partial".
std::filesystem::path partial_copy_path(const std::filesystem::path& target);
// Backs up a catalog file given by path (before a schema upgrade); no folders are created.
CatalogResult<BackupReport> backup_catalog_file(const std::filesystem::path& source,
                                                const std::filesystem::path& target,
                                                bool keep_thumbnails);
// Proves a catalog file is readable by this build; lists its photographs. Never writes.
CatalogResult<CatalogVerifyReport> verify_catalog_file(const std::filesystem::path& path);
// Writes a fresh copy of `source` to the new file `destination` and proves it reads back the same.
CatalogResult<> restore_catalog_copy(const std::filesystem::path& source,
                                     const std::filesystem::path& destination,
                                     const CopyCancelCheck& cancel = {});

}  // namespace tervix::catalog
