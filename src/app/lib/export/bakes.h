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

#include "app/lib/export/bake_jobs.h"
#include "app/lib/export/export_job.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/document_registration.h"
#include "catalog/catalog.h"
#include "engine/buffers.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/node_value.h"
#include "engine/row_source.h"
#include "graph/graph.h"
#include "io/metadata/export_metadata.h"

namespace tervix::app {

inline constexpr std::uint8_t kBakeDefaultQuality = 92;
// Working memory a bake reserves per source pixel before it renders (render and encoding).
inline constexpr std::uint64_t kBakeBytesPerPixel = 64;
inline constexpr std::string_view kBakeMemoryLabel = "bake render and encoding";
// At most this much of the photograph's file is read for its camera record.
inline constexpr std::uint64_t kBakeMetadataReadLimit = 1u << 20;
// The label the metadata source's bytes are reserved under while its EXIF is read.
inline constexpr std::string_view kBakeMetadataLabel = "bake source metadata";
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
// Answers the final path, or file_write_failure_text for "The baked file" named by its final name.
std::expected<std::filesystem::path, std::string> write_bake_file(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    std::span<const std::uint8_t> bytes, const SiblingPathHeld& held);

// Which file lends a bake its camera record and which folder receives it: for a stack document
// or a panorama recipe its first frame (joined to its folder unless absolute) and that frame's
// folder; for every other photograph, and a document without frames, the photograph and its
// folder. "the photograph has no folder", or the document reader's text.
struct BakeSourcePaths {
    std::filesystem::path metadata;
    std::filesystem::path folder;
};
std::expected<BakeSourcePaths, std::string> bake_source_paths(
    const std::filesystem::path& photograph);

// What bake_and_write renders and writes.
struct BakeRequest {
    std::shared_ptr<const UiGraphWire> graph;
    std::shared_ptr<const engine::RgbaImage> source;  // the decoded photograph, full size,
    engine::SharedRowSource rows;                     // or its rows on demand
    engine::SourceTable planted;                      // pictures of File and Catalog nodes
    std::filesystem::path photograph;                 // the photograph's file
    std::string extension;                            // from bake_format_extension
    std::uint8_t quality = kBakeDefaultQuality;
    std::uint8_t rating = 0;
    std::vector<std::string> keywords;  // alphabetical
};

// The source paths, memory (64 B/px under "bake render and encoding"), the camera record (its
// file's absence is that I/O text, before anything is rendered), the XMP packet (source
// name, capture date, keywords, rating capped at 5, the rendered mark), the render (a JPEG from
// rows streamed in bands where the graph allows, else whole), the encode and the write beside
// the photograph. `canceled` is asked during the render and before the write.
// A memory refusal inside becomes its text.
std::expected<std::filesystem::path, std::string> bake_and_write(
    BakeRequest request, const SiblingPathHeld& held, const std::function<bool()>& canceled);

// After the write: once the bake was cancelled, its new file is removed again and the answer is
// "Bake canceled"; otherwise the file stays.
std::expected<void, std::string> drop_bake_if_canceled(const BakeOperation& operation,
                                                       const std::filesystem::path& written);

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

// ---- nodes baked at the photograph's size ----

// The edge of the preview a bake falls back to.
inline constexpr std::uint64_t kBakePreviewEdge = 2048;
inline constexpr std::string_view kBakeReadingFullLabel = "Reading the photograph at full size";

// One target's render: its value or its render's text, and its content key (0 when unknown).
struct BakeTargetResult {
    std::expected<engine::NodeValue, std::string> value = std::unexpected(std::string());
    std::uint64_t key = 0;
};

// What bake_at_full_size rendered: per target in order, the source's size, whether that was the
// full decode, and (at full size) the working-set reservation, held until the caller has
// written the baked pixels.
struct FullSizeBake {
    std::vector<BakeTargetResult> results;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool full = false;
    std::optional<engine::MemoryScopeExit> reservation;
};

// Working bytes per pixel of a full-size bake: 48, and 4 more per target after the first.
std::uint64_t full_size_bake_bytes_per_pixel(std::size_t targets);

// Renders each target in turn on `executor` (each render's failure stands in its result); with
// a bake operation, render k is reported as its step k + 1 and the executor stops the render once
// the bake is cancelled: "Bake canceled" before a target, or when a render failed because of it.
// The executor keeps no cancel check afterwards.
std::expected<std::vector<BakeTargetResult>, std::string> render_bake_targets(
    engine::Executor& executor, const graph::Graph& graph, std::span<const std::string> targets,
    const engine::SourceTable& sources, const BakeOperation* progress);

// The targets of the UI graph rendered at the photograph's full decoded size ("Reading the
// photograph at full size" as step 0), the working set reserved at full_size_bake_bytes_per_pixel
// under "full-resolution {noun}". When the full decode fails, or the budget refuses the working
// set, the bake runs at the preview's size (edge 2048, on the session's executor) and the console
// log gets one line: "{noun} baked at the preview's size: the full-resolution decode failed
// ({text})" or "{noun} baked at the preview's size: {memory text}". `want_full` false bakes at the
// preview's size at once. Every other failure ends the bake with its text.
std::expected<FullSizeBake, std::string> bake_at_full_size(const AppHooks& app,
                                                           const UiGraphWire& ui,
                                                           std::string_view image_id,
                                                           std::span<const std::string> targets,
                                                           bool want_full, std::string_view noun,
                                                           const BakeOperation* progress);

// ---- the command ----

// What a bake plants before it renders, as an export does: the pictures of File and Catalog
// nodes, the vision tools' stored results (full-resolution mattes, smart masks, depth rasters,
// noise reductions), then the export's own steps (the planted rasters through the geometry,
// full-size depth maps for every depth port, matte planes, key-light normals, the model noise
// reduction at full size). The request holds the graph, the photograph (decoded or as rows) and
// its file; its planted rasters are filled in, and its photograph decoded whole where a step
// needed it. The failing step's text.
std::expected<void, std::string> prepare_bake_inputs(const AppHooks& app, std::string_view image_id,
                                                     ExportRequest& request);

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
