// The six preset commands of the Presets tab: list, read, save, trash, import and export. Each
// reads its arguments, resolves the presets folder and hands the file steps (lib/services
// preset_files) to the blocking pool; the import and export dialogs wait there for the user.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/frame/records/results_library.h"
#include "app/task.h"

namespace tervix::app {

inline constexpr std::string_view kPresetFilterName = "Tervix preset";

// The picked files of an import turned into paths: the ones that are local files, and a
// ["<file>", reason] failure for each that is not.
struct PickedImportFiles {
    std::vector<std::filesystem::path> paths;
    ImportFilesResult failures;
};
PickedImportFiles picked_import_files(const std::vector<std::string>& picked);

// The import commands' body: asks the open dialog (cancelled: nothing imported), finds the
// target folder (its text is the command's error) and stores each picked local file with
// `store`; the pick's failures come first in the report, then the store's.
using FolderOf = std::expected<std::filesystem::path, std::string> (*)(const AppHooks& app);
using StoreFiles = ImportFilesResult (*)(const std::filesystem::path& folder,
                                         std::span<const std::filesystem::path> files);
CommandResult import_picked_files(const AppHooks& app, const shell::DialogRequest& request,
                                  FolderOf folder_of, StoreFiles store);

CommandTask task_preset_list(CallMessage message);
CommandTask task_preset_read(CallMessage message);
CommandTask task_preset_save(CallMessage message);
CommandTask task_preset_trash(CallMessage message);
CommandTask task_preset_import(CallMessage message);
CommandTask task_preset_export(CallMessage message);

}  // namespace tervix::app
