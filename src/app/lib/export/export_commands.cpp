/*
 * Serves the two export commands, which differ mainly in where the destination comes from:
 * task_export_image asks for it in a save dialog, task_export_to receives it as an argument. Each
 * reads its arguments, then hands run_command_body a body that owns them. Both bodies end in
 * export_photograph_to, which finds the original and starts the step tracker, and then in
 * run_export_pipeline, which decodes, plants the node sources, prepares the inputs and runs the
 * job. Failures travel up as texts, while a dismissed dialog is a successful null answer.
 */
#include "app/lib/export/export_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/export/export_job.h"
#include "app/lib/export/export_layers.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/export/export_source.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/frame/debug_texts.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_log.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "base/json_write.h"
#include "engine/band_state.h"
#include "engine/memory.h"
#include "io/io_error.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

using ImageArgs = ExportImageArgs;
using ToArgs = ExportToArgs;

// There is no destination in this table, because export_image_blocking asks for it once the
// arguments are read.
constexpr ArgField<ImageArgs> kImageFields[] = {
    arg_field<&ImageArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&ImageArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&ImageArgs::format, &command_arg_string>("format"),
    arg_field<&ImageArgs::quality, &command_arg_u8>("quality"),
    optional_arg_field<&ImageArgs::max_edge, &command_arg_u32>("maxEdge"),
    optional_arg_field<&ImageArgs::scale_percent, &command_arg_f32>("scalePercent"),
    optional_arg_field<&ImageArgs::keep_metadata, &command_arg_bool>("keepMetadata"),
    optional_arg_field<&ImageArgs::matte, &command_arg_bool>("matte"),
    optional_arg_field<&ImageArgs::allow_overwrite, &command_arg_bool>("allowOverwrite"),
    optional_arg_field<&ImageArgs::dpi, &command_arg_u32>("dpi"),
};

// This command takes neither scalePercent nor allowOverwrite, so those two export options keep
// their defaults. exportLayers does not reach the options either: task_export_to applies it to the
// graph.
constexpr ArgField<ToArgs> kToFields[] = {
    arg_field<&ToArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&ToArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&ToArgs::dest, &command_arg_path>("dest"),
    arg_field<&ToArgs::format, &command_arg_string>("format"),
    arg_field<&ToArgs::quality, &command_arg_u8>("quality"),
    optional_arg_field<&ToArgs::max_edge, &command_arg_u32>("maxEdge"),
    optional_arg_field<&ToArgs::keep_metadata, &command_arg_bool>("keepMetadata"),
    optional_arg_field<&ToArgs::matte, &command_arg_bool>("matte"),
    optional_arg_field<&ToArgs::dpi, &command_arg_u32>("dpi"),
    optional_arg_field<&ToArgs::export_layers, &command_arg_bool>("exportLayers"),
};

// The node type that task_export_to switches off when exportLayers is false.
constexpr std::string_view kCommandExportLayerType = "tervix.export_layer";

// What the export pipeline needs besides the tracker.
struct PipelineInput {
    // Shared and read-only, because the export request keeps the same graph while the pipeline
    // goes on reading it.
    std::shared_ptr<const UiGraphWire> graph;
    std::string image_id;
    // The destination to write, as opposed to source_file, the original that is read.
    fs::path chosen;
    fs::path source_file;
    ExportOptions options;
};

// The photograph's file: the listed one, else the one the catalog holds (then listed). A photo
// neither lists is refused with the catalog's text.
std::expected<std::string, std::string> export_source_path(const AppHooks& app,
                                                           const std::string& image_id) {
    // There are three outcomes: an error ends the search, a path is used at once, and an empty
    // answer sends the search on to the catalog.
    auto listed = listed_photo_path(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (*listed) return std::move(**listed);
    auto stored = catalog_photo_path(app, image_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The path is handed to the session before the return moves it out. A failure to list it fails
    // the export, even though the file's path is known by then.
    if (auto kept = remember_photo_path(app, image_id, *stored); !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    return std::move(*stored);
}

}  // namespace

// The sink keeps a reference to the application, so it must not outlive it, while the context is
// moved in and owned. With context "img-7", the message "no profile" is logged as "img-7: no
// profile".
WarningSink ui_warning_sink(const AppHooks& app, std::string context) {
    return [&app, context = std::move(context)](std::string_view level, std::string_view message) {
        emit_log(app, level, fmt::format("{}: {}", context, message));
    };
}

namespace {

// Steps 6 to 14 of an export once its operation is registered: the source, the (empty) input
// stages, the keywords, the job and the summary.
std::expected<std::string, std::string> run_export_pipeline(const AppHooks& app, ExportSteps& steps,
                                                            PipelineInput input, bool& to_job) {
    // How the original is developed is read from the graph, so this comes before the decode.
    const SourceDevelopOptions develop = source_develop_options(*input.graph);
    auto photograph = open_export_photograph(app, input.image_id, input.source_file, develop);
    if (!photograph) return std::unexpected(std::move(photograph.error()));
    // Closing a step can fail, and that ends the export here. After the file is written the same
    // call's answer is dropped instead.
    if (auto marked = steps.finish("decode"); !marked) return std::unexpected(marked.error());
    // Planted rasters: the pictures of File and Catalog nodes at full size (depth, mattes,
    // normals and model denoising wait for the vision inputs).
    auto planted = export_prepare_sources(app, *input.graph, input.image_id);
    // The map checked here is extended by the vision inputs below and then moved into the request,
    // so both steps have to come before that move.
    if (!planted) return std::unexpected(std::move(planted.error()));
    // The vision results and depth rasters the tools stored, at their own size, until the
    // full-size ones. Without the vision folder only a model noise reduction fails the export.
    auto vision = plant_export_vision_inputs(app, *input.graph, input.image_id, *planted);
    if (!vision) return std::unexpected(std::move(vision.error()));
    // Moves the options out of the input. From here on the format and the metadata choice are read
    // from the settings.
    ExportJobSettings settings = export_job_settings(std::move(input.options));
    ExportRequest request;
    request.graph = input.graph;
    // The photograph's pixels, rows and metadata are moved into the request one by one, so nothing
    // further down may read them from the photograph. The frame below is worked out from the
    // request, which must therefore be filled first.
    request.source = std::move(photograph->pixels);
    request.rows = std::move(photograph->rows);
    request.source_file = input.source_file;
    request.source_metadata = std::move(photograph->metadata);
    request.planted = std::move(*planted);
    // Made for the whole photograph, they follow the geometry above the nodes they feed.
    const std::optional<PlantFrame> frame = export_request_frame(request);
    // Notes and the summary line name the photograph by its image key.
    const std::string label = input.image_id;
    const WarningSink notes = ui_warning_sink(app, label);
    // The capabilities come from the extension that the chosen name and the format give together,
    // so the inputs are prepared for the kind of file about to be written.
    const ExportInputs inputs{
        .image_id = input.image_id,
        .source_file = input.source_file,
        .vision = *vision,
        .frame = frame,
        .caps = extension_capabilities(export_file_extension(input.chosen, settings.format)),
        .notes = notes,
    };
    // Lets the input preparation close its own steps on the same tracker. It borrows the tracker,
    // which the caller keeps alive for the whole pipeline.
    const ExportStepMark mark = [&steps](std::string_view step) { return steps.finish(step); };
    if (auto prepared = prepare_export_inputs(app, inputs, request, mark); !prepared)
        return std::unexpected(std::move(prepared.error()));
    // Keywords are optional: if they cannot be read, the export goes on without them and no error
    // is raised.
    if (settings.keep_metadata) {
        if (auto listed = export_keywords(app, input.image_id))
            request.keywords = std::move(*listed);
    }
    // Reports the progress and answers false once the operation is canceled. The token is checked
    // again at each report, so a cancellation in the middle of a render shows at the next one.
    const ExportRenderProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        steps.report_render(done, total);
        return !is_operation_canceled(steps.token());
    };
    // A crash while the file is written leaves its temporary beside it: the next start looks
    // for such leftovers in the folders exports wrote to.
    if (auto data = app_data_folder(app)) remember_export_folder(*data, input.chosen.parent_path());
    // Starts as an empty error only because the result has to exist outside the block below; the
    // job's answer replaces it before it is read.
    std::expected<ExportWritten, std::string> written = std::unexpected(std::string());
    {
        // The operation token and the memory cap apply until the end of this block, so the failure
        // text and the summary are made after both have been lifted.
        const CurrentOperationScope current(steps.token());
        // Optional so that the override exists only when a cap is set; without one the budget in
        // force is left alone.
        std::optional<engine::MemoryBudgetOverride> capped;
        if (auto cap = preview_memory_cap()) capped.emplace(std::move(cap));
        // Cleared before the job so that the render shape read after it does not repeat the mode
        // of an earlier export.
        export_render_note().mode.clear();
        // Set before the job runs, not after, so that a job that fails still counts as reached and
        // export_to_blocking logs its failure.
        to_job = true;
        written = run_export_job(std::move(request), input.chosen, settings, notes, progress);
        steps.set_render_shape(export_render_shape(export_render_note()));
    }
    // The job's error passes through the tracker for its final text; the errors of the earlier
    // stages are returned as they came.
    if (!written) return std::unexpected(steps.failure_text(std::move(written.error())));
    // The file is written: a cancellation that arrives now changes nothing.
    (void)steps.finish("render and write");
    if (auto summary = steps.summary()) {
        emit_log(app, "info", fmt::format("{}: {}", label, *summary));
    }
    // Answers with the path the job reports rather than the one that was asked for.
    return io::path_display(written->path);
}

// The export of a chosen path: parts that come later are refused, the photograph's file is
// found (listed, else from the catalog) and must be there, then the operation runs its stages
// (`to_job` is set once they have handed the export to its job).
std::expected<std::string, std::string> export_photograph_to(const AppHooks& app, UiGraphWire graph,
                                                             std::string image_id,
                                                             const fs::path& chosen,
                                                             ExportOptions options, bool& to_job) {
    // A photograph the session has not listed is exported from its file as the catalog names
    // it, never silently from a reduced preview.
    auto source = export_source_path(app, image_id);
    if (!source) return std::unexpected(std::move(source.error()));
    std::error_code ec;
    // A status that cannot be read is treated like a missing file. The error code keeps the check
    // from throwing.
    if (!fs::exists(fs::status(*source, ec)) || ec) {
        return std::unexpected(fmt::format("the original is missing or moved: {}", *source));
    }
    // The tracker is made only after the original has been found, so the refusals above end
    // without one.
    ExportSteps steps(app);
    return run_export_pipeline(
        app, steps,
        PipelineInput{std::make_shared<const UiGraphWire>(std::move(graph)), std::move(image_id),
                      chosen, fs::path(*source), std::move(options)},
        to_job);
}

}  // namespace

std::span<const ArgField<ExportImageArgs>> export_image_arg_fields() {
    return kImageFields;
}

std::span<const ArgField<ExportToArgs>> export_to_arg_fields() {
    return kToFields;
}

std::expected<std::optional<std::string>, std::string> export_image_blocking(const AppHooks& app,
                                                                             ExportImageArgs args) {
    // Here the listed path only helps to suggest a file name and may be empty. The original to
    // export is looked up again in export_photograph_to.
    auto listed = listed_photo_path(app, args.image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (!app.pick_path) {
        return std::unexpected(std::string("the application handle is not available"));
    }
    shell::DialogRequest request;
    request.kind = shell::DialogKind::SaveFile;
    request.default_path = export_default_name(*listed, args.image_id, args.format);
    request.filters.push_back(shell::DialogFilter{export_filter_name(args.format),
                                                  {std::string(format_extension(args.format))}});
    auto picked = app.pick_path(request);
    if (!picked) return std::unexpected(std::move(picked.error()));
    // The dialog was dismissed: this is a success without a path, which task_export_image turns
    // into null.
    if (!*picked) return std::optional<std::string>();
    const fs::path chosen(**picked);
    // Tested before the export options are made, so allowOverwrite cannot lift this refusal.
    if (path_is_catalog_photo(app, chosen)) {
        return std::unexpected(fmt::format(
            "{} is a photograph in your library. Exports never write over one; choose another "
            "name.",
            **picked));
    }
    // Needed for the shared call but not read afterwards, since this command writes no closing
    // debug line.
    bool to_job = false;
    auto written =
        export_photograph_to(app, std::move(args.graph), std::move(args.image_id), chosen,
                             ExportOptions{.scale_percent = args.scale_percent,
                                           .max_edge = args.max_edge,
                                           .format = std::move(args.format),
                                           .dpi = args.dpi,
                                           .keep_metadata = args.keep_metadata,
                                           .matte = args.matte,
                                           .allow_overwrite = args.allow_overwrite,
                                           .quality = args.quality},
                             to_job);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::optional<std::string>(std::move(*written));
}

std::expected<std::string, std::string> export_to_blocking(const AppHooks& app, ExportToArgs args) {
    const auto start = std::chrono::steady_clock::now();
    // Read once, so the opening and closing lines follow the same setting even if the flag changes
    // during the export.
    const bool debug = debug_flag();
    if (debug) {
        emit_log(
            app, "debug",
            fmt::format("export start: {} -> {} as {} q{} edge={} metadata={}", args.image_id,
                        args.dest, args.format, args.quality, optional_debug_text(args.max_edge),
                        optional_debug_text(args.keep_metadata)));
    }
    const fs::path dest(args.dest);
    // A bare name such as "out.jpg" has no parent and skips this. For "a/b/out.jpg" the folders a
    // and b are made if needed; existing ones are no error.
    if (dest.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    // Copied because the call below moves the id out of the arguments, and the closing line still
    // names the photograph.
    const std::string image_id = args.image_id;
    bool to_job = false;
    auto written = export_photograph_to(app, std::move(args.graph), std::move(args.image_id), dest,
                                        ExportOptions{.max_edge = args.max_edge,
                                                      .format = std::move(args.format),
                                                      .dpi = args.dpi,
                                                      .keep_metadata = args.keep_metadata,
                                                      .matte = args.matte,
                                                      .quality = args.quality},
                                        to_job);
    // The closing line belongs to exports that reached their job: a refusal while the source
    // and the inputs are prepared ends the command without one.
    if (debug && to_job) {
        // Counted from the start of this function, so it includes the search for the original, the
        // decode and the inputs as well as the job.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        emit_log(app, "debug",
                 written
                     ? fmt::format("export done: {} -> {} in {}ms", image_id, *written, ms)
                     : fmt::format("export FAILED: {} in {}ms: {}", image_id, ms, written.error()));
    }
    return written;
}

CommandTask task_export_image(CallMessage message) {
    // Arguments that cannot be read end the command before any body is started.
    auto args = read_command_args(message, export_image_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // The body owns its arguments and its hold on the application, so it does not depend on the
    // message. It is mutable because it moves the arguments out, which makes it fit for one run
    // only.
    auto body = [app = message.app, args = std::move(*args)]() mutable -> CommandResult {
        auto written = export_image_blocking(*app, std::move(args));
        if (!written) return std::unexpected(std::move(written.error()));
        if (!*written) return CommandValue::null();
        // The path is escaped as a JSON string, so backslashes and quotes in it survive the
        // answer.
        return CommandValue::json(json::json_string_literal(**written));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_export_to(CallMessage message) {
    auto args = read_command_args(message, export_to_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Only an explicit false switches the layers off; an absent value or true leaves the graph as
    // it came. The nodes are disabled, not removed, and this must happen before the body takes the
    // arguments.
    if (args->export_layers && !*args->export_layers) {
        for (UiNode& node : args->graph.nodes) {
            if (node.type == kCommandExportLayerType) node.enabled = false;
        }
    }
    auto body = [app = message.app, args = std::move(*args)]() mutable -> CommandResult {
        auto written = export_to_blocking(*app, std::move(args));
        if (!written) return std::unexpected(std::move(written.error()));
        // There is no null answer here: with the destination given there is no dialog to dismiss,
        // so a success carries a path.
        return CommandValue::json(json::json_string_literal(*written));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
