// The UI graph as a command argument over arbitrary payload text: reading, the normaliser's passes
// and the engine-graph build must answer a graph or an error text, never crash. The input is the
// graph itself; it is also read wrapped as the argument of a command and as stored graph text.
// Read in place and consuming, a parsed value must give the same record or the same message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/graph/ui_graph_read.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto& registry = tervix::graph::engine_node_registry();
    if (auto value = tervix::json::parse_json_value(text)) {
        const auto in_place = read_ui_graph(*value);
        const auto consumed = read_ui_graph(std::move(*value));
        if (in_place.has_value() != consumed.has_value()) __builtin_trap();
        if (in_place ? ui_graph_json(*in_place) != ui_graph_json(*consumed)
                     : in_place.error().text() != consumed.error().text())
            __builtin_trap();
    }
    if (auto graph = read_ui_graph(text)) {
        const UiGraphWire normal = normalize_ui_graph(std::move(*graph));
        (void)build_engine_graph(normal, registry);
        const UiGraphIndex index(normal);
        (void)main_chain_to_output(index);
        for (const UiNode& node : normal.nodes) {
            (void)roi_crop_node(index, node.id);
            (void)geometry_nodes_above(index, registry, node.id);
            (void)mask_node_has_content(normal.nodes, node.id);
            (void)matte_id_param(node);
            (void)names_param(node);
        }
    }
    CallMessage message;
    message.command = "render_preview";
    message.payload.data = "{\"graph\":" + text + "}";
    (void)parse_graph_arg(argument(message, "graph"));
    (void)parse_ui_graph_text(text);
    (void)graph_has_only_defaults(text);
    return 0;
}
