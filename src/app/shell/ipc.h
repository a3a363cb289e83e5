// The contract between the shell layer (which carries page calls and events over its WebSocket)
// and the back end's IPC dispatcher. Plain records and function types only, so either side can be
// replaced by a fake in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tervix::shell {

// One page call: the command name, its JSON argument object text (camelCase keys; "{}" when the
// page passed none), and the label of the calling window ("main", "graph", ...).
struct InvokeRequest {
    std::string command;
    std::string args_json;
    std::string window_label;
};

// The answer to one call: JSON text, raw bytes (a binary frame, e.g. the preview envelope), or an
// error text that the page's promise rejects with, and beside it the kind of the failure when the
// command knows it ("unsupported", "damaged", "missing", ...; empty when it does not), which pages
// act on without reading the text.
struct InvokeAnswer {
    enum class Kind { Json, Binary, Error };
    Kind kind = Kind::Json;
    std::string json;                 // Kind::Json
    std::vector<std::uint8_t> bytes;  // Kind::Binary
    std::string error;                // Kind::Error
    std::string error_kind;           // Kind::Error

    static InvokeAnswer ok_json(std::string text) {
        return {Kind::Json, std::move(text), {}, {}, {}};
    }
    static InvokeAnswer ok_binary(std::vector<std::uint8_t> data) {
        return {Kind::Binary, {}, std::move(data), {}, {}};
    }
    static InvokeAnswer fail(std::string text, std::string kind = {}) {
        return {Kind::Error, {}, {}, std::move(text), std::move(kind)};
    }
};

// Called exactly once per request, from any thread.
using InvokeReply = std::function<void(InvokeAnswer)>;

// Installed by the application: takes every page call. It must not block the caller (the shell's
// network thread); long work answers later through the reply.
using InvokeHandler = std::function<void(InvokeRequest, InvokeReply)>;

// Back end to pages: an event name ("tervix:progress"), its JSON payload text, and the window label
// it goes to, or every window when absent. Safe to call from any thread.
using EmitEvent = std::function<void(const std::string& event, const std::string& payload_json,
                                     const std::optional<std::string>& window_label)>;

}  // namespace tervix::shell
