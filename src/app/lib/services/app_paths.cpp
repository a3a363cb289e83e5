#include "app/lib/services/app_paths.h"

#include <cstdlib>

namespace tervix::app {

std::optional<std::filesystem::path> default_app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return std::nullopt;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "com.zorvane.tervix";
}

std::expected<std::filesystem::path, std::string> graphs_dir(const AppHooks& app) {
    auto dir = app.app_data_dir ? app.app_data_dir() : default_app_data_dir();
    if (!dir) return std::unexpected(std::string(kAppDataUnknownText));
    return *dir / "graphs";
}

std::optional<std::filesystem::path> console_log_path(const AppHooks& app) {
    auto dir = app.app_data_dir ? app.app_data_dir() : default_app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "tervix-console.log";
}

}  // namespace tervix::app
