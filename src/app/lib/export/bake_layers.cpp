#include "app/lib/export/bake_layers.h"

#include <fmt/format.h>

#include "app/lib/graph/engine_graph.h"
#include "graph/graph.h"
#include "graph/node.h"

namespace tervix::app {

namespace {

constexpr std::string_view kBlendType = "tervix.blend";
constexpr std::string_view kLayerWarpType = "tervix.layer_warp";
constexpr std::string_view kNoWarpText = "the Warp layer has no warp";
constexpr std::string_view kNotWarpLayerText = "Bake Warp works on a Warp layer";

// The input a warp chain walks on through for a pass-through node, none for any other node.
std::optional<std::string_view> pass_through_port(const graph::Node& node) {
    if (node.type_id == kBlendType && node.id.starts_with("__fx_shape_")) return "blend";
    if (node.type_id.starts_with("tervix.fx_")) return "in";
    if (node.type_id == "tervix.blur") return "in";
    return std::nullopt;
}

std::expected<void, std::string> reaches_warp(const graph::Graph& graph, std::string start) {
    // Each step follows an input wire; a chain never visits more nodes than the graph holds.
    for (std::size_t steps = 0; steps <= graph.nodes().size(); ++steps) {
        const graph::Node* node = graph.node(start);
        if (node == nullptr) return std::unexpected(std::string(kNoWarpText));
        if (node->type_id == kLayerWarpType) {
            const auto space = node->params.find("space");
            if (space != node->params.end() && space->second.as_text() != nullptr &&
                *space->second.as_text() == "picture") {
                return std::unexpected(std::string(kNotWarpLayerText));
            }
            return {};
        }
        const auto port = pass_through_port(*node);
        if (!port) return std::unexpected(std::string(kNotWarpLayerText));
        const graph::Wire* wire = graph.wire_into(node->id, *port);
        if (wire == nullptr) return std::unexpected(std::string(kNoWarpText));
        start = wire->from_node;
    }
    return std::unexpected(std::string(kNoWarpText));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> warp_bake_plan(const UiGraphWire& ui,
                                                                    std::string_view layer_id) {
    auto built = build_engine_graph(ui, graph::engine_node_registry());
    if (!built) return std::unexpected(std::move(built.error()));
    const graph::Graph& graph = *built;
    const graph::Node* layer = graph.node(layer_id);
    if (layer == nullptr || layer->type_id != kBlendType) {
        return std::unexpected(fmt::format("no layer {}", layer_id));
    }
    const graph::Wire* base = graph.wire_into(layer_id, "base");
    if (base == nullptr) return std::unexpected(std::string("the Warp layer has nothing below it"));
    const graph::Wire* blend = graph.wire_into(layer_id, "blend");
    if (blend == nullptr) return std::unexpected(std::string(kNoWarpText));
    if (auto warp = reaches_warp(graph, blend->from_node); !warp) {
        return std::unexpected(std::move(warp.error()));
    }
    std::vector<std::string> plan = {base->from_node, blend->from_node};
    if (const graph::Wire* mask = graph.wire_into(layer_id, "mask"))
        plan.push_back(mask->from_node);
    return plan;
}

LayerMaskBakeGraph layer_mask_bake_graph(const UiGraphWire& graph, std::string_view selection_id,
                                         const std::optional<std::string>& mask_id,
                                         const MatteFinder& find_matte) {
    LayerMaskBakeGraph out{graph, false};
    if (mask_id) {
        for (UiNode& node : out.graph.nodes) {
            if (node.id == *mask_id) set_ui_param(node.params, "depth_on", json_bool(false));
        }
    }
    const auto has_matte = [&](std::string_view id) {
        return (find_matte && find_matte(graph, id)) || mask_node_has_content(graph.nodes, id);
    };
    out.has_matte = has_matte(selection_id) || (mask_id && has_matte(*mask_id));
    return out;
}

}  // namespace tervix::app
