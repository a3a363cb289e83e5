// The share and gallery commands: the share's render folder, starting, stopping and reporting the
// LAN share, and writing a gallery folder. The server itself is app/serve.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatcher.h"

namespace tervix::app {

// ${XDG_CACHE_HOME:-$HOME/.cache}/com.zorvane.tervix, the local (not roaming) application-data
// folder; none without a home folder.
std::optional<std::filesystem::path> default_app_local_dir();

// The share's render folder, "serve" in the local application-data folder: removed with its
// content, made again empty and owner-only (0700), and answered.
std::expected<std::filesystem::path, std::string> fresh_share_render_dir();

CommandTask task_serve_cache_dir(CallMessage message);
CommandTask task_serve_start(CallMessage message);
CommandTask task_serve_stop(CallMessage message);
CommandTask task_serve_status(CallMessage message);
CommandTask task_write_gallery(CallMessage message);

}  // namespace tervix::app
