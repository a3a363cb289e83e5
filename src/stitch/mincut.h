// The seam graph's minimum cut: a grid graph of overlap cells between the owner terminal (source:
// the cell stays with its current owner) and the frame terminal (sink: the cell goes to the new
// frame), solved by level graphs and blocking flows with every tie settled by index and slot
// order, so a cut is the same on every run.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "engine/memory.h"
#include "stitch/planes.h"

namespace tervix::stitch {

inline constexpr std::string_view kSeamGraphLabel = "panorama seam graph";
inline constexpr std::int32_t kCapacityMax = 2'147'483'647;

// Neighbour slots: 0 left, 1 right, 2 up, 3 down; the opposite slot is slot ^ 1.
struct SeamGraph {
    std::uint64_t nodes = 0;
    engine::OwnedArray<std::int32_t> neighbours;  // 4 per node, -1 = none
    engine::OwnedArray<std::int32_t> capacity;    // 4 per node, residual towards that neighbour
    engine::OwnedArray<std::int32_t> owner_link;  // residual from the owner terminal
    engine::OwnedArray<std::int32_t> frame_link;  // residual to the frame terminal
    engine::OwnedArray<std::int32_t> level;
    engine::OwnedArray<std::uint8_t> next_slot;
};

// A graph of n unlinked nodes, charged under "panorama seam graph"; raises MemoryError.
SeamGraph new_seam_graph(std::uint64_t nodes);
// a + b held within the signed 32-bit range.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);

struct SeamFlow {
    bool completed = false;  // false when cancel fired
    std::int64_t flow = 0;
};
// Maximum flow from the owner terminal to the frame terminal, residuals changed in place; cancel
// is polled at the start of every phase. Raises MemoryError for its queue and path stack.
SeamFlow seam_max_flow(SeamGraph& graph, const CancelCheck& cancel);
// 1 for every node the owner terminal still reaches through the residual graph, 0 for the others.
engine::OwnedArray<std::uint8_t> seam_owner_side(const SeamGraph& graph);

}  // namespace tervix::stitch
