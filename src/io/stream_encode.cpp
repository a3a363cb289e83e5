/*
 * Plans a banded export, renders it into a band sink and turns the filled sink into the bytes of
 * the output file. render_streamed runs plan_streamed and then render_planned, which reserves and
 * creates the sink, has it filled and passes it to encode_streamed. That function checks the sink
 * against the request, reserves working memory and lets Finish pick the writer by the request's
 * alternative. Errors travel in the expected, while an empty optional inside it tells the caller
 * to render the whole picture instead. The byte figures of the plan and the reservations made
 * while encoding come from the same function, so they must change together.
 */
#include "io/stream_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "engine/banded.h"
#include "engine/downscale.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/encode/webp_encode.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {

namespace {

// An alternative's index is cast straight to StreamKind and also picks the row of
// kWorkingBytesPerPixel, so the variant, the enum and that table must keep one order. These checks
// pin the length and the place of Dng.
static_assert(std::variant_size_v<StreamEncoding> == kStreamKinds);
static_assert(std::is_same_v<
              std::variant_alternative_t<static_cast<std::size_t>(StreamKind::Dng), StreamEncoding>,
              DngStream>);

constexpr std::string_view kDngSamplesLabel = "DNG samples";
constexpr std::uint64_t kDngRowsPerTask = 16;

// By StreamKind; Jpeg's working memory is counted by the strip encoder instead.
constexpr std::uint64_t kWorkingBytesPerPixel[kStreamKinds] = {0, 22, 48, 8, 32, 32};
// Rows a long-side fit's window holds beside the band it is given (its filter's reach).
constexpr std::uint64_t kFitWindowRows = 8;

std::uint32_t side32(std::uint64_t side) {
    return static_cast<std::uint32_t>(side);
}

std::span<const std::uint8_t> sink_bytes(const BandSink& sink, std::uint64_t count) {
    return {sink.bytes.data(), count};
}

// Moves the first 6 bytes of every 8-byte pixel down to 6-byte pixels, in pixel order (each move
// lands at or below where it reads, so it never overwrites a pixel not yet moved).
void drop_alpha_samples(BandSink& sink) {
    std::uint8_t* p = sink.bytes.data();
    const std::uint64_t pixels = sink.width * sink.height;
    // Source and target overlap, hence memmove: pixel 1 goes from bytes 8..13 to 6..11. Running
    // the loop backwards or in parallel would overwrite pixels still to be read.
    for (std::uint64_t i = 0; i < pixels; ++i) std::memmove(p + i * 6, p + i * 8, 6);
}

// The finishing steps, one per request alternative.
struct Finish {
    BandSink& sink;

    EncodeResult operator()(const JpegStream& request) const {
        // With a compressor the rows were compressed as they arrived, so only its closing step is
        // left; otherwise the sink's bytes are encoded here in one go.
        if (sink.compressor) return sink.compressor->finish();
        return encode_jpeg_rgb8_bounded(sink_bytes(sink, sink.bytes.size()), sink.width,
                                        sink.height, request.quality);
    }
    EncodeResult operator()(const Png8Stream&) const {
        return encode_png_bytes(sink_bytes(sink, sink.bytes.size()), side32(sink.width),
                                side32(sink.height), PngColor::Rgba, 8);
    }
    EncodeResult operator()(const Png16Stream&) const {
        return encode_png_bytes(sink_bytes(sink, sink.bytes.size()), side32(sink.width),
                                side32(sink.height), PngColor::Rgba, 16);
    }
    EncodeResult operator()(const WebpStream& request) const {
        return encode_webp_rgba8(sink_bytes(sink, sink.bytes.size()), side32(sink.width),
                                 side32(sink.height), request.quality);
    }
    EncodeResult operator()(const Tiff16Stream& request) const {
        const bool alpha = sink.has_alpha;
        // The size is checked for the layout that will be written, 8 bytes a pixel with alpha and
        // 6 without, before any sample is moved.
        const auto pixel_bytes = check_tiff_pixel_bytes(sink.width, sink.height, alpha ? 8 : 6);
        if (!pixel_bytes) return std::unexpected(pixel_bytes.error());
        if (!alpha) drop_alpha_samples(sink);
        return catch_memory_refusal([&]() -> EncodeResult {
            // Dropping alpha leaves sink.bytes at its old length with stale samples behind the
            // packed ones, so the view is cut to pixel_bytes: 100 pixels without alpha use the
            // first 600 bytes.
            return write_tiff16(sink_bytes(sink, *pixel_bytes), side32(sink.width),
                                side32(sink.height), alpha, request.options);
        });
    }
    EncodeResult operator()(const DngStream& request) const {
        const auto pixel_bytes = check_tiff_pixel_bytes(sink.width, sink.height, 6);
        if (!pixel_bytes) return std::unexpected(pixel_bytes.error());
        // Values above 1 do not fit unit samples, so the frame is divided by its peak and the
        // factor is handed on as exposure in stops. With a peak of 4, a value of 2 is stored from
        // 0.5 and the exposure is 2. A peak that is at most 1, infinite or NaN leaves the values
        // unscaled with exposure 0.
        const bool scaled = sink.peak > 1.0f && std::isfinite(sink.peak);
        const float scale = scaled ? sink.peak : 1.0f;
        const float exposure = scaled ? std::log2(sink.peak) : 0.0f;
        auto samples = io_alloc_filled_bytes(*pixel_bytes, 0, kDngSamplesLabel);
        if (!samples) return std::unexpected(ImageIoError(std::move(samples.error())));
        const float* in = sink.floats.data();
        std::uint8_t* out = samples->data();
        const std::uint64_t row_values = sink.width * 3;
        engine::parallel_rows(
            sink.height, kDngRowsPerTask, [&](std::uint64_t y0, std::uint64_t y1) {
                // i counts single values, three to a pixel, and each one lands at byte 2 * i, so
                // tasks over separate rows write separate bytes. The copy through memcpy needs no
                // alignment of the byte buffer.
                for (std::uint64_t i = y0 * row_values; i < y1 * row_values; ++i) {
                    const std::uint16_t q = unit_sample16(in[i] / scale);
                    std::memcpy(out + 2 * i, &q, 2);
                }
            });
        // The samples are complete, so the float frame, 12 bytes a pixel, can go before the writer
        // allocates its output. The pointer in must not be used after this line.
        sink.floats = {};
        return catch_memory_refusal([&]() -> EncodeResult {
            return write_linear_dng({samples->data(), samples->size()}, side32(sink.width),
                                    side32(sink.height), exposure, request.options);
        });
    }
};

}  // namespace

StreamKind stream_encoding_kind(const StreamEncoding& encoding) {
    return static_cast<StreamKind>(encoding.index());
}

// Jpeg has a 0 in the table and must branch off first. The other kinds scale with the pixel count:
// a Png8 frame of 1000 x 1000 needs 22,000,000 bytes.
std::expected<std::uint64_t, engine::MemoryError> streamed_working_bytes(StreamKind kind,
                                                                         std::uint64_t width,
                                                                         std::uint64_t height) {
    if (kind == StreamKind::Jpeg) return jpeg_rgb8_working_bytes(width, height);
    return engine::buffer_byte_size(width, height, 1,
                                    kWorkingBytesPerPixel[static_cast<std::size_t>(kind)]);
}

EncodeResult encode_streamed(BandSink sink, const StreamEncoding& encoding) {
    const StreamKind kind = stream_encoding_kind(encoding);
    if (sink.kind != kind)
        return std::unexpected(ImageIoError::unsupported_detail(fmt::format(
            "a {} sink cannot write a {}", stream_kind_name(sink.kind), stream_kind_name(kind))));
    // The writers take the frame size from the sink and not from the rows delivered, so a partly
    // filled frame has to be refused here.
    if (sink.rows_filled != sink.height)
        return std::unexpected(ImageIoError::unsupported_detail(
            fmt::format("the frame has {} of its {} rows", sink.rows_filled, sink.height)));
    // std::get throws on any alternative but JpegStream, so this depends on the kind check above
    // and on compressors being carried by Jpeg sinks alone. Both qualities are compared after
    // clamping, because the compressor reports the value it really uses.
    if (sink.compressor &&
        sink.compressor->quality() != clamp_quality(std::get<JpegStream>(encoding).quality))
        return std::unexpected(ImageIoError::unsupported_detail(fmt::format(
            "a Jpeg sink compressing at quality {} cannot write quality {}",
            sink.compressor->quality(), clamp_quality(std::get<JpegStream>(encoding).quality))));
    // The lambda gives the reservation its own scope: it lasts while the writer runs and ends
    // before the sink's buffers are released below. Finish holds a reference to the local sink, so
    // its steps can repack or free those buffers.
    EncodeResult result = [&]() -> EncodeResult {
        // A compressing sink already holds everything its finishing needs.
        if (sink.compressor) return std::visit(Finish{sink}, encoding);
        auto scope = reserve_encoder_bytes(streamed_working_bytes(kind, sink.width, sink.height),
                                           kStreamedEncodingLabel);
        if (!scope) return std::unexpected(std::move(scope.error()));
        return std::visit(Finish{sink}, encoding);
    }();
    sink.bytes = {};
    sink.floats = {};
    sink.compressor.reset();
    return result;
}

// Rendering and finishing do not overlap in time, so only the larger counts beside the sink. A
// sink of 100, render 40, handoff 10, fit 5 and finish 80 give 100 + max(55, 80) = 180. An
// overflow in any addition empties the optional and ends in the same error as a total that reaches
// the request limit.
std::expected<std::uint64_t, engine::MemoryError> streamed_plan_bytes(const StreamedPlan& plan) {
    const auto banded = engine::checked_add(plan.render_bytes, plan.handoff_bytes);
    const auto render = banded ? engine::checked_add(*banded, plan.fit_bytes) : std::nullopt;
    const auto total =
        render ? engine::checked_add(plan.sink.bytes, std::max(*render, plan.finish_bytes))
               : std::nullopt;
    if (!total || *total >= engine::kMaxRequestBytes)
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    return *total;
}

std::expected<std::optional<StreamedPlan>, ImageIoError> plan_streamed(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const StreamEncoding& encoding, std::uint64_t max_edge, std::uint64_t max_band_rows) {
    using Planned = std::optional<StreamedPlan>;
    const StreamKind kind = stream_encoding_kind(encoding);
    const auto* jpeg = std::get_if<JpegStream>(&encoding);
    // The sink holds the picture at the file's size: the rendered size fitted to max_edge.
    const auto sink = plan_sink_of_size(
        graph, output_node, options,
        [&](std::uint64_t w, std::uint64_t h) -> std::expected<std::uint64_t, engine::MemoryError> {
            const auto [fw, fh] = engine::fit_dims(w, h, max_edge);
            if (jpeg) return jpeg_band_encoder_bytes(fw, fh, jpeg->quality);
            return band_sink_bytes(fw, fh, kind);
        });
    if (!sink) return std::unexpected(sink.error());
    if (!*sink || (*sink)->channels != 4) return Planned{};
    StreamedPlan plan;
    plan.sink = **sink;
    // The cap has to be applied before the figures below are computed, since the render, handoff
    // and fit sizes all depend on the band height.
    if (max_band_rows != 0) plan.sink.band_rows = std::min(plan.sink.band_rows, max_band_rows);
    // plan.sink keeps the rendered size while plan.width and plan.height hold the file's size;
    // mixing them up would size the buffers for the wrong picture.
    std::tie(plan.width, plan.height) = engine::fit_dims(plan.sink.width, plan.sink.height, max_edge);
    const std::string outputs[] = {std::string(output_node)};
    auto render = engine::banded_render_bytes(graph, outputs, options.sources, plan.sink.band_rows);
    if (!render) return std::unexpected(engine_error_to_image_error(render.error()));
    plan.render_bytes = *render;
    plan.handoff_bytes = band_handoff_bytes(plan.sink.width, plan.sink.band_rows);
    // A fit holds a window of reduced rows and hands on the output rows a band completes: about
    // two bands of float rows at the file's width.
    if (plan.width != plan.sink.width) {
        // The factor 2 * 4 is two sets of four channels, at 4 bytes a float. A file width of 1000
        // with bands of 64 rows gives 1000 * 72 * 8 * 4 = 2,304,000 bytes.
        auto fit = engine::buffer_byte_size(plan.width, plan.sink.band_rows + kFitWindowRows, 2 * 4,
                                            4);
        if (!fit) return std::unexpected(ImageIoError(std::move(fit.error())));
        plan.fit_bytes = *fit;
    }
    // A compressing sink already holds what its finishing needs.
    if (!jpeg) {
        auto finish = streamed_working_bytes(kind, plan.width, plan.height);
        if (!finish) return std::unexpected(ImageIoError(std::move(finish.error())));
        plan.finish_bytes = engine::sat_add(*finish, kEncoderSlackBytes);
    }
    return Planned{plan};
}

std::expected<std::optional<StreamedFile>, ImageIoError> render_planned(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const StreamEncoding& encoding, std::uint64_t max_edge, const StreamedPlan& plan) {
    using Streamed = std::optional<StreamedFile>;
    const StreamKind kind = stream_encoding_kind(encoding);
    const auto* jpeg = std::get_if<JpegStream>(&encoding);
    // Reserved before the sink is allocated and held until this function returns, so the
    // reservation made inside encode_streamed comes on top of it.
    auto scope = engine::reserve_memory_scoped(plan.sink.bytes, kExportSamplesLabel);
    if (!scope) return std::unexpected(ImageIoError(std::move(scope.error())));
    // The sink is created at the file's size, whereas render_into_sink is given plan.sink, which
    // has the rendered size, and max_edge to get from one to the other. A max_edge that differs
    // from the plan's would no longer match this sink.
    auto sink = jpeg ? new_jpeg_band_sink(plan.width, plan.height, jpeg->quality)
                     : new_band_sink(plan.width, plan.height, kind);
    if (!sink) return std::unexpected(std::move(sink.error()));
    std::uint64_t bands = 0;
    const auto rendered =
        render_into_sink(graph, output_node, options, plan.sink, *sink, max_edge, &bands);
    if (!rendered) return std::unexpected(rendered.error());
    // Giving up is not an error: the sink is dropped with whatever it holds and nothing is
    // encoded.
    if (!*rendered) return Streamed{};
    auto file = encode_streamed(std::move(*sink), encoding);
    if (!file) return std::unexpected(std::move(file.error()));
    // The sink has been moved from, so the size is taken from the plan.
    return Streamed{StreamedFile{std::move(*file), plan.width, plan.height, bands,
                                 plan.sink.band_rows}};
}

std::expected<std::optional<StreamedFile>, ImageIoError> render_streamed(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const StreamEncoding& encoding, std::uint64_t max_edge, std::uint64_t max_band_rows) {
    auto plan = plan_streamed(graph, output_node, options, encoding, max_edge, max_band_rows);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // Without a plan it returns before any sink memory is reserved.
    if (!*plan) return std::optional<StreamedFile>{};
    return render_planned(graph, output_node, options, encoding, max_edge, **plan);
}

}  // namespace tervix::io
