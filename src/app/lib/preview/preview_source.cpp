#include "app/lib/preview/preview_source.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/failure_kinds.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/slots.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_log.h"
#include "catalog/scan.h"
#include "engine/downscale.h"
#include "engine/frame_pool.h"
#include "io/codecs/codec_failures.h"
#include "io/image_decode.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Frames faulted in ahead of a photograph's first preview: the decoded picture and a few results.
constexpr std::size_t kFirstRenderFrames = 4;

std::int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The photograph's path from the session's table; none when it lists none. Fails for the lock.
std::expected<std::optional<std::string>, std::string> listed_path(const AppHooks& app,
                                                                   std::string_view image_id) {
    return with_session(
        app, [&](Session& session) { return session_find_named_text(session, image_id); });
}

// The catalog's path of the photograph, entered in the session's table.
std::expected<std::string, std::string> catalog_path(const AppHooks& app,
                                                     std::string_view image_id) {
    if (image_id.empty()) return std::unexpected(std::string(kNoPhotographOpenText));
    const std::uint64_t began = queued_catalog_generation(app);
    auto stored = with_catalog(app, [&](catalog::Catalog& catalog) -> std::optional<std::string> {
        auto row = catalog.image_by_id(image_id);
        if (!row) return std::nullopt;
        return std::move(row->path);
    });
    if (!stored || !*stored) return std::unexpected(no_known_file_text(image_id));
    // A path read from a catalog switched away since is answered but not entered.
    (void)put_unless_catalog_switched(app, began, [&](Session& session) {
        enter_photo_path(session, std::string(image_id), **stored);
    });
    return std::move(**stored);
}

// The photograph's file: the session's table first, then the catalog.
struct PhotographFile {
    fs::path path;
    bool from_catalog = false;  // the table had no entry: the catalog's record gave it
};
std::expected<PhotographFile, std::string> photograph_file(const AppHooks& app,
                                                           std::string_view image_id) {
    auto listed = listed_path(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (*listed) return PhotographFile{fs::path(**listed), false};
    auto stored = catalog_path(app, image_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return PhotographFile{fs::path(*stored), true};
}

// While the photograph decodes (mostly on one core), the frames its first render makes (the
// decoded picture and the results of the nodes below it) are faulted in on the frame pool's thread,
// sized from the file's header as the decode will fit it to the edge.
void prepare_first_frames(const fs::path& path, std::uint64_t edge) {
    const auto size = probe_file_dimensions(path);
    if (!size || size->first == 0 || size->second == 0) return;
    const auto [width, height] = engine::fit_dims(size->first, size->second, edge);
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width * height, std::uint64_t{16}, &bytes)) return;
    engine::prepare_frames(static_cast<std::size_t>(bytes), kFirstRenderFrames);
}

// Panorama recipes ("pano" in any case): their stitch keeps the render gate.
bool is_panorama_document(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return catalog::is_pano_extension(extension);
}

// The decode of a photograph missing from the caches. A plain file's decode and a stack's merge
// give up the render gate (when the thread holds it) for the whole section, the wait for its
// key's lock included, and wait for the gate again only once the key is let go: one photograph's
// slow decode or merge never holds back the preview of the next one clicked, and no thread waits
// for the gate while holding a key that a holder of the gate wants. A panorama's stitch keeps
// the gate throughout.
template <class Lookup, class Decode>
std::expected<SharedImage, std::string> decode_missing(const AppHooks& app,
                                                       std::string_view image_id,
                                                       const std::string* key, Lookup& lookup,
                                                       Decode& decode) {
    auto cached = lookup();
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return std::move(**cached);
    // Without a key (a transient decode, not kept) a second thread would gain nothing by waiting.
    const auto compute = [&] {
        return key ? compute_once_per_key<SharedImage>(source_key_locks(), *key, lookup, decode)
                   : decode();
    };
    auto listed = listed_path(app, image_id);
    const bool yields = listed && *listed && !is_panorama_document(fs::path(**listed));
    if (!yields) return compute();
    return with_render_gate_released(render_gate(), compute);
}

}  // namespace

std::string noted_decode_failure(const io::ImageIoError& error) {
    auto beyond = io::beyond_memory_words(error);
    std::string text = beyond ? std::move(*beyond) : io::decode_failure_words(error);
    note_failure_kind(text, image_failure_kind(error));
    return text;
}

bool is_memory_refusal_text(std::string_view text) {
    return engine::is_out_of_memory_text(text) || io::is_beyond_memory_text(text);
}

namespace {

constinit CompositeOpeners g_composite_openers{};

}  // namespace

void set_composite_openers(const CompositeOpeners& openers) {
    g_composite_openers = openers;
}

const CompositeOpeners& composite_openers() {
    return g_composite_openers;
}

bool is_composite_document(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return catalog::is_stack_extension(extension) || catalog::is_pano_extension(extension);
}

std::string_view image_failure_kind(const io::ImageIoError& error) {
    using E = io::ImageIoError;
    struct Visitor {
        std::string_view operator()(const E::Memory&) const { return kFailureMemory; }
        std::string_view operator()(const E::Io& v) const {
            switch (v.error.kind) {
                case io::IoErrorKind::NotFound:
                    return kFailureMissing;
                case io::IoErrorKind::UnexpectedEof:
                    return kFailureDamaged;
                case io::IoErrorKind::OutOfMemory:
                    return kFailureMemory;
                default:
                    return kFailureUnreadable;
            }
        }
        std::string_view operator()(const E::Codec&) const { return kFailureDamaged; }
        std::string_view operator()(const E::Unsupported&) const { return kFailureUnsupported; }
        std::string_view operator()(const E::UnsupportedDetail&) const {
            return kFailureUnsupported;
        }
        std::string_view operator()(const E::NotFound&) const { return kFailureMissing; }
        // A context never wraps another context.
        std::string_view operator()(const E::Context& v) const {
            return v.inner->is<E::Context>() ? kFailureUnreadable : image_failure_kind(*v.inner);
        }
    };
    return std::visit(Visitor{}, error.value);
}

std::uint64_t clamp_preview_edge(std::uint64_t edge) {
    return std::clamp(edge, kMinPreviewEdge, kMaxPreviewEdge);
}

io::ImageDecodeOptions decode_options_of(const SourceDevelopOptions& options) {
    return io::ImageDecodeOptions{options.highlights, options.demosaic, options.sharpening,
                                  options.camera_wb != 0, options.camera_matrix != 0};
}

std::string preview_cache_key(std::string_view identity, std::uint64_t edge) {
    return fmt::format("{}|preview{}", identity, edge);
}

std::string no_known_file_text(std::string_view image_id) {
    return fmt::format("no file is known for photograph {}; open its folder once and try again",
                       image_id);
}

std::expected<SharedImage, std::string> open_preview_source(const AppHooks& app,
                                                            std::string_view image_id,
                                                            const SourceDevelopOptions& options,
                                                            std::uint64_t edge,
                                                            SourceRetention retention) {
    edge = clamp_preview_edge(edge);
    const std::string key = preview_cache_key(photo_source_identity(app, image_id, options), edge);
    const auto lookup = [&] {
        auto cached = with_session(app, [&](Session& session) {
            return cache_get_and_mark_used(preview_source_cache(session), key);
        });
        if (cached && *cached) {
            debug_log(app, [&] {
                return fmt::format("decoded cache HIT preview@{} {}", edge, image_id);
            });
        }
        return cached;
    };
    const auto decode = [&]() -> std::expected<SharedImage, std::string> {
        const auto missed = Clock::now();
        auto file = photograph_file(app, image_id);
        if (!file) return std::unexpected(std::move(file.error()));
        const fs::path& path = file->path;
        if (is_composite_document(path)) {
            const CompositeOpeners& openers = composite_openers();
            if (openers.preview == nullptr) {
                return std::unexpected(std::string(kNoCompositeOpenersText));
            }
            return openers.preview(app, image_id, path, options, edge, retention);
        }
        prepare_first_frames(path, edge);
        // A listed file is decoded reduced to the edge (the JPEG's DCT scaling, the half-size RAW
        // develop) and fitted while converting; one known only from the catalog has the bounded
        // decode (it has no edge) and is fitted afterwards. Its next miss finds it listed.
        auto decoded = file->from_catalog
                           ? io::decode_image_bounded(path, decode_options_of(options))
                           : io::decode_preview(path, decode_options_of(options), edge);
        if (!decoded) return std::unexpected(noted_decode_failure(decoded.error()));
        debug_log(app, [&] {
            return fmt::format("decoded cache MISS preview@{} {}: decoded {}x{} in {}ms", edge,
                               image_id, decoded->width, decoded->height, ms_since(missed));
        });
        if (std::max(decoded->width, decoded->height) > edge) {
            *decoded = engine::fit_to_long_side(*decoded, edge);
        }
        auto shared = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
        if (retention == SourceRetention::Transient) return shared;
        auto stored = with_session(app, [&](Session& session) {
            retain_source_image(preview_source_cache(session), key, shared, kPreviewSourceCapacity);
        });
        if (!stored) return std::unexpected(std::move(stored.error()));
        return shared;
    };
    return decode_missing(app, image_id, retention == SourceRetention::Transient ? nullptr : &key,
                          lookup, decode);
}

std::expected<SharedImage, std::string> decode_full_source(const AppHooks& app,
                                                           std::string_view image_id,
                                                           const SourceDevelopOptions& options) {
    // The identity is the key: a changed file or develop choice is another picture.
    const std::string key = photo_source_identity(app, image_id, options);
    const auto lookup = [&] {
        auto cached = source_identity_for_image(app, image_id, options);
        if (cached && *cached) {
            debug_log(app, [&] { return fmt::format("decoded cache HIT full {}", image_id); });
        }
        return cached;
    };
    const auto decode = [&]() -> std::expected<SharedImage, std::string> {
        debug_log(app, [&] {
            return fmt::format("decoded cache MISS full {}: full-resolution decode starts",
                               image_id);
        });
        auto file = photograph_file(app, image_id);
        if (!file) return std::unexpected(std::move(file.error()));
        const fs::path& path = file->path;
        if (is_composite_document(path)) {
            const CompositeOpeners& openers = composite_openers();
            if (openers.full == nullptr) {
                return std::unexpected(std::string(kNoCompositeOpenersText));
            }
            return openers.full(app, image_id, path, options);
        }
        auto decoded = io::decode_image(path, decode_options_of(options));
        if (!decoded) return std::unexpected(noted_decode_failure(decoded.error()));
        // The size the full decode gives, for the preview scale of later renders.
        record_decoded_dims(app, image_id, photo_source_identity(app, image_id, options),
                            decoded->width, decoded->height);
        auto shared = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
        auto stored = with_session(app, [&](Session& session) {
            retain_source_image(full_source_cache(session), key, shared, kFullSourceCapacity);
        });
        if (!stored) return std::unexpected(std::move(stored.error()));
        return shared;
    };
    // The full-size and preview keys never meet: a preview key ends in its edge.
    return decode_missing(app, image_id, &key, lookup, decode);
}

}  // namespace tervix::app
