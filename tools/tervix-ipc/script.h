// tervix-ipc scripts: one step per line, run against a page client.
//
//   call CMD [JSON]      calls and prints {"cmd","ok","result" or "error","ms"}
//   send CMD [JSON]      calls without waiting (the sends are numbered from 1)
//   wait [N]             prints the answer of send N, or of every send not waited for yet
//   dialog PATH|cancel   answers the next browser-mode file dialog
//   dialog-files JSON    answers it with several paths (a JSON array of strings)
//   expect-event NAME    waits for an event; later JSON may use $event.KEY (KEY.KEY...)
//   sleep MS             pauses
//
// Blank lines and lines starting with "#" are skipped. JSON defaults to {}.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tervix-ipc/client.h"

namespace tervix::ipc {

// Largest line of a script: a call whose arguments fill the largest message a page may send
// (64 MiB) with room for the command around them; and the largest script.
inline constexpr std::size_t kMaxScriptLineBytes = (64u << 20) + (64u << 10);
inline constexpr std::size_t kMaxScriptBytes = 4 * kMaxScriptLineBytes;
// Longest pause a script may ask for.
inline constexpr std::uint64_t kMaxSleepMs = 600'000;

enum class StepKind : std::uint8_t {
    Call,
    Send,
    Wait,
    WaitAll,
    Dialog,
    DialogFiles,
    CancelDialog,
    ExpectEvent,
    Sleep
};

struct ScriptStep {
    StepKind kind = StepKind::Call;
    std::string command;             // Call, Send
    std::string args;                // Call, Send: JSON text, may hold $event.KEY
    std::string text;                // Dialog: the path; ExpectEvent: the event name
    std::vector<std::string> paths;  // DialogFiles
    std::uint64_t number = 0;        // Wait: the send; Sleep: milliseconds
    std::size_t line = 0;
};

// The steps, or "line N: why".
std::expected<std::vector<ScriptStep>, std::string> parse_script(std::string_view text);

// The JSON text with every $event.KEY outside strings replaced by that member of the payload.
std::expected<std::string, std::string> substitute_event_fields(std::string_view json_text,
                                                                const json::JsonValue* payload);

struct RunOptions {
    std::chrono::milliseconds limit{60'000};       // for every wait
    std::optional<std::filesystem::path> out_dir;  // binary answers kept here
    bool print_events = false;
};

// Runs the steps in order, printing one JSON line per answer (and per event with print_events).
// A failed call is printed and the script goes on; a step that cannot be done (a wait that runs
// out, a closed socket, an event field that is missing) stops it with the reason "line N: why".
std::expected<void, std::string> run_script(PageClient& client, std::span<const ScriptStep> steps,
                                            const RunOptions& options,
                                            const std::function<void(const std::string&)>& print);

// One answer as its printed line: {"cmd":..,"ok":true,"result":..,"ms":..} or the error form. A
// binary answer's result is {"bytes":N}, with "header" (verbatim) for a preview envelope; with
// an out folder its bytes go to a file: {"header":..,"image":PATH} or {"file":PATH,"bytes":N}.
std::expected<std::string, std::string> answer_line(
    std::string_view command, const Answer& answer, double ms,
    const std::optional<std::filesystem::path>& out_dir, std::uint64_t serial);

}  // namespace tervix::ipc
