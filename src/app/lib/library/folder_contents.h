// Folder contents behind the folder panel's menu: what a hide or a flush of a folder tree would
// cover, hiding a tree without forgetting anything, flushing a tree out of the catalog, and the
// lists of what the library is not showing. Each operation runs on the open catalog with the
// catalog lock held by its caller; hide and flush are one transaction each (joining the caller's
// when one is open), with the saved UI session repaired inside it and, for a flush, the ids that
// do not follow from their paths remembered before any row goes. No file is ever touched.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_library.h"
#include "catalog/catalog.h"

namespace tervix::app {

// ---- counts ----

// The folders of the scope (`only`: the one folder of exactly this path), their photographs not
// in the trash (hidden ones included) and those in the trash. Nothing is written.
catalog::CatalogResult<FolderCounts> folder_subtree_counts(catalog::Catalog& catalog,
                                                           const std::filesystem::path& path,
                                                           bool only);

// ---- hiding and flushing ----

// Marks the folder (added when the catalog does not hold it) and every folder below it hidden and
// prunes the saved session, keeping the per-root records; answers the folders hidden.
std::expected<std::uint64_t, std::string> hide_catalog_folder(catalog::Catalog& catalog,
                                                              const std::filesystem::path& path);

// Forgets the scope's folders and photographs with their dependent rows; answers the folders and
// photograph rows removed and the trashed photographs among them (counted before the removal).
std::expected<FolderCounts, std::string> flush_catalog_folder(catalog::Catalog& catalog,
                                                              const std::filesystem::path& path,
                                                              bool only);

// ---- what the library is not showing ----

// The paths of the hidden folders, ascending by bytes.
catalog::CatalogResult<std::vector<std::string>> hidden_folder_path_list(catalog::Catalog& catalog);

// ---- the commands (Library group) ----

CommandTask task_folder_subtree_counts(CallMessage message);
CommandTask task_hide_folder(CallMessage message);
CommandTask task_flush_folder(CallMessage message);
CommandTask task_hidden_in_folder(CallMessage message);

// ---- the commands (CatalogFile group) ----

CommandTask task_folders_with_hidden(CallMessage message);
CommandTask task_hidden_folder_paths(CallMessage message);
CommandTask task_recover_hidden(CallMessage message);

}  // namespace tervix::app
