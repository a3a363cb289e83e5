// Saving the console window's lines: the UI hands over its whole text, the user picks a place in
// the save dialog, and the text is stored there whole (a temporary sibling renamed over the
// target, so a failed save never leaves a half-written log or a damaged older file).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

// A console text larger than this is refused before any dialog opens.
inline constexpr std::uint64_t kMaxConsoleLogBytes = std::uint64_t{64} << 20;

// "tervix-console-YYYYMMDD-HHMMSS.log" for the UTC time `unix_seconds` (before 1970 counts as 0).
std::string console_log_file_name(std::int64_t unix_seconds);

// Asks for the place and writes the text: the path written, none when the user cancelled, or
// "the console text is {n} MB; a saved log may be at most 64 MB", "URL is not a valid path",
// "could not write {path}: {reason}".
std::expected<std::optional<std::string>, std::string> save_console_log_blocking(
    const AppHooks& app, std::string_view text, const std::string& window_label);

using SaveConsoleLogArgs = ArgList<Arg<"text", &command_arg_string>>;
CommandTask task_save_console_log(CallMessage message);

}  // namespace tervix::app
