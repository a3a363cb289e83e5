/*
 * Makes the denoised picture of a photograph, or reports whether its full-resolution result is
 * stored. Both bodies begin with denoise_source, whose identity and model fingerprint lead to the
 * stored result. The map body then opens the picture and leaves the choice between stored result
 * and model run to denoise_map_step, which reaches back through two callbacks. The tasks read
 * their arguments first and move them into a lambda for run_command_body, so an argument error is
 * answered before that body is started.
 */
#include "app/lib/vision/denoise_commands.h"

#include <fmt/format.h>

#include <utility>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/export/denoise_runs.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/vision/depth_commands.h"
#include "vision/catalog.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// What both commands read first: the graph's develop options, the photograph's identity for them
// and the installed model's fingerprint.
struct DenoiseSource {
    SourceDevelopOptions options;
    std::string identity;
    std::uint64_t fingerprint = 0;
};

std::expected<DenoiseSource, std::string> denoise_source(const AppHooks& app,
                                                         const UiGraphWire& graph,
                                                         std::string_view image_id,
                                                         const fs::path& vision) {
    // The options are set first because the identity is computed from them. The empty identity and
    // zero fingerprint are placeholders that do not reach a caller: when the session cannot be
    // entered, the error is returned instead of the half-filled struct.
    DenoiseSource source{source_develop_options(graph), {}, 0};
    source.identity = source_identity_key(app, image_id, source.options);
    auto fingerprint = with_session(
        app, [&](Session& session) { return denoise_model_fingerprint(session, vision); });
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    source.fingerprint = *fingerprint;
    return source;
}

// An id the catalogue does not know counts as not installed, and the null test has to stay ahead
// of the dereference.
bool denoise_model_installed(const fs::path& vision) {
    const vision::ModelSource* source = vision::find_model_source(kDenoiseModelId);
    return source != nullptr && vision::is_model_installed(vision, *source);
}

// Used for log text only: 2048 reads as Some(2048) and an absent value as None.
std::string optional_text(const std::optional<std::uint64_t>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The text form adds quotes, so abc reads as Some("abc"); quotes inside the value are not escaped.
std::string optional_text(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

// ---- the bodies ----

std::expected<DenoiseMapPlan, std::string> denoise_map_blocking(const AppHooks& app,
                                                                const UiGraphWire& graph,
                                                                std::string_view image_id,
                                                                std::optional<std::uint64_t> edge,
                                                                const fs::path& vision) {
    // Tested before any identity or picture work, so a missing model costs no decode. The status
    // body has no such test and answers without the model being installed.
    if (!denoise_model_installed(vision))
        return std::unexpected(std::string(kModelNotInstalledText));
    auto source = denoise_source(app, graph, image_id, vision);
    if (!source) return std::unexpected(std::move(source.error()));
    auto picture = edge ? open_preview_source(app, image_id, source->options, *edge)
                        : decode_full_source(app, image_id, source->options);
    if (!picture) return std::unexpected(std::move(picture.error()));
    // A reference into the picture that `picture` owns, so `picture` has to stay in scope until
    // the callbacks below are done with it.
    const engine::RgbaImage& image = **picture;
    const std::uint64_t fingerprint = source->fingerprint;
    const std::string& identity = source->identity;
    if (debug_flag()) {
        emit_log(
            app, "debug",
            fmt::format("denoise_map image={} requested_edge={}", image_id, optional_text(edge)));
    }
    // The size comes from the opened picture, not from the requested edge, which gives only one
    // number and may be absent.
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    // Both callbacks capture locals by reference and are valid only during this call;
    // denoise_map_step must not keep them. The step supplies `version` and `full`, and of a
    // finished run it gets back just the tile count.
    const DenoiseMapCalls calls{
        .run_model = [&](std::uint64_t version,
                         bool full) -> std::expected<std::uint64_t, std::string> {
            auto run = run_model_denoise(app, vision, image_id, image, version, full,
                                         installed_denoise_model(vision));
            if (!run) return std::unexpected(std::move(run.error()));
            return run->tiles;
        },
        .load_full_raster =
            [&] {
                return record_full_denoise_raster(vision, fingerprint, identity, width, height);
            },
    };
    auto plan = denoise_map_step(app, vision, fingerprint, identity, width, height, edge, calls);
    if (!plan) return plan;
    remember_full_denoise(app, denoise_index_text(fingerprint, identity), width, height,
                          denoise_cache_key(fingerprint, identity, width, height));
    return plan;
}

std::expected<DenoiseFullStatus, std::string> denoise_full_status_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const fs::path& vision) {
    auto source = denoise_source(app, graph, image_id, vision);
    if (!source) return std::unexpected(std::move(source.error()));
    // The size look-up is passed as a callback, so the photograph's file is consulted only if the
    // check asks for it.
    const DenoiseFullStatus status =
        denoise_full_status_check(vision, source->fingerprint, source->identity,
                                  [&] { return full_source_size(app, image_id, source->options); });
    if (debug_flag()) {
        emit_log(app, "debug",
                 fmt::format("denoise_full_status image={} model={:016x} source={} full={} "
                             "version={} tier={}x{}",
                             image_id, source->fingerprint, source->identity, status.full,
                             optional_text(status.version), status.width, status.height));
    }
    // A status that is not full is still a success: it is returned as it stands, with nothing
    // noted in the session.
    if (status.full) {
        remember_full_denoise(
            app, denoise_index_text(source->fingerprint, source->identity), status.width,
            status.height,
            denoise_cache_key(source->fingerprint, source->identity, status.width, status.height));
    }
    return status;
}

// ---- the command tasks ----

CommandTask task_denoise_map(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Two layers: the outer one fails on a bad argument, while an empty inner value is valid and
    // asks for full resolution.
    auto edge = DenoiseMapArgs::read<"edge">(message);
    if (!edge) co_return std::unexpected(std::move(edge.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    // The body owns its arguments and the folder path, so it does not depend on locals of this
    // coroutine while it runs elsewhere. The references passed on to denoise_map_blocking point
    // into these captures.
    auto body = [app = message.app, args = std::move(*args), edge = *edge,
                 vision = std::move(*vision)]() -> CommandResult {
        auto plan = denoise_map_blocking(*app, args.graph, args.image_id, edge, vision);
        if (!plan) return std::unexpected(std::move(plan.error()));
        return CommandValue::json(write_result(*plan));
    };
    // Kept as a local so that the task lives in this coroutine's frame while the await is
    // suspended.
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_denoise_full_status(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    // As in task_denoise_map, the captures are moved in, so `args` and `vision` must not be used
    // after this statement.
    auto body = [app = message.app, args = std::move(*args),
                 vision = std::move(*vision)]() -> CommandResult {
        auto status = denoise_full_status_blocking(*app, args.graph, args.image_id, vision);
        if (!status) return std::unexpected(std::move(status.error()));
        return CommandValue::json(write_result(*status));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
