// The six preset commands of the Presets tab: list, read, save, trash, import and export. Each
// reads its arguments, resolves the presets folder and hands the file steps (lib/services
// preset_files) to the blocking pool; the import and export dialogs wait there for the user.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

inline constexpr std::string_view kPresetFilterName = "Tervix preset";

CommandTask task_preset_list(CallMessage message);
using PresetReadArgs = ArgList<Arg<"builtin", &command_arg_bool>, Arg<"path", &command_arg_path>>;
CommandTask task_preset_read(CallMessage message);
using PresetSaveArgs = ArgList<Arg<"category", &command_arg_path>, Arg<"name", &command_arg_path>,
                               Arg<"json", &command_arg_string>>;
CommandTask task_preset_save(CallMessage message);
using PresetTrashArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_preset_trash(CallMessage message);
CommandTask task_preset_import(CallMessage message);
using PresetExportArgs = ArgList<Arg<"builtin", &command_arg_bool>, Arg<"path", &command_arg_path>,
                                 Arg<"name", &command_arg_path>>;
CommandTask task_preset_export(CallMessage message);

}  // namespace tervix::app
