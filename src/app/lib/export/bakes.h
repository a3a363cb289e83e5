// Composite bakes: a photograph's edits rendered at full size into a new photograph beside it
// (8-bit JPEG, 16-bit TIFF or a linear DNG that keeps highlights past white), carrying the
// source's camera record, keywords and rating, entered in the catalog and listed at once. The
// new file never replaces another: it takes the first free sibling name ("IMG_1.jpg", then
// "IMG_1_2.jpg", "IMG_1_3.jpg", ...), is written to a synced temporary sibling and moved in
// without replacing, and only a complete file is entered in the catalog.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/export/bake_jobs.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/document_registration.h"
#include "catalog/catalog.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "io/metadata/export_metadata.h"

namespace tervix::app {

inline constexpr std::uint8_t kBakeDefaultQuality = 92;
// Working memory a bake reserves per source pixel before it renders (render and encoding).
inline constexpr std::uint64_t kBakeBytesPerPixel = 64;
inline constexpr std::string_view kBakeMemoryLabel = "bake render and encoding";
// At most this much of the photograph's file is read for its camera record.
inline constexpr std::uint64_t kBakeMetadataReadLimit = 1u << 20;
inline constexpr std::uint32_t kBakeDpi = 300;
inline constexpr std::string_view kBakeCompositeStep = "Rendering the edits and writing the file";

// "jpeg" and "jpg" -> "jpg", "tiff" -> "tif", "dng" -> "dng", compared exactly; any other text
// (upper case, "tif", "png") fails with "unknown bake format: {format}".
std::expected<std::string, std::string> bake_format_extension(std::string_view format);

// The camera record of the photograph's file from its first 1 MiB; none when unreadable or empty.
std::optional<io::ExportMetadata> bake_metadata_source(const std::filesystem::path& photograph);

// The bytes of the bake: "jpg" at the quality (1..100) with the EXIF block (when there is a
// camera record) and the XMP packet, "tif" 16-bit with both, "dng" linear with both and the
// photograph's name as its original file name. The image error's text on failure.
std::expected<std::vector<std::uint8_t>, std::string> encode_bake_picture(
    const engine::RgbaImage& picture, std::string_view extension, std::uint8_t quality,
    const std::optional<io::ExportMetadata>& metadata, std::string_view xmp,
    std::string_view source_name);

// Writes `bytes` under the first free sibling name of `folder`/`stem`.`extension` (nothing on
// disk there, `held` does not claim it): a synced temporary sibling moved in without replacing;
// a name taken meanwhile gives the next free one. The temporary never stays behind a failure.
// Answers the final path or "{path}: {system message} (os error {code})".
std::expected<std::filesystem::path, std::string> write_bake_file(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    std::span<const std::uint8_t> bytes, const SiblingPathHeld& held);

// What bake_and_write renders and writes.
struct BakeRequest {
    std::shared_ptr<const UiGraphWire> graph;
    std::shared_ptr<const engine::RgbaImage> source;  // the decoded photograph, full size
    engine::SourceTable planted;                      // pictures of File and Catalog nodes
    std::filesystem::path photograph;                 // the photograph's file
    std::string extension;                            // from bake_format_extension
    std::uint8_t quality = kBakeDefaultQuality;
    std::uint8_t rating = 0;
    std::vector<std::string> keywords;  // alphabetical
};

// Memory (64 B/px under "bake render and encoding"), the camera record, the XMP packet (source
// name, capture date, keywords, rating capped at 5, the rendered mark), the render, the encode and
// the write beside the photograph. `canceled` is asked during the render and before the write.
// A memory refusal inside becomes its text.
std::expected<std::filesystem::path, std::string> bake_and_write(
    BakeRequest request, const SiblingPathHeld& held, const std::function<bool()>& canceled);

// A bake entered in the catalog.
struct RegisteredBake {
    std::string image_id;
    ImageRow row;
};
// A baked file made a photograph of the open catalog (the caller holds the catalog lock): the
// written file's folder (made visible), a unique image key, its images row, the rating and the
// keywords, and its listing row read from the file. "no folder" for a path without a parent;
// catalog failures as text.
std::expected<RegisteredBake, std::string> register_baked_file(
    catalog::Catalog& catalog, const std::filesystem::path& written, std::uint8_t rating,
    const std::vector<std::string>& keywords);

// ---- the command ----

struct BakeCompositeArgs {
    std::string image_id;
    UiGraphWire graph;
    std::string format;
    std::optional<std::uint8_t> quality;
};
std::span<const ArgField<BakeCompositeArgs>> bake_composite_arg_fields();

// The body: the format, the cancel check, "Reading the photograph" (0 of 2), the photograph's
// file (listed, else the catalog's; "that photograph is not in the open folder"), its rating and
// keywords, the full decode, the planted inputs, the render step (1 of 2), bake_and_write, the
// catalog entry and the listing entry. A cancel seen after the file was written removes that file
// and answers "Bake canceled"; a catalog failure after the write keeps the file and says so.
std::expected<ImageRow, std::string> bake_composite_blocking(const AppHooks& app,
                                                             BakeCompositeArgs args,
                                                             const BakeOperation& operation);

CommandTask task_bake_composite(CallMessage message);

}  // namespace tervix::app
