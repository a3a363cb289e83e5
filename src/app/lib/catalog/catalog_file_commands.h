// The catalog-file commands of the CatalogFile group: describing the active catalog, creating,
// opening, moving and restoring one, the two catalog pickers, showing the catalog's and the models'
// folders, and cancelling a preview render. The group's table (app/recovery/commands.cpp) lists
// them with the commands of the other roads in the group.
#pragma once

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

CommandTask task_catalog_info(CallMessage message);
// create_catalog (true) and open_catalog (false): the approvals copied, the switch, then the new
// catalog described.
using SwitchCatalogArgs = ArgList<Arg<"path", &command_arg_path>>;
template <bool Create>
CommandTask task_switch_catalog(CallMessage message);
using MoveCatalogArgs = ArgList<Arg<"dest", &command_arg_path>>;
CommandTask task_move_catalog(CallMessage message);
using RestoreCatalogArgs = ArgList<Arg<"source", &command_arg_path>>;
CommandTask task_restore_catalog(CallMessage message);
CommandTask task_pick_catalog_file(CallMessage message);
using PickCatalogDestinationArgs = ArgList<Arg<"suggested", &command_arg_path>>;
CommandTask task_pick_catalog_destination(CallMessage message);
CommandTask task_reveal_catalog(CallMessage message);
CommandTask task_reveal_models(CallMessage message);
// Marks a running preview render's token cancelled; a token no render holds changes nothing.
using CancelRenderArgs = ArgList<Arg<"token", &command_arg_string>>;
CommandTask task_cancel_render(CallMessage message);

}  // namespace tervix::app
