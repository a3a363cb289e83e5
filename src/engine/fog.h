// Depth fog: an exponential haze that grows with distance, broken into patches by a value-noise
// texture fixed to the whole frame, blended over a partly desaturated scene.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "engine/depth_frame.h"
#include "engine/input_plane.h"
#include "engine/vmath.h"
#include "graph/node.h"

namespace tervix::engine {

// What every pixel of one fog render reads.
struct FogSetup {
    float start = 0.0f;     // S: the distance where the fog begins
    float density = 0.0f;   // D
    float exponent = 1.0f;  // P = 10^((falloff - 50) / 50)
    float texture = 0.0f;   // T
    float desat = 0.0f;     // Ds
    std::uint64_t first_row = 0;
    float cell = 1.0f;  // noise cell in pixels
    float off_x = 0.0f;
    float off_y = 0.0f;
    std::array<float, 3> color{};  // linear
};

// The linear fog colour of "fog_hue" (degrees), "fog_sat" (percent) and "fog_level" (percent,
// an sRGB-encoded brightness held to 0.02..0.98).
std::array<float, 3> fog_color(float hue, float sat_percent, float level_percent);

// The parameters of the node, with the noise frame of `frame`.
FogSetup fog_setup(const graph::ParamMap& params, const OpFrame& frame);

// Value noise in 0..1 on the integer lattice, smoothstep-blended between lattice values.
float fog_value_noise(float u, float v);

// The fog amount at distance d and output pixel (x, y) (before the scene blend).
float fog_amount(const FogSetup& setup, float d, std::uint64_t x, std::uint64_t y);

// One output pixel from an input pixel at distance d.
void fog_pixel(const FogSetup& setup, const float* in, float d, std::uint64_t x, std::uint64_t y,
               float* out);

// The whole picture over a distance plane of its size, rows in parallel, into a new image, the
// rows' pixels in lanes of `set` (which must be available; every set gives fog_pixel's bits).
RgbaImage fog_image(const RgbaImage& in, std::span<const float> distance, const FogSetup& setup,
                    vmath::LaneSet set = vmath::best_lane_set());

// fog_image with the distances read row by row from a side plane of the picture's size (through
// `levels` when given, as fog_levels_map maps them): the same pixels, without a frame-sized
// distance plane. The plane's inputs must outlive the call.
RgbaImage fog_image_rows(const RgbaImage& in, const InputPlaneRows& distance,
                         const std::optional<DepthLevels>& levels, const FogSetup& setup,
                         vmath::LaneSet set = vmath::best_lane_set());

}  // namespace tervix::engine
