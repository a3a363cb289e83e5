/*
 * Keeps nodes by id and the wires between their ports, and refuses a wire that would close a cycle
 * or feed an input twice. Two indexes speed up the questions asked of the wire list: into_ gives
 * the position of the wire entering an input, and outgoing_ counts the wires leaving a node.
 * connect and disconnect_input change the list and both indexes together, and the lookups and the
 * cycle check rely on that agreement.
 */
#include "graph/graph.h"

#include <deque>
#include <functional>
#include <unordered_set>

namespace tervix::graph {

Graph::Graph(std::string name) : name_(std::move(name)) {}

std::expected<void, GraphError> Graph::add_node(Node node) {
    if (nodes_.contains(node.id)) return std::unexpected(GraphError::node_exists(node.id));
    // The id is copied first because the node, with its own id, is moved into the map in the same
    // call.
    std::string id = node.id;
    nodes_.emplace(std::move(id), std::move(node));
    return {};
}

const Node* Graph::node(std::string_view id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// The map's key is a separate copy of the id, so changing the id through this pointer would not
// move the node to a new key.
Node* Graph::node_mut(std::string_view id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::size_t Graph::InputHash::operator()(InputRef key) const {
    // The node's hash mixed with the port's (boost-style combine): "ab"+"c" and "a"+"bc" differ.
    const std::hash<std::string_view> h;
    std::size_t seed = h(key.node);
    seed ^= h(key.port) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

const std::size_t* Graph::position_into(std::string_view node, std::string_view port) const {
    auto it = into_.find(InputRef{node, port});
    return it == into_.end() ? nullptr : &it->second;
}

// Rewrites the positions of the wires from `first` on and adds entries for new ones. It removes
// nothing, so the entry of a deleted wire must be gone before the call.
void Graph::reindex_from(std::size_t first) {
    for (std::size_t i = first; i < wires_.size(); ++i) {
        const Wire& w = wires_[i];
        auto it = into_.find(InputRef{w.to_node, w.to_port});
        if (it == into_.end())
            into_.emplace(InputKey{w.to_node, w.to_port}, i);
        else
            it->second = i;
    }
}

// The pointer leads into wires_, so it must not be kept across connect or disconnect_input.
const Wire* Graph::wire_into(std::string_view node, std::string_view port) const {
    const std::size_t* at = position_into(node, port);
    return at == nullptr ? nullptr : &wires_[*at];
}

// The first failed check decides the error, and nothing is changed until the last one has passed,
// so a refused wire leaves the graph as it was.
std::expected<void, GraphError> Graph::connect(std::string_view from_node,
                                               std::string_view from_port, std::string_view to_node,
                                               std::string_view to_port) {
    if (from_node == to_node) return std::unexpected(GraphError::self_connection());
    const Node* from = node(from_node);
    if (from == nullptr) return std::unexpected(GraphError::node_not_found(std::string(from_node)));
    const Node* to = node(to_node);
    if (to == nullptr) return std::unexpected(GraphError::node_not_found(std::string(to_node)));
    const PortSpec* out = from->output_port(from_port);
    if (out == nullptr) {
        return std::unexpected(
            GraphError::port_not_found(std::string(from_node), std::string(from_port)));
    }
    const PortSpec* in = to->input_port(to_port);
    if (in == nullptr) {
        return std::unexpected(
            GraphError::port_not_found(std::string(to_node), std::string(to_port)));
    }
    if (!port_kinds_compatible(out->kind, in->kind)) {
        return std::unexpected(GraphError::kind_mismatch(out->kind, in->kind));
    }
    if (wire_into(to_node, to_port) != nullptr) {
        return std::unexpected(GraphError::input_taken(std::string(to_node), std::string(to_port)));
    }
    // The new wire closes a cycle exactly when its target already leads back to its source. With A
    // to B and B to C in place, connecting C to A finds C from A and is refused.
    if (reaches(to_node, from_node)) return std::unexpected(GraphError::cycle());
    wires_.push_back({std::string(from_node), std::string(from_port), std::string(to_node),
                      std::string(to_port)});
    outgoing_[wires_.back().from_node] += 1;
    // Just the appended wire is new, so this adds a single entry.
    reindex_from(wires_.size() - 1);
    return {};
}

std::expected<Wire, GraphError> Graph::disconnect_input(std::string_view node,
                                                        std::string_view port) {
    auto at = into_.find(InputRef{node, port});
    if (at == into_.end()) {
        return std::unexpected(GraphError::no_connection(std::string(node), std::string(port)));
    }
    // The position is copied out before the erase, which invalidates the iterator.
    const std::size_t pos = at->second;
    into_.erase(at);
    Wire removed = std::move(wires_[pos]);
    // A count that falls to 0 is erased rather than kept, because reaches asks whether the entry
    // exists and not what it holds.
    if (auto out = outgoing_.find(removed.from_node); out != outgoing_.end() && --out->second == 0)
        outgoing_.erase(out);
    // Erasing keeps the order of the other wires. Removing position 1 of four moves the wires at 2
    // and 3 to 1 and 2, which leaves their index entries out of date until the next line.
    wires_.erase(wires_.begin() + static_cast<std::ptrdiff_t>(pos));
    reindex_from(pos);  // the wires after it moved one place down
    return removed;
}

// A node counts as reaching itself, even without wires.
bool Graph::reaches(std::string_view start, std::string_view target) const {
    if (start == target) return true;
    // A freshly added node has no wire going out, the usual case while a graph is being built:
    // that is one lookup. Past it the walk goes breadth-first over the downstream neighbours of
    // every node, gathered in one pass, so a long chain costs O(wires) instead of a scan per node
    // visited.
    if (!outgoing_.contains(std::string(start))) return false;
    std::deque<std::string_view> queue;
    for (const Wire& w : wires_) {
        if (w.from_node == start) queue.push_back(w.to_node);
    }
    if (queue.empty()) return false;
    // Keys and neighbours are views of the strings in wires_, valid because the walk does not
    // change the list.
    std::unordered_map<std::string_view, std::vector<std::string_view>> downstream;
    for (const Wire& w : wires_) downstream[w.from_node].push_back(w.to_node);
    std::unordered_set<std::string_view> visited{start};
    while (!queue.empty()) {
        std::string_view id = queue.front();
        queue.pop_front();
        if (id == target) return true;
        // A node can be queued several times, as when two branches meet again, but is expanded
        // once. This also bounds the walk by the number of wires.
        if (!visited.insert(id).second) continue;
        auto it = downstream.find(id);
        if (it == downstream.end()) continue;
        for (std::string_view next : it->second) queue.push_back(next);
    }
    return false;
}

}  // namespace tervix::graph
