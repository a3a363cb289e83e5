// A compact index of a graph, built once per render and shared by its walks (the cache keys, the
// memory estimate, the evaluation and the touches of cached inputs). Nodes get dense numbers;
// each node's inputs are a contiguous run in port order with the wire feeding it and that wire's
// producer by number. The walks then step through small arrays instead of looking nodes and wires
// up by id in the graph's maps, so the cost of a node stays the same however long the chain it
// sits in. The index is built in one pass over the nodes and one over the wires.
//
// The index borrows the graph's nodes, ports and wires: the graph must outlive it unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "graph/graph.h"

namespace tervix::engine {

using NodeNumber = std::uint32_t;
inline constexpr NodeNumber kNoNode = 0xffffffffu;

// One input port of an indexed node.
struct IndexedInput {
    const graph::PortSpec* port = nullptr;
    const graph::Wire* wire = nullptr;  // the wire into the port, or null
    NodeNumber producer = kNoNode;      // the wire's producer, or kNoNode without a wire
    bool evaluated = false;             // the wire carries the producer's evaluated value
};

struct GraphIndex {
    const graph::Graph* graph = nullptr;
    // By number: the graph's nodes in the order of their ids, then, when the graph does not hold
    // the output's id, a null node under that id.
    std::vector<const graph::Node*> nodes;
    std::vector<std::string_view> ids;
    NodeNumber root = kNoNode;  // the output's node
    // Node n's inputs are inputs[first_input[n] .. first_input[n + 1]).
    std::vector<std::uint32_t> first_input;
    std::vector<IndexedInput> inputs;
    // Per node, the evaluated wires reading it from the nodes the evaluation reaches (the output
    // and, transitively, the producers of evaluated wires).
    std::vector<std::uint32_t> pending_reads;
};

// Indexes the graph for a render of `root`. Walks with an explicit stack: any depth that fits in
// memory.
GraphIndex index_graph(const graph::Graph& graph, std::string_view root);

inline std::size_t node_count(const GraphIndex& index) { return index.nodes.size(); }

inline std::span<const IndexedInput> node_inputs(const GraphIndex& index, NodeNumber n) {
    return {index.inputs.data() + index.first_input[n],
            index.inputs.data() + index.first_input[n + 1]};
}

// The input of that port name, or null.
const IndexedInput* find_indexed_input(const GraphIndex& index, NodeNumber n,
                                       std::string_view port);

// The number of an indexed id, or kNoNode (a binary search over the ids in order).
NodeNumber find_node_number(const GraphIndex& index, std::string_view id);

}  // namespace tervix::engine
