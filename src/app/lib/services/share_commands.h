// The share and gallery commands: the share's render folder, starting, stopping and reporting the
// LAN share, and writing a gallery folder. The server itself is app/serve.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph.h"
#include "app/serve/server.h"

namespace tervix::app {

// ${XDG_CACHE_HOME:-$HOME/.cache}/com.zorvane.tervix, the local (not roaming) application-data
// folder; none without a home folder.
std::optional<std::filesystem::path> default_app_local_dir();

// The share's render folder, "serve" in the local application-data folder: removed with its
// content, made again empty and owner-only (0700), and answered.
std::expected<std::filesystem::path, std::string> fresh_share_render_dir();

// serve_update's body: when a share runs and imageId is one of its items, the photograph's
// graph rendered on its 2048 preview source, encoded as WebP (quality 85) and written over its
// shared picture (through a temporary sibling renamed in); then the item's version is raised and,
// with make_live, it becomes the live photograph. False when no share runs or it is not shared.
std::expected<bool, std::string> serve_update_blocking(const AppHooks& app,
                                                       const UiGraphWire& graph,
                                                       const std::string& image_id, bool make_live);

// The shared photographs ("items"): a list of {id, name, v} (or [id, name, v]).
json::JsonResult<std::vector<serve::ServeItem>> read_serve_items(json::JsonReader& reader);
ArgResult<std::vector<serve::ServeItem>> command_arg_serve_items(const ArgumentRequest& request);
template <>
inline constexpr std::string_view kArgTypeName<std::vector<serve::ServeItem>> = "ServeItem[]";
template <>
inline constexpr std::string_view kArgTypeShape<std::vector<serve::ServeItem>> =
    "a list of shared photographs, each {id: string, name: string, v?: u64} or [id, name, v]";

CommandTask task_serve_cache_dir(CallMessage message);
using ServeStartArgs =
    ArgList<Arg<"name", &command_arg_string>, Arg<"items", &command_arg_serve_items>,
            Arg<"dir", &command_arg_path>, Arg<"simple", &optional_arg<&command_arg_bool>>,
            Arg<"newLink", &optional_arg<&command_arg_bool>>,
            Arg<"allInterfaces", &optional_arg<&command_arg_bool>>>;
CommandTask task_serve_start(CallMessage message);
CommandTask task_serve_stop(CallMessage message);
CommandTask task_serve_status(CallMessage message);
using WriteGalleryArgs = ArgList<Arg<"dir", &command_arg_path>, Arg<"name", &command_arg_string>,
                                 Arg<"items", &command_arg_serve_items>>;
CommandTask task_write_gallery(CallMessage message);
using ServeUpdateArgs = ArgList<Arg<"graph", &parse_graph_arg>, Arg<"imageId", &command_arg_string>,
                                Arg<"makeLive", &command_arg_bool>>;
CommandTask task_serve_update(CallMessage message);

}  // namespace tervix::app
