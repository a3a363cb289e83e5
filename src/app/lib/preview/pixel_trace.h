// The Inspect tool's pixel trace: one clicked point followed node by node along the main chain of
// the edit graph over the photograph's preview source, each node's colour before and after it,
// how much its mask lets through there and whether it moves pixels. The point is carried back
// from the output through every enabled geometry node, so each node is sampled where the point
// lies in its own picture; a point that a geometry node pulls in from outside its input leaves
// the rows before it without samples.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/probe_source.h"
#include "engine/executor.h"
#include "engine/node_value.h"

namespace tervix::app {

// The sampled square's half side as a share of the picture's shorter side.
inline constexpr float kTraceRadius = 0.002f;

// True for the six node types that move pixels: transform, grid and shape warps, crop and rotate,
// perspective, lens correction.
bool is_moving_type(std::string_view type);

// The colour of a value around the point: means of a picture (luma as the colour sampler's), or
// the mean of a mask in all four.
TraceColor trace_color(const engine::NodeValue& value, float x, float y);

// One row per main-chain node the UI graph holds, source side first, rendered on `executor`
// over the probe's source. The point (normalised, in the output picture) is carried back from the
// output through each enabled geometry node, by rendering that node's input and mapping the point
// into it; a render that fails leaves the point lost for every node before it (silently), a
// mapping that fails also sends the warning "Inspect: the points before {id} could not be traced:
// {error}". Each node is then rendered once and sampled where its point lies: "input" is the
// previous node's output (null for the first row), "coverage" the node's mask there.
std::vector<TraceStep> trace_pixel_through_chain(const AppHooks& app, const UiGraphWire& ui,
                                                 float x, float y, engine::Executor& executor,
                                                 const ProbeSource& probe);

// The body: the photograph at the preview edge (2048 when absent, else clamped to 512..4096),
// traced on the session's executor; the opener's, the builder's or the hand-off's text.
std::expected<std::vector<TraceStep>, std::string> trace_pixel_blocking(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, float x, float y,
    std::optional<std::uint64_t> preview_edge);

}  // namespace tervix::app
