/*
 * Works out where the program's resources and its own data lie, creating no folder on the way. The
 * data paths start from the hook's folder when a hook is set and otherwise from the environment,
 * and an unknown folder ends the chain as none or as an error text.
 */
#include "app/lib/frame/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace tervix::app {

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::optional<std::filesystem::path> resource_folder_path() {
    const auto exe = executable_path();
    if (!exe || !exe->parent_path().has_parent_path()) return std::nullopt;
    // For /usr/bin/tervix the two parent steps give /usr, and the result is /usr/share/tervix.
    return exe->parent_path().parent_path() / "share" / "tervix";
}

std::optional<std::filesystem::path> default_app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // Only an absolute value counts; a relative or empty one is passed over for HOME, as the XDG
    // rules ask.
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return std::nullopt;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "com.zorvane.tervix";
}

namespace {

std::expected<std::filesystem::path, std::string> app_data_child(const AppHooks& app,
                                                                 std::string_view name) {
    // A hook that is set has the last word: when it answers none, the default folder is not tried.
    auto dir = app.app_data_dir ? app.app_data_dir() : default_app_data_dir();
    if (!dir) return std::unexpected(std::string(kAppDataUnknownText));
    return *dir / name;
}

}  // namespace

std::expected<std::filesystem::path, std::string> graphs_dir(const AppHooks& app) {
    return app_data_child(app, "graphs");
}

std::expected<std::filesystem::path, std::string> presets_dir(const AppHooks& app) {
    return app_data_child(app, "presets");
}

std::expected<std::filesystem::path, std::string> charts_dir(const AppHooks& app) {
    auto dir = presets_dir(app);
    if (!dir) return dir;
    return *dir / "charts";
}

std::expected<std::filesystem::path, std::string> tone_profiles_dir(const AppHooks& app) {
    return app_data_child(app, "profiles");
}

std::expected<std::filesystem::path, std::string> recipes_dir(const AppHooks& app) {
    return app_data_child(app, "recipes");
}

std::optional<std::filesystem::path> console_log_path(const AppHooks& app) {
    // The same choice as in app_data_child, but an unknown folder is none here and carries no
    // text.
    auto dir = app.app_data_dir ? app.app_data_dir() : default_app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "tervix-console.log";
}

}  // namespace tervix::app
