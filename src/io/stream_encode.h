#pragma once
// The streamed encoders: a filled band sink (band_sink.h) turned into the bytes of the output file
// by the inner writers of the whole-image encoders, so a streamed export and a whole-image export
// of the same floats are the same file. No finishing step builds a float image.
//
// Working memory reserved while a kind is encoded, on top of the sink, under "streamed image
// encoding and output" (bytes a pixel, plus 65,536): Png8 22, Png16 48, Webp 8, Tiff16 32, Dng 32.
// Jpeg reserves what the strip encoder holds: two strips and the bound of its output (about 6
// bytes a pixel), so a 3-byte sink finishes in about 9 bytes a pixel. Only Jpeg, Webp and Tiff16
// hold less than a float frame at finishing; a Png16 export holds 8 + 48 bytes a pixel.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "io/band_sink.h"
#include "io/encode/dng_write.h"
#include "io/encode/output_memory.h"
#include "io/encode/tiff_encode.h"

namespace tervix::io {

inline constexpr std::string_view kStreamedEncodingLabel = "streamed image encoding and output";

// The request handed with a sink; its alternative's index is the StreamKind it asks for.
struct JpegStream {
    std::uint8_t quality = 90;
};
struct Png8Stream {};
struct Png16Stream {};
struct WebpStream {
    std::uint8_t quality = 90;
};
struct Tiff16Stream {
    Tiff16Options options;  // passed to the TIFF writer unchanged
};
struct DngStream {
    DngOptions options;  // passed to the DNG writer unchanged
};
using StreamEncoding =
    std::variant<JpegStream, Png8Stream, Png16Stream, WebpStream, Tiff16Stream, DngStream>;

StreamKind stream_encoding_kind(const StreamEncoding& encoding);
// Working bytes of a kind's finishing step for a frame (the figures above, without the 65,536);
// the size error when they overflow.
std::expected<std::uint64_t, engine::MemoryError> streamed_working_bytes(StreamKind kind,
                                                                         std::uint64_t width,
                                                                         std::uint64_t height);

// Consumes the sink and returns the file's bytes. In order: a sink of another kind than the
// request is "a {} sink cannot write a {}"; a sink missing rows is "the frame has {} of its {}
// rows"; a compressing Jpeg sink asked for another quality is "a Jpeg sink compressing at quality
// {} cannot write quality {}"; the working memory is reserved (its refusal returned; a compressing
// sink reserves nothing more); then the kind's writer runs. The sink's buffers are released
// whatever the outcome (the Dng floats before the DNG writer runs).
EncodeResult encode_streamed(BandSink sink, const StreamEncoding& encoding);

// ---- the streamed export of a graph's output ----

// A file streamed from a render, the output's size and the bands it was rendered in.
struct StreamedFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bands = 0;      // band steps that delivered rows
    std::uint64_t band_rows = 0;  // rows per band
};

// A streamed export planned and not yet rendered: the sink (the output's size and channels, its
// bytes and the band height, capped), the file's size (fitted to the max edge), and what the road
// holds beside the sink: the banded render's reservation at that band height (the sources it reads
// included), the band handed on while the next renders, the long-side fit's rows, and the
// encoder's finishing reservation.
struct StreamedPlan {
    BandSinkPlan sink;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t render_bytes = 0;
    std::uint64_t handoff_bytes = 0;
    std::uint64_t fit_bytes = 0;
    std::uint64_t finish_bytes = 0;
};
// The plan's peak: the sink beside the larger of the render with its handed-on band and its fit,
// and the finishing (the render's reservation is left before the encoder finishes); TooLarge
// "working buffers" when the sum overflows.
std::expected<std::uint64_t, engine::MemoryError> streamed_plan_bytes(const StreamedPlan& plan);

// The plan of render_streamed, reading no pixels: none when it would render whole (see below).
// The band height is at most max_band_rows (0: as high as the planner allows).
std::expected<std::optional<StreamedPlan>, ImageIoError> plan_streamed(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const StreamEncoding& encoding, std::uint64_t max_edge, std::uint64_t max_band_rows = 0);
// The planned render, with the same graph, options, encoding and max edge as the plan: the sink
// reserved under "export samples", filled band by band and finished. None when the banded road
// gives up on the graph after all.
std::expected<std::optional<StreamedFile>, ImageIoError> render_planned(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const StreamEncoding& encoding, std::uint64_t max_edge, const StreamedPlan& plan);

// The banded render of the output written straight into the encoding's sink and finished: a Jpeg
// sink compresses each band as it arrives (no sample buffer of the whole picture), the other kinds
// pack their samples. None (the caller renders whole) when the planner keeps the output full frame
// or cannot follow the graph, or when the output is not a four-channel picture. A max_edge other
// than 0 and shorter than the output's long side fits the bands to it on their way into the sink
// (the values of engine::fit_to_long_side on the whole picture). Bands are at most max_band_rows
// high (0: as high as the planner allows; smaller bands always fit where larger ones do). The
// sink is reserved under "export samples"; sink refusals, render errors and encoder errors are
// returned.
std::expected<std::optional<StreamedFile>, ImageIoError> render_streamed(
    const graph::Graph& graph, std::string_view output_node, const BandRenderOptions& options,
    const StreamEncoding& encoding, std::uint64_t max_edge, std::uint64_t max_band_rows = 0);

}  // namespace tervix::io
