// The frame geometry and depth levelling shared by the depth-driven operations (key light, fog):
// which part of the whole picture an output covers and how large that picture is, so that sizes
// and patterns match between a region preview, a band and a full render; and the levelling of a
// depth plane into heights.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/mask_frame.h"
#include "graph/node.h"

namespace tervix::engine {

// The part of the whole frame an output covers.
struct OpFrame {
    float roi_x = 0.0f;  // left and top of the output's region, fractions of the frame
    float roi_y = 0.0f;
    float roi_w = 1.0f;  // its size, fractions (at least 1e-4)
    float roi_h = 1.0f;
    std::uint64_t first_row = 0;  // first frame row of the band, 0 outside a band
    float full_width = 0.0f;      // the whole frame in pixels
    float full_height = 0.0f;
    float short_side = 0.0f;
};

// In a band: the band frame's size and first row (region parameters ignored). Otherwise
// "roi_x", "roi_y" (0) and "roi_w", "roi_h" (1, at least 1e-4) with the frame size width / roi_w
// by height / roi_h, each snapped to its nearest integer when within |v| x 1e-5 + 0.001. Reads
// the band frame: call it on the evaluating thread.
OpFrame op_frame_geometry(const graph::ParamMap& params, std::uint64_t width, std::uint64_t height);

// v, or its nearest integer when it lies within |v| x 1e-5 + 0.001 of it (a region's picture
// size comes out whole).
float snap_picture_size(float v);

// The levelling of a depth plane: the five "depth_*" parameters of the depth gate.
using DepthLevels = DepthBand;

// The levels, or none when all five keep their neutral values.
std::optional<DepthLevels> read_depth_levels(const graph::ParamMap& params);

// The height of depth d: b = 1 - clamp(d, 0, 1) taken through the levels when present;
// 1 - b when invert.
float level_height(float d, const std::optional<DepthLevels>& levels, bool invert);

// Fog's form of the levels: every value d becomes 1 - level_height(d, levels, false), in
// parallel.
std::vector<float> fog_levels_map(std::span<const float> depth, const DepthLevels& levels);

}  // namespace tervix::engine
