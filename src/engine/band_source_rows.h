// Band rows through orientation, crop and rotation: the rows of one band of a picture that is
// stored as it was decoded and shown turned, mirrored, cropped and straightened, read straight from
// the stored pixels. Three row kernels, one per geometry case, each filling one output row; the
// geometry is crop and rotate's (engine/crop_geometry.h: flip, then quarter turns, then rotate
// and crop, the crop's source taps and blend), so a band equals those rows of the crop and rotate
// node bit for bit. The banded renderer's crop rows (engine/band_eval.h) are these kernels over a
// band of the crop's input.
//
// The stored pixels come through band_pixel_at (engine/band_sinks.h): stored coordinates, only
// rows the caller loaded; a kernel that needs a pixel outside them reports false.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/band_requirements.h"
#include "engine/band_sinks.h"
#include "engine/buffers.h"

namespace tervix::engine {

// How a band's rows are taken from the stored picture.
struct BandSourceView {
    float crop_x = 0.0f;  // the crop, fractions of the oriented picture ((0, 0, 1, 1): none)
    float crop_y = 0.0f;
    float crop_w = 1.0f;
    float crop_h = 1.0f;
    std::uint64_t stored_w = 0;  // the picture as held, before orientation
    std::uint64_t stored_h = 0;
    std::uint64_t oriented_w = 0;  // after the quarter turns
    std::uint64_t oriented_h = 0;
    std::uint64_t crop_px_w = 0;  // the crop in pixels
    std::uint64_t crop_px_h = 0;
    float angle = 0.0f;   // radians
    float aspect = 0.0f;  // the stretch factor J
    std::uint8_t turns = 0;
    bool flip_h = false;
    bool flip_v = false;
};

// The view of a crop and rotate node's geometry over its input (the stored picture).
BandSourceView band_source_view(const CropMap& crop);

enum class BandSourceKernel : std::uint8_t { Oriented, Cropped, Rotated };
// Oriented without angle, stretch or crop; Cropped without angle or stretch; else Rotated.
BandSourceKernel band_source_kernel(const BandSourceView& view);
// The band's width: the oriented width without a crop, the crop's width otherwise.
std::uint64_t band_source_width(const BandSourceView& view);

// ---- the row kernels: output row r of the band whose first row is frame row band_row0 ----

// Oriented pixel (x, band_row0 + r).
bool copy_band_rows_oriented(float* out_row, std::uint64_t r, std::uint64_t band_row0,
                             const BandSourceView& view, const BandPixels& source);
// Oriented pixel (x0 + x, y0 + band_row0 + r), (x0, y0) the crop's rounded origin pulled back so
// the crop fits.
bool copy_band_rows_cropped(float* out_row, std::uint64_t r, std::uint64_t band_row0,
                            const BandSourceView& view, const BandPixels& source);
// The crop's source taps blended from four oriented pixels; transparent black outside.
bool resample_band_rows_rotated(float* out_row, std::uint64_t r, std::uint64_t band_row0,
                                const BandSourceView& view, const BandPixels& source);

// Rows [band_row0, band_row0 + rows) through the view's kernel, rows on the pool; none when a
// row needs a stored pixel the source does not hold. Throws MemoryError like RgbaImage::create.
std::optional<RgbaImage> band_source_rows(const BandSourceView& view, std::uint64_t band_row0,
                                          std::uint64_t rows, const BandPixels& source);

}  // namespace tervix::engine
