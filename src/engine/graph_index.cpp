#include "engine/graph_index.h"

#include <algorithm>
#include <functional>
#include <string>

#include "engine/cache_key.h"

namespace tervix::engine {

namespace {

// Node numbers by id while the index is built: one open-addressed table (linear probing) sized
// once for every node, each slot 8 bytes (the top half of the id's hash and its number), with the
// ids copied end to end into one buffer to check a match against. A long chain's lookups then
// stay within a few compact arrays instead of reaching into the graph's nodes spread over the
// heap; nothing is allocated per node.
class NumberTable {
public:
    explicit NumberTable(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        ends_.reserve(count);
    }
    // Adds the id under the next number (0, 1, ...); the ids are distinct.
    void add(std::string_view id) {
        const auto number = static_cast<NodeNumber>(ends_.size());
        chars_.append(id);
        ends_.push_back(chars_.size());
        const std::size_t hash = std::hash<std::string_view>{}(id);
        std::size_t at = hash & mask_;
        while (slots_[at].number != kNoNode) at = (at + 1) & mask_;
        slots_[at] = Slot{tag_of(hash), number};
    }
    NodeNumber find(std::string_view id) const {
        const std::size_t hash = std::hash<std::string_view>{}(id);
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t at = hash & mask_; slots_[at].number != kNoNode; at = (at + 1) & mask_)
            if (slots_[at].tag == tag && held(slots_[at].number) == id) return slots_[at].number;
        return kNoNode;
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        NodeNumber number = kNoNode;
    };
    // The slot's position takes the low bits of the hash; the tag keeps the high ones.
    static std::uint32_t tag_of(std::size_t hash) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
    }
    std::string_view held(NodeNumber n) const {
        const std::size_t begin = n == 0 ? 0 : ends_[n - 1];
        return std::string_view(chars_).substr(begin, ends_[n] - begin);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::string chars_;              // the ids by number, end to end
    std::vector<std::size_t> ends_;  // where each id ends in chars_
};

}  // namespace

GraphIndex index_graph(const graph::Graph& graph, std::string_view root) {
    GraphIndex index;
    index.graph = &graph;
    const std::size_t count = graph.nodes().size();
    index.nodes.reserve(count + 1);
    index.ids.reserve(count + 1);
    index.first_input.reserve(count + 2);
    NumberTable numbers(count);
    std::uint32_t ports = 0;
    for (const auto& [id, node] : graph.nodes()) {
        index.nodes.push_back(&node);
        index.ids.push_back(id);
        numbers.add(id);
        index.first_input.push_back(ports);
        ports += static_cast<std::uint32_t>(node.inputs.size());
    }
    index.root = numbers.find(root);
    if (index.root == kNoNode) {
        index.root = static_cast<NodeNumber>(index.nodes.size());
        index.nodes.push_back(nullptr);
        index.ids.push_back(root);
        index.first_input.push_back(ports);
    }
    index.first_input.push_back(ports);

    index.inputs.resize(ports);
    for (std::size_t n = 0; n < count; ++n) {
        const graph::Node& node = *index.nodes[n];
        for (std::size_t i = 0; i < node.inputs.size(); ++i)
            index.inputs[index.first_input[n] + i].port = &node.inputs[i];
    }
    // The first wire into an input feeds every port of that name.
    for (const graph::Wire& wire : graph.wires()) {
        const NodeNumber to = numbers.find(wire.to_node);
        const NodeNumber from = numbers.find(wire.from_node);
        if (to == kNoNode || from == kNoNode) continue;
        for (IndexedInput& input : std::span(index.inputs.data() + index.first_input[to],
                                             index.inputs.data() + index.first_input[to + 1])) {
            if (input.wire || input.port->name != wire.to_port) continue;
            input.wire = &wire;
            input.producer = from;
            input.evaluated = wire.from_port == "out" || is_evaluated_wire(graph, wire);
        }
    }

    index.pending_reads.assign(index.nodes.size(), 0);
    std::vector<bool> reached(index.nodes.size(), false);
    std::vector<NodeNumber> stack{index.root};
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
    const std::size_t held = index.graph ? index.graph->nodes().size() : 0;
    const auto begin = index.ids.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(held);
    const auto it = std::lower_bound(begin, end, id);
    if (it != end && *it == id) return static_cast<NodeNumber>(it - begin);
    if (index.ids.size() > held && index.ids.back() == id) return index.root;
    return kNoNode;
}

}  // namespace tervix::engine
