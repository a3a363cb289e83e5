/*
 * Fits the polynomial tables that the header's inline lane code evaluates. Each builder samples a
 * function at Chebyshev points, solves for the coefficients in long double and rounds them to
 * float only when storing them. Powers and log2 go through fit_segments, which calls the function
 * itself. Octave tables take two steps: the caller evaluates its function at octave_segment_points
 * and passes the results to octave_segments, so both must use the same low, octaves and point
 * order.
 */
#include "engine/ops/color_math.h"

#include <array>
#include <numbers>

namespace tervix::engine::color {

namespace {

// The Chebyshev points of t in [-1, 1] for a polynomial of degree D.
template <int D>
long double chebyshev_point(int j) {
    // Points run downwards from near 1 and never reach either end: for D = 3 they are about 0.924,
    // 0.383, -0.383, -0.924.
    return std::cos(std::numbers::pi_v<long double> * (2 * j + 1) / (2 * (D + 1)));
}

// The coefficients in t of the degree-D polynomial through (t_j, values[j]) at the Chebyshev
// points (the Vandermonde system solved by Gaussian elimination: few unknowns, well conditioned
// at these points).
template <int D>
std::array<long double, D + 1> interpolate(const long double (&values)[D + 1]) {
    long double m[D + 1][D + 2];
    for (int j = 0; j <= D; ++j) {
        const long double t = chebyshev_point<D>(j);
        long double power = 1.0L;
        for (int q = 0; q <= D; ++q) {
            m[j][q] = power;
            power *= t;
        }
        m[j][D + 1] = values[j];
    }
    for (int q = 0; q <= D; ++q) {
        int pivot = q;
        for (int r = q + 1; r <= D; ++r)
            if (std::fabs(m[r][q]) > std::fabs(m[pivot][q])) pivot = r;
        // Swaps whole rows, so the right-hand side in column D + 1 moves with its equation.
        std::swap(m[q], m[pivot]);
        // Clears column q above the pivot as well as below, which leaves a diagonal matrix: one
        // division per unknown then replaces back substitution.
        for (int r = 0; r <= D; ++r) {
            if (r == q) continue;
            const long double f = m[r][q] / m[q][q];
            for (int z = q; z <= D + 1; ++z) m[r][z] -= f * m[q][z];
        }
    }
    std::array<long double, D + 1> c{};
    for (int q = 0; q <= D; ++q) c[q] = m[q][D + 1] / m[q][q];
    return c;
}

// c[j][k]: the coefficients in t of the degree-4 polynomials that interpolate f(centre_k + t / 16),
// centre_k = 1.0625 + k / 8.
template <class Fn>
void fit_segments(float (&c)[5][8], Fn f) {
    for (int k = 0; k < 8; ++k) {
        const long double centre = 1.0625L + 0.125L * k;
        long double values[5];
        for (int j = 0; j < 5; ++j) values[j] = f(centre + chebyshev_point<4>(j) / 16.0L);
        const auto fitted = interpolate<4>(values);
        for (int q = 0; q < 5; ++q) c[q][k] = static_cast<float>(fitted[q]);
    }
}

constexpr int kOctaveDegree = OctaveSegments::kDegree;
constexpr int kOctaveParts = OctaveSegments::kPerOctave;

}  // namespace

PowerSegments power_segments(double a, double factor, int low) {
    PowerSegments s;
    s.low = low;
    s.bottom = static_cast<float>(std::ldexp(1.0, low));
    s.top = static_cast<float>(std::ldexp(1.0, low + 16));
    // Sixteen consecutive exponents fill each slot exactly once, though not from slot 0: with low
    // = -9, i = 0 lands in (118 & 15) = 6.
    for (int i = 0; i < 16; ++i)
        s.scale[(127 + low + i) & 15] =
            static_cast<float>(factor * std::exp2(a * static_cast<double>(low + i)));
    const long double power = a;
    fit_segments(s.c, [power](long double m) { return std::pow(m, power); });
    return s;
}

std::vector<double> octave_segment_points(int low, int octaves) {
    std::vector<double> points;
    points.reserve(static_cast<std::size_t>(octaves) * kOctaveParts * (kOctaveDegree + 1));
    for (int e = low; e < low + octaves; ++e)
        for (int k = 0; k < kOctaveParts; ++k)
            for (int j = 0; j <= kOctaveDegree; ++j) {
                // Halving the Chebyshev point fits it to a segment of width 1 around k + 0.5; for
                // k = 0, j = 0, m is about 1 + 0.962 / 16 = 1.060.
                const long double m =
                    1.0L + (k + 0.5L + chebyshev_point<kOctaveDegree>(j) / 2) / kOctaveParts;
                points.push_back(static_cast<double>(std::ldexp(m, e)));
            }
    return points;
}

// Needs four values per segment, so 64 per octave; the length of values is not checked.
OctaveSegments octave_segments(int low, int octaves, std::span<const double> values) {
    OctaveSegments s;
    s.first = (127 + low) * kOctaveParts;
    s.count = octaves * kOctaveParts;
    s.bottom = static_cast<float>(std::ldexp(1.0, low));
    s.top = static_cast<float>(std::ldexp(1.0, low + octaves));
    s.c.resize(static_cast<std::size_t>(s.count) * (kOctaveDegree + 1));
    for (std::size_t i = 0; i < static_cast<std::size_t>(s.count); ++i) {
        long double at[kOctaveDegree + 1];
        for (std::size_t j = 0; j <= kOctaveDegree; ++j)
            at[j] = values[i * (kOctaveDegree + 1) + j];
        const auto fitted = interpolate<kOctaveDegree>(at);
        for (std::size_t q = 0; q <= kOctaveDegree; ++q)
            s.c[(kOctaveDegree + 1) * i + q] = static_cast<float>(fitted[q]);
    }
    return s;
}

LogSegments build_log2_segments() {
    LogSegments s;
    fit_segments(s.c, [](long double m) { return std::log2(m); });
    return s;
}

TransferTables build_transfer_tables() {
    // Folding 1.055^-2.4 into the decode factors spares the pixel loop a division of u by 1.055.
    return {power_segments(1.0 / 2.4, 1.055, -9), power_segments(2.4, std::pow(1.055, -2.4), -5)};
}

UniformPower uniform_power(float exponent) {
    UniformPower u;
    u.exponent = exponent;
    // Any other exponent, NaN included, leaves segments null, which sends power() to vmath.
    if (exponent > 0.0f && exponent <= 4.0f)
        u.segments = std::make_shared<const PowerSegments>(power_segments(exponent, 1.0, -13));
    return u;
}

}  // namespace tervix::engine::color
