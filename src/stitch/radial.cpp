#include "stitch/radial.h"

#include <algorithm>
#include <cmath>

namespace tervix::stitch {

bool radial_term_plausible(double k, std::span<const FrameSize> sizes) {
    if (!std::isfinite(k)) return false;
    for (const FrameSize& s : sizes) {
        const double w = static_cast<double>(s.first);
        const double h = static_cast<double>(s.second);
        const double corner =
            (std::sqrt(w * w + h * h) / 2.0) / std::max(std::min(w, h) / 2.0, 1.0);
        if (!(std::min(k, 0.0) * 3.0 * corner * corner + 1.0 > 0)) return false;
    }
    return true;
}

std::optional<RadialFit> fit_radial_term(std::span<const PanoCamera> cameras,
                                         std::span<const PairEdge> edges,
                                         std::span<const FrameSize> sizes) {
    const std::size_t n = cameras.size();
    if (n < 2 || edges.empty() || sizes.size() != n) return std::nullopt;
    std::vector<double> x = camera_params(cameras);
    x.push_back(0.0);
    std::vector<std::uint64_t> free;
    for (std::uint64_t i = 0; i < x.size(); ++i)
        if (i < 1 || i > 3) free.push_back(i);
    const std::size_t k_index = 4 * n;
    const ResidualFn fn = [&](const std::vector<double>& p) {
        return bundle_residuals(cameras_from_params(std::span(p).first(k_index)), edges,
                                RadialTerm{p[k_index], sizes});
    };
    const double baseline = residual_rms(fn(x)) * kRadialGainFactor;
    const std::vector<double> refined = levenberg_marquardt(std::move(x), free, fn);
    const double k = refined[k_index];
    const double rms = residual_rms(fn(refined));
    if (!radial_term_plausible(k, sizes)) return std::nullopt;
    if (!(std::fabs(k) < kMaxRadialTerm && rms < baseline)) return std::nullopt;
    return RadialFit{cameras_from_params(std::span(refined).first(k_index)), k};
}

double reprojection_rms_radial(std::span<const PanoCamera> cameras, std::span<const PairEdge> edges,
                               double k, std::span<const FrameSize> sizes) {
    return residual_rms(bundle_residuals(cameras, edges, RadialTerm{k, sizes}));
}

Mat3 straighten_rotation(std::span<const PanoCamera> cameras) {
    if (cameras.size() < 2) return kIdentity3;
    Mat3 c{};
    Vec3 down{0, 0, 0};
    for (const PanoCamera& cam : cameras) {
        const double* x = cam.rotation.data();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c[i * 3 + j] += x[i] * x[j];
        for (int i = 0; i < 3; ++i) down[i] += cam.rotation[3 + i];
    }
    const SymmetricEigen3 eig = symmetric_eigen3(c);
    Vec3 u{eig.vectors[0], eig.vectors[3], eig.vectors[6]};
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (len > 1e-15)
        for (double& v : u) v /= len;
    if (u[0] * down[0] + u[1] * down[1] + u[2] * down[2] < 0)
        for (double& v : u) v = -v;
    const Vec3 axis{-u[2], 0.0, u[0]};
    const double alen = std::sqrt(axis[0] * axis[0] + axis[2] * axis[2]);
    if (alen < 1e-12) return kIdentity3;
    const double angle = std::acos(std::clamp(u[1], -1.0, 1.0));
    return axis_angle_to_rotation({angle * axis[0] / alen, 0.0, angle * axis[2] / alen});
}

std::vector<PanoCamera> apply_straightening(std::span<const PanoCamera> cameras, const Mat3& w) {
    std::vector<PanoCamera> out;
    out.reserve(cameras.size());
    const Mat3 wt = transpose3(w);
    for (const PanoCamera& cam : cameras) out.push_back({cam.focal, mul3(cam.rotation, wt)});
    return out;
}

}  // namespace tervix::stitch
