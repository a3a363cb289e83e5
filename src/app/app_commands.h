// The small application commands: version and debug information, small calculations for the UI,
// shutdown, the snap-layout button rectangle, the console log's location and the switches of a
// few background services. Nine answer synchronously on the calling thread; the rest are tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace tervix::app {

// ---- program identity ----

inline constexpr unsigned kBuildNumber = 468;
// The short source revision fixed at build time ("unknown" outside a checkout).
std::string_view build_revision();
// "2026.7 build 468 (<revision>)".
std::string build_info_text();

// ---- process-wide flags (relaxed atomics) ----

// The debug flag: on when TERVIX_DEBUG turned it on at start or set_log_level since.
bool debug_flag();
void set_debug_flag(bool on);
// The start-up rule for TERVIX_DEBUG: set, non-empty and not "0".
bool debug_requested(const char* tervix_debug_value);
// Raised by florence_cancel; each description run clears it when it starts.
bool florence_cancel_requested();
void set_florence_cancel(bool raised);

// ---- small calculations ----

// Tiles of the tiled model noise reduction (side 256, overlap 32) for width x height pixels.
std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height);
// The console log file in the application-data folder, or none when that cannot be resolved.
std::optional<std::filesystem::path> console_log_path(const AppHooks& app);
// ${XDG_DATA_HOME:-$HOME/.local/share}/com.zorvane.tervix, or none without a home folder.
std::optional<std::filesystem::path> default_app_data_dir();

// ---- synchronous handlers ----

void cmd_build_info(CommandCall&& call);
void cmd_debug_at_launch(CommandCall&& call);
void cmd_denoise_tiles(CommandCall&& call);
void cmd_chart_palette(CommandCall&& call);
void cmd_brush_tip_preview(CommandCall&& call);
void cmd_quit_app(CommandCall&& call);
void cmd_set_maximize_button_rect(CommandCall&& call);
void cmd_console_log_file(CommandCall&& call);
void cmd_set_log_level(CommandCall&& call);

// ---- asynchronous tasks ----

CommandTask task_florence_cancel(CallMessage message);
CommandTask task_py_reset(CallMessage message);
CommandTask task_update_check(CallMessage message);
CommandTask task_serve_stop(CallMessage message);
CommandTask task_serve_status(CallMessage message);
// Marks the operation token `id` cancelled on the blocking pool; always answers null.
CommandTask task_cancel_operation(CallMessage message);

}  // namespace tervix::app
