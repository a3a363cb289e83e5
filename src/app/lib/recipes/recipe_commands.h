// The six recipe commands of the node editor: list, save, rename, trash, import and export, each
// over the recipes folder of the application-data folder (export writes where the user picks).
#pragma once

#include "app/dispatcher.h"
#include "app/task.h"

namespace tervix::app {

// recipe_list: [RecipeFileEntry...], read on the blocking pool.
CommandTask task_recipe_list(CallMessage message);
// recipe_save (category, doc): the new file's path.
CommandTask task_recipe_save(CallMessage message);
// recipe_rename (path, name): the path after the rename.
CommandTask task_recipe_rename(CallMessage message);
// recipe_trash (path): the path inside the trash.
CommandTask task_recipe_trash(CallMessage message);
// recipe_import: the open dialog, then {"imported": [...], "failed": [[name, message]...]}.
CommandTask task_recipe_import(CallMessage message);
// recipe_export (doc, name): the save dialog, then the path written, or null when cancelled.
CommandTask task_recipe_export(CallMessage message);

}  // namespace tervix::app
