/*
 * Finds the shorter side of a photograph from the cheapest knowledge first and stops at the first
 * answer: stored catalog rows, then the head of the file on disk. decoded_dimensions looks up what
 * record_decoded_dims stores, so both need the same source identity text or the exact size is
 * missed. A probed size goes back to the images row, which lets a later call end at the catalog.
 * Catalog and session are entered one after the other, and the file is read outside both
 * callbacks.
 */
#include "app/lib/preview/decoded_dimensions.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "io/declared_size.h"
#include "io/decode_core.h"
#include "io/image_decode.h"

namespace tervix::app {
namespace {

float short_side(std::uint32_t width, std::uint32_t height) {
    return static_cast<float>(std::min(width, height));
}

}  // namespace

std::optional<io::ImageSize> probe_file_dimensions(const std::filesystem::path& path) {
    auto head = io::read_image_head(path, kDimensionProbeBytes);
    if (!head) return std::nullopt;
    const std::span<const std::uint8_t> bytes(head->bytes.data(), head->bytes.size());
    // A size the file cannot hold is no size to plan frames or store for it.
    if (io::impossible_size_refusal(bytes, head->file_size)) return std::nullopt;
    if (auto size = io::probe_dimensions(path, bytes)) return size;
    // When the whole file was already read there is no unseen remainder to estimate over, so the
    // failed probe is final.
    if (head->file_size <= bytes.size()) return std::nullopt;
    auto estimate = io::estimate_from_header_prefix(bytes, head->file_size);
    if (!estimate || !*estimate) return std::nullopt;
    const auto& found = **estimate;
    // The bounds come before the narrowing casts: a width of 4294967296 would otherwise become 0.
    if (found.width == 0 || found.height == 0 || found.width > UINT32_MAX ||
        found.height > UINT32_MAX) {
        return std::nullopt;
    }
    return io::ImageSize{static_cast<std::uint32_t>(found.width),
                         static_cast<std::uint32_t>(found.height)};
}

std::optional<float> decoded_dimensions(const AppHooks& app, std::string_view image_id,
                                        const SourceDevelopOptions& options) {
    std::optional<std::filesystem::path> source;
    if (auto entry = photo_source_path(app, image_id)) source = std::filesystem::path(entry->path);
    const std::string identity = source_identity(image_id, source, options);

    // The catalog: an earlier full decode of this very source, else the images row.
    auto known = with_catalog(app, [&](catalog::Catalog& catalog) -> std::optional<float> {
        // A failed lookup and a missing record both fall through to the images row.
        if (auto dims = catalog.decoded_dims(image_id, identity); dims && *dims) {
            return short_side((*dims)->first, (*dims)->second);
        }
        auto row = catalog.image_by_id(image_id);
        // Both sides must be known; a 6000 x 4000 row answers 4000.
        if (row && row->width && row->height) return short_side(*row->width, *row->height);
        return std::nullopt;
    });
    if (known && *known) return *known;

    // The file the session lists for the photograph (a catalog-only path is not probed).
    auto listed = with_session(
        app, [&](Session& session) { return session_find_named_text(session, image_id); });
    if (!listed || !*listed) return std::nullopt;
    const auto size = probe_file_dimensions(std::filesystem::path(**listed));
    if (!size) return std::nullopt;
    (void)with_catalog_if_open(app, queued_catalog_generation(app), [&](catalog::Catalog& catalog) {
        return catalog.set_dimensions(image_id, size->first, size->second);
    });
    return short_side(size->first, size->second);
}

void record_decoded_dims(const AppHooks& app, std::string_view image_id,
                         const std::string& identity, std::uint64_t decoded_width,
                         std::uint64_t decoded_height) {
    const auto width = static_cast<std::uint32_t>(decoded_width);
    const auto height = static_cast<std::uint32_t>(decoded_height);
    (void)with_catalog_inner(app, [&](CatalogInner& inner) {
        if (!inner.catalog) return false;
        catalog::Catalog& catalog = *inner.catalog;
        (void)catalog.put_decoded_dims(image_id, identity, width, height);
        auto row = catalog.image_by_id(image_id);
        // A row without a size is left alone, since the record just written already answers for
        // this identity.
        if (!row || !row->width || !row->height) return true;
        const std::uint64_t stored = std::min(*row->width, *row->height);
        const std::uint64_t decoded = std::min(width, height);
        // With 4000 decoded, a stored 1500 gives 3000 < 4000 and is replaced, while a stored 2000
        // gives 4000 < 4000 and stays.
        if (2 * stored < decoded) (void)catalog.set_dimensions(image_id, width, height);
        return true;
    });
}

}  // namespace tervix::app
