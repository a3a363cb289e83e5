#pragma once
// The band sink of streamed exports: an output-ready buffer of 3 to 12 bytes a pixel that the bands
// of a banded render are packed into, row after row, instead of a float frame of 16 bytes a pixel.
// When the last band has arrived, the streamed encoders (stream_encode.h) write the file from it.
//
//     auto sink = new_band_sink(width, height, StreamKind::Jpeg);   // under "export samples"
//     for each band, top to bottom:  write_band(*sink, first_row, band);
//     auto file = encode_streamed(std::move(*sink), JpegStream{90});
//
// A band is converted on the pool with the encoders' own row kernels, so the sink holds exactly
// the samples the whole-image encoder of the kind would compute from the same floats. A sink is
// filled by one writer at a time (render_into_sink's pool tasks take turns); write_band checks a
// band before it writes a byte, and a refused band leaves the sink as it was.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/banded.h"
#include "engine/buffers.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_work.h"
#include "io/io_error.h"

namespace tervix::io {

inline constexpr std::string_view kExportSamplesLabel = "export samples";
// Largest width or height of a sink.
inline constexpr std::uint64_t kMaxSinkSide = 4294967295ull;

// The output a sink prepares; the number is its tag in a StreamEncoding.
enum class StreamKind : std::uint8_t {
    Jpeg = 0,
    Png8 = 1,
    Png16 = 2,
    Webp = 3,
    Tiff16 = 4,
    Dng = 5
};
inline constexpr std::size_t kStreamKinds = 6;

// "Jpeg", "Png8", "Png16", "Webp", "Tiff16", "Dng" (used in messages).
std::string_view stream_kind_name(StreamKind kind);
// Bytes a pixel in the sink: 3, 4, 8, 4, 8, 12.
std::uint64_t sink_bytes_per_pixel(StreamKind kind);

// The samples of one streamed export.
//   Jpeg          R, G, B sRGB bytes, or nothing for a compressing sink: its bands are
//                 compressed as they arrive (new_jpeg_band_sink)
//   Png8, Webp    R, G, B sRGB bytes and the alpha byte
//   Png16         R, G, B sRGB-encoded and A linear, 16-bit in machine order (curve, then clamp)
//   Tiff16        the same with the clamp before the curve
//   Dng           R, G, B as linear floats in `floats` (alpha dropped)
struct BandSink {
    IoBuffer<std::uint8_t> bytes;  // width x height x bytes a pixel (empty for Dng)
    IoBuffer<float> floats;        // width x height x 3 (Dng only)
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t rows_filled = 0;  // rows received so far
    float peak = 0.0f;              // largest R, G or B received (Dng; NaN never raises it)
    bool has_alpha = false;         // a received pixel had alpha below 1 (Tiff16; never cleared)
    StreamKind kind = StreamKind::Jpeg;
    std::unique_ptr<JpegBandEncoder> compressor = nullptr;  // a compressing Jpeg sink's encoder
};

// width x height x bytes a pixel: the budget's size error on overflow.
std::expected<std::uint64_t, engine::MemoryError> band_sink_bytes(std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  StreamKind kind);
// A zero-filled sink charged under "export samples" (capped by the caller's open reservation).
// A side outside 1..4,294,967,295 is "unsupported or unrecognized image format"; a size overflow
// or a refused allocation is ImageIoError::Memory.
std::expected<BandSink, ImageIoError> new_band_sink(std::uint64_t width, std::uint64_t height,
                                                    StreamKind kind);
// A Jpeg sink that compresses each band as it arrives at the quality given (clamped to 1..100)
// and holds no samples; encode_streamed then only finishes the file. Its memory is
// jpeg_band_encoder_bytes, charged to the caller's open reservation. The side refusals of
// new_band_sink first, then the JPEG encoder's own.
std::expected<BandSink, ImageIoError> new_jpeg_band_sink(std::uint64_t width, std::uint64_t height,
                                                         std::uint8_t quality);
// Appends a band whose top row is frame row first_row. The band must start at rows_filled, be as
// wide as the sink and end inside the frame; else "a band of {} by {} at row {} does not follow
// row {} of a {} by {} frame" (UnsupportedDetail) and nothing is written. A compressing sink's
// compressor failure is its codec error.
std::expected<void, ImageIoError> write_band(BandSink& sink, std::uint64_t first_row,
                                             const engine::RgbaImage& band);

// --- Banded renders into a sink -------------------------------------------------------------

// What a render of one output node reads: the caller's planted sources (the streamed sources are
// the thread's band sources, installed by the caller), operations answered before the joined
// families (tests), and the road choice's allowance and first band height.
struct BandRenderOptions {
    const engine::SourceTable& sources;
    std::span<const engine::OpRow> extra_ops = {};
    engine::BandRowsParams rows{engine::kBandedAllowance, engine::kPreferredBandRows, true};
};

// A banded export's sink: the output's size, the sink's bytes and the band height chosen.
struct BandSinkPlan {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bytes = 0;
    std::uint64_t band_rows = 0;
    std::uint64_t channels = 0;  // of the planned output: 4 for a picture
};

// The banded render's band callback over a sink: a mask band is WrongValueType on port "out" of
// the output node; a band the sink refuses stores the refusal in *failure (replacing an older one)
// and stops the render with Canceled.
engine::BandSink sink_band_callback(BandSink& sink, std::optional<ImageIoError>& failure,
                                    std::string output_node);
// The bytes of a sink of (width, height); the size error on overflow.
using SinkSizer =
    std::function<std::expected<std::uint64_t, engine::MemoryError>(std::uint64_t, std::uint64_t)>;
// The bytes of the band render_into_sink holds while the next band renders: a band of floats
// at the output's width (saturating).
std::uint64_t band_handoff_bytes(std::uint64_t width, std::uint64_t band_rows);
// plan_band_sink for a sink whose bytes `sink_bytes` gives.
std::expected<std::optional<BandSinkPlan>, ImageIoError> plan_sink_of_size(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const SinkSizer& sink_bytes);
// None when the output renders full frame (the road choice says so, or the banded planner cannot
// follow the graph); else the sink the banded road fills. A sink size overflow is Memory
// (TooLarge); other engine errors go through engine_error_to_image_error.
std::expected<std::optional<BandSinkPlan>, ImageIoError> plan_band_sink(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    StreamKind kind);
// Renders the planned output banded into the caller's sink: true when filled, false when the
// banded road gave up on the graph (the full-frame road then), the sink's own refusal as itself.
// With a fit_edge shorter than the output's longer side, the bands are fitted to it on their way
// (engine::StreamedFit, the values of fit_to_long_side) into a sink of the fitted size. Each band
// is fitted and written on a pool task beside the render of the next band, which holds it that
// long: band_handoff_bytes more than the render itself.
std::expected<bool, ImageIoError> render_into_sink(const graph::Graph& graph,
                                                   std::string_view output_node,
                                                   const BandRenderOptions& options,
                                                   const BandSinkPlan& plan, BandSink& sink,
                                                   std::uint64_t fit_edge = 0,
                                                   std::uint64_t* bands = nullptr);
// Plans, reserves the sink and the band handed on under "export samples", renders the output
// banded into a new sink and returns it filled; none when the export renders full frame (the
// caller then uses the whole-image encoders). A sink refusal during the render is returned as
// itself, not as "render canceled".
std::expected<std::optional<BandSink>, ImageIoError> render_to_band_sink(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    StreamKind kind);

}  // namespace tervix::io
