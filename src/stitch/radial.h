// Two optional refinements of the solved cameras: one radial distortion coefficient shared by all
// frames, kept only when plausible and clearly better, and the global rotation that levels the
// cameras' horizontal axes (the panorama's horizon).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "stitch/bundle.h"

namespace tervix::stitch {

inline constexpr double kMaxRadialTerm = 0.3;
inline constexpr double kRadialGainFactor = 0.95;

struct RadialFit {
    std::vector<PanoCamera> cameras;
    double k = 0;
};

// The cameras refined together with k, or nothing (fewer than two cameras, no edges, a size table
// of another length, an implausible k, or too small a gain in RMS).
std::optional<RadialFit> fit_radial_term(std::span<const PanoCamera> cameras,
                                         std::span<const PairEdge> edges,
                                         std::span<const FrameSize> sizes);
double reprojection_rms_radial(std::span<const PanoCamera> cameras, std::span<const PairEdge> edges,
                               double k, std::span<const FrameSize> sizes);
// True when the scaled radius r (1 + k r^2) still grows at the corner of every frame.
bool radial_term_plausible(double k, std::span<const FrameSize> sizes);
// W mapping the cameras' least-spread right-axis direction onto the world's down axis.
Mat3 straighten_rotation(std::span<const PanoCamera> cameras);
// Each rotation R replaced by R W^T, focals unchanged.
std::vector<PanoCamera> apply_straightening(std::span<const PanoCamera> cameras, const Mat3& w);

}  // namespace tervix::stitch
