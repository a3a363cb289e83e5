// The console log file: "tervix-console.log" in the application-data folder, a running record of
// the back end's notices (lines "[YYYY-MM-DDTHH:MM:SSZ] NATV <message>") and of the lines the web
// UI's console shows. Lines are only appended; a log grown past kConsoleLogRotateBytes is moved to
// "tervix-console.old.log" before the next append. Writing never fails for the caller: every
// error on the way is swallowed. No lock: each call opens the file in append mode itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"

namespace tervix::app {

// A log strictly larger than this is moved aside before the next append.
inline constexpr std::uintmax_t kConsoleLogRotateBytes = 2'000'000;
// The previous log's name, beside the log.
inline constexpr std::string_view kConsoleOldLogName = "tervix-console.old.log";

// ---- time stamps (seconds since 1970 in UTC; a clock before 1970 counts as 0) ----

// "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_timestamp_at(std::int64_t unix_seconds);
std::string utc_timestamp();
// "YYYYMMDD-HHMMSS".
std::string compact_utc_stamp_at(std::int64_t unix_seconds);
std::string compact_utc_stamp();

// ---- the file ----

// "[<timestamp>] NATV <message>".
std::string console_line(std::string_view timestamp, std::string_view message);
// Appends each line and a line feed to `log` after the size check (creating the folder and the
// file when missing); never fails.
void append_console_lines_to(const std::filesystem::path& log, std::span<const std::string> lines);
// The same on the application's console log (nothing when its folder cannot be resolved).
void append_console_log_lines(const AppHooks& app, std::span<const std::string> lines);
// One back-end line with the current time.
void console_log(const AppHooks& app, std::string_view message);
// One back-end line into the console log of the default application-data folder (start-up,
// before any call carries hooks).
void console_log_default(std::string_view message);

}  // namespace tervix::app
