/*
 * Answers questions about the UI graph by walking along its wires. The index turns node ids into
 * slot numbers and keeps, per slot, the positions of the wires that leave and enter it; the walks
 * mark what they have met, so cycles end. Reaching the output follows image wires, judged by port
 * and type names, while the geometry walks go by the registry's port kinds. An index keeps a
 * pointer to its graph and positions in its lists, so the graph must outlive it and stay unchanged
 * while it is used.
 */
#include "app/lib/graph/graph_walks.h"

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

constexpr std::string_view kImagePortNames[] = {
    "in", "fg", "in2", "in3", "base", "blend", "guide", "reference",
};

bool contains(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// Holds for an empty text too, which matters to the splice test further down: a crop named just
// "__roi" passes, while a mask crop has its length checked first.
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
    if (const graph::PortSpec* spec = find_input(type, port)) return port_flagged(*spec);
    return port == "mask" || port == "alpha";
}

// A type without outputs does not qualify, so an end node is never taken for one that merely
// passes a mask on.
bool all_outputs_flagged(const graph::NodeType& type) {
    return !type.outputs.empty() && std::ranges::all_of(type.outputs, port_flagged);
}

}  // namespace

// ---- the index ----

UiGraphIndex::UiGraphIndex(const UiGraphWire& graph) : graph_(&graph) {
    const auto& nodes = graph.nodes;
    const auto& wires = graph.connections;
    slots_.reserve(nodes.size() + wires.size());
    first_node_.reserve(nodes.size());
    // An id that only a wire mentions gets a slot as well, with -1 for its node. Walks can
    // therefore pass through a missing node, and node_at answers null for it.
    auto slot_of = [&](std::string_view id) {
        auto [it, added] = slots_.try_emplace(id, static_cast<Slot>(first_node_.size()));
        if (added) first_node_.push_back(-1);
        return it->second;
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Slot s = slot_of(nodes[i].id);
        // With duplicate ids the first node in the list wins, and the later ones are not reachable
        // through the index.
        if (first_node_[s] < 0) first_node_[s] = static_cast<std::int32_t>(i);
    }
    from_slot_.resize(wires.size());
    to_slot_.resize(wires.size());
    for (std::size_t i = 0; i < wires.size(); ++i) {
        from_slot_[i] = slot_of(wires[i].from_node());
        to_slot_[i] = slot_of(wires[i].to_node());
    }
    // Compressed rows: count per slot, prefix sums, then fill in wire order.
    auto fill = [&](Edges& edges, const std::vector<Slot>& slot_per_wire) {
        // Wires leaving slots 0, 2 and 0, with three slots, give the counts 0, 2, 0, 1 and after
        // summing 0, 2, 2, 3. The positions become 0, 2, 1: slot 0 owns wires 0 and 2, slot 1
        // none, and slot 2 wire 1.
        edges.begin.assign(first_node_.size() + 1, 0);
        for (Slot s : slot_per_wire) ++edges.begin[s + 1];
        for (std::size_t s = 1; s < edges.begin.size(); ++s) edges.begin[s] += edges.begin[s - 1];
        edges.positions.resize(slot_per_wire.size());
        // A moving copy of the row starts, so the starts themselves stay intact. Filling in wire
        // order keeps each row sorted, which first_into needs to find the earliest wire.
        std::vector<std::uint32_t> next(edges.begin.begin(), edges.begin.end() - 1);
        for (std::size_t i = 0; i < slot_per_wire.size(); ++i) {
            edges.positions[next[slot_per_wire[i]]++] = static_cast<std::uint32_t>(i);
        }
    };
    fill(leaving_, from_slot_);
    fill(entering_, to_slot_);
}

UiGraphIndex::Slot UiGraphIndex::slot(std::string_view id) const {
    auto it = slots_.find(id);
    return it == slots_.end() ? kNoSlot : it->second;
}

const UiNode* UiGraphIndex::node_at(Slot slot) const {
    if (slot >= first_node_.size() || first_node_[slot] < 0) return nullptr;
    return &graph_->nodes[static_cast<std::size_t>(first_node_[slot])];
}

std::span<const std::uint32_t> UiGraphIndex::edges(const Edges& edges, Slot slot) {
    // kNoSlot + 1 wraps to 0 in 32 bits: compare in the size's width.
    if (static_cast<std::size_t>(slot) + 1 >= edges.begin.size()) return {};
    return std::span(edges.positions)
        .subspan(edges.begin[slot], edges.begin[slot + 1] - edges.begin[slot]);
}

std::span<const std::uint32_t> UiGraphIndex::leaving_at(Slot slot) const {
    return edges(leaving_, slot);
}

std::span<const std::uint32_t> UiGraphIndex::entering_at(Slot slot) const {
    return edges(entering_, slot);
}

const graph::NodeType* UiGraphIndex::type_at(Slot slot, const graph::NodeRegistry& registry) const {
    if (slot >= first_node_.size()) return nullptr;
    // The cache belongs to one registry, told by its address; asking with another one throws the
    // answers away. It is written from a const method, so one index must not be asked for types
    // from two threads at once.
    if (types_of_ != &registry) {
        types_of_ = &registry;
        types_.assign(first_node_.size(), nullptr);
        typed_.assign(first_node_.size(), false);
    }
    // The separate flag remembers that a lookup was made even when it found nothing, so an unknown
    // type is not looked up again.
    if (!typed_[slot]) {
        const UiNode* node = node_at(slot);
        types_[slot] = node ? registry.get(node->type) : nullptr;
        typed_[slot] = true;
    }
    return types_[slot];
}

const UiConnection* UiGraphIndex::first_into(std::string_view id, std::string_view port) const {
    for (std::uint32_t at : entering(id)) {
        const UiConnection& wire = connection(at);
        // Entering wires come in connection order, so the first of several wires into one port is
        // returned. The pointer leads into the graph's own list.
        if (wire.to_port() == port) return &wire;
    }
    return nullptr;
}

// ---- ports and wires ----

bool port_flagged(const graph::PortSpec& port) {
    return port.kind != graph::PortKind::Image;
}

namespace {

bool enters_unflagged(const graph::NodeType* type, std::string_view port) {
    const graph::PortSpec* spec = type ? find_input(*type, port) : nullptr;
    // An unknown type or an unlisted port counts as an image input, whatever its name. This
    // differs from enters_side_input, where an unlisted "mask" or "alpha" is a side input.
    return spec == nullptr || !port_flagged(*spec);
}

}  // namespace

bool wire_port_unflagged(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                         const UiConnection& wire) {
    return enters_unflagged(index.type_at(index.slot(wire.to_node()), registry), wire.to_port());
}

bool wire_port_unflagged_at(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                            std::uint32_t position) {
    // Gives the same answer as the version above, but takes the slot from the wire's position and
    // so saves looking up the id.
    return enters_unflagged(index.type_at(index.to_slot(position), registry),
                            index.connection(position).to_port());
}

std::vector<const UiConnection*> connections_from_node(std::span<const UiConnection> connections,
                                                       std::string_view id) {
    std::vector<const UiConnection*> taken;
    for (const UiConnection& wire : connections) {
        if (wire.from_node() == id) taken.push_back(&wire);
    }
    return taken;
}

std::vector<const UiConnection*> wires_into_node(std::span<const UiConnection> connections,
                                                 std::string_view id, const UiGraphIndex& index,
                                                 const graph::NodeRegistry& registry) {
    std::vector<const UiConnection*> taken;
    for (const UiConnection& wire : connections) {
        if (wire.to_node() == id && wire_port_unflagged(index, registry, wire))
            taken.push_back(&wire);
    }
    return taken;
}

namespace {

// The one rule of image wires, given the wire and its two nodes (null when missing).
bool carries_image(const UiConnection& wire, const UiNode* from, const UiNode* to) {
    if (wire.from_port() != "image" && wire.from_port() != "out") return false;
    const std::string& port = wire.to_port();
    if (port == "in" || port == "base" || port == "image") return true;
    // These names carry the picture only into a merge or a blend. A wire into "fg" of another
    // type, or of a missing node, is not an image wire.
    if (port == "fg" || port == "in2" || port == "blend") {
        return to && (to->type == "tervix.merge" || to->type == "tervix.blend");
    }
    // A tone mask is the one source whose wire into "mask" counts as picture, so walks towards the
    // output pass through it.
    if (port == "mask") return from && from->type == "tervix.tone_mask";
    return false;
}

}  // namespace

bool is_image_wire(const UiGraphIndex& index, const UiConnection& wire) {
    return carries_image(wire, index.node(wire.from_node()), index.node(wire.to_node()));
}

bool is_image_wire_at(const UiGraphIndex& index, std::uint32_t position) {
    return carries_image(index.connection(position), index.node_at(index.from_slot(position)),
                         index.node_at(index.to_slot(position)));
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
    // Without an output node, the last listed node that is fed and feeds nothing stands in. For
    // nodes a, b, c and one wire from a to b that is b, since c has no input. If none fits, as in
    // a graph without wires, the last node is taken.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        if (index.leaving(it->id).empty() && !index.entering(it->id).empty()) return &*it;
    }
    return nodes.empty() ? nullptr : &nodes.back();
}

std::vector<std::string_view> main_chain_to_output(const UiGraphIndex& index) {
    std::vector<std::string_view> chain;
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return chain;
    // Starts with the output, so a chain that loops back to it or to any listed node stops there.
    std::unordered_set<std::string_view> listed{output->id};
    chain.push_back(output->id);
    for (std::string_view current = output->id;;) {
        const UiConnection* wire = index.first_into(current, "in");
        // Only the first wire into "in" is followed, so side branches such as a blend's second
        // layer are not part of the chain. An id without a node is still listed.
        if (wire == nullptr || !listed.insert(wire->from_node()).second) break;
        current = wire->from_node();
        chain.push_back(current);
    }
    // Collected from the output upwards, then turned so that the source comes first.
    std::ranges::reverse(chain);
    return chain;
}

bool reaches_output(const UiGraphIndex& index, std::string_view id) {
    const UiGraphIndex::Slot slot = index.slot(id);
    if (slot == UiGraphIndex::kNoSlot) return false;
    // Walks the whole graph for a single answer. To ask about many nodes, call
    // slots_reaching_output once and read its flags.
    return slots_reaching_output(index)[slot];
}

std::vector<bool> slots_reaching_output(const UiGraphIndex& index) {
    std::vector<bool> reaches(index.slot_count(), false);
    std::vector<UiGraphIndex::Slot> pending;
    for (UiGraphIndex::Slot s = 0; s < index.slot_count(); ++s) {
        const UiNode* node = index.node_at(s);
        if (node && node->type == kOutputType) {
            reaches[s] = true;
            pending.push_back(s);
        }
    }
    while (!pending.empty()) {
        const UiGraphIndex::Slot current = pending.back();
        pending.pop_back();
        for (std::uint32_t at : index.entering_at(current)) {
            const UiGraphIndex::Slot from = index.from_slot(at);
            if (reaches[from] || !is_image_wire_at(index, at)) continue;
            // Marked before it is pushed, so a slot enters the list once even if several wires
            // lead to it.
            reaches[from] = true;
            pending.push_back(from);
        }
    }
    return reaches;
}

// ---- geometry ----

bool is_geometry_type(std::string_view type) {
    return contains(kGeometryTypes, type);
}

std::vector<const UiNode*> geometry_nodes_above(const UiGraphIndex& index,
                                                const graph::NodeRegistry& registry,
                                                std::string_view id) {
    using Slot = UiGraphIndex::Slot;
    const Slot start = index.slot(id);
    std::vector<const UiNode*> found;
    if (start == UiGraphIndex::kNoSlot) return found;
    // Post-order over the unflagged inputs: a node is listed once every node that feeds it was.
    struct Frame {
        Slot node;
        std::span<const std::uint32_t> inputs;
        std::size_t next = 0;
    };
    std::vector<bool> visited(index.slot_count(), false);
    std::vector<Frame> stack;
    stack.push_back({start, index.entering_at(start)});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.inputs.size()) {
            // Steps to the next input before anything is pushed, because a push may move the
            // frames and leave this reference dangling.
            const std::uint32_t at = frame.inputs[frame.next++];
            if (!wire_port_unflagged_at(index, registry, at)) continue;
            const Slot source = index.from_slot(at);
            if (!visited[source]) {
                visited[source] = true;
                stack.push_back({source, index.entering_at(source)});
            }
            continue;
        }
        // Copied out because the pop destroys the frame.
        const Slot done = frame.node;
        stack.pop_back();
        // The start is not marked as visited, so a cycle can bring it onto the stack a second
        // time; the second test catches that case. For source, lens, crop, output in a row, asked
        // about the output, the result is lens, crop.
        if (stack.empty() || done == start) continue;  // the queried node itself is never listed
        const UiNode* node = index.node_at(done);
        if (node && node->enabled && is_geometry_type(node->type)) found.push_back(node);
    }
    return found;
}

bool GeometryAbove::holds(std::string_view node, std::string_view geometry) {
    using Slot = UiGraphIndex::Slot;
    const Slot top = index_.slot(geometry);
    const Slot asked = index_.slot(node);
    // Without this test a geometry node in a cycle would find itself in its own downstream set.
    if (top == UiGraphIndex::kNoSlot || asked == UiGraphIndex::kNoSlot || top == asked) {
        return false;  // a node is never above itself
    }
    // One downward walk per geometry node answers for all nodes at once, and later questions about
    // the same geometry node only read a flag.
    auto [found, added] = below_.try_emplace(top);
    if (added) {
        // The nodes downstream of the geometry node along wires into unflagged inputs: exactly
        // those whose upward walk meets it.
        std::vector<bool>& below = found->second;
        below.assign(index_.slot_count(), false);
        const UiNode* geometry_node = index_.node_at(top);
        // A node that is disabled or no geometry keeps an all-false set, in line with
        // geometry_nodes_above, which does not list such nodes either.
        if (geometry_node && geometry_node->enabled && is_geometry_type(geometry_node->type)) {
            std::vector<Slot> pending{top};
            while (!pending.empty()) {
                const Slot current = pending.back();
                pending.pop_back();
                for (std::uint32_t at : index_.leaving_at(current)) {
                    const Slot to = index_.to_slot(at);
                    if (below[to] || !wire_port_unflagged_at(index_, registry_, at)) continue;
                    below[to] = true;
                    pending.push_back(to);
                }
            }
        }
    }
    return found->second[asked];
}

GeometryReach geometry_reach(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                             std::string_view node, std::string_view target) {
    // Uses a fresh cache for this one question. A loop over many nodes should hold one
    // GeometryAbove and call the other overload, as the mask pass of the normaliser does.
    GeometryAbove above(index, registry);
    return geometry_reach(above, index, registry, node, target);
}

GeometryReach geometry_reach(GeometryAbove& above, const UiGraphIndex& index,
                             const graph::NodeRegistry& registry, std::string_view node,
                             std::string_view target) {
    using Slot = UiGraphIndex::Slot;
    const UiGraphWire& graph = index.graph();
    if (graph.connections.empty()) return GeometryReach::Open;
    // Wires without any nodes: no user's type can be known, so a single wire leaving the node is
    // enough to block.
    if (graph.nodes.empty()) {
        return index.leaving(node).empty() ? GeometryReach::Open : GeometryReach::Blocked;
    }
    const Slot start = index.slot(node);
    if (start == UiGraphIndex::kNoSlot) return GeometryReach::Open;
    // Every node whose outputs are all side signals hands the question on to its users; the
    // answer is Blocked as soon as one user does not qualify, whatever order they are met in.
    bool reached = false;
    std::vector<bool> visited(index.slot_count(), false);
    visited[start] = true;
    std::vector<Slot> pending{start};
    while (!pending.empty()) {
        const Slot current = pending.back();
        pending.pop_back();
        for (std::uint32_t at : index.leaving_at(current)) {
            const Slot user = index.to_slot(at);
            const graph::NodeType* type = index.type_at(user, registry);
            // A user that is missing or of an unregistered type cannot be judged, so it blocks.
            if (type == nullptr) return GeometryReach::Blocked;
            // Such a user makes a mask of its own, so what counts is who uses that. It is queued
            // once, whichever port the wire enters.
            if (all_outputs_flagged(*type)) {
                if (!visited[user]) {
                    visited[user] = true;
                    pending.push_back(user);
                }
                continue;
            }
            // The user takes the signal as its picture rather than as a mask, so moving the node
            // to another frame would change that picture.
            if (!enters_side_input(*type, index.connection(at).to_port())) {
                return GeometryReach::Blocked;
            }
            const bool fed = std::ranges::any_of(index.entering_at(user), [&](std::uint32_t in) {
                return wire_port_unflagged_at(index, registry, in);
            });
            // A user with no wire into an image input has no frame of its own and neither blocks
            // nor confirms.
            if (!fed) continue;
            // The mask fits only if the user's picture has passed the target. For a mask on a
            // blend fed by a crop, the crop qualifies, but a warp further down that the blend
            // feeds does not. The node exists here, since its type was found.
            if (!above.holds(index.node_at(user)->id, target)) return GeometryReach::Blocked;
            reached = true;
        }
    }
    return reached ? GeometryReach::Reached : GeometryReach::Open;
}

// ---- region-render splices ----

bool is_roi_spliced_node(const UiNode& node) {
    // Only a JSON true counts; a text or a number under this key does not. The id must fit as
    // well: "__roi12" for a crop, "__roi_m3" for a mask crop, while a crop named "__roi_m3" fails
    // on its digits.
    const json::JsonValue* spliced = ui_param(node.params, "__spliced");
    if (spliced == nullptr || spliced->if_bool() == nullptr || !*spliced->if_bool()) return false;
    const std::string_view id = node.id;
    if (node.type == "tervix.crop_rotate") {
        return id.starts_with("__roi") && all_digits(id.substr(5));
    }
    if (node.type == "tervix.mask_crop") {
        return id.starts_with("__roi_m") && id.size() > 7 && all_digits(id.substr(7));
    }
    return false;
}

bool roi_crop_node(const UiGraphIndex& index, std::string_view id) {
    std::unordered_set<std::string_view> visited;
    std::vector<std::string_view> stack{id};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        if (!visited.insert(current).second) continue;
        const UiNode* node = index.node(current);
        // The starting node is tested too, so a spliced crop answers true for itself.
        if (node && node->type == "tervix.crop_rotate" && is_roi_spliced_node(*node)) return true;
        for (std::uint32_t at : index.entering(current)) {
            const UiConnection& wire = index.connection(at);
            // Depth wires are left out so that the caller below can tell the two cases apart: if
            // they counted, a node with cropped depth would itself look cropped and would never be
            // listed.
            if (wire.to_port() != "depth") stack.push_back(wire.from_node());
        }
    }
    return false;
}

std::vector<std::string> collect_unspliced_node_ids(std::vector<const UiNode*> nodes) {
    std::vector<std::string> ids;
    for (const UiNode* node : nodes) {
        if (!is_roi_spliced_node(*node)) ids.push_back(node->id);
    }
    return ids;
}

std::vector<std::string> collect_roi_depth_consumer_ids(const UiGraphWire& graph,
                                                        std::span<const UiNode> nodes) {
    std::vector<std::string> ids;
    if (graph.connections.empty()) return ids;
    const UiGraphIndex index(graph);
    for (const UiNode& node : nodes) {
        const bool fed = std::ranges::any_of(graph.connections, [&](const UiConnection& wire) {
            return wire.to_node() == node.id && wire.to_port() == "depth" &&
                   roi_crop_node(index, wire.from_node());
        });
        // Lists a node whose depth comes through a spliced crop while its other inputs do not. If
        // its picture passes through such a crop too, both agree and the node is left out.
        if (fed && !roi_crop_node(index, node.id)) ids.push_back(node.id);
    }
    return ids;
}

std::optional<std::string> spliced_roi_mask_target(const UiGraphIndex& index, std::string_view id) {
    for (std::uint32_t at : index.leaving(id)) {
        const std::string& to = index.connection(at).to_node();
        // The prefix and the true flag decide here; the node's type and the rest of its id are not
        // looked at. The first match in wire order is returned as a copy.
        if (to.size() <= 6 || !to.starts_with("__roi_m")) continue;
        const UiNode* node = index.node(to);
        const json::JsonValue* spliced = node ? ui_param(node->params, "__spliced") : nullptr;
        if (spliced && spliced->if_bool() && *spliced->if_bool()) return to;
    }
    return std::nullopt;
}

}  // namespace tervix::app
