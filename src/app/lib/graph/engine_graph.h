// The engine graph built from the UI's graph: every node made from its (possibly substituted) type
// with the UI parameters carried over, the settled implicit state (layer opacities, the exposure
// between a tonal node and the display transform, base selections of brush masks, switched-off
// masks), the UI's generic port names mapped per type, empty brush masks left unwired, unfed
// image inputs fed from the image source, and masks that follow a layer warp spliced in. Builds
// take no lock and keep no state; any number may run at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/layer_ids.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/graph/ui_graph.h"
#include "graph/graph.h"

namespace tervix::app {

// One end of a wire: a node id and a port name, borrowed from the graph it came from.
struct PortRef {
    std::string_view node;
    std::string_view port;
    bool operator==(const PortRef&) const = default;
};

// The engine graph named by graph_id, or the first refusal's text: "unknown node type '{}'",
// "node '{}' already exists", the parameter transfer's text, or a refusal of the warp-mask splice.
// Refused user wires and automatic wires are dropped silently.
std::expected<graph::Graph, std::string> build_engine_graph(const UiGraphWire& ui,
                                                            const graph::NodeRegistry& registry);

// The display text of a graph refusal.
std::string graph_error_text(graph::GraphError error);

// What feeds the node's "mask" input: the first wire into it, followed upstream through the "in"
// input of up to four "tervix.mask_crop" nodes; none without such a wire.
std::optional<PortRef> mask_source_of(const UiGraphIndex& index, std::string_view id);

// The engine type of a UI type: "tervix.qualifier" is built as "tervix.range_mask" and
// "tervix.group" as "tervix.image_source"; every other type as itself.
std::string_view engine_type_of(std::string_view ui_type);
// The engine's name of an input port that the UI calls by a generic name, by the receiving node's
// UI type; unlisted pairs keep their name.
std::string_view engine_port_name(std::string_view ui_type, std::string_view port);

// After the wires are in place: gives every blend whose blended layer comes from a layer warp a
// "tervix.layer_warp_mask" node between its mask and itself (carrying the warp's parameters), and
// a copy of a selection or brush mask on that node's "beyond" input. A refusal's text ends the
// build; the graph is then dropped.
std::expected<void, std::string> splice_warp_masks(graph::Graph& graph,
                                                   const graph::NodeRegistry& registry);

}  // namespace tervix::app
