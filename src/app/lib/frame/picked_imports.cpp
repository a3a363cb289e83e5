#include "app/lib/frame/picked_imports.h"

#include <utility>

#include "app/lib/frame/picked_paths.h"

namespace tervix::app {

PickedImportFiles picked_import_files(const std::vector<std::string>& picked) {
    PickedImportFiles out;
    for (const std::string& item : picked) {
        auto path = picked_path_to_file_path(item);
        if (!path) {
            out.failures.failed.push_back({"<file>", std::move(path.error())});
            continue;
        }
        out.paths.push_back(std::move(*path));
    }
    return out;
}

CommandResult import_picked_files(const AppHooks& app, const shell::DialogRequest& request,
                                  FolderOf folder_of, StoreFiles store) {
    if (!app.pick_paths) return std::unexpected(std::string("no file dialog can be shown"));
    auto picked = app.pick_paths(request);
    if (!picked) return std::unexpected(std::move(picked.error()));
    if (!*picked) return CommandValue::json(write_result(ImportFilesResult{}));
    auto folder = folder_of(app);
    if (!folder) return std::unexpected(std::move(folder.error()));
    PickedImportFiles files = picked_import_files(**picked);
    ImportFilesResult report = std::move(files.failures);
    ImportFilesResult stored = store(*folder, files.paths);
    report.imported = std::move(stored.imported);
    for (auto& failure : stored.failed) report.failed.push_back(std::move(failure));
    return CommandValue::json(write_result(report));
}

}  // namespace tervix::app
