// The UI graph as a command argument over arbitrary payload text: reading, the normaliser's passes
// and the engine-graph build must answer a graph or an error text, never crash. The input is the
// graph itself; it is also read wrapped as the argument of a command and as stored graph text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/graph_walks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto& registry = tervix::graph::engine_node_registry();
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
