// The export commands: export_image (a save dialog, then the export) and export_to (a path the
// caller chose). Both read their arguments in declared order, run their body on the blocking
// pool without the render gate, register the operation "export-<n>" with its eight stages of
// progress, and answer the written path (export_image: null when the dialog was closed).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/lib/export/export_layers.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

struct ExportImageArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string format;
    std::uint8_t quality = 0;
    std::optional<std::uint32_t> max_edge;
    std::optional<float> scale_percent;
    std::optional<bool> keep_metadata;
    std::optional<bool> matte;
    std::optional<bool> allow_overwrite;
    std::optional<std::uint32_t> dpi;
};

struct ExportToArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string dest;
    std::string format;
    std::uint8_t quality = 0;
    std::optional<std::uint32_t> max_edge;
    std::optional<bool> keep_metadata;
    std::optional<bool> matte;
    std::optional<std::uint32_t> dpi;
    std::optional<bool> export_layers;
};

std::span<const ArgField<ExportImageArgs>> export_image_arg_fields();
std::span<const ArgField<ExportToArgs>> export_to_arg_fields();

CommandTask task_export_image(CallMessage message);
CommandTask task_export_to(CallMessage message);

// The export notes of the UI log: "{context}: {message}" at the note's level.
WarningSink ui_warning_sink(const AppHooks& app, std::string context);

// The bodies: the written path; export_image's is none when the dialog was closed.
std::expected<std::optional<std::string>, std::string> export_image_blocking(const AppHooks& app,
                                                                             ExportImageArgs args);
std::expected<std::string, std::string> export_to_blocking(const AppHooks& app, ExportToArgs args);

}  // namespace tervix::app
