/*
 * Turns a command argument or stored text into a UI graph in two steps, JSON to record and record
 * to normalised record, so a graph that comes out of either reader has been through the
 * normaliser. A failed argument comes back with its reason, while the text reader reduces a
 * failure to none.
 */
#include "app/lib/graph/graph_arg.h"

#include <algorithm>

#include "app/lib/graph/ui_graph_read.h"

namespace tervix::app {

ArgResult<UiGraphWire> parse_graph_arg(const ArgumentRequest& request) {
    auto graph = command_arg_with(request, [](json::JsonReader& reader) {
        auto value = json::read_json_value(reader);
        if (!value) return json::JsonResult<UiGraphWire>(std::unexpected(std::move(value.error())));
        return read_ui_graph(std::move(*value));
    });
    if (!graph) return std::unexpected(std::move(graph.error()));
    return normalize_ui_graph(std::move(*graph));
}

ArgResult<std::optional<UiGraphWire>> parse_optional_graph_arg(const ArgumentRequest& request) {
    // Passes the required reader on, so a graph that is present is read and normalised exactly as
    // above, and only once.
    return command_arg_optional<UiGraphWire>(request, &parse_graph_arg);
}

UiGraphWire normalize_ui_graph(UiGraphWire graph) {
    return normalize_ui_graph(std::move(graph), graph::engine_node_registry());
}

std::optional<UiGraphWire> parse_ui_graph_text(std::string_view text) {
    auto document = json::parse_json_value(text);
    if (!document) return std::nullopt;
    if (auto* members = std::get_if<json::JsonValue::Object>(&document->data)) {
        // "render" is consumed on its own; the whole document is tried next without it (an
        // unknown member either way).
        auto render = std::ranges::find(*members, std::string_view("render"),
                                        &json::JsonValue::Object::value_type::first);
        if (render != members->end()) {
            // A member that does not read as a graph falls through to the whole document instead
            // of ending the parse.
            if (auto inner = read_ui_graph(std::move(render->second))) {
                return normalize_ui_graph(std::move(*inner));
            }
        }
    }
    auto whole = read_ui_graph(std::move(*document));
    if (!whole) return std::nullopt;
    return normalize_ui_graph(std::move(*whole));
}

}  // namespace tervix::app
