#include "app/lib/graph/graph_arg.h"

#include "base/json_write.h"

namespace tervix::app {

ArgResult<UiGraphWire> parse_graph_arg(const ArgumentRequest& request) {
    auto graph = command_arg_with(request, json::read_as<UiGraphWire>);
    if (!graph) return std::unexpected(std::move(graph.error()));
    return normalize_ui_graph(std::move(*graph));
}

ArgResult<std::optional<UiGraphWire>> parse_optional_graph_arg(const ArgumentRequest& request) {
    return command_arg_optional<UiGraphWire>(request, &parse_graph_arg);
}

UiGraphWire normalize_ui_graph(UiGraphWire graph) {
    return normalize_ui_graph(std::move(graph), graph::engine_node_registry());
}

std::optional<UiGraphWire> parse_ui_graph_text(std::string_view text) {
    const auto document = json::parse_json_value(text);
    if (!document) return std::nullopt;
    if (const json::JsonValue* render = document->find("render")) {
        if (auto inner = read_ui_graph(json::to_json_text(*render))) {
            return normalize_ui_graph(std::move(*inner));
        }
    }
    auto whole = read_ui_graph(text);
    if (!whole) return std::nullopt;
    return normalize_ui_graph(std::move(*whole));
}

}  // namespace tervix::app
