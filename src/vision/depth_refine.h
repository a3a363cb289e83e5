// The depth map refined by the photograph: a colour guided filter in OKLab whose local linear
// models are weighted by how much of the depth's variance they explain. A flatten stage pulls
// weakly varying depth towards its local model; an edges stage (two passes) snaps depth edges to
// the photo's edges. Box means keep running sums, so every radius costs the same. A guided filter
// is two streaming passes over the plane: the first takes the means of the guide, the depth and
// their products together and solves each pixel's model, the second takes the models' means and
// gives the filtered depth; bands of rows fan out over the pool.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tervix::vision {

// The guide channels of one photo pixel of display values 0..255: OKLab L, 2 a, 2 b.
std::array<float, 3> oklab_guide_value(float r, float g, float b);

// The mean over the (2r + 1)^2 window clipped to the plane (fewer samples at the edges).
std::vector<float> box_mean(std::span<const float> plane, std::uint32_t width, std::uint32_t height,
                            std::uint32_t radius);

// The record of one pixel's model: a0 s, a1 s, a2 s, b s and its confidence s.
struct GuidedCoefficients {
    float a0s = 0, a1s = 0, a2s = 0, bs = 0, s = 0;
};
// mean_i = mean(I_i), mean_ij = the second moments (I0 I0, I0 I1, I0 I2, I1 I1, I1 I2, I2 I2),
// mp = mean(p), mip = mean(I_i p), mpp = mean(p p). The covariance is solved by its adjugate;
// |det| <= 1e-20 gives zero slopes.
GuidedCoefficients depth_guided_coefficients(const std::array<float, 3>& mean_i,
                                             const std::array<float, 6>& mean_ij, float mp,
                                             const std::array<float, 3>& mip, float mpp, float eps);

// depth: width x height values; photo: width x height x 3 display values. Strengths are clamped
// to 0..1; both 0 return a copy. The result is clamped to 0..1.
std::vector<float> refine_depth_with_photo(std::span<const float> depth,
                                           std::span<const float> photo, std::uint32_t width,
                                           std::uint32_t height, float edges, float flatten);

}  // namespace tervix::vision
