// The camera solve: one focal length and rotation per frame under a pure-rotation model, from the
// pairwise homographies and their inlier matches. Initial focals from the homographies, initial
// rotations chained out from the reference camera 0, then a joint Levenberg-Marquardt refinement
// with a numerical Jacobian. Points are centre-relative working-plane pixels (x right, y down).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "stitch/linalg.h"

namespace tervix::stitch {

struct PanoCamera {
    double focal = 1;            // working-plane pixels
    Mat3 rotation = kIdentity3;  // rows: image-right, image-down, optical axis in world coordinates
    bool operator==(const PanoCamera&) const = default;
};

struct PointMatch {
    double xa = 0, ya = 0, xb = 0, yb = 0;
};

struct PairEdge {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    Mat3 homography{};  // centre-relative points of a onto b, up to scale
    std::vector<PointMatch> inliers;
};

using FrameSize = std::pair<std::uint64_t, std::uint64_t>;  // working-plane width, height

// The optional shared radial term of the residuals.
struct RadialTerm {
    double k = 0;
    std::span<const FrameSize> sizes;
};

using ResidualFn = std::function<std::vector<double>(const std::vector<double>&)>;

inline constexpr int kLmMaxIterations = 40;
inline constexpr int kLmMaxTrials = 8;

// Focal estimates of frame a and frame b read from one homography.
std::pair<std::optional<double>, std::optional<double>> focals_from_homography(const Mat3& h);
// One guess per size entry: the median focal over longer-side ratio times that entry's longer side.
std::vector<double> initial_focals(std::span<const PairEdge> edges,
                                   std::span<const FrameSize> sizes);
// Rotations chained outward from camera 0 along the edges with the most inliers first.
std::vector<PanoCamera> initial_cameras(std::uint64_t count, std::span<const PairEdge> edges,
                                        std::span<const double> focals);
// [f, r0, r1, r2] per camera (r the rotation vector).
std::vector<double> camera_params(std::span<const PanoCamera> cameras);
// The inverse: focal = max(f, 1), rotation = exp(r).
std::vector<PanoCamera> cameras_from_params(std::span<const double> params);
// Forward and backward transfer residuals, four per inlier, in edge and inlier order.
std::vector<double> bundle_residuals(std::span<const PanoCamera> cameras,
                                     std::span<const PairEdge> edges,
                                     std::optional<RadialTerm> radial = {});
// Damped Gauss-Newton over the free entries of x; entries outside `free` come back unchanged.
std::vector<double> levenberg_marquardt(std::vector<double> x, std::span<const std::uint64_t> free,
                                        const ResidualFn& residuals);
// Refines all cameras together, the reference camera's rotation held fixed.
std::vector<PanoCamera> bundle_adjust(std::span<const PanoCamera> cameras,
                                      std::span<const PairEdge> edges);
// sqrt(sum r^2 / points); 0 without residuals.
double reprojection_rms(std::span<const PanoCamera> cameras, std::span<const PairEdge> edges);
// The same over the residuals of a vector, shared with the radial fit.
double residual_rms(std::span<const double> residuals);

}  // namespace tervix::stitch
