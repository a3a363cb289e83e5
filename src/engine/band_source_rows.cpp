/*
 * Produces the rows of one band from stored pixels by mapping each output pixel back to its source
 * position. band_source_rows picks a kernel from the view's geometry and runs it for each row in
 * parallel; the two copying kernels share copy_oriented, while the rotated one blends four pixels.
 * Rows share no state but a flag that records a stored pixel the source did not hold, and that
 * flag voids the whole band.
 */
#include "engine/band_source_rows.h"

#include <atomic>
#include <cstring>

#include "engine/crop_geometry.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// The values are matched to the frame's fields by position, so their order must follow its
// declaration.
TurnedFrame turned_frame(const BandSourceView& v) {
    return {v.stored_w, v.stored_h, v.turns, v.flip_h, v.flip_v};
}

CropRect crop_of(const BandSourceView& v) {
    return {v.crop_x, v.crop_y, v.crop_w, v.crop_h};
}

// Oriented pixels (x0 + x, y) for x below the band's width into the row.
bool copy_oriented(float* out_row, std::uint64_t x0, std::uint64_t y, std::uint64_t width,
                   const BandSourceView& view, const BandPixels& source) {
    const TurnedFrame frame = turned_frame(view);
    for (std::uint64_t x = 0; x < width; ++x) {
        // The turn is undone for each pixel, since after an odd number of quarter turns an output
        // row runs along a stored column and so crosses many stored rows.
        const auto [sx, sy] = turned_to_input(frame, x0 + x, y);
        const auto p = band_pixel_at(source, sx, sy);
        // Stops at the first pixel the source lacks and leaves the rest of the row unwritten, so a
        // row that returned false must not be used.
        if (!p) return false;
        std::memcpy(out_row + 4 * x, p->data(), 4 * sizeof(float));
    }
    return true;
}

}  // namespace

// Both the crop fractions and the pixel sizes are taken from the map, not derived again from each
// other, so rounding cannot make the band differ in size from the planned crop.
BandSourceView band_source_view(const CropMap& c) {
    BandSourceView v;
    v.crop_x = c.crop_x;
    v.crop_y = c.crop_y;
    v.crop_w = c.crop_w;
    v.crop_h = c.crop_h;
    v.stored_w = c.in_w;
    v.stored_h = c.in_h;
    v.oriented_w = c.rot_w;
    v.oriented_h = c.rot_h;
    v.crop_px_w = c.out_w;
    v.crop_px_h = c.out_h;
    v.angle = c.angle;
    v.aspect = c.aspect;
    v.turns = c.turns;
    v.flip_h = c.flip_h != 0;
    v.flip_v = c.flip_v != 0;
    return v;
}

BandSourceKernel band_source_kernel(const BandSourceView& v) {
    // Angle and stretch are tested before the crop, because the rotated kernel applies the crop as
    // well. Only an exact zero in both selects a plain copy.
    if (v.angle != 0.0f || v.aspect != 0.0f) return BandSourceKernel::Rotated;
    return is_whole_crop(crop_of(v)) ? BandSourceKernel::Oriented : BandSourceKernel::Cropped;
}

std::uint64_t band_source_width(const BandSourceView& v) {
    return band_source_kernel(v) == BandSourceKernel::Oriented ? v.oriented_w : v.crop_px_w;
}

bool copy_band_rows_oriented(float* out_row, std::uint64_t r, std::uint64_t band_row0,
                             const BandSourceView& view, const BandPixels& source) {
    return copy_oriented(out_row, 0, band_row0 + r, view.oriented_w, view, source);
}

bool copy_band_rows_cropped(float* out_row, std::uint64_t r, std::uint64_t band_row0,
                            const BandSourceView& view, const BandPixels& source) {
    // The origin is in oriented pixels, and the band row counts from the crop's top: with y0 at
    // 10, row 3 of a band starting at 64 reads oriented row 77.
    const std::uint64_t x0 = crop_start_pixels(view.crop_x, view.oriented_w, view.crop_px_w);
    const std::uint64_t y0 = crop_start_pixels(view.crop_y, view.oriented_h, view.crop_px_h);
    return copy_oriented(out_row, x0, y0 + band_row0 + r, view.crop_px_w, view, source);
}

bool resample_band_rows_rotated(float* out_row, std::uint64_t r, std::uint64_t band_row0,
                                const BandSourceView& view, const BandPixels& source) {
    const CropRotation g = crop_rotation(view.oriented_w, view.oriented_h, crop_of(view),
                                         view.crop_px_w, view.crop_px_h, view.angle, view.aspect);
    const TurnedFrame frame = turned_frame(view);
    const std::uint64_t y = band_row0 + r;
    for (std::uint64_t x = 0; x < view.crop_px_w; ++x) {
        float* o = out_row + 4 * x;
        const auto t = crop_source_taps(g, x, y);
        // No taps means the position falls outside the picture, which is a valid transparent pixel
        // and not a missing one, so the row goes on.
        if (!t) {
            std::memset(o, 0, 4 * sizeof(float));
            continue;
        }
        // Taps are in oriented coordinates, so each is turned back to its stored position before
        // the lookup.
        const auto fetch = [&](std::uint64_t X, std::uint64_t Y) {
            const auto [sx, sy] = turned_to_input(frame, X, Y);
            return band_pixel_at(source, sx, sy);
        };
        const auto p00 = fetch(t->x0, t->y0);
        const auto p10 = fetch(t->x1, t->y0);
        const auto p01 = fetch(t->x0, t->y1);
        const auto p11 = fetch(t->x1, t->y1);
        // All four taps must be held, even where a blend weight is zero, so the caller has to load
        // the rows of each of them.
        if (!p00 || !p10 || !p01 || !p11) return false;
        blend_taps<4>(p00->data(), p10->data(), p01->data(), p11->data(), t->fx, t->fy, o);
    }
    return true;
}

std::optional<RgbaImage> band_source_rows(const BandSourceView& view, std::uint64_t band_row0,
                                          std::uint64_t rows, const BandPixels& source) {
    RgbaImage out = RgbaImage::create(band_source_width(view), rows);
    using Kernel =
        bool (*)(float*, std::uint64_t, std::uint64_t, const BandSourceView&, const BandPixels&);
    // The table is indexed by the enum's value, so its order must stay Oriented, Cropped, Rotated.
    constexpr Kernel kKernels[] = {copy_band_rows_oriented, copy_band_rows_cropped,
                                   resample_band_rows_rotated};
    const Kernel kernel = kKernels[static_cast<int>(band_source_kernel(view))];
    std::atomic<bool> missed{false};
    // Threads only ever set the flag to true, so relaxed order is enough. A miss does not stop the
    // other rows; the image is dropped after the loop.
    parallel_for_each_row(rows, [&](std::uint64_t r) {
        if (!kernel(out.row(r), r, band_row0, view, source))
            missed.store(true, std::memory_order_relaxed);
    });
    if (missed.load()) return std::nullopt;
    return out;
}

}  // namespace tervix::engine
