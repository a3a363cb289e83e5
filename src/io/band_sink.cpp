/*
 * Packs the bands of a banded render, top to bottom, into an output-ready buffer or straight into
 * a JPEG encoder, and plans and drives such a render. render_to_band_sink walks the whole path:
 * plan, reservation, new sink, render_into_sink. During the render a band passes through chained
 * callbacks: the handoff to a pool task, the fitting when the picture is shrunk, and the one that
 * calls write_band. The tasks take turns, so the sink's row count and peak need no lock. A sink's
 * refusal travels beside the render in a shared `failure`, while the render itself just sees
 * Canceled.
 */
#include "io/band_sink.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/downscale.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "io/encode/encode_8bit.h"
#include "io/sample_convert.h"

namespace tervix::io {

namespace {

// Pixels a conversion task takes at least, so narrow bands do not split into tiny tasks.
constexpr std::uint64_t kTaskPixels = 32 * 1024;

void jpeg_row(const float* rgba, std::uint8_t* out, std::uint64_t pixels) {
    srgb_rgb8_row(rgba, out, pixels);
}
void rgba8_row(const float* rgba, std::uint8_t* out, std::uint64_t pixels) {
    srgb_rgba8_row(rgba, out, pixels);
}
void png16_row(const float* rgba, std::uint8_t* out, std::uint64_t pixels) {
    samples16_row(Sample16Curve::Srgb, true, rgba, out, pixels);
}
// The spans carry the run's exact sizes: 8 output bytes and 4 input floats a pixel, so 100 pixels
// pass 800 bytes and 400 floats.
void tiff16_row(const float* rgba, std::uint8_t* out, std::uint64_t pixels) {
    encode_srgb16_pixel_run({out, pixels * 8}, {rgba, pixels * 4}, 8, true);
}

// What a kind's sink holds and how a row of floats becomes its samples (none: the floats are kept).
struct SinkKindRow {
    std::string_view name;
    std::uint64_t bytes_per_pixel;
    // Null for Dng, so write_band has to branch to copy_dng_band before it calls through this
    // pointer.
    void (*convert_row)(const float* rgba, std::uint8_t* out, std::uint64_t pixels);
};

// By StreamKind.
constexpr SinkKindRow kSinkKinds[kStreamKinds] = {
    {"Jpeg", 3, jpeg_row},  {"Png8", 4, rgba8_row},    {"Png16", 8, png16_row},
    {"Webp", 4, rgba8_row}, {"Tiff16", 8, tiff16_row}, {"Dng", 12, nullptr},
};

// Indexes by the enum's number, so the table's rows must stay in StreamKind order and a new kind
// needs a row at its own number.
const SinkKindRow& kind_row(StreamKind kind) {
    return kSinkKinds[static_cast<std::size_t>(kind)];
}

// Rows a task takes: 32768 pixels divided by the width, rounded down. A width of 6000 gives 5
// rows; a width of 40000 would give 0 and is raised to 1. The inner max keeps a zero width from
// dividing by zero.
std::uint64_t task_rows(std::uint64_t width) {
    return std::max<std::uint64_t>(1, kTaskPixels / std::max<std::uint64_t>(width, 1));
}

// Raises a peak held as the bits of a non-negative float (their order is the floats' order).
void raise_peak(std::atomic<std::uint32_t>& peak_bits, float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    std::uint32_t seen = peak_bits.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends either when this value is stored or when
    // another task has already stored one at least as large.
    while (bits > seen && !peak_bits.compare_exchange_weak(seen, bits)) {}
}

// R, G and B of the band into the float sink, and the largest of them into the peak.
void copy_dng_band(BandSink& sink, std::uint64_t first_row, const engine::RgbaImage& band) {
    const std::uint64_t w = band.width;
    // Counted in floats, three a pixel. The band's width stands in for the sink's, which holds
    // because write_band has already refused a band of another width.
    float* dst = sink.floats.data() + first_row * w * 3;
    // Starting from the sink's peak rather than from zero makes the result cover the earlier bands
    // too.
    std::atomic<std::uint32_t> peak_bits{std::bit_cast<std::uint32_t>(sink.peak)};
    engine::parallel_rows(band.height, task_rows(w), [&](std::uint64_t y0, std::uint64_t y1) {
        // Starting at zero keeps the value non-negative, which raise_peak's comparison of bits
        // relies on: a negative float has its sign bit set and would compare as the largest.
        float largest = 0.0f;
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* in = band.row(y);
            float* out = dst + y * w * 3;
            for (std::uint64_t x = 0; x < w; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                // NaN and values at or below the running largest leave it.
                largest = in[0] > largest ? in[0] : largest;
                largest = in[1] > largest ? in[1] : largest;
                largest = in[2] > largest ? in[2] : largest;
            }
        }
        // Once per task, not per pixel, so the tasks seldom contend for the shared peak.
        raise_peak(peak_bits, largest);
    });
    sink.peak = std::bit_cast<float>(peak_bits.load());
}

}  // namespace

std::string_view stream_kind_name(StreamKind kind) {
    return kind_row(kind).name;
}

std::uint64_t sink_bytes_per_pixel(StreamKind kind) {
    return kind_row(kind).bytes_per_pixel;
}

std::expected<std::uint64_t, engine::MemoryError> band_sink_bytes(std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  StreamKind kind) {
    // For example, a Png16 sink of 100 by 50 takes 100 x 50 x 8 = 40,000 bytes.
    return engine::buffer_byte_size(width, height, sink_bytes_per_pixel(kind), 1);
}

std::expected<BandSink, ImageIoError> new_band_sink(std::uint64_t width, std::uint64_t height,
                                                    StreamKind kind) {
    if (width == 0 || height == 0 || width > kMaxSinkSide || height > kMaxSinkSide)
        return std::unexpected(ImageIoError::unsupported());
    BandSink sink;
    sink.width = width;
    sink.height = height;
    sink.kind = kind;
    if (kind == StreamKind::Dng) {
        // Three floats of 4 bytes are the same 12 bytes a pixel the kind table gives for Dng. The
        // result is in bytes, hence the division by 4 below to get the number of floats.
        auto count = engine::buffer_byte_size(width, height, 3, 4);
        if (!count) return std::unexpected(ImageIoError(std::move(count.error())));
        auto floats = io_alloc_filled_f32(*count / 4, 0.0f, kExportSamplesLabel);
        if (!floats) return std::unexpected(ImageIoError(std::move(floats.error())));
        sink.floats = std::move(*floats);
        return sink;
    }
    auto bytes = band_sink_bytes(width, height, kind);
    if (!bytes) return std::unexpected(ImageIoError(std::move(bytes.error())));
    auto buffer = io_alloc_filled_bytes(*bytes, 0, kExportSamplesLabel);
    if (!buffer) return std::unexpected(ImageIoError(std::move(buffer.error())));
    sink.bytes = std::move(*buffer);
    return sink;
}

std::expected<BandSink, ImageIoError> new_jpeg_band_sink(std::uint64_t width, std::uint64_t height,
                                                         std::uint8_t quality) {
    if (width == 0 || height == 0 || width > kMaxSinkSide || height > kMaxSinkSide)
        return std::unexpected(ImageIoError::unsupported());
    auto encoder = JpegBandEncoder::start(width, height, quality);
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    BandSink sink;
    sink.width = width;
    sink.height = height;
    sink.kind = StreamKind::Jpeg;
    // `bytes` and `floats` stay empty, so a set compressor is what tells write_band not to store
    // samples.
    sink.compressor = std::move(*encoder);
    return sink;
}

std::expected<void, ImageIoError> write_band(BandSink& sink, std::uint64_t first_row,
                                             const engine::RgbaImage& band) {
    // Comes before every write: the pointer arithmetic below trusts the width and the row range
    // checked here.
    if (auto out_of_order = band_order_error(band.width, band.height, first_row,
                                             sink.rows_filled, sink.width, sink.height))
        return std::unexpected(std::move(*out_of_order));
    // Tested before the kind, because a compressing sink is also of kind Jpeg and the last branch
    // would write into its empty `bytes`.
    if (sink.compressor) {
        // A failure returns before rows_filled moves on, so the band does not count as received.
        if (auto written = sink.compressor->write_rows(band); !written) return written;
    } else if (sink.kind == StreamKind::Dng) {
        copy_dng_band(sink, first_row, band);
    } else {
        const SinkKindRow& row = kind_row(sink.kind);
        const std::uint64_t w = band.width;
        const std::uint64_t stride = w * row.bytes_per_pixel;
        std::uint8_t* dst = sink.bytes.data() + first_row * stride;
        const auto convert = row.convert_row;
        engine::parallel_rows(band.height, task_rows(w), [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) convert(band.row(y), dst + y * stride, w);
        });
        // Once the flag is set, later bands skip the scan for a translucent pixel.
        if (sink.kind == StreamKind::Tiff16 && !sink.has_alpha && has_translucent_pixel(band))
            sink.has_alpha = true;
    }
    // Same as adding the band's height, since the check above requires first_row to equal
    // rows_filled. It is set last, after the band's samples are in.
    sink.rows_filled = first_row + band.height;
    return {};
}

// The callback holds references to the sink and to `failure`, so both must outlive it. Canceled
// carries no reason of its own; whoever runs the render has to look at `failure` first.
engine::BandSink sink_band_callback(BandSink& sink, std::optional<ImageIoError>& failure,
                                    std::string output_node) {
    return [&sink, &failure, node = std::move(output_node)](
               std::uint64_t, std::uint64_t first_row,
               const engine::NodeValue& value) -> std::expected<void, engine::EngineError> {
        const engine::SharedImage* image = engine::as_image(value);
        if (!image) return std::unexpected(engine::EngineError::wrong_value_type(node, "out"));
        auto written = write_band(sink, first_row, **image);
        if (written) return {};
        failure = std::move(written.error());
        return std::unexpected(engine::EngineError::canceled());
    };
}

// Sizes the output, then the sink, then picks the band height, each step using the one before. An
// empty result means full frame and is distinct from an error.
std::expected<std::optional<BandSinkPlan>, ImageIoError> plan_sink_of_size(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const SinkSizer& sink_bytes) {
    using Plan = std::optional<BandSinkPlan>;
    // The banded planner's refusal means the full-frame road, not a failure.
    auto engine_failure = [](const engine::EngineError& e)
        -> std::expected<std::optional<BandSinkPlan>, ImageIoError> {
        if (e.kind == engine::EngineError::Kind::Banded) return Plan{};
        return std::unexpected(engine_error_to_image_error(e));
    };
    const auto dims = engine::banded_plan(graph, output_node, options.sources);
    if (!dims) return engine_failure(dims.error());
    const auto bytes = sink_bytes(dims->width, dims->height);
    if (!bytes) return std::unexpected(ImageIoError(bytes.error()));
    const std::string outputs[] = {std::string(output_node)};
    // Every height tried pays for the band render_into_sink holds while the next one renders.
    engine::BandRowsParams params = options.rows;
    // The price of a single row, because the band height is still being chosen: at a width of 6000
    // that is 6000 x 16 = 96,000 bytes for each row of the height tried.
    params.held_row_bytes = band_handoff_bytes(dims->width, 1);
    const auto rows = engine::choose_band_rows(graph, outputs, options.sources, *bytes, params);
    if (!rows) return engine_failure(rows.error());
    // The planner can follow the graph here, but no band height was chosen, which also means full
    // frame.
    if (!*rows) return Plan{};
    return Plan{BandSinkPlan{dims->width, dims->height, *bytes, **rows, dims->channels}};
}

std::expected<std::optional<BandSinkPlan>, ImageIoError> plan_band_sink(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    StreamKind kind) {
    return plan_sink_of_size(graph, output_node, options, [kind](std::uint64_t w, std::uint64_t h) {
        return band_sink_bytes(w, h, kind);
    });
}

namespace {

// The band callback that fits each band before the inner one takes it: the rendered bands go into
// `fit`, and the output rows each completes go on as one band at their own first row.
engine::BandSink fitting_band_callback(engine::StreamedFit& fit, engine::BandSink inner,
                                       std::optional<ImageIoError>& failure,
                                       std::string output_node) {
    return [&fit, &failure, inner = std::move(inner), node = std::move(output_node)](
               std::uint64_t output, std::uint64_t,
               const engine::NodeValue& value) -> std::expected<void, engine::EngineError> {
        const engine::SharedImage* image = engine::as_image(value);
        if (!image) return std::unexpected(engine::EngineError::wrong_value_type(node, "out"));
        // Read before push, which can complete more rows: this count is the output row at which
        // the next completed rows begin. The render's own first row is ignored, as it counts
        // unfitted rows.
        const std::uint64_t first = fit.made();
        engine::RgbaImage rows;
        // push reports a refused allocation by throwing. It is turned into a stored failure here,
        // so that it reaches the caller the same way as a sink's refusal.
        try {
            rows = fit.push(**image);
        } catch (engine::MemoryError& refusal) {
            failure = ImageIoError(std::move(refusal));
            return std::unexpected(engine::EngineError::canceled());
        }
        // A short band may not complete any output row yet; there is then nothing to write, and
        // the render goes on.
        if (rows.height == 0) return {};
        return inner(output, first,
                     engine::NodeValue{std::in_place_index<0>,
                                       std::make_shared<const engine::RgbaImage>(std::move(rows))});
    };
}

// Bands handed on to the inner callback on a pool task, so that a band's fitting and encoding
// run beside the render of the next band. A band waits for the one before it (whose refusal then
// stops the render), and the band in flight stays held until its task has run: one band beside
// the render's own, which the streamed plan pays for (band_handoff_bytes). The held band is let go
// on the render's thread, where the render keeps freed band buffers for the next band.
struct BandHandoff {
    engine::BandSink inner;
    // Keeps the band alive after the render's callback has returned, while the task still reads
    // it.
    engine::NodeValue held;
    // Written by the task and read after the wait. It starts as success, so settling before the
    // first band reports no error.
    std::expected<void, engine::EngineError> answer;
    engine::PoolTask task;  // last: waited for before the band and the callback go

    // Waits for the band in flight and lets it go; its callback's answer.
    std::expected<void, engine::EngineError> settle() {
        // Must come first: until the task has ended it may still read `held` and write `answer`.
        task.wait();
        held = engine::NodeValue{};
        // Puts success back, so a refusal is reported once and not again by a later settle.
        return std::exchange(answer, std::expected<void, engine::EngineError>{});
    }
};

// The answer given for a band is that of the band before it, so a refusal stops the render one
// band late and the last band's answer is left for render_into_sink to collect.
engine::BandSink handoff_band_callback(BandHandoff& handoff) {
    return [&handoff](std::uint64_t output, std::uint64_t first_row,
                      const engine::NodeValue& value) -> std::expected<void, engine::EngineError> {
        if (auto before = handoff.settle(); !before) return before;
        handoff.held = value;
        // The row numbers are captured by value because this callback has returned by the time the
        // task may run; `handoff` is a reference and must outlive the task.
        handoff.task.start([&handoff, output, first_row] {
            handoff.answer = handoff.inner(output, first_row, handoff.held);
        });
        return {};
    };
}

}  // namespace

std::uint64_t band_handoff_bytes(std::uint64_t width, std::uint64_t band_rows) {
    // 16 bytes are the four floats of a pixel: 6000 wide and 256 rows give 24,576,000 bytes.
    // Saturating keeps an overflowing size huge, where wrapping could make it look small.
    return engine::sat_mul(engine::sat_mul(width, band_rows), 16);
}

std::expected<bool, ImageIoError> render_into_sink(const graph::Graph& graph,
                                                   std::string_view output_node,
                                                   const BandRenderOptions& options,
                                                   const BandSinkPlan& plan, BandSink& sink,
                                                   std::uint64_t fit_edge, std::uint64_t* bands) {
    // Declared before `fit` and `handoff`, so it is destroyed after them: the task in flight,
    // which may write here, is waited for first.
    std::optional<ImageIoError> failure;
    const std::string outputs[] = {std::string(output_node)};
    engine::BandSink callback = sink_band_callback(sink, failure, outputs[0]);
    std::optional<engine::StreamedFit> fit;
    // For a 6000 by 4000 plan, an edge of 1500 fits the bands, while 0, 6000 or more passes them
    // on at full size.
    if (fit_edge != 0 && fit_edge < std::max(plan.width, plan.height)) {
        fit.emplace(plan.width, plan.height, fit_edge);
        // The fitting wraps the sink's callback, so write_band receives fitted rows and the sink
        // must have the fitted size, not the plan's.
        callback = fitting_band_callback(*fit, std::move(callback), failure, outputs[0]);
    }
    BandHandoff handoff{std::move(callback), {}, {}, {}};
    auto report = engine::render_banded(graph, outputs, options.sources, plan.band_rows,
                                        handoff_band_callback(handoff), options.extra_ops);
    try {
        // The last band may still be in flight when the render returns. Without this wait the sink
        // could lack its rows, and `failure` would be read while the task may write it. An error
        // the render already reported is kept over this one.
        if (auto last = handoff.settle(); !last && report) report = std::unexpected(last.error());
    } catch (engine::MemoryError& refusal) {
        if (report) report = std::unexpected(engine::EngineError::from_memory(std::move(refusal)));
    }
    // Checked before the report, which would say just Canceled for the same stop.
    if (failure) return std::unexpected(std::move(*failure));
    if (report) {
        if (bands != nullptr) *bands = report->bands;
        return true;
    }
    // The sink may already hold some rows at this point, so it is not a finished picture.
    if (report.error().kind == engine::EngineError::Kind::Banded) return false;
    return std::unexpected(engine_error_to_image_error(report.error()));
}

std::expected<std::optional<BandSink>, ImageIoError> render_to_band_sink(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    StreamKind kind) {
    using Filled = std::optional<BandSink>;
    const auto plan = plan_band_sink(graph, output_node, options, kind);
    if (!plan) return std::unexpected(plan.error());
    if (!*plan) return Filled{};
    const std::uint64_t handed_on = band_handoff_bytes((*plan)->width, (*plan)->band_rows);
    // Covers the sink and the band in flight together, before either is allocated. The scope stays
    // open until the function returns, so the sink's allocation and the whole render happen under
    // it.
    auto scope = engine::reserve_memory_scoped(engine::sat_add((*plan)->bytes, handed_on),
                                               kExportSamplesLabel);
    if (!scope) return std::unexpected(ImageIoError(std::move(scope.error())));
    auto sink = new_band_sink((*plan)->width, (*plan)->height, kind);
    if (!sink) return std::unexpected(std::move(sink.error()));
    const auto rendered = render_into_sink(graph, output_node, options, **plan, *sink);
    if (!rendered) return std::unexpected(rendered.error());
    // The partly filled sink is dropped here, and the empty result sends the caller to the
    // full-frame encoders.
    if (!*rendered) return Filled{};
    return Filled{std::move(*sink)};
}

}  // namespace tervix::io
