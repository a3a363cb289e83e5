#include "app/lib/export/export_stream.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/lib/export/export_frames.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/frame/guarded.h"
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

// The band height for pictures of this width.
std::uint64_t stream_band_rows(std::uint64_t width) {
    const std::uint64_t rows = kStreamBandBytes / (std::max<std::uint64_t>(width, 1) * 16);
    return std::clamp(rows, kStreamMinBandRows, engine::kPreferredBandRows);
}

thread_local ExportRenderNote t_render_note;

}  // namespace

ExportRenderNote& export_render_note() {
    return t_render_note;
}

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

std::expected<std::optional<ExportFile>, std::string> stream_export_file(
    const ExportRequest& request, std::string_view extension, const ExportJobSettings& settings,
    const ExportRenderProgress& progress) {
    using Streamed = std::optional<ExportFile>;
    export_render_note().bands_done = 0;
    const std::uint8_t code = format_code_for_extension(extension, settings.format);
    const bool matte = settings.matte && extension_capabilities(extension).alpha;
    if (matte || export_scaled_by_percent(settings) || code == kFormatFloat) return Streamed{};
    if (!request.source && !request.rows) return Streamed{};
    // The decoded photograph's working images, paid for before anything is planned; the
    // reservation is left on every way out.
    std::optional<engine::MemoryScopeExit> working;
    if (request.source) {
        const auto bytes = engine::buffer_byte_size(request.source->width, request.source->height,
                                                    1, kExportWorkingBytesPerPixel);
        if (!bytes) return std::unexpected(memory_error_text(bytes.error()));
        auto reserved = engine::reserve_memory_scoped(*bytes, kExportWorkingImagesLabel);
        if (!reserved) return std::unexpected(memory_error_text(reserved.error()));
        working.emplace(std::move(*reserved));
    }
    // The photograph under every source node: its decoded picture planted, or its rows streamed.
    auto built = resolve_export_layer_graph(*request.graph, request.source, request.planted);
    if (!built) return std::unexpected(std::move(built.error()));
    engine::BandSources streamed;
    if (!request.source) {
        for (const std::string& id : built->source_nodes)
            streamed.insert_or_assign(id, request.rows);
    }
    const bool tiff_or_dng = code == kFormatTiff16 || code == kFormatDng;
    const auto metadata = settings.keep_metadata && tiff_or_dng
                              ? export_metadata_source(request.source_file)
                              : std::nullopt;
    const auto xmp = keywords_xmp(settings.keep_metadata, request.keywords);
    const io::StreamEncoding encoding =
        streamed_format_for(code, io::clamp_quality(settings.quality), settings.dpi, xmp,
                            metadata ? &*metadata : nullptr);
    // The banded road is asked for outright: the whole road would hold the float frame.
    const std::uint64_t band_rows = stream_band_rows(export_source_size(request).first);
    const io::BandRenderOptions options{
        built->sources, {}, {engine::kBandedAllowance, band_rows, false}};
    const engine::BandSourcesGuard sources(std::move(streamed));
    const engine::BandProgressGuard reporting([&progress](std::uint64_t done, std::uint64_t total) {
        return !progress ||
               progress(2 * done, kExportRenderSteps * std::max<std::uint64_t>(total, 1));
    });
    auto file = guarded_step([&]() -> std::expected<std::optional<io::StreamedFile>, std::string> {
        auto rendered = io::render_streamed(built->graph, built->output, options, encoding,
                                            settings.max_edge.value_or(0), band_rows);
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

}  // namespace tervix::app
