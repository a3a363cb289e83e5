#include "stitch/homography.h"

#include <cmath>

namespace tervix::stitch {

std::uint32_t XorShift32::draw(std::uint32_t n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % n;
}

std::vector<Point2> project_points(const Mat3& m, std::span<const Point2> points) {
    std::vector<Point2> out;
    out.reserve(points.size());
    for (const Point2& p : points) {
        const double w = m[6] * p.x + m[7] * p.y + m[8];
        if (std::fabs(w) < 1e-12) continue;
        out.push_back({(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w});
    }
    return out;
}

namespace {

// The similarity that moves a point set's centroid to the origin and its mean distance to sqrt 2.
Mat3 normaliser(std::span<const Point2> pts) {
    double cx = 0;
    double cy = 0;
    for (const Point2& p : pts) {
        cx += p.x;
        cy += p.y;
    }
    const double n = static_cast<double>(pts.size());
    cx /= n;
    cy /= n;
    double mean = 0;
    for (const Point2& p : pts) mean += std::hypot(p.x - cx, p.y - cy);
    mean /= n;
    const double s = mean > 1e-12 ? std::sqrt(2.0) / mean : 1.0;
    return {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
}

void accumulate(std::vector<double>& m, std::vector<double>& v, const double (&row)[8],
                double rhs) {
    for (int i = 0; i < 8; ++i) {
        if (row[i] == 0.0) continue;
        for (int j = 0; j < 8; ++j) m[i * 8 + j] += row[i] * row[j];
        v[i] += rhs * row[i];
    }
}

}  // namespace

std::optional<Mat3> homography_dlt(std::span<const Point2> a, std::span<const Point2> b) {
    if (a.size() < 4 || a.size() != b.size()) return std::nullopt;
    const Mat3 ta = normaliser(a);
    const Mat3 tb = normaliser(b);
    const std::vector<Point2> na = project_points(ta, a);
    const std::vector<Point2> nb = project_points(tb, b);
    if (na.size() != a.size() || nb.size() != b.size()) return std::nullopt;
    std::vector<double> m(64, 0.0);
    std::vector<double> v(8, 0.0);
    for (std::size_t i = 0; i < na.size(); ++i) {
        const double x = na[i].x;
        const double y = na[i].y;
        const double xp = nb[i].x;
        const double yp = nb[i].y;
        const double r1[8] = {x, y, 1, 0, 0, 0, -xp * x, -xp * y};
        const double r2[8] = {0, 0, 0, x, y, 1, -yp * x, -yp * y};
        accumulate(m, v, r1, xp);
        accumulate(m, v, r2, yp);
    }
    const auto h = solve_linear_system(8, std::move(m), std::move(v));
    if (!h) return std::nullopt;
    const Mat3 hn = {(*h)[0], (*h)[1], (*h)[2], (*h)[3], (*h)[4], (*h)[5], (*h)[6], (*h)[7], 1.0};
    const auto tb_inv = invert3(tb, 1e-14);
    if (!tb_inv) return std::nullopt;
    Mat3 out = mul3(mul3(*tb_inv, hn), ta);
    if (std::fabs(out[8]) >= 1e-12) {
        const double d = out[8];
        for (double& e : out) e /= d;
    }
    return out;
}

std::vector<std::uint64_t> homography_inliers(const Mat3& h, std::span<const Point2> a,
                                              std::span<const Point2> b) {
    std::vector<std::uint64_t> out;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double w = h[6] * a[i].x + h[7] * a[i].y + h[8];
        if (!(std::fabs(w) >= 1e-12)) continue;
        const double dx = (h[0] * a[i].x + h[1] * a[i].y + h[2]) / w - b[i].x;
        const double dy = (h[3] * a[i].x + h[4] * a[i].y + h[5]) / w - b[i].y;
        if (dx * dx + dy * dy <= kInlierDistanceSquared) out.push_back(i);
    }
    return out;
}

std::optional<HomographyFit> fit_homography_ransac(std::span<const Point2> a,
                                                   std::span<const Point2> b) {
    if (a.size() < 4 || a.size() != b.size()) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(a.size());
    HomographyFit best{kIdentity3, {}};
    XorShift32 rng;
    for (int iter = 0; iter < kRansacIterations; ++iter) {
        std::uint32_t chosen[4];
        int count = 0;
        for (int d = 0; d < kRansacDrawsPerSample && count < 4; ++d) {
            const std::uint32_t idx = rng.draw(n);
            bool repeat = false;
            for (int c = 0; c < count; ++c) repeat = repeat || chosen[c] == idx;
            if (!repeat) chosen[count++] = idx;
        }
        if (count < 4) continue;
        Point2 sa[4];
        Point2 sb[4];
        for (int c = 0; c < 4; ++c) {
            sa[c] = a[chosen[c]];
            sb[c] = b[chosen[c]];
        }
        const auto h = homography_dlt(sa, sb);
        if (!h) continue;
        std::vector<std::uint64_t> in = homography_inliers(*h, a, b);
        if (in.size() > best.inliers.size()) best = {*h, std::move(in)};
    }
    if (best.inliers.size() < 4) return std::nullopt;
    std::vector<Point2> ia;
    std::vector<Point2> ib;
    ia.reserve(best.inliers.size());
    ib.reserve(best.inliers.size());
    for (std::uint64_t i : best.inliers) {
        ia.push_back(a[i]);
        ib.push_back(b[i]);
    }
    if (const auto refit = homography_dlt(ia, ib)) {
        std::vector<std::uint64_t> in = homography_inliers(*refit, a, b);
        if (in.size() >= best.inliers.size()) return HomographyFit{*refit, std::move(in)};
    }
    return best;
}

}  // namespace tervix::stitch
