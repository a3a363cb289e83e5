// The relink and missing-photograph commands: pointing one photograph at a file the user picked
// (its lost folder-mates following), searching a folder tree for many at once as a cancellable
// operation with progress, the two pickers, and finding and forgetting photographs whose files are
// gone. Files never move or change here: only catalog records do.
//
// Missing means gone from a volume that is there (MissingRule): photographs on a detached drive, in
// a folder that cannot be listed or whose file the file system cannot reach for another reason
// are never reported, and never forgotten. An entry holding the user's work (in the catalog, or
// saved edits) is never replaced by a relink.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_library.h"
#include "app/lib/frame/result_writers.h"

namespace tervix::app {

// The operation prefix of relink_folder's tokens ("relink-<n>") and its progress events' op.
inline constexpr std::string_view kRelinkOperation = "relink";
// The budget label of the relink index's memory.
inline constexpr std::string_view kRelinkIndexLabel = "relink index";

// True when the photograph has saved edits in the graphs folder of the program (a document that is
// not a reset marker, or a damaged one kept aside).
bool has_saved_edits(const AppHooks& app, std::string_view image_id);

// ---- the bodies (blocking pool; `queued` the generation read when the command arrived) ----

std::expected<RelinkResult, std::string> relink_image_body(const AppHooks& app,
                                                           std::uint64_t queued,
                                                           const std::string& image_id,
                                                           const std::string& new_path);
// `token` was registered by the command; the body ends it on every way out.
std::expected<RelinkResult, std::string> relink_folder_body(const AppHooks& app,
                                                            std::uint64_t queued,
                                                            const std::vector<std::string>& ids,
                                                            const std::string& root,
                                                            const std::string& token);
// The picked file's path, none when the dialog was cancelled.
std::expected<std::optional<std::string>, std::string> pick_relink_target_body(
    const AppHooks& app, const std::string& image_id, const std::string& window);
std::expected<std::optional<std::string>, std::string> pick_relink_folder_body(
    const AppHooks& app, const std::string& window);
std::expected<std::vector<ImageRow>, std::string> missing_images_body(const AppHooks& app,
                                                                      std::uint64_t queued);
std::expected<std::vector<std::string>, std::string> forget_missing_photos_body(
    const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& ids);
std::expected<std::vector<MissingFolderRow>, std::string> folders_missing_body(
    const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& paths);

// ---- the commands (CatalogFile group) ----

using RelinkImageArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"newPath", &command_arg_path>>;
CommandTask task_relink_image(CallMessage message);
using RelinkFolderArgs =
    ArgList<Arg<"imageIds", &command_arg_string_list>, Arg<"root", &command_arg_path>>;
CommandTask task_relink_folder(CallMessage message);
using PickRelinkTargetArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_pick_relink_target(CallMessage message);
CommandTask task_pick_relink_folder(CallMessage message);
CommandTask task_missing_images(CallMessage message);
CommandTask task_forget_missing_photos(CallMessage message);
CommandTask task_folders_missing(CallMessage message);

}  // namespace tervix::app
