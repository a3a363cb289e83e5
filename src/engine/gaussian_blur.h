// The engine's one Gaussian blur of RGBA images, in two forms: the exact separable blur, and the
// reduced form for wide radii, which blurs a box-reduced copy and scales it back up. Inside a
// banded render the reduced form builds the reduced copy of the whole frame band by band in the
// thread's wide-blur state (engine/band_state.h), so a band's pixels do not depend on where the
// frame was cut. Every image comes from the budgeted buffer constructors ("RGBA image"); a refusal
// is thrown as MemoryError.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

struct BandScratchSlot;
enum class BandScratchFlag : std::uint8_t;

// ---- kernel ----

// Weights of offsets -r..r, r = ceil(2.5 sigma) (saturating; NaN gives 0): exp(-i^2 / (2 sigma^2))
// divided by their sum taken in offset order. A kernel too large to hold throws MemoryError
// (TooLarge labelled "Gaussian kernel").
std::vector<float> gaussian_kernel(float sigma);

// ---- blurs ----

// The exact separable blur (horizontal then vertical, edge pixels repeated: the taps past an end
// are summed into one weight for the end pixel, so a kernel wider than the picture costs the
// picture's size per pixel). sigma <= 0 (or NaN) gives a copy. With blur_alpha false only R, G, B
// are blurred and alpha is the source's, bit for bit. An image of zero width or height comes back
// as a copy.
RgbaImage gaussian_blur_rgba(const RgbaImage& src, float sigma, bool blur_alpha);

// Below this alpha a colour divided by it is 0 (unpremultiply_pixel).
inline constexpr float kUnpremultiplyMinAlpha = 1e-6f;

// A premultiplied colour divided by its alpha where the alpha is above kUnpremultiplyMinAlpha,
// max(0, c / alpha) (NaN gives 0); 0 elsewhere. Alpha unchanged.
inline void unpremultiply_pixel(float* p) {
    const float a = p[3];
    if (!(a > kUnpremultiplyMinAlpha)) {
        p[0] = p[1] = p[2] = 0.0f;
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const float v = p[k] / a;
        p[k] = v > 0.0f ? v : 0.0f;
    }
}

// The exact blur of the picture's colour multiplied by its alpha, alpha blurred too, the colour
// then divided by the blurred alpha (unpremultiply_pixel): the values of a copy multiplied by its
// alpha, put through gaussian_blur_rgba with alpha blurred and divided again, bit for bit, without
// the copy or the two passes over it (each row is multiplied as the horizontal pass reads it and
// divided as the vertical pass finishes it). sigma <= 0 (or NaN) gives that copy multiplied and
// divided.
RgbaImage gaussian_blur_rgba_premultiplied(const RgbaImage& src, float sigma);
// The same blur's rows [first_row, first_row + rows) alone (clamped to the picture), as an image of
// those rows: each the bits of that row of the whole answer.
RgbaImage gaussian_blur_rgba_premultiplied(const RgbaImage& src, float sigma,
                                           std::uint64_t first_row, std::uint64_t rows);

// The exact blur of a single-channel plane: each value the bits gaussian_blur_rgba gives a colour
// channel holding the plane. sigma <= 0 (or NaN), or a plane without values, gives a copy.
MaskPlane gaussian_blur_plane(const MaskPlane& src, float sigma);

// The reduced blur: for sigma > 12 with f = floor(sigma / 6) >= 2 and a frame of at least 4f on
// each side, the mean of f x f blocks blurred by sigma / f and upsampled bilinearly; otherwise the
// exact blur. Alpha is never blurred. `halo_rows`: the context rows the band planner added above
// and below the band for this call (0 outside bands or when the caller adds none). Reads the
// thread's band frame and wide-blur state: call it on the evaluating thread.
RgbaImage gaussian_blur_rgba_fast(const RgbaImage& src, float sigma, std::uint64_t halo_rows);

// Rows of context a band needs for either form: f + 1 when the reduced form runs on a frame of
// this size, else ceil(2.5 sigma) (saturating) for sigma > 0, else 0.
std::uint64_t gaussian_blur_halo_rows(float sigma, std::uint64_t frame_width,
                                      std::uint64_t frame_height);

// Whether the reduced form runs for this sigma on a frame of this size.
bool gaussian_blur_reduces(float sigma, std::uint64_t frame_width, std::uint64_t frame_height);

// ---- the band step of the reduced form ----

// One band of the reduced blur through its slot: upsampled from the slot's finished image, or,
// while a collection pass aims at this slot (Marked), the band's own reduced rows added to it and
// a zero placeholder returned; any other unfinished case also gives zeros. The band that adds the
// slot's last row blurs the reduced frame and marks the slot filled. `factor` >= 2.
RgbaImage blur_reduced_in_band(const RgbaImage& band, float sigma, std::uint64_t factor,
                               std::uint64_t frame_height, std::uint64_t first_row,
                               std::uint64_t halo_rows, BandScratchSlot& slot,
                               BandScratchFlag pass);

}  // namespace tervix::engine
