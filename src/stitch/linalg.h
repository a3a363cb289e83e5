// Small dense linear algebra and rotation helpers of the stitcher, all in 64-bit floats.
// Pure functions; nothing shared is touched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tervix::stitch {

// A 3 x 3 matrix, row-major (m0 m1 m2 / m3 m4 m5 / m6 m7 m8).
using Mat3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

inline constexpr Mat3 kIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Solves A x = b (A n x n row-major, consumed) by Gaussian elimination with partial pivoting.
// Nothing when a pivot is below 1e-12 in magnitude or the solution is not finite.
std::optional<std::vector<double>> solve_linear_system(std::uint64_t n, std::vector<double> a,
                                                       std::vector<double> b);

struct SymmetricEigen3 {
    Vec3 values;   // ascending
    Mat3 vectors;  // column c is the unit eigenvector of values[c]
};
// Jacobi rotations of a symmetric 3 x 3 matrix (at most 64 sweeps of one rotation).
SymmetricEigen3 symmetric_eigen3(const Mat3& m);

// Logarithm of a rotation: axis times angle (0 .. pi).
Vec3 rotation_to_axis_angle(const Mat3& r);
// Exponential of a rotation vector; the identity when its length is below 1e-12.
Mat3 axis_angle_to_rotation(const Vec3& v);

// ---- 3 x 3 helpers ----
Mat3 mul3(const Mat3& a, const Mat3& b);
Mat3 transpose3(const Mat3& a);
double det3(const Mat3& a);
// Adjugate over determinant; nothing when |det| < min_det.
std::optional<Mat3> invert3(const Mat3& a, double min_det);
Vec3 apply3(const Mat3& m, const Vec3& v);

}  // namespace tervix::stitch
