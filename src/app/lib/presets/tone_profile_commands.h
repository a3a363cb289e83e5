// The Tone Profile node's four commands: list the saved profiles, save the node's curve as one,
// import a curve file picked in the dialog and export the curve as a profile file.
#pragma once

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

CommandTask task_tone_profile_list(CallMessage message);
using ToneProfileSaveArgs =
    ArgList<Arg<"curve", &command_arg_string>, Arg<"name", &command_arg_path>>;
CommandTask task_tone_profile_save(CallMessage message);
CommandTask task_tone_profile_import(CallMessage message);
using ToneProfileExportArgs =
    ArgList<Arg<"curve", &command_arg_string>, Arg<"name", &command_arg_path>>;
CommandTask task_tone_profile_export(CallMessage message);

}  // namespace tervix::app
