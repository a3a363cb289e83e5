#include "stitch/bundle.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tervix::stitch {

namespace {

std::optional<double> pick_focal(double c1, double c2, double d1, double d2) {
    const double big = std::max(c1, c2);
    const double small = std::min(c1, c2);
    if (!(big > 0) || (!std::isfinite(c1) && !std::isfinite(c2))) return std::nullopt;
    if (small > 0) {
        const double pick = std::fabs(d1) > std::fabs(d2) ? c1 : c2;
        if (std::isfinite(pick)) return std::sqrt(pick);
    }
    if (std::isfinite(big)) return std::sqrt(big);
    return std::nullopt;
}

Mat3 k_matrix(double f) {
    return {f, 0, 0, 0, f, 0, 0, 0, 1};
}
Mat3 k_inverse(double f) {
    return {1 / f, 0, 0, 0, 1 / f, 0, 0, 0, 1};
}

void normalise_row(double* v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 1e-15) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

std::vector<std::uint64_t> bundle_free_indices(std::uint64_t size) {
    std::vector<std::uint64_t> free;
    for (std::uint64_t i = 0; i < size; ++i)
        if (i < 1 || i > 3) free.push_back(i);
    return free;
}

double sum_squares(std::span<const double> r) {
    double s = 0;
    for (double v : r) s += v * v;
    return s;
}

}  // namespace

std::pair<std::optional<double>, std::optional<double>> focals_from_homography(const Mat3& hin) {
    Mat3 h = hin;
    if (std::fabs(h[8]) >= 1e-12) {
        const double d = h[8];
        for (double& e : h) e /= d;
    }
    std::pair<std::optional<double>, std::optional<double>> out;
    {
        const double d1 = h[6] * h[7];
        const double d2 = (h[7] + h[6]) * (h[7] - h[6]);
        const double c1 = -(h[0] * h[1] + h[3] * h[4]) / d1;
        const double c2 = (h[0] * h[0] + h[3] * h[3] - h[1] * h[1] - h[4] * h[4]) / d2;
        out.second = pick_focal(c1, c2, d1, d2);
    }
    {
        const double d1 = h[0] * h[3] + h[1] * h[4];
        const double d2 = h[0] * h[0] + h[1] * h[1] - h[3] * h[3] - h[4] * h[4];
        const double c1 = -h[2] * h[5] / d1;
        const double c2 = (h[5] * h[5] - h[2] * h[2]) / d2;
        out.first = pick_focal(c1, c2, d1, d2);
    }
    return out;
}

std::vector<double> initial_focals(std::span<const PairEdge> edges,
                                   std::span<const FrameSize> sizes) {
    std::vector<double> ratios;
    const auto longer = [&](std::uint64_t cam) -> double {
        if (cam >= sizes.size()) return 0;
        return static_cast<double>(std::max(sizes[cam].first, sizes[cam].second));
    };
    const auto consider = [&](std::optional<double> f, std::uint64_t cam) {
        const double l = longer(cam);
        if (f && *f > 1 && std::isfinite(*f) && l > 0) ratios.push_back(*f / l);
    };
    for (const PairEdge& e : edges) {
        const auto [fa, fb] = focals_from_homography(e.homography);
        consider(fa, e.a);
        consider(fb, e.b);
    }
    std::stable_sort(ratios.begin(), ratios.end());
    const double ratio = ratios.empty() ? 1.0 : ratios[ratios.size() / 2];
    std::vector<double> out;
    out.reserve(sizes.size());
    for (const FrameSize& s : sizes)
        out.push_back(ratio * static_cast<double>(std::max(s.first, s.second)));
    return out;
}

std::vector<PanoCamera> initial_cameras(std::uint64_t count, std::span<const PairEdge> edges,
                                        std::span<const double> focals) {
    std::vector<PanoCamera> cams(count);
    for (std::uint64_t k = 0; k < count; ++k)
        cams[k].focal = k < focals.size() ? std::max(focals[k], 1.0) : 1.0;
    if (count == 0 || edges.empty()) return cams;
    std::vector<bool> placed(count, false);
    placed[0] = true;
    std::vector<std::size_t> order(edges.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return edges[x].inliers.size() > edges[y].inliers.size();
    });
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t ei : order) {
            const PairEdge& e = edges[ei];
            if (e.a >= count || e.b >= count) continue;
            std::uint64_t source = 0;
            std::uint64_t target = 0;
            Mat3 m{};
            if (placed[e.a] && !placed[e.b]) {
                source = e.a;
                target = e.b;
                m = e.homography;
            } else if (placed[e.b] && !placed[e.a]) {
                const auto inv = invert3(e.homography, 1e-14);
                if (!inv) continue;
                source = e.b;
                target = e.a;
                m = *inv;
            } else {
                continue;
            }
            Mat3 b =
                mul3(mul3(mul3(k_inverse(cams[target].focal), m), k_matrix(cams[source].focal)),
                     cams[source].rotation);
            Mat3 r{};
            double r0[3] = {b[0], b[1], b[2]};
            normalise_row(r0);
            double r1[3] = {b[3], b[4], b[5]};
            const double dot = r1[0] * r0[0] + r1[1] * r0[1] + r1[2] * r0[2];
            for (int i = 0; i < 3; ++i) r1[i] -= dot * r0[i];
            normalise_row(r1);
            r = {r0[0],
                 r0[1],
                 r0[2],
                 r1[0],
                 r1[1],
                 r1[2],
                 r0[1] * r1[2] - r0[2] * r1[1],
                 r0[2] * r1[0] - r0[0] * r1[2],
                 r0[0] * r1[1] - r0[1] * r1[0]};
            cams[target].rotation = r;
            placed[target] = true;
            progress = true;
        }
    }
    return cams;
}

std::vector<double> camera_params(std::span<const PanoCamera> cameras) {
    std::vector<double> x;
    x.reserve(cameras.size() * 4);
    for (const PanoCamera& c : cameras) {
        const Vec3 r = rotation_to_axis_angle(c.rotation);
        x.insert(x.end(), {c.focal, r[0], r[1], r[2]});
    }
    return x;
}

std::vector<PanoCamera> cameras_from_params(std::span<const double> params) {
    std::vector<PanoCamera> cams;
    cams.reserve(params.size() / 4);
    for (std::size_t i = 0; i + 4 <= params.size(); i += 4)
        cams.push_back({std::max(params[i], 1.0),
                        axis_angle_to_rotation({params[i + 1], params[i + 2], params[i + 3]})});
    return cams;
}

std::vector<double> bundle_residuals(std::span<const PanoCamera> cameras,
                                     std::span<const PairEdge> edges,
                                     std::optional<RadialTerm> radial) {
    std::vector<double> out;
    std::size_t total = 0;
    for (const PairEdge& e : edges) total += e.inliers.size() * 4;
    out.reserve(total);
    const auto scale_point = [&](std::uint64_t cam, double& x, double& y) {
        if (!radial) return;
        FrameSize size{1, 1};
        if (cam < radial->sizes.size()) size = radial->sizes[cam];
        const double half =
            std::max(static_cast<double>(std::min(size.first, size.second)) / 2.0, 1.0);
        const double rho = std::hypot(x, y) / half;
        const double f = 1 + radial->k * rho * rho;
        x *= f;
        y *= f;
    };
    for (const PairEdge& e : edges) {
        const PanoCamera& ca = cameras[e.a];
        const PanoCamera& cb = cameras[e.b];
        const Mat3 fwd = mul3(mul3(mul3(k_matrix(cb.focal), cb.rotation), transpose3(ca.rotation)),
                              k_inverse(ca.focal));
        const Mat3 bwd = mul3(mul3(mul3(k_matrix(ca.focal), ca.rotation), transpose3(cb.rotation)),
                              k_inverse(cb.focal));
        for (const PointMatch& p : e.inliers) {
            double xa = p.xa, ya = p.ya, xb = p.xb, yb = p.yb;
            scale_point(e.a, xa, ya);
            scale_point(e.b, xb, yb);
            const Vec3 q = apply3(fwd, {xa, ya, 1});
            if (std::fabs(q[2]) < 1e-12) {
                out.insert(out.end(), {0.0, 0.0});
            } else {
                out.insert(out.end(), {q[0] / q[2] - xb, q[1] / q[2] - yb});
            }
            const Vec3 s = apply3(bwd, {xb, yb, 1});
            if (std::fabs(s[2]) < 1e-12) {
                out.insert(out.end(), {0.0, 0.0});
            } else {
                out.insert(out.end(), {s[0] / s[2] - xa, s[1] / s[2] - ya});
            }
        }
    }
    return out;
}

std::vector<double> levenberg_marquardt(std::vector<double> x, std::span<const std::uint64_t> free,
                                        const ResidualFn& residuals) {
    std::vector<double> r = residuals(x);
    double cost = sum_squares(r);
    double lambda = 0.001;
    const std::size_t n = free.size();
    const std::size_t m = r.size();
    std::vector<double> jac(m * n);
    for (int iteration = 0; iteration < kLmMaxIterations; ++iteration) {
        for (std::size_t t = 0; t < n; ++t) {
            const std::uint64_t idx = free[t];
            const double step = std::max(std::fabs(x[idx]) * 1e-6, 1e-7);
            std::vector<double> xp = x;
            xp[idx] += step;
            std::vector<double> xm = x;
            xm[idx] -= step;
            const std::vector<double> rp = residuals(xp);
            const std::vector<double> rm = residuals(xm);
            for (std::size_t i = 0; i < m; ++i) jac[i * n + t] = (rp[i] - rm[i]) / (2 * step);
        }
        std::vector<double> normal(n * n, 0.0);
        std::vector<double> grad(n, 0.0);
        for (std::size_t i = 0; i < m; ++i) {
            const double* row = jac.data() + i * n;
            for (std::size_t p = 0; p < n; ++p) {
                if (row[p] == 0.0) continue;
                grad[p] -= row[p] * r[i];
                for (std::size_t q = 0; q < n; ++q)
                    if (row[q] != 0.0) normal[p * n + q] += row[p] * row[q];
            }
        }
        bool accepted = false;
        for (int trial = 0; trial < kLmMaxTrials; ++trial) {
            std::vector<double> damped = normal;
            for (std::size_t j = 0; j < n; ++j)
                damped[j * n + j] += lambda * std::max(normal[j * n + j], 1e-12);
            const auto delta = solve_linear_system(n, std::move(damped), grad);
            if (delta) {
                std::vector<double> trial_x = x;
                for (std::size_t t = 0; t < n; ++t) trial_x[free[t]] += (*delta)[t];
                std::vector<double> trial_r = residuals(trial_x);
                const double trial_cost = sum_squares(trial_r);
                if (trial_cost < cost) {
                    x = std::move(trial_x);
                    r = std::move(trial_r);
                    cost = trial_cost;
                    lambda = std::max(lambda * 0.3, 1e-9);
                    accepted = true;
                    break;
                }
            }
            lambda *= 10;
        }
        if (!accepted || lambda > 1e9) break;
    }
    return x;
}

std::vector<PanoCamera> bundle_adjust(std::span<const PanoCamera> cameras,
                                      std::span<const PairEdge> edges) {
    if (cameras.empty()) return {};
    if (edges.empty()) return {cameras.begin(), cameras.end()};
    std::vector<double> x = camera_params(cameras);
    const std::vector<std::uint64_t> free = bundle_free_indices(x.size());
    const ResidualFn fn = [&](const std::vector<double>& p) {
        return bundle_residuals(cameras_from_params(p), edges);
    };
    return cameras_from_params(levenberg_marquardt(std::move(x), free, fn));
}

double residual_rms(std::span<const double> residuals) {
    if (residuals.empty()) return 0;
    return std::sqrt(sum_squares(residuals) / (static_cast<double>(residuals.size()) / 2.0));
}

double reprojection_rms(std::span<const PanoCamera> cameras, std::span<const PairEdge> edges) {
    return residual_rms(bundle_residuals(cameras, edges));
}

}  // namespace tervix::stitch
