// Planted rasters through the graph's geometry. A raster made for the whole photograph (a mask, a
// depth map, surface normals, a layer plane) and planted at a node below crops, lens correction
// or warps is carried through the same geometry nodes, so that it lines up with the picture that
// reaches the node; the session keeps the few most recent results so that a repeated render of
// the same source warps nothing. Also here: a selection plane brought back from a node's cropped
// frame onto the full frame, the graph a depth model reads (its bypassable geometry taken out),
// and the one-node geometry renders behind the lens warp and the pixel trace.
//
// Nothing here takes a lock: align_planted_rasters reaches the session's cache only through the
// section its caller hands in, so the warps run outside the session lock.
#pragma once

#include <cstdint>
#include <expected>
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
#include "app/lib/preview/preview_graph.h"

namespace tervix::app {

// ---- planted rasters through their geometry ----

// A frame in pixels: the size of the picture that enters the geometry chain.
struct PlantFrame {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const PlantFrame&) const = default;
};

inline constexpr std::string_view kPlantedRasterLabel = "planted raster cut to the frame";

// The node a planted key belongs to: the text before its first "@" (the whole key without one).
std::string_view planted_key_node(std::string_view key);

// Carries the raster under each key (in order) through the enabled geometry nodes above its node:
// flips, quarter turns and crops (a crop cut at the tracked frame's rectangle when a frame is
// given and nothing rotates or stretches), lens correction, grid and shape warps. The frame is
// tracked through the crops; the skip set's crops only narrow it, its other nodes are passed
// over. A changed raster gets the FNV-1a 64 stamp of its geometry text and loses its flag when it
// was resampled; one that every step handed back unchanged keeps its buffer, stamp and flag.
// Reserves 48 bytes a pixel of the larger of raster and frame per key ("planted raster cut to the
// frame"); a refusal, or one of the geometry's own allocations, is the thrown MemoryError (keys
// done before keep their results, the current one is unchanged).
void render_geometry_nodes(const UiGraphWire& graph, SourceValueMap& planted,
                           std::span<const std::string> keys, std::optional<PlantFrame> frame,
                           const std::unordered_set<std::string>& skip);

// Geometry renders done by render_geometry_nodes in this process (keys whose raster changed).
std::uint64_t planted_geometry_renders();

// ---- the session's cache of aligned rasters ----

inline constexpr std::size_t kPlantedGeometryEntries = 4;
inline constexpr std::uint64_t kPlantedGeometryBytes = 512ull << 20;
inline constexpr std::uint64_t kPlantedGeometryMaxFloats = 134'217'728;

// The cache key of a list of geometry nodes at a frame: a compact JSON array of [type, params]
// per node, then "|frame " and "Some((W, H))" or "None".
std::string planted_geometry_key(std::span<const UiNode* const> nodes,
                                 std::optional<PlantFrame> frame);
// The entry for that geometry key, origin stamp and very source buffer, moved to the newest end;
// none when absent.
std::optional<engine::RegisteredSource> planted_geometry_lookup(PlantedGeometryCache& cache,
                                                                std::string_view key,
                                                                std::uint64_t origin_stamp,
                                                                const SharedImage& source);
// Keeps an entry unless its result is its source or holds more than kPlantedGeometryMaxFloats
// floats: entries whose source is gone are dropped, then the oldest while 4 are held or the
// results would pass 512 MiB (4 bytes a float).
void planted_geometry_store(PlantedGeometryCache& cache, PlantedGeometryEntry entry);

// Runs the body on the session's cache under whatever lock guards it; false when the cache could
// not be reached (the alignment then goes on without it).
using PlantedGeometrySection =
    std::function<bool(const std::function<void(PlantedGeometryCache&)>& body)>;
// The section of the application's session (the session lock around the body only).
PlantedGeometrySection session_planted_geometry(const AppHooks& app);

// Aligns the planted raster under each key: geometry above its node (without `excluded`, whose
// crops still narrow the tracked frame), taken from the cache when the same geometry, frame,
// stamp and source buffer were aligned before, else rendered (render_geometry_nodes) and kept.
// Keys without an entry or without geometry are left.
// Throws MemoryError like render_geometry_nodes.
void align_planted_rasters(const UiGraphWire& graph, SourceValueMap& planted,
                           std::span<const std::string> keys, const PlantedGeometrySection& cache,
                           std::optional<PlantFrame> frame,
                           const std::unordered_set<std::string>& excluded);

// Which planted keys are depth rasters, and the geometry above the depth node that the depth
// model's input already passed through (asked only when a depth key is planted). A depth raster
// is not carried through that geometry a second time.
struct PlantedDepth {
    std::function<bool(std::string_view key)> is_depth;
    std::function<std::unordered_set<std::string>()> seen_geometry;
};

// Every key of the table but those planted before the source-side preparation (`earlier`, the
// photograph's own source among them) aligned through the session's cache (the session lock
// only around its lookups and stores): the other keys through all of their geometry, then the
// depth keys without the geometry their model saw; a memory refusal's text.
std::expected<void, std::string> align_planted_sources(
    const AppHooks& app, const UiGraphWire& graph, SourceValueMap& planted,
    std::optional<PlantFrame> frame, const std::unordered_set<std::string>& earlier = {},
    const PlantedDepth& depth = {});

// The frame of a graph's planted pictures: the size of the picture under the first
// "tervix.image_source" node; none when nothing is planted there.
std::optional<PlantFrame> planted_frame(const UiGraphWire& graph, const SourceValueMap& planted);

// ---- planes back onto the full frame, pictures through upstream geometry ----

inline constexpr std::string_view kUnsupportedGeometryText =
    "Refine edge cannot yet read a photograph whose crop is rotated or stretched, or that is "
    "warped or corrected for lens distortion";
inline constexpr std::string_view kFullFramePlaneLabel = "full-frame plane";

// A plane of what the node sees (plane_w x plane_h floats) brought back onto the photograph's
// full frame (frame_w x frame_h floats) through the flips, quarter turns and crops above the
// node, sampled bilinearly; outside the crop the fallback's red channel, else 0. Any rotation,
// stretch, active lens correction or warp above the node refuses with kUnsupportedGeometryText
// before anything is allocated; the output is reserved first (a refusal is the budget's text).
std::expected<std::vector<float>, std::string> crop_rotate_geometry(
    const UiGraphWire& graph, std::string_view node_id, std::span<const float> plane,
    std::uint64_t plane_w, std::uint64_t plane_h, std::uint64_t frame_w, std::uint64_t frame_h,
    const SharedImage& fallback);

// The picture through the geometry above the node (without `skip`); the picture itself when none
// is left. Throws MemoryError like render_geometry_nodes.
SharedImage apply_upstream_geometry(const UiGraphWire& graph, std::string_view node_id,
                                    const std::unordered_set<std::string>& skip,
                                    const SharedImage& image);

// ---- the depth model's input ----

// The geometry above the first enabled "tervix.depth_map" node; empty without such a node or when
// a grid or shape warp is among it.
std::unordered_set<std::string> depth_geometry_to_bypass(const UiGraphWire& graph);
// The graph with those nodes taken out and the wires from them bridged to what feeds their "in";
// the graph itself (no copy) when there is nothing to take out.
UiGraphWire graph_without_depth_geometry(const UiGraphWire& graph);

// ---- one geometry node on its own ----

// The geometric part of a lens correction: its distortion parameters and, when "dng_warp" reads,
// a warp holding "cx", "cy" and one plane (the second of two or more, else the only one).
UiNode dng_warp_params(const UiNode& lens);
// The picture warped by the node's lens geometry; the picture itself (shared) when the geometry
// does nothing or cannot be rendered. Throws MemoryError on a refusal.
SharedImage render_lens_geometry(const SharedImage& picture, const UiNode& lens);
// Where in the input of a geometry node (fractions of its width x height) the point (x, y) of its
// output (fractions, clamped to 0..1) comes from; none when the render fails or the pixel there
// is transparent. Fails only on memory (48 bytes a pixel reserved, "pixel trace coordinates").
std::expected<std::optional<std::pair<float, float>>, std::string> trace_geometry_point(
    const UiNode& node, std::uint64_t width, std::uint64_t height, double x, double y);

}  // namespace tervix::app
