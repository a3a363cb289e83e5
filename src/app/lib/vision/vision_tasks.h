// The command tasks of the model store and of the file probes (rows of the Vision group).
#pragma once

#include "app/task.h"

namespace tervix::app {

// model_store_commands.cpp
CommandTask task_smart_model_status(CallMessage message);
CommandTask task_smart_model_download(CallMessage message);
CommandTask task_smart_model_remove(CallMessage message);
CommandTask task_models_location(CallMessage message);
CommandTask task_models_move(CallMessage message);

// probe_commands.cpp
CommandTask task_file_passes(CallMessage message);
CommandTask task_file_passes_at(CallMessage message);
CommandTask task_matte_pick(CallMessage message);

}  // namespace tervix::app
