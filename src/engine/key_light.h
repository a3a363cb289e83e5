// Key-light relighting: prepared directional, point and spot lights, the shading model that turns
// a surface normal and height into three channel factors, the measured-depth path, and the
// estimated-relief path that measures slopes on a coarse cell grid and, near depth edges, blends
// towards local linear models of the light factors against height. Also the line kernels of that
// reconstruction (window sums and ranges, the bilateral line, the line median, the edge-stopped
// slope and the halo suppression).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "engine/depth_frame.h"
#include "engine/params/key_light.h"

namespace tervix::engine {

// ---- prepared lights and the shading model ----

enum class LightKind : std::uint8_t { Directional = 0, Point = 1, Spot = 2 };

// One kept light, ready to shade. Positions are output pixels (y counted from the region's first
// row), z a height in pixels; the colour is linear.
struct LightSetup {
    LightKind kind = LightKind::Directional;
    std::array<float, 3> dir{};  // directional: unit vector towards the light
    std::array<float, 3> pos{};  // point and spot
    std::array<float, 3> aim{};  // spot: unit direction of the beam
    float reach_sq = 0.0f;
    float strength = 0.0f;
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    bool sun = false;  // directional: height falloff around `level`
    float level = 1.0f;
    float reach = 0.0f;
    float cos_inner = 1.0f;
    float cos_outer = 1.0f;
};

// "#rrggbb" as linear red, green, blue: leading '#' skipped, a missing or unreadable pair ff.
std::array<float, 3> parse_light_color(std::string_view text);

// The prepared lights of the kept lights (strengths already effective), in order; K = 0.6 x
// short side.
std::vector<LightSetup> key_light_setup(std::span<const KeyLightSpec> lights, float short_side,
                                        float roi_x, float roi_y, float full_width,
                                        float full_height, float k);

// What every shaded pixel reads; built once per render.
struct KeyLightShading {
    const RgbaImage* normal = nullptr;  // optional normal image (0.5 n + 0.5 in R, G, B)
    float k = 0.0f;
    std::vector<LightSetup> lights;
    float ambient = 0.5f;
    std::uint64_t first_row = 0;
    std::vector<float> brightness;  // B, empty without point or spot lights
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The three channel factors of the lights at output pixel (x, y) with height slopes (sx, sy) and
// height h.
std::array<float, 3> key_light_shade(const KeyLightShading& c, std::uint64_t x, std::uint64_t y,
                                     float sx, float sy, float h);

// max(0.2126 R + 0.7152 G + 0.0722 B, 0) per pixel.
std::vector<float> luma_plane(const RgbaImage& image);

// The brightness plane of point and spot lights: max(box mean of the box mean of the luma, luma,
// 0.02) with the box radius round(max(short side, 1) x 0.015), at least 1.
std::vector<float> key_light_brightness(const RgbaImage& image, float short_side);

// ---- line kernels of the reconstruction ----

// One pass over the lines of a w x h plane, along rows (horizontal) or columns.
struct LinePass {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool horizontal = true;
};

// Sum over the line window of radius r, samples outside the plane skipped.
std::vector<double> window_sum(std::span<const double> plane, const LinePass& pass,
                               std::uint64_t r);
// The smallest minimum and the largest maximum over the line window; (+inf, -inf) when none.
std::vector<std::pair<float, float>> window_range(std::span<const std::pair<float, float>> plane,
                                                  const LinePass& pass, std::uint64_t r);
// The bilateral filter of the line window (spatial scale sigma, fourth-power range kernel of
// scale range_scale): filtered values and the share of spatial weight the range test rejected.
struct BilateralLine {
    std::vector<float> value;
    std::vector<float> edge;
};
BilateralLine bilateral_line(std::span<const float> plane, const LinePass& pass, std::uint64_t r,
                             float sigma, float range_scale);
// The median of the line window clipped to the plane (the upper middle for an even count);
// r at most 6.
std::vector<float> line_median(std::span<const float> plane, const LinePass& pass, std::uint64_t r);
// The slope along the line that gives little weight to differences past the threshold,
// multiplied by 1 - edge and divided by `divisor`; all 0 when the plane is at most 2 wide or high.
std::vector<float> edge_stopped_slope(std::span<const float> plane, std::span<const float> edge,
                                      const LinePass& pass, float threshold, float divisor);
// The slope pulled towards the slope `reach` steps past a depth step when the far side of the
// first step within reach is higher (the halo beside a step).
std::vector<float> slope_halo_suppress(std::span<const float> depth, std::span<const float> slope,
                                       const LinePass& pass, std::uint64_t reach, float threshold);

// ---- the reconstruction ----

// The cell lattice of the estimated-relief path for a w x h output of `frame`.
struct ReliefCells {
    std::uint64_t a = 2;
    std::uint64_t b = 1;  // cell size in pixels
    std::uint64_t ox = 0;
    std::uint64_t oy = 0;
    std::uint64_t cells_x = 0;
    std::uint64_t cells_y = 0;
    std::uint64_t n = 2;  // reach in cells
    float sigma = 1.0f;
    float step_threshold = 0.075f;
    std::uint64_t r_med = 2;
};
ReliefCells relief_cells(const OpFrame& frame, std::uint64_t w, std::uint64_t h);

// The estimated-relief output of `in` under the height plane (w x h) and slope scale.
RgbaImage key_light_estimated_relief(std::span<const float> height, float slope_scale,
                                     const OpFrame& frame, const KeyLightShading& shading,
                                     const RgbaImage& in);

// The measured-depth output: edge-aware slopes of the height plane, times the slope scale.
RgbaImage key_light_measured(std::span<const float> height, float slope_scale,
                             const KeyLightShading& shading, const RgbaImage& in);

}  // namespace tervix::engine
