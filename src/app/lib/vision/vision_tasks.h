// The command tasks of the model store and of the file probes (rows of the Vision group).
#pragma once

#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

// model_store_commands.cpp
CommandTask task_smart_model_status(CallMessage message);
using SmartModelDownloadArgs = ArgList<Arg<"model", &command_arg_optional_string>>;
CommandTask task_smart_model_download(CallMessage message);
using SmartModelRemoveArgs = ArgList<Arg<"model", &command_arg_optional_string>>;
CommandTask task_smart_model_remove(CallMessage message);
CommandTask task_models_location(CallMessage message);
using ModelsMoveArgs = ArgList<Arg<"target", &command_arg_path>>;
CommandTask task_models_move(CallMessage message);

// probe_commands.cpp
using FilePassesArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_file_passes(CallMessage message);
using FilePassesAtArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_file_passes_at(CallMessage message);
using MattePickArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"layer", &command_arg_string>,
            Arg<"x", &command_arg_f32>, Arg<"y", &command_arg_f32>>;
CommandTask task_matte_pick(CallMessage message);
// kind, path, layer, image.
ArgSpecs image_layer_probe_args();
CommandTask task_image_layer_probe(CallMessage message);

// The size of the picture an image or layer source would bring in, or why it cannot: for kind
// "catalog" the photograph `image` rendered with its edits at a 1024-pixel long edge, for any other
// kind the file `path` (optionally its layer `layer`) through probe_image_layer. Never fails;
// every problem is a sentence in "missing" with a zero size.
LayerProbe image_layer_probe_blocking(const AppHooks& app, std::string_view kind,
                                      std::string_view path, std::string_view layer,
                                      std::string_view image);

}  // namespace tervix::app
