// The editor's analysis probes as commands: the colour under the pointer (`sample_image`), the
// recolour guard's chroma histogram (`chroma_histogram`), the tone equaliser's and the recolour
// node's curve positions (`curve_lookup`), zone placement (`place_zone`), the noise estimate
// (`estimate_noise`), the gamut report (`gamut_report`), region select (`region_select`) and the
// Inspect tool's pixel trace (`trace_pixel`). Each reads its arguments in the order below; all
// but `region_select` then wait for the render gate and hold it for the whole body, which runs on
// the blocking pool. No probe changes the catalog or the graph.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/readers/list_args.h"

namespace tervix::app {

// ---- arguments, in reading order ----

struct SampleImageArgs {  // graph, imageId, x, y, radius, curveNode?, inputPort?
    UiGraphWire graph;
    std::string image_id;
    float x = 0;
    float y = 0;
    float radius = 0;
    std::optional<std::string> curve_node;
    std::optional<std::string> input_port;
};
struct ChromaHistogramArgs {  // graph, imageId, node
    UiGraphWire graph;
    std::string image_id;
    std::string node;
};
struct CurveLookupArgs {  // graph, imageId, node, x, y, kind
    UiGraphWire graph;
    std::string image_id;
    std::string node;
    float x = 0;
    float y = 0;
    std::string kind;
};
struct PlaceZoneArgs {  // graph, imageId, spots
    UiGraphWire graph;
    std::string image_id;
    std::vector<ZoneSpot> spots;
};
struct PhotoGraphArgs {  // graph, imageId: estimate_noise, gamut_report
    UiGraphWire graph;
    std::string image_id;
};
struct RegionSelectArgs {  // imageId, x, y, tolerance, grid?
    std::string image_id;
    double x = 0;
    double y = 0;
    double tolerance = 0;
    std::optional<std::uint32_t> grid;
};
struct TracePixelArgs {  // graph, imageId, x, y, previewEdge?
    UiGraphWire graph;
    std::string image_id;
    float x = 0;
    float y = 0;
    std::optional<std::uint64_t> preview_edge;
};

// A list of zone spots, each an object {x, y, target} or an array of those three numbers, at
// most kMaxListItems; the reader's reason inside the frame's wrapper otherwise.
ArgResult<std::vector<ZoneSpot>> command_arg_zone_spots(const ArgumentRequest& request);
template <>
inline constexpr std::string_view kArgTypeName<std::vector<ZoneSpot>> = "ZoneSpot[]";
template <>
inline constexpr std::string_view kArgTypeShape<std::vector<ZoneSpot>> =
    "a list of spots, each {x: f32, y: f32, target: f32} or [x, y, target]";

std::span<const ArgField<SampleImageArgs>> sample_image_arg_fields();
std::span<const ArgField<ChromaHistogramArgs>> chroma_histogram_arg_fields();
std::span<const ArgField<CurveLookupArgs>> curve_lookup_arg_fields();
std::span<const ArgField<PlaceZoneArgs>> place_zone_arg_fields();
std::span<const ArgField<PhotoGraphArgs>> photo_graph_arg_fields();
std::span<const ArgField<RegionSelectArgs>> region_select_arg_fields();
std::span<const ArgField<TracePixelArgs>> trace_pixel_arg_fields();

// ---- commands ----

CommandTask task_sample_image(CallMessage message);
CommandTask task_chroma_histogram(CallMessage message);
CommandTask task_curve_lookup(CallMessage message);
CommandTask task_place_zone(CallMessage message);
CommandTask task_estimate_noise(CallMessage message);
CommandTask task_gamut_report(CallMessage message);
CommandTask task_region_select(CallMessage message);
CommandTask task_trace_pixel(CallMessage message);

}  // namespace tervix::app
