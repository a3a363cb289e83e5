// The in-app Python console: one interpreter running the driver, started on the first request,
// fed one request at a time over its standard input, its one-line replies read back from its
// standard output. A request that is not answered in time stops the interpreter, so that a late
// reply can never answer a later request; the next request starts a fresh one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/local_api.h"

namespace tervix::app::py {

inline constexpr std::chrono::milliseconds kConsoleReplyLimit{120'000};
// A reply line longer than this is refused (the interpreter is stopped).
inline constexpr std::size_t kDriverReplyLineLimit = 64u << 20;

struct ConsoleReply {
    std::string out;
    std::string err;
    std::optional<std::string> value;
    // A streamed run's output went out as it was written; this says whether it wrote to its
    // standard error (the reply's "errWritten").
    bool err_written = false;
};

// {"out":..,"err":..,"value":..} in that order, value null when absent.
std::string console_reply_json(const ConsoleReply& reply);

// One reply line of the driver: the reply when it answers request `id`; none when it carries
// another id (a reply of an earlier request, discarded); the JSON reader's text when it is not
// JSON. Members that are missing or not texts read as empty (value as absent).
std::expected<std::optional<ConsoleReply>, std::string> read_driver_reply(std::string_view line,
                                                                          std::uint64_t id);

// The request line (compact JSON, sorted keys, one line feed): {"code","id","op":"exec"} or
// {"id","op":"run","path"}.
std::string console_request_line(std::string_view op, std::string_view text, std::uint64_t id);
// A run whose output is not captured: {"id","op":"run","path","streamFd"}; the script's
// standard output goes to the driver's descriptor `stream_fd` and its standard error to the
// driver's own, each as it is written.
std::string streamed_run_request_line(std::string_view path, std::uint64_t id, int stream_fd);

// Where the console gets the API's port and token from (start_local_api in the application).
using ApiEndpointSource = std::function<std::expected<LocalApiInfo, std::string>()>;

inline constexpr std::string_view kConsoleTimeoutText =
    "Python did not answer (still running? blocked?); it was stopped, and the next run starts a "
    "fresh Python";
inline constexpr std::string_view kConsoleEndedText =
    "Python did not answer (still running? blocked?); the Python session ended, and the next run "
    "starts a fresh one";
inline constexpr std::string_view kConsoleWriteFailedText =
    "the Python session ended; run again to start a new one";

// Runs one request ("exec" with code, or "run" with a file path) in the console, starting it
// when none runs. `limit` is the reply's time limit.
std::expected<ConsoleReply, std::string> run_python_console(
    const ApiEndpointSource& api, std::string_view op, std::string_view text,
    std::chrono::milliseconds limit = kConsoleReplyLimit);
// Stops the console's interpreter (if one runs); the next request starts a fresh one.
std::expected<void, std::string> reset_python_console();
// At the program's end: kills a running interpreter and removes its work folder without waiting
// for a request in progress (never blocks on the console lock).
void end_python_console_at_exit();
// The running interpreter's process id (tests), or none.
std::optional<long> python_console_pid();

}  // namespace tervix::app::py
