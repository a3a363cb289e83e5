// The composite bake tests' shared helpers.
#include "bakes_fixture.h"

#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/lib/graph/graph_arg.h"

namespace tervix::app::bakes_testing {

// Supplies a reporter that copies each progress report's views into strings, so that they outlive
// the call, and turns lists of nodes and wires into parsed UI graphs.
BakeReporter Recorded::reporter() {
    return [this](std::string_view token, std::uint64_t done, std::uint64_t total,
                  std::string_view message) {
        reports.push_back({std::string(token), done, total, std::string(message)});
    };
}

UiGraphWire graph_of(const Nodes& nodes, const std::vector<Wire>& wires) {
    std::string text = R"({"graph_id":"g","nodes":[)";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& [id, type, params] = nodes[i];
        // Doubled braces are literal braces to fmt. Ids and types go in unescaped, so they may
        // hold no quote or backslash.
        text += fmt::format(R"({}{{"id":"{}","type":"{}","enabled":true,"params":{}}})",
                            i == 0 ? "" : ",", id, type, params.empty() ? "{}" : params);
    }
    text += R"(],"connections":[)";
    for (std::size_t i = 0; i < wires.size(); ++i) {
        text += fmt::format(R"({}{{"from":["{}","out"],"to":["{}","{}"]}})", i == 0 ? "" : ",",
                            wires[i].from, wires[i].to, wires[i].port);
    }
    text += "]}";
    auto graph = parse_ui_graph_text(text);
    EXPECT_TRUE(graph) << text;
    // A failed EXPECT does not end the function, so an empty graph is returned rather than a
    // missing value read.
    return graph ? std::move(*graph) : UiGraphWire{};
}

}  // namespace tervix::app::bakes_testing
