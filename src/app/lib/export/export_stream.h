// The streamed road of an export: when nothing needs the whole picture (no matte in effect, no
// percentage scaling, a format the streamed encoders write, no downsizing), the graph's output is
// rendered in bands straight into the encoder's sink, reading the photograph's rows on demand, so
// no float frame of the whole picture exists. A JPEG is compressed while the render runs. The file
// is the one the whole road writes from the same photograph.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/export/export_job.h"
#include "io/stream_encode.h"

namespace tervix::app {

// Steps of the render-and-write stage the export's progress counts.
inline constexpr std::uint64_t kExportRenderSteps = 4;

// An encoded export and the picture's final size.
struct ExportFile {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The label of the streamed road's reservation for a decoded photograph: 48 bytes a pixel of
// the photograph, taken before the graph is planned.
inline constexpr std::string_view kExportWorkingImagesLabel = "export working images";
inline constexpr std::uint64_t kExportWorkingBytesPerPixel = 48;

// How the thread's last export rendered, for its timing summary. The export clears the mode when
// it starts; the streamed road clears `bands_done` whenever it starts and writes all four only
// when it delivered the file.
struct ExportRenderNote {
    std::string mode;  // "streamed", or empty: rendered whole
    std::uint64_t bands = 0;
    std::uint64_t band_rows = 0;
    std::uint64_t bands_done = 0;
    bool operator==(const ExportRenderNote&) const = default;
};
inline constexpr std::string_view kStreamedRenderMode = "streamed";
// The calling thread's note.
ExportRenderNote& export_render_note();
// "streamed in {bands} bands of {rows} rows", or "rendered whole" when the mode is empty.
std::string export_render_shape(const ExportRenderNote& note);

// A percentage strictly between 0 and 100 scales the picture (0 and 100 change nothing).
bool export_scaled_by_percent(const ExportJobSettings& settings);

// The streamed encoder's request for a format code: 0 Jpeg with the quality, 1 Png8, 2 Png16,
// 3 Webp with the quality, 4 Tiff16 with the keywords packet, the camera record and the dpi,
// 5 Dng with the camera record and the keywords packet; any other code is Jpeg. The packet and
// the record are borrowed.
io::StreamEncoding streamed_format_for(std::uint8_t code, std::uint8_t quality, std::uint32_t dpi,
                                       const std::optional<std::string>& xmp,
                                       const io::ExportMetadata* metadata);

// The streamed export of the request: none when it must render whole (a matte in effect, a
// percentage, a 32-bit float output, or the planner's refusal: a graph the bands cannot follow,
// an output that is not a picture, a max edge shorter than the output's long side). The render's
// band progress goes to `progress` (the first half of the render-and-write steps) and a false
// answer stops it. A decoded photograph is first paid for under "export working images"
// (kExportWorkingBytesPerPixel a pixel), held until the step returns, so a budget that cannot
// carry the render fails here with that label. Failures are their texts; a memory refusal raised
// by a buffer of the band render comes back as its text too. A delivered file is recorded in the
// thread's render note.
std::expected<std::optional<ExportFile>, std::string> stream_export_file(
    const ExportRequest& request, std::string_view extension, const ExportJobSettings& settings,
    const ExportRenderProgress& progress);

}  // namespace tervix::app
