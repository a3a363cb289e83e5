// Layer styles: the blurred silhouette of a layer's alpha (moved, optionally inverted, blurred and
// scaled) that the shadow, glow and bevel draw from, and the per-pixel kernels of the styles and
// overlays. The silhouette is built on a padded plane placed in full-frame rows, so a band of a
// banded render gives the rows of the full-frame silhouette when it has the margin rows the
// planner asks for (fx_halo_rows, engine/band_requirements.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/buffers.h"
#include "engine/gradient.h"

namespace tervix::engine {

// ---- the silhouette ----

// Where the padded canvas of a silhouette sits: its width, the frame's full height and band row,
// the canvas position of the frame's origin (U) and the canvas rows built.
struct StyleCanvas {
    std::uint64_t width = 0;        // layer width + 2 pad + 2
    std::uint64_t full_height = 0;  // frame height + 2 pad + 2
    std::uint64_t frame_height = 0;
    std::uint64_t first_band_row = 0;
    std::uint64_t origin = 0;     // U = pad + 1
    std::uint64_t first_row = 0;  // canvas rows [first_row, end_row) are built
    std::uint64_t end_row = 0;
};

// The canvas of a w x h layer for a blur of size_px and an offset (dx, dy), inside the thread's
// band frame (or the layer as the whole frame).
StyleCanvas style_canvas(std::uint64_t w, std::uint64_t h, float size_px, float dx, float dy);

// One canvas row (cy in padded-frame rows) of the layer's alpha moved by (dx, dy): red the
// bilinear mix of the four alphas (0 outside the frame), inverted when asked; alpha 1.
void style_coverage_row(const RgbaImage& layer, const StyleCanvas& canvas, float dx, float dy,
                        bool invert, std::uint64_t cy, float* out);
// One matte row r of the output (band-local) read back from the blurred canvas (whose rows are
// [first_row, end_row)): clamp(gain x red, 0, 1), 0 past the canvas.
void style_matte_row(const RgbaImage& blurred, const StyleCanvas& canvas, float gain,
                     std::uint64_t r, float* out, std::uint64_t w);

// The silhouette: w x h values in [0, 1], row-major. Blurred with sigma max(size_px / 2, 0.3)
// when size_px >= 0.5 (the blur's reduced form on the padded frame's grid for wide sizes).
std::vector<float> fx_silhouette(const RgbaImage& image, float size_px, float dx, float dy,
                                 bool invert, float gain);

// ---- pixel kernels ----

// The colour overlay: colour + (overlay - colour) x opacity, alpha kept, as a lane kernel (see
// map_pixel_lanes in engine/ops/pixel_kernels.h).
struct ColorOverlay {
    std::array<float, 3> colour{0.5f, 0.5f, 0.5f};
    float opacity = 1.0f;
};
struct ColorOverlayLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ColorOverlay& s, F& r, F& g, F& b, F&) const {
        r = r + (s.colour[0] - r) * s.opacity;
        g = g + (s.colour[1] - g) * s.opacity;
        b = b + (s.colour[2] - b) * s.opacity;
    }
};

// The bevel's light at pixel (x, y) of a w x h layer from the slope of the matte m (w x h):
// highlight where the slope faces the light, shadow where it faces away; alpha kept.
struct BevelLight {
    float cos = 0.0f;
    float sin = 0.0f;  // -sin of the light angle
    float depth = 1.0f;
    float opacity = 0.75f;
    std::array<float, 3> highlight{1.0f, 1.0f, 1.0f};
    std::array<float, 3> shadow{0.0f, 0.0f, 0.0f};
};
void bevel_shade_pixel(float* px, const BevelLight& light, const std::vector<float>& m,
                       std::uint64_t w, std::uint64_t h, std::uint64_t x, std::uint64_t y);

}  // namespace tervix::engine
