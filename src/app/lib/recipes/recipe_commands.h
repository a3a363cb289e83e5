// The six recipe commands of the node editor: list, save, rename, trash, import and export, each
// over the recipes folder of the application-data folder (export writes where the user picks).
#pragma once

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

// recipe_list: [RecipeFileEntry...], read on the blocking pool.
CommandTask task_recipe_list(CallMessage message);
// The `doc` argument: any JSON value; a string holding a JSON text (as the node editor's wrapper
// types it) stands for the value that text holds.
ArgResult<json::JsonValue> command_arg_recipe_doc(const ArgumentRequest& request);

// recipe_save (category, doc): the new file's path.
using RecipeSaveArgs =
    ArgList<Arg<"category", &command_arg_path>, Arg<"doc", &command_arg_recipe_doc>>;
CommandTask task_recipe_save(CallMessage message);
// recipe_rename (path, name): the path after the rename.
using RecipeRenameArgs = ArgList<Arg<"path", &command_arg_path>, Arg<"name", &command_arg_path>>;
CommandTask task_recipe_rename(CallMessage message);
// recipe_trash (path): the path inside the trash.
using RecipeTrashArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_recipe_trash(CallMessage message);
// recipe_import: the open dialog, then {"imported": [...], "failed": [[name, message]...]}.
CommandTask task_recipe_import(CallMessage message);
// recipe_export (doc, name): the save dialog, then the path written, or null when cancelled.
using RecipeExportArgs =
    ArgList<Arg<"doc", &command_arg_recipe_doc>, Arg<"name", &command_arg_path>>;
CommandTask task_recipe_export(CallMessage message);

}  // namespace tervix::app
