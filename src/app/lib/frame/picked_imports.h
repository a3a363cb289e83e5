// The import commands' shared body: the files picked in a several-files dialog, turned into local
// paths and stored into one of the program's folders, with a report of what was imported and of
// each file that was not.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_library.h"

namespace tervix::app {

// The picked files of an import turned into paths: the ones that are local files, and a
// ["<file>", reason] failure for each that is not.
struct PickedImportFiles {
    std::vector<std::filesystem::path> paths;
    ImportFilesResult failures;
};
PickedImportFiles picked_import_files(const std::vector<std::string>& picked);

// Asks the several-files dialog (cancelled: nothing imported), finds the target folder (its text
// is the command's error) and stores the picked local files with `store`; the pick's failures
// come first in the report, then the store's. "no file dialog can be shown" without a dialog.
using FolderOf = std::expected<std::filesystem::path, std::string> (*)(const AppHooks& app);
using StoreFiles = ImportFilesResult (*)(const std::filesystem::path& folder,
                                         std::span<const std::filesystem::path> files);
CommandResult import_picked_files(const AppHooks& app, const shell::DialogRequest& request,
                                  FolderOf folder_of, StoreFiles store);

}  // namespace tervix::app
