// Where the application keeps its own files, and where the running program and its resources are.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"

namespace tervix::app {

// The running program's resource folder: the install's share directory ("{prefix}/share/tervix"
// for a program at "{prefix}/bin/tervix"); none when the executable's path is unknown.
std::optional<std::filesystem::path> resource_folder_path();
// The running program's executable (from /proc/self/exe), or none.
std::optional<std::filesystem::path> executable_path();

// ${XDG_DATA_HOME:-$HOME/.local/share}/com.zorvane.tervix, or none without a home folder.
std::optional<std::filesystem::path> default_app_data_dir();
inline constexpr std::string_view kAppDataUnknownText = "the application-data folder is unknown";

// The folder "graphs" of the application-data folder (the hooks' folder, else the default one),
// where the graph store keeps the photographs' edit graphs; not created here.
std::expected<std::filesystem::path, std::string> graphs_dir(const AppHooks& app);
// The folder "presets" of the application-data folder (same rule), where the user's preset files
// and, in its sub-folder "charts", the user's chart files live; not created here.
std::expected<std::filesystem::path, std::string> presets_dir(const AppHooks& app);
std::expected<std::filesystem::path, std::string> charts_dir(const AppHooks& app);
// The folder "profiles" of the application-data folder (same rule), where the user's tone
// profiles live; not created here.
std::expected<std::filesystem::path, std::string> tone_profiles_dir(const AppHooks& app);
// The folder "recipes" of the application-data folder (same rule), where the user's node recipes
// live in their category folders; not created here.
std::expected<std::filesystem::path, std::string> recipes_dir(const AppHooks& app);
// The console log file in the application-data folder (the hooks' folder, else the default
// one), or none when that cannot be resolved.
std::optional<std::filesystem::path> console_log_path(const AppHooks& app);

}  // namespace tervix::app
