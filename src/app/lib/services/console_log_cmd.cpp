/*
 * Reads the call's lines, checks their combined size, escapes them, and only then hands the
 * finished batch to the blocking pool to be appended. A bad argument or an oversized batch ends
 * the call before anything is written.
 */
#include "app/lib/services/console_log_cmd.h"

#include <utility>

#include "app/lib/frame/args.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

// Doubling the backslash keeps the result unambiguous: a real line feed becomes \n, while a
// backslash followed by n in the text becomes \\n.
std::string escape_console_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> console_batch_lines(
    std::span<const std::string> lines) {
    // Each line counts one byte more than its text, so empty lines add up too: 1,048,576 of them
    // just fit, and one more is refused before any escaping is done.
    std::size_t total = 0;
    for (const std::string& line : lines) {
        total += line.size() + 1;
        if (total > kConsoleBatchMaxBytes) {
            return std::unexpected(std::string(kConsoleBatchTooLargeText));
        }
    }
    std::vector<std::string> escaped;
    escaped.reserve(lines.size());
    for (const std::string& line : lines) escaped.push_back(escape_console_line(line));
    return escaped;
}

CommandTask task_append_console_log(CallMessage message) {
    auto lines = AppendConsoleLogArgs::read<"lines">(message);
    if (!lines) co_return std::unexpected(lines.error());
    auto batch = console_batch_lines(*lines);
    if (!batch) co_return std::unexpected(std::move(batch.error()));
    // A named body: g++ 12 mishandles temporaries inside a co_await expression.
    auto body = [app = message.app, batch = std::move(*batch)] {
        append_console_log_lines(*app, batch);
    };
    co_await run_blocking(std::move(body));
    co_return CommandValue::null();
}

}  // namespace tervix::app
