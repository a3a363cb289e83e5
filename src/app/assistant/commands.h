// The six assistant command tasks: the chat, the server validation, the context length, the
// records, the notice acceptance and the model acknowledgement. Each runs its body on the
// blocking pool; the three that reach a server pass the gate first, so nothing is sent before
// the notice is accepted and the model tested or acknowledged.
#pragma once

#include "app/lib/frame/command_frame.h"

namespace tervix::app {

CommandTask task_assistant_chat(CallMessage message);
CommandTask task_assistant_validate(CallMessage message);
CommandTask task_assistant_context_length(CallMessage message);
CommandTask task_assistant_records(CallMessage message);
CommandTask task_assistant_accept_disclaimer(CallMessage message);
CommandTask task_assistant_acknowledge_model(CallMessage message);

}  // namespace tervix::app
