#include "engine/graph_index.h"

#include <unordered_map>

#include "engine/cache_key.h"

namespace tervix::engine {

GraphIndex index_graph(const graph::Graph& graph, std::string_view root) {
    GraphIndex index;
    index.graph = &graph;
    std::unordered_map<std::string_view, NodeNumber> numbers;
    const auto number_of = [&](std::string_view id) {
        auto [it, added] = numbers.try_emplace(id, static_cast<NodeNumber>(index.nodes.size()));
        if (added) {
            const graph::Node* node = graph.node(id);
            index.nodes.push_back(node);
            index.ids.push_back(node ? std::string_view(node->id) : id);
        }
        return it->second;
    };
    (void)number_of(root);
    // Nodes are laid out in the order they were first reached, and each one's inputs are listed
    // when its turn comes: the runs of inputs follow the numbers.
    index.first_input.push_back(0);
    for (std::size_t n = 0; n < index.nodes.size(); ++n) {
        if (const graph::Node* node = index.nodes[n]) {
            for (const graph::PortSpec& port : node->inputs) {
                IndexedInput input{&port};
                input.wire = graph.wire_into(node->id, port.name);
                if (input.wire) {
                    input.producer = number_of(input.wire->from_node);
                    input.evaluated = is_evaluated_wire(graph, *input.wire);
                }
                index.inputs.push_back(input);
            }
        }
        index.first_input.push_back(static_cast<std::uint32_t>(index.inputs.size()));
    }

    index.pending_reads.assign(index.nodes.size(), 0);
    std::vector<bool> reached(index.nodes.size(), false);
    std::vector<NodeNumber> stack{kIndexRoot};
    while (!stack.empty()) {
        const NodeNumber n = stack.back();
        stack.pop_back();
        if (reached[n]) continue;
        reached[n] = true;
        for (const IndexedInput& input : node_inputs(index, n)) {
            if (!input.evaluated) continue;
            index.pending_reads[input.producer] += 1;
            stack.push_back(input.producer);
        }
    }
    return index;
}

const IndexedInput* find_indexed_input(const GraphIndex& index, NodeNumber n,
                                       std::string_view port) {
    for (const IndexedInput& input : node_inputs(index, n))
        if (input.port->name == port) return &input;
    return nullptr;
}

NodeNumber find_node_number(const GraphIndex& index, std::string_view id) {
    for (std::size_t n = 0; n < index.ids.size(); ++n)
        if (index.ids[n] == id) return static_cast<NodeNumber>(n);
    return kNoNode;
}

}  // namespace tervix::engine
