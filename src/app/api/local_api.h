// The local API bridge: starting and stopping the automation API (token, listener, discovery
// file), the back end's own API methods, and forwarding every other method to the web UI as the
// event "tervix-api", whose answer comes back through the command `api_respond`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/transport.h"
#include "app/lib/frame/command_call.h"
#include "base/json.h"

namespace tervix::app {

struct LocalApiInfo {
    std::string token;
    std::uint16_t port = 0;
};

// ---- start and stop ----

// Starts the API once; later calls answer the running one's token and port. Writes the discovery
// file (failures ignored). Fails with "api lock poisoned" or the listener's text.
std::expected<LocalApiInfo, std::string> start_local_api(AppHooksPtr app);
// Stops the running API (if any) and removes the discovery file; "api lock poisoned" only.
std::expected<void, std::string> stop_local_api();
// $HOME/.tervix/api.json, or none without a home folder.
std::optional<std::filesystem::path> api_discovery_path();
// {"pid":..,"port":..,"token":".."} as written to the discovery file.
std::string api_discovery_json(long pid, std::uint16_t port, std::string_view token);

// ---- forwarding to the web UI ----

// The time limit of a forwarded method: 3,600 s for "export.run", 600 s for "stack.bake",
// "stack.create" and "pano.create", 10 s for any other.
std::chrono::seconds api_forward_limit(std::string_view method);
// Emits "tervix-api" {"id","method","params"} and waits (in turns of at most 50 ms, watching the
// stop flag) for the UI's answer: its "error" text fails the call, else its "data" (or null).
// `limit` overrides the method's time limit (tests).
ApiResult forward_api_call(const AppHooks& app, std::string_view method,
                           const json::JsonValue& params, const ApiStopFlag& stop,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt);
// Hands the UI's answer to the request waiting under `id`; a late or unknown id is dropped.
void deliver_api_answer(std::uint64_t id, json::JsonValue answer);
// The "tervix-api" payload text.
std::string api_event_json(std::uint64_t id, std::string_view method,
                           const json::JsonValue& params);

// ---- the back end's own methods ----

// "app.ping", "registry.nodes" and "render.preview" here; every other method goes to the UI.
ApiResult handle_api_method(const AppHooks& app, const std::string& method,
                            const json::JsonValue& params, const ApiStopFlag& stop);
// {"nodes":[...],"tervix":1} as JSON text, one entry per node type in ascending id order.
std::string registry_nodes_json();

}  // namespace tervix::app
