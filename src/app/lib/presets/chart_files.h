// The user's colour-chart files: JSON texts in the charts folder, one per chart, named by the
// chart's id. Saving, exporting, listing, finding (built-in charts first) and importing them.
// A user chart never shadows a built-in one: its id may not be a built-in chart's.
//
// The built-in charts are given by their text lookup (engine::BuiltinChartText), so that these
// steps serve with the engine's own table and with any other a caller hands in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/results_library.h"
#include "engine/params/charts.h"

namespace tervix::app {

// A chart file larger than this is refused before it is read.
inline constexpr std::uint64_t kChartFileMaxBytes = 4ull << 20;

// The engine's own built-in chart texts as a lookup.
const engine::BuiltinChartText& engine_builtin_chart_texts();

// The built-in chart of that id (its text resolved), or none.
std::optional<engine::ChartFile> builtin_chart_of(const engine::BuiltinChartText& builtin,
                                                  std::string_view id);

// The file a user chart is kept in: "{sanitized id}.json" in the charts folder.
std::filesystem::path user_chart_path(const std::filesystem::path& charts_folder,
                                      std::string_view id);

// Reads a chart text (the chart reader's refusals), refuses a built-in chart's id ("{id} is a
// built-in chart: pick another name") and stores the text unchanged as the chart's file,
// replacing an older one. Answers the resolved chart.
std::expected<engine::ChartFile, std::string> save_chart_file(
    const std::filesystem::path& charts_folder, std::string_view text,
    const engine::BuiltinChartText& builtin);

// Writes a built-in chart's text, or a user chart's file, to `target` (its folders made);
// "no chart named {id}" when the id names neither, the JSON reader's text when the stored file
// no longer reads as JSON.
std::expected<void, std::string> export_chart_file(const std::filesystem::path& charts_folder,
                                                   std::string_view id,
                                                   const std::filesystem::path& target,
                                                   const engine::BuiltinChartText& builtin);

// The charts of the folder's ".json" files (not its sub-folders), sorted by name byte-wise;
// files that cannot be read or resolved, and charts with a built-in id, are left out.
std::vector<engine::ChartFile> list_user_charts(const std::filesystem::path& charts_folder,
                                                const engine::BuiltinChartText& builtin);

// The built-in chart of the id, else the first listed user chart with exactly that id.
std::optional<engine::ChartFile> find_chart(const std::filesystem::path& charts_folder,
                                            std::string_view id,
                                            const engine::BuiltinChartText& builtin);

// Saves each chosen file as a user chart; each failure is a [file name, reason] entry and the
// others still import. "imported" holds the saved charts' names.
ImportFilesResult import_chart_files(const std::filesystem::path& charts_folder,
                                     std::span<const std::filesystem::path> files,
                                     const engine::BuiltinChartText& builtin);

}  // namespace tervix::app
