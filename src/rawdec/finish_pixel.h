#pragma once
// The last step of every demosaiced pixel: the highlight blend when the develop asks for it,
// the OpcodeList3 output-stage gains, the camera-to-output matrix with its clamp, and the oriented
// store into the develop's output raster of three u16 per pixel. Runs of one row at a time, so the
// demosaics hand pixels over without a call per pixel.

#include <array>
#include <cstdint>
#include <span>

#include "rawdec/demosaic.h"
#include "rawdec/gain_map.h"

namespace tervix::rawdec {

inline constexpr std::int32_t kHighlightBlend = 2;

// Rebuilds a pixel with a channel above `clip` from the chroma of its clipped values and the
// lightness of its unclipped ones; any other pixel is returned unchanged.
PackedRgb blend_highlight_pixel(PackedRgb pixel, std::int32_t clip);

// blend_highlight_pixel on each of `pixels` into `out` (at least as long), eight at a time with
// the processor's vector lanes: the same values.
void blend_highlight_run(std::span<const PackedRgb> pixels, std::int32_t clip,
                         std::span<PackedRgb> out);

// What finishing reads; shared read-only by all workers.
struct FinishContext {
    std::array<float, 9> matrix{};  // camera to output, row-major
    std::int32_t highlight_mode = 0;
    std::int32_t clip_level = 0;
    std::uint8_t flip = 0;    // bit 0 mirrors columns, bit 1 mirrors rows, bit 2 transposes
    std::uint64_t width = 0;  // the demosaiced image before orientation
    std::uint64_t height = 0;
    std::span<std::uint16_t> output;  // width x height x 3; rows of height pixels when transposed
    // Output-stage gains prepared for width x height pixels of three values; empty: none.
    std::span<const PreparedCorrection> gains;
};

// Finishes `pixels` of demosaiced row `row` starting at column `col` and stores each at its
// oriented place. Positions outside the image or an output shorter than it stop the develop
// (DevelopStop). Concurrent calls for disjoint runs need no lock.
void finish_pixel_run(const FinishContext& context, std::uint64_t row, std::uint64_t col,
                      std::span<const PackedRgb> pixels);

// Finishes one demosaiced pixel (R, G, B) at (row, column): finish_pixel_run of a run of one.
void gain_map_pixel(const FinishContext& context, std::uint64_t row, std::uint64_t col,
                    std::uint16_t r, std::uint16_t g, std::uint16_t b);

// gain_map_pixel for the pixels of X-Trans frames: the same operation.
void finish_pixel_xtrans(const FinishContext& context, std::uint64_t row, std::uint64_t col,
                         std::uint16_t r, std::uint16_t g, std::uint16_t b);

// finish_pixel_run as the demosaics' row sink; `context` must outlive the sink.
PixelRowSink finishing_sink(const FinishContext& context);

}  // namespace tervix::rawdec
