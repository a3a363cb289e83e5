// The command tasks of stack and panorama documents, for the Render group's table: each reads its
// arguments and runs its body (pano_documents.h, stack_documents.h, document_sources.h) on the
// blocking pool, except the two resume commands, which answer in the command task itself.
#pragma once

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

using CreatePanoArgs =
    ArgList<Arg<"imageIds", &command_arg_string_list>, Arg<"name", &command_arg_optional_path>>;
CommandTask task_create_pano(CallMessage message);
using DocumentIdArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_pano_info(CallMessage message);
using UpdatePanoArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"surface", &optional_arg<&command_arg_string>>,
            Arg<"gainCompensation", &optional_arg<&command_arg_bool>>,
            Arg<"straighten", &optional_arg<&command_arg_bool>>,
            Arg<"bands", &optional_arg<&command_arg_u32>>,
            Arg<"members", &optional_arg<&command_arg_path_list>>,
            Arg<"lensCorrection", &optional_arg<&command_arg_bool>>,
            Arg<"autoCrop", &optional_arg<&command_arg_bool>>>;
CommandTask task_update_pano(CallMessage message);
using PanoAutoCropArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"evenOff", &optional_arg<&command_arg_bool>>>;
CommandTask task_pano_auto_crop(CallMessage message);
using ResumePanoStitchArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_resume_pano_stitch(CallMessage message);

using CreateStackArgs =
    ArgList<Arg<"imageIds", &command_arg_string_list>, Arg<"mode", &command_arg_string>,
            Arg<"name", &command_arg_optional_path>>;
CommandTask task_create_stack(CallMessage message);
CommandTask task_stack_info(CallMessage message);
using UpdateStackArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"mode", &optional_arg<&command_arg_string>>,
            Arg<"align", &optional_arg<&command_arg_bool>>,
            Arg<"members", &optional_arg<&command_arg_path_list>>>;
CommandTask task_update_stack(CallMessage message);
using StackAppendArgs =
    ArgList<Arg<"stackId", &command_arg_string>, Arg<"frameIds", &command_arg_string_list>>;
CommandTask task_stack_append(CallMessage message);
CommandTask task_stack_add_frames(CallMessage message);
using ResumeStackMergeArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_resume_stack_merge(CallMessage message);

}  // namespace tervix::app
