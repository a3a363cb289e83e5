/*
 * Indexes the wires of a UI graph by node id and answers questions about what feeds or follows a
 * node by walking that index. The index holds a pointer to the graph and positions in its lists,
 * so the graph must outlive it and stay unchanged while it is in use. The walks keep their own
 * stacks and sets of visited ids, so they end even on a graph with a cycle. Node pointers and
 * chain ids they return refer to the graph's own data.
 */
#include "app/lib/graph_walks.h"

#include <algorithm>
#include <unordered_set>

namespace tervix::app {
namespace {

constexpr std::string_view kOutputType = "tervix.output";

constexpr std::string_view kGeometryTypes[] = {
    "tervix.crop_rotate",
    "tervix.lens_correct",
    "tervix.grid_warp",
    "tervix.shape_warp",
};

// Judges a port by its name alone. is_image_wire has its own rule: it accepts "image", which is
// not listed here, and never "guide" or "reference".
constexpr std::string_view kImagePortNames[] = {
    "in", "fg", "in2", "in3", "base", "blend", "guide", "reference",
};

bool contains(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// True for empty text as well, so a caller that needs at least one digit has to check the length
// itself.
bool all_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

const graph::PortSpec* find_input(const graph::NodeType& type, std::string_view name) {
    auto it = std::ranges::find(type.inputs, name, &graph::PortSpec::name);
    return it == type.inputs.end() ? nullptr : &*it;
}

// Whether the wire enters a side input of its receiving node's type: the port's flag, or for a
// port the type does not list, "mask" and "alpha".
bool enters_side_input(const graph::NodeType& type, std::string_view port) {
    // A listed port is judged by its kind, whatever its name: a "mask" port of kind Image is not a
    // side input.
    if (const graph::PortSpec* spec = find_input(type, port)) return port_flagged(*spec);
    return port == "mask" || port == "alpha";
}

bool all_outputs_flagged(const graph::NodeType& type) {
    // The empty test is needed because all_of holds for an empty list, and a type without outputs
    // would then count as a pure side-signal type.
    return !type.outputs.empty() && std::ranges::all_of(type.outputs, port_flagged);
}

}  // namespace

// ---- the index ----

UiGraphIndex::UiGraphIndex(const UiGraphWire& graph) : graph_(&graph) {
    const auto& nodes = graph.nodes;
    const auto& wires = graph.connections;
    slots_.reserve(nodes.size() + wires.size());
    first_node_.reserve(nodes.size());
    // A new slot number is the current length of first_node_, so the map and that list must grow
    // together. The -1 stands until a node with the id is met; ids known only from wires keep it
    // and can still be walked.
    auto slot_of = [&](std::string_view id) {
        auto [it, added] = slots_.try_emplace(id, static_cast<std::uint32_t>(first_node_.size()));
        if (added) first_node_.push_back(-1);
        return it->second;
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::uint32_t s = slot_of(nodes[i].id);
        // Among nodes that share an id, the first in the list is the one node() returns.
        if (first_node_[s] < 0) first_node_[s] = static_cast<std::int32_t>(i);
    }
    // Both slot lists are completed before fill runs, since fill sizes its rows by the final
    // number of slots.
    std::vector<std::uint32_t> from_slot(wires.size());
    std::vector<std::uint32_t> to_slot(wires.size());
    for (std::size_t i = 0; i < wires.size(); ++i) {
        from_slot[i] = slot_of(wires[i].from_node());
        to_slot[i] = slot_of(wires[i].to_node());
    }
    // Compressed rows: count per slot, prefix sums, then fill in wire order.
    auto fill = [&](Edges& edges, const std::vector<std::uint32_t>& slot_per_wire) {
        edges.begin.assign(first_node_.size() + 1, 0);
        // Counting one place to the right makes the prefix sums come out as row starts. For wires
        // in slots 1, 0, 1 the counts {0, 1, 2} become {0, 1, 3} and the positions {1, 0, 2}, so
        // slot 1 owns wires 0 and 2.
        for (std::uint32_t s : slot_per_wire) ++edges.begin[s + 1];
        for (std::size_t s = 1; s < edges.begin.size(); ++s) edges.begin[s] += edges.begin[s - 1];
        edges.positions.resize(slot_per_wire.size());
        // A separate write cursor per slot, so that filling does not disturb the row starts.
        std::vector<std::uint32_t> next(edges.begin.begin(), edges.begin.end() - 1);
        for (std::size_t i = 0; i < slot_per_wire.size(); ++i) {
            edges.positions[next[slot_per_wire[i]]++] = static_cast<std::uint32_t>(i);
        }
    };
    fill(leaving_, from_slot);
    fill(entering_, to_slot);
}

std::optional<std::uint32_t> UiGraphIndex::slot(std::string_view id) const {
    auto it = slots_.find(id);
    if (it == slots_.end()) return std::nullopt;
    return it->second;
}

// Null for an unknown id and also for an id that only wires mention.
const UiNode* UiGraphIndex::node(std::string_view id) const {
    const auto s = slot(id);
    if (!s || first_node_[*s] < 0) return nullptr;
    return &graph_->nodes[static_cast<std::size_t>(first_node_[*s])];
}

std::span<const std::uint32_t> UiGraphIndex::edges(const Edges& edges, std::string_view id) const {
    const auto s = slot(id);
    if (!s) return {};
    // The row end is always readable because the table has one more entry than there are slots.
    // The span points into the index and is valid only as long as it.
    return std::span(edges.positions)
        .subspan(edges.begin[*s], edges.begin[*s + 1] - edges.begin[*s]);
}

std::span<const std::uint32_t> UiGraphIndex::leaving(std::string_view id) const {
    return edges(leaving_, id);
}

std::span<const std::uint32_t> UiGraphIndex::entering(std::string_view id) const {
    return edges(entering_, id);
}

// When several wires enter the same port, the first in the graph's list wins.
const UiConnection* UiGraphIndex::first_into(std::string_view id, std::string_view port) const {
    for (std::uint32_t at : entering(id)) {
        const UiConnection& wire = connection(at);
        if (wire.to_port() == port) return &wire;
    }
    return nullptr;
}

// ---- ports and wires ----

bool port_flagged(const graph::PortSpec& port) {
    // Every kind other than Image counts as flagged; these are the side signals that the geometry
    // walks do not follow upstream.
    return port.kind != graph::PortKind::Image;
}

bool wire_port_unflagged(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                         const UiConnection& wire) {
    const UiNode* node = index.node(wire.to_node());
    const graph::NodeType* type = node ? registry.get(node->type) : nullptr;
    // Unknown counts as unflagged: a missing node, an unregistered type or an unlisted port lets
    // the walk continue along the wire instead of cutting it off.
    if (type == nullptr) return true;
    const graph::PortSpec* port = find_input(*type, wire.to_port());
    return port == nullptr || !port_flagged(*port);
}

// Decides from port names and UI node types without the registry. Which ports count can depend on
// either end: "fg", "in2" and "blend" need a merge or blend as receiver, and "mask" needs a tone
// mask as sender.
bool is_image_wire(const UiGraphIndex& index, const UiConnection& wire) {
    if (wire.from_port() != "image" && wire.from_port() != "out") return false;
    const std::string& port = wire.to_port();
    if (port == "in" || port == "base" || port == "image") return true;
    if (port == "fg" || port == "in2" || port == "blend") {
        const UiNode* to = index.node(wire.to_node());
        return to && (to->type == "tervix.merge" || to->type == "tervix.blend");
    }
    if (port == "mask") {
        const UiNode* from = index.node(wire.from_node());
        return from && from->type == "tervix.tone_mask";
    }
    return false;
}

bool is_image_port_name(std::string_view name) {
    return contains(kImagePortNames, name);
}

bool mask_off_param(const UiNode& node) {
    return param_switch(node.params, "mask_off");
}

// ---- the output and the main chain ----

const UiNode* find_output_node(const UiGraphIndex& index) {
    const auto& nodes = index.graph().nodes;
    auto output = std::ranges::find(nodes, kOutputType, &UiNode::type);
    if (output != nodes.end()) return &*output;
    // Without an output node, the search runs from the back for a node that is fed but feeds
    // nothing, then settles for the last node. The result is null only for an empty list.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        if (index.leaving(it->id).empty() && !index.entering(it->id).empty()) return &*it;
    }
    return nodes.empty() ? nullptr : &nodes.back();
}

std::vector<std::string_view> main_chain_to_output(const UiGraphIndex& index) {
    std::vector<std::string_view> chain;
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return chain;
    std::unordered_set<std::string_view> listed{output->id};
    chain.push_back(output->id);
    for (std::string_view current = output->id;;) {
        const UiConnection* wire = index.first_into(current, "in");
        // A source that is already listed ends the chain, which stops a cycle. The sending id is
        // listed even when no node carries it.
        if (wire == nullptr || !listed.insert(wire->from_node()).second) break;
        current = wire->from_node();
        chain.push_back(current);
    }
    // Collected from the output upward, so out, b, a is turned into a, b, out.
    std::ranges::reverse(chain);
    return chain;
}

// Walks downstream over image wires only, and a node of the output type reaches itself. The
// fallbacks of find_output_node do not apply here: a graph without a node of that type gives false
// for every id.
bool reaches_output(const UiGraphIndex& index, std::string_view id) {
    std::unordered_set<std::string_view> visited;
    std::vector<std::string_view> stack{id};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        if (!visited.insert(current).second) continue;
        const UiNode* node = index.node(current);
        if (node && node->type == kOutputType) return true;
        for (std::uint32_t at : index.leaving(current)) {
            const UiConnection& wire = index.connection(at);
            if (is_image_wire(index, wire)) stack.push_back(wire.to_node());
        }
    }
    return false;
}

// ---- geometry ----

bool is_geometry_type(std::string_view type) {
    return contains(kGeometryTypes, type);
}

// Lists the enabled geometry nodes upstream of `id`, sources first: a crop feeding a lens
// correction that feeds `id` gives crop, then lens correction.
std::vector<const UiNode*> geometry_nodes_above(const UiGraphIndex& index,
                                                const graph::NodeRegistry& registry,
                                                std::string_view id) {
    // Post-order over the unflagged inputs: a node is listed once every node that feeds it was.
    struct Frame {
        std::string_view node;
        std::span<const std::uint32_t> inputs;
        std::size_t next = 0;
    };
    std::vector<const UiNode*> found;
    std::unordered_set<std::string_view> visited;
    std::vector<Frame> stack;
    // The start is not marked as visited, so a cycle can bring it back once as a source; the
    // comparison with `id` below keeps it out of the result then too.
    stack.push_back({id, index.entering(id)});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.inputs.size()) {
            const UiConnection& wire = index.connection(frame.inputs[frame.next++]);
            if (!wire_port_unflagged(index, registry, wire)) continue;
            const std::string_view source = wire.from_node();
            // Pushing may move the frames in memory, so `frame` must not be used after this. Its
            // `next` was already advanced, and the walk resumes with the following input.
            if (visited.insert(source).second) stack.push_back({source, index.entering(source)});
            continue;
        }
        const std::string_view done = frame.node;
        stack.pop_back();
        if (stack.empty() || done == id) continue;  // the queried node itself is never listed
        const UiNode* node = index.node(done);
        // A disabled geometry node is left out, but the walk has already passed through it to the
        // nodes above.
        if (node && node->enabled && is_geometry_type(node->type)) found.push_back(node);
    }
    return found;
}

// Checks whether the users of a node's side signal have `target` among the geometry above them.
// Reached needs at least one such user and no failing one; Open means that no user decided the
// matter.
GeometryReach geometry_reach(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                             std::string_view node, std::string_view target) {
    const UiGraphWire& graph = index.graph();
    if (graph.connections.empty()) return GeometryReach::Open;
    if (graph.nodes.empty()) {
        // Without nodes no user's type can be looked up, so a leaving wire gives the same answer
        // as an unknown user in the loop.
        return index.leaving(node).empty() ? GeometryReach::Open : GeometryReach::Blocked;
    }
    // Every node whose outputs are all side signals hands the question on to its users; the
    // answer is Blocked as soon as one user does not qualify, whatever order they are met in.
    bool reached = false;
    std::unordered_set<std::string_view> visited{node};
    std::vector<std::string_view> pending{node};
    while (!pending.empty()) {
        const std::string_view current = pending.back();
        pending.pop_back();
        for (std::uint32_t at : index.leaving(current)) {
            const UiConnection& wire = index.connection(at);
            const UiNode* user = index.node(wire.to_node());
            const graph::NodeType* type = user ? registry.get(user->type) : nullptr;
            if (type == nullptr) return GeometryReach::Blocked;
            // Tested before the port, so a user that only emits side signals is passed through
            // whichever input the wire enters.
            if (all_outputs_flagged(*type)) {
                if (visited.insert(user->id).second) pending.push_back(user->id);
                continue;
            }
            // Entering an ordinary input blocks at once, even if the target lies above that user.
            if (!enters_side_input(*type, wire.to_port())) return GeometryReach::Blocked;
            const auto inputs = index.entering(user->id);
            const bool fed = std::ranges::any_of(inputs, [&](std::uint32_t in) {
                return wire_port_unflagged(index, registry, index.connection(in));
            });
            // A user with no wire on an unflagged input has no picture from above to compare, so
            // it neither blocks nor counts as reached.
            if (!fed) continue;
            const auto above = geometry_nodes_above(index, registry, user->id);
            const bool holds = std::ranges::any_of(
                above, [&](const UiNode* geometry) { return geometry->id == target; });
            if (!holds) return GeometryReach::Blocked;
            reached = true;
        }
    }
    return reached ? GeometryReach::Reached : GeometryReach::Open;
}

// ---- region-render splices ----

bool is_roi_spliced_node(const UiNode& node) {
    const json::JsonValue* spliced = ui_param(node.params, "__spliced");
    // Only a JSON true counts, not a number such as 1. The id pattern below has to match as well,
    // so neither the flag nor the name is enough alone.
    if (spliced == nullptr || spliced->if_bool() == nullptr || !*spliced->if_bool()) return false;
    const std::string_view id = node.id;
    if (node.type == "tervix.crop_rotate") {
        // Skips the 5 characters of "__roi". "__roi12" matches and so does bare "__roi", but
        // "__roi_m3" does not, because "_m3" is not all digits.
        return id.starts_with("__roi") && all_digits(id.substr(5));
    }
    if (node.type == "tervix.mask_crop") {
        // Here a digit is required after the 7-character prefix: "__roi_m0" matches, "__roi_m"
        // does not.
        return id.starts_with("__roi_m") && id.size() > 7 && all_digits(id.substr(7));
    }
    return false;
}

// Searches upstream, starting with the node itself, for a spliced region crop; a spliced mask crop
// does not count. Unlike the geometry walk it follows side inputs too, all except wires into
// "depth".
bool roi_crop_node(const UiGraphIndex& index, std::string_view id) {
    std::unordered_set<std::string_view> visited;
    std::vector<std::string_view> stack{id};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        if (!visited.insert(current).second) continue;
        const UiNode* node = index.node(current);
        if (node && node->type == "tervix.crop_rotate" && is_roi_spliced_node(*node)) return true;
        for (std::uint32_t at : index.entering(current)) {
            const UiConnection& wire = index.connection(at);
            if (wire.to_port() != "depth") stack.push_back(wire.from_node());
        }
    }
    return false;
}

std::optional<std::string> spliced_roi_mask_target(const UiGraphIndex& index, std::string_view id) {
    for (std::uint32_t at : index.leaving(id)) {
        const std::string& to = index.connection(at).to_node();
        // Only the prefix and the flag are checked here, not the type or the digits that
        // is_roi_spliced_node asks for. The first match in wire order is returned as a copy of its
        // id.
        if (to.size() <= 6 || !to.starts_with("__roi_m")) continue;
        const UiNode* node = index.node(to);
        const json::JsonValue* spliced = node ? ui_param(node->params, "__spliced") : nullptr;
        if (spliced && spliced->if_bool() && *spliced->if_bool()) return to;
    }
    return std::nullopt;
}

}  // namespace tervix::app
