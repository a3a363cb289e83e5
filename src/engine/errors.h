// EngineError: the one error type of the CPU engine. Its display texts reach the user as command
// failure strings, so they are fixed sentences with the names in single quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/memory.h"

namespace tervix::engine {

struct EngineError {
    // In variant-index order.
    enum class Kind : std::uint8_t {
        Memory,                // memory: the MemoryError's own text
        NodeNotFound,          // node
        InputNotConnected,     // node, port
        WrongValueType,        // node, port
        MismatchedDimensions,  // node
        NoSource,              // node
        NotImplemented,        // node (the node type id)
        Canceled,              // -
        InvalidParam,          // node, param, detail
        DisabledNoInput,       // node
        Banded,                // detail (the reason)
    };

    Kind kind = Kind::Canceled;
    MemoryError memory;  // Kind::Memory
    std::string node;    // node id, or the node type id for NotImplemented
    std::string port;    // input port name
    std::string param;   // parameter name
    std::string detail;  // InvalidParam detail, Banded reason

    static EngineError from_memory(MemoryError error);
    static EngineError node_not_found(std::string_view node);
    static EngineError input_not_connected(std::string_view node, std::string_view port);
    static EngineError wrong_value_type(std::string_view node, std::string_view port);
    static EngineError mismatched_dimensions(std::string_view node);
    static EngineError no_source(std::string_view node);
    static EngineError not_implemented(std::string_view type_id);
    static EngineError canceled();
    static EngineError invalid_param(std::string_view node, std::string_view param,
                                     std::string_view detail);
    static EngineError disabled_no_input(std::string_view node);
    static EngineError banded(std::string_view reason);

    // The display text, e.g. "required input 'in' on node 'n1' is not connected".
    std::string message() const;

    bool operator==(const EngineError&) const = default;
};

}  // namespace tervix::engine
