// `tervix serve CATALOG --collection NAME`: renders one catalog collection with its saved edits
// into WebP files in a private cache folder and shares them on the local network until the
// process is ended. Without --collection it lists the catalog's collections.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app::serve {

inline constexpr std::string_view kServeMarkerFile = ".tervix-serve";
inline constexpr std::string_view kServeMarkerText = "tervix serve renders live here\n";
inline constexpr std::uint32_t kServeDefaultMaxEdge = 2560;
inline constexpr std::uint8_t kServeWebpQuality = 85;
inline constexpr std::string_view kServeUsageText =
    "usage: tervix serve <catalog.sqlite or its folder> --collection NAME\n"
    "       [--port N] [--max-edge PX (default 2560, 0 = full size)]\n"
    "       [--graphs DIR] [--cache DIR] [--all-interfaces]\n"
    "\n"
    "Run without --collection to list what the catalog offers.";

// Where the mode prints and how it waits once the share runs (the process's standard output and
// parking forever; tests return instead).
struct ServeHooks {
    std::function<void(std::string_view line)> print;  // one complete line, without its line end
    std::function<void()> running;  // the share runs: called before it is announced
    std::function<void()> park;     // after the announcement, until the share is to stop
};

// The application-data folder (the XDG data folder rule); none without a home folder.
std::optional<std::filesystem::path> app_data_dir_from_env();
// ${XDG_CACHE_HOME:-$HOME/.cache}/tervix/serve: the default cache folder, the user's own.
std::optional<std::filesystem::path> default_share_cache_dir();

// Everything of the mode: an exit code (0 after the list mode) or the error text.
std::expected<int, std::string> serve_cli(const std::vector<std::string>& args,
                                          const ServeHooks& hooks);
// serve_cli on standard output, parking after a start until Ctrl+C (or SIGTERM), which stops the
// share and ends the mode with 0 ("The share has stopped."; the same signals before the share
// runs end it at once with 128 + the signal); an error is printed as "tervix serve: <text>" on
// standard error and gives exit code 1.
int run_serve_command(const std::vector<std::string>& args);

}  // namespace tervix::app::serve
