// One call of a command: the application hooks it reaches, its message and payload, its answer
// (a value or a failure) and the reply channel that settles it once. Commands and the program's
// dispatcher share these records.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/lib/frame/task.h"
#include "app/shell/dialogs.h"
#include "app/shell/ipc.h"

namespace tervix::app {

struct CatalogState;  // app/lib/catalog/catalog_state.h
struct SessionState;  // app/lib/library/session.h

// ---- the application handle ----

// The snap-layout button's rectangle in window pixels.
struct ButtonRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
};

// What commands reach of the application through their call. The shell fills it at start-up;
// an empty member means the service is absent (commands then fail with a clear text or, where
// the command says so, answer null).
struct AppHooks {
    // Sends an event to every window (no label) or to one.
    shell::EmitEvent emit;
    // Checkpoints the catalog and starts the shutdown (once per process; later calls are no-ops).
    std::function<std::expected<void, std::string>()> quit;
    // Places (a rectangle) or hides (none) the snap-layout button of the window with that label.
    std::function<std::expected<void, std::string>(const std::string& window_label,
                                                   std::optional<ButtonRect> rect)>
        set_maximize_button_rect;
    // The application-data folder; when empty, the XDG data folder rule is used.
    std::function<std::optional<std::filesystem::path>()> app_data_dir;
    // The managed states; empty before start-up has built them.
    std::shared_ptr<CatalogState> catalog;
    std::shared_ptr<SessionState> session;
    // Asks the user for a path, or for several files (block; never on the main thread); empty: no
    // dialog can be shown.
    shell::DialogOps pick_path;
    shell::DialogManyOps pick_paths;
};
using AppHooksPtr = std::shared_ptr<const AppHooks>;

// ---- one call ----

// The payload decoded by args.cpp on first use (the dispatcher never parses it).
struct ParsedPayload;

// The call's arguments: JSON text (an object with camelCase keys), or raw bytes.
struct CallPayload {
    std::variant<std::string, std::vector<std::uint8_t>> data;
    // Filled by the first argument read; one command reads its payload from one thread at a time.
    mutable std::shared_ptr<const ParsedPayload> parsed;

    bool is_bytes() const { return data.index() == 1; }
};

struct CallMessage {
    std::string command;
    CallPayload payload;
    std::string window_label;  // the calling window ("main", "graph", ...); empty: not a window
    AppHooksPtr app;           // never null once dispatched
};

// A successful answer: JSON text, or raw bytes (a binary answer, not JSON).
struct CommandValue {
    std::variant<std::string, std::vector<std::uint8_t>> body;

    static CommandValue json(std::string text) { return {std::move(text)}; }
    static CommandValue bytes(std::vector<std::uint8_t> data) { return {std::move(data)}; }
    static CommandValue null() { return {std::string("null")}; }
};
// A failed answer: its text, and the kind of the failure when the command knows it (see
// app/lib/frame/failure_kinds.h); an empty kind is not classified. Made from a text alone, so
// bodies that answer `std::unexpected(text)` stay as they are.
struct CommandFailure {
    std::string text;
    std::string kind;

    CommandFailure(std::string message, std::string failure_kind = {})
        : text(std::move(message)), kind(std::move(failure_kind)) {}
    CommandFailure(const char* message) : text(message) {}
};
using CommandResult = std::expected<CommandValue, CommandFailure>;

// The way back to the page's pending call. It settles the call once; later settles are ignored,
// and a channel dropped unsettled answers "<command> ended without an answer".
class ReplyChannel {
public:
    ReplyChannel() = default;
    ReplyChannel(std::string command, shell::InvokeReply reply);
    ReplyChannel(ReplyChannel&&) noexcept = default;
    ReplyChannel& operator=(ReplyChannel&&) noexcept;
    ~ReplyChannel();

    void settle(CommandResult result);
    void settle_error(std::string text) { settle(std::unexpected(std::move(text))); }
    bool settled() const { return !reply_; }
    // Drops the call without an answer (the name was not a command; the caller answers it).
    void discard() { reply_ = nullptr; }

private:
    std::string command_;
    shell::InvokeReply reply_;
};

struct CommandCall {
    CallMessage message;
    ReplyChannel reply;
};

// The body of an asynchronous command, not started yet (coroutines start when awaited).
using CommandTask = Task<CommandResult>;

}  // namespace tervix::app
