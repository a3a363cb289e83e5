// Feature detection on a grey working plane: a Gaussian scale space of three scales per octave,
// extrema of differences of Gaussians with sub-sample refinement, contrast and edge rejection,
// dominant orientations from a gradient histogram and a 4 x 4 x 8 gradient descriptor. 32-bit
// floats throughout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "stitch/planes.h"

namespace tervix::stitch {

inline constexpr std::uint64_t kDescriptorLength = 128;
inline constexpr std::uint64_t kMaxOctaves = 8;

struct Keypoint {
    std::array<float, kDescriptorLength> descriptor{};  // unit length; row bin * 32 + col * 8 + ori
    float x = 0;  // working-plane pixels, sample (0, 0) at (0, 0)
    float y = 0;
    float scale = 0;        // Gaussian sigma in working-plane pixels
    float orientation = 0;  // radians, from -pi/36 up to just below 2 pi
    float response = 0;     // |refined difference-of-Gaussian value|
};

// 1 below 16 samples on the shorter side, else min(floor(log2(m / 16)) + 1, 8).
std::uint64_t octave_count(std::uint64_t width, std::uint64_t height);
// An upper bound of the bytes detect_features allocates for a plane of this size (scale space,
// gamma and blur planes, and `limit` keypoints four times over for the unsorted list).
std::uint64_t feature_working_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t limit);
// The orientations (radians, ascending by histogram bin) of a feature of Gaussian sigma `sigma`
// centred on sample (cx, cy) of its Gaussian plane: the smoothed gradient histogram's peaks of at
// least 0.8 of its maximum, or the single orientation 0.
std::vector<float> dominant_orientations(const GrayPlane& gauss, int cx, int cy, float sigma);
// The strongest `limit` keypoints, strongest first (a stable order on equal responses). Raises
// the engine's memory error when a plane is refused.
std::vector<Keypoint> detect_features(const GrayPlane& plane, std::uint64_t limit);

}  // namespace tervix::stitch
