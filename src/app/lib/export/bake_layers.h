// The layer bakes' graph checks: which nodes a Warp layer's bake renders, and the graph a layer
// mask bakes from.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

// What "Bake Warp" renders for the layer, checked before anything is: the node below the layer
// ("base"), its content ("blend") and its mask when wired. The content must reach a Warp node
// not in picture space through layer styles ("tervix.fx_*"), blurs and internal shape blends
// ("__fx_shape_*"). Failures: the engine graph's text, "no layer {id}", "the Warp layer has
// nothing below it", "the Warp layer has no warp", "Bake Warp works on a Warp layer".
std::expected<std::vector<std::string>, std::string> warp_bake_plan(const UiGraphWire& graph,
                                                                    std::string_view layer_id);

// Whether a full-resolution matte is at hand for a node of the graph.
using MatteFinder = std::function<bool(const UiGraphWire& graph, std::string_view node_id)>;

// The graph a layer-mask bake renders: a copy with the mask node's depth input turned off
// ("depth_on" false) when that node is in it, and whether there is a matte to bake: a matte
// found, or painted content (mask_node_has_content), for the selection node, else for the mask node
// when given.
struct LayerMaskBakeGraph {
    UiGraphWire graph;
    bool has_matte = false;
};
LayerMaskBakeGraph layer_mask_bake_graph(const UiGraphWire& graph, std::string_view selection_id,
                                         const std::optional<std::string>& mask_id,
                                         const MatteFinder& find_matte);

}  // namespace tervix::app
