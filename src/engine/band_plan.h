// The band plan of a graph for a set of outputs: the order in which the nodes upstream of the
// outputs are evaluated, each node's result size, the role it plays in a banded render (computed
// band by band with rows of context, mapped through a crop, computed from a whole input, placed
// on a banded base, streamed from a registered source, or rendered whole before the bands), the
// wires that carry band rows, and the nodes that carry per-row state or need a wide-blur prepass.
//
// A plan reads no pixels and allocates no image memory. Its tables are indexed by a node's
// position in `order` (dense indices), which is the same for every plan of one graph and one
// list of outputs whatever the full-frame set and the fixed sizes. The band source registry of
// the calling thread (engine/band_state.h) decides which source nodes stream their rows, so plan
// on the thread that registered them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/band_requirements.h"
#include "engine/errors.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::engine {

using NodeIndex = std::uint32_t;

// ---- plan records ----

enum class BandRoleKind : std::uint8_t {
    Full = 0,         // rendered whole before the bands; never computed per band
    Halo = 1,         // computed per band, reading `above` / `below` more input rows
    Crop = 2,         // a crop of a 4-channel input; input rows from its CropMap
    WarpOfFull = 3,   // a one-input warp sampling a whole input
    PlacedBlend = 4,  // a blend whose layer is placed on its banded "base"
    Source = 5,       // a source node served row by row by a registered streamed source
};

struct BandRole {
    BandRoleKind kind = BandRoleKind::Full;
    std::uint64_t above = 0;  // Halo only
    std::uint64_t below = 0;

    bool operator==(const BandRole&) const = default;
};

// A wire that carries band rows: the input port and the node it comes from.
struct InputEdge {
    std::string port;
    NodeIndex from = 0;

    bool operator==(const InputEdge&) const = default;
};

// A depth plane wired into a depth-aware operation; it arrives whole.
struct DepthLink {
    std::string port;
    std::string from;
    std::string from_port;  // always "depth"

    bool operator==(const DepthLink&) const = default;
};

// Node ids, ordered (so a set can key a memo).
using NodeIdSet = std::set<std::string, std::less<>>;

struct BandPlan {
    std::vector<std::string> order;  // inputs before the nodes that read them
    TextMap<NodeIndex> index;        // node id -> position in order
    std::vector<NodeDims> dims;
    std::vector<BandRole> roles;
    std::vector<std::vector<InputEdge>> inputs;  // in the node's input-port order
    std::vector<std::optional<CropMap>> crops;   // enabled crop_rotate nodes with an input
    std::vector<std::uint8_t> carried;           // 1: Halo node carrying per-row state
    std::vector<std::uint8_t> wide_blurs;        // 1: Halo node with a wide-blur prepass
    std::vector<std::vector<DepthLink>> depth_links;

    std::size_t size() const { return order.size(); }
    // The index of a node of the plan, or none.
    std::optional<NodeIndex> find(std::string_view id) const;
    bool is(NodeIndex n, BandRoleKind kind) const { return roles[n].kind == kind; }
};

// ---- planning ----

// Plans the nodes upstream of the outputs. Nodes in `fixed_dims` take that size and the role Full;
// nodes in `full_frame` take the role Full. Fails with NodeNotFound, InputNotConnected or
// NoSource; a graph that can be rendered at all can be planned.
std::expected<BandPlan, EngineError> plan_bands(const graph::Graph& graph,
                                                std::span<const std::string> outputs,
                                                const SourceTable& sources,
                                                const TextMap<NodeDims>& fixed_dims,
                                                const NodeIdSet& full_frame);
// The planned size of one output (no fixed sizes, no full-frame set).
std::expected<NodeDims, EngineError> banded_plan(const graph::Graph& graph, std::string_view output,
                                                 const SourceTable& sources);

// Every node reached from the outputs along the wires that carry evaluated values, once each,
// inputs before the nodes that read them (an explicit stack: no recursion on graph depth).
std::expected<std::vector<std::string>, EngineError> upstream_nodes(
    const graph::Graph& graph, std::span<const std::string> outputs);

// True when the Halo node's operation answers just the rows its band keeps (BandFrame's kept
// rows): its band facts say so and no node mask is wired, which would mix its result with the
// whole input band.
bool answers_kept_rows(const BandPlan& plan, NodeIndex n, const graph::Node* node);

// ---- crops ----

// The crop record of an enabled crop_rotate over a primary input of w x h: quarter turns, flips,
// the crop rectangle clamped (x, y to [0, 0.95], w, h to [0.05, 1 - x or y]), its rounded size
// (at least 1, within the turned frame when neither rotated nor stretched).
CropMap crop_map_of(const graph::ParamMap& params, std::uint64_t w, std::uint64_t h);
// No angle, no aspect, the whole turned frame.
bool is_identity_crop(const CropMap& crop);
// The crop's output size: the turned frame for the identity, else the rounded crop size.
std::uint64_t crop_output_width(const CropMap& crop);
std::uint64_t crop_output_height(const CropMap& crop);

// ---- values by rows ----

// Rows [first, end) of a value whose row 0 is frame row `base`: the same shared buffer when the
// range is exactly the value's rows, else a copy of those rows (same kind and width). None when
// the range is not inside the value. A copy may throw MemoryError.
std::optional<NodeValue> slice_value_rows(const NodeValue& value, std::uint64_t base,
                                          std::uint64_t first, std::uint64_t end);
// Copies `count` floats from `from` to `to` (not overlapping) on the parallel pool, in pieces of
// a few hundred kilobytes: the rows a band keeps or joins are tens of megabytes.
void copy_band_floats(const float* from, float* to, std::uint64_t count);

// Channels of a value: 4 for an image, 1 for a mask.
std::uint64_t value_channels(const NodeValue& value);

}  // namespace tervix::engine
