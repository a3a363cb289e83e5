// Folder upkeep behind the library's folder commands: the rules for a folder name the user typed,
// renaming a folder with the catalog and the trash manifests of its tree following, and creating a
// sub-folder. The rename runs with the catalog lock held by its caller (the whole length, disk
// steps included) and records itself in the catalog's meta table before the directory moves, so a
// rename cut short between the disk and the catalog is finished when the catalog next opens.
// Nothing here throws; failures are finished sentences.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"

namespace tervix::app {

// The meta keys of renames whose catalog step has not committed yet: this prefix and the old
// path, holding {"from":..,"to":..}.
inline constexpr std::string_view kPendingFolderRenamePrefix = "pending_folder_rename:";

struct FolderRenameResult {
    std::filesystem::path new_path;
    std::vector<std::string> warnings;  // trash manifests that could not follow
};

// ---- names ----

// The name trimmed of Unicode white space, or why it cannot name a folder: empty, "." or "..";
// a character no file name may hold (checked before the dots); a leading or a trailing dot.
std::expected<std::string, std::string> check_folder_name(std::string_view name);

// ---- rename and creation ----

// Renames the directory `folder` to `new_name` in its parent, then moves the catalog's records of
// the tree and the original paths of its trash manifests. A catalog step that fails renames the
// directory back. Moves never replace an existing entry. Call it outside a catalog transaction:
// the pending record must be on disk before the directory moves.
std::expected<FolderRenameResult, std::string> rename_catalog_folder(
    catalog::Catalog& catalog, const std::filesystem::path& folder, std::string_view new_name);

// Test seam: when set, called with the target right before the directory moves (after every
// check), so a test can make the target appear at the last moment. Unset in the program.
using FolderRenameHook = void (*)(const std::filesystem::path& target);
void set_folder_rename_hook(FolderRenameHook hook);

// Creates the one folder `parent`/`name` (the parent must exist); answers its path.
std::expected<std::filesystem::path, std::string> create_folder_in(
    const std::filesystem::path& parent, std::string_view name);

// ---- the trash manifests of a renamed tree ----

// For every catalog folder at or below `to` with a trash manifest: entries whose original path
// lay under `from` now lie under `to`. Answers the warnings of manifests that could not be
// written; a catalog failure (listing the folders) is the error.
std::expected<std::vector<std::string>, std::string> follow_rename_in_trash_manifests(
    catalog::Catalog& catalog, const std::filesystem::path& from, const std::filesystem::path& to);

// ---- after a crash ----

// Finishes every rename recorded as pending when the catalog opens: when the directory is at its
// new path and gone from its old one, the records and manifests follow; when it is still at its old
// path the record is dropped; when neither is there (a drive away) the record waits. Answers the
// warnings (empty when nothing was pending). Call with the catalog lock held.
std::vector<std::string> finish_pending_folder_rename(catalog::Catalog& catalog);

}  // namespace tervix::app
