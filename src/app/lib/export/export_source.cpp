#include "app/lib/export/export_source.h"

#include <fmt/format.h>

#include <system_error>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/export/export_job.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/render/document_sources.h"
#include "io/image_decode.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

bool catalog_has_image_path(const AppHooks& app, const fs::path& path) {
    auto found = with_catalog(
        app, [&](catalog::Catalog& catalog) { return catalog.image_id_by_path(path); });
    return found && found->has_value();
}

}  // namespace

std::expected<ExportPhotograph, std::string> open_export_photograph(
    const AppHooks& app, std::string_view image_id, const fs::path& path,
    const SourceDevelopOptions& options) {
    const std::string identity = source_identity(image_id, path, options);
    // The session's full-size decode of the same source, when the editor made one.
    if (auto cached = source_identity_for_image(app, image_id, options); cached && *cached) {
        const engine::SharedImage& pixels = **cached;
        record_decoded_dims(app, image_id, identity, pixels->width, pixels->height);
        return ExportPhotograph{pixels, nullptr, std::nullopt};
    }
    // A stack or panorama document is no picture file: its full-size merge or stitch is, as the
    // editor's full-size source makes it (from the proxy file while that still holds).
    if (is_composite_document(path)) {
        auto pixels = decode_full_document(app, image_id, path, options);
        if (!pixels) return std::unexpected(std::move(pixels.error()));
        record_decoded_dims(app, image_id, identity, (*pixels)->width, (*pixels)->height);
        return ExportPhotograph{std::move(*pixels), nullptr, std::nullopt};
    }
    // A RAW file through its develop's rows, the other files through the codecs' rows; a failure
    // to open them is the answer (no second try through a whole decode).
    const io::ImageDecodeOptions decode = decode_options_of(options);
    io::FileMetadataRead metadata;
    metadata.limit = kExportMetadataReadLimit;
    auto rows = io::open_row_source(path, decode, &metadata);
    if (!rows) return std::unexpected(rows.error().fmt());
    if (*rows) {
        const auto [width, height] = (*rows)->oriented_size();
        record_decoded_dims(app, image_id, identity, width, height);
        ExportPhotograph opened{nullptr, std::move(*rows), std::nullopt};
        if (metadata.read) opened.metadata = export_camera_record(std::move(metadata.found));
        return opened;
    }
    auto decoded = io::decode_image(path, decode);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    auto pixels = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    record_decoded_dims(app, image_id, identity, pixels->width, pixels->height);
    return ExportPhotograph{std::move(pixels), nullptr, std::nullopt};
}

bool path_is_catalog_photo(const AppHooks& app, const fs::path& path) {
    if (catalog_has_image_path(app, path)) return true;
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec || canonical == path) return false;
    return catalog_has_image_path(app, canonical);
}

std::expected<std::string, std::string> catalog_photo_path(const AppHooks& app,
                                                           std::string_view image_id) {
    return with_catalog(
        app, [&](catalog::Catalog& catalog) -> std::expected<std::string, std::string> {
            auto row = catalog.image_by_id(image_id);
            if (!row) {
                return std::unexpected(
                    fmt::format("not in this catalog (queued in an earlier session?): {}",
                                db_error_to_string(std::move(row.error()))));
            }
            return std::move(row->path);
        });
}

}  // namespace tervix::app
