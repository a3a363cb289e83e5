// Graph pruning and depth-input queries over the UI graph record: removing a set of nodes and the
// connections that lead into them from a copy of the graph, and asking which nodes feed a node's
// depth input.
//
// Nodes are any records with an `id` text; connections any records whose `from` and `to` each hold
// a node id and a port (std::get<0> and std::get<1>). Id sets are hash sets of texts, owning or
// borrowing; membership compares whole texts byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tervix::app {

inline constexpr std::string_view kDepthPort = "depth";

// Removes, in place, every node whose id is in `ids`; the others keep their order. One pass from
// the front: nothing before the first removed node moves, and nothing is looked up when either
// the list or the set is empty.
template <class Node, class IdSet>
void remove_nodes_in(std::vector<Node>& nodes, const IdSet& ids) {
    if (nodes.empty() || ids.empty()) return;
    std::erase_if(nodes, [&ids](const Node& node) { return ids.contains(node.id); });
}

// Removes, in place, every connection whose target node is in `ids`; connections that merely
// leave such a node stay, and the others keep their order.
template <class Connection, class IdSet>
void remove_wires_into(std::vector<Connection>& connections, const IdSet& ids) {
    if (connections.empty() || ids.empty()) return;
    std::erase_if(connections,
                  [&ids](const Connection& c) { return ids.contains(std::get<0>(c.to)); });
}

// The source node ids of the connections into the "depth" input (exactly that port) of `node_id`,
// copied, in connection order (a source may appear twice).
template <class Connection>
std::vector<std::string> depth_sources_of(const std::vector<Connection>& connections,
                                          std::string_view node_id) {
    std::vector<std::string> sources;
    for (const Connection& c : connections)
        if (std::string_view(std::get<0>(c.to)) == node_id &&
            std::string_view(std::get<1>(c.to)) == kDepthPort)
            sources.emplace_back(std::get<0>(c.from));
    return sources;
}

}  // namespace tervix::app
