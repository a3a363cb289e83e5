/*
 * Finds, makes and keeps denoised pictures, each stored under a key made from the model's
 * fingerprint, the source's identity and the picture's size. Planting a result for a render uses
 * only what the session or the disk already holds and may settle for another size. An export
 * insists on the exact size and runs the model when that raster is missing, then stores it,
 * records it and lists its size in the session. The session's size list links the two, so a render
 * can find a result that an export made. Model runs take turns on one process-wide lock, while the
 * session's memo and lists are used under the session lock.
 */
#include "app/lib/vision/denoise_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include "app/lib/export/denoise_tiles.h"
#include "app/lib/frame/names.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/render_cache.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/render/document_sources.h"
#include "app/lib/vision/denoise_map.h"
#include "app/lib/vision/raster_keys.h"
#include "app/lib/vision/vision_inputs.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "catalog/scan.h"
#include "engine/field_kernels.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "io/image_decode.h"
#include "vision/catalog.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDenoiseImageSourceType = "tervix.image_source";

}  // namespace

// ---- the model's fingerprint ----

std::uint64_t denoise_model_fingerprint_of(const std::optional<fs::path>& vision) {
    // The hashed text starts from a fixed base, so without a vision folder or a known model the
    // fingerprint is still defined: the hash of the base alone.
    std::string text(kDenoiseFingerprintBase);
    const vision::ModelSource* source = vision::find_model_source(kDenoiseModelId);
    if (vision && source != nullptr) {
        // A record that cannot be read, or is larger than 1 MiB, is left out of the text and does
        // not fail the call.
        if (auto record = base::read_regular_file_limited(
                vision::model_dir(*vision, *source) / "installed.json", 1u << 20)) {
            text += *record;
        }
        for (const fs::path& file : vision::model_file_paths(*vision, *source)) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) continue;
            // A file of 1000 bytes changed at 5 s and 7 ns adds "1000:5.000000007". Replacing a
            // model file thus normally changes the fingerprint, and with it every key, so results
            // of the earlier model are no longer found.
            text += fmt::format("{}:{}.{:09}", static_cast<std::uint64_t>(st.st_size),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                static_cast<std::int64_t>(st.st_mtim.tv_nsec));
        }
    }
    return base::fnv1a64(text);
}

// The session is read and written here, so the call belongs inside with_session. Once the memo is
// set, later changes to the model files go unnoticed until it is cleared.
std::uint64_t denoise_model_fingerprint(Session& session, const std::optional<fs::path>& vision) {
    if (session.denoise_model_memo) return *session.denoise_model_memo;
    const std::uint64_t fingerprint = denoise_model_fingerprint_of(vision);
    // A fingerprint made without a vision folder is not remembered, or it would stand in for the
    // real one when a later call does bring a folder.
    if (vision) session.denoise_model_memo = fingerprint;
    return fingerprint;
}

// ---- the stored results of a render ----

std::vector<DenoiseSize> denoise_candidates(const DenoiseSize& wanted,
                                            std::span<const DenoiseSize> listed) {
    // The product of two 64-bit sides can need 128 bits; a narrower type could wrap and sort a
    // huge picture among the small ones.
    const auto area = [](const DenoiseSize& s) {
        return static_cast<unsigned __int128>(s.width) * s.height;
    };
    const auto requested = area(wanted);
    std::vector<DenoiseSize> larger;
    std::vector<DenoiseSize> smaller;
    for (const DenoiseSize& size : listed) {
        // The wanted size leads the answer in any case, so its listed twin is dropped and not
        // tried twice.
        if (size.key == wanted.key) continue;
        (area(size) >= requested ? larger : smaller).push_back(size);
    }
    // Larger results come first, nearest size leading, then smaller ones from the biggest down.
    // For a wanted 400x300 with 200x150, 1600x1200 and 800x600 listed, the order is 400x300,
    // 800x600, 1600x1200, 200x150. Equal areas keep their listed order.
    std::ranges::stable_sort(larger, [&](const auto& a, const auto& b) { return area(a) < area(b); });
    std::ranges::stable_sort(smaller, [&](const auto& a, const auto& b) { return area(a) > area(b); });
    std::vector<DenoiseSize> out{wanted};
    out.insert(out.end(), larger.begin(), larger.end());
    out.insert(out.end(), smaller.begin(), smaller.end());
    return out;
}

// Changes the session directly, so it must run under the session lock; both callers call it inside
// with_session.
void remember_denoise_size(Session& session, const std::string& prefix, const DenoiseSize& size) {
    cache_insert_with_order(session, prefix, DenoiseVariant{size.width, size.height, size.key});
}

// Three outcomes matter to callers: a picture, an empty optional for a miss (no file, undecodable
// content or another size than asked for), and an error when memory is refused or an existing file
// cannot be read.
std::expected<std::optional<std::shared_ptr<const engine::RgbaImage>>, std::string>
load_denoise_raster(const fs::path& vision, std::uint64_t key, std::uint64_t width,
                    std::uint64_t height) {
    const fs::path file = smart_mask_source_path(vision, key);
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    // The file's length is reserved before its bytes are read, and the reservation lasts until the
    // function returns, so it also spans the decoding.
    auto scope = engine::reserve_memory_scoped(length, kDenoiseCacheInputLabel);
    if (!scope) return std::unexpected(scope.error().message());
    auto bytes = base::read_regular_file_limited(file, std::max<std::uint64_t>(length, 1));
    if (!bytes) return std::unexpected(bytes.error().text());
    try {
        auto image = io::decode_image_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (!image) {
            std::string text = image.error().fmt();
            // A memory shortage must not look like a miss, since export_model_denoise answers a
            // miss by running the model again although a raster exists.
            if (engine::is_out_of_memory_text(text)) return std::unexpected(std::move(text));
            return std::nullopt;
        }
        if (image->width != width || image->height != height) return std::nullopt;
        return std::make_shared<const engine::RgbaImage>(std::move(*image));
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

// Fills the node's entry only when a stored result is found; otherwise planted stays as it was and
// nothing is reported. The image source must be planted beforehand, because its picture gives the
// wanted size.
void plant_model_denoise(const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
                         const UiNode& node, const std::optional<fs::path>& vision,
                         SourceValueMap& planted) {
    const auto source = std::ranges::find(graph.nodes, kDenoiseImageSourceType, &UiNode::type);
    if (source == graph.nodes.end()) return;
    const auto entry = planted.find(source->id);
    if (entry == planted.end() || !entry->second.image) return;
    const std::string identity = source_identity_key(app, image_id, source_develop_options(graph));
    struct Known {
        std::uint64_t fingerprint = 0;
        std::vector<DenoiseSize> listed;
    };
    // The fingerprint and the sizes seen under the session lock; files are read without it.
    auto known = with_session(app, [&](Session& session) {
        Known k{denoise_model_fingerprint(session, vision), {}};
        const auto it = session.denoise_variants.find(denoise_index_text(k.fingerprint, identity));
        if (it != session.denoise_variants.end()) {
            for (const DenoiseVariant& v : it->second)
                k.listed.push_back(DenoiseSize{v.width, v.height, v.identity});
        }
        return k;
    });
    if (!known) return;
    const std::string prefix = denoise_index_text(known->fingerprint, identity);
    const std::uint64_t width = entry->second.image->width;
    const std::uint64_t height = entry->second.image->height;
    const DenoiseSize wanted{width, height,
                             denoise_cache_key(known->fingerprint, identity, width, height)};
    // The exact size is tried even when the session has never listed it, so a raster left on disk
    // by an earlier run is found.
    for (const DenoiseSize& candidate : denoise_candidates(wanted, known->listed)) {
        const std::string memo = fmt::format("{}{}|{}@{}", kDenoiseKeyMark, image_id, node.id,
                                             raster_key_hex(candidate.key));
        if (auto hit = session_raster_for(app, memo, candidate.key)) {
            planted[node.id] = engine::RegisteredSource{*hit, candidate.key, false};
            return;
        }
        // Without a vision folder there is no file to try, but the remaining candidates may still
        // be held by the session.
        if (!vision) continue;
        auto loaded = load_denoise_raster(*vision, candidate.key, candidate.width, candidate.height);
        // Every failure, a memory refusal included, only moves on to the next candidate; a smaller
        // raster may still fit.
        if (!loaded || !*loaded) continue;
        // The reference points into loaded, which lives until the end of this pass, beyond the
        // last use below.
        const std::shared_ptr<const engine::RgbaImage>& raster = **loaded;
        (void)with_session(app, [&](Session& session) {
            store_denoise_result(session.vision_rasters, memo,
                                 SharedRasterEntry{raster, candidate.key});
            remember_denoise_size(session, prefix, candidate);
        });
        planted[node.id] = engine::RegisteredSource{raster, candidate.key, false};
        return;
    }
}

// ---- the run ----

std::mutex& denoise_model_lock() {
    // Created on first use and shared by the whole process. Whoever holds it keeps other model
    // runs waiting.
    static std::mutex lock;
    return lock;
}

namespace {

// Keeps a loaded model together with the adapter that runs tiles on its session, so the caller
// owns both through one pointer.
class InstalledTileModel : public vision::TileModel {
public:
    explicit InstalledTileModel(vision::DenoiseModel model)
        : model_(std::move(model)), session_(model_.session) {}
    std::expected<std::vector<vision::NamedTensor>, std::string> run(
        std::string_view input_name, const vision::TileTensor& input) override {
        return session_.run(input_name, input);
    }

private:
    // The order of these two members matters: session_ is constructed from model_.session, so
    // model_ must be built first and destroyed last.
    vision::DenoiseModel model_;
    vision::SessionTileModel session_;
};

}  // namespace

DenoiseModelOpener installed_denoise_model(const fs::path& vision) {
    // The path is copied into the closure, so the opener may outlive the caller's path. Nothing is
    // checked or loaded until it is called, and each call loads a model of its own.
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
    // Held until the return, so preparing the input, running the tiles and storing the raster of
    // one picture finish before the next run begins.
    std::lock_guard held(denoise_model_lock());
    const std::uint64_t width = picture.width;
    const std::uint64_t height = picture.height;
    auto pixels = engine::buffer_byte_size(width, height, 1, kDenoiseBytesPerPixel);
    if (!pixels) return std::unexpected(pixels.error().message());
    // The sum may reach the largest signed 64-bit value, never pass it.
    if (*pixels > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                      kDenoiseFixedBytes) {
        return std::unexpected(engine::MemoryError::too_large("working buffers").message());
    }
    // One reservation covers the run's working memory and stays in force until the function
    // returns. Taking it before any large buffer means a picture that is too big is refused before
    // the model is loaded.
    auto scope = engine::reserve_memory_scoped(*pixels + kDenoiseFixedBytes, kDenoiseWorkLabel);
    if (!scope) return std::unexpected(scope.error().message());
    auto values = engine::buffer_byte_size(width, height, 3, 1);
    if (!values) return std::unexpected(values.error().message());
    auto input = engine::alloc_filled<float>(*values, 0.0f, kDenoiseInputLabel);
    if (!input) return std::unexpected(input.error().message());
    const float* rgba = picture.data.data();
    float* rgb = input->data();
    // Alpha is dropped and the colours are packed: pixel 2 is read from floats 8 to 10 and written
    // to floats 6 to 8. Each range writes only its own pixels, so the workers need no lock.
    engine::parallel_rows(picture.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            for (int c = 0; c < 3; ++c) {
                const float v = std::max(rgba[i * 4 + c], 0.0f);  // NaN becomes 0
                rgb[i * 3 + c] = std::min(engine::srgb_encode_open(v), 1.0f);
            }
        }
    });
    // The model is opened only once the input is ready, so a refused allocation costs no model
    // load.
    auto model = open();
    if (!model) return std::unexpected(std::move(model.error()));
    std::atomic<std::uint64_t> total{0};
    DenoiseProgressContext progress{&total, nullptr, std::string(image_id), full};
    // The pointer does not own app: its deleter does nothing, so app must outlive every copy of
    // it. Without an emit hook the field is left unset.
    if (app.emit) progress.app = std::shared_ptr<const AppHooks>(&app, [](const AppHooks*) {});
    auto answer = run_denoise_tiles({input->data(), input->size()}, width, height, progress, **model);
    if (!answer) return std::unexpected(answer.error().text());
    // The check has to come before the clamp below, which would let NaN through, and before the
    // store, which would keep a broken picture under this key for later calls.
    if (!std::ranges::all_of(*answer, [](float v) { return std::isfinite(v); }))
        return std::unexpected(std::string(kDenoiseInvalidPixelsText));
    try {
        engine::RgbaImage result = engine::RgbaImage::create(width, height);
        float* out = result.data.data();
        const float* in = answer->data();
        engine::parallel_rows(result.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin; i < end; ++i) {
                for (int c = 0; c < 3; ++c) out[i * 4 + c] = std::clamp(in[i * 3 + c], 0.0f, 1.0f);
                // The result is opaque throughout; the alpha of the input picture is not carried
                // over.
                out[i * 4 + 3] = 1.0f;
            }
        });
        // A picture that cannot be stored fails the run even though its pixels are ready:
        // export_model_denoise goes on to record the file and needs it on disk.
        if (auto stored = store_denoise_raster(vision, key, result); !stored)
            return std::unexpected(std::move(stored.error()));
        return DenoiseRun{std::make_shared<const engine::RgbaImage>(std::move(result)), total.load()};
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<void, std::string> store_denoise_raster(const fs::path& vision, std::uint64_t key,
                                                      const engine::RgbaImage& picture) {
    // The whole PNG is built in memory first, so a failed encode leaves an existing raster
    // untouched.
    auto png = io::encode_png16_display(picture);
    if (!png) return std::unexpected("denoise raster encode failed: " + png.error().fmt());
    return write_file_atomically(
        smart_mask_path(vision, key),
        std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view bytes) {
    static std::atomic<std::uint64_t> counter{0};
    // The process id and this counter keep temporary names apart between processes and between
    // threads. For "ab.png" in process 41, the third call writes "ab.41.2.tmp" in the target's own
    // folder.
    const std::uint64_t n = counter.fetch_add(1);
    // A bare file name has no parent and is refused before anything is created.
    if (!path.has_parent_path()) return std::unexpected(std::string(kDenoiseNoParentText));
    fs::path temp = path;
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
    const std::uint64_t key = denoise_cache_key(fingerprint, identity, width, height);
    // The raster must already be stored: its file is examined here, and no record is written for
    // one that is missing or unusable. The record carries the file's byte count beside the size,
    // as in {"width":6000,"height":4000,"bytes":90000}.
    const PersistedRaster raster = persisted_raster(persisted_denoise_path(vision, key));
    if (!raster.usable || !raster.bytes) return std::unexpected(std::string(kDenoiseNotPersistedText));
    return write_file_atomically(
        denoise_record_path(vision, fingerprint, identity),
        fmt::format(R"({{"width":{},"height":{},"bytes":{}}})", width, height, *raster.bytes));
}

// ---- the photograph's full size ----

std::optional<std::pair<std::uint64_t, std::uint64_t>> full_source_size(
    const AppHooks& app, std::string_view image_id, const SourceDevelopOptions& options) {
    // An identity that is already held answers without touching the photograph's file; only when
    // one is lacking is the path looked up.
    if (auto held = source_identity_for_image(app, image_id, options); held && *held && **held)
        return std::pair{(**held)->width, (**held)->height};
    const auto entry = photo_source_path(app, image_id);
    if (!entry) return std::nullopt;
    const fs::path file(entry->path);
    const std::string extension = file.extension().string();
    // extension() keeps its dot, so ".tif" becomes "tif". The empty case is split off because
    // substr(1) on an empty view throws.
    const std::string_view bare = extension.empty() ? std::string_view() : std::string_view(extension).substr(1);
    // For stacks and panoramas the size comes from the document they describe and depends on the
    // develop options; other files are measured by a decode estimate.
    if (catalog::is_stack_extension(bare) || catalog::is_pano_extension(bare)) {
        const auto size = full_document_proxy_size(app, image_id, file, options);
        if (!size) return std::nullopt;
        return std::pair<std::uint64_t, std::uint64_t>{size->first, size->second};
    }
    auto estimate = io::estimate_decode_cost(file);
    if (!estimate || !*estimate) return std::nullopt;
    return std::pair{(*estimate)->width, (*estimate)->height};
}

// ---- exports ----

bool has_model_denoise_node(const UiGraphWire& graph) {
    // A disabled node does not count, the same test by which export_model_denoise picks its node.
    return std::ranges::any_of(graph.nodes, [](const UiNode& n) {
        return n.type == kModelDenoiseNodeType && n.enabled;
    });
}

std::string denoise_index_text(std::uint64_t fingerprint, std::string_view identity) {
    // Renders and exports build their index text here, so a size remembered by one is found by the
    // other when fingerprint and identity agree.
    return denoise_record_key(fingerprint, identity);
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
    // Only the first enabled denoise node is served. A graph without one is a success that leaves
    // planted unchanged.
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
    if (const auto it = planted.find(node->id); it != planted.end() && it->second.stamp == key)
        return {};
    auto stored = load_denoise_raster(vision, key, width, height);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A miss becomes a null pointer, which leaves one test to decide whether the model has to run.
    std::shared_ptr<const engine::RgbaImage> result = stored->value_or(nullptr);
    if (!result) {
        auto run = run_model_denoise(app, vision, image_id, photograph, key, true, open);
        if (!run) return std::unexpected(std::move(run.error()));
        result = std::move(run->picture);
    }
    // The record is written for a raster found on disk as well as for a fresh one, and before the
    // size is remembered or planted, so an export that cannot record its result fails with planted
    // unchanged.
    if (auto recorded = record_full_denoise_raster(vision, *fingerprint, identity, width, height);
        !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    remember_full_denoise(app, denoise_index_text(*fingerprint, identity), width, height, key);
    planted[node->id] = engine::RegisteredSource{std::move(result), key, false};
    return {};
}

}  // namespace tervix::app
