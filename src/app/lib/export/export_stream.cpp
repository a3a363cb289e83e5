#include "app/lib/export/export_stream.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "app/lib/export/export_naming.h"
#include "app/lib/frame/guarded.h"
#include "app/lib/preview/export_frames.h"
#include "engine/band_state.h"
#include "engine/banded.h"
#include "io/encode/jpeg_encode.h"
#include "io/io_error.h"

namespace tervix::app {

namespace {

// Bytes of one band of float pixels the streamed render aims at, and the band heights it keeps
// to. Small bands are reused by the allocator from band to band; bands of tens of megabytes are
// fresh mappings each time, whose pages the kernel must zero again.
constexpr std::uint64_t kStreamBandBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kStreamMinBandRows = 16;

// The streamed road's allowance: the bands may fill the memory headroom.
constexpr std::uint64_t kStreamedExportAllowance = std::numeric_limits<std::uint64_t>::max();

// The band height for pictures of this width.
std::uint64_t stream_band_rows(std::uint64_t width) {
    const std::uint64_t rows = kStreamBandBytes / (std::max<std::uint64_t>(width, 1) * 16);
    return std::clamp(rows, kStreamMinBandRows, engine::kPreferredBandRows);
}

}  // namespace

std::string export_render_shape(const ExportRenderNote& note) {
    if (note.mode.empty()) return "rendered whole";
    return fmt::format("{} in {} bands of {} rows", note.mode, note.bands, note.band_rows);
}

bool export_scaled_by_percent(const ExportJobSettings& settings) {
    return settings.scale_percent && *settings.scale_percent > 0.0f &&
           *settings.scale_percent < 100.0f;
}

io::StreamEncoding streamed_format_for(std::uint8_t code, std::uint8_t quality, std::uint32_t dpi,
                                       const std::optional<std::string>& xmp,
                                       const io::ExportMetadata* metadata) {
    const std::optional<std::string_view> packet =
        xmp ? std::optional<std::string_view>(*xmp) : std::nullopt;
    switch (code) {
        case kFormatPng8:
            return io::Png8Stream{};
        case kFormatPng16:
            return io::Png16Stream{};
        case kFormatWebp:
            return io::WebpStream{quality};
        case kFormatTiff16:
            return io::Tiff16Stream{io::Tiff16Options{packet, metadata, dpi}};
        case kFormatDng:
            return io::DngStream{io::DngOptions{metadata, packet, std::nullopt}};
        default:
            return io::JpegStream{quality};
    }
}

struct StreamedExport::Parts {
    ExportLayerGraph built;
    std::optional<io::ExportMetadata> metadata;
    std::optional<std::string> xmp;
    io::StreamEncoding encoding;
    std::uint64_t max_edge = 0;
    // The photograph's rows under its source nodes, for the plan's lifetime.
    std::optional<engine::BandSourcesGuard> rows;
};

StreamedExport::StreamedExport(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
StreamedExport::~StreamedExport() = default;

std::expected<std::unique_ptr<StreamedExport>, std::string> plan_streamed_export(
    const ExportRequest& request, std::string_view extension, const ExportJobSettings& settings) {
    using Planned = std::unique_ptr<StreamedExport>;
    export_render_note().bands_done = 0;
    const std::uint8_t code = format_code_for_extension(extension, settings.format);
    const bool matte = settings.matte && extension_capabilities(extension).alpha;
    if (matte || export_scaled_by_percent(settings) || code == kFormatFloat) return Planned{};
    if (!request.source && !request.rows) return Planned{};
    auto parts = std::make_unique<StreamedExport::Parts>();
    // The photograph under every source node: its decoded picture planted, or its rows streamed.
    auto built = resolve_export_layer_graph(*request.graph, request.source, request.planted);
    if (!built) return std::unexpected(std::move(built.error()));
    parts->built = std::move(*built);
    engine::BandSources streamed;
    if (!request.source) {
        for (const std::string& id : parts->built.source_nodes)
            streamed.insert_or_assign(id, request.rows);
    }
    parts->rows.emplace(std::move(streamed));
    const bool tiff_or_dng = code == kFormatTiff16 || code == kFormatDng;
    if (settings.keep_metadata && tiff_or_dng)
        parts->metadata = export_metadata_of(request);
    parts->xmp = keywords_xmp(settings.keep_metadata, request.keywords);
    parts->encoding =
        streamed_format_for(code, io::clamp_quality(settings.quality), settings.dpi, parts->xmp,
                            parts->metadata ? &*parts->metadata : nullptr);
    parts->max_edge = settings.max_edge.value_or(0);
    // The banded road is asked for outright (the whole road would hold the float frame), within
    // the whole headroom: a streamed source has no whole road to fall back on.
    const std::uint64_t band_rows = stream_band_rows(export_source_size(request).first);
    const io::BandRenderOptions options{
        parts->built.sources, {}, {kStreamedExportAllowance, band_rows, false}};
    auto plan = guarded_step([&]() -> std::expected<std::optional<io::StreamedPlan>, std::string> {
        auto planned = io::plan_streamed(parts->built.graph, parts->built.output, options,
                                         parts->encoding, parts->max_edge, band_rows);
        if (!planned) return std::unexpected(planned.error().fmt());
        return std::move(*planned);
    });
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (!*plan) return Planned{};
    auto bytes = io::streamed_plan_bytes(**plan);
    if (!bytes) return std::unexpected(memory_error_text(bytes.error()));
    Planned planned(new StreamedExport(std::move(parts)));
    planned->plan_ = **plan;
    planned->working_bytes_ = *bytes;
    return planned;
}

std::expected<std::optional<ExportFile>, std::string> render_streamed_export(
    StreamedExport& planned, const ExportRenderProgress& progress) {
    using Streamed = std::optional<ExportFile>;
    StreamedExport::Parts& parts = *planned.parts_;
    const io::BandRenderOptions options{
        parts.built.sources, {}, {kStreamedExportAllowance, planned.plan_.sink.band_rows, false}};
    const engine::BandProgressGuard reporting([&progress](std::uint64_t done, std::uint64_t total) {
        return !progress ||
               progress(2 * done, kExportRenderSteps * std::max<std::uint64_t>(total, 1));
    });
    auto file = guarded_step([&]() -> std::expected<std::optional<io::StreamedFile>, std::string> {
        auto rendered = io::render_planned(parts.built.graph, parts.built.output, options,
                                           parts.encoding, parts.max_edge, planned.plan_);
        if (!rendered) return std::unexpected(rendered.error().fmt());
        return std::move(*rendered);
    });
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return Streamed{};
    ExportRenderNote& note = export_render_note();
    note.mode = std::string(kStreamedRenderMode);
    note.bands = note.bands_done = (*file)->bands;
    note.band_rows = (*file)->band_rows;
    return Streamed{ExportFile{std::move((*file)->bytes),
                               static_cast<std::uint32_t>((*file)->width),
                               static_cast<std::uint32_t>((*file)->height)}};
}

std::expected<std::optional<ExportFile>, std::string> stream_export_file(
    const ExportRequest& request, std::string_view extension, const ExportJobSettings& settings,
    const ExportRenderProgress& progress) {
    auto planned = plan_streamed_export(request, extension, settings);
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (!*planned) return std::optional<ExportFile>{};
    // What the road holds, paid for before anything is rendered; left on every way out.
    auto reserved = engine::reserve_memory_scoped((*planned)->working_bytes(),
                                                  kExportWorkingImagesLabel);
    if (!reserved) return std::unexpected(memory_error_text(reserved.error()));
    return render_streamed_export(**planned, progress);
}

}  // namespace tervix::app
