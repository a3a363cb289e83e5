// The Tone Profile node's four commands: list the saved profiles, save the node's curve as one,
// import a curve file picked in the dialog and export the curve as a profile file.
#pragma once

#include "app/dispatcher.h"
#include "app/task.h"

namespace tervix::app {

CommandTask task_tone_profile_list(CallMessage message);
CommandTask task_tone_profile_save(CallMessage message);
CommandTask task_tone_profile_import(CallMessage message);
CommandTask task_tone_profile_export(CallMessage message);

}  // namespace tervix::app
