// Band sinks: where a banded render hands every finished band of an output. One forwards bands
// to the caller and reports progress (the thread's band progress callback may cancel), one drops
// them (passes that only fill carried state), one assembles them into a whole-frame buffer. Beside
// them, reading a pixel of a band buffer in frame coordinates.
//
// Sinks are called on the rendering thread, one band at a time; bands of one output arrive in
// increasing row order, contiguous, and cover the output once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/node_value.h"

namespace tervix::engine {

// Called with (output index, frame row of the band's first row, band value of the output's full
// width and the band's row count).
using BandSink =
    std::function<std::expected<void, EngineError>(std::uint64_t, std::uint64_t, const NodeValue&)>;

// ---- the three sinks ----

// Passes each band to the inner sink; after a band of output 0 asks the thread's band progress
// callback with (first row + band rows, total rows): a false answer is Canceled.
BandSink sink_with_progress(BandSink inner, std::uint64_t total_rows);
// Drops every band.
BandSink discard_band_sink();

// A whole-frame buffer that bands are copied into: an image frame, a mask frame, or both.
struct BandFrameBuffers {
    std::shared_ptr<RgbaImage> image;
    std::shared_ptr<MaskPlane> mask;
};
// Copies each band into the frame of its kind at its first row. A band of another kind than the
// frames, of another width, or reaching below the frame is refused with Banded, naming node_id.
BandSink copy_band_into_frame(BandFrameBuffers frames, std::string node_id);

// ---- band pixel access ----

// A band's RGBA rows and the frame row of its first row.
struct BandPixels {
    const float* data = nullptr;
    std::uint64_t width = 0;
    std::uint64_t top = 0;   // frame row of the band's row 0
    std::uint64_t rows = 0;  // rows the band holds
};
BandPixels band_pixels_of(const RgbaImage& band, std::uint64_t top);

// The four floats of frame pixel (x, y), or none when the band does not hold it.
inline std::optional<RgbaPixel> band_pixel_at(const BandPixels& band, std::uint64_t x,
                                              std::uint64_t y) {
    if (x >= band.width || y < band.top || y - band.top >= band.rows) return std::nullopt;
    const float* p = band.data + (x + (y - band.top) * band.width) * 4;
    return RgbaPixel{p[0], p[1], p[2], p[3]};
}

}  // namespace tervix::engine
