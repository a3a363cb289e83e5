// Calibration from a photographed colour chart: the picture the graph's Color Checker node
// receives is rendered at the preview size, every patch under the user's four-corner quad is
// sampled, and white balance, exposure and a 3x3 colour matrix are fitted to the chart's
// published colours. Reads the graph, the photograph and the chart; writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/readers/list_args.h"
#include "engine/charts.h"
#include "engine/node_value.h"

namespace tervix::app {

// The calibration renders at this preview edge, never at full resolution.
inline constexpr std::uint64_t kCalibrationPreviewEdge = 2048;
// The sampled disc's diameter in percent of a patch cell when the node does not say.
inline constexpr double kDefaultChartSample = 40.0;

struct CalibrationArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string chart_id;
    engine::ChartQuad quad{};
    engine::PatchNudges nudged;
    std::vector<std::uint64_t> excluded;
    bool set_wb = true;
};

struct CalibrationResult {
    engine::ChartFit fit;
    std::vector<engine::ResidualRecord> patches;
    std::optional<std::string> camera;
};

// The "sample" parameter of the graph's first Color Checker node, enabled or not: any JSON number
// as a double, else the default.
double chart_sample_size(const UiGraphWire& graph);

// The picture wired into the first enabled Color Checker node's "in", rendered with the planted
// sources: "switch the Color Checker on first", "the Color Checker has no input", "the Color
// Checker's input is a mask, not a picture", or the graph build's or the engine's text.
std::expected<engine::SharedImage, std::string> render_color_checker_input(
    const UiGraphWire& graph, const engine::SourceTable& sources);

// Samples, exclusions and the fit over a rendered picture: nudges of indices that are no patch of
// the chart are ignored, excluded patches count as unsampled; the fit's refusals.
std::expected<CalibrationResult, std::string> calibrate_picture(const engine::ChartSpec& chart,
                                                                const engine::RgbaImage& picture,
                                                                const CalibrationArgs& args,
                                                                double sample_size);

// The whole command body: chart, preview source, prepared graph, render, fit and the camera.
std::expected<CalibrationResult, std::string> chart_calibrate_blocking(const AppHooks& app,
                                                                       const CalibrationArgs& args);

std::string write_calibration(const CalibrationResult& result);

// The chart's corners ("quad") and the moved patch centres by patch index in decimal ("nudged"),
// read from the argument with their reasons in the invalid-args text.
ArgResult<engine::ChartQuad> command_arg_chart_quad(const ArgumentRequest& request);
ArgResult<engine::PatchNudges> command_arg_patch_nudges(const ArgumentRequest& request);
template <>
inline constexpr std::string_view kArgTypeName<engine::ChartQuad> = "ChartQuad";
template <>
inline constexpr std::string_view kArgTypeShape<engine::ChartQuad> =
    "the chart's four corners [[x, y], [x, y], [x, y], [x, y]] (f64)";
template <>
inline constexpr std::string_view kArgTypeName<engine::PatchNudges> = "PatchNudges";
template <>
inline constexpr std::string_view kArgTypeShape<engine::PatchNudges> =
    "the patches moved by hand: {patch index (text of a whole number): [x, y] (f64)}";
using ChartCalibrateArgs =
    ArgList<Arg<"graph", &parse_graph_arg>, Arg<"imageId", &command_arg_string>,
            Arg<"chartId", &command_arg_string>, Arg<"quad", &command_arg_chart_quad>,
            Arg<"nudged", &command_arg_patch_nudges>, Arg<"excluded", &with_arg<&read_index_list>>,
            Arg<"setWb", &command_arg_bool>>;
CommandTask task_chart_calibrate(CallMessage message);

}  // namespace tervix::app
