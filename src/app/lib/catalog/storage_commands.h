// The storage panel's commands: how much room the three caches take (thumbnails inside the
// catalog, proxy files in the application-data folder's "proxies", smart rasters in the vision
// folder's "smartmasks"), emptying each of them, and showing the proxy and smart-raster folders in
// the file browser. Emptying proxies and rasters is an operation with a token ("proxies",
// "rasters"), progress events and cancellation between two files; the raster sweep first keeps
// aside every raster a saved edit refers to. The two smart-raster commands stand on the sweep,
// which reads saved graphs and presets, so they are the vision road's
// (app/lib/vision/raster_sweep.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/command_bodies.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/records/results_library.h"

namespace tervix::app {

inline constexpr std::string_view kNoAppDataText = "no app data folder";

// The application-data folder's "proxies" (not created), or none without that folder.
std::optional<std::filesystem::path> proxies_dir(const AppHooks& app);

// ---- what the clearing operations share (the smart-raster sweep of the vision road too) ----

// What the cancel check and the progress report of one clearing operation need.
struct ClearReport {
    const AppHooks* app;
    const std::string* token;
    std::string_view op;
    std::string_view message;  // "<message>: <done> of <total>"
};

// The cancel check and the progress report of a clearing operation; `context` is its ClearReport.
bool clear_canceled(void* context);
void clear_progress(void* context, std::uint64_t done, std::uint64_t total);

// The caller's answer for a body that ends its own token and is ended again after it returns
// (also when the body never got to it).
template <class Body>
CommandTask token_command(CallMessage message, std::string_view prefix, Body body) {
    const std::string token = begin_operation(prefix);
    auto running = pool_command(
        std::move(message),
        [token, body = std::move(body)](const AppHooks& app) {
            auto answer = body(app, token);
            end_operation(token);
            return answer;
        },
        [](std::uint64_t count) { return fmt::format("{}", count); });
    CommandResult result = co_await std::move(running);
    end_operation(token);
    co_return result;
}

// ---- the bodies (blocking pool) ----

// Figures and folders; creates no cache folder.
std::expected<StorageInfo, std::string> storage_info_body(const AppHooks& app,
                                                          std::uint64_t queued);
// Deletes every thumbnail and compacts the catalog; answers how many were deleted.
std::expected<std::int64_t, std::string> clear_thumbnails_body(const AppHooks& app,
                                                               std::uint64_t queued);
std::expected<std::uint64_t, std::string> clear_proxies_body(const AppHooks& app,
                                                             const std::string& token);
// Creates the folder with its parents, then shows it (the system's text when it cannot be made).
std::expected<void, std::string> reveal_made_folder(const std::filesystem::path& folder);

// ---- the commands ----

CommandTask task_storage_info(CallMessage message);
CommandTask task_clear_thumbnails(CallMessage message);
CommandTask task_clear_proxies(CallMessage message);
CommandTask task_reveal_proxies(CallMessage message);

}  // namespace tervix::app
