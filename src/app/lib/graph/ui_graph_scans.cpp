/*
 * Answers small questions about the UI lists by plain linear passes and finds unused ids for nodes
 * about to be added to the engine graph. The collectors only insert into the caller's set, so the
 * results of several calls add up. The id functions share one counting loop that asks the graph
 * whether a candidate is taken. They reserve nothing: a free id stays free until the caller adds a
 * node under it.
 */
#include "app/lib/graph/ui_graph_scans.h"

#include <algorithm>

#include "app/lib/graph/graph_walks.h"
#include "graph/graph.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

constexpr std::string_view kScanLayerInputs[] = {"blend", "in2", "fg"};

std::string numbered_free_id(std::string_view prefix, std::string_view base, std::uint32_t& n,
                             const graph::Graph& graph) {
    // The counter moves before the test, so it ends one past the id returned. With n = 1 and base
    // "b", a taken "__warp_mask_b_1" leads to "__warp_mask_b_2" and leaves n at 3.
    for (;;) {
        std::string id = std::string(prefix) + std::string(base) + "_" + std::to_string(n);
        ++n;
        if (graph.node(id) == nullptr) return id;
    }
}

}  // namespace

void collect_node_type_ids(const graph::NodeRegistry& registry, TextSet& ids) {
    ids.reserve(registry.types.size());
    for (const auto& entry : registry.types) ids.insert(entry.first);
}

void collect_inpaint_fed_nodes(std::span<const UiConnection> connections,
                               std::span<const UiNode> nodes, TextSet& fed) {
    if (nodes.empty()) return;
    for (const UiConnection& wire : connections) {
        if (std::ranges::find(kScanLayerInputs, wire.to_port()) == std::end(kScanLayerInputs))
            continue;
        const bool from_inpaint = std::ranges::any_of(nodes, [&](const UiNode& node) {
            return node.id == wire.from_node() && node.type == "tervix.inpaint";
        });
        if (from_inpaint) fed.insert(wire.to_node());
    }
}

void collect_region_node_ids(std::span<const UiNode> nodes, const TextSet& named, TextSet& out) {
    for (const UiNode& node : nodes) {
        if (is_roi_spliced_node(node) || (!named.empty() && named.contains(node.id)))
            out.insert(node.id);
    }
}

OutputWireChoice pick_output_wire(std::string_view from, const UiGraphIndex& index,
                                  std::span<const UiConnection> run, OutputWireChoice current) {
    for (const UiConnection& wire : run) {
        if (wire.from_node() != from || !is_image_wire(index, wire)) continue;
        const bool reaches = reaches_output(index, wire.to_node());
        // Once a reaching wire is held, only another reaching wire replaces it: reach values no,
        // yes, no pick the second. The pointer refers into `run`, so that list must outlive the
        // choice.
        if (reaches || !current.reaches_output) current = {reaches, &wire};
    }
    return current;
}

std::string next_warp_mask_id(std::string_view base, std::uint32_t& n, const graph::Graph& graph) {
    return numbered_free_id("__warp_mask_", base, n, graph);
}

std::string next_warp_beyond_id(std::string_view base, std::uint32_t& n,
                                const graph::Graph& graph) {
    return numbered_free_id("__warp_beyond_", base, n, graph);
}

std::string free_warp_node_id(std::string_view prefix, std::string_view base,
                              const graph::Graph& graph) {
    std::string bare = std::string(prefix) + std::string(base);
    if (graph.node(bare) == nullptr) return bare;
    std::uint32_t n = 1;
    return numbered_free_id(prefix, base, n, graph);
}

}  // namespace tervix::app
