// The photograph an export renders from and the catalog facts it needs: whether a chosen path is
// a photograph of the library, the file path of a photograph the session has not listed, and the
// full-resolution decode (with the decoded size written back to the catalog). Its keywords and
// the session's listing are asked through app/lib/library/session_access.h. Each catalog
// question is one hold of the timed catalog lock; none is held while decoding.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/preview/source_identity.h"
#include "engine/buffers.h"
#include "engine/row_source.h"
#include "io/metadata/export_metadata.h"

namespace tervix::app {

// What an export renders from: the whole decoded picture, or a row source that decodes rows on
// demand (exactly one of the two); with rows, the file's camera record as the export reads it
// (export_camera_record), read from the bytes the rows were opened from.
struct ExportPhotograph {
    std::shared_ptr<const engine::RgbaImage> pixels;
    engine::SharedRowSource rows;
    std::optional<std::optional<io::ExportMetadata>> metadata;
};

// The photograph at full resolution with the graph's develop options: the session's decoded
// full-size picture when it holds one for the photograph's source identity, else a row source of
// the file (a RAW file's develop, or the samples JPEG, PNG, TIFF and the other codec files decode
// to, converted as rows are asked for), else (HEIF, OpenEXR, float samples, develops that give no
// rows) the file decoded whole. The decoded size is
// recorded for its source identity (and corrects a catalog size less than half of it). A failure
// is the decoder's text.
std::expected<ExportPhotograph, std::string> open_export_photograph(
    const AppHooks& app, std::string_view image_id, const std::filesystem::path& path,
    const SourceDevelopOptions& options);

// True when the path, or its canonical form, is the path of a photograph of the catalog; a
// catalog that cannot answer counts as no.
bool path_is_catalog_photo(const AppHooks& app, const std::filesystem::path& path);
// The path the catalog holds for an image key: "not in this catalog (queued in an earlier
// session?): {}" around the catalog's text when it holds none; the lock's and the opening's
// texts first.
std::expected<std::string, std::string> catalog_photo_path(const AppHooks& app,
                                                           std::string_view image_id);

}  // namespace tervix::app
