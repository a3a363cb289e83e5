#include "engine/ops/color_math.h"

#include <numbers>

namespace tervix::engine::color {

namespace {

// c[j][k]: the coefficients in t of the degree-4 polynomials that interpolate f(centre_k + t / 16)
// at the Chebyshev points of t in [-1, 1], centre_k = 1.0625 + k / 8 (the Vandermonde systems
// solved by Gaussian elimination: five unknowns, well conditioned at these points).
template <class Fn>
void fit_segments(float (&c)[5][8], Fn f) {
    constexpr int kDegree = 4;
    for (int k = 0; k < 8; ++k) {
        const long double centre = 1.0625L + 0.125L * k;
        long double m[kDegree + 1][kDegree + 2];
        for (int j = 0; j <= kDegree; ++j) {
            const long double t =
                std::cos(std::numbers::pi_v<long double> * (2 * j + 1) / (2 * (kDegree + 1)));
            long double power = 1.0L;
            for (int q = 0; q <= kDegree; ++q) {
                m[j][q] = power;
                power *= t;
            }
            m[j][kDegree + 1] = f(centre + t / 16.0L);
        }
        for (int q = 0; q <= kDegree; ++q) {
            int pivot = q;
            for (int r = q + 1; r <= kDegree; ++r)
                if (std::fabs(m[r][q]) > std::fabs(m[pivot][q])) pivot = r;
            std::swap(m[q], m[pivot]);
            for (int r = 0; r <= kDegree; ++r) {
                if (r == q) continue;
                const long double f = m[r][q] / m[q][q];
                for (int z = q; z <= kDegree + 1; ++z) m[r][z] -= f * m[q][z];
            }
        }
        for (int q = 0; q <= kDegree; ++q)
            c[q][k] = static_cast<float>(m[q][kDegree + 1] / m[q][q]);
    }
}

}  // namespace

PowerSegments power_segments(double a, double factor, int low) {
    PowerSegments s;
    s.low = low;
    s.bottom = static_cast<float>(std::ldexp(1.0, low));
    s.top = static_cast<float>(std::ldexp(1.0, low + 16));
    for (int i = 0; i < 16; ++i)
        s.scale[i] = static_cast<float>(factor * std::exp2(a * static_cast<double>(low + i)));
    const long double power = a;
    fit_segments(s.c, [power](long double m) { return std::pow(m, power); });
    return s;
}

LogSegments build_log2_segments() {
    LogSegments s;
    fit_segments(s.c, [](long double m) { return std::log2(m); });
    return s;
}

TransferTables build_transfer_tables() {
    return {power_segments(1.0 / 2.4, 1.055, -9), power_segments(2.4, std::pow(1.055, -2.4), -5)};
}

UniformPower uniform_power(float exponent) {
    UniformPower u;
    u.exponent = exponent;
    if (exponent > 0.0f && exponent <= 4.0f)
        u.segments = std::make_shared<const PowerSegments>(power_segments(exponent, 1.0, -13));
    return u;
}

}  // namespace tervix::engine::color
