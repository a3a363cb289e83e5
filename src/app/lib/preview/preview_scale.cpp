/*
 * Turns two short sides into one ratio and writes it, or a scale of the node's own source, into a
 * copy of the graph. For each node the id that source_of ends on is looked up in the table, and
 * source_of takes one wire per step from feeding_wire. One index over the input graph and one seen
 * buffer serve all these walks. The text and fingerprint functions use none of this.
 */
#include "app/lib/preview/preview_scale.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/lib/graph/graph_walks.h"
#include "base/fnv.h"

namespace tervix::app {
namespace {

// Input ports a node's main picture enters by, in order of preference.
constexpr std::string_view kFeedingPorts[] = {"in", "base"};

// The position of the wire that feeds the slot's node, or none.
std::optional<std::uint32_t> feeding_wire(const UiGraphIndex& index,
                                          const graph::NodeRegistry& registry,
                                          UiGraphIndex::Slot slot) {
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> by_port[std::size(kFeedingPorts)];
    for (const std::uint32_t position : index.entering_at(slot)) {
        if (!wire_port_unflagged_at(index, registry, position)) continue;
        if (!first) first = position;
        const std::string& port = index.connection(position).to_port();
        for (std::size_t i = 0; i < std::size(kFeedingPorts); ++i) {
            if (!by_port[i] && port == kFeedingPorts[i]) by_port[i] = position;
        }
    }
    // Port preference beats wire order: with a wire into "base" listed before one into "in", the
    // "in" wire is returned.
    for (const auto& found : by_port) {
        if (found) return found;
    }
    return first;
}

// The id of the node's source: the last node of the feeding chain before it ends or repeats.
std::string_view source_of(const UiGraphIndex& index, const graph::NodeRegistry& registry,
                           std::string_view id, std::vector<bool>& seen) {
    // The buffer is shared between walks, so marks left by an earlier node would end this one too
    // soon.
    std::fill(seen.begin(), seen.end(), false);
    UiGraphIndex::Slot slot = index.slot(id);
    std::string_view current = id;
    while (slot != UiGraphIndex::kNoSlot && !seen[slot]) {
        seen[slot] = true;
        const auto wire = feeding_wire(index, registry, slot);
        if (!wire) break;
        const UiGraphIndex::Slot next = index.from_slot(*wire);
        // Stopping before current moves keeps the last new node: where A feeds B and B feeds A, a
        // walk from A returns B.
        if (next == UiGraphIndex::kNoSlot || seen[next]) break;
        current = index.connection(*wire).from_node();
        slot = next;
    }
    return current;
}

}  // namespace

double preview_scale(std::uint64_t source_short_side,
                     std::optional<std::uint64_t> full_short_side) {
    // A zero here would otherwise be divided by. 1000 over 4000 gives 0.25; 5000 over 4000 gives
    // 1.25, capped to 1.
    if (!full_short_side || *full_short_side == 0) return 1.0;
    const float ratio =
        static_cast<float>(source_short_side) / static_cast<float>(*full_short_side);
    return static_cast<double>(std::min(ratio, 1.0f));
}

UiGraphWire set_px_scale_params(const UiGraphWire& graph, double scale,
                                const SourceScaleTable& sources,
                                const graph::NodeRegistry& registry) {
    UiGraphWire out = graph;
    const UiGraphIndex index(graph);
    std::vector<bool> seen(index.slot_count(), false);
    for (std::size_t i = 0; i < out.nodes.size(); ++i) {
        double node_scale = scale;
        if (!sources.empty()) {
            // A node that nothing feeds is its own source, so an entry under its own id applies to
            // it.
            const auto found = sources.find(source_of(index, registry, graph.nodes[i].id, seen));
            if (found != sources.end()) node_scale = found->second;
        }
        json::JsonValue& params = out.nodes[i].params;
        // The copy may carry a value from the input graph, so full size has to erase it, not just
        // skip writing. Table scales above 1 end here too.
        if (node_scale >= kFullScaleFloor) {
            erase_ui_param(params, kPxScaleParam);
        } else {
            set_ui_param(params, kPxScaleParam, json_float(node_scale));
        }
    }
    return out;
}

std::string render_source_text(std::string_view identity_key, std::uint64_t long_side, bool full) {
    return fmt::format("{}|full{}|edge{}", identity_key, full ? 1 : 0, long_side);
}

std::uint64_t render_source_fingerprint(std::string_view identity_key, std::uint64_t long_side,
                                        bool full) {
    // Any change to the text's format changes the fingerprints.
    return base::fnv1a64(render_source_text(identity_key, long_side, full));
}

}  // namespace tervix::app
