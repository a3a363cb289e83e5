// The interface console's lines on their way into the console log file: each line is kept on one
// line of the file (a line feed or carriage return inside it is written as "\n" or "\r", a
// backslash as "\\"), so a batch cannot forge lines of its own, and one call carries at most
// kConsoleBatchMaxBytes of text.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

inline constexpr std::size_t kConsoleBatchMaxBytes = std::size_t{1} << 20;
inline constexpr std::string_view kConsoleBatchTooLargeText = "console log batch too large";

// One console line made safe for the log file.
std::string escape_console_line(std::string_view line);
// The lines escaped, in order; refused with kConsoleBatchTooLargeText when their text (before
// escaping) exceeds kConsoleBatchMaxBytes.
std::expected<std::vector<std::string>, std::string> console_batch_lines(
    std::span<const std::string> lines);

// `append_console_log` {lines}: appends the batch to the console log; null.
using AppendConsoleLogArgs = ArgList<Arg<"lines", &command_arg_string_list>>;
CommandTask task_append_console_log(CallMessage message);

}  // namespace tervix::app
