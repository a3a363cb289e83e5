// One export from a decoded photograph to a file: the records the export commands fill, the
// render of the graph at full size, the long-side fit, the encoder chosen by the output's
// extension, the camera record, keywords and resolution embedded, and the write. The file is
// never written in place: the bytes go to a synced temporary sibling that is then renamed in
// (over an existing file only when overwriting was allowed; otherwise a name taken meanwhile
// makes the export take the next numbered name). Nothing here locks the session or the catalog.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/export/export_layers.h"
#include "app/lib/export/export_scopes.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/export_frames.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "engine/row_source.h"
#include "graph/graph.h"
#include "io/metadata/export_metadata.h"

namespace tervix::app {

// Bytes of working memory an export that renders the whole picture reserves per source pixel
// (render, resize and encoding); a streamed export reserves what its planned road holds.
inline constexpr std::uint64_t kExportBytesPerPixel = 64;
inline constexpr std::string_view kExportMemoryLabel = "export render, resize and encoding";
// At most this much of the source file is read for its camera record.
inline constexpr std::uint64_t kExportMetadataReadLimit = 256ull << 20;
// Numbered names tried when the chosen ones keep being taken while the file is written.
inline constexpr int kExportNameAttempts = 1000;

// What the export routine is told about the picture.
struct ExportRequest {
    // What the alpha and layer step produced (export_layers.h): the value for the picture's
    // alpha, the layers to write beside or inside the file, and the rendered picture.
    std::optional<engine::NodeValue> alpha;
    std::vector<ExportLayer> layers;
    engine::SharedImage picture;
    std::shared_ptr<const UiGraphWire> graph;
    std::shared_ptr<const engine::RgbaImage> source;  // the decoded photograph, full size
    engine::SharedRowSource rows;       // its rows on demand, when `source` was left undecoded
    std::vector<std::string> keywords;  // alphabetical; empty without metadata
    std::optional<std::filesystem::path> source_file;  // the photograph's file, when known
    // The camera record of source_file (export_metadata_source), when the photograph's opening
    // read it from the bytes it opened (it may hold none); unset: read from the file when needed.
    std::optional<std::optional<io::ExportMetadata>> source_metadata;
    engine::SourceTable planted;  // pictures of File and Catalog nodes, by node id
};

// Where an export's notes go: (level, message). The commands send them to the UI log.
using ExportNoteSink = WarningSink;
// Reports (done, total) of the render and write; answers false to stop.
using ExportRenderProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// What one export did, for the caller's summary.
struct ExportWritten {
    std::filesystem::path path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The export: memory (the streamed road planned first and paid for with what it holds, else the
// whole road's kExportBytesPerPixel a source pixel; the reservation is recorded in the thread's
// render note), the source-protection refusal, the numbered name for a taken path, the folder,
// the render, the long-side fit, the encode, metadata and resolution, the cancel check (the
// thread's current operation) and the write. Failures are their texts.
std::expected<ExportWritten, std::string> export_render_encode(
    ExportRequest request, const std::filesystem::path& output, const ExportJobSettings& settings,
    const ExportNoteSink& notes, const ExportRenderProgress& progress);

// The guarded job: export_render_encode with a memory refusal thrown inside turned into its
// text, and every memory failure labelled with the source file (else the output path).
std::expected<ExportWritten, std::string> run_export_job(ExportRequest request,
                                                         const std::filesystem::path& output,
                                                         const ExportJobSettings& settings,
                                                         const ExportNoteSink& notes,
                                                         const ExportRenderProgress& progress);

// ---- steps, for the export road and its tests ----

// The photograph's full size: the decoded picture's, else the row source's.
std::pair<std::uint64_t, std::uint64_t> export_source_size(const ExportRequest& request);
// The picture the whole road renders from: the decoded one, else every row of the row source
// read into a new picture (its error text on failure); a request with neither fails.
std::expected<std::shared_ptr<const engine::RgbaImage>, std::string> whole_export_source(
    const ExportRequest& request);
// The camera record of the source file; none when unreadable or empty.
std::optional<io::ExportMetadata> export_metadata_source(
    const std::optional<std::filesystem::path>& source_file);
// The camera record embedded metadata read from a file's first kExportMetadataReadLimit bytes
// gives: none when it is empty.
std::optional<io::ExportMetadata> export_camera_record(io::ExportMetadata meta);
// The request's camera record: the one its photograph's opening read, else its source file's.
std::optional<io::ExportMetadata> export_metadata_of(const ExportRequest& request);
// The keywords packet: only with metadata kept and at least one keyword.
std::optional<std::string> keywords_xmp(bool keep_metadata,
                                        const std::vector<std::string>& keywords);

// The picture the whole road encodes for the extension, for a render that writes no file of its
// own (the share's): the source read whole, the render (or the picture the layer step rendered),
// the Output node's alpha or the matte where the extension carries alpha, the long-side and
// percentage fits. The photograph's picture and rows are dropped from the request once read.
std::expected<engine::SharedImage, std::string> export_whole_picture(
    ExportRequest& request, std::string_view extension, const ExportJobSettings& settings,
    const ExportNoteSink& notes);

// The picture's file bytes by extension and format; metadata for the 16-bit TIFF and the DNG
// is handed to their encoders.
std::expected<std::vector<std::uint8_t>, std::string> encode_export_picture(
    const engine::RgbaImage& picture, std::string_view extension, std::string_view format,
    std::uint8_t quality, std::uint32_t dpi, bool keep_metadata, const ExportRequest& request);
// The EXIF block of the source's camera record (when there is one) and the keywords packet
// (when there are keywords) spliced into PNG ("png") or JPEG (any other extension) bytes.
void embed_export_metadata(std::vector<std::uint8_t>& bytes, std::string_view extension,
                           const ExportRequest& request, std::uint32_t width, std::uint32_t height,
                           std::uint32_t dpi);
// Writes through a synced temporary sibling: over `path` when `allow_overwrite`, else never
// replacing; a name taken meanwhile gives the first free numbered name of `requested` (the name
// the user asked for, of which `path` may already be a numbered form; empty: `path`). The path
// written, or "<system error>: <path>".
std::expected<std::filesystem::path, std::string> write_export_file(
    std::filesystem::path path, std::string_view bytes, bool allow_overwrite,
    const std::filesystem::path& requested = {});
std::expected<std::filesystem::path, std::string> write_export_file(
    std::filesystem::path path, const std::vector<std::uint8_t>& bytes, bool allow_overwrite,
    const std::filesystem::path& requested = {});

}  // namespace tervix::app
