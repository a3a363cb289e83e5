/*
 * Answers the commands that measure a photograph or its graph: colour samples, histograms, curve
 * positions, zones, noise, gamut, pixel traces and region selections. A table of fields turns the
 * message into an argument struct, a worker function measures, and a writer makes the result text.
 * All but one of the commands go through gated_probe, which holds the render gate for the whole
 * measurement, so they take turns with its other holders. Region selection goes straight to the
 * pool instead. The noise estimate is worked out here; the other commands call workers from the
 * preview headers.
 */
#include "app/lib/preview/probes.h"

#include <utility>

#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/frame/slots.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/preview/gamut_report.h"
#include "app/lib/preview/pixel_trace.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/region_select.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/tool_input.h"
#include "app/lib/preview/zone_placement.h"
#include "engine/noise_level.h"

namespace tervix::app {
namespace {

// A row binds a struct member, the reader for its type and the key under which the value arrives,
// so a new argument needs both a member and a row.
constexpr ArgField<SampleImageArgs> kSampleFields[] = {
    arg_field<&SampleImageArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&SampleImageArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&SampleImageArgs::x, &command_arg_f32>("x"),
    arg_field<&SampleImageArgs::y, &command_arg_f32>("y"),
    arg_field<&SampleImageArgs::radius, &command_arg_f32>("radius"),
    optional_arg_field<&SampleImageArgs::curve_node, &command_arg_string>("curveNode"),
    optional_arg_field<&SampleImageArgs::input_port, &command_arg_string>("inputPort"),
};
constexpr ArgField<ChromaHistogramArgs> kHistogramFields[] = {
    arg_field<&ChromaHistogramArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&ChromaHistogramArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&ChromaHistogramArgs::node, &command_arg_string>("node"),
};
// kind is read as plain text and gets its meaning in lookup_curve_input, so an unknown word is not
// turned away while the arguments are read.
constexpr ArgField<CurveLookupArgs> kLookupFields[] = {
    arg_field<&CurveLookupArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&CurveLookupArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&CurveLookupArgs::node, &command_arg_string>("node"),
    arg_field<&CurveLookupArgs::x, &command_arg_f32>("x"),
    arg_field<&CurveLookupArgs::y, &command_arg_f32>("y"),
    arg_field<&CurveLookupArgs::kind, &command_arg_string>("kind"),
};
// The spots are a list of records, so they need a reader of their own instead of one for a single
// value.
constexpr ArgField<PlaceZoneArgs> kZoneFields[] = {
    arg_field<&PlaceZoneArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&PlaceZoneArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&PlaceZoneArgs::spots, &command_arg_zone_spots>("spots"),
};
// Shared by the noise estimate and the gamut report; a field added here reaches both commands.
constexpr ArgField<PhotoGraphArgs> kPhotoFields[] = {
    arg_field<&PhotoGraphArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&PhotoGraphArgs::image_id, &command_arg_string>("imageId"),
};
// No graph is read: the selection works from the image id alone. The position is read as f64,
// while the gated probes read theirs as f32.
constexpr ArgField<RegionSelectArgs> kRegionFields[] = {
    arg_field<&RegionSelectArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&RegionSelectArgs::x, &command_arg_f64>("x"),
    arg_field<&RegionSelectArgs::y, &command_arg_f64>("y"),
    arg_field<&RegionSelectArgs::tolerance, &command_arg_f64>("tolerance"),
    optional_arg_field<&RegionSelectArgs::grid, &command_arg_u32>("grid"),
};
constexpr ArgField<TracePixelArgs> kTraceFields[] = {
    arg_field<&TracePixelArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&TracePixelArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&TracePixelArgs::x, &command_arg_f32>("x"),
    arg_field<&TracePixelArgs::y, &command_arg_f32>("y"),
    optional_arg_field<&TracePixelArgs::preview_edge, &command_arg_u64>("previewEdge"),
};

// A probe that waits for the render gate: the arguments read first, the gate awaited, then the
// body on the blocking pool with the gate parked in the thread's slot until it ends.
template <class Args, class Run, class Write>
CommandTask gated_probe(CallMessage message, std::span<const ArgField<Args>> fields, Run run,
                        Write write) {
    // Read before the gate is asked for, so a malformed call is answered without waiting behind a
    // render.
    auto args = read_command_args(message, fields);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto waiting = lock_render_gate();
    // The wait suspends the coroutine and blocks no thread; from here on the guard holds the gate.
    RenderGate::Guard gate = co_await std::move(waiting);
    // Mutable because the guard is moved out of the closure when the body runs, which also makes
    // the body good for one run. The closure owns the arguments and the guard, so they do not
    // depend on the coroutine's locals.
    auto body = [app = message.app, args = std::move(*args), gate = std::move(gate), run,
                 write]() mutable -> CommandResult {
        // The scope is a local of the body, so it outlives the return expression below: measuring
        // and writing are both finished before the gate is given up, also when the measurement
        // fails.
        const RenderGateSlotScope slot(std::move(gate));
        (void)take_failure_kind({});
        // The writer's parameter has to match the value that `run` yields: the ColorSample from
        // sample_image_point goes to write_record<ColorSample>.
        return answer_with(run(*app, args), write);
    };
    // The guard has already moved into the body, so the coroutine waits for the answer without
    // holding the gate itself.
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Callers name the type, as in write_record<ColorSample>, so that gated_probe receives an ordinary
// function pointer.
template <class T>
std::string write_record(T record) {
    return write_result(record);
}

// For answers that are plain lists. The vector is taken by value and moved on, so a temporary is
// handed through without copying its elements.
template <class T>
std::string write_values(std::vector<T> values) {
    return write_command_result(std::move(values));
}

// The luma and chroma noise of the photograph's 2048 preview source as decoded (the graph's
// image-source develop options; no other node plays a part).
std::expected<NoiseEstimate, std::string> estimate_noise_blocking(const AppHooks& app,
                                                                  const UiGraphWire& ui,
                                                                  std::string_view image_id) {
    // The edge is fixed, so the figures do not depend on the preview size in use. The opened
    // source is all that is needed: no engine graph is built and no executor taken.
    auto source =
        open_preview_source(app, image_id, source_develop_options(ui), kDefaultPreviewEdge);
    if (!source) return std::unexpected(std::move(source.error()));
    // The first star opens the expected, the second the shared picture inside it.
    const engine::NoiseLevels levels = engine::estimate_noise_levels(**source);
    return NoiseEstimate{levels.luma, levels.chroma};
}

}  // namespace

// kZoneFields names this function as its reader, so the signature has to stay that of the other
// argument readers.
ArgResult<std::vector<ZoneSpot>> command_arg_zone_spots(const ArgumentRequest& request) {
    return command_arg_with(request, read_zone_spots);
}

// This and the accessors below return views of tables that live as long as the program, so a span
// may be kept. The tables have internal linkage, which makes these functions the way to reach them
// from other sources.
std::span<const ArgField<SampleImageArgs>> sample_image_arg_fields() {
    return kSampleFields;
}
std::span<const ArgField<ChromaHistogramArgs>> chroma_histogram_arg_fields() {
    return kHistogramFields;
}
std::span<const ArgField<CurveLookupArgs>> curve_lookup_arg_fields() {
    return kLookupFields;
}
std::span<const ArgField<PlaceZoneArgs>> place_zone_arg_fields() {
    return kZoneFields;
}
std::span<const ArgField<PhotoGraphArgs>> photo_graph_arg_fields() {
    return kPhotoFields;
}
std::span<const ArgField<RegionSelectArgs>> region_select_arg_fields() {
    return kRegionFields;
}
std::span<const ArgField<TracePixelArgs>> trace_pixel_arg_fields() {
    return kTraceFields;
}

CommandTask task_sample_image(CallMessage message) {
    return gated_probe(
        std::move(message), sample_image_arg_fields(),
        [](const AppHooks& app, const SampleImageArgs& a) {
            // The curve node and the input port may be absent and are passed on as they are, so
            // sample_image_point has to handle both cases.
            return sample_image_point(app, a.graph, a.image_id, a.x, a.y, a.radius, a.curve_node,
                                      a.input_port);
        },
        &write_record<ColorSample>);
}

// The answer is a bare list of floats with no record around it, so their order carries the
// meaning.
CommandTask task_chroma_histogram(CallMessage message) {
    return gated_probe(
        std::move(message), chroma_histogram_arg_fields(),
        [](const AppHooks& app, const ChromaHistogramArgs& a) {
            return recolor_guard_histogram(app, a.graph, a.image_id, a.node);
        },
        &write_values<float>);
}

CommandTask task_curve_lookup(CallMessage message) {
    return gated_probe(
        std::move(message), curve_lookup_arg_fields(),
        [](const AppHooks& app, const CurveLookupArgs& a) {
            return lookup_curve_input(app, a.graph, a.image_id, a.node, a.x, a.y, a.kind);
        },
        &write_record<CurveLookup>);
}

// All spots go into one call and come back as one ZonePlacement, so the command waits for the gate
// once however many spots it brings.
CommandTask task_place_zone(CallMessage message) {
    return gated_probe(
        std::move(message), place_zone_arg_fields(),
        [](const AppHooks& app, const PlaceZoneArgs& a) {
            return place_tone_spots(app, a.graph, a.image_id, a.spots);
        },
        &write_record<ZonePlacement>);
}

// The whole graph is parsed although the estimate takes nothing from it but the develop options.
CommandTask task_estimate_noise(CallMessage message) {
    return gated_probe(
        std::move(message), photo_graph_arg_fields(),
        [](const AppHooks& app, const PhotoGraphArgs& a) {
            return estimate_noise_blocking(app, a.graph, a.image_id);
        },
        &write_record<NoiseEstimate>);
}

CommandTask task_gamut_report(CallMessage message) {
    return gated_probe(
        std::move(message), photo_graph_arg_fields(),
        [](const AppHooks& app, const PhotoGraphArgs& a) {
            return gamut_report_blocking(app, a.graph, a.image_id);
        },
        &write_record<GamutReport>);
}

// An absent previewEdge is handed on unset, so the edge to use is settled in trace_pixel_blocking.
// The answer is a list of steps, hence the list writer.
CommandTask task_trace_pixel(CallMessage message) {
    return gated_probe(
        std::move(message), trace_pixel_arg_fields(),
        [](const AppHooks& app, const TracePixelArgs& a) {
            return trace_pixel_blocking(app, a.graph, a.image_id, a.x, a.y, a.preview_edge);
        },
        &write_values<TraceStep>);
}

// No gate: a click is answered while a preview renders.
CommandTask task_region_select(CallMessage message) {
    // Read while the message is still whole, since it is moved into pool_command below.
    auto args = read_command_args(message, region_select_arg_fields());
    // This function is not a coroutine, so it cannot co_return the error as gated_probe does;
    // queued_error supplies a task that carries it.
    if (!args) return queued_error(std::move(args.error()));
    // The closure owns its arguments because the work runs on the pool and may outlast this call.
    return pool_command(
        std::move(message),
        [args = std::move(*args)](const AppHooks& app) {
            return region_select_blocking(app, args.image_id, args.x, args.y, args.tolerance,
                                          args.grid);
        },
        &write_values<std::uint8_t>);
}

}  // namespace tervix::app
