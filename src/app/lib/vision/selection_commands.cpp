#include "app/lib/vision/selection_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/library/vision_steps.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/smart_masks.h"
#include "app/lib/vision/smart_select.h"
#include "base/json_write.h"
#include "io/encode/png_encode.h"
#include "vision/prepare.h"
#include "vision/refine.h"
#include "vision/segment.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_encoder_runs{0};

constexpr std::string_view kSelectionBirefnetDynamic = "birefnet_dynamic";
constexpr std::string_view kSelectionBirefnetLite = "birefnet_lite";

const vision::ModelSource* installed_entry(const fs::path& vision, std::string_view id) {
    const vision::ModelSource* source = vision::find_model_source(id);
    return source != nullptr && vision::is_model_installed(vision, *source) ? source : nullptr;
}

std::string raster_name(const SmartSelectionArgs& args) {
    return fmt::format("{}|{}", args.image_id, args.node_id);
}

std::uint64_t selection_key(const SmartSelectionArgs& args, std::string_view model) {
    return smart_mask_key(args.image_id, args.node_id, args.mode, args.prompts, args.aim, model);
}

std::expected<bool, std::string> store_embedding(
    const AppHooks& app, std::uint64_t began, const std::string& key,
    const std::shared_ptr<const vision::SamEmbedding>& embedding) {
    const std::uint64_t bytes = vision::embedding_bytes(*embedding);
    return put_unless_catalog_switched(app, began, [&](Session& session) {
        store_embedding_step(session, key, embedding, bytes);
    });
}

// The segmentation of the arguments with the session's model and embedding.
std::expected<std::vector<float>, std::string> segment_preview(
    const AppHooks& app, const fs::path& vision, const SmartSelectionArgs& args,
    const std::vector<SmartPrompt>& prompts, const vision::ModelSource& sam,
    const engine::RgbaImage& preview, std::uint64_t began) {
    const std::string key =
        fmt::format("{}|{}|{}", sam.id, args.image_id, preview_source_stamp(app, args.image_id));
    auto taken = with_session(
        app, [&](Session& session) { return take_segmentation_model_step(session, key); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    std::shared_ptr<vision::SamModel> model = std::move(taken->model);
    if (!model || model->id != sam.id) {
        auto loaded = vision::load_sam_model(vision, sam);
        if (!loaded) return std::unexpected(loaded.error().text());
        model = std::make_shared<vision::SamModel>(std::move(*loaded));
    }
    std::shared_ptr<const vision::SamEmbedding> embedding = std::move(taken->embedding);
    const bool cached = embedding != nullptr;
    if (!embedding) {
        const vision::HwcRgbImage pixels = model_input_image(preview);
        auto encoded = vision::sam_encode_image(*model, pixels.pixels, pixels.width, pixels.height);
        g_encoder_runs.fetch_add(1);
        if (!encoded) return std::unexpected(encoded.error().text());
        embedding = std::make_shared<const vision::SamEmbedding>(std::move(*encoded));
        if (auto stored = store_embedding(app, began, key, embedding); !stored)
            return std::unexpected(std::move(stored.error()));
    }
    if (debug_flag()) {
        emit_log(app, "debug",
                 fmt::format("smart_select model={} image={} embedding={} encoder_runs={}", sam.id,
                             args.image_id, cached ? "cached" : "encoded", g_encoder_runs.load()));
    }
    auto mask = select_by_prompt(sam_prompt_decoder(*model, *embedding), args.mode, prompts,
                                 args.mode == "text" || args.mode == "subject" ? args.aim : "");
    // A failed selection drops the model: the next request opens it again.
    if (!mask) return std::unexpected(std::move(mask.error()));
    if (auto back = with_session(
            app, [&](Session& session) { put_segmentation_model_step(session, model); });
        !back)
        return std::unexpected(std::move(back.error()));
    return std::move(*mask);
}

// The mask as the node's raster: written under its key (a failed write only logged with
// `persist_failed` and the error) and kept in the session while the catalog it was made for is
// still the active one. Throws the engine's MemoryError.
std::expected<void, std::string> keep_mask(const AppHooks& app, const fs::path& vision,
                                           const SmartSelectionArgs& args,
                                           std::span<const float> mask,
                                           const engine::RgbaImage& picture, std::uint64_t key,
                                           std::string_view persist_failed, std::uint64_t began) {
    auto gray = std::make_shared<const engine::RgbaImage>(
        depth_plane_picture(mask, picture.width, picture.height));
    if (auto png = io::encode_png8_display(*gray)) {
        if (auto written = write_raster_file(smart_mask_path(vision, key), *png); !written)
            console_log(app, fmt::format("{}{}", persist_failed, written.error().message));
    }
    const std::string name = raster_name(args);
    auto kept = put_unless_catalog_switched(
        app, began, [&](Session& session) { store_matte_raster_step(session, name, gray, key); });
    if (!kept) return std::unexpected(std::move(kept.error()));
    return {};
}

}  // namespace

std::expected<std::vector<SmartPrompt>, std::string> read_prompt_list(std::string_view text) {
    if (text.size() > kMaxPromptsTextBytes)
        return std::unexpected(fmt::format("{}the prompt list is longer than {} bytes",
                                           kBadPromptsPrefix, kMaxPromptsTextBytes));
    auto read = read_smart_prompts(text);
    if (!read) return std::unexpected(fmt::format("{}{}", kBadPromptsPrefix, read.error().text()));
    return std::move(*read);
}

std::string preview_source_stamp(const AppHooks& app, std::string_view image_id) {
    const std::optional<PhotoPathEntry> source = photo_source_path(app, image_id);
    if (!source) return "none";
    const std::optional<FileRevision> revision = file_revision(source->path);
    if (!revision) return "none";
    return fmt::format("{}@{}", revision->length, revision->write_ticks);
}

const vision::ModelSource* smart_matting_entry(const fs::path& vision, std::string_view model) {
    std::string_view base = model;
    if (base.ends_with(kVitmatteRefinement)) base.remove_suffix(kVitmatteRefinement.size());
    const std::string_view segment = base.substr(0, base.find('+'));
    if (segment == vision::kSam2ModelId || segment == vision::kMobileSamModelId) return nullptr;
    if (base == kSelectionBirefnetLite || base == kSelectionBirefnetDynamic) {
        if (const vision::ModelSource* named = installed_entry(vision, base)) return named;
    }
    if (const vision::ModelSource* dynamic = installed_entry(vision, kSelectionBirefnetDynamic))
        return dynamic;
    return installed_entry(vision, kSelectionBirefnetLite);
}

std::expected<std::shared_ptr<vision::RefineModel>, std::string> take_refine_model(
    const AppHooks& app, const fs::path& vision) {
    auto taken = with_session(
        app, [](Session& session) { return std::exchange(session.refine_model, nullptr); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return std::move(*taken);
    const vision::ModelSource* source = vision::find_model_source(kRefineModelId);
    if (source == nullptr) return std::unexpected(std::string(kModelNotInstalledText));
    auto loaded = vision::load_refine_model(vision, *source);
    if (!loaded) return std::unexpected(loaded.error().text());
    return std::make_shared<vision::RefineModel>(std::move(*loaded));
}

std::expected<void, std::string> return_refine_model(const AppHooks& app,
                                                     std::shared_ptr<vision::RefineModel> model) {
    return with_session(
        app, [&](Session& session) { put_refine_model_step(session, std::move(model)); });
}

std::uint64_t sam_encoder_runs() {
    return g_encoder_runs.load();
}

// ---- the bodies ----

std::expected<SmartSelection, std::string> smart_prompt_blocking(
    const AppHooks& app, const fs::path& vision, const SmartSelectionArgs& args,
    const std::vector<SmartPrompt>& prompts, const vision::ModelSource& sam,
    const vision::ModelSource* matting) {
    const std::uint64_t began = queued_catalog_generation(app);
    auto preview =
        open_preview_source(app, args.image_id, SourceDevelopOptions{}, kSmartSelectionEdge);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const engine::RgbaImage& picture = **preview;
    try {
        std::expected<std::vector<float>, std::string> mask;
        std::string model_id;
        if (matting != nullptr) {
            const vision::HwcRgbImage pixels = model_input_image(picture);
            mask = session_matte(app, vision, *matting, pixels, [&](bool open) {
                return reserve_matte_memory(*matting, open, picture.width, picture.height);
            });
            model_id = matting->id;
        } else {
            mask = segment_preview(app, vision, args, prompts, sam, picture, began);
            model_id = sam.id;
        }
        if (!mask) return std::unexpected(std::move(mask.error()));
        const std::uint64_t key = selection_key(args, model_id);
        if (auto kept = keep_mask(app, vision, args, *mask, picture, key,
                                  "smart raster persist failed: ", began);
            !kept)
            return std::unexpected(std::move(kept.error()));
        return SmartSelection{std::move(model_id), key};
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<bool, std::string> smart_raster_status_blocking(const AppHooks& app,
                                                              const SmartSelectionArgs& args) {
    const std::uint64_t key =
        selection_key(args, args.model.empty() ? kDefaultSmartModel : std::string_view(args.model));
    auto held = with_session(app, [&](Session& session) {
        return raster_current_step(session, args.image_id, args.node_id, key);
    });
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) return true;
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    std::error_code ec;
    if (fs::exists(smart_input_path(*vision, key), ec)) return true;
    return fs::exists(smart_mask_path(*vision, key), ec);
}

namespace {

// The node's raster of `key`: the session's when it is of that key, else the stored file's.
std::expected<std::shared_ptr<const engine::RgbaImage>, std::string> current_mask(
    const AppHooks& app, const fs::path& vision, const std::string& name, std::uint64_t key) {
    auto held =
        with_session(app, [&](Session& session) -> std::shared_ptr<const engine::RgbaImage> {
            return std::static_pointer_cast<const engine::RgbaImage>(
                raster_cache_get_stamped(session, name, key));
        });
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) return *held;
    auto stored = read_stored_raster(vision, key);
    if (!stored) return std::unexpected(std::string(kNoMaskToRefineText));
    return *stored;
}

std::expected<vision::FloatPlane, std::string> refine_edges(const AppHooks& app,
                                                            const fs::path& vision,
                                                            const vision::HwcRgbImage& pixels,
                                                            std::span<const float> coarse) {
    auto model = take_refine_model(app, vision);
    if (!model) return std::unexpected(std::move(model.error()));
    auto refined = vision::refine_matte_edges(vision::refine_runner(**model), pixels.pixels, coarse,
                                              pixels.width, pixels.height);
    // The model goes back whether or not the refinement succeeded.
    if (auto back = return_refine_model(app, std::move(*model)); !back)
        return std::unexpected(std::move(back.error()));
    if (!refined) return std::unexpected(refined.error().text());
    return std::move(*refined);
}

}  // namespace

std::expected<std::string, std::string> smart_matte_blocking(const AppHooks& app,
                                                             const fs::path& vision,
                                                             const SmartSelectionArgs& args) {
    std::string_view base = args.model;
    while (base.ends_with(kVitmatteRefinement)) base.remove_suffix(kVitmatteRefinement.size());
    const std::string refined_id = fmt::format("{}{}", base, kVitmatteRefinement);
    const std::uint64_t began = queued_catalog_generation(app);
    const std::string name = raster_name(args);
    auto mask = current_mask(app, vision, name, selection_key(args, base));
    if (!mask) return std::unexpected(std::move(mask.error()));
    auto preview =
        open_preview_source(app, args.image_id, SourceDevelopOptions{}, kSmartSelectionEdge);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const engine::RgbaImage& picture = **preview;
    try {
        const engine::RgbaImage& raster = **mask;
        std::vector<float> coarse = red_plane(raster);
        if (raster.width != picture.width || raster.height != picture.height)
            coarse = vision::resize_plane(coarse, raster.width, raster.height, picture.width,
                                          picture.height);
        if (std::ranges::none_of(coarse, [](float v) { return v >= 0.5f; }))
            return std::unexpected(std::string(kEmptyMaskText));
        const vision::HwcRgbImage pixels = model_input_image(picture);
        auto refined = refine_edges(app, vision, pixels, coarse);
        if (!refined) return std::unexpected(std::move(refined.error()));
        if (auto kept =
                keep_mask(app, vision, args, refined->values, picture,
                          selection_key(args, refined_id), "smart matte persist failed: ", began);
            !kept)
            return std::unexpected(std::move(kept.error()));
        return refined_id;
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

// ---- the command tasks ----

namespace {

struct ReadSelection {
    std::string image_id;
    std::string node_id;
    std::optional<std::string> mode;
    std::string prompts;
    std::optional<std::string> aim;
    std::optional<std::string> model;
};

SmartSelectionArgs settled(ReadSelection read) {
    SmartSelectionArgs args;
    args.image_id = std::move(read.image_id);
    args.node_id = std::move(read.node_id);
    args.mode = read.mode.value_or("click");
    args.prompts = std::move(read.prompts);
    args.aim = read.aim.value_or("");
    args.model = read.model.value_or("");
    return args;
}

// smart_click and smart_select: imageId, nodeId, mode?, prompts, aim?, model?.
constexpr ArgField<ReadSelection> kPromptFields[] = {
    arg_field<&ReadSelection::image_id, &command_arg_string>("imageId"),
    arg_field<&ReadSelection::node_id, &command_arg_string>("nodeId"),
    optional_arg_field<&ReadSelection::mode, &command_arg_string>("mode"),
    arg_field<&ReadSelection::prompts, &command_arg_string>("prompts"),
    optional_arg_field<&ReadSelection::aim, &command_arg_string>("aim"),
    optional_arg_field<&ReadSelection::model, &command_arg_string>("model"),
};
// smart_raster_status: imageId, nodeId, mode, prompts, model?, aim?.
ArgResult<void> read_required_mode(const ArgumentRequest& request, ReadSelection& args) {
    auto mode = command_arg_string(request);
    if (!mode) return std::unexpected(std::move(mode.error()));
    args.mode = std::move(*mode);
    return {};
}
// smart_matte: imageId, nodeId, mode, prompts, model, aim?.
ArgResult<void> read_required_model(const ArgumentRequest& request, ReadSelection& args) {
    auto model = command_arg_string(request);
    if (!model) return std::unexpected(std::move(model.error()));
    args.model = std::move(*model);
    return {};
}
constexpr ArgField<ReadSelection> kMatteFields[] = {
    arg_field<&ReadSelection::image_id, &command_arg_string>("imageId"),
    arg_field<&ReadSelection::node_id, &command_arg_string>("nodeId"),
    {"mode", &read_required_mode, {"mode", "string"}},
    arg_field<&ReadSelection::prompts, &command_arg_string>("prompts"),
    {"model", &read_required_model, {"model", "string"}},
    optional_arg_field<&ReadSelection::aim, &command_arg_string>("aim"),
};
constexpr ArgField<ReadSelection> kStatusFields[] = {
    arg_field<&ReadSelection::image_id, &command_arg_string>("imageId"),
    arg_field<&ReadSelection::node_id, &command_arg_string>("nodeId"),
    {"mode", &read_required_mode, {"mode", "string"}},
    arg_field<&ReadSelection::prompts, &command_arg_string>("prompts"),
    optional_arg_field<&ReadSelection::model, &command_arg_string>("model"),
    optional_arg_field<&ReadSelection::aim, &command_arg_string>("aim"),
};

// The preparation of smart_click and smart_select, then the body; `answer` words the result.
template <class Answer>
CommandTask run_smart_prompt(CallMessage message, Answer answer) {
    auto read = read_command_args<ReadSelection>(message, kPromptFields);
    if (!read) co_return std::unexpected(std::move(read.error()));
    SmartSelectionArgs args = settled(std::move(*read));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    const auto installed = [&](std::string_view id) {
        return installed_entry(*vision, id) != nullptr;
    };
    if (smart_model_missing(installed, args.mode, args.model))
        co_return std::unexpected(std::string(kModelNotInstalledText));
    const vision::ModelSource* matting =
        args.mode == "subject" ? smart_matting_entry(*vision, args.model) : nullptr;
    const vision::ModelSource& sam = installed_sam_entry(*vision, args.model);
    auto prompts = read_prompt_list(args.prompts);
    if (!prompts) co_return std::unexpected(std::move(prompts.error()));
    auto body = [app = message.app, vision = std::move(*vision), args = std::move(args),
                 prompts = std::move(*prompts), sam = &sam, matting, answer]() -> CommandResult {
        auto made = smart_prompt_blocking(*app, vision, args, prompts, *sam, matting);
        if (!made) return std::unexpected(std::move(made.error()));
        return CommandValue::json(answer(*made));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace

ArgSpecs smart_prompt_args() {
    return table_arg_specs<kPromptFields>();
}
ArgSpecs smart_raster_status_args() {
    return table_arg_specs<kStatusFields>();
}
ArgSpecs smart_matte_args() {
    return table_arg_specs<kMatteFields>();
}

CommandTask task_smart_click(CallMessage message) {
    return run_smart_prompt(std::move(message), [](const SmartSelection& made) {
        return json::json_string_literal(made.model);
    });
}

CommandTask task_smart_select(CallMessage message) {
    return run_smart_prompt(std::move(message), [](const SmartSelection& made) {
        return json::json_string_literal(raster_key_hex(made.key));
    });
}

CommandTask task_smart_raster_status(CallMessage message) {
    auto read = read_command_args<ReadSelection>(message, kStatusFields);
    if (!read) co_return std::unexpected(std::move(read.error()));
    auto body = [app = message.app, args = settled(std::move(*read))]() -> CommandResult {
        auto status = smart_raster_status_blocking(*app, args);
        if (!status) return std::unexpected(std::move(status.error()));
        return CommandValue::json(*status ? "true" : "false");
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_smart_matte(CallMessage message) {
    auto read = read_command_args<ReadSelection>(message, kMatteFields);
    if (!read) co_return std::unexpected(std::move(read.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    if (installed_entry(*vision, kRefineModelId) == nullptr)
        co_return std::unexpected(std::string(kModelNotInstalledText));
    auto body = [app = message.app, vision = std::move(*vision),
                 args = settled(std::move(*read))]() -> CommandResult {
        auto refined = smart_matte_blocking(*app, vision, args);
        if (!refined) return std::unexpected(std::move(refined.error()));
        return CommandValue::json(json::json_string_literal(*refined));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
