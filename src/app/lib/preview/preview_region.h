// 1:1 region renders: the requested part of the visible frame, the point of the main chain where a
// crop to that region can be spliced in, the rewritten graph that renders only the region below
// that point, the frame size the region is measured against, and the session's region source
// cache that keeps the cropped full-resolution inputs of such renders. Plain graph rewriting and
// list keeping: no lock (the cache functions run inside their caller's session section).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "graph/graph.h"
#include "graph/node.h"

namespace tervix::app {

// ---- regions ----

// A rectangle in fractions of the visible frame, origin at the top left.
struct RegionRect {
    double x = 0.0;
    double y = 0.0;
    double w = 1.0;
    double h = 1.0;
};
inline constexpr RegionRect kWholeFrame{};

// The request's region clamped: x and y to 0..0.95 (negative and NaN as 0), w to 0.05..(1 - x),
// h to 0.05..(1 - y); none unless it holds exactly four values.
std::optional<RegionRect> clamp_requested_region(std::span<const double> roi);
// True for a region too close to the whole frame to be worth cropping: w and h both at least
// 0.98, or an area of at least 0.95.
bool region_nearly_whole(const RegionRect& region);
// The region turned into whole pixels of a W x H frame and back into fractions.
RegionRect snap_region(const RegionRect& region, std::uint64_t width, std::uint64_t height);

// ---- the graph ----

// The connection after which a region crop goes: walking up from the output node through the
// first "base" or "in" input of each node, the connection leaving the first geometry node met;
// without one, the topmost recorded connection whose consumer is not a merge (the one into the
// output when all feed merges); none without an output or an input to it.
std::optional<std::uint32_t> region_insertion_connection(const UiGraphWire& graph);
// Whether the node or anything upstream of it (any port, enabled or not) is a crop-and-rotate
// node; false for an unknown id.
bool has_crop_upstream(const UiGraphWire& graph, std::string_view id);
// The frame at a node of a W x H source: the size after the crop-and-rotate nodes among the
// enabled geometry nodes above it, most upstream first (odd quarter turns swap the sides).
std::pair<std::uint64_t, std::uint64_t> frame_size_at_node(const UiGraphWire& graph,
                                                           const graph::NodeRegistry& registry,
                                                           std::string_view id, std::uint64_t width,
                                                           std::uint64_t height);
// The visible frame of a W x H full-resolution source: the size after the crop-and-rotate nodes
// above the insertion point and the one leaving it (W x H without an insertion point).
std::pair<std::uint64_t, std::uint64_t> region_frame_size(const UiGraphWire& graph,
                                                          const graph::NodeRegistry& registry,
                                                          std::uint64_t width,
                                                          std::uint64_t height);

// ---- growth ----

// A frame's size in pixels; it counts when both sides are above 0.
struct FrameSize {
    double width = 0.0;
    double height = 0.0;
};
// How far a node reads around each of its pixels, in pixels of the frame it runs on: 0 for a node
// that reads its own pixel only; none when its result needs its whole input or cannot be told.
using NodeReach = std::function<std::optional<std::uint64_t>(const UiNode&)>;
// The reach when nothing more is known: 0 for the per-pixel node types, none for every other.
std::optional<std::uint64_t> pointwise_reach(const UiNode& node);
// The reach of the nodes of an engine graph built from the UI graph, whose frame is W x H: 0 for
// the per-pixel types, the rows of context that banded rendering gives the spatial types known to
// render on a grown region as they do on the whole frame, none for every other node.
NodeReach engine_node_reach(const graph::Graph& engine, std::uint64_t width, std::uint64_t height);
// Fractions of the frame's width and height.
struct ReachMargin {
    double x = 0.0;
    double y = 0.0;
};
// The summed reach, one pixel added to each, of the enabled nodes among `nodes` that read beyond
// their own pixel, as fractions of the frame (an empty `reach` is pointwise_reach); none when a
// node's reach is none, or when a node reaches beyond its pixel and the frame size is unusable.
std::optional<ReachMargin> region_reach_margin(std::span<const UiNode* const> nodes,
                                               std::optional<FrameSize> frame,
                                               const NodeReach& reach);
// The region a render of `requested` needs: grown by the margin, then by every part of the paint
// and clone strokes (of the enabled nodes outside `ancestry`, the nodes above the crop) that the
// region pulls in (a healing clone's whole stroke, a clone's source, a soft stroke's halo), over
// and over until nothing more is pulled in, and by the margin again around what the strokes
// added; clamped to the frame. None (the whole frame) when a grown region is nearly whole (see
// region_nearly_whole); an unchanged one is `requested` itself, whatever its size.
std::optional<RegionRect> grow_preview_region(const UiGraphWire& graph,
                                              const std::unordered_set<std::string>& ancestry,
                                              const RegionRect& requested,
                                              std::optional<FrameSize> frame,
                                              const ReachMargin& margin);

// Whether a layer warp node's mesh or shapes move anything (read as the engine reads them): its
// displacement would pull pixels from outside a region.
bool layer_warp_moves(const UiNode& node);

// A rewritten copy of the graph and the region it renders.
struct RegionRender {
    UiGraphWire graph;
    RegionRect region;
};
// The graph with a crop to the grown region (grow_preview_region) spliced in after the insertion
// point ("__roi", or the first free "__roi<n>"), every image consumer of that point below it fed
// from the crop, a mask crop ("__roi_m<n>") before every mask-like input that would mix the
// cropped picture with a whole-frame mask, the region written into depth consumers and
// position-aware nodes. The margin is the reach (region_reach_margin) of the nodes that run on the
// region: those downstream of the insertion point that are not above it. None (render the whole
// frame) without an insertion point, when one of those nodes has no known reach, when the grown
// region is nearly whole, when a second picture or an enabled layer warp feeds the cropped part.
// The input is left unchanged.
std::optional<RegionRender> plan_region_render(const UiGraphWire& graph,
                                               const RegionRect& requested,
                                               std::optional<FrameSize> frame = std::nullopt,
                                               const NodeReach& reach = {});
// Writes the region into the spliced crops ("crop_*"), the nodes with "roi_w" ("roi_*") and those
// with "depth_roi_w" ("depth_roi_*").
void refresh_region_params(UiGraphWire& graph, const RegionRect& region);

// ---- the region source cache ----

// Largest value kept, and the most all entries hold together, in pixels.
inline constexpr std::uint64_t kRegionEntryMaxPixels = 16'000'000;
inline constexpr std::uint64_t kRegionCacheMaxPixels = 24'000'000;

// The value cached under the result key (a new share), moved to the newest end; none when absent.
std::optional<NodeValue> region_cache_lookup(std::vector<KeyedNodeValue>& cache, std::uint64_t key);
// Keeps the value under the key (replacing) when it has at most kRegionEntryMaxPixels pixels,
// then drops the oldest entries while more than one is left and together they hold more than
// kRegionCacheMaxPixels.
void region_cache_store(std::vector<KeyedNodeValue>& cache, std::uint64_t key, NodeValue value);

}  // namespace tervix::app
