/*
 * Turns a call's arguments into a colour fit for one photograph and writes the answer as JSON. The
 * task reads the arguments, then hands a body to the command runner; that body finds the chart,
 * opens the preview, prepares the graph, renders what feeds the Color Checker, samples and fits,
 * and last looks up the camera. Each step needs the result of earlier ones and passes its error
 * text straight up, so the first failure ends the command. No state is shared between calls:
 * everything travels in the arguments and the result.
 */
#include "app/lib/presets/chart_calibrate.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/library/metadata_record.h"
#include "app/lib/library/session_access.h"
#include "app/lib/presets/chart_files.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/readers/list_args.h"
#include "app/lib/readers/struct_args.h"
#include "base/json_write.h"
#include "engine/executor.h"
#include "engine/params/charts.h"
#include "graph/node.h"

namespace tervix::app {

namespace {

constexpr std::string_view kColorCheckerType = "tervix.color_checker";
constexpr std::string_view kCommand = "chart_calibrate";

std::string arg_error(std::string_view key, std::string_view inner) {
    return invalid_args_text(key, kCommand, inner);
}

// Parses a whole text as an unsigned decimal. "12" gives 12 and "007" gives 7, while "", "-1",
// "12a" and a number beyond 64 bits give none.
std::optional<std::uint64_t> index_of(std::string_view text) {
    std::uint64_t index = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    // from_chars stops quietly at the first character that is no digit, so the end pointer has to
    // be compared as well; without that "12a" would pass as 12.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return index;
}

// Arguments are read one at a time in the order of the argument list, and the first that fails
// decides the error the caller sees.
ArgResult<CalibrationArgs> read_calibration_args(const CallMessage& message) {
    CalibrationArgs args;
    auto graph = ChartCalibrateArgs::read<"graph">(message);
    if (!graph) return std::unexpected(std::move(graph.error()));
    args.graph = std::move(*graph);
    auto image = ChartCalibrateArgs::read<"imageId">(message);
    if (!image) return std::unexpected(std::move(image.error()));
    args.image_id = std::move(*image);
    auto chart = ChartCalibrateArgs::read<"chartId">(message);
    if (!chart) return std::unexpected(std::move(chart.error()));
    args.chart_id = std::move(*chart);
    auto quad = ChartCalibrateArgs::read<"quad">(message);
    if (!quad) return std::unexpected(std::move(quad.error()));
    args.quad = *quad;
    auto nudged = ChartCalibrateArgs::read<"nudged">(message);
    if (!nudged) return std::unexpected(std::move(nudged.error()));
    args.nudged = std::move(*nudged);
    auto excluded = ChartCalibrateArgs::read<"excluded">(message);
    if (!excluded) return std::unexpected(std::move(excluded.error()));
    args.excluded = std::move(*excluded);
    auto set_wb = ChartCalibrateArgs::read<"setWb">(message);
    if (!set_wb) return std::unexpected(std::move(set_wb.error()));
    args.set_wb = *set_wb;
    return args;
}

// Keeps two outcomes apart: a failed look-up is an error, while a photograph without a listed path
// merely has no camera, and the calibration still succeeds.
std::expected<std::optional<std::string>, std::string> photograph_camera(
    const AppHooks& app, const std::string& image_id) {
    auto path = listed_photo_path(app, image_id);
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path) return std::optional<std::string>();
    auto exif = photo_exif_row(app, image_id, **path);
    if (!exif) return std::unexpected(std::move(exif.error()));
    return std::move(exif->camera);
}

// Writes the object by hand because the residuals go out as bare pairs: an entry with index 3 and
// de 1.5 becomes [3,1.5] rather than an object with named fields. The literal pieces carry the
// commas and quotes, so a new field needs its own leading comma.
void append_fit(std::string& out, const engine::ChartFit& fit) {
    out += "{\"temperature\":";
    json::append_json(out, fit.temperature);
    out += ",\"tint\":";
    json::append_json(out, fit.tint);
    out += ",\"exposure\":";
    json::append_json(out, fit.exposure);
    out += ",\"matrix\":";
    json::append_json(out, fit.matrix);
    out += ",\"matrix_is_identity\":";
    json::append_json(out, fit.matrix_is_identity);
    out += ",\"wb_in_matrix\":";
    json::append_json(out, fit.wb_in_matrix);
    out += ",\"residuals\":[";
    for (std::size_t i = 0; i < fit.residuals.size(); ++i) {
        // The comma goes before every pair but the first, so an empty list is written as [].
        if (i > 0) out += ',';
        out += '[';
        json::append_json(out, fit.residuals[i].index);
        out += ',';
        json::append_json(out, fit.residuals[i].de);
        out += ']';
    }
    out += "],\"mean_de\":";
    json::append_json(out, fit.mean_de);
    out += ",\"illuminant\":";
    json::append_json(out, fit.illuminant);
    out += ",\"flagged\":";
    json::append_json(out, fit.flagged);
    out += ",\"fitted\":";
    json::append_json(out, fit.fitted);
    out += ",\"note\":";
    json::append_json(out, fit.note);
    out += '}';
}

}  // namespace

// A value that can't be read at all keeps the reader's own error; one that is JSON but no quad
// gets its reason wrapped under the key "quad".
ArgResult<engine::ChartQuad> command_arg_chart_quad(const ArgumentRequest& request) {
    auto value = command_arg_json_value(request);
    if (!value) return std::unexpected(std::move(value.error()));
    auto quad = read_chart_quad(*value);
    if (!quad) return std::unexpected(arg_error("quad", quad.error().text()));
    return *quad;
}

// The nudges by patch index: the UI keys them by the index in decimal, and a key that is no
// index could never move a patch.
ArgResult<engine::PatchNudges> command_arg_patch_nudges(const ArgumentRequest& request) {
    auto read = command_arg_nudged_points(request);
    if (!read) return std::unexpected(std::move(read.error()));
    engine::PatchNudges nudges;
    for (const auto& [key, centre] : *read) {
        // One bad key refuses the whole argument. Whether the index exists in the chart can't be
        // told here, since the chart isn't loaded yet; calibrate_picture filters that later.
        const auto index = index_of(key);
        if (!index) {
            return std::unexpected(arg_error(
                "nudged", json::invalid_value_message(describe_found(json::JsonValue{key}),
                                                      "a patch index in decimal")));
        }
        // Different texts can name one patch, such as "7" and "07"; the one visited later replaces
        // the earlier.
        nudges[*index] = centre;
    }
    return nudges;
}

}  // namespace tervix::app

namespace tervix::engine {

// Lives in the engine namespace so that argument-dependent lookup finds it through ResidualRecord.
// The quoted names are the keys of each patch object in the answer.
constexpr auto json_fields(std::type_identity<ResidualRecord>) {
    return std::tuple{json::field("index", &ResidualRecord::index),
                      json::field("name", &ResidualRecord::name),
                      json::field("before", &ResidualRecord::before),
                      json::field("after", &ResidualRecord::after),
                      json::field("de", &ResidualRecord::de),
                      json::field("flag", &ResidualRecord::flag)};
}

}  // namespace tervix::engine

namespace tervix::app {

double chart_sample_size(const UiGraphWire& graph) {
    for (const UiNode& node : graph.nodes) {
        // The search ends at the first node of this type, whatever its parameters hold; a later
        // checker is not consulted when "sample" is absent.
        if (node.type != kColorCheckerType) continue;
        const json::JsonValue* sample = ui_param(node.params, "sample");
        if (sample == nullptr) return kDefaultChartSample;
        const json::JsonNumber* number = sample->if_number();
        // A "sample" that is present but no number, such as a text, falls back to the default
        // instead of failing the command.
        return number != nullptr ? number->as_f64() : kDefaultChartSample;
    }
    return kDefaultChartSample;
}

// Looks for the checker before the engine graph is built, so a graph without an enabled one is
// refused before any of that work.
std::expected<engine::SharedImage, std::string> render_color_checker_input(
    const UiGraphWire& graph, const engine::SourceTable& sources) {
    const auto checker = std::ranges::find_if(graph.nodes, [](const UiNode& node) {
        return node.enabled && node.type == kColorCheckerType;
    });
    if (checker == graph.nodes.end())
        return std::unexpected(std::string("switch the Color Checker on first"));
    auto engine_graph = build_engine_graph(graph, graph::engine_node_registry());
    if (!engine_graph) return std::unexpected(std::move(engine_graph.error()));
    // The wire names the upstream node and port, and that output is what gets rendered. The
    // checker itself is not the render target, so its own correction does not enter the samples
    // the new fit is made from.
    const graph::Wire* wire = engine_graph->wire_into(checker->id, "in");
    if (wire == nullptr) return std::unexpected(std::string("the Color Checker has no input"));
    engine::Executor executor;
    auto rendered = engine::render_node_output(executor, *engine_graph,
                                               {wire->from_node, wire->from_port}, sources);
    if (!rendered) return std::unexpected(rendered.error().message());
    const engine::SharedImage* image = engine::as_image(rendered->value);
    // Two cases are refused together: a value that is no image, and an image handle that is empty.
    // Callers may therefore dereference the result without a null check.
    if (image == nullptr || *image == nullptr)
        return std::unexpected(std::string("the Color Checker's input is a mask, not a picture"));
    // `image` points into `rendered`, which ends with this function, so the handle is returned by
    // value.
    return *image;
}

// Works on the picture alone, without the app or the graph. The order matters: nudges move the
// sampling points, exclusions then blank finished samples, and the fit sees only what is left.
std::expected<CalibrationResult, std::string> calibrate_picture(const engine::ChartSpec& chart,
                                                                const engine::RgbaImage& picture,
                                                                const CalibrationArgs& args,
                                                                double sample_size) {
    const std::uint64_t patches = chart.patches.size();
    engine::PatchNudges nudges;
    for (const auto& [index, centre] : args.nudged)
        if (index < patches) nudges.emplace(index, centre);
    auto samples = engine::sample_chart(chart, picture, args.quad, nudges, sample_size);
    if (!samples) return std::unexpected(std::move(samples.error()));
    for (const std::uint64_t index : args.excluded)
        if (index < samples->size()) (*samples)[index].reset();
    // The last argument is the inverse of the user's switch: setWb true is passed as false.
    auto fit = engine::fit_white_balance(chart, *samples, !args.set_wb);
    if (!fit) return std::unexpected(std::move(fit.error()));
    CalibrationResult result;
    // The records are computed from the fit, so this has to come before the fit is moved into the
    // result.
    result.patches = engine::residual_records(chart, *samples, *fit);
    result.fit = std::move(*fit);
    return result;
}

// Runs the cheap refusals first: an unknown chart id ends the command before the photograph's
// preview is opened. The steps after that depend on each other, from the develop options to the
// finished picture.
std::expected<CalibrationResult, std::string> chart_calibrate_blocking(
    const AppHooks& app, const CalibrationArgs& args) {
    auto folder = charts_dir(app);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto file = find_chart(*folder, args.chart_id, engine_builtin_chart_texts());
    if (!file) return std::unexpected(fmt::format("unknown chart {}", args.chart_id));
    const engine::ChartSpec chart = engine::chart_spec_of(std::move(*file));

    // The preview is opened with the options derived from the graph itself, so they have to be
    // worked out before it.
    const SourceDevelopOptions options = source_develop_options(args.graph);
    auto preview = open_preview_source(app, args.image_id, options, kCalibrationPreviewEdge);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const engine::RgbaImage& source = **preview;
    // The scale needs the size the preview really came out at, so it can't be computed before the
    // preview is open.
    const double scale = render_scale(app, args.image_id, args.graph, source.width, source.height);

    // The photograph is planted under its source nodes with the preview's stamp.
    auto prepared = region_graph(app, args.graph, args.image_id, *preview, scale);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Graph and values come from the same preparation and belong together: the values are the
    // sources the prepared graph is rendered with.
    auto picture = render_color_checker_input(prepared->graph, prepared->values);
    if (!picture) return std::unexpected(std::move(picture.error()));

    auto result = calibrate_picture(chart, **picture, args, chart_sample_size(args.graph));
    if (!result) return std::unexpected(std::move(result.error()));
    // The camera is looked up only after a successful fit, yet an error here still discards the
    // fit; a photograph that simply has no camera on record does not.
    auto camera = photograph_camera(app, args.image_id);
    if (!camera) return std::unexpected(std::move(camera.error()));
    result->camera = std::move(*camera);
    return result;
}

// Joins the hand-written fit with the patch records and the camera. Patches go through the field
// list declared for ResidualRecord, so renaming a key there changes this answer.
std::string write_calibration(const CalibrationResult& result) {
    std::string out = "{\"fit\":";
    append_fit(out, result.fit);
    out += ",\"patches\":";
    json::append_json(out, result.patches);
    out += ",\"camera\":";
    json::append_json(out, result.camera);
    out += '}';
    return out;
}

CommandTask task_chart_calibrate(CallMessage message) {
    auto args = read_calibration_args(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    // The body owns the arguments and its own copy of the app handle, so it does not refer back to
    // `message` while it runs. The arguments are moved out here and must not be used afterwards.
    auto body = [app = message.app, args = std::move(*args)]() -> CommandResult {
        auto result = chart_calibrate_blocking(*app, args);
        if (!result) return std::unexpected(std::move(result.error()));
        return CommandValue::json(write_calibration(*result));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
