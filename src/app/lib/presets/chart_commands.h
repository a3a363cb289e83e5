// The chart panel's four commands: list the charts the calibration can use (built-in first),
// save a chart the chart editor built, import chart files picked in the dialog and export one
// chart's file. The texts are stored and exported exactly as received; only their parsed form is
// checked.
#pragma once

#include <string>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "engine/charts.h"

namespace tervix::app {

inline constexpr std::string_view kChartFilterName = "Tervix chart";

// The built-in charts, then the charts folder's user charts sorted by name; the built-ins alone
// when the folder cannot be told.
std::vector<engine::Chart> chart_defs_blocking(const AppHooks& app);

// The chart records as the interface reads them.
std::string write_chart(const engine::Chart& chart);
std::string write_charts(const std::vector<engine::Chart>& charts);
// The palette entries: "key", "name", "lab", "rgb", "neutral", "chart".
std::string write_chart_palette(const std::vector<engine::PaletteEntry>& entries);

CommandTask task_chart_defs(CallMessage message);
using ChartSaveArgs = ArgList<Arg<"json", &command_arg_string>>;
CommandTask task_chart_save(CallMessage message);
CommandTask task_chart_import(CallMessage message);
using ChartExportArgs = ArgList<Arg<"id", &command_arg_path>, Arg<"name", &command_arg_path>>;
CommandTask task_chart_export(CallMessage message);

}  // namespace tervix::app
