// The four passes of the UI graph normaliser, each on the graph as the one before left it.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/graph/ui_graph_scans.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

using json::JsonValue;

// ---- pass 1: gradient-map layers become tone gradients ----

constexpr std::string_view kLayerInputs[] = {"blend", "in2", "fg"};

bool is_layer_input(std::string_view port) {
    return std::ranges::find(kLayerInputs, port) != std::end(kLayerInputs);
}

// Where several wires enter the port, the first in connection order counts. The result views text
// inside the wire, so it must be used before that wire is rewritten.
std::optional<std::string_view> feeder_of(const UiGraphIndex& index, std::string_view id,
                                          std::string_view port) {
    const UiConnection* wire = index.first_into(id, port);
    if (wire == nullptr) return std::nullopt;
    return std::string_view(wire->from_node());
}

// A gradient map composited over its own input by a blend, and nothing else.
bool is_gradient_layer(const UiGraphIndex& index, const UiNode& node) {
    const auto leaving = index.leaving(node.id);
    // A second wire would mean that another node also reads the map's picture, and that reader
    // would be handed a bare gradient after the rewrite.
    if (leaving.size() != 1) return false;
    const UiConnection& out = index.connection(leaving.front());
    const UiNode* blend = index.node(out.to_node());
    if (blend == nullptr || blend->type != "tervix.blend" || !is_layer_input(out.to_port())) {
        return false;
    }
    if (index.first_into(node.id, "mask") != nullptr) return false;
    const auto input = feeder_of(index, node.id, "in");
    // Only node ids are compared, not the output ports the wires leave from. The first test keeps
    // two unwired inputs from counting as the same feeder.
    return input && input == feeder_of(index, blend->id, "in");
}

// The three stops of a tone gradient: shadows, the midpoint and highlights, one opacity.
std::string tone_stops_text(double alpha, const std::string& lo, const std::string& mid,
                            const std::string& hi, double midpoint) {
    // With amount 80 and midpoint 30 the stops sit at 0, 30 and 100, each with alpha 80 and its
    // own colour.
    const std::string a = json::format_json_float(alpha);
    auto stop = [&](const std::string& color, const std::string& pos) {
        return "{\"alpha\":" + a + ",\"color\":" + json::json_string_literal(color) +
               ",\"mid\":50,\"pos\":" + pos + "}";
    };
    return "[" + stop(lo, "0") + "," + stop(mid, json::format_json_float(midpoint)) + "," +
           stop(hi, "100") + "]";
}

void gradient_maps_to_tone_gradients(UiGraphWire& graph) {
    std::vector<std::size_t> layers;
    {
        // The index points into the graph, so it lives only in this block and is gone before the
        // nodes are rewritten. Positions are collected instead of pointers or ids, and stay valid
        // because no node is added or removed.
        const UiGraphIndex index(graph);
        layers = collect_gradient_map_positions(
            graph.nodes, [&index](const UiNode& node) { return is_gradient_layer(index, node); });
    }
    for (std::size_t i : layers) {
        UiNode& node = graph.nodes[i];
        const std::string lo = param_text_or_default(node.params, "color_lo", "#000000");
        const std::string mid = param_text_or_default(node.params, "color_mid", "#808080");
        const std::string hi = param_text_or_default(node.params, "color_hi", "#ffffff");
        // The default goes in before the clamp. A midpoint of 0 becomes 1 and one of 100 becomes
        // 99, so the middle stop never falls on an end stop.
        const double midpoint =
            std::clamp(param_number(node.params, "midpoint").value_or(50.0), 1.0, 99.0);
        const double amount =
            std::clamp(param_number(node.params, "amount").value_or(100.0), 0.0, 100.0);
        JsonValue params{JsonValue::Object{}};
        set_ui_param(params, "shape", json_text("tone"));
        set_ui_param(params, "color_a", json_text(lo));
        set_ui_param(params, "color_b", json_text(hi));
        set_ui_param(params, "alpha_a", json_float(amount));
        set_ui_param(params, "alpha_b", json_float(amount));
        set_ui_param(params, "angle", json_unsigned(0));
        // Fixed at 50, since the layer's own midpoint already went into the position of the middle
        // stop.
        set_ui_param(params, "midpoint", json_unsigned(50));
        set_ui_param(params, "stops", json_text(tone_stops_text(amount, lo, mid, hi, midpoint)));
        // Replaces the whole parameter object, so anything not set above is dropped. The colours
        // were copied out beforehand for this reason. The id, the enabled flag and the wires stay
        // as they were.
        node.params = std::move(params);
        node.type = "tervix.gradient";
    }
}

// ---- pass 2: art-layer selection masks become brush masks ----

constexpr std::string_view kArtMaskPrefix = "art_m_";

// The depth-range parameters an art mask keeps as its own, in the order they move.
constexpr std::string_view kDepthRangeParams[] = {
    "depth_on",     "depth_invert",     "depth_black",      "depth_white",
    "depth_gamma",  "depth_black_soft", "depth_white_soft", "depth_band",
    "depth_center", "depth_range",      "depth_band_soft",
};

bool is_art_mask(const UiNode& node) {
    return node.type == "tervix.selection_mask" && node.id.starts_with(kArtMaskPrefix);
}

// The layers fed by an inpaint node on a layer input.
std::unordered_set<std::string> inpaint_layers(const UiGraphWire& graph) {
    std::unordered_set<std::string> layers;
    collect_inpaint_fed_nodes(graph.connections, graph.nodes, layers);
    return layers;
}

void art_masks_to_brush_masks(UiGraphWire& graph) {
    if (std::ranges::none_of(graph.nodes, is_art_mask)) return;
    const auto inpainted = inpaint_layers(graph);
    for (UiNode& node : graph.nodes) {
        if (!is_art_mask(node)) continue;
        // The rest of the id names the layer: "art_m_7" belongs to the layer "7", which is then
        // looked up among the layers fed by an inpaint node.
        const std::string layer = node.id.substr(kArtMaskPrefix.size());
        // True unless an inpaint node feeds the layer. The same value goes into both "invert" and
        // "base_invert" below.
        const bool invert = inpainted.empty() || !inpainted.contains(layer);
        // A working copy: what is moved or dropped is erased from it, and what is left becomes the
        // base selection. The node's own parameters stay whole until the end, because the source
        // and matte id are still read from them.
        JsonValue remainder = node.params;
        JsonValue params{JsonValue::Object{}};
        for (std::string_view key : kDepthRangeParams) {
            if (const JsonValue* value = ui_param(remainder, key)) {
                set_ui_param(params, key, *value);
                erase_ui_param(remainder, key);
            }
        }
        const std::string source = param_text_value(node.params, "source");
        erase_ui_param(remainder, "source");
        set_ui_param(params, "strokes", json_text("[]"));
        set_ui_param(params, "invert", json_bool(invert));
        set_ui_param(params, "base_invert", json_bool(invert));
        std::string matte_id;
        if (!source.empty()) {
            matte_id = param_text_value(node.params, "matte_id");
            set_ui_param(params, "source", json_text(source));
            set_ui_param(params, "matte_id", json_text(matte_id));
        }
        // Three cases follow. Without a source, only the base selection is written. With a source
        // and a matte id, all three are. With a source but an empty matte id, the base selection
        // is left out. The text holds neither "source" nor the depth parameters, but a matte id
        // stays in it.
        if (source.empty() || !matte_id.empty()) {
            set_ui_param(params, "base_selection", json_text(json::to_json_text(remainder)));
        }
        node.params = std::move(params);
        node.type = "tervix.brush_mask";
    }
}

// ---- pass 3: lens correction before crop and rotate ----

// One move: X -> C -> L -> Y becomes X -> L -> C -> Y. False when no crop feeds a lens
// correction directly, or the crop has no input.
bool move_lens_before_crop(UiGraphWire& graph) {
    // Built anew for each move, because the rewiring below changes the wire ends that an index
    // records.
    const UiGraphIndex index(graph);
    auto& wires = graph.connections;
    std::optional<std::size_t> crop_to_lens;
    for (std::size_t i = 0; i < wires.size() && !crop_to_lens; ++i) {
        const UiNode* from = index.node(wires[i].from_node());
        const UiNode* to = index.node(wires[i].to_node());
        if (wires[i].from_port() == "out" && wires[i].to_port() == "in" && from && to &&
            from->type == "tervix.crop_rotate" && to->type == "tervix.lens_correct") {
            crop_to_lens = i;
        }
    }
    if (!crop_to_lens) return false;
    // Copies, not references: the loop below overwrites the very texts these names come from.
    const std::string crop = wires[*crop_to_lens].from_node();
    const std::string lens = wires[*crop_to_lens].to_node();
    const UiConnection* into_crop = index.first_into(crop, "in");
    if (into_crop == nullptr) return false;
    // The pointer lies inside the connection list, so the difference is the wire's position in it.
    const std::size_t feed = static_cast<std::size_t>(into_crop - wires.data());
    // For S to C, C to L and L to Y, the first wire is turned to L, the second is reversed into L
    // to C, and the third now leaves C. The reversed wire leaves the lens's "out" as well, but its
    // own branch comes first and keeps it from being moved again. Other wires leaving the crop
    // stay there and now carry the corrected picture.
    for (std::size_t i = 0; i < wires.size(); ++i) {
        UiConnection& wire = wires[i];
        if (i == feed) {
            wire.to[0] = lens;
        } else if (i == *crop_to_lens) {
            wire.from = {lens, "out"};
            wire.to = {crop, "in"};
        } else if (wire.from_node() == lens && wire.from_port() == "out") {
            wire.from[0] = crop;
        }
    }
    return true;
}

void lens_before_crop(UiGraphWire& graph) {
    // Each round moves the lens past one crop: S, C1, C2, L becomes S, C1, L, C2 and then S, L,
    // C1, C2. The number of wires does not change, and it caps the rounds so that a cycle cannot
    // keep the loop going.
    for (std::size_t scan = 0; scan < graph.connections.size(); ++scan) {
        if (!move_lens_before_crop(graph)) return;
    }
}

// ---- pass 4: masks follow the geometric frame ----

bool has_only_mask_outputs(const UiNode* node, const graph::NodeRegistry& registry) {
    const graph::NodeType* type = node ? registry.get(node->type) : nullptr;
    // The emptiness test is needed because all_of holds for an empty list, which would make a type
    // without outputs pass as a mask.
    return type && !type->outputs.empty() &&
           std::ranges::all_of(type->outputs, [](const graph::PortSpec& port) {
               return port.kind == graph::PortKind::Mask;
           });
}

void masks_follow_geometry(UiGraphWire& graph, const graph::NodeRegistry& registry) {
    const bool any_geometry = std::ranges::any_of(graph.nodes, [](const UiNode& node) {
        return node.enabled && is_geometry_type(node.type);
    });
    if (!any_geometry) return;
    const UiGraphIndex index(graph);
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return;
    // Listed with feeding nodes before the nodes they feed, so the last entry is the picture's
    // final frame.
    const auto frame = geometry_nodes_above(index, registry, output->id);
    if (frame.empty()) return;
    auto frame_position = [&](std::string_view id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (frame[i]->id == id) return i;
        }
        return std::nullopt;
    };
    GeometryAbove above(index, registry);
    std::vector<std::pair<std::size_t, std::string>> rewires;
    for (std::size_t e = 0; e < graph.connections.size(); ++e) {
        const UiConnection& wire = graph.connections[e];
        // Nodes of the frame itself keep their inputs: feeding one from a later frame node would
        // close a loop.
        if (wire.to_port() != "in" || frame_position(wire.to_node())) continue;
        const UiNode* source = index.node(wire.from_node());
        std::size_t start = 0;
        if (source == nullptr || source->type != "tervix.image_source") {
            const auto at = frame_position(wire.from_node());
            if (!at) continue;
            // A wire that already starts in the frame may only move further down. With the frame
            // lens, crop, a wire from the lens starts at 1 and is tried against the crop alone,
            // while a wire from the image source starts at 0 and is tried against both.
            start = *at + 1;
        }
        // Tries the latest geometry first. A blocked node leads to the next earlier one; the first
        // other answer settles the wire.
        for (std::size_t j = frame.size(); j-- > start;) {
            const auto reach = geometry_reach(above, index, registry, wire.to_node(), frame[j]->id);
            if (reach == GeometryReach::Blocked) continue;
            if (reach == GeometryReach::Reached) {
                rewires.emplace_back(e, frame[j]->id);
            } else if (has_only_mask_outputs(index.node(wire.to_node()), registry)) {
                rewires.emplace_back(e, frame.back()->id);
            }
            break;
        }
    }
    // Applied only after the loop, because the index and the cached reach answers describe the
    // wires as they were.
    for (auto& [e, node] : rewires) graph.connections[e].from = {std::move(node), "out"};
}

}  // namespace

UiGraphWire normalize_ui_graph(UiGraphWire graph, const graph::NodeRegistry& registry) {
    // The mask pass comes last because it reads the order of the geometry nodes, which the lens
    // pass may still change.
    gradient_maps_to_tone_gradients(graph);
    art_masks_to_brush_masks(graph);
    lens_before_crop(graph);
    masks_follow_geometry(graph, registry);
    return graph;
}

}  // namespace tervix::app
