// The `graph` argument of the render, export and analysis commands, and the one normalisation that
// every graph from the UI, stored graph text, batch scripts and the local API passes before
// anything else sees it. The normaliser never fails and never adds or removes nodes or wires: it
// rewrites two layer forms (a gradient map over its own input becomes a tone gradient, an art
// layer's selection becomes a brush mask), puts lens correction ahead of crop and rotate, and feeds
// mask nodes that read the photograph from the geometry frame of the nodes that use their masks.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/graph/ui_graph.h"
#include "graph/node.h"

namespace tervix::app {

// Reads the argument as a JSON object or an array of its three fields (a JSON text holding a graph
// is refused: "invalid type: string ..., expected struct UiGraphWire") and normalises it. Fails
// with "invalid args `graph` for command `{}`: {}" around the lookup's or the reader's reason.
ArgResult<UiGraphWire> parse_graph_arg(const ArgumentRequest& request);
// The same for a graph that may be left out: a missing key or null reads as none.
ArgResult<std::optional<UiGraphWire>> parse_optional_graph_arg(const ArgumentRequest& request);
template <>
inline constexpr std::string_view kArgTypeName<UiGraphWire> = "graph";
template <>
inline constexpr std::string_view kArgTypeShape<UiGraphWire> =
    "an edit graph: {graph_id: string, nodes: [{id: string, type: string, enabled: bool, params: {name: number, bool or string}}], connections: [{from: [node, port], to: [node, port]}]}";

// The graph rewritten in four passes (gradient maps, art masks, lens before crop, mask frames).
// `registry` answers the port kinds of the last pass.
UiGraphWire normalize_ui_graph(UiGraphWire graph, const graph::NodeRegistry& registry);
// The same with the engine's shared registry.
UiGraphWire normalize_ui_graph(UiGraphWire graph);

// The positions, counted over every node and in node order, of the gradient-map nodes for which
// `take(node)` holds: the nodes of the first pass.
template <class Take>
std::vector<std::size_t> collect_gradient_map_positions(std::span<const UiNode> nodes,
                                                        Take&& take) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].type == "tervix.gradient_map" && take(nodes[i])) positions.push_back(i);
    }
    return positions;
}

// Stored or scripted graph text: the member "render" of an object when it reads as a graph, else
// the whole document; normalised. None when neither reads.
std::optional<UiGraphWire> parse_ui_graph_text(std::string_view text);

}  // namespace tervix::app
