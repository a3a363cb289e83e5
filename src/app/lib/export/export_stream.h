// The streamed road of an export: when nothing needs the whole picture (no matte in effect, no
// percentage scaling, a format the streamed encoders write, no downsizing), the graph's output is
// rendered in bands straight into the encoder's sink, reading the photograph's rows on demand, so
// no float frame of the whole picture exists. A JPEG is compressed while the render runs. The file
// is the one the whole road writes from the same photograph.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/export/export_job.h"
#include "app/lib/preview/export_frames.h"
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

// "{mode} in {bands} bands of {rows} rows", or "rendered whole" when the mode is empty.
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

// A streamed export planned and not yet rendered: the engine graph with the photograph under its
// source nodes (its decoded picture planted, or its rows installed as the thread's band sources
// while the plan lives), the encoder's request and the road's plan. Plan, pay and render it on one
// thread.
class StreamedExport {
public:
    StreamedExport(const StreamedExport&) = delete;
    StreamedExport& operator=(const StreamedExport&) = delete;
    ~StreamedExport();

    // What the road holds at its peak (io::streamed_plan_bytes): the sink, the banded render with
    // the sources it reads (the photograph's decoded picture or its rows' samples among them), the
    // long-side fit and the encoder's finishing. The caller reserves it before the render.
    std::uint64_t working_bytes() const { return working_bytes_; }
    const io::StreamedPlan& plan() const { return plan_; }

private:
    struct Parts;
    explicit StreamedExport(std::unique_ptr<Parts> parts);
    friend std::expected<std::unique_ptr<StreamedExport>, std::string> plan_streamed_export(
        const ExportRequest&, std::string_view, const ExportJobSettings&);
    friend std::expected<std::optional<ExportFile>, std::string> render_streamed_export(
        StreamedExport&, const ExportRenderProgress&);

    std::unique_ptr<Parts> parts_;
    io::StreamedPlan plan_;
    std::uint64_t working_bytes_ = 0;
};

// The streamed road's plan for the request, reading no pixels: null when it must render whole (a
// matte in effect, a percentage, a 32-bit float output, no photograph, or the planner's refusal: a
// graph the bands cannot follow, an output that is not a picture). Its band height keeps a band
// near 4 MiB of floats; the bands may take the whole of the memory headroom. Failures are their
// texts (a render that fits the headroom at no band height among them); the thread's render note
// has its finished-band count cleared.
std::expected<std::unique_ptr<StreamedExport>, std::string> plan_streamed_export(
    const ExportRequest& request, std::string_view extension, const ExportJobSettings& settings);

// Renders a planned export in bands into its encoder, inside the caller's reservation of its
// working bytes. The band progress goes to `progress` (the first half of the render-and-write
// steps) and a false answer stops it. None when the banded road gives up on the graph after all.
// Failures are their texts; a memory refusal raised by a buffer of the band render comes back as
// its text too. A delivered file is recorded in the thread's render note.
std::expected<std::optional<ExportFile>, std::string> render_streamed_export(
    StreamedExport& planned, const ExportRenderProgress& progress);

// The streamed export of the request: plan_streamed_export, its working bytes reserved under
// "export working images" (held until the step returns, so a budget that cannot carry the road
// fails here with that label), then render_streamed_export. None when it must render whole.
std::expected<std::optional<ExportFile>, std::string> stream_export_file(
    const ExportRequest& request, std::string_view extension, const ExportJobSettings& settings,
    const ExportRenderProgress& progress);

}  // namespace tervix::app
