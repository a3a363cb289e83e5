// The command tasks of the model updates, the application update check and the web-link opener.
#pragma once

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_frame.h"

namespace tervix::app {

CommandTask task_model_updates_check(CallMessage message);
using ModelUpdateApplyArgs = ArgList<Arg<"model", &command_arg_string>>;
CommandTask task_model_update_apply(CallMessage message);
CommandTask task_update_check(CallMessage message);
using OpenWebUrlArgs = ArgList<Arg<"url", &command_arg_string>>;
CommandTask task_open_web_url(CallMessage message);

}  // namespace tervix::app
