// The cards of the graph view and the before view. A node card is a small JPEG of one node's
// output over the photograph's preview source: taken from the session's preview executor when
// the result is already there, rendered otherwise. A card render waits for the render gate on its
// own, once per rendered node, moves the session's executor out for the render and puts it back
// after it, so the session lock is never held while pixels are made and a preview can render
// between two cards. A depth-map node passes its picture through; its card shows instead the
// depth plane a render kept for it, without rendering anything. The before view renders the graph the page sends for it (the photograph and
// its crop) as a preview envelope, holding the gate for the whole body.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/preview_graph.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::app {

// ---- card sizes ----

inline constexpr std::uint64_t kDefaultCardEdge = 160;
inline constexpr std::uint64_t kMinCardEdge = 64;
inline constexpr std::uint64_t kMaxCardEdge = 400;
inline constexpr std::uint8_t kCardJpegQuality = 50;
// Cards the process keeps made, by node result and edge, so that a card asked again is served
// without being fitted and encoded again.
inline constexpr std::size_t kRememberedCards = 512;

// 160 when absent, else clamped to 64..400.
std::uint64_t card_edge(std::optional<std::uint64_t> edge);
// 2048 when absent, else clamped to 512..4096.
std::uint64_t card_source_edge(std::optional<std::uint64_t> preview_edge);

// ---- the cards ----

// A card text: a mask shown in grey, fitted to a long side of `edge` (never enlarged), JPEG at
// quality 50, as "data:image/jpeg;base64,..."; none when it cannot be encoded. Throws the engine's
// MemoryError.
std::optional<std::string> node_value_card(const engine::NodeValue& value, std::uint64_t edge);

// Node id -> card, and how each card came.
struct NodeCards {
    std::map<std::string, std::string> cards;
    std::uint64_t from_cache = 0;
    std::uint64_t rendered = 0;
};
// The cards of `ids` in order: a card made before from the same node result at the same edge,
// else a result the session's executor holds under the node's key, is used as it is; otherwise the
// render gate is taken on this thread, the session's executor moved out, the node rendered on it
// and the executor put back before the gate goes. The cards are then fitted and encoded side by
// side. A node that cannot be served (no such node, a poisoned lock, a refusal, a render error)
// gets no card; an id listed twice gets one.
NodeCards render_node_cards(const AppHooks& app, std::span<const std::string> ids,
                            std::uint64_t edge, RenderGate& gate, const graph::Graph& graph,
                            const SourceValueMap& sources);

// ---- depth-map cards ----

// The card of a depth plane (its red channel): shown inverted, 1 - depth clamped to 0..1 as grey,
// fitted to a long side of `edge` (never enlarged), JPEG at quality 50, as
// "data:image/jpeg;base64,..."; none when it cannot be encoded. Throws the engine's MemoryError.
std::optional<std::string> depth_thumbnail_data_url(const engine::RgbaImage& plane,
                                                    std::uint64_t edge);

// The plane cache of the cards: the depth plane kept under a key "<node id>@depth", null when
// none is kept.
using DepthPlaneLookup = std::function<engine::SharedImage(const std::string& key)>;
// The planes the renders of `image_id` kept in the session's raster memo ("<image>|<key>"),
// whatever settings they were made for.
DepthPlaneLookup session_depth_planes(const AppHooks& app, std::string image_id);

// For each requested id in order: the first node with that id whose type is exactly
// "tervix.depth_map" (enabled or not), its plane under "<id>@depth" and the card of that plane.
// An id without such a node, without a kept plane, or whose card cannot be made (also for want
// of memory) is left out; nothing is rendered. An id asked twice is answered once.
std::map<std::string, std::string> add_depth_map_thumbs(std::span<const std::string> ids,
                                                        std::span<const UiNode> nodes,
                                                        const DepthPlaneLookup& planes,
                                                        std::uint64_t edge);
// Puts the depth cards into the command's cards: each replaces the card of the same id.
void merge_depth_cards(std::map<std::string, std::string>& cards,
                       std::map<std::string, std::string> depth);
// The ids the depth cards left to render, in their order.
std::vector<std::string> remaining_node_ids(std::span<const std::string> ids,
                                            const std::map<std::string, std::string>& cards);

// "node cards: {} from the cache, {} rendered, {} depth, {} ms".
std::string node_cards_line(const NodeCards& cards, std::uint64_t depth, std::uint64_t ms);

struct NodeThumbsArgs {
    UiGraphWire graph;
    std::string image_id;
    std::vector<std::string> node_ids;
    std::optional<std::uint64_t> edge;
    std::optional<std::uint64_t> preview_edge;
};
std::span<const ArgField<NodeThumbsArgs>> node_thumbs_arg_fields();

// The body: the source opened at the clamped edge, planted with what the preview plants beside it
// (File and Catalog pictures, the vision nodes' rasters, depth maps, all through the geometry
// above their nodes), the engine graph built at its scale, depth-map cards made from their
// rasters and the other cards rendered (the debug line above logged); the opener's, the
// preparation's or the builder's text on failure.
std::expected<std::map<std::string, std::string>, std::string> node_thumbs_blocking(
    const AppHooks& app, const NodeThumbsArgs& args);
// The card map as a JSON object.
std::string node_cards_json(const std::map<std::string, std::string>& cards);

// ---- the before view ----

inline constexpr std::uint64_t kOriginalEdge = 2048;
inline constexpr std::uint8_t kOriginalJpegQuality = 90;

// The graph over the photograph's 2048 preview source (the develop options of a graph without an
// image-source node) at that source's scale, as a preview envelope: JPEG at quality 90, backend
// "cpu", no region, frame or source identity. Parks the gate in the thread's slot for the body and
// releases it on every path.
std::expected<std::vector<std::uint8_t>, std::string> render_original_blocking(
    const AppHooks& app, const UiGraphWire& graph, const std::string& image_id,
    RenderGate::Guard gate);

using RenderOriginalArgs =
    ArgList<Arg<"graph", &parse_graph_arg>, Arg<"imageId", &command_arg_string>>;
CommandTask task_render_original(CallMessage message);
CommandTask task_node_thumbs(CallMessage message);

}  // namespace tervix::app
