// Small scans over the UI graph shared by the routines that prepare it (normalising, building
// the engine graph, rendering a region or a depth input, exporting) and the one way added engine
// nodes are named. Each reads its inputs in list order and keeps no state. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/lib/graph/ui_graph.h"

namespace tervix::graph {
class Graph;
struct NodeRegistry;
}  // namespace tervix::graph

namespace tervix::app {

class UiGraphIndex;

using TextSet = std::unordered_set<std::string>;

// Every node-type id of the registry, added to `ids` (reserved for them first).
void collect_node_type_ids(const graph::NodeRegistry& registry, TextSet& ids);

// Adds the receiving node of every wire that enters "blend", "in2" or "fg" from a node of type
// "tervix.inpaint" (any node of the list with the sending id and that type).
void collect_inpaint_fed_nodes(std::span<const UiConnection> connections,
                               std::span<const UiNode> nodes, TextSet& fed);

// Adds to `out` the id of every node that carries a spliced region, and of every other node whose
// id is in `named`.
void collect_region_node_ids(std::span<const UiNode> nodes, const TextSet& named, TextSet& out);

// A wire chosen among those that leave a node, with whether it leads to an output node.
struct OutputWireChoice {
    bool reaches_output = false;
    const UiConnection* wire = nullptr;
};

// Among the image wires of `run` that leave node `from`, the last one whose receiving node leads
// to an output node; when none does, the last one. `current` is the choice so far (kept when no
// wire of the run is better or equal).
OutputWireChoice pick_output_wire(std::string_view from, const UiGraphIndex& index,
                                  std::span<const UiConnection> run, OutputWireChoice current);

// Every node of type "tervix.group" or "tervix.image_source" mapped to its own reference of the
// caller's source; a later node with the same id replaces the earlier entry.
template <class Source>
void map_source_nodes(std::span<const UiNode> nodes, const std::shared_ptr<Source>& source,
                      std::unordered_map<std::string, std::shared_ptr<Source>>& map) {
    for (const UiNode& node : nodes) {
        if (node.type == "tervix.group" || node.type == "tervix.image_source")
            map.insert_or_assign(node.id, source);
    }
}

// Copies of the keys of a text-keyed table that `set` lacks (all of them for an empty set), in
// the table's iteration order.
template <class Table>
std::vector<std::string> collect_keys_not_in_set(const Table& table, const TextSet& set) {
    std::vector<std::string> keys;
    for (const auto& entry : table) {
        if (!set.contains(entry.first)) keys.push_back(entry.first);
    }
    return keys;
}

// The first free id "__warp_mask_{base}_{n}" (or "__warp_beyond_{base}_{n}") for n counted up from
// `n`; the caller tries the bare "__warp_mask_{base}" first. `n` is left one past the id taken.
std::string next_warp_mask_id(std::string_view base, std::uint32_t& n, const graph::Graph& graph);
std::string next_warp_beyond_id(std::string_view base, std::uint32_t& n, const graph::Graph& graph);
// The bare id when it is free, else the first free numbered one from 1.
std::string free_warp_node_id(std::string_view prefix, std::string_view base,
                              const graph::Graph& graph);

}  // namespace tervix::app
