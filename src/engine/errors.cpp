/*
 * Builds engine errors and turns them into display text. Each named constructor except from_memory
 * goes through make, which sets the kind and just the text fields that kind uses; message then
 * reads those same fields back. A kind's constructor and its case in message therefore have to
 * agree on which field holds what.
 */
#include "engine/errors.h"

#include <fmt/format.h>

namespace tervix::engine {

EngineError EngineError::from_memory(MemoryError error) {
    // Keeps the MemoryError whole, because message hands its text on unchanged; the four string
    // fields stay empty.
    EngineError e;
    e.kind = Kind::Memory;
    e.memory = std::move(error);
    return e;
}

namespace {
// Arguments left out become empty strings. The views are copied into the error's own strings, so
// the error may outlive the text it was built from.
EngineError make(EngineError::Kind kind, std::string_view node, std::string_view port = {},
                 std::string_view param = {}, std::string_view detail = {}) {
    EngineError e;
    e.kind = kind;
    e.node = node;
    e.port = port;
    e.param = param;
    e.detail = detail;
    return e;
}
}  // namespace

EngineError EngineError::node_not_found(std::string_view node) {
    return make(Kind::NodeNotFound, node);
}
EngineError EngineError::input_not_connected(std::string_view node, std::string_view port) {
    return make(Kind::InputNotConnected, node, port);
}
EngineError EngineError::wrong_value_type(std::string_view node, std::string_view port) {
    return make(Kind::WrongValueType, node, port);
}
EngineError EngineError::mismatched_dimensions(std::string_view node) {
    return make(Kind::MismatchedDimensions, node);
}
EngineError EngineError::no_source(std::string_view node) {
    return make(Kind::NoSource, node);
}
EngineError EngineError::not_implemented(std::string_view type_id) {
    // The type id travels in the node field, and message prints it from there as a node type.
    return make(Kind::NotImplemented, type_id);
}
EngineError EngineError::canceled() {
    return make(Kind::Canceled, {});
}
EngineError EngineError::invalid_param(std::string_view node, std::string_view param,
                                       std::string_view detail) {
    return make(Kind::InvalidParam, node, {}, param, detail);
}
EngineError EngineError::disabled_no_input(std::string_view node) {
    return make(Kind::DisabledNoInput, node);
}
EngineError EngineError::banded(std::string_view reason) {
    // The reason goes into detail, so the three empty braces skip node, port and param.
    return make(Kind::Banded, {}, {}, {}, reason);
}

std::string EngineError::message() const {
    // There is no default case; the empty string after the switch is reached only by a kind
    // outside the enumerators.
    switch (kind) {
        case Kind::Memory:
            return memory.message();
        case Kind::NodeNotFound:
            return fmt::format("node '{}' not found in graph", node);
        case Kind::InputNotConnected:
            return fmt::format("required input '{}' on node '{}' is not connected", port, node);
        case Kind::WrongValueType:
            return fmt::format("input '{}' on node '{}' received the wrong value type", port, node);
        case Kind::MismatchedDimensions:
            return fmt::format("inputs to node '{}' have mismatched dimensions", node);
        case Kind::NoSource:
            return fmt::format("no source image registered for source node '{}'", node);
        case Kind::NotImplemented:
            return fmt::format("node type '{}' is not implemented in the CPU engine yet", node);
        case Kind::Canceled:
            return "render canceled";
        case Kind::InvalidParam:
            return fmt::format("invalid parameter '{}' on node '{}': {}", param, node, detail);
        case Kind::DisabledNoInput:
            return fmt::format("node '{}' is disabled but has no image input to pass through",
                               node);
        case Kind::Banded:
            return fmt::format("the banded render cannot follow this graph: {}", detail);
    }
    return {};
}

}  // namespace tervix::engine
