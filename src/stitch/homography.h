// Robust homography fitting: random sample consensus over four-point samples, each fitted by the
// normalised direct linear transform, then one refit on the consensus set. The generator restarts
// from the same seed in every call, so a result depends on its input alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stitch/linalg.h"

namespace tervix::stitch {

struct Point2 {
    double x = 0;
    double y = 0;
};

inline constexpr std::uint32_t kRansacSeed = 0x9e3779b9u;
inline constexpr int kRansacIterations = 500;
inline constexpr int kRansacDrawsPerSample = 64;
// Squared transfer distance (pixels^2) within which a correspondence is an inlier.
inline constexpr double kInlierDistanceSquared = 9.0;

// The 32-bit xorshift generator of the sampling.
struct XorShift32 {
    std::uint32_t state = kRansacSeed;
    // Advances the state and yields state mod n (n > 0).
    std::uint32_t draw(std::uint32_t n);
};

struct HomographyFit {
    Mat3 homography;                     // A to B, h8 = 1
    std::vector<std::uint64_t> inliers;  // ascending correspondence indices
};

// Maps every point through m, dropping those whose divisor |w| is below 1e-12.
std::vector<Point2> project_points(const Mat3& m, std::span<const Point2> points);
// Normalised DLT over at least four correspondences; nothing when singular.
std::optional<Mat3> homography_dlt(std::span<const Point2> a, std::span<const Point2> b);
// Indices (ascending) whose transfer error through h is within 3 pixels.
std::vector<std::uint64_t> homography_inliers(const Mat3& h, std::span<const Point2> a,
                                              std::span<const Point2> b);
// 500 fixed iterations of sampling, then the refit; nothing below four inliers.
std::optional<HomographyFit> fit_homography_ransac(std::span<const Point2> a,
                                                   std::span<const Point2> b);

}  // namespace tervix::stitch
