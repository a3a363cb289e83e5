/*
 * Turns eight xy coordinates into a 3x3 matrix from the described RGB to a working space. Two
 * shortcuts, for Rec.709 and for XYZ primaries, are tried first; otherwise the white is adapted to
 * D65 between the RGB-to-XYZ matrix and the space's own. Matrices are row-major and act on column
 * vectors.
 */
#include "io/color/chromaticity.h"

#include <cmath>

namespace tervix::io {

namespace {

constexpr double kDegenerateDeterminant = 1e-12;
constexpr double kRec709Tolerance = 0.002;
constexpr double kWhiteTolerance = 0.001;

// XYZ of a white at Y = 1: (0.3127, 0.3290) gives about (0.9505, 1, 1.0891). A y of zero, below
// zero or NaN falls back to D65 instead of dividing by it.
std::array<double, 3> white_xyz(double x, double y) {
    if (!std::isfinite(x) || !(y > 0.0)) return kD65WhiteXyz;
    return {x / y, 1.0, (1.0 - x - y) / y};
}

bool near(double a, double b, double tolerance) {
    return std::abs(a - b) < tolerance;
}

}  // namespace

std::optional<Matrix3> rgb_to_xyz_from_chromaticities(const Chromaticities& c) {
    const auto& v = c.xy;
    // Columns (x, y, z) of red, green and blue.
    const Matrix3 p = {
        v[0], v[2], v[4], v[1], v[3], v[5], 1 - v[0] - v[1], 1 - v[2] - v[3], 1 - v[4] - v[5]};
    const double det = p[0] * (p[4] * p[8] - p[5] * p[7]) - p[1] * (p[3] * p[8] - p[5] * p[6]) +
                       p[2] * (p[3] * p[7] - p[4] * p[6]);
    // Primaries on one line give a determinant near 0, where Rec.709 gives about 0.224. The
    // negated form also refuses NaN.
    if (!(std::abs(det) >= kDegenerateDeterminant)) return std::nullopt;
    const Matrix3 inverse = {(p[4] * p[8] - p[5] * p[7]) / det, (p[2] * p[7] - p[1] * p[8]) / det,
                             (p[1] * p[5] - p[2] * p[4]) / det, (p[5] * p[6] - p[3] * p[8]) / det,
                             (p[0] * p[8] - p[2] * p[6]) / det, (p[2] * p[3] - p[0] * p[5]) / det,
                             (p[3] * p[7] - p[4] * p[6]) / det, (p[1] * p[6] - p[0] * p[7]) / det,
                             (p[0] * p[4] - p[1] * p[3]) / det};
    // Solves p x s = white, so that RGB (1, 1, 1) lands on the white once each column is scaled by
    // its s.
    const auto w = white_xyz(v[6], v[7]);
    std::array<double, 3> s{};
    for (int r = 0; r < 3; ++r)
        s[r] = inverse[r * 3] * w[0] + inverse[r * 3 + 1] * w[1] + inverse[r * 3 + 2] * w[2];
    Matrix3 out = p;
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) out[r * 3 + col] *= s[col];
    }
    return out;
}

std::optional<Matrix3> chromaticities_to_space_matrix(const Chromaticities& c,
                                                      const WorkingSpace& space) {
    const auto& v = c.xy;
    bool rec709 = true;
    for (int i = 0; i < 8; ++i)
        rec709 = rec709 && near(v[i], kRec709Chromaticities.xy[i], kRec709Tolerance);
    if (rec709) return kIdentityMatrix3;
    // The white is not compared here, so XYZ data gets no adaptation whatever white it states.
    if (near(v[0], 1, kRec709Tolerance) && near(v[1], 0, kRec709Tolerance) &&
        near(v[2], 0, kRec709Tolerance) && near(v[3], 1, kRec709Tolerance) &&
        near(v[4], 0, kRec709Tolerance) && near(v[5], 0, kRec709Tolerance)) {
        return space.from_xyz;
    }
    Matrix3 adaptation = kIdentityMatrix3;
    if (!(near(v[6], 0.3127, kWhiteTolerance) && near(v[7], 0.3290, kWhiteTolerance))) {
        const auto w = white_xyz(v[6], v[7]);
        Matrix3 scale{};
        for (int r = 0; r < 3; ++r) {
            const double cone =
                kBradford[r * 3] * w[0] + kBradford[r * 3 + 1] * w[1] + kBradford[r * 3 + 2] * w[2];
            // A diagonal gain per cone, D65 over the file's white, which carries that white onto
            // D65.
            scale[r * 3 + r] = kD65ConeResponse[r] / cone;
        }
        adaptation = multiply(kInverseBradford, multiply(scale, kBradford));
    }
    const auto m = rgb_to_xyz_from_chromaticities(c);
    if (!m) return std::nullopt;
    // Applied right to left: RGB to XYZ, white to D65, then XYZ to the space.
    return multiply(space.from_xyz, multiply(adaptation, *m));
}

}  // namespace tervix::io
