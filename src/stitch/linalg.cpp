#include "stitch/linalg.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace tervix::stitch {

std::optional<std::vector<double>> solve_linear_system(std::uint64_t n, std::vector<double> a,
                                                       std::vector<double> b) {
    if (a.size() != n * n || b.size() != n) return std::nullopt;
    for (std::uint64_t k = 0; k < n; ++k) {
        std::uint64_t pivot = k;
        double best = std::fabs(a[k * n + k]);
        for (std::uint64_t i = k + 1; i < n; ++i) {
            const double v = std::fabs(a[i * n + k]);
            if (v > best) {
                best = v;
                pivot = i;
            }
        }
        if (!(best >= 1e-12)) return std::nullopt;
        if (pivot != k) {
            for (std::uint64_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[pivot * n + j]);
            std::swap(b[k], b[pivot]);
        }
        const double diag = a[k * n + k];
        for (std::uint64_t i = k + 1; i < n; ++i) {
            const double f = a[i * n + k] / diag;
            if (f == 0.0) continue;
            for (std::uint64_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
            b[i] -= f * b[k];
        }
    }
    std::vector<double> x(n, 0.0);
    for (std::uint64_t ii = n; ii-- > 0;) {
        double s = b[ii];
        for (std::uint64_t j = ii + 1; j < n; ++j) s -= a[ii * n + j] * x[j];
        x[ii] = s / a[ii * n + ii];
    }
    for (double v : x)
        if (!std::isfinite(v)) return std::nullopt;
    return x;
}

SymmetricEigen3 symmetric_eigen3(const Mat3& m) {
    Mat3 a = m;
    Mat3 v = kIdentity3;
    for (int sweep = 0; sweep < 64; ++sweep) {
        const double a01 = std::fabs(a[1]);
        const double a02 = std::fabs(a[2]);
        const double a12 = std::fabs(a[5]);
        int p = 0;
        int q = 1;
        if (a12 > std::max(a01, a02)) {
            p = 1;
            q = 2;
        } else if (a02 > a01) {
            p = 0;
            q = 2;
        }
        if (std::max({a01, a02, a12}) < 1e-14) break;
        const double apq = a[p * 3 + q];
        const double theta = (a[q * 3 + q] - a[p * 3 + p]) / (2.0 * apq);
        const double t =
            std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        Mat3 j = kIdentity3;
        j[p * 3 + p] = c;
        j[q * 3 + q] = c;
        j[p * 3 + q] = s;
        j[q * 3 + p] = -s;
        a = mul3(mul3(transpose3(j), a), j);
        v = mul3(v, j);
    }
    int order[3] = {0, 1, 2};
    const double d[3] = {a[0], a[4], a[8]};
    for (int i = 1; i < 3; ++i) {
        const int key = order[i];
        int k = i - 1;
        while (k >= 0 && d[order[k]] > d[key]) {
            order[k + 1] = order[k];
            --k;
        }
        order[k + 1] = key;
    }
    SymmetricEigen3 out{};
    for (int c = 0; c < 3; ++c) {
        out.values[c] = d[order[c]];
        for (int r = 0; r < 3; ++r) out.vectors[r * 3 + c] = v[r * 3 + order[c]];
    }
    return out;
}

Vec3 rotation_to_axis_angle(const Mat3& r) {
    const double c = std::min(std::max((r[0] + r[4] + r[8] - 1.0) * 0.5, -1.0), 1.0);
    const double angle = std::acos(c);
    if (angle < 1e-9) return {0, 0, 0};
    if (std::fabs(std::numbers::pi - angle) < 1e-6) {
        double ax = std::sqrt(std::max((r[0] + 1.0) * 0.5, 0.0));
        double ay = std::sqrt(std::max((r[4] + 1.0) * 0.5, 0.0));
        double az = std::sqrt(std::max((r[8] + 1.0) * 0.5, 0.0));
        if (az >= std::max(ax, ay)) {
            ax = std::copysign(ax, r[2] + r[6]);
            ay = std::copysign(ay, r[5] + r[7]);
        } else if (ay >= ax) {
            ax = std::copysign(ax, r[1] + r[3]);
            az = std::copysign(az, r[5] + r[7]);
        } else {
            ay = std::copysign(ay, r[1] + r[3]);
            az = std::copysign(az, r[2] + r[6]);
        }
        const double len = std::sqrt(ax * ax + ay * ay + az * az);
        if (len > 1e-15) {
            ax /= len;
            ay /= len;
            az /= len;
        }
        return {ax * angle, ay * angle, az * angle};
    }
    const double f = angle / (2.0 * std::sin(angle));
    return {f * (r[7] - r[5]), f * (r[2] - r[6]), f * (r[3] - r[1])};
}

Mat3 axis_angle_to_rotation(const Vec3& v) {
    const double theta = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (theta < 1e-12) return kIdentity3;
    const double ex = v[0] / theta;
    const double ey = v[1] / theta;
    const double ez = v[2] / theta;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double k = 1.0 - c;
    return {c + ex * ex * k,      ex * ey * k - s * ez, ex * ez * k + s * ey,
            ex * ey * k + s * ez, c + ey * ey * k,      ey * ez * k - s * ex,
            ex * ez * k - s * ey, ey * ez * k + s * ex, c + ez * ez * k};
}

Mat3 mul3(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return out;
}

Mat3 transpose3(const Mat3& a) {
    return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

double det3(const Mat3& a) {
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

std::optional<Mat3> invert3(const Mat3& a, double min_det) {
    const double det = det3(a);
    if (!(std::fabs(det) >= min_det)) return std::nullopt;
    const Mat3 adj = {
        a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
        a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
        a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
    Mat3 out{};
    for (int i = 0; i < 9; ++i) out[i] = adj[i] / det;
    return out;
}

Vec3 apply3(const Mat3& m, const Vec3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

}  // namespace tervix::stitch
