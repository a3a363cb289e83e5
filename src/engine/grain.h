// The grain field shared by the grain and noise operations, and the grain's sizing.
//
// The field is band-limited Gaussian noise: white noise drawn from a hash of each pixel's frame
// position (no generator state), blurred with a Gaussian of the grain size, centred and scaled to a
// standard deviation of 0.35 over its R, G and B samples; the "cinema" pattern adds a second layer
// 2.6 times coarser. Any window of the frame can be generated on its own and matches the same
// window of the whole frame beyond the blur radius of its edges, which the band planner covers
// with grain_halo_rows. A band normalises with the statistics of the whole frame, walked once in
// 64-row chunks and cached for the other bands of the render.
//
// Three process-wide caches of four entries each (layers, finished fields, band statistics) keep
// repeated previews from regenerating the field. Images come from the budgeted constructors and
// the blur; a refusal is thrown as MemoryError. Call grain_field on the evaluating thread (it reads
// the band frame).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/buffers.h"
#include "engine/node_value.h"

namespace tervix::engine {

// ---- sizing ----

// The film format's grain factor: "645" 0.62, "6x6" 0.55, "6x7" 0.5, "4x5" 0.28, any other text 1.
float film_format_scale(std::string_view format);

struct GrainSize {
    float px = 0.0f;         // the blur sigma the field is rendered with
    float amplitude = 1.0f;  // below 1 when the grain is smaller than the half pixel it is drawn at
};
// The grain size in pixels from the size control (25 gives 0.9056 px), the pattern ("fine" 0.5,
// "coarse" 2) and, with by_frame, the frame's short side over 4000 px and the film format.
GrainSize grain_size_px(float size, std::string_view pattern, bool by_frame, float frame_side,
                        std::string_view format);
// Rows of context above and below a band: ceil(2.5 s) + 1 of the grain size (x 2.6 for "cinema").
float grain_halo_rows(float size, std::string_view pattern, bool by_frame, float frame_side,
                      std::string_view format);
// On a reduced render of by-frame grain (px_scale below 1): the share of the full-resolution
// grain's variance that survives the box reduction, averaged over 32 sub-pixel phases, times the
// full-resolution grain size when that is below one pixel. None otherwise (keep the amplitude).
std::optional<float> grain_downscale_gain(float grain_px, float amplitude, bool by_frame,
                                          float px_scale);

// ---- noise ----

// FNV-1a (64 bit) of the 24 little-endian bytes of a, b, c mapped to (h + 0.5) 2^-64, in (0, 1].
double position_uniform(std::uint64_t a, std::uint64_t b, std::uint64_t c);
// The Box-Muller sample of frame position (x, y) under a noise key, narrowed and clamped to
// [-3, 3].
float grain_gaussian(std::uint64_t x, std::uint64_t y, std::uint64_t key);

// ---- layers and fields ----

// w x h of blurred noise at frame origin (x0, y0): R = G = B from the seed, or with colour R, G, B
// from seed, seed + 1, seed + 2; alpha 1. An image without pixels comes back empty.
RgbaImage render_grain_layer(std::uint64_t width, std::uint64_t height, bool colour, float sigma,
                             std::uint64_t seed, std::uint64_t x0, std::uint64_t y0);
// The finished field: mean 0 and standard deviation 0.35 over its R, G, B samples. Outside a band
// it is normalised over itself (cached); inside a band over the whole frame (statistics cached),
// with x0 = 0 and the band's first row as y0. The cinema flag is the pattern "cinema" exactly.
SharedImage grain_field(std::uint64_t width, std::uint64_t height, float sigma,
                        std::string_view pattern, bool colour, std::uint64_t seed, std::uint64_t x0,
                        std::uint64_t y0);

// Rows [a, b) of the full frame's (uncentred) layer, each blurred as in the whole frame.
RgbaImage grain_frame_rows(std::uint64_t frame_width, std::uint64_t frame_height, bool colour,
                           float sigma, std::uint64_t seed, std::uint64_t a, std::uint64_t b);
// The three channel means of the full frame's (uncentred) layer, walked in 64-row chunks.
std::array<float, 3> grain_frame_means(std::uint64_t frame_width, std::uint64_t frame_height,
                                       bool colour, float sigma, std::uint64_t seed);

// fine[i] += coarse[i] x (0.55 k) for the R, G and B values of RGBA samples over the shorter
// length, alpha left as it is: the cinema layer's weight, with k = 1 + 1.6 x the coarse grain
// size.
void add_coarse_grain(std::span<float> fine, std::span<const float> coarse, float k);

// The weight of the cinema layer at fine grain size sigma: (1.6 x 2.6 sigma + 1) x 0.55.
float cinema_layer_weight(float sigma);

}  // namespace tervix::engine
