#include "app/fullmatte/command.h"

#include <chrono>
#include <mutex>

#include "app/fullmatte/chain.h"
#include "app/fullmatte/compute.h"
#include "app/fullmatte/strokes.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/planes.h"
#include "app/lib/library/full_matte_wait.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/selection_commands.h"
#include "app/lib/readers/smart_rasters.h"
#include "engine/memory.h"
#include "fmt/format.h"
#include "vision/catalog.h"
#include "vision/refine.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// One full-resolution matte computes at a time in the process.
std::mutex& full_matte_lock() {
    static std::mutex lock;
    return lock;
}

bool refine_model_installed(const fs::path& vision) {
    const vision::ModelSource* source = vision::find_model_source(kRefineModelId);
    return source != nullptr && vision::is_model_installed(vision, *source);
}

// The node wired into the selection's "in".
const std::string* selection_feed(const UiGraphWire& graph, std::string_view node_id) {
    for (const UiConnection& wire : graph.connections) {
        if (wire.to_node() == node_id && wire.to_port() == "in") return &wire.from_node();
    }
    return nullptr;
}

std::uint64_t matte_elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

}  // namespace

FullMatteStatus full_matte_memory_kept(std::string_view refusal) {
    FullMatteStatus record;
    record.status = "kept";
    record.message = fmt::format(
        "There is not enough memory for the full-resolution matte, so the preview-resolution "
        "matte stays ({})",
        refusal);
    return record;
}

std::expected<FullMatteReservation, std::string> reserve_full_matte_memory(std::uint64_t width,
                                                                           std::uint64_t height) {
    auto bytes = engine::buffer_byte_size(width, height, 1, kFullMatteBytesPerPixel);
    if (!bytes) return std::unexpected(bytes.error().message());
    if (*bytes >= engine::kMaxRequestBytes - kFullMatteFixedBytes) {
        return std::unexpected(
            engine::MemoryError::too_large(engine::kWorkingBuffersLabel).message());
    }
    FullMatteReservation out;
    auto reserved =
        engine::reserve_memory_scoped(*bytes + kFullMatteFixedBytes, kFullMatteMemoryLabel);
    if (reserved) {
        out.scope.emplace(std::move(*reserved));
    } else {
        out.kept = full_matte_memory_kept(reserved.error().message());
    }
    return out;
}

std::expected<FullMatteStatus, std::string> polish_full_matte(const AppHooks& app,
                                                              const UiGraphWire& graph,
                                                              std::string_view image_id,
                                                              std::string_view node_id,
                                                              std::string_view token) {
    const auto start = std::chrono::steady_clock::now();
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    const auto node = std::ranges::find(graph.nodes, node_id, &UiNode::id);
    if (node == graph.nodes.end()) return std::unexpected(std::string(kSelectionNotInGraphText));
    if (node->type != kSelectionMaskType) return full_matte_status(FullMatteOutcome::Nothing);
    const std::string matte_text = node_text_param(*node, "matte_id");
    if (matte_text.empty()) return full_matte_status(FullMatteOutcome::Nothing);
    const std::uint64_t matte_id = full_matte_id(graph, image_id, *node);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(full_matte_raster_path(*vision, matte_id), ec))) {
        return full_matte_status(FullMatteOutcome::AlreadyFull);
    }
    const bool baked = matte_text.starts_with("baked:");
    std::string strokes_text = node_text_param(*node, "strokes");
    if (strokes_text.empty()) strokes_text = "[]";
    auto strokes = parse_band_strokes(strokes_text);
    if (!strokes) return std::unexpected(std::move(strokes.error()));
    if (baked && !strokes->empty()) return full_matte_status(FullMatteOutcome::StrokePending);
    if (!refine_model_installed(*vision)) return full_matte_status(FullMatteOutcome::ModelMissing);

    MatteChain chain;
    if (baked) {
        auto read = read_matte_recipe_chain(*vision, matte_id);
        if (!read) return full_matte_status(FullMatteOutcome::Nothing);
        chain = std::move(*read);
    } else {
        MatteStep step;
        step.id = matte_id;
        step.regions = node_text_param(*node, "regions");
        if (step.regions.empty()) step.regions = "[]";
        step.strokes = strokes_text;
        step.reach = static_cast<std::uint32_t>(matte_reach_param(*node));
        step.contrast = static_cast<std::uint32_t>(matte_contrast_param(*node));
        chain.steps.push_back(std::move(step));
    }
    if (!baked && strokes->empty() &&
        !fs::exists(smart_mask_source_path(*vision, matte_id), ec)) {
        return full_matte_status(FullMatteOutcome::Nothing);
    }
    auto bands = group_matte_bands(chain.steps);
    if (!bands) return std::unexpected(std::move(bands.error()));
    const std::string* feed = selection_feed(graph, node_id);
    if (feed == nullptr) return std::unexpected(std::string(kSelectionNoInputText));

    emit_progress_for_app(app, "matte", token, 0, 0, kFullMatteReadingText);
    auto photograph = decode_full_source(app, image_id, source_develop_options(graph));
    if (!photograph) return std::unexpected(std::move(photograph.error()));
    const std::uint64_t width = (*photograph)->width;
    const std::uint64_t height = (*photograph)->height;
    auto reserved = reserve_full_matte_memory(width, height);
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    if (reserved->kept) return std::move(*reserved->kept);

    engine::Executor executor;
    FullMatteJob job;
    job.app = &app;
    job.bands = &*bands;
    job.token = std::string(token);
    job.graph = &graph;
    job.selection_id = std::string(node_id);
    job.baked = baked;
    job.base_id = chain.base_id;
    job.photograph = *photograph;
    job.image_id = std::string(image_id);
    job.vision = *vision;
    job.matte_id = matte_id;
    job.executor = &executor;
    job.feed_id = *feed;
    FullMatteSlots slots;
    auto computed = compute_full_matte(job, slots);
    if (!computed) return std::unexpected(std::move(computed.error()));
    if (!*computed || is_operation_canceled(token)) {
        return full_matte_status(FullMatteOutcome::Canceled);
    }
    slots.photo_bytes.reset();
    slots.model.reset();

    auto baked_plane = with_session(
        app, [&](Session& session) { return session_find_plane(session, image_id, node_id); });
    if (!baked_plane) return std::unexpected(std::move(baked_plane.error()));
    auto placed = crop_rotate_geometry(graph, node_id, **computed, slots.width, slots.height, width,
                                       height, *baked_plane);
    if (!placed) return std::unexpected(std::move(placed.error()));
    computed->reset();
    auto raster = std::make_shared<MatteRaster>();
    raster->width = width;
    raster->height = height;
    raster->bytes = quantise_matte(*placed);
    placed.value().clear();
    if (auto written = write_full_matte_raster(*vision, matte_id, *raster); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto kept = with_session(
            app, [&](Session& session) { remember_full_matte(session, matte_id, raster); });
        !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    return full_matte_done(slots.tiles, matte_elapsed_ms(start), width, height);
}

std::expected<FullMatteStatus, std::string> polish_matte_full_blocking(const AppHooks& app,
                                                                       const UiGraphWire& graph,
                                                                       std::string_view image_id,
                                                                       std::string_view node_id) {
    const std::string key = full_matte_job_key(image_id, node_id);
    const std::string token = begin_operation("matte");
    if (auto registered = with_session(
            app, [&](Session& session) { register_matte_job_step(session, key, token); });
        !registered) {
        end_operation(token);
        return std::unexpected(std::move(registered.error()));
    }
    std::expected<FullMatteStatus, std::string> answer;
    {
        // Released on every way out, an exception included; the registration and the token are
        // cleared after it.
        struct Cleanup {
            const AppHooks& app;
            const std::string& key;
            const std::string& token;
            ~Cleanup() {
                (void)with_session(
                    app, [&](Session& session) { finish_matte_job_step(session, key, token); });
                end_operation(token);
            }
        } cleanup{app, key, token};
        std::lock_guard lock(full_matte_lock());
        if (is_operation_canceled(token)) {
            answer = full_matte_status(FullMatteOutcome::Canceled);
        } else {
            answer = polish_full_matte(app, graph, image_id, node_id, token);
        }
    }
    if (answer) {
        if (answer->status == "done" && answer->tiles != 0) {
            console_log(app, fmt::format("full-resolution matte: {} tiles in {} ms at {}x{}",
                                         answer->tiles, answer->ms, answer->width, answer->height));
        } else if (answer->status == "kept") {
            console_log(app, "full-resolution matte kept the preview: " + answer->message);
        }
    }
    return answer;
}

std::expected<bool, std::string> polish_matte_full_cancel_blocking(const AppHooks& app,
                                                                   std::string_view key) {
    return with_session(app, [&](Session& session) { return cancel_matte_job_step(session, key); });
}

namespace {

struct FullMatteArgs {
    std::string image_id;
    std::string node_id;
    UiGraphWire graph;
};

constexpr ArgField<FullMatteArgs> kFullMatteFields[] = {
    arg_field<&FullMatteArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&FullMatteArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&FullMatteArgs::node_id, &command_arg_string>("nodeId"),
};
constexpr ArgField<FullMatteArgs> kCancelFields[] = {
    arg_field<&FullMatteArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&FullMatteArgs::node_id, &command_arg_string>("nodeId"),
};

}  // namespace

ArgSpecs polish_matte_full_args() {
    return table_arg_specs<kFullMatteFields>();
}
ArgSpecs polish_matte_full_cancel_args() {
    return table_arg_specs<kCancelFields>();
}

CommandTask task_polish_matte_full(CallMessage message) {
    auto read = read_command_args<FullMatteArgs>(message, kFullMatteFields);
    if (!read) co_return std::unexpected(std::move(read.error()));
    auto body = [app = message.app, args = std::move(*read)]() -> CommandResult {
        auto status = polish_matte_full_blocking(*app, args.graph, args.image_id, args.node_id);
        if (!status) return std::unexpected(std::move(status.error()));
        return CommandValue::json(write_result(*status));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_polish_matte_full_cancel(CallMessage message) {
    auto read = read_command_args<FullMatteArgs>(message, kCancelFields);
    if (!read) co_return std::unexpected(std::move(read.error()));
    auto body = [app = message.app,
                 key = full_matte_job_key(read->image_id, read->node_id)]() -> CommandResult {
        auto canceled = polish_matte_full_cancel_blocking(*app, key);
        if (!canceled) return std::unexpected(std::move(canceled.error()));
        return CommandValue::json(*canceled ? "true" : "false");
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
