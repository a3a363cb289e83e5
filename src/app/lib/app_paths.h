// Where the application keeps its own files.
#pragma once

#include <filesystem>
#include <optional>

#include "app/dispatcher.h"

namespace tervix::app {

// ${XDG_DATA_HOME:-$HOME/.local/share}/com.zorvane.tervix, or none without a home folder.
std::optional<std::filesystem::path> default_app_data_dir();
// The console log file in the application-data folder (the hooks' folder, else the default
// one), or none when that cannot be resolved.
std::optional<std::filesystem::path> console_log_path(const AppHooks& app);

}  // namespace tervix::app
