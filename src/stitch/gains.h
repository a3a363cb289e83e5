// Exposure matching between warped frames: the mean luminance of each frame where it overlaps
// each other frame, one gain per frame solved from them with a pull towards 1, and the gains
// applied to the colour planes (the weights stay).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stitch/warp.h"

namespace tervix::stitch {

inline constexpr float kMinGain = 0.1f;
inline constexpr float kMaxGain = 10.0f;

// Two n x n tables, row-major [i * n + j]: the mean luminance (0..255 scale) of frame i over the
// pixels frames i and j both cover, and the count of those pixels; 0 on the diagonal and without
// overlap.
struct OverlapStats {
    std::uint64_t frames = 0;
    std::vector<double> means;
    std::vector<double> counts;
};

// Every ordered pair's sums run in pixel order (pairs side by side on the pool).
OverlapStats overlap_luminance_stats(std::span<const WarpedFrame> frames);
// The gains minimising the overlap mismatch plus the prior (1 - g)^2 / 0.1^2; every gain 1 when
// the system is singular.
std::vector<double> solve_gains(const OverlapStats& stats);
// The solved gains scaled by one factor, over the frames that overlap another, so that the overlaps
// keep their mean luminance: the solve's pull towards 1 is weak against overlaps of millions of
// pixels, and with several frames the gains otherwise drift far below 1 together, darkening the
// whole panorama. Frames without overlap keep their gain (exactly 1).
std::vector<double> keep_overlap_level(const OverlapStats& stats, std::vector<double> gains);
// The solved gain in single precision, clamped to [0.1, 10].
float applied_gain(double gain);
// Multiplies each frame's red, green and blue planes by its applied gain; returns the applied
// gains.
std::vector<float> apply_gains(std::span<WarpedFrame> frames, std::span<const double> gains);

}  // namespace tervix::stitch
