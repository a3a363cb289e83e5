// Debug lines of the preview road: formatted and sent as "tervix:log" events at level "debug" only
// while debug logging is on, so a render with debug logging off formats nothing.
#pragma once

#include <string>
#include <utility>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"

namespace tervix::app {

// `line` is called (and its text sent) only with debug logging on.
template <class Line>
void debug_log(const AppHooks& app, Line&& line) {
    if (debug_flag()) emit_log(app, "debug", std::string(std::forward<Line>(line)()));
}

}  // namespace tervix::app
