// The storage panel's commands: how much room the three caches take (thumbnails inside the
// catalog, proxy files in the application-data folder's "proxies", smart rasters in the vision
// folder's "smartmasks"), emptying each of them, and showing the proxy and smart-raster folders in
// the file browser. Emptying proxies and rasters is an operation with a token ("proxies",
// "rasters"), progress events and cancellation between two files; the raster sweep first keeps
// aside every raster a saved edit refers to.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_library.h"

namespace tervix::app {

inline constexpr std::string_view kNoAppDataText = "no app data folder";

// The application-data folder's "proxies" (not created), or none without that folder.
std::optional<std::filesystem::path> proxies_dir(const AppHooks& app);

// ---- the bodies (blocking pool) ----

// Figures and folders; creates no cache folder.
std::expected<StorageInfo, std::string> storage_info_body(const AppHooks& app,
                                                          std::uint64_t queued);
// Deletes every thumbnail and compacts the catalog; answers how many were deleted.
std::expected<std::int64_t, std::string> clear_thumbnails_body(const AppHooks& app,
                                                               std::uint64_t queued);
std::expected<std::uint64_t, std::string> clear_proxies_body(const AppHooks& app,
                                                             const std::string& token);
std::expected<std::uint64_t, std::string> clear_smart_rasters_body(const AppHooks& app,
                                                                   const std::string& token);
// Creates the folder with its parents, then shows it (the system's text when it cannot be made).
std::expected<void, std::string> reveal_made_folder(const std::filesystem::path& folder);

// ---- the commands ----

CommandTask task_storage_info(CallMessage message);
CommandTask task_clear_thumbnails(CallMessage message);
CommandTask task_clear_proxies(CallMessage message);
CommandTask task_clear_smart_rasters(CallMessage message);
CommandTask task_reveal_proxies(CallMessage message);
CommandTask task_reveal_smart_rasters(CallMessage message);

}  // namespace tervix::app
