/*
 * Answers the chart commands that list, save, import and export charts, and turns charts and
 * palette entries into JSON. Each task gathers its arguments or dialog request first and puts the
 * disk and dialog work in a body for the command runner. The bodies look up the charts folder when
 * they need it and pass the built-in chart texts along to the chart file routines. Listing is the
 * forgiving one: it falls back to the built-in charts where the others return an error.
 */
#include "app/lib/presets/chart_commands.h"

#include <fmt/core.h>

#include <filesystem>
#include <span>
#include <utility>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/picked_imports.h"
#include "app/lib/presets/chart_files.h"
#include "app/lib/presets/preset_commands.h"
#include "base/json_write.h"
#include "engine/params/charts.h"

namespace tervix::engine {

// These field lists sit in the engine namespace so that argument-dependent lookup finds them by
// type; Chart's list relies on this one for its patches. The quoted names are the keys the UI
// receives.
constexpr auto json_fields(std::type_identity<ChartPatch>) {
    return std::tuple{json::field("name", &ChartPatch::name), json::field("rgb", &ChartPatch::rgb),
                      json::field("target", &ChartPatch::target)};
}

constexpr auto json_fields(std::type_identity<Chart>) {
    return std::tuple{json::field("id", &Chart::id),
                      json::field("name", &Chart::name),
                      json::field("rows", &Chart::rows),
                      json::field("cols", &Chart::cols),
                      json::field("neutrals", &Chart::neutrals),
                      json::field("skin", &Chart::skin),
                      json::field("patches", &Chart::patches)};
}

constexpr auto json_fields(std::type_identity<PaletteEntry>) {
    return std::tuple{
        json::field("key", &PaletteEntry::key),         json::field("name", &PaletteEntry::name),
        json::field("lab", &PaletteEntry::lab),         json::field("rgb", &PaletteEntry::rgb),
        json::field("neutral", &PaletteEntry::neutral), json::field("chart", &PaletteEntry::chart)};
}

}  // namespace tervix::engine

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Gives the chart import the two-argument shape that import_picked_files is handed as a function
// pointer, by filling in the built-in chart texts.
ImportFilesResult store_chart_files(const fs::path& folder, std::span<const fs::path> files) {
    return import_chart_files(folder, files, engine_builtin_chart_texts());
}

shell::DialogFilter chart_filter() {
    return {std::string(kChartFilterName), {"json"}};
}

}  // namespace

std::string write_chart(const engine::Chart& chart) {
    return json::write_json_text(chart);
}

std::string write_charts(const std::vector<engine::Chart>& charts) {
    return json::write_json_text(charts);
}

std::string write_chart_palette(const std::vector<engine::PaletteEntry>& entries) {
    return json::write_json_text(entries);
}

// Built-in charts come first and the user's follow. When the charts folder can't be had, the list
// ends after the built-in ones and no error is reported.
std::vector<engine::Chart> chart_defs_blocking(const AppHooks& app) {
    std::vector<engine::Chart> charts = engine::list_builtin_charts();
    auto folder = charts_dir(app);
    if (!folder) return charts;
    for (engine::ChartFile& file : list_user_charts(*folder, engine_builtin_chart_texts()))
        charts.push_back(engine::Chart::from_file(engine::chart_spec_of(std::move(file))));
    return charts;
}

CommandTask task_chart_defs(CallMessage message) {
    // The app handle is kept in a local because it is needed twice: in the body, and after the
    // wait for the log line.
    auto app = message.app;
    auto running = run_command_body([app]() -> CommandResult {
        return CommandValue::json(write_charts(chart_defs_blocking(*app)));
    });
    CommandResult answer = co_await std::move(running);
    // The body itself has no error path, so a failed answer comes from the running of it. The
    // failure is logged and the caller still gets a usable list.
    if (answer) co_return answer;
    console_log(*app,
                fmt::format("chart_defs worker failed: {}; answering with the built-in charts",
                            answer.error().text));
    co_return CommandValue::json(write_charts(engine::list_builtin_charts()));
}

CommandTask task_chart_save(CallMessage message) {
    auto text = ChartSaveArgs::read<"json">(message);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto body = [app = message.app, text = std::move(*text)]() -> CommandResult {
        auto folder = charts_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto saved = save_chart_file(*folder, text, engine_builtin_chart_texts());
        if (!saved) return std::unexpected(std::move(saved.error()));
        // Answers with the chart as the save returned it, not with the text that was sent, so the
        // caller sees what the save made of it.
        return CommandValue::json(
            write_chart(engine::Chart::from_file(engine::chart_spec_of(std::move(*saved)))));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Not a coroutine: the dialog request is built during the call itself, and the runner's task is
// returned directly. The folder look-up and the store step are passed as functions for the shared
// import routine to use.
CommandTask task_chart_import(CallMessage message) {
    auto request = dialog_for(shell::DialogKind::OpenFiles, message);
    request.filters.push_back(chart_filter());
    return run_command_body([app = message.app, request = std::move(request)]() -> CommandResult {
        return import_picked_files(*app, request, &charts_dir, &store_chart_files);
    });
}

CommandTask task_chart_export(CallMessage message) {
    auto id = ChartExportArgs::read<"id">(message);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto name = ChartExportArgs::read<"name">(message);
    if (!name) co_return std::unexpected(std::move(name.error()));
    auto request = dialog_for(shell::DialogKind::SaveFile, message);
    // The name only suggests a file name in the dialog, cleaned by sanitized_export_name first;
    // the chart to write is chosen by id alone.
    request.default_path = sanitized_export_name(*name) + ".json";
    request.filters.push_back(chart_filter());
    auto body = [app = message.app, id = std::move(*id),
                 request = std::move(request)]() -> CommandResult {
        auto target = ask_for_path(*app, request);
        if (!target) return std::unexpected(std::move(target.error()));
        // A dialog that ends without a path is no error: the answer is null and nothing is
        // exported.
        if (!*target) return CommandValue::null();
        auto folder = charts_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (auto written = export_chart_file(*folder, id, **target, engine_builtin_chart_texts());
            !written)
            return std::unexpected(std::move(written.error()));
        // Success answers with the chosen path as a JSON string, which lets the caller tell it
        // from the null of a dialog without a choice.
        return CommandValue::json(json::json_string_literal(shown_path(**target)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
