// What the editor's measuring tools read: the mean colour of a small square around a point of a
// picture or a mask, the picture that arrives at one input of a node (rendered on the session's
// executor through probe_source.h), the photograph as its frame shows it, the curve lookups of
// the tone equaliser and the recolour node with their process-wide memo, and the recolour
// node's guard histogram.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/probe_source.h"
#include "engine/buffers.h"
#include "engine/executor.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::app {

// ---- sampling a point ----

// The largest half side of a sampled square, in pixels.
inline constexpr std::uint64_t kMaxSampleRadius = 64;

// The square around a point: columns x0..x1 and rows y0..y1 (inclusive), cut at the picture's
// edges; empty (x0 > x1) for a picture without pixels.
struct SampleSquare {
    std::uint64_t x0 = 1;
    std::uint64_t x1 = 0;
    std::uint64_t y0 = 1;
    std::uint64_t y1 = 0;
};
// The centre is column floor(x (W - 1)), row floor(y (H - 1)) with x and y clamped to 0..1 (NaN
// reads as 0); the square reaches floor(radius x the shorter side) pixels to every side (below
// 1 none, above 64 capped at 64; a negative or NaN radius counts as 0).
SampleSquare sample_square(std::uint64_t width, std::uint64_t height, float x, float y,
                           float radius);
// The pixel index of a point, as the centre above (0 for a picture without pixels).
std::uint64_t sample_index(std::uint64_t width, std::uint64_t height, float x, float y);

// The mean red, green and blue of the square (alpha ignored): "luma" the Rec. 709 luma of the
// means floored at 0, sRGB-encoded and clamped to 0..1; "hue" and "sat" from the unclamped means
// (0 for a mean whose largest channel, or whose spread, is below 0.000001); "r", "g", "b" the
// means clamped to 0..1; "luma_linear" the linear luma clamped likewise. All zero for a square
// without pixels. "source" is left empty.
ColorSample sample_pixel_stats(const engine::RgbaImage& picture, float x, float y, float radius);
// The plane's mean over the square clamped to 0..1, as "luma", "r", "g", "b" and "luma_linear";
// "hue" and "sat" 0.
ColorSample sample_plane_mean(const engine::MaskPlane& plane, float x, float y, float radius);
// Either of the two for a node's value (all zero for an empty value).
ColorSample sample_node_value(const engine::NodeValue& value, float x, float y, float radius);

// ---- the picture at a node's input ----

inline constexpr std::string_view kNoMaskChosenText =
    "the Mask row has no mask chosen; choose one under the curve first";

// The value rendered for a tool and the node that made it.
struct ToolInput {
    std::string node_id;
    engine::NodeValue value;
};

// The node whose output a tool reads for that port of that node, by the UI wires: for "out" the
// node itself; for "by" and "ref" the source of the first wire into that port; otherwise (or
// when that finds nothing) the source of the first wire into "in"; else the graph's output node.
// Only nodes of the engine graph count. None when nothing is found.
std::optional<std::string> tool_input_node(const UiGraphWire& ui, const graph::Graph& graph,
                                           std::string_view node_id, std::string_view port);

// That node, chosen on the probe's graph, rendered on the session's executor once what the graph
// plants beside the photograph is planted into the probe (plant_probe_source, once for every later
// render from it; nothing is loaded when no node is chosen); none when nothing feeds the port (for
// "by" the Mask-row text instead); the loaders', the render's or the executor hand-off's text on
// failure.
std::expected<std::optional<ToolInput>, std::string> render_tool_input(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, ProbeSource& probe,
    std::string_view node_id, std::string_view port);

// ---- the colour sampler ----

inline constexpr std::string_view kOriginalSource = "original";

// The geometry-only graph of the frame the user sees: "src" reading the photograph, then a copy
// of each enabled geometry node above the output node (region-render splices left out; the
// graph's first enabled crop put first when none of them is a crop), ids "geometry0", ... Empty
// nodes besides "src" when the frame has no geometry.
UiGraphWire frame_geometry_graph(const UiGraphWire& ui);

// The colour around (x, y): of the picture at the node's port when `curve_node` is given and
// something feeds it ("source" its producer's id), else of the photograph through its frame's
// geometry ("source" "original").
std::expected<ColorSample, std::string> sample_image_point(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, float x, float y,
    float radius, const std::optional<std::string>& curve_node,
    const std::optional<std::string>& input_port);

// ---- curve lookups ----

inline constexpr std::string_view kNothingFeedsText = "nothing feeds the node";
inline constexpr std::string_view kInputNotPictureText = "the node's input is not a picture";
inline constexpr std::string_view kInputEmptyText = "the node's input is empty";
// The lookups the memo keeps (the oldest goes when a third is built).
inline constexpr std::size_t kCurveLookupMemoEntries = 2;

// "no curve lookup named {kind}".
std::string unknown_curve_lookup_text(std::string_view kind);

// The lookup planes of a picture: for "tone" one plane of the tone equaliser's smoothed
// brightness in stops (the axis of its curve); for "around" the recolour node's two surround
// chroma planes. `params` are the node's engine parameters. Throws the engine's MemoryError.
std::vector<std::vector<float>> curve_lookup_planes(std::string_view kind,
                                                    const graph::ParamMap& params,
                                                    const engine::RgbaImage& picture);
// The reading at a pixel index: "tone" (plane value, 0); "around" (hue of (a, b) in degrees in
// 0..360, chroma |(a, b)|).
CurveLookup read_curve_lookup(std::string_view kind, const std::vector<std::vector<float>>& planes,
                              std::uint64_t index);

// The lookup planes for this very picture object and key: from the memo, else built and kept.
// `built` tells which. Throws the engine's MemoryError (nothing kept then).
std::expected<std::shared_ptr<const std::vector<std::vector<float>>>, std::string>
memo_curve_lookup(const std::string& key, std::string_view kind, const graph::ParamMap& params,
                  const engine::SharedImage& picture, bool& built);
// Lookup planes built in this process (a memo miss each).
std::uint64_t curve_lookup_builds();

// The value the node's curve is indexed by at (x, y) of the picture entering it.
std::expected<CurveLookup, std::string> lookup_curve_input(const AppHooks& app,
                                                           const UiGraphWire& ui,
                                                           std::string_view image_id,
                                                           std::string_view node_id, float x,
                                                           float y, std::string_view kind);

// ---- the recolour guard's histogram ----

inline constexpr std::string_view kRecolorMissingText = "Recolor node is missing";

// The neutral-guard histogram of what the recolour node receives ("ref" when it is a picture of
// the "in" picture's size, else "in"); empty when nothing or a mask arrives at "in".
std::expected<std::vector<float>, std::string> recolor_guard_histogram(const AppHooks& app,
                                                                       const UiGraphWire& ui,
                                                                       std::string_view image_id,
                                                                       std::string_view node_id);

}  // namespace tervix::app
