// The share and gallery commands: the share's render folder, starting, stopping and reporting the
// LAN share, and writing a gallery folder. The server itself is app/serve.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/lib/graph/ui_graph.h"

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

CommandTask task_serve_cache_dir(CallMessage message);
CommandTask task_serve_start(CallMessage message);
CommandTask task_serve_stop(CallMessage message);
CommandTask task_serve_status(CallMessage message);
CommandTask task_write_gallery(CallMessage message);
CommandTask task_serve_update(CallMessage message);

}  // namespace tervix::app
