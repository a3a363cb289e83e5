#include "app/lib/graph/engine_graph.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/lib/graph/ui_params.h"
#include "engine/op_table.h"

namespace tervix::app {
namespace {

using graph::ParamValue;

// UI node types the engine knows under another id.
constexpr std::pair<std::string_view, std::string_view> kTypeSubstitutes[] = {
    {"tervix.qualifier", "tervix.range_mask"},
    {"tervix.group", "tervix.image_source"},
};

// The UI's generic input names, per receiving UI type.
struct PortRename {
    std::string_view type;
    std::string_view ui_port;
    std::string_view engine_port;
};
constexpr PortRename kPortRenames[] = {
    {"tervix.merge", "in", "base"},
    {"tervix.merge", "in2", "fg"},
    {"tervix.blend", "in", "base"},
    {"tervix.blend", "in2", "blend"},
    {"tervix.blend", "fg", "blend"},
    {"tervix.to_scene", "fg", "reference"},
    {"tervix.to_scene", "in2", "reference"},
    {"tervix.guided_filter", "fg", "guide"},
    {"tervix.guided_filter", "in2", "guide"},
    {"tervix.channel_join", "in", "r"},
    {"tervix.channel_join", "in2", "g"},
    {"tervix.channel_join", "fg", "g"},
    {"tervix.channel_join", "in3", "b"},
    {"tervix.luma_chroma_join", "in2", "chroma"},
    {"tervix.luma_chroma_join", "fg", "chroma"},
    {"tervix.displacement_map", "mask", "x"},
    {"tervix.displacement_map", "alpha", "y"},
    {"tervix.guided_filter_mask", "mask", "target"},
    {"tervix.edge_field", "mask", "field"},
    {"tervix.invert_mask", "in", "mask"},
    {"tervix.export_layer", "in", "image"},
};

// Tonal nodes that are told the exposure lying between them and the display transform.
constexpr std::string_view kRangeExposureTypes[] = {
    "tervix.grain",      "tervix.detail",        "tervix.tone_mask",
    "tervix.split_tone", "tervix.color_balance",
};
constexpr double kMaxRangeEv = 16.0;

// Mask crops followed upstream when looking for a layer's mask source.
constexpr int kMaskCropSteps = 4;

// Brush-mask parameters that give a mask without strokes content of its own.
constexpr std::string_view kBrushSourceTexts[] = {"matte_id", "base_selection", "source"};
constexpr std::string_view kBrushSwitches[] = {"base_invert", "invert", "depth_on"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// A finite JSON number of that key; 0 otherwise.
double finite_param(const UiNode& node, std::string_view key) {
    const auto number = param_number(node.params, key);
    return number && std::isfinite(*number) ? *number : 0.0;
}

// A brush mask that draws nothing: its wire into a "mask" input is left out.
bool brush_mask_is_empty(const UiNode& node) {
    if (has_drawn_content(node, "strokes")) return false;
    for (std::string_view key : kBrushSourceTexts) {
        if (!param_text_value(node.params, key).empty()) return false;
    }
    return std::ranges::none_of(
        kBrushSwitches, [&](std::string_view key) { return param_switch(node.params, key); });
}

// Whether image wires lead from a node to the output, answered for every node by one sweep made
// on the first question of a build.
class OutputReach {
public:
    explicit OutputReach(const UiGraphIndex& index) : index_(index) {}
    bool operator()(UiGraphIndex::Slot slot) {
        if (reaches_.empty()) reaches_ = slots_reaching_output(index_);
        return reaches_[slot];
    }

private:
    const UiGraphIndex& index_;
    std::vector<bool> reaches_;
};

// The exposure in EV that lies downstream of a tonal node before the display transform: the sum
// of the unmasked exposures met on the image path towards the output, plus the tone profile's
// baseline that ends the path.
double range_exposure(const UiGraphIndex& index, std::string_view id, OutputReach& reach) {
    using Slot = UiGraphIndex::Slot;
    double sum = 0.0;
    std::vector<bool> visited(index.slot_count(), false);
    std::vector<std::uint32_t> branches;
    for (Slot current = index.slot(id); current != UiGraphIndex::kNoSlot;) {
        if (visited[current]) break;
        visited[current] = true;
        branches.clear();
        for (std::uint32_t at : index.leaving_at(current)) {
            if (is_image_wire_at(index, at)) branches.push_back(at);
        }
        if (branches.empty()) break;
        // Of several image branches: the last that reaches the output, else the last.
        Slot next = index.to_slot(branches.front());
        if (branches.size() > 1) {
            bool next_reaches = reach(next);
            for (std::size_t i = 1; i < branches.size(); ++i) {
                const Slot candidate = index.to_slot(branches[i]);
                const bool reaches = reach(candidate);
                if (next_reaches && !reaches) continue;
                next = candidate;
                next_reaches = reaches;
            }
        }
        current = next;
        const UiNode* node = index.node_at(current);
        if (node == nullptr) break;
        if (!node->enabled) continue;
        if (node->type == "tervix.tone_profile") {
            sum += finite_param(*node, "baseline_ev");
            break;
        }
        if (node->type == "tervix.to_display" || node->type == "tervix.to_scene") break;
        if ((engine::op_traits(node->type) & engine::kAddsExposure) &&
            index.first_into(node->id, "mask") == nullptr) {
            sum += finite_param(*node, "exposure");
        }
    }
    return sum;
}

// Layer opacities: each layer adjustment node below full opacity, and every node that takes its
// mask from the same source, gets the opacity as a weight in [0, 1).
std::unordered_map<std::string_view, double> layer_opacities(const UiGraphIndex& index) {
    std::unordered_map<std::string_view, double> weights;
    const UiGraphWire& graph = index.graph();
    // Every node's mask source, found once: (the node fed, its source) per wire into a "mask".
    std::vector<std::pair<std::string_view, std::optional<PortRef>>> masked;
    for (const UiConnection& wire : graph.connections) {
        if (wire.to_port() == "mask") {
            masked.emplace_back(wire.to_node(), mask_source_of(index, wire.to_node()));
        }
    }
    for (const UiNode& node : graph.nodes) {
        if (!is_layer_adjustment_id(node.id) || ui_params_empty(node.params)) continue;
        const auto opacity = param_number(node.params, "opacity");
        if (!opacity || !std::isfinite(*opacity)) continue;
        const double weight = std::clamp(*opacity / 100.0, 0.0, 1.0);
        if (weight == 1.0) continue;
        weights.insert_or_assign(std::string_view(node.id), weight);
        const auto source = mask_source_of(index, node.id);
        if (!source) continue;
        for (const auto& [fed, its_source] : masked) {
            if (its_source == source) weights.insert_or_assign(fed, weight);
        }
    }
    return weights;
}

// New nodes made from their types: one node per type is made by the registry, the others are its
// copies under their own ids (a copy of a parameter map is cheaper than making it again).
class NodeMaker {
public:
    explicit NodeMaker(const graph::NodeRegistry& registry) : registry_(registry) {}
    std::expected<graph::Node, std::string> make(std::string_view type, const std::string& id) {
        auto it = made_.find(type);
        if (it == made_.end()) {
            auto node = graph::Node::from_type(registry_, type, std::string(), true);
            if (!node) return std::unexpected(graph_error_text(std::move(node.error())));
            it = made_.emplace(type, std::move(*node)).first;
        }
        graph::Node node = it->second;
        node.id = id;
        return node;
    }
    const graph::NodeRegistry& registry() const { return registry_; }

private:
    const graph::NodeRegistry& registry_;
    std::unordered_map<std::string_view, graph::Node> made_;
};

// One engine node from one UI node, with its implicit parameters.
std::expected<graph::Node, std::string> make_engine_node(
    const UiNode& ui, const UiGraphIndex& index, NodeMaker& maker,
    const std::unordered_map<std::string_view, double>& weights, OutputReach& reach) {
    const graph::NodeRegistry& registry = maker.registry();
    const std::string_view type = engine_type_of(ui.type);
    auto node = maker.make(type, ui.id);
    if (!node) return std::unexpected(std::move(node.error()));
    node->enabled = ui.enabled;
    if (auto applied = apply_ui_params(*node, type, ui.params, registry); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    if (const auto base = base_selection_param(ui)) {
        constexpr std::string_view kSelection = "tervix.selection_mask";
        auto selection = maker.make(kSelection, ui.id);
        if (!selection) return std::unexpected(std::move(selection.error()));
        if (auto applied = apply_ui_params(*selection, kSelection, base->params, registry);
            !applied) {
            return std::unexpected(std::move(applied.error()));
        }
        for (auto& [name, value] : selection->params) {
            node->params.insert_or_assign("base." + name, std::move(value));
        }
    }
    if (listed(kRangeExposureTypes, type)) {
        // The node's own range (its parameter) plus the exposure that lies downstream of it.
        const auto own = node->params.find("range_ev");
        const double* given = own != node->params.end() ? own->second.as_number() : nullptr;
        const double ev =
            std::clamp((given && std::isfinite(*given) ? *given : 0.0) +
                           range_exposure(index, ui.id, reach),
                       -kMaxRangeEv, kMaxRangeEv);
        node->params.insert_or_assign("range_ev", ParamValue::Number(ev));
    }
    if (auto weight = weights.find(ui.id); weight != weights.end()) {
        node->params.insert_or_assign("mask_weight", ParamValue::Number(weight->second));
    }
    if (mask_off_param(ui)) node->params.insert_or_assign("mask_off", ParamValue::Bool(true));
    return std::move(*node);
}

// The user's wires, ports mapped; an empty brush mask's wire into a "mask" input is left out
// (except into a blend), and every refused wire is dropped.
void connect_ui_wires(graph::Graph& out, const UiGraphIndex& index) {
    const auto& wires = index.graph().connections;
    for (std::uint32_t at = 0; at < wires.size(); ++at) {
        const UiConnection& wire = wires[at];
        const UiNode* from = index.node_at(index.from_slot(at));
        const UiNode* to = index.node_at(index.to_slot(at));
        if (from && from->type == "tervix.brush_mask" && wire.to_port() == "mask" &&
            !(to && to->type == "tervix.blend") && brush_mask_is_empty(*from)) {
            continue;
        }
        const std::string_view port =
            to ? engine_port_name(to->type, wire.to_port()) : std::string_view(wire.to_port());
        (void)out.connect(wire.from_node(), wire.from_port(), wire.to_node(), port);
    }
}

// Feeds the image inputs "in" and "base" that nothing feeds from the first image source.
void feed_unwired_inputs(graph::Graph& out) {
    const auto& nodes = out.nodes();
    auto source = std::ranges::find_if(
        nodes, [](const auto& entry) { return entry.second.type_id == "tervix.image_source"; });
    if (source == nodes.end()) return;
    std::vector<std::pair<std::string_view, std::string_view>> unfed;
    for (const auto& [id, node] : nodes) {
        if (id == source->first) continue;
        for (std::string_view port : {std::string_view("in"), std::string_view("base")}) {
            const graph::PortSpec* spec = node.input_port(port);
            if (spec && spec->kind == graph::PortKind::Image && !out.wire_into(id, port)) {
                unfed.emplace_back(id, port);
            }
        }
    }
    for (const auto& [id, port] : unfed) (void)out.connect(source->first, "out", id, port);
}

}  // namespace

std::string graph_error_text(graph::GraphError error) {
    return error.message();
}

std::string_view engine_type_of(std::string_view ui_type) {
    for (const auto& [ui, engine] : kTypeSubstitutes) {
        if (ui == ui_type) return engine;
    }
    return ui_type;
}

std::string_view engine_port_name(std::string_view ui_type, std::string_view port) {
    for (const PortRename& rename : kPortRenames) {
        if (rename.type == ui_type && rename.ui_port == port) return rename.engine_port;
    }
    return port;
}

std::optional<PortRef> mask_source_of(const UiGraphIndex& index, std::string_view id) {
    if (index.graph().connections.empty()) return std::nullopt;
    const UiConnection* wire = index.first_into(id, "mask");
    if (wire == nullptr) return std::nullopt;
    PortRef source{wire->from_node(), wire->from_port()};
    for (int step = 0; step < kMaskCropSteps; ++step) {
        const UiNode* node = index.node(source.node);
        if (node == nullptr || node->type != "tervix.mask_crop") break;
        const UiConnection* into = index.first_into(source.node, "in");
        if (into == nullptr) break;
        source = {into->from_node(), into->from_port()};
    }
    return source;
}

std::expected<graph::Graph, std::string> build_engine_graph(const UiGraphWire& ui,
                                                            const graph::NodeRegistry& registry) {
    // One index per build: every lookup below is by id.
    const UiGraphIndex index(ui);
    graph::Graph out(ui.graph_id);
    const auto weights = layer_opacities(index);
    OutputReach reach(index);
    NodeMaker maker(registry);
    for (const UiNode& node : ui.nodes) {
        auto made = make_engine_node(node, index, maker, weights, reach);
        if (!made) return std::unexpected(std::move(made.error()));
        if (auto added = out.add_node(std::move(*made)); !added) {
            return std::unexpected(graph_error_text(std::move(added.error())));
        }
    }
    connect_ui_wires(out, index);
    feed_unwired_inputs(out);
    if (auto spliced = splice_warp_masks(out, registry); !spliced) {
        return std::unexpected(std::move(spliced.error()));
    }
    return out;
}

}  // namespace tervix::app
