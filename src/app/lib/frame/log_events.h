// Log lines to the web UI: one "tervix:log" event per line, {"level":...,"message":...}. Sending is
// all this does (lines that also belong in the console log file are written there by their
// callers). Callers test the debug flag before sending a "debug" line; "info", "warn" and "error"
// lines are always sent. Safe from any thread; takes no lock of its own.
#pragma once

#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"

namespace tervix::app {

// The event name of log lines.
inline constexpr std::string_view kLogEvent = "tervix:log";

// The event payload: {"level":"<level>","message":"<message>"}, compact, JSON escapes only.
std::string log_event_json(std::string_view level, std::string_view message);

// Sends the line to every window. Without an emitter (no window, shutting down), or when the
// shell refuses the event, nothing happens and the caller goes on.
void emit_log(const AppHooks& app, std::string_view level, std::string message);

}  // namespace tervix::app
