#include "app/lib/catalog/storage_commands.h"

#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/command_bodies.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/catalog/pickers.h"
#include "app/lib/catalog/proxy_files.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/progress.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

std::string path_string(const fs::path& path) {
    return base::utf8_lossy(path.native());
}

}  // namespace

bool clear_canceled(void* context) {
    return is_operation_canceled(*static_cast<ClearReport*>(context)->token);
}

void clear_progress(void* context, std::uint64_t done, std::uint64_t total) {
    const auto* report = static_cast<ClearReport*>(context);
    emit_progress(*report->app, report->op, *report->token, done, total,
                  fmt::format("{}: {} of {}", report->message, done, total));
}

std::optional<fs::path> proxies_dir(const AppHooks& app) {
    auto folder = app_data_folder(app);
    if (!folder) return std::nullopt;
    return *folder / "proxies";
}

std::expected<StorageInfo, std::string> storage_info_body(const AppHooks& app,
                                                          std::uint64_t queued) {
    auto catalog_path = active_catalog_path(app);
    if (!catalog_path) return std::unexpected(std::move(catalog_path.error()));
    auto stats =
        with_catalog_queued(app, queued, [](catalog::Catalog& open) { return open.stats(); });
    if (!stats) return std::unexpected(std::move(stats.error()));
    const auto proxies = proxies_dir(app);
    if (!proxies) return std::unexpected(std::string(kNoAppDataText));
    const auto proxy_usage = proxy_folder_usage(*proxies);
    // Reads the model-store preference under the catalog lock on its own, after the hold above.
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    const fs::path rasters = *vision / kSmartMasksName;
    const auto rasters_used = smart_raster_usage(rasters);
    StorageInfo info;
    info.thumbnails = stats->thumbnails;
    info.thumbnail_bytes = stats->thumbnail_bytes;
    info.catalog_path = path_string(*catalog_path);
    info.proxies = proxy_usage.first;
    info.proxy_bytes = proxy_usage.second;
    info.proxies_path = path_string(*proxies);
    info.rasters = rasters_used.first;
    info.raster_bytes = rasters_used.second;
    info.rasters_path = path_string(rasters);
    return info;
}

std::expected<std::int64_t, std::string> clear_thumbnails_body(const AppHooks& app,
                                                               std::uint64_t queued) {
    return with_catalog_queued(app, queued,
                               [](catalog::Catalog& open) { return open.clear_thumbnails(); });
}

std::expected<std::uint64_t, std::string> clear_proxies_body(const AppHooks& app,
                                                             const std::string& token) {
    const auto folder = proxies_dir(app);
    if (!folder) return std::unexpected(std::string(kNoAppDataText));
    ClearReport report{&app, &token, "proxies", "Removing proxies"};
    return clear_proxy_folder(*folder, &clear_canceled, &clear_progress, &report);
}

std::expected<void, std::string> reveal_made_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    return open_folder_in_explorer(folder.string());
}

CommandTask task_storage_info(CallMessage message) {
    return queued_command(std::move(message), &storage_info_body,
                          [](StorageInfo info) { return write_result(info); });
}

CommandTask task_clear_thumbnails(CallMessage message) {
    return queued_command(std::move(message), &clear_thumbnails_body,
                          [](std::int64_t count) { return fmt::format("{}", count); });
}

CommandTask task_clear_proxies(CallMessage message) {
    return token_command(std::move(message), "proxies", &clear_proxies_body);
}

CommandTask task_reveal_proxies(CallMessage message) {
    return pool_command(
        std::move(message),
        [](const AppHooks& app) -> std::expected<void, std::string> {
            const auto folder = proxies_dir(app);
            if (!folder) return std::unexpected(std::string(kNoAppDataText));
            return reveal_made_folder(*folder);
        },
        kNoWriter);
}

}  // namespace tervix::app
