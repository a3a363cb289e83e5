// Gradients: colour stops read from a node, their evaluated table and its lookup, and where a
// pixel lies along a linear or radial gradient placed over the whole picture (so a band or a region
// render gives the pixels of the full frame). Used by the gradient operations and the lens flare.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/params/lists.h"
#include "engine/vmath.h"
#include "graph/node.h"

namespace tervix::engine {

// The stops in their given order: positions (held finite) and midpoints in percent as read, colours
// as parsed
// ("#rrggbb", black when the text does not parse) and alphas as clamp(alpha / 100, 0, 1).
struct GradientTable {
    std::vector<float> positions;
    std::vector<std::array<float, 3>> colours;
    std::vector<float> alphas;
    std::vector<float> midpoints;
};

// The node's "stops" (a JSON array of at least two stops, sorted by position, equal positions
// kept in their order); otherwise two stops from "color_a" ("#000000") at 0 with "alpha_a" and
// "midpoint", and "color_b" ("#ffffff") at 100 with "alpha_b".
std::vector<Stop> read_gradient_stops(const graph::Node& node);
GradientTable build_gradient_table(const std::vector<Stop>& stops);
// The colour and opacity at t in [0, 1]; the table holds at least one stop.
std::array<float, 4> eval_gradient(const GradientTable& table, float t);

// Where a gradient lies over the full picture.
struct GradientGeometry {
    bool banded = false;
    std::uint64_t frame_width = 0;
    std::uint64_t frame_height = 0;
    std::uint64_t first_row = 0;
    float roi_x = 0.0f;
    float roi_y = 0.0f;
    float roi_w = 1.0f;
    float roi_h = 1.0f;
    float aspect = 1.0f;
    float sin = 0.0f;
    float cos = 1.0f;
    float extent = 1.0f;
    bool radial = false;
};

// From the node's "roi_*" and the band frame (or the w x h image), for an angle in radians.
GradientGeometry gradient_geometry(const graph::Node& node, std::uint64_t w, std::uint64_t h,
                                   bool radial, float angle);
// t in [0, 1] of column x and (band-local) row y of a w x h image.
float gradient_position(const GradientGeometry& g, std::uint64_t w, std::uint64_t h,
                        std::uint64_t x, std::uint64_t y);

// The colour and opacity of every pixel of row y of a w x h image (4 floats per pixel into out):
// eval_gradient of gradient_position, to the bit, computed in lanes of `set` (which must be
// available).
void gradient_row(const GradientTable& table, const GradientGeometry& g, std::uint64_t w,
                  std::uint64_t h, std::uint64_t y, float* out,
                  vmath::LaneSet set = vmath::best_lane_set());
// Row y of the w pixels `under` (4 floats each) with the gradient laid over them into out: per
// pixel k = opacity x the gradient's opacity, colour + k x (gradient colour - colour), alpha kept.
void gradient_overlay_row(const GradientTable& table, const GradientGeometry& g, std::uint64_t w,
                          std::uint64_t h, std::uint64_t y, const float* under, float opacity,
                          float* out, vmath::LaneSet set = vmath::best_lane_set());

}  // namespace tervix::engine
