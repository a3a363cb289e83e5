// The command tasks of stack and panorama documents, for the Render group's table: each reads its
// arguments and runs its body (pano_documents.h, stack_documents.h, document_sources.h) on the
// blocking pool, except the two resume commands, which answer in the command task itself.
#pragma once

#include "app/task.h"

namespace tervix::app {

CommandTask task_create_pano(CallMessage message);
CommandTask task_pano_info(CallMessage message);
CommandTask task_update_pano(CallMessage message);
CommandTask task_pano_auto_crop(CallMessage message);
CommandTask task_resume_pano_stitch(CallMessage message);

CommandTask task_create_stack(CallMessage message);
CommandTask task_stack_info(CallMessage message);
CommandTask task_update_stack(CallMessage message);
CommandTask task_stack_append(CallMessage message);
CommandTask task_stack_add_frames(CallMessage message);
CommandTask task_resume_stack_merge(CallMessage message);

}  // namespace tervix::app
