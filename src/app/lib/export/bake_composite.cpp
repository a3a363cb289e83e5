// The composite bake's render (at full size where the working set fits, else at the preview's
// size) and the command that bakes a photograph's edits into a new file beside it.
#include "app/lib/export/bakes.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/export/export_source.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/source_identity.h"
#include "engine/memory.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Pairs each argument's name in the message with its member and its parser. Only quality may be
// absent; the bake then uses kBakeDefaultQuality.
constexpr ArgField<BakeCompositeArgs> kBakeCompositeFields[] = {
    arg_field<&BakeCompositeArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&BakeCompositeArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&BakeCompositeArgs::format, &command_arg_string>("format"),
    optional_arg_field<&BakeCompositeArgs::quality, &command_arg_u8>("quality"),
};

constexpr std::string_view kNotInFolderText = "that photograph is not in the open folder";

// What the bake takes from the catalog: the photograph's file (the listed one first), its rating
// and its keywords.
struct BakeSource {
    fs::path path;
    std::uint8_t rating = 0;
    std::vector<std::string> keywords;
};

std::expected<BakeSource, std::string> bake_source_record(const AppHooks& app,
                                                          std::string_view image_id) {
    // The listing is asked before the catalog is held, and its own failure ends the lookup. An
    // empty answer is no failure: it means the open folder does not list the photograph, and the
    // catalog's row decides.
    auto listed = listed_photo_path(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return with_catalog(
        app, [&](catalog::Catalog& catalog) -> std::expected<BakeSource, std::string> {
            // Path, rating and keywords in one hold; a photograph the open folder lists but the
            // catalog no longer holds is refused with the catalog's own text.
            auto row = catalog.image_by_id(image_id);
            if (!row) {
                if (!*listed) return std::unexpected(std::string(kNotInFolderText));
                return std::unexpected(db_error_to_string(std::move(row.error())));
            }
            BakeSource out;
            // The listed path wins over the row's, which serves only a photograph the open folder
            // does not list.
            out.path = *listed ? fs::path(**listed) : fs::path(row->path);
            out.rating = row->rating;
            auto keywords = catalog.keywords_of(image_id);
            if (!keywords) return std::unexpected(db_error_to_string(std::move(keywords.error())));
            out.keywords = std::move(*keywords);
            return out;
        });
}

// A candidate name counts as taken when the catalog lists a photograph there (its file gone).
SiblingPathHeld held_in_catalog(const AppHooks& app) {
    // Holds the hooks by reference, so the returned check must not outlive them; the bake uses it
    // within a single call.
    return [&app](const fs::path& path) {
        auto id = with_catalog(
            app, [&](catalog::Catalog& catalog) { return catalog.image_id_by_path(path); });
        // Two layers: the lookup must have succeeded and must have found a row. Either one missing
        // answers false.
        return id && id->has_value();
    };
}

}  // namespace

std::uint64_t full_size_bake_bytes_per_pixel(std::size_t targets) {
    // One target costs 48 bytes a pixel and each further one 4 more, so three cost 56. The max
    // keeps zero targets at 48; without it the unsigned subtraction would wrap to a huge number.
    return 48 + 4 * (std::max<std::size_t>(targets, 1) - 1);
}

// Renders the targets one after another with one executor, result i belonging to target i. A
// target that fails to render keeps its error in its own result and the others go on; a cancel or
// a refused step ends the whole call and drops the results made so far.
std::expected<std::vector<BakeTargetResult>, std::string> render_bake_targets(
    engine::Executor& executor, const graph::Graph& graph, std::span<const std::string> targets,
    const engine::SourceTable& sources, const BakeOperation* progress) {
    if (progress != nullptr) {
        executor.set_cancel_check([progress]() { return progress->canceled(); });
    }
    // Takes the cancel check out again on every way out of this function. The check holds a bare
    // pointer to the caller's operation, and an executor on loan lives on after this call, so a
    // check left behind would point at an operation that may be gone.
    struct Uninstall {
        engine::Executor& executor;
        ~Uninstall() { executor.set_cancel_check({}); }
    } uninstall{executor};
    std::vector<BakeTargetResult> results;
    results.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (progress != nullptr) {
            if (auto stepped = progress->render_step(i); !stepped) {
                return std::unexpected(std::move(stepped.error()));
            }
        }
        auto rendered = engine::render_graph(executor, graph, targets[i], sources);
        // Asked before the error is stored: a render stopped by the cancel check also comes back
        // as an error and would otherwise pass for a target that failed by itself.
        if (!rendered && progress != nullptr && progress->canceled()) {
            return std::unexpected(std::string(kBakeCanceledText));
        }
        BakeTargetResult result;
        if (rendered) {
            result.key = rendered->key;
            result.value = std::move(rendered->value);
        } else {
            // The key is set only for a rendered target; here it keeps its default, so look at the
            // value first.
            result.value = std::unexpected(rendered.error().message());
        }
        results.push_back(std::move(result));
    }
    return results;
}

namespace {

// The full decode with its working set reserved; none (after the console line) when the bake
// falls back to the preview's size.
struct FullSource {
    engine::SharedImage picture;
    // Counts the working set as taken for as long as it lives, so it has to be handed on with the
    // results and not dropped when the render ends.
    std::optional<engine::MemoryScopeExit> reservation;
};

// Has three outcomes: a source, an empty optional that sends the caller to the preview's size, and
// an error. A failed decode or a refused reservation falls back with a console line; only a byte
// size that cannot be computed is an error.
std::expected<std::optional<FullSource>, std::string> open_full_bake_source(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui, std::size_t targets,
    std::string_view noun) {
    auto decoded = decode_full_source(app, image_id, source_develop_options(ui));
    if (!decoded) {
        console_log(app, fmt::format("{} baked at the preview's size: the full-resolution decode "
                                     "failed ({})",
                                     noun, decoded.error()));
        return std::optional<FullSource>();
    }
    // Sized from the decoded picture, hence after the decode. At 6000 x 4000 with one target this
    // comes to 24,000,000 pixels times 48, or 1,152,000,000 bytes.
    auto bytes = engine::buffer_byte_size((*decoded)->width, (*decoded)->height, 1,
                                          full_size_bake_bytes_per_pixel(targets));
    if (!bytes) return std::unexpected(bytes.error().message());
    auto reserved = engine::reserve_memory_scoped(*bytes, fmt::format("full-resolution {}", noun));
    if (!reserved) {
        console_log(app, fmt::format("{} baked at the preview's size: {}", noun,
                                     reserved.error().message()));
        return std::optional<FullSource>();
    }
    return std::optional<FullSource>(FullSource{std::move(*decoded), std::move(*reserved)});
}

}  // namespace

// Tries the full decode when asked to, and otherwise, or when that falls back, opens the
// preview-sized source. Both roads render through render_bake_targets and report the size of the
// picture really used, so a caller must read width, height and full from the result and not assume
// what it asked for.
std::expected<FullSizeBake, std::string> bake_at_full_size(const AppHooks& app,
                                                           const UiGraphWire& ui,
                                                           std::string_view image_id,
                                                           std::span<const std::string> targets,
                                                           bool want_full, std::string_view noun,
                                                           const BakeOperation* progress) {
    if (progress != nullptr) {
        if (auto noted = progress->note(kBakeReadingFullLabel); !noted) {
            return std::unexpected(std::move(noted.error()));
        }
    }
    std::optional<FullSource> full;
    if (want_full) {
        auto opened = open_full_bake_source(app, image_id, ui, targets.size(), noun);
        if (!opened) return std::unexpected(std::move(opened.error()));
        if (*opened) full.emplace(std::move(**opened));
    }
    FullSizeBake out;
    if (full) {
        auto probe = probe_source_for_picture(app, ui, image_id, full->picture, true, true);
        if (!probe) return std::unexpected(std::move(probe.error()));
        // Gives up this function's share of the decode before the render starts; from here on the
        // probe's own picture is used.
        full->picture.reset();
        out.width = probe->picture->width;
        out.height = probe->picture->height;
        // The full-size render gets an executor of its own, which goes away on return, while the
        // preview road below borrows one through with_probe_executor.
        engine::Executor executor;
        auto results =
            render_bake_targets(executor, *probe->graph, targets, probe->sources, progress);
        if (!results) return std::unexpected(std::move(results.error()));
        out.results = std::move(*results);
        out.full = true;
        // Moved into the result, since full is destroyed on return: the reservation then lasts as
        // long as the caller keeps the bake.
        if (full->reservation) out.reservation.emplace(std::move(*full->reservation));
        return out;
    }
    auto probe = open_probe_source(app, ui, image_id, kBakePreviewEdge, true);
    if (!probe) return std::unexpected(std::move(probe.error()));
    out.width = probe->picture->width;
    out.height = probe->picture->height;
    // Starts as an error so that it can never read as a successful empty list before the callback
    // has assigned it.
    std::expected<std::vector<BakeTargetResult>, std::string> results =
        std::unexpected(std::string());
    auto leased = with_probe_executor(app, [&](engine::Executor& executor) {
        results = render_bake_targets(executor, *probe->graph, targets, probe->sources, progress);
    });
    // The loan's own failure is looked at first, because the callback may not have run and results
    // would then hold only the empty starting text.
    if (!leased) return std::unexpected(std::move(leased.error()));
    if (!results) return std::unexpected(std::move(results.error()));
    out.results = std::move(*results);
    return out;
}

std::expected<void, std::string> drop_bake_if_canceled(const BakeOperation& operation,
                                                       const fs::path& written) {
    // Without a cancel the written file is left alone and the bake goes on to the catalog.
    if (!operation.canceled()) return {};
    // The file is this bake's own, made a moment ago: nothing stays beside the photograph that
    // the user was told was not made.
    std::error_code ec;
    // The error code overload does not throw on a failed removal, and the answer stays the
    // canceled text either way.
    fs::remove(written, ec);
    return std::unexpected(std::string(kBakeCanceledText));
}

// Fills in what the render needs beyond the pixels. The request must already carry its graph,
// which is dereferenced at once, and should carry its source file, which otherwise goes on as an
// empty path.
std::expected<void, std::string> prepare_bake_inputs(const AppHooks& app, std::string_view image_id,
                                                     ExportRequest& request) {
    const UiGraphWire& graph = *request.graph;
    auto planted = export_prepare_sources(app, graph, image_id);
    if (!planted) return std::unexpected(std::move(planted.error()));
    // Stored in the request before the vision step, which is given this same set of planted
    // sources to work with.
    request.planted = std::move(*planted);
    auto vision = plant_export_vision_inputs(app, graph, image_id, request.planted);
    if (!vision) return std::unexpected(std::move(vision.error()));
    const ExportInputs inputs{
        .image_id = std::string(image_id),
        .source_file = request.source_file.value_or(fs::path()),
        .vision = std::move(*vision),
        .frame = export_request_frame(request),
        // A bake writes neither alpha nor layers, and what an export would say of them being
        // left out is not a bake's to say.
        .caps = ExtensionCaps{},
        .notes = {},
        .full_depth = true,
    };
    // The callback accepts whatever it is told and reports nothing, so it never stops the
    // preparation.
    return prepare_export_inputs(
        app, inputs, request,
        [](std::string_view) -> std::expected<void, std::string> { return {}; });
}

std::span<const ArgField<BakeCompositeArgs>> bake_composite_arg_fields() {
    return kBakeCompositeFields;
}

// Runs the whole bake on a worker thread: read the record, open the photograph, prepare the
// inputs, render and write, then enter the new file in the catalog and finally in the session.
// Each step returns its error at once, and the order matters because the later steps need the
// written path and the new row's id.
std::expected<ImageRow, std::string> bake_composite_blocking(const AppHooks& app,
                                                             BakeCompositeArgs args,
                                                             const BakeOperation& operation) {
    // Checked first, so an unknown format is refused before anything is read or decoded.
    auto extension = bake_format_extension(args.format);
    if (!extension) return std::unexpected(std::move(extension.error()));
    if (auto noted = operation.note(kBakeReadingLabel); !noted) {
        return std::unexpected(std::move(noted.error()));
    }
    auto source = bake_source_record(app, args.image_id);
    if (!source) return std::unexpected(std::move(source.error()));
    // Shared, because the preparation and the final request both hold the graph. Only this member
    // is moved out of the arguments; the id and the quality are still read below.
    const auto graph = std::make_shared<const UiGraphWire>(std::move(args.graph));
    // The full picture, never a preview: decoded whole, or its rows read as the render asks.
    auto photograph = operation.checked(
        open_export_photograph(app, args.image_id, source->path, source_develop_options(*graph)));
    if (!photograph) return std::unexpected(std::move(photograph.error()));
    ExportRequest prepared;
    prepared.graph = graph;
    prepared.source = std::move(photograph->pixels);
    prepared.rows = std::move(photograph->rows);
    prepared.source_file = source->path;
    if (auto inputs = prepare_bake_inputs(app, args.image_id, prepared); !inputs) {
        return std::unexpected(std::move(inputs.error()));
    }
    if (auto stepped = operation.later_step(kBakeCompositeStep); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    // A killed run leaves its temporary beside the photograph: the next start looks there.
    if (auto data = app_data_folder(app)) {
        // Done before the write, as a note made afterwards would not exist for a run killed
        // midway. It is optional: with no data folder, or no paths for this source, the bake
        // simply goes on.
        if (auto paths = bake_source_paths(source->path))
            remember_export_folder(*data, paths->folder);
    }
    BakeRequest request;
    request.graph = graph;
    // Pixels, rows and planted sources move over from the prepared request, which is not used
    // again. The path, rating and keywords are copied, since registering the file needs the rating
    // and keywords once more.
    request.source = std::move(prepared.source);
    request.rows = std::move(prepared.rows);
    request.planted = std::move(prepared.planted);
    request.photograph = source->path;
    request.extension = *extension;
    request.quality = args.quality.value_or(kBakeDefaultQuality);
    request.rating = source->rating;
    request.keywords = source->keywords;
    // Both callbacks refer to objects owned by the callers, which is enough because the write
    // finishes before this statement does.
    auto written = bake_and_write(std::move(request), held_in_catalog(app),
                                  [&operation]() { return operation.canceled(); });
    if (!written) return std::unexpected(operation.failure_text(std::move(written.error())));
    // The last look at the cancel, placed before the catalog learns of the file: removing it here
    // leaves no row behind. A cancel that comes later no longer undoes the bake.
    if (auto kept = drop_bake_if_canceled(operation, *written); !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    auto registered = with_catalog(app, [&](catalog::Catalog& catalog) {
        return register_baked_file(catalog, *written, source->rating, source->keywords);
    });
    // The file stays on disk in this case, so the message names its path for the user to find.
    if (!registered) {
        return std::unexpected(fmt::format("{} was written but not entered in the catalog: {}",
                                           written->string(), registered.error()));
    }
    // Comes last, since it needs the id the catalog gave. If it fails, the file and its catalog
    // row are already in place and remain.
    if (auto listed = with_session(app,
                                   [&](Session& session) {
                                       register_document_step(session, registered->image_id,
                                                              written->string());
                                   });
        !listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return std::move(registered->row);
}

CommandTask task_bake_composite(CallMessage message) {
    auto args = read_command_args(message, bake_composite_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Begun only once the arguments are read, so a refused call starts no operation.
    BakeOperation operation =
        begin_bake_operation(message.app, {}, {std::string(kBakeCompositeStep)});
    // The body owns the operation, which the bake and its cancel callbacks use by reference, and
    // so keeps it alive throughout. It is mutable because the arguments are moved out of it, which
    // also means it can run only once.
    auto body = [app = message.app, args = std::move(*args),
                 operation = std::move(operation)]() mutable -> CommandResult {
        auto row = bake_composite_blocking(*app, std::move(args), operation);
        if (!row) return std::unexpected(std::move(row.error()));
        return CommandValue::json(write_image_row(*row));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
