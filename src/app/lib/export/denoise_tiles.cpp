/*
 * Runs a noise reduction model over a whole picture and keeps the answer on disk, so a later
 * export with the same key can load it instead of running the model. export_model_denoise derives
 * that key from the model fingerprint, the identity and the pixel size, and looks among the
 * planted sources, then on disk, before it calls run_model_denoise. The run holds the process-wide
 * lock, feeds the tiles through run_denoise_tiles and stores the clamped raster before it returns.
 * The record follows the raster, and the session index and planted map change only once the record
 * is written.
 */
#include "app/lib/export/denoise_tiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/lib/export/denoise_runs.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/render/document_sources.h"
#include "base/fs.h"
#include "catalog/scan.h"
#include "engine/field_kernels.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/encode/png_encode.h"
#include "io/image_decode.h"
#include "vision/catalog.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Sends "denoise-progress"; a failure to send is ignored.
void report_tile(const DenoiseProgressContext& context, std::uint64_t done, std::uint64_t total) {
    // Filled before the emitter is checked, so a run that sends no events still learns its tile
    // count; run_model_denoise reads it back for DenoiseRun::tiles.
    if (context.tile_total) context.tile_total->store(total);
    if (!context.app || !context.app->emit) return;
    const std::string payload =
        denoise_progress_payload(DenoiseProgress{context.image_id, done, total, context.full});
    try {
        context.app->emit(std::string(kDenoiseProgressEvent), payload, std::nullopt);
    } catch (const std::exception&) {}
}

}  // namespace

vision::VisionResult<std::vector<float>> run_denoise_tiles(std::span<const float> image,
                                                           std::uint64_t width,
                                                           std::uint64_t height,
                                                           const DenoiseProgressContext& context,
                                                           vision::TileModel& model) {
    // The callback holds the context by reference, which works because the context outlives this
    // call; its events go out from inside the tiled run.
    return vision::denoise_in_tiles(
        image, width, height, model,
        [&context](std::uint64_t done, std::uint64_t total) { report_tile(context, done, total); });
}

// ---- whole pictures ----

std::mutex& denoise_model_lock() {
    // Built on the first call and shared by every caller. The mutex is not recursive, so a thread
    // that already holds it must not call run_model_denoise, which locks it itself.
    static std::mutex lock;
    return lock;
}

namespace {

// Owns the loaded model together with the adapter that runs its session, so the single pointer an
// opener returns keeps both alive for the whole run.
class InstalledTileModel : public vision::TileModel {
public:
    // The parameter has been moved from by the time the adapter is built, so the session is read
    // from the member model_.
    explicit InstalledTileModel(vision::DenoiseModel model)
        : model_(std::move(model)), session_(model_.session) {}
    std::expected<std::vector<vision::NamedTensor>, std::string> run(
        std::string_view input_name, const vision::TileTensor& input) override {
        return session_.run(input_name, input);
    }

private:
    // Must stay declared above session_: members are built in declaration order, and session_ is
    // made from this one.
    vision::DenoiseModel model_;
    vision::SessionTileModel session_;
};

}  // namespace

DenoiseModelOpener installed_denoise_model(const fs::path& vision) {
    // The folder is captured by value because the opener outlives this call. Nothing is looked up
    // until the opener runs, so a model installed in between is still found.
    return [vision]() -> std::expected<std::unique_ptr<vision::TileModel>, std::string> {
        const vision::ModelSource* source = vision::find_model_source(kDenoiseModelId);
        if (source == nullptr || !vision::is_model_installed(vision, *source))
            return std::unexpected(vision::not_installed_error(std::string(kDenoiseModelId)).text());
        auto model = vision::load_denoise_model(vision, *source);
        if (!model) return std::unexpected(model.error().text());
        return std::make_unique<InstalledTileModel>(std::move(*model));
    };
}

std::expected<DenoiseRun, std::string> run_model_denoise(const AppHooks& app, const fs::path& vision,
                                                         std::string_view image_id,
                                                         const engine::RgbaImage& picture,
                                                         std::uint64_t key, bool full,
                                                         const DenoiseModelOpener& open) {
    // Taken before any memory is reserved, so a run waiting its turn ties up none of the budget.
    // As the first local it is released last, after the raster is stored and the reservation has
    // ended.
    std::lock_guard held(denoise_model_lock());
    const std::uint64_t width = picture.width;
    const std::uint64_t height = picture.height;
    // A 6000 x 4000 picture has 24,000,000 pixels and needs 480,000,000 bytes here; with the fixed
    // part the reservation below comes to 3,115,857,920.
    auto pixels = engine::buffer_byte_size(width, height, 1, kDenoiseBytesPerPixel);
    if (!pixels) return std::unexpected(pixels.error().message());
    // The sum may reach the largest signed 64-bit value, never pass it.
    if (*pixels > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                      kDenoiseFixedBytes) {
        return std::unexpected(engine::MemoryError::too_large("working buffers").message());
    }
    // The reservation lasts until the function returns, so it also covers the PNG encoding. A
    // refusal here comes before the model is opened.
    auto scope = engine::reserve_memory_scoped(*pixels + kDenoiseFixedBytes, kDenoiseWorkLabel);
    if (!scope) return std::unexpected(scope.error().message());
    // With an element size of 1 this is a count of floats, not bytes: 100 x 50 pixels give 15,000
    // values, three for each pixel.
    auto values = engine::buffer_byte_size(width, height, 3, 1);
    if (!values) return std::unexpected(values.error().message());
    auto input = engine::alloc_filled<float>(*values, 0.0f, kDenoiseInputLabel);
    if (!input) return std::unexpected(input.error().message());
    const float* rgba = picture.data.data();
    float* rgb = input->data();
    // The range counts pixels, not picture rows. Each index writes its own three floats, so the
    // blocks need no locking between them.
    engine::parallel_rows(picture.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            for (int c = 0; c < 3; ++c) {
                const float v = std::max(rgba[i * 4 + c], 0.0f);  // NaN becomes 0
                rgb[i * 3 + c] = std::min(engine::srgb_encode_open(v), 1.0f);
            }
        }
    });
    // Opened once the input is ready. A failure from here up to the store leaves before anything
    // is written at the key.
    auto model = open();
    if (!model) return std::unexpected(std::move(model.error()));
    std::atomic<std::uint64_t> total{0};
    DenoiseProgressContext progress{&total, nullptr, std::string(image_id), full};
    // A borrowed pointer: the empty deleter leaves the caller's hooks alone, and the context does
    // not outlive this call.
    if (app.emit) progress.app = std::shared_ptr<const AppHooks>(&app, [](const AppHooks*) {});
    auto answer = run_denoise_tiles({input->data(), input->size()}, width, height, progress, **model);
    if (!answer) return std::unexpected(answer.error().text());
    // Checked before the clamp below, which would turn an infinity into 1 and let a NaN through.
    // One such value refuses the whole picture.
    if (!std::ranges::all_of(*answer, [](float v) { return std::isfinite(v); }))
        return std::unexpected(std::string(kDenoiseInvalidPixelsText));
    try {
        engine::RgbaImage result = engine::RgbaImage::create(width, height);
        float* out = result.data.data();
        const float* in = answer->data();
        engine::parallel_rows(result.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin; i < end; ++i) {
                for (int c = 0; c < 3; ++c) out[i * 4 + c] = std::clamp(in[i * 3 + c], 0.0f, 1.0f);
                out[i * 4 + 3] = 1.0f;
            }
        });
        // A picture that cannot be stored fails the run, since record_full_denoise_raster later
        // expects its file on disk.
        if (auto stored = store_denoise_raster(vision, key, result); !stored)
            return std::unexpected(std::move(stored.error()));
        return DenoiseRun{std::make_shared<const engine::RgbaImage>(std::move(result)), total.load()};
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<void, std::string> store_denoise_raster(const fs::path& vision, std::uint64_t key,
                                                      const engine::RgbaImage& picture) {
    auto png = io::encode_png16_display(picture);
    if (!png) return std::unexpected("denoise raster encode failed: " + png.error().fmt());
    // The view borrows the encoder's bytes, which stay alive until the write has returned.
    return write_file_atomically(
        smart_mask_path(vision, key),
        std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view bytes) {
    // The counter separates writes within this process and the process id separates processes, so
    // two writers of one target do not share a temporary.
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1);
    if (!path.has_parent_path()) return std::unexpected(std::string(kDenoiseNoParentText));
    fs::path temp = path;
    // With process 812 and counter 3, "a/b.png" is written through "a/b.812.3.tmp". Staying in the
    // target's folder lets a rename put it in place.
    temp.replace_extension(fmt::format("{}.{}.tmp", ::getpid(), n));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto written = base::write_file_atomic_via(path, temp, bytes); !written)
        return std::unexpected(written.error().message);
    return {};
}

std::expected<void, std::string> record_full_denoise_raster(const fs::path& vision,
                                                            std::uint64_t fingerprint,
                                                            std::string_view identity,
                                                            std::uint64_t width,
                                                            std::uint64_t height) {
    // Derived again from the same four values as in export_model_denoise, so callers must pass
    // them unchanged or the stored raster is not found.
    const std::uint64_t key = denoise_cache_key(fingerprint, identity, width, height);
    const PersistedRaster raster = persisted_raster(persisted_denoise_path(vision, key));
    if (!raster.usable || !raster.bytes) return std::unexpected(std::string(kDenoiseNotPersistedText));
    // The record's path depends on the fingerprint and identity but not on the size, so a result
    // of another size replaces the earlier record.
    return write_file_atomically(
        denoise_record_path(vision, fingerprint, identity),
        fmt::format(R"({{"width":{},"height":{},"bytes":{}}})", width, height, *raster.bytes));
}

// ---- the photograph's full size ----

std::optional<std::pair<std::uint64_t, std::uint64_t>> full_source_size(
    const AppHooks& app, std::string_view image_id, const SourceDevelopOptions& options) {
    // A failed look-up is not reported; like an empty one, it falls through to the file.
    if (auto held = source_identity_for_image(app, image_id, options); held && *held && **held)
        return std::pair{(**held)->width, (**held)->height};
    const auto entry = photo_source_path(app, image_id);
    if (!entry) return std::nullopt;
    const fs::path file(entry->path);
    const std::string extension = file.extension().string();
    // Drops the leading dot, so ".tif" becomes "tif". The view points into the local string above,
    // which has to stay alive while it is used.
    const std::string_view bare = extension.empty() ? std::string_view() : std::string_view(extension).substr(1);
    // Stacks and panoramas end in this branch: without a proxy size the answer is none, and the
    // file's header is not tried.
    if (catalog::is_stack_extension(bare) || catalog::is_pano_extension(bare)) {
        const auto size = full_document_proxy_size(app, image_id, file, options);
        if (!size) return std::nullopt;
        return std::pair<std::uint64_t, std::uint64_t>{size->first, size->second};
    }
    auto estimate = io::estimate_decode_cost(file);
    if (!estimate || !*estimate) return std::nullopt;
    return std::pair{(*estimate)->width, (*estimate)->height};
}

void remember_full_denoise(const AppHooks& app, const std::string& index_text, std::uint64_t width,
                           std::uint64_t height, std::uint64_t key) {
    (void)with_session(app, [&](Session& session) {
        remember_denoise_size(session, index_text, DenoiseSize{width, height, key});
    });
}

std::expected<void, std::string> export_model_denoise(
    const AppHooks& app, const fs::path& vision, const UiGraphWire& graph,
    std::string_view image_id, std::string_view identity, const engine::RgbaImage& photograph,
    SourceValueMap& planted, const DenoiseModelOpener& open) {
    // Only the first match is served; further enabled nodes of this type get nothing planted here.
    const auto node = std::ranges::find_if(graph.nodes, [](const UiNode& n) {
        return n.type == kModelDenoiseNodeType && n.enabled;
    });
    if (node == graph.nodes.end()) return {};
    auto fingerprint = with_session(
        app, [&](Session& session) { return denoise_model_fingerprint(session, vision); });
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    const std::uint64_t width = photograph.width;
    const std::uint64_t height = photograph.height;
    const std::uint64_t key = denoise_cache_key(*fingerprint, identity, width, height);
    // A matching stamp means this very result is already planted, so disk and model are left
    // alone. A source with another stamp goes on and is replaced at the end.
    if (const auto it = planted.find(node->id); it != planted.end() && it->second.stamp == key)
        return {};
    // Three outcomes: an error fails the export, an empty answer leads to a model run, and a
    // picture skips it.
    auto stored = load_denoise_raster(vision, key, width, height);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::shared_ptr<const engine::RgbaImage> result = stored->value_or(nullptr);
    if (!result) {
        auto run = run_model_denoise(app, vision, image_id, photograph, key, true, open);
        if (!run) return std::unexpected(std::move(run.error()));
        result = std::move(run->picture);
    }
    // Written for a loaded result as well as a fresh one, so a lost or outdated record is renewed.
    // On failure the planted map stays as it was.
    if (auto recorded = record_full_denoise_raster(vision, *fingerprint, identity, width, height);
        !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    remember_full_denoise(app, denoise_index_text(*fingerprint, identity), width, height, key);
    // The key becomes the stamp that the check above compares on a later call.
    planted[node->id] = engine::RegisteredSource{std::move(result), key, false};
    return {};
}

}  // namespace tervix::app
