// The folder panel's disk commands: making a sub-folder (create_folder, CatalogFile group; no
// catalog, no lock) and renaming a folder with the catalog, its trash manifests and the session's
// listed paths following (rename_folder: the catalog lock for the whole disk and catalog work,
// then the session lock, never both at once).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_library.h"

namespace tervix::app {

// The whole rename: the catalog's part under the catalog lock (refused when the catalog was
// switched after `queued`), then the session's listed paths under the session lock. A session
// failure ("session lock poisoned") is answered although the folder, its records and its trash
// manifests have moved.
std::expected<RenameFolderResult, std::string> rename_folder_body(const AppHooks& app,
                                                                  std::uint64_t queued,
                                                                  const std::string& path,
                                                                  const std::string& name);

// ---- the commands (CatalogFile group) ----

using CreateFolderArgs = ArgList<Arg<"parent", &command_arg_path>, Arg<"name", &command_arg_path>>;
CommandTask task_create_folder(CallMessage message);
using RenameFolderArgs = ArgList<Arg<"path", &command_arg_path>, Arg<"name", &command_arg_path>>;
CommandTask task_rename_folder(CallMessage message);

}  // namespace tervix::app
