/*
 * Builds the callbacks that take finished bands: one wraps another sink and reports progress, one
 * ignores its input and one copies bands into a full frame. Each is a closure owning what it
 * captured, so it can outlive the call that made it. Failures come back as error values, which a
 * wrapping sink passes on unchanged.
 */
#include "engine/band_sinks.h"

#include <fmt/format.h>

#include <cstring>

#include "engine/band_state.h"

namespace tervix::engine {

BandSink sink_with_progress(BandSink inner, std::uint64_t total_rows) {
    return [inner = std::move(inner), total_rows](
               std::uint64_t output, std::uint64_t first,
               const NodeValue& band) -> std::expected<void, EngineError> {
        const std::uint64_t rows = value_height(band);
        // The inner sink goes first, so progress counts only bands it accepted, and its error wins
        // over a cancel.
        if (auto r = inner(output, first, band); !r) return r;
        // Only output 0 is counted, because the outputs cover the same run and would otherwise
        // report its rows several times. A 64-row band at row 128 reports 192.
        if (output == 0 && !report_band_progress(first + rows, total_rows))
            return std::unexpected(EngineError::canceled());
        return {};
    };
}

BandSink discard_band_sink() {
    return [](std::uint64_t, std::uint64_t, const NodeValue&) -> std::expected<void, EngineError> {
        return {};
    };
}

namespace {

// Copies a band of `floats_per_pixel` floats per pixel into a frame of the same layout.
std::expected<void, EngineError> copy_rows(const float* band, std::uint64_t band_width,
                                           std::uint64_t band_rows, float* frame,
                                           std::uint64_t frame_width, std::uint64_t frame_rows,
                                           std::uint64_t first, std::uint64_t floats_per_pixel,
                                           const std::string& node_id) {
    // Testing first against frame_rows before subtracting keeps the unsigned difference from
    // wrapping. In a 100-row frame, 64 rows at row 64 are refused, as only 36 are left.
    if (band_width != frame_width || first > frame_rows || band_rows > frame_rows - first)
        return std::unexpected(EngineError::banded(
            fmt::format("'{}' made a {} by {} band at row {} for a {} by {} frame", node_id,
                        band_width, band_rows, first, frame_width, frame_rows)));
    const std::uint64_t count = band_width * band_rows * floats_per_pixel;
    // An empty band may have a null data pointer, which memcpy must not be given even for zero
    // bytes. Equal widths let one copy cover all rows.
    if (count != 0)
        std::memcpy(frame + first * frame_width * floats_per_pixel, band, count * sizeof(float));
    return {};
}

}  // namespace

BandSink copy_band_into_frame(BandFrameBuffers frames, std::string node_id) {
    // The closure shares ownership of the frames, so they live as long as the sink. The output
    // index is ignored: bands from whichever output it is called for land in the same frame.
    return [frames = std::move(frames), node_id = std::move(node_id)](
               std::uint64_t, std::uint64_t first,
               const NodeValue& band) -> std::expected<void, EngineError> {
        if (const SharedImage* img = as_image(band); img && frames.image) {
            const RgbaImage& b = **img;
            return copy_rows(b.data.data(), b.width, b.height, frames.image->data.data(),
                             frames.image->width, frames.image->height, first, 4, node_id);
        }
        if (const SharedMask* m = as_mask(band); m && frames.mask) {
            const MaskPlane& b = **m;
            return copy_rows(b.data.data(), b.width, b.height, frames.mask->data.data(),
                             frames.mask->width, frames.mask->height, first, 1, node_id);
        }
        return std::unexpected(EngineError::banded(
            fmt::format("'{}' made bands of another kind than its frame", node_id)));
    };
}

// The result points into the band without owning it, so the band must outlive it and keep its
// buffer.
BandPixels band_pixels_of(const RgbaImage& band, std::uint64_t top) {
    return {band.data.data(), band.width, top, band.height};
}

}  // namespace tervix::engine
