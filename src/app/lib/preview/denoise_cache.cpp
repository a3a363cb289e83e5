/*
 * Finds a model denoise result that was computed earlier and plants it under the denoise node's
 * id, without running the model. A result's key joins the model's fingerprint, the source identity
 * and the picture's size. plant_model_denoise tries the exact size, then other sizes the session
 * lists for that fingerprint and identity, asking session memory before the disk for each. The
 * image source's picture must be planted beforehand, because its size forms the wanted key. On a
 * miss the planted map stays as it was.
 */
#include "app/lib/preview/denoise_cache.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/lib/frame/names.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/list_orders.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/library/render_cache.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "io/decode.h"
#include "vision/catalog.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDenoiseImageSourceType = "tervix.image_source";

}  // namespace

// ---- the model's fingerprint ----

std::uint64_t denoise_model_fingerprint_of(const std::optional<fs::path>& vision) {
    // The hashed text grows from a fixed base by the install record and each file's size and
    // modification time: 1000 bytes changed at 5 s and 7 ns adds "1000:5.000000007". Without a
    // folder or a known model the base alone is hashed.
    std::string text(kDenoiseFingerprintBase);
    const vision::ModelSource* source = vision::find_model_source(kDenoiseModelId);
    if (vision && source != nullptr) {
        if (auto record = base::read_regular_file_limited(
                vision::model_dir(*vision, *source) / "installed.json", 1u << 20)) {
            text += *record;
        }
        for (const fs::path& file : vision::model_file_paths(*vision, *source)) {
            struct stat st {};
            // An absent file adds nothing, so its later arrival changes the text.
            if (::stat(file.c_str(), &st) != 0) continue;
            text += fmt::format("{}:{}.{:09}", static_cast<std::uint64_t>(st.st_size),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                static_cast<std::int64_t>(st.st_mtim.tv_nsec));
        }
    }
    return base::fnv1a64(text);
}

std::uint64_t denoise_model_fingerprint(Session& session, const std::optional<fs::path>& vision) {
    // While the memo is set, neither the files nor `vision` are looked at.
    if (session.denoise_model_memo) return *session.denoise_model_memo;
    const std::uint64_t fingerprint = denoise_model_fingerprint_of(vision);
    // A value made without a folder is not kept, so a folder given later still gets its own
    // fingerprint.
    if (vision) session.denoise_model_memo = fingerprint;
    return fingerprint;
}

// ---- the stored results of a render ----

std::vector<DenoiseSize> denoise_candidates(const DenoiseSize& wanted,
                                            std::span<const DenoiseSize> listed) {
    std::vector<DenoiseSize> others;
    for (const DenoiseSize& size : listed) {
        // The wanted size is put in front below; dropping it here keeps it from being tried twice.
        if (size.key != wanted.key) others.push_back(size);
    }
    // Two 64-bit sides can overflow a 64-bit product, so it is taken in 128 bits and capped: 2^33
    // x 2^33 is 2^66 and becomes UINT64_MAX.
    const auto requested = static_cast<unsigned __int128>(wanted.width) * wanted.height;
    order_denoise_candidates(others, requested > UINT64_MAX ? UINT64_MAX
                                                            : static_cast<std::uint64_t>(requested));
    std::vector<DenoiseSize> out{wanted};
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

void remember_denoise_size(Session& session, const std::string& prefix, const DenoiseSize& size) {
    cache_insert_with_order(session, prefix, DenoiseVariant{size.width, size.height, size.key});
}

// Three outcomes: a picture, an empty optional when the file has no usable result, or an error
// text when memory is refused or the read fails.
std::expected<std::optional<std::shared_ptr<const engine::RgbaImage>>, std::string>
load_denoise_raster(const fs::path& vision, std::uint64_t key, std::uint64_t width,
                    std::uint64_t height) {
    const fs::path file = smart_mask_source_path(vision, key);
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    // The scope lives until the function returns, so the encoded bytes stay counted while the
    // picture is decoded.
    auto scope = engine::reserve_memory_scoped(length, kDenoiseCacheInputLabel);
    if (!scope) return std::unexpected(scope.error().message());
    auto bytes = base::read_regular_file_limited(file, std::max<std::uint64_t>(length, 1));
    if (!bytes) return std::unexpected(bytes.error().text());
    try {
        auto image = io::decode_image_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (!image) {
            std::string text = image.error().fmt();
            // A memory refusal is passed up as an error, while any other decode failure counts as
            // a miss.
            if (engine::is_out_of_memory_text(text)) return std::unexpected(std::move(text));
            return std::nullopt;
        }
        // The pixels must have the size listed for the key, or the file is treated as a miss.
        if (image->width != width || image->height != height) return std::nullopt;
        return std::make_shared<const engine::RgbaImage>(std::move(*image));
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

void plant_model_denoise(const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
                         const UiNode& node, const std::optional<fs::path>& vision,
                         SourceValueMap& planted) {
    // The first image-source node in node order decides, even if the graph holds several.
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
            // The sizes are copied out so the list can be walked after the session callback has
            // ended.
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
    for (const DenoiseSize& candidate : denoise_candidates(wanted, known->listed)) {
        // The key is part of the memo, so results of different sizes for one node have separate
        // entries.
        const std::string memo = fmt::format("{}{}|{}@{}", kDenoiseKeyMark, image_id, node.id,
                                             raster_key_hex(candidate.key));
        // The planted source carries the candidate's key, not the wanted one, so a result of
        // another size is identified as itself.
        if (auto hit = session_raster_for(app, memo, candidate.key)) {
            planted[node.id] = engine::RegisteredSource{*hit, candidate.key, false};
            return;
        }
        // Without a folder only session memory can answer, and the remaining sizes are still tried
        // there.
        if (!vision) continue;
        auto loaded = load_denoise_raster(*vision, candidate.key, candidate.width, candidate.height);
        // An error and a miss are treated alike: the next size gets its turn and no text reaches
        // the caller.
        if (!loaded || !*loaded) continue;
        const std::shared_ptr<const engine::RgbaImage>& raster = **loaded;
        (void)with_session(app, [&](Session& session) {
            store_denoise_result(session.vision_rasters, memo,
                                 SharedRasterEntry{raster, candidate.key});
            // Listing the size under the prefix lets a render at another scale find this result as
            // a candidate.
            remember_denoise_size(session, prefix, candidate);
        });
        planted[node.id] = engine::RegisteredSource{raster, candidate.key, false};
        return;
    }
}

// ---- exports ----

bool has_model_denoise_node(const UiGraphWire& graph) {
    // A disabled denoise node does not count.
    return std::ranges::any_of(graph.nodes, [](const UiNode& n) {
        return n.type == kModelDenoiseNodeType && n.enabled;
    });
}

// Sizes are stored and looked up under this same text, so a new fingerprint or identity starts
// with an empty list.
std::string denoise_index_text(std::uint64_t fingerprint, std::string_view identity) {
    return denoise_record_key(fingerprint, identity);
}

}  // namespace tervix::app
