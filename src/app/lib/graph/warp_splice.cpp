// The last step of the engine-graph build: masks follow the layer warp of the layer they cut.
#include <utility>
#include <vector>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/ui_graph_scans.h"

namespace tervix::app {
namespace {

using graph::Graph;
using graph::ParamMap;
using graph::ParamValue;

// One blend whose blended layer comes from a layer warp.
struct WarpMaskSplice {
    std::string blend;
    std::string mask_node;
    std::string mask_port;
    std::string warp;
    ParamMap warp_params;
    bool warp_enabled = true;
};

// How the search for the warp steps upstream from the blend's "blend" input.
enum class Step : std::uint8_t { Follow, Found, None };

// The input to follow through a node on the way up to a layer warp, or why the search ends there.
std::pair<Step, std::string_view> step_through(const graph::Node& node) {
    const std::string_view type = node.type_id;
    if (type == "tervix.blend" && node.id.starts_with("__fx_shape_"))
        return {Step::Follow, "blend"};
    if (type == "tervix.layer_warp") {
        auto space = node.params.find("space");
        const bool picture = space != node.params.end() && space->second.as_text() &&
                             *space->second.as_text() == "picture";
        return {picture ? Step::None : Step::Found, {}};
    }
    if (type.starts_with("tervix.fx_") || type == "tervix.blur") return {Step::Follow, "in"};
    return {Step::None, {}};
}

// The layer warp at the top of the blended layer's chain of effects, or null.
const graph::Node* warp_above(const Graph& graph, std::string_view start) {
    std::string_view current = start;
    // The graph has no cycle, so the walk ends within one step per node.
    for (std::size_t steps = 0; steps <= graph.nodes().size(); ++steps) {
        const graph::Node* node = graph.node(current);
        if (node == nullptr) return nullptr;
        const auto [step, port] = step_through(*node);
        if (step == Step::Found) return node;
        if (step == Step::None) return nullptr;
        const graph::Wire* wire = graph.wire_into(current, port);
        if (wire == nullptr) return nullptr;
        current = wire->from_node;
    }
    return nullptr;
}

std::vector<WarpMaskSplice> collect_splices(const Graph& graph) {
    std::vector<WarpMaskSplice> splices;
    for (const auto& [id, node] : graph.nodes()) {
        if (node.type_id != "tervix.blend") continue;
        const graph::Wire* mask = graph.wire_into(id, "mask");
        const graph::Wire* blended = graph.wire_into(id, "blend");
        if (mask == nullptr || blended == nullptr) continue;
        const graph::Node* warp = warp_above(graph, blended->from_node);
        if (warp == nullptr) continue;
        splices.push_back(
            {id, mask->from_node, mask->from_port, warp->id, warp->params, warp->enabled});
    }
    return splices;
}

std::expected<void, std::string> refused(graph::GraphError error) {
    return std::unexpected(graph_error_text(std::move(error)));
}

// Plants a copy of a selection or brush mask, fed like the original, on the warp mask's "beyond".
std::expected<void, std::string> plant_beyond_copy(Graph& graph, const WarpMaskSplice& splice,
                                                   const std::string& warp_mask) {
    const graph::Node* mask = graph.node(splice.mask_node);
    graph::Node copy = *mask;
    copy.id = free_warp_node_id("__warp_beyond_", splice.blend, graph);
    copy.params.insert_or_assign("beyond_warp",
                                 ParamValue::Text(graph::params_json(splice.warp_params)));
    copy.params.insert_or_assign("planted_as", ParamValue::Text(splice.mask_node));
    const std::string beyond = copy.id;
    std::vector<std::pair<graph::Wire, std::string>> feeds;
    for (const graph::PortSpec& port : mask->inputs) {
        if (const graph::Wire* wire = graph.wire_into(splice.mask_node, port.name)) {
            feeds.emplace_back(*wire, port.name);
        }
    }
    if (auto added = graph.add_node(std::move(copy)); !added) return refused(added.error());
    for (const auto& [wire, port] : feeds) {
        if (auto wired = graph.connect(wire.from_node, wire.from_port, beyond, port); !wired) {
            return refused(wired.error());
        }
    }
    if (auto wired = graph.connect(beyond, "out", warp_mask, "beyond"); !wired) {
        return refused(wired.error());
    }
    return {};
}

std::expected<void, std::string> apply_splice(Graph& graph, const graph::NodeRegistry& registry,
                                              const WarpMaskSplice& splice) {
    const std::string warp_mask = free_warp_node_id("__warp_mask_", splice.blend, graph);
    auto node = graph::Node::from_type(registry, "tervix.layer_warp_mask", warp_mask, true);
    if (!node) return refused(node.error());
    node->params = splice.warp_params;
    node->enabled = splice.warp_enabled;
    if (auto added = graph.add_node(std::move(*node)); !added) return refused(added.error());
    if (auto removed = graph.disconnect_input(splice.blend, "mask"); !removed) {
        return refused(removed.error());
    }
    if (auto wired = graph.connect(splice.mask_node, splice.mask_port, warp_mask, "in"); !wired) {
        return refused(wired.error());
    }
    if (auto wired = graph.connect(warp_mask, "out", splice.blend, "mask"); !wired) {
        return refused(wired.error());
    }
    if (graph.wire_into(splice.warp, "weight") == nullptr) {
        (void)graph.connect(splice.mask_node, splice.mask_port, splice.warp, "weight");
    }
    const graph::Node* mask = graph.node(splice.mask_node);
    if (splice.mask_port == "out" && mask != nullptr &&
        (mask->type_id == "tervix.selection_mask" || mask->type_id == "tervix.brush_mask")) {
        return plant_beyond_copy(graph, splice, warp_mask);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> splice_warp_masks(Graph& graph,
                                                   const graph::NodeRegistry& registry) {
    // Every splice is found on the graph as built, before any is applied.
    for (const WarpMaskSplice& splice : collect_splices(graph)) {
        if (auto applied = apply_splice(graph, registry, splice); !applied) return applied;
    }
    return {};
}

}  // namespace tervix::app
