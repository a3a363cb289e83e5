/*
 * Builds the crop parameters of a region as a JSON object and collects the ids of a graph's file
 * nodes, each in one pass.
 */
#include "app/lib/readers/per_item.h"

#include <cmath>

#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

json::JsonValue region_crop_params(std::span<const CropParam> pairs, bool with_angle) {
    json::JsonValue params{json::JsonValue::Object{}};
    for (const CropParam& pair : pairs) {
        set_ui_param(params, pair.name,
                     std::isfinite(pair.value) ? json_float(pair.value) : json::JsonValue{});
    }
    // Set after the pairs, so it replaces an "angle" given among them with 0.
    if (with_angle) set_ui_param(params, "angle", json_float(0.0));
    return params;
}

std::unordered_set<std::string> file_source_node_ids(const UiGraphWire& graph) {
    std::unordered_set<std::string> ids;
    for (const UiNode& node : graph.nodes) {
        if (node.type == "tervix.file") ids.insert(node.id);
    }
    return ids;
}

}  // namespace tervix::app
