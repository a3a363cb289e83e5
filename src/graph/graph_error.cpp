/*
 * Makes the refusals that graph edits and registry checks return, and words them in English. Each
 * factory sets the kind and the fields that kind uses; the rest keep their declared defaults, so
 * equal arguments to one factory give refusals that compare equal. message() reads the same fields
 * back later, so a factory and its case there must agree on which fields are filled.
 */
#include "graph/graph_error.h"

#include <fmt/format.h>

namespace tervix::graph {

GraphError GraphError::node_exists(std::string node) {
    return {.kind = GraphErrorKind::NodeExists, .node = std::move(node)};
}
GraphError GraphError::node_not_found(std::string node) {
    return {.kind = GraphErrorKind::NodeNotFound, .node = std::move(node)};
}
GraphError GraphError::port_not_found(std::string node, std::string port) {
    return {.kind = GraphErrorKind::PortNotFound, .node = std::move(node), .port = std::move(port)};
}
// Both arguments have the same type, so a swapped call compiles and shows only as a reversed
// sentence. With out Mask and in Image the text is "cannot connect Mask output to Image input".
GraphError GraphError::kind_mismatch(PortKind out, PortKind in) {
    return {.kind = GraphErrorKind::KindMismatch, .out_kind = out, .in_kind = in};
}
GraphError GraphError::input_taken(std::string node, std::string port) {
    return {.kind = GraphErrorKind::InputTaken, .node = std::move(node), .port = std::move(port)};
}
GraphError GraphError::cycle() {
    return {.kind = GraphErrorKind::Cycle};
}
GraphError GraphError::self_connection() {
    return {.kind = GraphErrorKind::SelfConnection};
}
GraphError GraphError::no_connection(std::string node, std::string port) {
    return {.kind = GraphErrorKind::NoConnection, .node = std::move(node), .port = std::move(port)};
}
GraphError GraphError::unknown_node_type(std::string type_id) {
    return {.kind = GraphErrorKind::UnknownNodeType, .type_id = std::move(type_id)};
}
GraphError GraphError::unknown_parameter(std::string type_id, std::string param) {
    // Designated initializers must follow the order in which GraphError declares its fields, so
    // type_id comes before param here although the sentence names param first.
    return {.kind = GraphErrorKind::UnknownParameter,
            .type_id = std::move(type_id),
            .param = std::move(param)};
}
// Keeps only the declared kind; the kind of the refused value is not recorded, so the message
// cannot mention it.
GraphError GraphError::param_kind_mismatch(std::string param, ParamKind expected) {
    return {
        .kind = GraphErrorKind::ParamKindMismatch, .param = std::move(param), .expected = expected};
}

std::string GraphError::message() const {
    // There is no default label, which lets a compiler that checks enum switches point out a new
    // kind without a sentence.
    switch (kind) {
        case GraphErrorKind::NodeExists:
            return fmt::format("node '{}' already exists", node);
        case GraphErrorKind::NodeNotFound:
            return fmt::format("node '{}' not found", node);
        case GraphErrorKind::PortNotFound:
            return fmt::format("port '{}' not found on node '{}'", port, node);
        case GraphErrorKind::KindMismatch:
            return fmt::format("cannot connect {} output to {} input", port_kind_display(out_kind),
                               port_kind_display(in_kind));
        case GraphErrorKind::InputTaken:
            return fmt::format("input '{}' on node '{}' already has a connection", port, node);
        case GraphErrorKind::Cycle:
            return "connection would create a cycle";
        case GraphErrorKind::SelfConnection:
            return "a node cannot connect to itself";
        case GraphErrorKind::NoConnection:
            return fmt::format("no connection into '{}' on node '{}'", port, node);
        case GraphErrorKind::UnknownNodeType:
            return fmt::format("unknown node type '{}'", type_id);
        case GraphErrorKind::UnknownParameter:
            return fmt::format("unknown parameter '{}' for node type '{}'", param, type_id);
        case GraphErrorKind::ParamKindMismatch:
            return fmt::format("parameter '{}' expects a {} value", param,
                               param_kind_word(expected));
    }
    // Reached only when kind holds a number outside the enumerators, for example after a cast; the
    // text is then empty.
    return {};
}

}  // namespace tervix::graph
