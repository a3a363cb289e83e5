// Node types, nodes and the node-type registry with the catalogue of 112 types.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph_error.h"
#include "graph/param.h"
#include "graph/port.h"

namespace tervix::graph {

struct NodeRegistry;

// ---- Node types ----

// One node type of the catalogue: id "tervix.<op>", display name, parameters in stored order,
// ports in declared order, version (1 throughout the catalogue).
struct NodeType {
    std::string id{};
    std::string label{};
    std::vector<ParamSpec> params{};
    std::vector<PortSpec> inputs{};
    std::vector<PortSpec> outputs{};
    std::uint32_t version = 1;

    // The first parameter declaration of that name, or null.
    const ParamSpec* param(std::string_view name) const;

    bool operator==(const NodeType&) const = default;
};

// ---- Nodes ----

// A node of an edit graph, made from a type and independent of the registry afterwards.
struct Node {
    std::string id{};
    std::string type_id{};
    std::string label{};
    std::vector<PortSpec> inputs{};
    std::vector<PortSpec> outputs{};
    ParamMap params{};
    std::uint32_t version = 1;
    bool enabled = true;         // a disabled node passes its image input through
    bool creation_flag = false;  // given by the creator, carried by copies, read by no operation

    // A new node of the type: ports and version copied, every parameter at its default,
    // enabled. UnknownNodeType when the registry has no such type. The node id is not checked.
    static std::expected<Node, GraphError> from_type(const NodeRegistry& registry,
                                                     std::string_view type_id, std::string id,
                                                     bool creation_flag);

    // The parameters as compact JSON text (see `params_json` of param.h); the result cache keys
    // nodes by it.
    std::string params_json() const;
    // The first input port of that name, or null.
    const PortSpec* input_port(std::string_view name) const;
    // The first output port of that name, or null.
    const PortSpec* output_port(std::string_view name) const;

    bool operator==(const Node&) const = default;
};

// ---- Registry ----

// The node types by id, iterated in byte order of the ids. Never changed after building, so a
// built registry may be read from any number of threads without a lock.
struct NodeRegistry {
    std::map<std::string, NodeType, std::less<>> types{};

    // The type with exactly that id, or null.
    const NodeType* get(std::string_view type_id) const;
    // Puts the type under `id`; when the id was present the old type is handed back.
    std::optional<NodeType> insert(std::string id, NodeType type);
    // The value to store for a parameter: UnknownNodeType, UnknownParameter (first declaration
    // of the name), ParamKindMismatch (kind word of the declaration), else the value, a number
    // below 0 raised to 0 when the declaration has a hard minimum. Options are not checked.
    std::expected<ParamValue, GraphError> check_param(std::string_view type_id,
                                                      std::string_view name,
                                                      ParamValue value) const;

    bool operator==(const NodeRegistry&) const = default;
};

// A new registry holding the 112 catalogue types; every call builds an independent, equal copy.
NodeRegistry build_node_registry();
// The engine's shared read-only registry, built once on first use (concurrent first callers
// wait for the one build) and kept until the process ends.
const NodeRegistry& engine_node_registry();

}  // namespace tervix::graph
