// The catalog-file commands of the CatalogFile group: describing the active catalog, creating,
// opening, moving and restoring one, the two catalog pickers, showing the catalog's and the models'
// folders, and cancelling a preview render. The group's table (app/recovery/commands.cpp) lists
// them with the commands of the other roads in the group.
#pragma once

#include <utility>

#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

CommandTask task_catalog_info(CallMessage message);
// create_catalog (create true) and open_catalog: the approvals copied, the switch (then `after`),
// then the new catalog described.
using SwitchCatalogArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask switch_catalog_task(CallMessage message, bool create, AfterCatalogSwitch after);
// The same as a row's task; the group's table names the step that runs after the switch.
template <bool Create, AfterCatalogSwitch After>
CommandTask task_switch_catalog(CallMessage message) {
    return switch_catalog_task(std::move(message), Create, After);
}
using MoveCatalogArgs = ArgList<Arg<"dest", &command_arg_path>>;
CommandTask task_move_catalog(CallMessage message);
// restore_catalog: the restore (then `after`), answered by what was restored.
using RestoreCatalogArgs = ArgList<Arg<"source", &command_arg_path>>;
CommandTask restore_catalog_task(CallMessage message, AfterCatalogSwitch after);
template <AfterCatalogSwitch After>
CommandTask task_restore_catalog(CallMessage message) {
    return restore_catalog_task(std::move(message), After);
}
CommandTask task_pick_catalog_file(CallMessage message);
using PickCatalogDestinationArgs = ArgList<Arg<"suggested", &command_arg_path>>;
CommandTask task_pick_catalog_destination(CallMessage message);
CommandTask task_reveal_catalog(CallMessage message);
CommandTask task_reveal_models(CallMessage message);
// Marks a running preview render's token cancelled; a token no render holds changes nothing.
using CancelRenderArgs = ArgList<Arg<"token", &command_arg_string>>;
CommandTask task_cancel_render(CallMessage message);

}  // namespace tervix::app
