// Questions asked of a UI graph before (or instead of) building the engine graph: which node is
// the output, the main chain up to it, whether a wire carries pixels or enters a side input, which
// geometry nodes lie upstream, whether a region render has spliced its crop in, and whether a
// mask's users agree on a geometry node. Every walk reads the graph through a `UiGraphIndex`
// built once, changes nothing and keeps no state; none recurses (explicit stacks bound by the
// graph's size).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "graph/node.h"

namespace tervix::app {

// ---- the index ----

// Lookups of one graph by id, built in one pass. Every distinct id the graph names (a node's or a
// wire end's) has a slot, so walks can step by number. Borrows the graph: it must outlive the index
// and keep its nodes and connections as they were (parameters may change).
class UiGraphIndex {
public:
    using Slot = std::uint32_t;
    static constexpr Slot kNoSlot = UINT32_MAX;

    explicit UiGraphIndex(const UiGraphWire& graph);

    const UiGraphWire& graph() const { return *graph_; }
    const UiConnection& connection(std::uint32_t position) const {
        return graph_->connections[position];
    }

    // ---- by slot ----
    // The slot of an id, kNoSlot when the graph never names it.
    Slot slot(std::string_view id) const;
    std::size_t slot_count() const { return first_node_.size(); }
    // The first node (in UI order) with the slot's id, or null.
    const UiNode* node_at(Slot slot) const;
    // Positions in graph().connections of the wires that leave / enter the slot's id, in UI order.
    std::span<const std::uint32_t> leaving_at(Slot slot) const;
    std::span<const std::uint32_t> entering_at(Slot slot) const;
    // The slots of a wire's two ends.
    Slot from_slot(std::uint32_t position) const { return from_slot_[position]; }
    Slot to_slot(std::uint32_t position) const { return to_slot_[position]; }
    // The registered type of the slot's node; null for a missing node or an unknown type. Looked
    // up once per slot and remembered for the registry of the first question (an index is used
    // by one thread at a time).
    const graph::NodeType* type_at(Slot slot, const graph::NodeRegistry& registry) const;

    // ---- by id ----
    const UiNode* node(std::string_view id) const { return node_at(slot(id)); }
    std::span<const std::uint32_t> leaving(std::string_view id) const {
        return leaving_at(slot(id));
    }
    std::span<const std::uint32_t> entering(std::string_view id) const {
        return entering_at(slot(id));
    }
    // The first wire (in UI order) that ends at that input of that node, or null.
    const UiConnection* first_into(std::string_view id, std::string_view port) const;

private:
    struct Edges {
        std::vector<std::uint32_t> begin;  // per slot, plus one
        std::vector<std::uint32_t> positions;
    };
    static std::span<const std::uint32_t> edges(const Edges& edges, Slot slot);

    const UiGraphWire* graph_;
    std::unordered_map<std::string_view, Slot> slots_;  // id -> slot
    std::vector<std::int32_t> first_node_;              // slot -> node position or -1
    std::vector<Slot> from_slot_;                       // wire position -> slot of its from node
    std::vector<Slot> to_slot_;                         // wire position -> slot of its to node
    Edges leaving_;
    Edges entering_;
    mutable const graph::NodeRegistry* types_of_ = nullptr;
    mutable std::vector<const graph::NodeType*> types_;  // per slot, once looked up
    mutable std::vector<bool> typed_;
};

// ---- ports and wires ----

// True for a port the registry marks as a side input: any kind other than Image.
bool port_flagged(const graph::PortSpec& port);
// False only when the wire's receiving node is found, its type is registered and the input it
// names is flagged; true otherwise.
bool wire_port_unflagged(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                         const UiConnection& wire);
// The same for the wire at that position of the indexed graph.
bool wire_port_unflagged_at(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                            std::uint32_t position);
// The connections that leave node `id` (ids compared byte for byte), in order; they point into
// `connections`, which the caller keeps alive.
std::vector<const UiConnection*> connections_from_node(std::span<const UiConnection> connections,
                                                       std::string_view id);
// The connections that enter node `id` at an input that is not a side input (wire_port_unflagged
// over the indexed graph), in order; they point into `connections`.
std::vector<const UiConnection*> wires_into_node(std::span<const UiConnection> connections,
                                                 std::string_view id, const UiGraphIndex& index,
                                                 const graph::NodeRegistry& registry);
// Whether a wire carries image pixels: it leaves "image" or "out", and enters "in", "base" or
// "image"; or "fg", "in2" or "blend" of a merge or blend node; or "mask" from a tone mask.
bool is_image_wire(const UiGraphIndex& index, const UiConnection& wire);
// The same for the wire at that position.
bool is_image_wire_at(const UiGraphIndex& index, std::uint32_t position);
// True for "in", "fg", "in2", "in3", "base", "blend", "guide" and "reference".
bool is_image_port_name(std::string_view name);
// The node's "mask_off" switch: a boolean's value, a number other than 0; false otherwise.
bool mask_off_param(const UiNode& node);

// ---- the output and the main chain ----

// The first node of type "tervix.output"; else, from the last node to the first, the first node
// that some wire enters and none leaves; else the last node; null for a graph without nodes.
const UiNode* find_output_node(const UiGraphIndex& index);
// The ids from the farthest upstream node to the output, following the first wire into "in" of
// each node and stopping at a repeat.
std::vector<std::string_view> main_chain_to_output(const UiGraphIndex& index);
// Whether image wires lead from the node with that id to a node of type "tervix.output".
bool reaches_output(const UiGraphIndex& index, std::string_view id);
// The same answer for every slot at once: one backward sweep from the outputs.
std::vector<bool> slots_reaching_output(const UiGraphIndex& index);

// ---- geometry ----

// True for the four geometry types: crop_rotate, lens_correct, grid_warp, shape_warp.
bool is_geometry_type(std::string_view type);
// The enabled geometry nodes upstream of the node through unflagged inputs, each once, every node
// after the nodes that feed it; the node itself is never listed.
std::vector<const UiNode*> geometry_nodes_above(const UiGraphIndex& index,
                                                const graph::NodeRegistry& registry,
                                                std::string_view id);

// Whether a geometry node is among geometry_nodes_above of a node, for many questions about one
// graph: one downstream sweep per geometry node asked about, kept for the questions after it.
// Borrows the index and the registry.
class GeometryAbove {
public:
    GeometryAbove(const UiGraphIndex& index, const graph::NodeRegistry& registry)
        : index_(index), registry_(registry) {}
    bool holds(std::string_view node, std::string_view geometry);

private:
    const UiGraphIndex& index_;
    const graph::NodeRegistry& registry_;
    // geometry node slot -> per slot, whether the geometry node lies above it
    std::unordered_map<UiGraphIndex::Slot, std::vector<bool>> below_;
};

enum class GeometryReach : std::uint8_t { Blocked, Reached, Open };
// Whether the side signals leaving `node` reach only nodes whose geometry chain holds `target`:
// Blocked when one reaches a node that does not qualify, Reached when at least one reaches a node
// above which `target` lies, Open when nothing decides. Nodes whose every output is flagged pass
// the question on to their own users.
GeometryReach geometry_reach(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                             std::string_view node, std::string_view target);
// The same, answering "above" through `above` (built on the same index and registry).
GeometryReach geometry_reach(GeometryAbove& above, const UiGraphIndex& index,
                             const graph::NodeRegistry& registry, std::string_view node,
                             std::string_view target);

// ---- region-render splices ----

// A crop that a region render spliced in: "__spliced" is the boolean true and the id is "__roi"
// plus digits (crop_rotate) or "__roi_m" plus at least one digit (mask_crop).
bool is_roi_spliced_node(const UiNode& node);
// Whether the node, or a node upstream of it through any input but "depth", is a spliced crop.
bool roi_crop_node(const UiGraphIndex& index, std::string_view id);
// The ids of the listed nodes that are not spliced crops, in list order.
std::vector<std::string> collect_unspliced_node_ids(std::vector<const UiNode*> nodes);
// The ids of the nodes (in their order) whose "depth" input comes from a node that passes the
// region crop while they themselves do not.
std::vector<std::string> collect_roi_depth_consumer_ids(const UiGraphWire& graph,
                                                        std::span<const UiNode> nodes);
// The id of the first node fed by `id` whose id is longer than 6 bytes, begins with "__roi_m" and
// whose "__spliced" is the boolean true.
std::optional<std::string> spliced_roi_mask_target(const UiGraphIndex& index, std::string_view id);

}  // namespace tervix::app
