#include "graph/graph.h"

#include <algorithm>
#include <deque>
#include <set>

namespace tervix::graph {

Graph::Graph(std::string name) : name_(std::move(name)) {}

std::expected<void, GraphError> Graph::add_node(Node node) {
    if (nodes_.contains(node.id)) return std::unexpected(GraphError::node_exists(node.id));
    std::string id = node.id;
    nodes_.emplace(std::move(id), std::move(node));
    return {};
}

const Node* Graph::node(std::string_view id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

Node* Graph::node_mut(std::string_view id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

const Wire* Graph::wire_into(std::string_view node, std::string_view port) const {
    auto it = std::ranges::find_if(
        wires_, [&](const Wire& w) { return w.to_node == node && w.to_port == port; });
    return it == wires_.end() ? nullptr : &*it;
}

std::expected<void, GraphError> Graph::connect(std::string_view from_node,
                                               std::string_view from_port,
                                               std::string_view to_node,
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
    if (reaches(to_node, from_node)) return std::unexpected(GraphError::cycle());
    wires_.push_back({std::string(from_node), std::string(from_port), std::string(to_node),
                      std::string(to_port)});
    return {};
}

std::expected<Wire, GraphError> Graph::disconnect_input(std::string_view node,
                                                        std::string_view port) {
    auto it = std::ranges::find_if(
        wires_, [&](const Wire& w) { return w.to_node == node && w.to_port == port; });
    if (it == wires_.end()) {
        return std::unexpected(GraphError::no_connection(std::string(node), std::string(port)));
    }
    Wire removed = std::move(*it);
    wires_.erase(it);
    return removed;
}

bool Graph::reaches(std::string_view start, std::string_view target) const {
    // Breadth-first along the wires' direction. An id may be queued more than once; the visited
    // set keeps it from being expanded twice. The target test comes before the visited test.
    std::deque<std::string_view> queue{start};
    std::set<std::string_view> visited;
    while (!queue.empty()) {
        std::string_view id = queue.front();
        queue.pop_front();
        if (id == target) return true;
        if (!visited.insert(id).second) continue;
        for (const Wire& w : wires_) {
            if (w.from_node == id) queue.push_back(w.to_node);
        }
    }
    return false;
}

}  // namespace tervix::graph
