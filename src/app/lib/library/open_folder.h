// The bodies of the folder-browsing commands: opening a folder (synchronised with the catalog,
// its photographs' paths remembered in the session), listing sub-folders, the recently picked and
// edited folders, the catalog's counts, and showing a file's folder in the file browser (showing a
// folder itself is app/lib/catalog/pickers.h's open_folder_in_explorer).
// Each runs on the blocking pool and takes the catalog and session locks one after the other,
// never together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/result_writers.h"

namespace tervix::app {

// `path` as sent (none: ask with the folder dialog). A cancelled dialog or an empty path gives an
// empty listing and changes nothing.
std::expected<FolderListing, std::string> open_folder_body(const AppHooks& app,
                                                           std::optional<std::string> path,
                                                           std::uint64_t queued);
// Called with the catalog lock held, just before open_folder_body reads the folder's photographs
// for their synchronisation, so that a test can change the folder at that moment. Unset in the
// program.
using FolderSyncHook = void (*)(const std::filesystem::path& folder);
void set_folder_sync_hook(FolderSyncHook hook);

// The sub-folders of an existing folder; "{} is not there" otherwise.
std::expected<std::vector<SubfolderRow>, std::string> list_subfolders_body(const AppHooks& app,
                                                                           const std::string& path);
std::expected<std::vector<FolderRow>, std::string> list_folders_body(const AppHooks& app,
                                                                     std::uint64_t queued);
std::expected<std::vector<std::string>, std::string> edited_folders_body(const AppHooks& app,
                                                                         std::uint64_t queued);
std::expected<CatalogCounts, std::string> catalog_summary_body(const AppHooks& app,
                                                               std::uint64_t queued);
// Shows the folder of an existing regular file; "{} is not a file" otherwise.
std::expected<void, std::string> reveal_file_body(const std::string& path);

}  // namespace tervix::app
