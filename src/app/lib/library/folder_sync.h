// Folder synchronisation: bringing the catalog into line with what one folder holds on disk, in
// one transaction. The folder gets its catalog row and opening time; photographs the catalog lost
// are taken in again from the folder's trash; files that appeared are added (taking back the id
// their path had before a flush, or healing a photograph whose file name only changed its
// spelling); trashed photographs whose file is back leave the trash; hidden photographs stay out
// of view; photographs whose files are gone are reported missing. No file is moved, copied or
// deleted.
//
// The folder is listed before the catalog lock is taken (`list_folder_files`), so a large folder
// does not hold up other catalog work while its directory is read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"

namespace tervix::app {

// ---- file-system queries that never throw (for code running under the catalog lock) ----

// The path's metadata can be read (links followed).
bool path_can_stat(const std::filesystem::path& path);
bool stat_is_directory(const std::filesystem::path& path);
bool stat_is_regular_file(const std::filesystem::path& path);

// One image file of the folder: its path and the path's text (lossy UTF-8).
struct FolderFile {
    std::filesystem::path path;
    std::string text;
};

// The six counters of an opening, in the order the debug line prints them.
struct OpenFolderCounts {
    std::uint64_t on_disk = 0;
    std::uint64_t added = 0;
    std::uint64_t healed = 0;
    std::uint64_t untrashed = 0;
    std::uint64_t hidden_skipped = 0;
    std::uint64_t missing = 0;
};

// (image id, file path) of the photographs a listing shows, for the session's path table.
using ImagePathPairs = std::vector<std::pair<std::string, std::string>>;

struct FolderSyncOutcome {
    // The folder's rows for the listing (catalog order), or the failure's text (rolled back).
    std::expected<std::vector<catalog::CatalogImage>, std::string> rows;
    // Beside each row: its file is missing (taken from the folder scan, or stat-ed when the scan
    // did not list it).
    std::vector<bool> missing;
    OpenFolderCounts counts;
    ImagePathPairs pairs;  // gathered even when the transaction failed
};

// The supported image files of the folder, one level, sorted (no lock needed).
catalog::CatalogResult<std::vector<FolderFile>> list_folder_files(
    const std::filesystem::path& folder);
// Scanned image paths as folder files.
std::vector<FolderFile> folder_files_of(std::vector<std::filesystem::path> paths);

// With the catalog lock held: synchronises the listed files with the catalog in one transaction
// (joining an open one). `spelling` is the catalog's own written form of the folder when the
// opened path is not a catalog folder but the same directory is.
FolderSyncOutcome sync_folder_images(catalog::Catalog& catalog, const std::filesystem::path& opened,
                                     const std::optional<std::string>& spelling,
                                     const std::vector<FolderFile>& files);

}  // namespace tervix::app
