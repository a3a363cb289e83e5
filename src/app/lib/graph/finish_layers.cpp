/*
 * Reads a finishing blend node from two graphs: its blend settings from the UI's JSON parameters,
 * its placement from the engine graph's typed ones. The settings that the first lookup returns
 * carry the node id the second one searches for, so the two run in that order.
 */
#include "app/lib/graph/finish_layers.h"

#include <cmath>

#include "base/json.h"

namespace tervix::app {

std::optional<FinishLayerSettings> finish_layer_settings(std::span<const UiNode> nodes,
                                                         const UiNode& layer,
                                                         std::string_view finish_id) {
    const UiNode* finish = nullptr;
    for (const UiNode& node : nodes) {
        if (node.id == finish_id) {
            finish = &node;
            break;
        }
    }
    if (finish == nullptr) return std::nullopt;
    FinishLayerSettings settings;
    settings.node_id = std::string(finish_id);
    // A missing key or a value of another kind leaves the struct's default in place: a numeric
    // mode still reads as "normal", and a text opacity as 100.
    if (const json::JsonValue* mode = finish->params.find("mode")) {
        if (const std::string* text = mode->if_string()) settings.mode = *text;
    }
    if (const json::JsonValue* opacity = finish->params.find("opacity")) {
        if (const json::JsonNumber* number = opacity->if_number())
            settings.opacity = json::narrow_to_f32(number->as_f64());
    }
    if (const json::JsonValue* group = layer.params.find("group")) {
        if (const std::string* text = group->if_string()) settings.group = *text;
    }
    return settings;
}

std::optional<PlacedImageLayer> placed_image_layer(const graph::Graph& graph,
                                                   const FinishLayerSettings& finish) {
    const graph::Node* node = graph.node(finish.node_id);
    if (node == nullptr || node->params.empty()) return std::nullopt;
    const auto number_of = [&](std::string_view name) -> std::optional<double> {
        const auto it = node->params.find(name);
        if (it == node->params.end()) return std::nullopt;
        if (const double* n = it->second.as_number()) return *n;
        return std::nullopt;
    };
    // A NaN is "not 0" here: the content counts as placed.
    if (const auto placed = number_of("content_placed"); placed && !(*placed == 0.0))
        return std::nullopt;
    // Either sign of placement is enough: fit "place" without a warp box, or warp_bw 640 with
    // another fit or none. A fit of "Place" alone does not count, as the text is compared exactly.
    bool places = false;
    if (const auto fit = node->params.find("fit"); fit != node->params.end()) {
        if (const std::string* text = fit->second.as_text()) places = *text == "place";
    }
    // A NaN width does not count.
    if (const auto width = number_of("warp_bw"); width && *width > 0) places = true;
    if (!places) return std::nullopt;
    return PlacedImageLayer{finish.node_id, node->params};
}

}  // namespace tervix::app
