/*
 * Turns a prepared export request into a file on disk. It plans a streamed render where nothing
 * needs the whole picture, reserves memory, settles the output name, renders, encodes, adds
 * metadata and resolution, writes the file and then its layer files. The streamed and the whole
 * road meet again in the encoded bytes; only OpenEXR leaves earlier, through its own writer. The
 * request is consumed on the way: pixels and rows are let go once used, while the metadata,
 * keywords and layers stay until the last steps. Cancelling is checked between steps, and the
 * outermost call adds the file to memory refusals.
 */
#include "app/lib/export/export_job.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/lib/export/export_layer_files.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/export_frames.h"
#include "base/fs.h"
#include "base/text.h"
#include "engine/band_plan.h"
#include "engine/band_state.h"
#include "engine/downscale.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "io/encode/dng_write.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/encode/tiff_encode.h"
#include "io/encode/webp_encode.h"
#include "io/io_error.h"
#include "io/metadata/exif.h"
#include "io/metadata/metadata_embed.h"
#include "io/metadata/render_xmp.h"
#include "io/metadata/resolution.h"
#include "io/sample_convert.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The head of the source file, at most kExportMetadataReadLimit bytes, and how many were read;
// none when unreadable. The buffer is not cleared first: the read writes what is used (a RAW
// file's head is tens of megabytes, which clearing would fault in and write twice).
struct MetadataHead {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};
std::optional<MetadataHead> read_metadata_head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    // The smaller of the file's size and the limit: a short file costs only its own length, and a
    // huge one never more than the limit.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kExportMetadataReadLimit));
    MetadataHead head{std::make_unique_for_overwrite<std::uint8_t[]>(wanted), 0};
    in.read(reinterpret_cast<char*>(head.bytes.get()), static_cast<std::streamsize>(wanted));
    // The count really read, which may be below what was asked if the file shrank or the read
    // failed. Bytes beyond it were never written, so readers must stop at this size.
    head.size = static_cast<std::size_t>(in.gcount());
    return head;
}

std::string encode_error_text(const io::ImageIoError& error) {
    return error.fmt();
}

// Which encoder an (extension, format) pair selects.
enum class Encoder { Jpeg, Png8, Png16, Webp, Tiff16, Tiff32, Dng };
// An extension and format without a case of their own end as JPEG, so this never fails; callers
// cannot use it to detect an unsupported format.
Encoder encoder_for(std::string_view extension, std::string_view format) {
    switch (format_code_for_extension(extension, format)) {
        case kFormatPng8:
            return Encoder::Png8;
        case kFormatPng16:
            return Encoder::Png16;
        case kFormatWebp:
            return Encoder::Webp;
        case kFormatTiff16:
            return Encoder::Tiff16;
        case kFormatDng:
            return Encoder::Dng;
        case kFormatFloat:
            return Encoder::Tiff32;  // "exr" is written by its own writer before encoding
        default:
            return Encoder::Jpeg;
    }
}

// Clamps instead of cutting off the high bits: a side of 5,000,000,000 becomes 4,294,967,295,
// where a plain cast would give 705,032,704.
std::uint32_t export_side_u32(std::uint64_t side) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(side, UINT32_MAX));
}

}  // namespace

std::optional<io::ExportMetadata> export_metadata_source(
    const std::optional<fs::path>& source_file) {
    if (!source_file) return std::nullopt;
    auto head = read_metadata_head(*source_file);
    if (!head) return std::nullopt;
    // The buffer lives in the local head, so it outlasts this call. A record with nothing in it is
    // turned into none, and later steps then skip the embedding.
    return export_camera_record(io::read_embedded_exif({head->bytes.get(), head->size}));
}

std::optional<io::ExportMetadata> export_camera_record(io::ExportMetadata meta) {
    if (meta.is_empty()) return std::nullopt;
    return meta;
}

std::optional<io::ExportMetadata> export_metadata_of(const ExportRequest& request) {
    // A record that came with the opened photograph wins, and the source file is then not read
    // again.
    if (request.source_metadata) return *request.source_metadata;
    return export_metadata_source(request.source_file);
}

// Either condition gives none, so the result also serves as a test for keywords: the warnings
// further down pass true just to ask whether there are any.
std::optional<std::string> keywords_xmp(bool keep_metadata,
                                        const std::vector<std::string>& keywords) {
    if (!keep_metadata || keywords.empty()) return std::nullopt;
    return io::build_keywords_xmp(keywords);
}

std::pair<std::uint64_t, std::uint64_t> export_source_size(const ExportRequest& request) {
    if (request.source) return {request.source->width, request.source->height};
    if (request.rows) return request.rows->oriented_size();
    // A request with neither pixels nor rows has no size. The whole-source function below treats
    // the same state as an error.
    return {0, 0};
}

std::expected<std::shared_ptr<const engine::RgbaImage>, std::string> whole_export_source(
    const ExportRequest& request) {
    // Shares the pixels already decoded. Otherwise the rows are read from 0 to the full oriented
    // height in one go, and since the request is const here, dropping them is left to the caller.
    if (request.source) return request.source;
    if (!request.rows) {
        return std::unexpected(std::string("an export photograph with neither pixels nor rows"));
    }
    const auto [width, height] = request.rows->oriented_size();
    (void)width;
    auto rows = request.rows->read_rows(0, height);
    if (!rows) return std::unexpected(rows.error().message());
    return std::make_shared<const engine::RgbaImage>(std::move(*rows));
}

std::expected<std::vector<std::uint8_t>, std::string> encode_export_picture(
    const engine::RgbaImage& picture, std::string_view extension, std::string_view format,
    std::uint8_t quality, std::uint32_t dpi, bool keep_metadata, const ExportRequest& request) {
    const std::uint8_t q = io::clamp_quality(quality);
    const auto xmp = keywords_xmp(keep_metadata, request.keywords);
    // Kept as a function because finding the record may mean reading the head of the source file.
    // Only the 16-bit TIFF and DNG cases call it; JPEG and PNG get their metadata later, in the
    // finished bytes.
    const auto metadata_for_encoder = [&]() -> std::optional<io::ExportMetadata> {
        return keep_metadata ? export_metadata_of(request) : std::nullopt;
    };
    // Starts as a refusal, so an encoder value without a case would end as an error and not as an
    // empty file.
    io::EncodeResult encoded = std::unexpected(io::ImageIoError::unsupported());
    switch (encoder_for(extension, format)) {
        case Encoder::Jpeg:
            encoded = io::encode_jpeg(picture, q);
            break;
        case Encoder::Png8:
            encoded = io::encode_png8(picture);
            break;
        case Encoder::Png16:
            encoded = io::encode_png16(picture);
            break;
        case Encoder::Webp:
            encoded = io::encode_webp(picture, q);
            break;
        case Encoder::Tiff32:
            // The last argument depends on the pixels: whether this picture really has a
            // translucent one, not whether alpha was asked for.
            encoded = io::encode_tiff32f(picture, dpi, io::has_translucent_pixel(picture));
            break;
        case Encoder::Tiff16: {
            // The options hold a bare pointer into this record, so it must stay alive in this
            // block until the encoder has returned.
            const auto meta = metadata_for_encoder();
            io::Tiff16Options options;
            if (xmp) options.xmp = *xmp;
            options.metadata = meta ? &*meta : nullptr;
            options.dpi = dpi;
            encoded = io::encode_tiff16(picture, options);
            break;
        }
        case Encoder::Dng: {
            const auto meta = metadata_for_encoder();
            encoded =
                io::encode_dng_bake(picture, meta ? &*meta : nullptr,
                                    xmp ? std::optional<std::string_view>(*xmp) : std::nullopt);
            break;
        }
    }
    if (!encoded) return std::unexpected(encode_error_text(encoded.error()));
    return std::move(*encoded);
}

void embed_export_metadata(std::vector<std::uint8_t>& bytes, std::string_view extension,
                           const ExportRequest& request, std::uint32_t width, std::uint32_t height,
                           std::uint32_t dpi) {
    // Anything that is not PNG is handled as JPEG, so callers must keep TIFF, DNG and WebP away
    // from here.
    const bool png = extension == "png";
    const std::vector<std::string>& keywords = request.keywords;
    // The camera record and the keywords are embedded independently: a photograph without a record
    // still gets its keywords, and the reverse. The size written is that of the exported picture,
    // after any fit.
    if (const auto meta = export_metadata_of(request)) {
        const auto block = io::build_exif_block(*meta, io::ExifOutputSize{width, height, dpi});
        if (png) {
            io::png_insert_exif(bytes, block);
        } else {
            io::jpeg_insert_exif(bytes, block);
        }
    }
    if (!keywords.empty()) {
        const std::string packet = io::build_keywords_xmp(keywords);
        if (png) {
            io::png_insert_xmp(bytes, packet);
        } else {
            io::jpeg_insert_xmp(bytes, packet);
        }
    }
}

std::expected<fs::path, std::string> write_export_file(fs::path path,
                                                       const std::vector<std::uint8_t>& bytes,
                                                       bool allow_overwrite,
                                                       const fs::path& requested) {
    // Views the bytes as characters without copying them, so both overloads share one writing
    // path.
    return write_export_file(
        std::move(path),
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        allow_overwrite, requested);
}

std::expected<fs::path, std::string> write_export_file(fs::path path, std::string_view view,
                                                       bool allow_overwrite,
                                                       const fs::path& requested) {
    const auto failure = [](const base::FsError& error, const fs::path& at) {
        return fmt::format("{}: {}", error.message, io::path_display(at));
    };
    // With overwriting allowed the file is replaced atomically under exactly this name: there is
    // no numbering and no second try.
    if (allow_overwrite) {
        if (auto written = base::write_file_atomic(path, view); !written) {
            return std::unexpected(failure(written.error(), path));
        }
        return path;
    }
    // The creation itself is the test for a free name, which closes the gap between choosing a
    // name and writing it. The number of tries is bounded, so a folder where names keep being
    // taken ends in an error and not in an endless loop.
    for (int attempt = 0; attempt < kExportNameAttempts; ++attempt) {
        auto written = base::write_file_new(path, view);
        if (written) return path;
        // Only an already existing file leads to another name. Other errors, such as a full disk,
        // would meet the next name too and are returned at once.
        if (written.error().code != EEXIST) return std::unexpected(failure(written.error(), path));
        // Taken since the name was chosen: the next free numbered name of the asked-for one
        // (numbering the numbered name would give "name-2-2").
        path = numbered_export_path(requested.empty() ? path : requested);
    }
    return std::unexpected(
        fmt::format("no free name for the export beside {}", io::path_display(path)));
}

namespace {

// Steps 7 to 12: the whole source, the render (or the picture the layer step rendered), its
// notes (`rendered_notes`, when given), the alpha, the long-side and percentage fits. The
// photograph's picture and rows are dropped from the request once read; the rest stays for the
// metadata of the last step.
std::expected<engine::SharedImage, std::string> whole_export_picture(
    ExportRequest& request, std::string_view extension, const ExportJobSettings& settings,
    const std::function<void(std::string_view, std::string_view)>& note,
    const std::function<bool(std::uint64_t)>& step, const std::function<void()>& rendered_notes) {
    const auto stopped = []() { return std::string(kExportCanceledText); };
    const ExtensionCaps caps = extension_capabilities(extension);
    // A picture the layer step has already rendered is taken over, and the render below is then
    // skipped.
    engine::SharedImage picture = std::move(request.picture);
    // The matte of a transparent export: the first Smart-mask node's computed raster.
    engine::SharedImage matte;
    // The matte has to be fetched now, because the render below takes the planted table away with
    // it. It is looked up only when it can be used: no alpha from the Output node, transparency
    // asked for, and a format that carries it.
    if (!request.alpha && settings.matte && caps.alpha) {
        if (const UiNode* smart = find_smart_mask_node(*request.graph))
            matte = find_node_entry(request.planted, smart->id);
    }
    if (!picture) {
        // 7. A source left to its row source is read whole.
        auto source = whole_export_source(request);
        // Both handles are dropped before the error check, so the request no longer holds the
        // photograph while the render works on it.
        request.rows.reset();
        request.source.reset();
        if (!source) return std::unexpected(std::move(source.error()));
        // 8. Render (whole).
        auto rendered = render_export_image(
            *request.graph, std::move(*source), [&]() { return !step(0); },
            std::move(request.planted));
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        picture = std::move(*rendered);
    }
    // Repeated for a picture that was already rendered, which skipped the block above with the
    // photograph still in the request.
    request.rows.reset();
    request.source.reset();
    // 9. The render's notes go out before anything the alpha step says of the picture.
    if (rendered_notes) rendered_notes();
    if (!step(1)) return std::unexpected(stopped());
    // 10. The Output node's alpha; else a transparent export needs a computed Smart mask.
    if (request.alpha && caps.alpha) {
        // The shared picture is const, so the alpha is set on an owned copy, which is then shared
        // again. The old handle is moved in, so this function does not keep the unchanged picture
        // beside the new one.
        engine::RgbaImage owned = clone_shared_image(std::move(picture));
        set_picture_alpha(owned, *request.alpha);
        request.alpha.reset();
        picture = std::make_shared<const engine::RgbaImage>(std::move(owned));
    } else if (request.alpha) {
        note("warn",
             "the Output node's alpha port is wired, but this format carries no alpha; exported "
             "opaque (alpha needs PNG, TIFF or EXR)");
    } else if (matte) {
        engine::RgbaImage owned = clone_shared_image(std::move(picture));
        multiply_picture_alpha(owned, *matte);
        matte.reset();
        picture = std::make_shared<const engine::RgbaImage>(std::move(owned));
    } else if (settings.matte && caps.alpha) {
        note("warn",
             "transparent export asked, but the graph has no computed Smart mask; "
             "exported opaque");
    }
    // 11. Long side.
    if (settings.max_edge && *settings.max_edge != 0 &&
        *settings.max_edge < std::max(picture->width, picture->height)) {
        picture = std::make_shared<const engine::RgbaImage>(
            engine::fit_to_long_side(*picture, *settings.max_edge));
    }
    // 12. Percentage of the long side.
    if (export_scaled_by_percent(settings)) {
        // Measured after step 11, so the percentage applies to the picture as it is now, not to
        // the photograph. A long side of 5000 at 25 percent gives a target of 1250.
        const float longer = static_cast<float>(std::max(picture->width, picture->height));
        const auto target =
            static_cast<std::uint64_t>(std::roundf(*settings.scale_percent * longer / 100.0f));
        // A target that rounds to 0, or that is not below the present long side, leaves the
        // picture alone, so a percentage cannot enlarge it.
        if (target != 0 && target < std::max(picture->width, picture->height)) {
            picture = std::make_shared<const engine::RgbaImage>(
                engine::fit_to_long_side(*picture, target));
        }
    }
    return picture;
}

// Step 14: the encode of the whole picture.
std::expected<ExportFile, std::string> encode_whole_export(
    ExportRequest& request, engine::SharedImage picture, std::string_view extension,
    const ExportJobSettings& settings,
    const std::function<void(std::string_view, std::string_view)>& note) {
    // The size is read before the picture is let go below. It is the size after the fits, the one
    // that goes into the metadata and the export's answer.
    const std::uint32_t width = export_side_u32(picture->width);
    const std::uint32_t height = export_side_u32(picture->height);
    const bool float_tiff = encoder_for(extension, settings.format) == Encoder::Tiff32;
    // The warning is given only when something is really lost: a source file that might hold a
    // camera record, or keywords.
    if (float_tiff && settings.keep_metadata &&
        (request.source_file || keywords_xmp(true, request.keywords))) {
        note("warn", "the 32-bit float TIFF carries no metadata; nothing was embedded");
    }
    auto encoded =
        encode_export_picture(*picture, extension, settings.format, settings.quality, settings.dpi,
                              settings.keep_metadata, request);
    // The pixels are no longer needed once encoded, so this handle is dropped before the result is
    // looked at.
    picture.reset();
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    return ExportFile{std::move(*encoded), width, height};
}

}  // namespace

std::expected<engine::SharedImage, std::string> export_whole_picture(
    ExportRequest& request, std::string_view extension, const ExportJobSettings& settings,
    const ExportNoteSink& notes) {
    const std::function<void(std::string_view, std::string_view)> note =
        [&](std::string_view level, std::string_view message) {
            if (notes) notes(level, message);
        };
    // Nothing can cancel this render through its step, which always says go on. Without a callback
    // for the render notes, they stay with the engine for the caller to take.
    return whole_export_picture(
        request, extension, settings, note, [](std::uint64_t) { return true; }, {});
}

std::expected<ExportWritten, std::string> export_render_encode(
    ExportRequest request, const fs::path& chosen, const ExportJobSettings& settings,
    const ExportNoteSink& notes, const ExportRenderProgress& progress) {
    const std::function<void(std::string_view, std::string_view)> note =
        [&](std::string_view level, std::string_view message) {
            if (notes) notes(level, message);
        };
    const std::function<bool(std::uint64_t)> step = [&](std::uint64_t done) {
        // Without a progress callback the export simply goes on, so each later check of this step
        // passes.
        return !progress || progress(done, kExportRenderSteps);
    };
    const auto stopped = []() { return std::string(kExportCanceledText); };
    // 1. Memory for the render, the resize and the encoding, before any work or any file. The
    // streamed road is planned first (when nothing needs the whole picture) and paid for with what
    // it holds; the whole road with kExportBytesPerPixel a source pixel. The extension is the one
    // of step 5: a numbered name keeps it.
    const std::string planned_extension = export_file_extension(chosen, settings.format);
    // A ready picture, an alpha or any layer needs all the pixels at once, so each of them rules
    // out streaming.
    const bool whole = request.picture || request.alpha || !request.layers.empty();
    std::unique_ptr<StreamedExport> planned;
    if (!whole) {
        auto plan = plan_streamed_export(request, planned_extension, settings);
        if (!plan) return std::unexpected(std::move(plan.error()));
        // A null plan is not an error: it means this export cannot be streamed and takes the whole
        // road.
        planned = std::move(*plan);
    }
    // Kept as a function because it may be needed twice: now, when there is no plan, and again if
    // a planned stream gives up. A size too large to count comes back as a memory error.
    const auto whole_bytes = [&]() {
        const auto [source_width, source_height] = export_source_size(request);
        return engine::buffer_byte_size(source_width, source_height, 1, kExportBytesPerPixel);
    };
    auto bytes = planned ? std::expected<std::uint64_t, engine::MemoryError>(
                               planned->working_bytes())
                         : whole_bytes();
    if (!bytes) return std::unexpected(bytes.error().message());
    // The reservation is held in this local until the function returns, so it also covers the
    // encoding and the writing.
    auto scope = engine::reserve_memory_scoped(*bytes, kExportMemoryLabel);
    if (!scope) return std::unexpected(scope.error().message());
    export_render_note().reserved = *bytes;
    // 2. Never over the photograph being exported.
    if (request.source_file && same_file_path(*request.source_file, chosen)) {
        return std::unexpected(
            fmt::format("refusing to export over the photograph being "
                        "exported: {}",
                        io::path_display(chosen)));
    }
    // 3. An existing file keeps its bytes: the first free numbered name instead.
    fs::path output = chosen;
    if (!settings.allow_overwrite) {
        std::error_code ec;
        (void)fs::symlink_status(output, ec);
        // The status is that of the name itself and not of what a link points to, so a dangling
        // link also counts as taken. If it cannot be read the name is kept, and a clash then shows
        // when the file is created.
        if (!ec && fs::exists(fs::symlink_status(output, ec))) {
            output = numbered_export_path(chosen);
            note("info", fmt::format("{} already exists; writing {} instead",
                                     io::path_display(chosen), io::path_display(output)));
        }
    }
    // 4. The folder.
    if (output.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(output.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    // 5. Extension and flags.
    const std::string extension = export_file_extension(output, settings.format);
    if (!step(0)) return std::unexpected(stopped());
    // 6. Streamed as planned; else 7 to 14, whole.
    // 6, 9. The engine's render notes of this export (the alpha and layer step's among them), in
    // order.
    const auto send_render_notes = [&]() {
        for (const std::string& text : engine::take_render_notes()) {
            note("warn", base::trim_white_space(text));
        }
    };
    std::optional<ExportFile> streamed;
    // Remembered because the plan is released before the test that needs to know whether there was
    // one.
    const bool was_planned = planned != nullptr;
    if (planned) {
        // Three outcomes: an error, a finished file, or an empty answer when the banded render
        // gave up and the whole road has to take over.
        auto answer = render_streamed_export(*planned, progress);
        planned.reset();
        if (!answer) {
            // What the export noted before its encoder refused still goes out.
            send_render_notes();
            return std::unexpected(std::move(answer.error()));
        }
        streamed = std::move(*answer);
    }
    // A banded road that gave up after its plan leaves the whole road, paid for as such.
    std::optional<engine::MemoryScopeExit> whole_scope;
    if (was_planned && !streamed) {
        auto more = whole_bytes();
        if (!more) return std::unexpected(more.error().message());
        auto grown = engine::reserve_memory_scoped(*more, kExportMemoryLabel);
        if (!grown) return std::unexpected(grown.error().message());
        whole_scope.emplace(std::move(*grown));
        export_render_note().reserved = std::max(*bytes, *more);
    }
    ExportFile encoded;
    if (streamed) {
        send_render_notes();
        encoded = std::move(*streamed);
        // The streamed render is finished with the photograph. The rest of the request is still
        // needed for the metadata below.
        request.rows.reset();
        request.source.reset();
    } else {
        auto picture =
            whole_export_picture(request, extension, settings, note, step, send_render_notes);
        // A cancel inside the whole render comes back here as its text, the same way as a failure.
        if (!picture) return std::unexpected(std::move(picture.error()));
        // 13. OpenEXR: the picture and the layers in one file, no resolution, no metadata.
        if (extension == "exr") {
            if (settings.keep_metadata &&
                (request.source_file || keywords_xmp(true, request.keywords))) {
                note("warn", "the EXR carries no camera record or keywords; nothing was embedded");
            }
            const std::uint32_t width = export_side_u32((*picture)->width);
            const std::uint32_t height = export_side_u32((*picture)->height);
            // The layers go into this one file, so the branch returns without the metadata,
            // resolution and layer file steps. The chosen name is passed beside the output for
            // numbering, should that be taken meanwhile.
            auto written = write_exr_export(output, **picture, request.layers, note,
                                            settings.allow_overwrite, chosen);
            if (!written) return std::unexpected(std::move(written.error()));
            // The answer is ignored on purpose: the file is already written, so a cancel arriving
            // now does not turn the export into a failure.
            step(kExportRenderSteps);
            return ExportWritten{std::move(*written), width, height};
        }
        auto file = encode_whole_export(request, std::move(*picture), extension, settings, note);
        if (!file) return std::unexpected(std::move(file.error()));
        encoded = std::move(*file);
    }
    const std::uint32_t width = encoded.width;
    const std::uint32_t height = encoded.height;
    // The last progress check before the finishing steps; nothing has been written to the output
    // yet, so stopping here leaves at most a new folder.
    if (!step(2)) return std::unexpected(stopped());
    // 15. Metadata (JPEG and PNG), resolution, the last cancel check, the write, the layer files.
    std::vector<std::uint8_t>& file = encoded.bytes;
    // These four extensions must not reach the embedding, which knows only PNG and JPEG. On the
    // whole road, 16-bit TIFF and DNG were given their metadata by the encoder.
    const bool embeds =
        extension != "tif" && extension != "tiff" && extension != "dng" && extension != "webp";
    if (settings.keep_metadata && embeds) {
        embed_export_metadata(file, extension, request, width, height, settings.dpi);
    }
    // The resolution is set whether or not metadata is kept. TIFF and DNG files are passed over in
    // the branches below, and any extension not named there is treated as JPEG.
    const std::uint32_t dpi = io::resolve_dpi(static_cast<double>(settings.dpi));
    if (extension == "png") {
        io::set_png_dpi(file, dpi);
    } else if (extension == "webp") {
        io::set_webp_dpi(file, dpi, width, height);
    } else if (extension != "tif" && extension != "tiff" && extension != "dng") {
        io::set_jpeg_dpi(file, dpi);
    }
    // The last point at which a cancel leaves no file behind. It asks the thread's own operation,
    // so it works without a progress callback too.
    if (thread_operation_canceled()) return std::unexpected(stopped());
    auto written = write_export_file(output, file, settings.allow_overwrite, chosen);
    if (!written) return std::unexpected(std::move(written.error()));
    file = {};
    kill_point(kKillExportMainWritten);
    // The layer files take their name from the path really written, which can differ from the
    // planned one if that was taken in the meantime. A failure here fails the export, although the
    // main file is already on disk.
    auto layer_files = write_export_layer_files(*written, extension, width, height, request.layers,
                                                settings, note);
    if (!layer_files) return std::unexpected(std::move(layer_files.error()));
    step(kExportRenderSteps);
    return ExportWritten{std::move(*written), width, height};
}

std::expected<ExportWritten, std::string> run_export_job(ExportRequest request,
                                                         const fs::path& output,
                                                         const ExportJobSettings& settings,
                                                         const ExportNoteSink& notes,
                                                         const ExportRenderProgress& progress) {
    // Taken before the request is moved away below. The photograph names the export in messages,
    // and the output path stands in when there is no source file.
    const std::string label = io::path_display(request.source_file ? *request.source_file : output);
    std::expected<ExportWritten, std::string> result = std::unexpected(std::string());
    try {
        result = export_render_encode(std::move(request), output, settings, notes, progress);
    } catch (const engine::MemoryError& refusal) {
        // A refusal thrown from deep inside the render leaves through here, after the unwinding
        // has released the reservations. The text gets the same "message: file" form as a returned
        // one.
        return std::unexpected(fmt::format("{}: {}", refusal.message(), label));
    }
    // Only memory refusals get the file added, and only if their text does not name it yet, so it
    // never appears twice. Other errors pass through unchanged.
    if (!result && engine::is_out_of_memory_text(result.error()) &&
        result.error().find(label) == std::string::npos) {
        return std::unexpected(fmt::format("{}: {}", result.error(), label));
    }
    return result;
}

}  // namespace tervix::app
