// What every mask operation shares: where its output window lies in the whole frame, the depth
// the node is wired to (fetched at the mask's size and position, or sampled at one frame pixel),
// the depth levels band, the depth gate that restricts a mask to a slice of the scene, and the
// common last step of a mask operation (its own inversion, then the gate, then the value).
//
// The frame and the depth plane read the thread's band frame: call them on the evaluating thread,
// before any work goes to the pool.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "engine/buffers.h"
#include "engine/node_value.h"
#include "engine/numeric.h"
#include "graph/node.h"

namespace tervix::engine {

// ---- frame geometry ----

// The whole frame a mask's output window belongs to, and the window's top-left pixel in it.
struct FrameGeometry {
    std::uint64_t fw = 0;
    std::uint64_t fh = 0;
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;

    bool operator==(const FrameGeometry&) const = default;
};

// The frame of an output of w x h: the frame parameters when "frame_w" is present, else the band
// frame, else the output itself.
FrameGeometry frame_geometry(const graph::ParamMap& params, std::uint64_t w, std::uint64_t h);
// "frame_w", "frame_h" (numbers of at least 1, truncated and saturated), "frame_x0", "frame_y0"
// (truncated toward zero, saturated; anything but a number is 0); the output itself when either
// side is missing or not such a number.
FrameGeometry frame_geometry_from_params(const graph::ParamMap& params, std::uint64_t w,
                                         std::uint64_t h);
// The band's frame when the thread evaluates a band of exactly w x h, else the output itself.
FrameGeometry frame_geometry_from_band(std::uint64_t w, std::uint64_t h);

// The frame column (row) of window column (row) i, i + origin, saturated to the signed range.
inline std::int64_t frame_index(std::uint64_t i, std::int64_t origin) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(static_cast<std::int64_t>(i), origin, &r)) return r;
    return origin < 0 ? std::numeric_limits<std::int64_t>::min()
                      : std::numeric_limits<std::int64_t>::max();
}

// ---- depth ----

// The depth levels band: depth mapped through black and white points with soft knees and a gamma.
struct DepthBand {
    bool on = false;
    float black = 0.0f;
    float white = 1.0f;
    float gamma = 1.0f;
    float black_soft = 0.0f;  // fractions: percent / 100 x 0.25
    float white_soft = 0.0f;

    // The identity when off.
    float weight(float v) const;
};

// "depth_black" (0), "depth_white" (1), "depth_gamma" (1, at least 0.1), "depth_black_soft" and
// "depth_white_soft" (percent, 0); off when all five keep those defaults.
DepthBand depth_band_from_params(const graph::ParamMap& params);

// The "depth" input at the output's w x h: stretched over the frame when the frame parameters
// place the output in a larger frame, else over "depth_roi_*" when "depth_roi_w" is present, else
// following the band frame. None without a non-empty "depth" input.
std::optional<std::vector<float>> op_depth_plane(const graph::ParamMap& params,
                                                 const GatheredInputs& inputs, std::uint64_t w,
                                                 std::uint64_t h);

// The depth at frame pixel (x, y) of a fw x fh frame, from "depth" (or, when that is missing or
// empty, "raster"), bilinear, clamped to [0, 1].
std::optional<float> sample_depth_at(const GatheredInputs& inputs, std::uint64_t fw,
                                     std::uint64_t fh, std::int64_t x, std::int64_t y);

// Multiplies the mask by the depth weight of each pixel when "depth_on" is set and a "depth"
// input is wired; otherwise leaves it unchanged. Weights never exceed 1.
void apply_depth_gate(const graph::ParamMap& params, const GatheredInputs& inputs, MaskPlane& mask);

// The last step of a mask operation: every value v becomes 1 - v when `invert`, then the depth
// gate, then the plane is the node's value.
NodeValue finish_mask(const graph::ParamMap& params, const GatheredInputs& inputs, MaskPlane mask,
                      bool invert);

// ---- box sums ----

// Plain (undivided) box sums of a w x h grid over the (2r + 1) x (2r + 1) square clipped to the
// grid: the row pass, then the column pass on its result.
std::vector<double> box_sum_2d(std::span<const double> grid, std::uint64_t w, std::uint64_t h,
                               std::uint64_t r);

// ---- edge functions ----

// 0 below e0 and 1 from it when e0 >= e1; else t^2 (3 - 2t) with t = (x - e0) / (e1 - e0) held to
// [0, 1] (NaN: 0).
inline float smoothstep_between(float e0, float e1, float x) {
    if (!(e0 < e1)) return x < e0 ? 0.0f : 1.0f;
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
// As smoothstep_between with t^3 (t (6t - 15) + 10).
inline float smootherstep_between(float e0, float e1, float x) {
    if (!(e0 < e1)) return x < e0 ? 0.0f : 1.0f;
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

}  // namespace tervix::engine
