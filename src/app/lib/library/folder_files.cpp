/*
 * Runs folder creation and folder renaming as commands: the arguments are read first, the disk
 * work runs later as a task, and the reply is written as text. Creation goes straight to
 * create_folder_in. Renaming goes through rename_folder_body, which changes the catalog side first
 * and uses the path it answers to re-point the session's photographs.
 */
#include "app/lib/library/folder_files.h"

#include <filesystem>
#include <utility>

#include "app/lib/library/folder_upkeep.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Text for the reply only: bytes that are not valid UTF-8 may not survive it, so the session step
// is given the fs::path instead.
std::string path_reply(const fs::path& path) {
    return base::utf8_lossy(catalog::path_text(path));
}

std::string write_rename_result(const RenameFolderResult& result) {
    return write_result(result);
}

// The arguments `First` and "name" of `Args`, both paths.
struct FolderNameArgs {
    std::string folder;
    std::string name;
};

// Reads `First` before "name", so when both are bad the error answered is the one for `First`.
template <class Args, ArgKey First>
ArgResult<FolderNameArgs> folder_name_args(const CallMessage& message) {
    auto folder = Args::template read<First>(message);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto name = Args::template read<"name">(message);
    if (!name) return std::unexpected(std::move(name.error()));
    return FolderNameArgs{std::move(*folder), std::move(*name)};
}

}  // namespace

std::expected<RenameFolderResult, std::string> rename_folder_body(const AppHooks& app,
                                                                  std::uint64_t queued,
                                                                  const std::string& path,
                                                                  const std::string& name) {
    auto renamed = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        return rename_catalog_folder(catalog, path, name);
    });
    // A refused or failed rename ends here, before any session path is touched.
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    const fs::path from(path);
    // The target is the path the catalog step reports, not one built here from `name`.
    const fs::path to = renamed->new_path;
    // Taken only once the catalog lock is released; a rename to the same name re-points nothing.
    auto moved =
        with_session(app, [&](Session& session) { repoint_photo_paths_step(session, from, to); });
    if (!moved) return std::unexpected(std::move(moved.error()));
    return RenameFolderResult{path_reply(to), std::move(renamed->warnings)};
}

CommandTask task_create_folder(CallMessage message) {
    // The arguments are read while the message is still whole; it is moved into the command below,
    // and a bad argument never gets that far.
    auto args = folder_name_args<CreateFolderArgs, "parent">(message);
    if (!args) return queued_error(std::move(args.error()));
    return pool_command(
        std::move(message),
        [args = std::move(*args)](const AppHooks&) -> std::expected<std::string, std::string> {
            auto made = create_folder_in(args.folder, args.name);
            if (!made) return std::unexpected(std::move(made.error()));
            return path_reply(*made);
        },
        &write_string_reply);
}

CommandTask task_rename_folder(CallMessage message) {
    auto args = folder_name_args<RenameFolderArgs, "path">(message);
    if (!args) return queued_error(std::move(args.error()));
    return queued_command(
        std::move(message),
        [args = std::move(*args)](const AppHooks& app, std::uint64_t queued) {
            // `queued` is handed on so that the catalog step can tell whether the catalog was
            // switched while the command waited.
            return rename_folder_body(app, queued, args.folder, args.name);
        },
        &write_rename_result);
}

}  // namespace tervix::app
