// Small UI graphs written in tests: nodes with their parameters as JSON text, wires as four names.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "app/lib/graph/ui_graph.h"
#include "base/json.h"
#include "graph/node.h"

namespace tervix::app::testing {

// The engine's node-type registry.
inline const graph::NodeRegistry& registry() {
    return graph::engine_node_registry();
}

// A node; `params` is the JSON object text of its parameters.
inline UiNode ui_node(std::string id, std::string type, std::string_view params = "{}",
                      bool enabled = true) {
    auto parsed = json::parse_json_value(params);
    EXPECT_TRUE(parsed && parsed->if_object()) << params;
    return UiNode{std::move(id), std::move(type), enabled,
                  parsed ? std::move(*parsed) : json::JsonValue{json::JsonValue::Object{}}};
}

inline UiConnection ui_wire(std::string from, std::string from_port, std::string to,
                            std::string to_port) {
    return UiConnection{{std::move(from), std::move(from_port)},
                        {std::move(to), std::move(to_port)}};
}

// A wire from the node's default output "out" into `to_port`.
inline UiConnection ui_wire(std::string from, std::string to, std::string to_port = "in") {
    return ui_wire(std::move(from), "out", std::move(to), std::move(to_port));
}

inline UiGraphWire ui_graph(std::initializer_list<UiNode> nodes,
                            std::initializer_list<UiConnection> wires = {},
                            std::string graph_id = "g") {
    return UiGraphWire{std::move(graph_id), nodes, wires};
}

// "from.port>to.port" for every wire, joined by blanks, in order.
inline std::string wires_text(const UiGraphWire& graph) {
    std::string out;
    for (const UiConnection& wire : graph.connections) {
        if (!out.empty()) out += ' ';
        out +=
            wire.from_node() + '.' + wire.from_port() + '>' + wire.to_node() + '.' + wire.to_port();
    }
    return out;
}

}  // namespace tervix::app::testing
