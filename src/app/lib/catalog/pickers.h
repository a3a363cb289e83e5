// The native file dialogs of the Presets group: one helper that asks and turns the answer into a
// path, and the three pickers the UI's choose buttons call. A picker only asks: it never opens,
// checks or creates anything at the path it answers. Beside them, showing a folder in the file
// browser, which the roads' reveal commands share.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

inline constexpr std::string_view kNoDialogText = "no file dialog can be shown";

// Shows the dialog and waits for the user: the picked path (a "file" URL becomes its local path),
// none when cancelled, or the dialog's or the conversion's text.
std::expected<std::optional<std::filesystem::path>, std::string> ask_for_path(
    const AppHooks& app, const shell::DialogRequest& request);

// A dialog of that kind, no filter yet, belonging to the calling window.
shell::DialogRequest dialog_for(shell::DialogKind kind, const CallMessage& message);

// A path as the UI sees it: what is not valid UTF-8 becomes U+FFFD.
std::string shown_path(const std::filesystem::path& path);

// The filters of the two file pickers.
shell::DialogFilter lut_file_filter();    // "Cube LUT": cube, CUBE
shell::DialogFilter image_file_filter();  // "Images": 39 lower-case, then 27 upper-case extensions

// Shows an existing folder in the file browser (not waited for); "{} is not a folder" otherwise.
std::expected<void, std::string> open_folder_in_explorer(const std::string& path);

CommandTask task_pick_export_folder(CallMessage message);
CommandTask task_pick_image_file(CallMessage message);
CommandTask task_pick_lut_file(CallMessage message);

}  // namespace tervix::app
