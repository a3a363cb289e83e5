/*
 * Finds the bright spots in the picture wired into a flare node and remembers them for the life of
 * the process. A request checks the node, opens the probe source, derives a key from the input's
 * cache key and the spot settings, and renders and detects only when that key is not cached. The
 * cache is one map behind a mutex that each helper locks for its own short access, so rendering
 * and detection run without holding it. A lock that cannot be taken is an error for lookup and
 * store, but is passed over by the size and clear helpers.
 */
#include "app/lib/vision/flare_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/locks.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/gated_commands.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "engine/cache_key.h"
#include "engine/executor.h"

namespace tervix::engine {

// Placed in the engine namespace so that argument-dependent lookup finds it through BrightSpot.
// The quoted names are the JSON keys the receiver sees, so renaming one changes the output.
constexpr auto json_fields(std::type_identity<BrightSpot>) {
    return std::tuple{json::field("x", &BrightSpot::x), json::field("y", &BrightSpot::y),
                      json::field("strength", &BrightSpot::strength),
                      json::field("color", &BrightSpot::color),
                      json::field("size", &BrightSpot::size)};
}

}  // namespace tervix::engine

namespace tervix::app {

namespace {

// The spot lists of the process, by flare spot key.
using FlareSpotCache = std::map<std::uint64_t, std::vector<engine::BrightSpot>>;

// Created on first use and shared by the whole process, so spots found in one request can serve a
// later one.
PoisonMutex<FlareSpotCache>& flare_cache() {
    static PoisonMutex<FlareSpotCache> cache{"flare cache"};
    return cache;
}

// The preview edge of the flare tool's picture.
constexpr std::uint64_t kFlarePreviewEdge = 2048;

}  // namespace

std::uint64_t flare_spot_key(std::uint64_t input_key, std::string_view port,
                             const engine::SpotOptions& options) {
    // Threshold and minimum size enter the key with three decimals: 0.8001 and 0.8004 both become
    // "0.800" and share an entry, while 0.801 gets its own. The input key is written as 16 hex
    // digits, so 255 becomes 00000000000000ff.
    return base::fnv1a64(fmt::format("flare_spots|{:016x}|{}|{}|{:.3f}|{:.3f}", input_key, port,
                                     options.count, options.threshold, options.min_size));
}

// There are three outcomes: an error when the lock fails, an empty optional for a miss, and a list
// for a hit. An empty list is also a hit, so a picture without bright spots is not searched again.
std::expected<std::optional<std::vector<engine::BrightSpot>>, std::string> cached_flare_spots(
    std::uint64_t key) {
    auto cache = flare_cache().lock_quietly();
    if (!cache) return std::unexpected(std::string(kFlareCachePoisonedText));
    const auto it = (*cache)->find(key);
    if (it == (*cache)->end()) return std::nullopt;
    // The list is copied while the lock is held, so a later clear cannot affect the caller.
    return it->second;
}

std::expected<void, std::string> store_flare_spots(std::uint64_t key,
                                                   std::vector<engine::BrightSpot> spots) {
    auto cache = flare_cache().lock_quietly();
    if (!cache) return std::unexpected(std::string(kFlareCachePoisonedText));
    // A full cache is emptied completely rather than trimmed by age. This happens before the
    // insert, and even when the key is already present.
    if ((*cache)->size() >= kFlareCacheLimit) (*cache)->clear();
    (**cache)[key] = std::move(spots);
    return {};
}

// Zero can mean either an empty cache or a lock that could not be taken.
std::size_t flare_cache_size() {
    auto cache = flare_cache().lock_quietly();
    return cache ? (*cache)->size() : 0;
}

void clear_flare_cache() {
    if (auto cache = flare_cache().lock_quietly()) (*cache)->clear();
}

// The writer takes the field names from json_fields above.
std::string bright_spots_json(const std::vector<engine::BrightSpot>& spots) {
    return json::write_json_text(spots);
}

// ---- the body ----

std::expected<FlareSpotsFound, std::string> flare_spots_blocking(const AppHooks& app,
                                                                 const UiGraphWire& graph,
                                                                 std::string_view image_id,
                                                                 std::string_view node_id) {
    // Both id and type must match, so the id of another kind of node gets the same error as an
    // unknown id.
    const auto flare = std::ranges::find_if(graph.nodes, [&](const UiNode& node) {
        return node.id == node_id && node.type == kFlareNodeType;
    });
    if (flare == graph.nodes.end()) return std::unexpected(std::string(kNoFlareNodeText));
    auto probe = open_probe_source(app, graph, image_id, kFlarePreviewEdge, true);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // The node's spot settings as the UI holds them (numbers only).
    graph::ParamMap spot_params;
    // Settings that are absent or not numeric are left out of the map, leaving it to
    // engine::spot_options to decide what applies in their place.
    for (std::string_view key : {"spot_count", "spot_threshold", "spot_min_size"}) {
        if (auto value = param_number(flare->params, key))
            spot_params.insert_or_assign(std::string(key), graph::ParamValue::Number(*value));
    }
    const engine::SpotOptions options = engine::spot_options(spot_params);
    // The engine feeds an unwired image input from the photograph; the tool asks for a wire.
    const UiConnection* wire = first_wire_into(graph, node_id, "in");
    if (wire == nullptr) return std::unexpected(std::string(kFlareNotWiredText));
    const engine::OutputRef input{wire->from_node(), wire->from_port()};
    // The key is that of the node feeding the flare, not of the flare node itself. Changing a
    // flare setting other than the three above therefore keeps the cached spots, while a change in
    // the input's key leads to a new detection.
    auto input_key = engine::fresh_node_cache_key(*probe->graph, input.node, probe->sources);
    if (!input_key) return std::unexpected(input_key.error().message());
    const std::uint64_t key = flare_spot_key(*input_key, input.port, options);
    auto cached = cached_flare_spots(key);
    if (!cached) return std::unexpected(std::move(cached.error()));
    // Returns before any formatting when debugging is off, so the log line costs almost nothing in
    // normal use.
    const auto note = [&](std::size_t count, std::string_view work) {
        if (!debug_flag()) return;
        emit_log(app, "debug",
                 fmt::format("flare_spots image={} node={} key={} spots={} work={}", image_id,
                             node_id, raster_key_hex(key), count, work));
    };
    // The outer expected was checked above; this tests the inner optional, which says whether the
    // key was found.
    if (*cached) {
        note((*cached)->size(), "cached");
        return FlareSpotsFound{std::move(**cached), true};
    }

    engine::Executor executor;
    // Declared outside the try block because the picture is used after it. It starts as an error
    // and is overwritten by the render's result, its error message or the memory refusal.
    std::expected<engine::RenderedOutput, std::string> rendered = std::unexpected(std::string());
    try {
        auto made = engine::render_node_output(executor, *probe->graph, input, probe->sources);
        if (made)
            rendered = std::move(*made);
        else
            rendered = std::unexpected(made.error().message());
    } catch (const engine::MemoryError& refusal) {
        rendered = std::unexpected(refusal.message());
    }
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // Two cases are refused together: an output that is not an image at all, and an image pointer
    // that is null.
    const engine::SharedImage* picture = std::get_if<engine::SharedImage>(&rendered->value);
    if (picture == nullptr || !*picture)
        return std::unexpected(std::string(kFlareInputNotPictureText));
    std::vector<engine::BrightSpot> spots = engine::detect_bright_spots(**picture, options);
    // The store receives a copy because spots is still needed for the log and the result. If
    // storing fails, the request fails too, although detection succeeded.
    if (auto stored = store_flare_spots(key, spots); !stored)
        return std::unexpected(std::move(stored.error()));
    note(spots.size(), fmt::format("detected on {}x{}", (*picture)->width, (*picture)->height));
    // The flag is false for a fresh detection and true on the cached path above.
    return FlareSpotsFound{std::move(spots), false};
}

// ---- the command task ----

CommandTask task_flare_spots(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto node_id = FlareSpotsArgs::read<"nodeId">(message);
    if (!node_id) co_return std::unexpected(std::move(node_id.error()));
    // The graph, image id and node id are moved into the body, so it does not refer back to the
    // coroutine's locals.
    auto body = [app = message.app, args = std::move(*args),
                 node_id = std::move(*node_id)]() -> CommandResult {
        auto found = flare_spots_blocking(*app, args.graph, args.image_id, node_id);
        if (!found) return std::unexpected(std::move(found.error()));
        // Only the spots are sent to the caller; whether they came from the cache stays on this
        // side.
        return CommandValue::json(bright_spots_json(found->spots));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
