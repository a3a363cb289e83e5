// The error of the graph model: one variant per refusal, each carrying the names involved.
#pragma once

#include <cstdint>
#include <string>

#include "graph/param.h"
#include "graph/port.h"

namespace tervix::graph {

// Variants in their fixed order; 0 to 7 come from graph edits, 8 to 10 from the registry.
enum class GraphErrorKind : std::uint8_t {
    NodeExists = 0,          // node          "node '{}' already exists"
    NodeNotFound = 1,        // node          "node '{}' not found"
    PortNotFound = 2,        // port, node    "port '{}' not found on node '{}'"
    KindMismatch = 3,        // out, in kinds "cannot connect {} output to {} input"
    InputTaken = 4,          // port, node    "input '{}' on node '{}' already has a connection"
    Cycle = 5,               //               "connection would create a cycle"
    SelfConnection = 6,      //               "a node cannot connect to itself"
    NoConnection = 7,        // port, node    "no connection into '{}' on node '{}'"
    UnknownNodeType = 8,     // type          "unknown node type '{}'"
    UnknownParameter = 9,    // param, type   "unknown parameter '{}' for node type '{}'"
    ParamKindMismatch = 10,  // param, kind   "parameter '{}' expects a {} value"
};

// A graph refusal. Only the fields that its kind names are filled.
struct GraphError {
    GraphErrorKind kind = GraphErrorKind::Cycle;
    std::string node{};                    // node id
    std::string port{};                    // port name
    std::string type_id{};                 // node type id
    std::string param{};                   // parameter name
    PortKind out_kind = PortKind::Image;   // KindMismatch: the output's kind
    PortKind in_kind = PortKind::Image;    // KindMismatch: the input's kind
    ParamKind expected = ParamKind::Bool;  // ParamKindMismatch: the declared kind

    static GraphError node_exists(std::string node);
    static GraphError node_not_found(std::string node);
    static GraphError port_not_found(std::string node, std::string port);
    static GraphError kind_mismatch(PortKind out, PortKind in);
    static GraphError input_taken(std::string node, std::string port);
    static GraphError cycle();
    static GraphError self_connection();
    static GraphError no_connection(std::string node, std::string port);
    static GraphError unknown_node_type(std::string type_id);
    static GraphError unknown_parameter(std::string type_id, std::string param);
    static GraphError param_kind_mismatch(std::string param, ParamKind expected);

    // The fixed English sentence of the kind, names in single quotes.
    std::string message() const;

    bool operator==(const GraphError&) const = default;
};

}  // namespace tervix::graph
