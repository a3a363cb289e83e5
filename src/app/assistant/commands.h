// The six assistant command tasks: the chat, the server validation, the context length, the
// records, the notice acceptance and the model acknowledgement. Each runs its body on the
// blocking pool; the three that reach a server pass the gate first, so nothing is sent before
// the notice is accepted and the model tested or acknowledged.
#pragma once

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/readers/list_args.h"

namespace tervix::app {

template <>
inline constexpr std::string_view kArgTypeName<std::vector<ChatMessage>> = "ChatMessage[]";
template <>
inline constexpr std::string_view kArgTypeShape<std::vector<ChatMessage>> =
    "a list of messages, each {role: string, content: string} or [role, content]";
using AssistantChatArgs =
    ArgList<Arg<"address", &command_arg_string>, Arg<"model", &command_arg_string>,
            Arg<"messages", &with_arg<&read_chat_messages>>,
            Arg<"temperature", &optional_arg<&command_arg_f64>>>;
CommandTask task_assistant_chat(CallMessage message);
using AssistantValidateArgs = ArgList<Arg<"address", &command_arg_string>>;
CommandTask task_assistant_validate(CallMessage message);
using AssistantContextLengthArgs =
    ArgList<Arg<"address", &command_arg_string>, Arg<"model", &command_arg_string>>;
CommandTask task_assistant_context_length(CallMessage message);
CommandTask task_assistant_records(CallMessage message);
CommandTask task_assistant_accept_disclaimer(CallMessage message);
using AssistantAcknowledgeModelArgs = ArgList<Arg<"model", &command_arg_string>>;
CommandTask task_assistant_acknowledge_model(CallMessage message);

}  // namespace tervix::app
