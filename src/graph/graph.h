// The edit graph: nodes by id and the wires between their ports, with the connection rules.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/graph_error.h"
#include "graph/node.h"

namespace tervix::graph {

// One connection from an output port to an input port.
struct Wire {
    std::string from_node{};
    std::string from_port{};
    std::string to_node{};
    std::string to_port{};

    bool operator==(const Wire&) const = default;
};

// One photograph's edit. Built only through the operations below, it keeps these invariants:
// every wire names existing nodes and ports of compatible kinds, an input has at most one wire,
// and the wires form no directed cycle (no self connection either). A refused edit changes
// nothing. Nodes are never removed: a caller that needs another set builds a new graph.
// `wire_into` is a hash lookup: an index from (to node, to port) to the wire's position is kept
// in step by every operation that changes the wires, and copies and moves carry it along.
class Graph {
public:
    explicit Graph(std::string name = {});

    const std::string& name() const { return name_; }
    // Nodes in ascending byte order of their ids.
    const std::map<std::string, Node, std::less<>>& nodes() const { return nodes_; }
    // Wires in the order they were connected.
    const std::vector<Wire>& wires() const { return wires_; }

    // Adds the node under its id; NodeExists (the present node untouched) when taken.
    std::expected<void, GraphError> add_node(Node node);
    // The node with exactly that id, or null.
    const Node* node(std::string_view id) const;
    // For changing a node's `params` and `enabled` only; its ports must stay as they are.
    Node* node_mut(std::string_view id);
    // The first wire that ends at that input of that node, or null. Constant time on average.
    const Wire* wire_into(std::string_view node, std::string_view port) const;

    // Appends a wire after these checks, first failure wins: SelfConnection, NodeNotFound (from,
    // then to), PortNotFound (from outputs, then to inputs), KindMismatch, InputTaken, Cycle.
    std::expected<void, GraphError> connect(std::string_view from_node, std::string_view from_port,
                                            std::string_view to_node, std::string_view to_port);
    // Removes and returns the first wire into that input; NoConnection when there is none
    // (also for a node id that is not in the graph).
    std::expected<Wire, GraphError> disconnect_input(std::string_view node, std::string_view port);

private:
    // One input of one node, owned (the index's key) or borrowed (a lookup).
    struct InputKey {
        std::string node{};
        std::string port{};
    };
    struct InputRef {
        std::string_view node{};
        std::string_view port{};
        InputRef(std::string_view n, std::string_view p) : node(n), port(p) {}
        InputRef(const InputKey& k) : node(k.node), port(k.port) {}  // NOLINT: lookup by key
    };
    struct InputHash {
        using is_transparent = void;
        std::size_t operator()(InputRef key) const;
    };
    struct InputEqual {
        using is_transparent = void;
        bool operator()(InputRef a, InputRef b) const {
            return a.node == b.node && a.port == b.port;
        }
    };
    using InputIndex = std::unordered_map<InputKey, std::size_t, InputHash, InputEqual>;

    // Position in `wires_` of the first wire into that input, or null.
    const std::size_t* position_into(std::string_view node, std::string_view port) const;
    // Brings the index in step with `wires_` for every position from `first` on, after the
    // wires there were appended or shifted. Earlier positions must already be right.
    void reindex_from(std::size_t first);

    // True when `target` is reachable downstream from `start` along the wires.
    bool reaches(std::string_view start, std::string_view target) const;

    std::string name_{};
    std::map<std::string, Node, std::less<>> nodes_{};
    std::vector<Wire> wires_{};
    InputIndex into_{};  // (to node, to port) -> position of its first wire in `wires_`
    // Node id -> number of wires leaving it (absent: none). A node that no wire leaves reaches
    // nothing, which answers the cycle check of a chain built link by link at once.
    std::unordered_map<std::string, std::size_t> outgoing_{};
};

}  // namespace tervix::graph
