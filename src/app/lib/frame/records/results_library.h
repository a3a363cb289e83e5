// Answer records of the library and catalog commands: trash moves and reports, catalog upkeep
// (storage, imports, relinks, renames, counts, backups, upgrades) and file imports.
//
// Every record is written by the answer rules of result_writers.h: one compact JSON object, keys
// in the order of its members below, each always present (an absent optional value as null).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervix::app {

// move_images_to_trash, restore_images_from_trash. moved == moved_ids.size(); every key of
// index_pending is also in moved_ids; failed holds the messages in request order.
struct TrashMoveResult {
    std::uint64_t moved = 0;
    std::vector<std::string> moved_ids;
    std::vector<std::string> failed;
    std::vector<std::string> index_pending;
};

// missing_trashed_photos: ids and paths run in parallel; skipped_volumes each once, ascending.
struct MissingTrashReport {
    std::vector<std::string> ids;
    std::vector<std::string> paths;
    std::uint64_t skipped = 0;
    std::vector<std::string> skipped_volumes;
};

// trash_in_folder: the trashed photographs of a folder and the bytes their files take.
struct TrashUsage {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};

// storage_info: sizes of the stored caches and the catalog.
struct StorageInfo {
    std::int64_t thumbnails = 0;
    std::int64_t thumbnail_bytes = 0;
    std::string catalog_path;
    std::uint64_t proxies = 0;
    std::uint64_t proxy_bytes = 0;
    std::string proxies_path;
    std::uint64_t rasters = 0;
    std::uint64_t raster_bytes = 0;
    std::string rasters_path;
};

// import_catalog.
struct ImportSummary {
    std::int64_t folders_added = 0;
    std::int64_t images_added = 0;
    std::int64_t collections_added = 0;
    std::int64_t images_skipped = 0;
};

// relink_image, relink_folder.
struct RelinkResult {
    std::uint64_t relinked = 0;
    std::uint64_t still_missing = 0;
    std::uint64_t taken = 0;
    std::uint64_t ambiguous = 0;
};

// rename_folder: the folder's new path and what could not follow it.
struct RenameFolderResult {
    std::string path;
    std::vector<std::string> problems;
};

// folder_subtree_counts, flush_folder.
struct FolderCounts {
    std::uint64_t folders = 0;
    std::int64_t images = 0;
    std::int64_t trashed = 0;
};

// backup_catalog, run_scheduled_backup, catalog_upgrade_approve.
struct BackupResult {
    std::string path;
    std::uint64_t bytes = 0;
    std::int64_t images = 0;
    std::int64_t folders = 0;
    std::int64_t thumbnails_dropped = 0;
};

// catalog_upgrade_check: a catalog waiting for a schema upgrade.
struct UpgradePending {
    std::string path;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string app_version;
};

// chart_import, preset_import: what was imported, and [file, reason] for each file that was not.
struct ImportFilesResult {
    std::vector<std::string> imported;
    std::vector<std::array<std::string, 2>> failed;
};

std::string write_result(const TrashMoveResult& record);
std::string write_result(const MissingTrashReport& record);
std::string write_result(const TrashUsage& record);
std::string write_result(const StorageInfo& record);
std::string write_result(const ImportSummary& record);
std::string write_result(const RelinkResult& record);
std::string write_result(const RenameFolderResult& record);
std::string write_result(const FolderCounts& record);
std::string write_result(const BackupResult& record);
std::string write_result(const UpgradePending& record);
std::string write_result(const ImportFilesResult& record);

// "null", or the record.
template <class R>
std::string write_optional_result(const std::optional<R>& record) {
    return record ? write_result(*record) : std::string("null");
}

}  // namespace tervix::app
