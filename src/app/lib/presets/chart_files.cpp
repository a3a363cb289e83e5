/*
 * Keeps the user's charts as JSON texts in a folder and merges them with the built-in charts that
 * a caller's lookup supplies. A text coming in is resolved by the engine first, then its id is
 * checked against the built-in charts, and only then are its bytes stored as received. Listing
 * reads the folder afresh on each call and resolves the texts again, since no state is kept
 * between calls. Finding builds on the listing, and importing is a save for each picked file.
 */
#include "app/lib/presets/chart_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "app/lib/frame/names.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/list_orders.h"
#include "base/json.h"
#include "base/text.h"
#include "catalog/path_text.h"
#include "engine/charts.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Stores a chart text that must read as JSON, through a temporary sibling and a rename.
std::expected<void, std::string> write_json_text_file(const fs::path& target,
                                                      std::string_view text) {
    // The parsed value is used for this check alone and then dropped; the bytes written are those
    // of `text`, with spacing and member order untouched.
    if (auto checked = json::parse_json_value(text); !checked) {
        return std::unexpected(fmt::format("{}: {}", target.string(), checked.error().text()));
    }
    return write_text_file_atomic(target, text);
}

}  // namespace

// The static local is set up on the first call and lives as long as the program, so callers may
// keep the reference.
const engine::BuiltinChartText& engine_builtin_chart_texts() {
    static const engine::BuiltinChartText lookup = &engine::builtin_chart_text;
    return lookup;
}

// An empty lookup, an unknown id and a text that does not resolve all give none, so callers cannot
// tell the three apart.
std::optional<engine::ChartFile> builtin_chart_of(const engine::BuiltinChartText& builtin,
                                                  std::string_view id) {
    if (!builtin) return std::nullopt;
    const auto text = builtin(id);
    if (!text) return std::nullopt;
    auto chart = engine::resolve_chart_file(*text, builtin);
    if (!chart) return std::nullopt;
    return std::move(*chart);
}

// Saving and exporting both build the path here, so the two agree on the file name for an id,
// whatever sanitizing does to it.
fs::path user_chart_path(const fs::path& charts_folder, std::string_view id) {
    return charts_folder / (sanitized_export_name(id) + ".json");
}

std::expected<engine::ChartFile, std::string> save_chart_file(
    const fs::path& charts_folder, std::string_view text, const engine::BuiltinChartText& builtin) {
    // The id is part of the text, so the chart must be resolved before the built-in check and the
    // file name can use it. Both refusals come before the folder is made, so a refused text leaves
    // nothing on disk.
    auto chart = engine::resolve_chart_file(text, builtin);
    if (!chart) return std::unexpected(std::move(chart.error()));
    if (builtin_chart_of(builtin, chart->id)) {
        return std::unexpected(fmt::format("{} is a built-in chart: pick another name",
                                           base::clip_for_message(chart->id)));
    }
    std::error_code ec;
    fs::create_directories(charts_folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    if (auto written = write_json_text_file(user_chart_path(charts_folder, chart->id), text);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    return std::move(*chart);
}

std::expected<void, std::string> export_chart_file(const fs::path& charts_folder,
                                                   std::string_view id, const fs::path& target,
                                                   const engine::BuiltinChartText& builtin) {
    std::string text;
    // The built-in text is taken straight from the lookup, without resolving it, and wins over a
    // stored file.
    if (const auto embedded = builtin ? builtin(id) : std::nullopt) {
        text = std::string(*embedded);
    } else {
        auto stored =
            read_text_file_bounded(user_chart_path(charts_folder, id), kChartFileMaxBytes, "chart");
        if (!stored) {
            return std::unexpected(fmt::format("no chart named {}", base::clip_for_message(id)));
        }
        text = std::move(*stored);
    }
    // A bare name such as "chart.json" has no folder part, so there is nothing to make.
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
    }
    return write_json_text_file(target, text);
}

std::vector<engine::ChartFile> list_user_charts(const fs::path& charts_folder,
                                                const engine::BuiltinChartText& builtin) {
    std::vector<engine::ChartFile> charts;
    std::error_code ec;
    fs::directory_iterator it(charts_folder, ec);
    // A folder that cannot be opened, for instance because no chart was saved yet, counts as
    // having no charts.
    if (ec) return charts;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The comparison is case-sensitive: "a.json" is read, "a.JSON" is passed over.
        if (it->path().extension() != ".json") continue;
        auto text = read_text_file_bounded(it->path(), kChartFileMaxBytes, "chart");
        if (!text) continue;
        auto chart = engine::resolve_chart_file(*text, builtin);
        // Saving already refuses built-in ids, but a file can reach the folder by other means, so
        // the rule is applied again here.
        if (!chart || builtin_chart_of(builtin, chart->id)) continue;
        charts.push_back(std::move(*chart));
    }
    sort_chart_defs(charts);
    return charts;
}

std::optional<engine::ChartFile> find_chart(const fs::path& charts_folder, std::string_view id,
                                            const engine::BuiltinChartText& builtin) {
    if (auto chart = builtin_chart_of(builtin, id)) return chart;
    // The match is on the id inside each text, not on the file name. The list belongs to this loop
    // alone, so the match can be moved out of it.
    for (engine::ChartFile& chart : list_user_charts(charts_folder, builtin)) {
        if (chart.id == id) return std::move(chart);
    }
    return std::nullopt;
}

ImportFilesResult import_chart_files(const fs::path& charts_folder, std::span<const fs::path> files,
                                     const engine::BuiltinChartText& builtin) {
    ImportFilesResult result;
    for (const fs::path& file : files) {
        // A path that ends in a separator has no file name, so the failure entry gets a
        // placeholder label.
        const std::string label =
            file.has_filename() ? catalog::path_text(file.filename()) : std::string("<file>");
        auto text = read_text_file_bounded(file, kChartFileMaxBytes, "chart");
        if (!text) {
            result.failed.push_back({label, std::move(text.error())});
            continue;
        }
        // Going through the ordinary save applies the same refusals. When two picked files carry
        // one id, the later one replaces the earlier one's file, and both names are reported as
        // imported.
        auto saved = save_chart_file(charts_folder, *text, builtin);
        if (!saved) {
            result.failed.push_back({label, std::move(saved.error())});
            continue;
        }
        result.imported.push_back(std::move(saved->name));
    }
    return result;
}

}  // namespace tervix::app
