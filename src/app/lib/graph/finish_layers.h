// What a layer export needs of a finishing blend node ("finish:<id>" in an export layer's
// "source"): how it blends (from the UI's graph) and whether it places its picture on the canvas
// (from the engine graph). Finding nothing is an ordinary answer; neither lookup fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/graph/ui_graph.h"
#include "graph/graph.h"

namespace tervix::app {

struct FinishLayerSettings {
    std::string node_id;          // the finish node asked for
    std::string mode = "normal";  // its "mode" text
    std::string group;            // the LAYER node's "group" text
    float opacity = 100;          // its "opacity" number, in percent, unclamped
};

// The finish node's whole parameter map (its placement parameters among them).
struct PlacedImageLayer {
    std::string node_id;
    graph::ParamMap params;
};

// The first node of `nodes` with the id `finish_id` read into its settings; none without one.
std::optional<FinishLayerSettings> finish_layer_settings(std::span<const UiNode> nodes,
                                                         const UiNode& layer,
                                                         std::string_view finish_id);

// The finish node of the engine graph when it places its picture ("fit" exactly "place", or a
// warp box width "warp_bw" above 0) and its content is not placed already ("content_placed" a
// number other than 0); none otherwise, and for a node that is missing or has no parameters.
std::optional<PlacedImageLayer> placed_image_layer(const graph::Graph& graph,
                                                   const FinishLayerSettings& finish);

}  // namespace tervix::app
