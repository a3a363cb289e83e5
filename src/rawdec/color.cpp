// The colour-matrix arithmetic of the develop. Built without floating-point contraction (the
// project's flags), so every product and sum rounds as written.
#include "rawdec/color.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "rawdec/develop.h"
#include "rawdec/develop_steps.h"
#include "rawdec/helpers.h"

namespace tervix::rawdec {
namespace {

// Row-major, taking XYZ to cone responses. kInverseBradford is stored as literals and not computed
// from this matrix, so the two must change together; otherwise adapting a white to itself would no
// longer give the identity.
constexpr Matrix3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                               0.0367, 0.0389, -0.0685, 1.0296};
constexpr Matrix3 kInverseBradford = {
    0.9869929054667123,    -0.14705425642099013, 0.15996265166373122,
    0.43230526972339456,   0.5183602715367776,   0.0492912282128556,
    -0.008528664575177328, 0.04004282165408487,  0.9684866957875501};

// Kelvin by EXIF LightSource code; index 0 and the codes without a temperature hold 0.
constexpr std::array<double, 25> kIlluminantTemperatures = {
    0,    5500, 4150, 2850, 5500, 0,    0,    0,    0,    5500, 6500, 7500, 6430,
    5000, 4150, 3450, 2940, 2856, 4874, 6774, 5503, 6504, 7504, 5003, 3200};

// The white point every pass of camera_to_xyz_d50 starts from: D50.
constexpr double kStartX = 0.3457;
constexpr double kStartY = 0.3585;
// McCamy's cubic can leave the useful range, even below zero, for chromaticities far from
// daylight. The clamp to these limits keeps 1 / cct finite and positive in illuminant_weight.
constexpr double kMinCct = 2000.0;
constexpr double kMaxCct = 50000.0;

// Both constants are exact fractions, (6/29)^3 and (29/3)^3, so that the cube-root and linear
// branches of the Lab conversions meet at the threshold. Their product is 8, the L* at which the
// luminance branch switches.
constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;

// The 24 patches of a colour checker as CIE Lab (D50), in chart order.
constexpr std::array<Lab, 24> kReferencePatches = {{
    {37.54, 14.37, 14.92},  {64.66, 19.27, 17.5},    {49.32, -3.82, -22.54}, {43.46, -12.74, 22.72},
    {54.94, 9.61, -24.79},  {70.48, -32.26, -0.37},  {62.73, 35.83, 56.5},   {39.43, 10.75, -45.17},
    {50.57, 48.64, 16.67},  {30.1, 22.54, -20.87},   {71.77, -24.13, 58.19}, {71.51, 18.24, 67.37},
    {28.37, 15.42, -49.8},  {54.38, -39.72, 32.27},  {42.43, 51.05, 28.62},  {81.8, 2.67, 80.41},
    {50.63, 51.28, -14.12}, {49.57, -29.71, -28.32}, {95.19, -1.03, 2.93},   {81.29, -0.57, 0.44},
    {66.89, -0.75, -0.06},  {50.76, -0.13, 0.14},    {35.63, -0.46, -0.48},  {20.64, 0.07, -0.46},
}};

// The finiteness test is needed because NaN fails the comparison with kSingular and would pass for
// a usable divisor. Infinity is refused for the same reason.
bool near_zero(double v) {
    return !std::isfinite(v) || std::abs(v) < kSingular;
}

// Overflow or a division by a vanishing value may leave infinity or NaN in a product of otherwise
// accepted matrices. One such element drops the whole matrix, so callers need not test elements.
std::optional<Matrix3> finite_or_none(const Matrix3& m) {
    if (!std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); })) {
        return std::nullopt;
    }
    return m;
}

// The size test also protects the copy, which writes as many values as the list holds into a
// nine-element array. A list of 12 values, as from a four-colour sensor, becomes none and not a
// truncated matrix.
std::optional<Matrix3> nine_values(const std::optional<std::vector<double>>& list) {
    if (!list || list->size() != 9) return std::nullopt;
    Matrix3 m{};
    std::copy(list->begin(), list->end(), m.begin());
    return m;
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

// The hue angle in degrees, 0..360.
double hue_degrees(double b, double a) {
    // A grey has no hue; returning 0 lets ciede2000 add the two hues and get the hue of the
    // coloured one when the other is grey. Below, atan2 gives -180 to 180, so b = -1, a = 0 yields
    // -90 and is returned as 270.
    if (a == 0.0 && b == 0.0) return 0.0;
    const double h = degrees(std::atan2(b, a));
    return h < 0.0 ? h + 360.0 : h;
}

double pow7(double v) {
    const double v2 = v * v;
    return v2 * v2 * v2 * v;
}

}  // namespace

// Comes to about (0.95047, 1.0000001, 1.08883), slightly off kD65WhiteXyz. camera_to_srgb adapts
// to this value because it must agree with the primaries in kSrgbToXyz; the neutral conversions
// use the other.
Vector3 d65_white() {
    return matrix_times_vector(kSrgbToXyz, {1.0, 1.0, 1.0});
}

// 0 is a signal, not a temperature: camera_to_xyz_d50 then skips interpolation, and
// matrix_by_temperature ranks the matrix below those with a known illuminant.
double illuminant_temperature(std::uint32_t code) {
    return code < kIlluminantTemperatures.size() ? kIlluminantTemperatures[code] : 0.0;
}

// A list of the wrong length becomes an absent matrix without an error; the refusal comes later,
// and just where the matrix is indispensable. Slots 0 and 1 are read here, while
// matrix_by_temperature looks at the whole array.
DngColorInputs dng_color_inputs(const RawFrame& frame) {
    DngColorInputs in;
    in.color_matrix1 = nine_values(frame.color_matrices[0]);
    in.color_matrix2 = nine_values(frame.color_matrices[1]);
    in.camera_calibration1 = nine_values(frame.camera_calibrations[0]);
    in.camera_calibration2 = nine_values(frame.camera_calibrations[1]);
    in.forward_matrix1 = nine_values(frame.forward_matrices[0]);
    in.forward_matrix2 = nine_values(frame.forward_matrices[1]);
    if (frame.analog_balance && frame.analog_balance->size() >= 3) {
        const auto& ab = *frame.analog_balance;
        in.analog_balance = Vector3{ab[0], ab[1], ab[2]};
    }
    in.illuminant1 = frame.illuminants[0];
    in.illuminant2 = frame.illuminants[1];
    return in;
}

// Needs t1 and t2 nonzero and different, or the division breaks down; camera_to_xyz_d50 checks
// this first. For D50 the CCT is about 5001 K, so with t1 = 2856 and t2 = 6504 the weight is about
// 0.235. A white of 7000 K would give a negative weight and is clamped to 0, which is set 2 alone.
double illuminant_weight(double x, double y, double t1, double t2) {
    const double n = (x - 0.332) / (0.1858 - y);
    const double cct =
        std::clamp(449.0 * n * n * n + 3525.0 * n * n + 6823.3 * n + 5520.33, kMinCct, kMaxCct);
    const double w = (1.0 / cct - 1.0 / t2) / (1.0 / t1 - 1.0 / t2);
    return std::clamp(w, 0.0, 1.0);
}

std::optional<Matrix3> camera_to_xyz_d50(const DngColorInputs& in, const Vector3& neutral) {
    if (!in.color_matrix1) return std::nullopt;
    const double t1 = illuminant_temperature(in.illuminant1);
    const double t2 = illuminant_temperature(in.illuminant2);
    // Mixing needs two known, different temperatures and a second colour matrix. The same decision
    // then governs the calibration and forward matrices, so the sets cannot be mixed in one place
    // and taken singly in another.
    const bool interpolate = !(t2 <= 0.0 || t1 == t2 || t1 <= 0.0 || !in.color_matrix2);
    // Set 1 alone (weight 1) without interpolation; else set 1 and set 2 mixed by the weight.
    const auto weight = [&](double x, double y) {
        return interpolate ? illuminant_weight(x, y, t1, t2) : 1.0;
    };
    const auto mix = [&](const Matrix3& set1, const std::optional<Matrix3>& set2, double w) {
        // With interpolation on, a missing second matrix still falls back to set 1. This matters
        // for ForwardMatrix2, which may be absent while ColorMatrix2 is present.
        return interpolate && set2 ? mix_matrices(set1, *set2, w) : set1;
    };
    const Matrix3 cc1 = in.camera_calibration1.value_or(kIdentity);
    // Kept as an optional just to fit mix; it holds a value in every case. A missing second
    // calibration therefore counts as the identity and is blended with the first, unlike a missing
    // ForwardMatrix2.
    const std::optional<Matrix3> cc2 = in.camera_calibration2.value_or(kIdentity);
    const Matrix3 ab = in.analog_balance ? diagonal(*in.analog_balance) : kIdentity;

    double x = kStartX;
    double y = kStartY;
    Matrix3 xyz_from_camera{};
    // The white point depends on the matrix, and the matrix on the white point's temperature, so
    // the two are refined in turn. There is no early exit, which keeps the amount of work
    // independent of the input. Without interpolation the weight stays 1 and the later passes
    // repeat the first.
    for (int pass = 0; pass < kWhitePointPasses; ++pass) {
        const double w = weight(x, y);
        // Read from the right: XYZ to the reference camera, then the individual camera's
        // calibration, then the analog gains. The inverse undoes them in the opposite order, so
        // the factors must not be swapped.
        const Matrix3 xyz_to_camera =
            multiply(ab, multiply(mix(cc1, cc2, w), mix(*in.color_matrix1, in.color_matrix2, w)));
        const auto inverse = invert(xyz_to_camera);
        if (!inverse) return std::nullopt;
        const Vector3 xyz = matrix_times_vector(*inverse, neutral);
        const double sum = xyz[0] + xyz[1] + xyz[2];
        // The sum divides the chromaticity below. A neutral that maps to nearly zero XYZ has no
        // white point, and going on would feed NaN into the next weight.
        if (near_zero(sum)) return std::nullopt;
        x = xyz[0] / sum;
        y = xyz[1] / sum;
        xyz_from_camera = *inverse;
    }
    if (in.forward_matrix1) {
        // The weight is taken afresh from the final white point; the w of the last pass belonged
        // to the point before it.
        const double w = weight(x, y);
        const Matrix3 forward = mix(*in.forward_matrix1, in.forward_matrix2, w);
        // Undoes the analog gains and calibration but not the colour matrix. Dividing by r, the
        // neutral in this reference space, then turns the neutral into (1, 1, 1) before the
        // forward matrix is applied, so no Bradford step is needed on this branch.
        const auto reference = invert(multiply(ab, mix(cc1, cc2, w)));
        if (!reference) return std::nullopt;
        const Vector3 r = matrix_times_vector(*reference, neutral);
        if (std::any_of(r.begin(), r.end(), near_zero)) return std::nullopt;
        return finite_or_none(multiply(
            forward, multiply(diagonal({1.0 / r[0], 1.0 / r[1], 1.0 / r[2]}), *reference)));
    }
    // y can vanish although the sum did not, and it is the divisor that scales the white to Y = 1.
    if (near_zero(y)) return std::nullopt;
    const Vector3 white = {x / y, 1.0, (1.0 - x - y) / y};
    return finite_or_none(multiply(bradford_adaptation(white, kD50White), xyz_from_camera));
}

// Input values are already white balanced, so diag(neutral) first returns them to the camera scale
// that m expects. Dividing a row by its sum then makes (1, 1, 1) map to (1, 1, 1), whatever
// rounding or mismatch the chain has left.
std::optional<Matrix3> camera_to_srgb(const Matrix3& m, const Vector3& neutral) {
    Matrix3 c = multiply(multiply(kXyzToSrgb, bradford_adaptation(kD50White, d65_white())),
                         multiply(m, diagonal(neutral)));
    for (std::size_t r = 0; r < 3; ++r) {
        const double sum = c[3 * r] + c[3 * r + 1] + c[3 * r + 2];
        // A negative row sum is refused as well as a tiny one, since dividing by it would flip the
        // signs of the whole row.
        if (!std::isfinite(sum) || !(sum > kMinSrgbRowSum)) return std::nullopt;
        for (std::size_t k = 0; k < 3; ++k) c[3 * r + k] /= sum;
    }
    return c;
}

// The patches' camera values are derived from a, so a is the reference and b the mapping under
// test: with b equal to a the result is zero up to rounding. Swapping the arguments changes which
// camera values are used.
std::optional<double> mean_patch_difference(const Matrix3& a, const Matrix3& b) {
    const auto camera_from_xyz = invert(a);
    if (!camera_from_xyz) return std::nullopt;
    double sum = 0.0;
    for (const Lab& patch : kReferencePatches) {
        // Through the camera's values, each product rounded on its own.
        const Vector3 camera = matrix_times_vector(*camera_from_xyz, lab_to_xyz_d50(patch));
        sum += ciede2000(patch, xyz_d50_to_lab(matrix_times_vector(b, camera)));
    }
    return sum / static_cast<double>(kReferencePatches.size());
}

// An empty difference, from a mapping that could not be inverted, counts as too far apart. So does
// NaN, because the comparison is then false.
bool forward_mapping_close_enough(std::optional<double> difference) {
    return difference && *difference <= kMaxForwardMatrixDifference;
}

Matrix3 choose_forward_mapping(const Matrix3& color_matrix_mapping,
                               const std::optional<Matrix3>& forward_mapping) {
    // The colour-matrix mapping is the fallback in three cases: no forward mapping, no measurable
    // difference, or a difference above the limit.
    if (forward_mapping && forward_mapping_close_enough(
                               mean_patch_difference(color_matrix_mapping, *forward_mapping))) {
        return *forward_mapping;
    }
    return color_matrix_mapping;
}

double ciede2000(const Lab& lab1, const Lab& lab2) {
    const auto [l1, a1, b1] = lab1;
    const auto [l2, a2, b2] = lab2;
    const double c_mean = (std::hypot(a1, b1) + std::hypot(a2, b2)) / 2.0;
    // Stretches a* for weakly coloured pairs: g approaches 0.5 at zero chroma, is about 0.146 at a
    // mean chroma of 25, and falls towards 0 for vivid colours. Chroma and hue below must use the
    // stretched a1p and a2p, not a1 and a2.
    const double g = 0.5 * (1.0 - std::sqrt(pow7(c_mean) / (pow7(c_mean) + pow7(25.0))));
    const double a1p = (1.0 + g) * a1;
    const double a2p = (1.0 + g) * a2;
    const double c1p = std::hypot(a1p, b1);
    const double c2p = std::hypot(a2p, b2);
    const double h1p = hue_degrees(b1, a1p);
    const double h2p = hue_degrees(b2, a2p);
    // When one colour is grey its hue is meaningless, so the hue difference stays 0 and the mean
    // keeps the plain sum, which equals the other colour's hue.
    const bool achromatic = c1p * c2p == 0.0;

    double dhp = 0.0;
    if (!achromatic) {
        // Takes the shorter way round the hue circle. Hues 350 and 10 differ by -340, which
        // becomes +20.
        dhp = h2p - h1p;
        if (dhp > 180.0) {
            dhp -= 360.0;
        } else if (dhp < -180.0) {
            dhp += 360.0;
        }
    }
    const double dlp = l2 - l1;
    const double dcp = c2p - c1p;
    // The sign of the hue difference is kept through the sine. It disappears in the squared term
    // but counts in the last product with rt, as does the sign of dcp, so both differences must
    // run from lab1 to lab2.
    const double dhp_big = 2.0 * std::sqrt(c1p * c2p) * std::sin(radians(dhp / 2.0));

    const double lp_mean = (l1 + l2) / 2.0;
    const double cp_mean = (c1p + c2p) / 2.0;
    double hp_mean = h1p + h2p;
    if (!achromatic) {
        // The mean has to lie on the shorter arc too. For 350 and 10 the distance is 340 and the
        // sum 360, so the last branch gives 0; a plain average would give 180, the opposite hue.
        if (std::abs(h1p - h2p) <= 180.0) {
            hp_mean = (h1p + h2p) / 2.0;
        } else if (h1p + h2p < 360.0) {
            hp_mean = (h1p + h2p + 360.0) / 2.0;
        } else {
            hp_mean = (h1p + h2p - 360.0) / 2.0;
        }
    }
    const double t = 1.0 - 0.17 * std::cos(radians(hp_mean - 30.0)) +
                     0.24 * std::cos(radians(2.0 * hp_mean)) +
                     0.32 * std::cos(radians(3.0 * hp_mean + 6.0)) -
                     0.20 * std::cos(radians(4.0 * hp_mean - 63.0));
    // A bell curve centred on hue 275, in the blues. Together with rc it makes rt matter for
    // saturated blues and fade to almost nothing elsewhere.
    const double d_theta = 30.0 * std::exp(-std::pow((hp_mean - 275.0) / 25.0, 2.0));
    const double rc = 2.0 * std::sqrt(pow7(cp_mean) / (pow7(cp_mean) + pow7(25.0)));
    const double l50 = (lp_mean - 50.0) * (lp_mean - 50.0);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * cp_mean;
    const double sh = 1.0 + 0.015 * cp_mean * t;
    const double rt = -std::sin(radians(2.0 * d_theta)) * rc;
    const double l_term = dlp / sl;
    const double c_term = dcp / sc;
    const double h_term = dhp_big / sh;
    // rt is zero or negative near the blues, so the last product may lower or raise the sum,
    // depending on whether the chroma and hue differences share a sign.
    return std::sqrt(l_term * l_term + c_term * c_term + h_term * h_term + rt * c_term * h_term);
}

Vector3 lab_to_xyz_d50(const Lab& lab) {
    const auto [l, a, b] = lab;
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const auto inverse_f = [](double f) {
        const double f3 = f * f * f;
        return f3 > kLabEpsilon ? f3 : (116.0 * f - 16.0) / kLabKappa;
    };
    // Luminance is tested on L* itself, against 8, while X and Z are tested on the cubed value.
    // For L* = 50, fy is about 0.569 and yr about 0.184.
    const double yr = l > kLabKappa * kLabEpsilon ? fy * fy * fy : l / kLabKappa;
    return {inverse_f(fx) * kD50White[0], yr * kD50White[1], inverse_f(fz) * kD50White[2]};
}

Lab xyz_d50_to_lab(const Vector3& xyz) {
    const auto f = [](double t) {
        // The linear branch avoids the steep slope of the cube root near black and also takes
        // negative values, which a mapping under test can produce. At the D50 white all three
        // ratios are 1, giving Lab (100, 0, 0).
        return t > kLabEpsilon ? std::cbrt(t) : (kLabKappa * t + 16.0) / 116.0;
    };
    const double fx = f(xyz[0] / kD50White[0]);
    const double fy = f(xyz[1] / kD50White[1]);
    const double fz = f(xyz[2] / kD50White[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Scales in cone space, so source_white lands on destination_white up to rounding. A zero source
// cone response is not caught here; it yields non-finite elements, which camera_to_xyz_d50 turns
// into none through finite_or_none.
Matrix3 bradford_adaptation(const Vector3& source_white, const Vector3& destination_white) {
    const Vector3 s = matrix_times_vector(kBradford, source_white);
    const Vector3 d = matrix_times_vector(kBradford, destination_white);
    return multiply(kInverseBradford,
                    multiply(diagonal({d[0] / s[0], d[1] / s[1], d[2] / s[2]}), kBradford));
}

// Row-major, and the product applies b first, then a. The result is built in a separate matrix, so
// assigning it back to an operand is fine.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 out{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        }
    }
    return out;
}

Matrix3 diagonal(const Vector3& d) {
    return {d[0], 0.0, 0.0, 0.0, d[1], 0.0, 0.0, 0.0, d[2]};
}

// Divides the adjugate by the determinant. c00, c01 and c02 are the cofactors of the first row;
// they serve the determinant and then fill the first column of the inverse, because the adjugate
// is the transposed cofactor matrix.
std::optional<Matrix3> invert(const Matrix3& m) {
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (near_zero(det)) return std::nullopt;
    return Matrix3{c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
                   c01 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                   c02 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

// A row sum is one channel's response to sRGB white. Sums of 0.5, 1.0 and 0.8 give multipliers 2,
// 1 and 1.25, and the inverse of the divided matrix keeps (1, 1, 1) in place. Negative sums pass
// here; matrix_neutral rejects them itself.
std::optional<CameraMatrix> camera_matrix_from_color_matrix(const Matrix3& color_matrix) {
    Matrix3 p = multiply(color_matrix, kSrgbToXyz);
    CameraMatrix out;
    for (std::size_t r = 0; r < 3; ++r) {
        const double sum = p[3 * r] + p[3 * r + 1] + p[3 * r + 2];
        if (near_zero(sum)) return std::nullopt;
        for (std::size_t k = 0; k < 3; ++k) p[3 * r + k] /= sum;
        out.multipliers[r] = 1.0 / sum;
        out.row_sums[r] = sum;
    }
    const auto inverse = invert(p);
    if (!inverse) return std::nullopt;
    out.camera_to_rgb = *inverse;
    return out;
}

std::optional<CameraMatrix4> camera_matrix_from_color_matrix_4(
    const std::array<double, 12>& color_matrix) {
    std::array<double, 12> p{};  // 4 x 3: the camera's responses to the sRGB primaries
    CameraMatrix4 out;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            p[3 * r + c] = color_matrix[3 * r] * kSrgbToXyz[c] +
                           color_matrix[3 * r + 1] * kSrgbToXyz[3 + c] +
                           color_matrix[3 * r + 2] * kSrgbToXyz[6 + c];
        }
        const double sum = p[3 * r] + p[3 * r + 1] + p[3 * r + 2];
        if (near_zero(sum)) return std::nullopt;
        for (std::size_t k = 0; k < 3; ++k) p[3 * r + k] /= sum;
        out.multipliers[r] = 1.0 / sum;
    }
    // Four camera channels against three primaries leave P without an ordinary inverse, so the
    // least-squares one is built from this 3 x 3 product. It must start at zero because the loop
    // accumulates into it. It is singular when the columns of P are linearly dependent.
    Matrix3 normal{};  // P^T P
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 4; ++k) normal[3 * i + j] += p[3 * k + i] * p[3 * k + j];
        }
    }
    const auto inverse = invert(normal);
    if (!inverse) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            // Row i of the inverse times row k of P, which is column k of its transpose. The
            // output stride is 4, one entry per camera channel, while p keeps a stride of 3.
            out.camera_to_rgb[4 * i + k] = (*inverse)[3 * i] * p[3 * k] +
                                           (*inverse)[3 * i + 1] * p[3 * k + 1] +
                                           (*inverse)[3 * i + 2] * p[3 * k + 2];
        }
    }
    return out;
}

bool xtrans_windows_complete(const std::array<std::uint8_t, 36>& pattern) {
    for (std::size_t row = 0; row < 6; ++row) {
        for (std::size_t col = 0; col < 6; ++col) {
            std::array<bool, 3> seen{};
            for (std::size_t dr = 0; dr < 5; ++dr) {
                for (std::size_t dc = 0; dc < 5; ++dc) {
                    // Adding 4 modulo 6 is the same as subtracting 2 but keeps the unsigned index
                    // from wrapping below zero: for row 0 the window visits rows 4, 5, 0, 1, 2.
                    const std::uint8_t color =
                        pattern[((row + 4 + dr) % 6) * 6 + (col + 4 + dc) % 6];
                    // Values of 3 and above are skipped, which also keeps the index inside seen; a
                    // window made up of them counts as incomplete.
                    if (color < 3) seen[color] = true;
                }
            }
            if (!seen[0] || !seen[1] || !seen[2]) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// White balance and output matrix of the develop
// ---------------------------------------------------------------------------------------------

namespace {

// The illuminant codes of daylight, in the order the D65 neutral looks for them: D65, D75, D55,
// D50.
constexpr std::array<std::uint32_t, 4> kDaylightIlluminants = {21, 22, 20, 23};
// Black levels of three-colour frames are capped at the sample range.
constexpr double kMaxThreeColorBlack = 65535.0;

// The trip through float drops the extra digits of the double, so results derived from the matrix
// differ slightly from those of the unrounded one.
Matrix3 round_to_single(Matrix3 m) {
    for (double& v : m) v = static_cast<double>(static_cast<float>(v));
    return m;
}

bool any_color_matrix(const RawFrame& frame) {
    return std::any_of(frame.color_matrices.begin(), frame.color_matrices.end(),
                       [](const auto& m) { return m.has_value(); });
}

// n / n1 when n1 is above 0.
std::optional<Vector3> normalised_neutral(const Vector3& n) {
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // The first and third values are not tested here; callers check the whole neutral with
    // valid_neutral.
    if (!(n[1] > 0.0)) return std::nullopt;
    const std::vector<double> out = normalise_to_second(n);
    return Vector3{out[0], out[1], out[2]};
}

bool all_zero(std::span<const double> values) {
    // An empty list counts as zero, so a frame without black deltas passes the same tests as one
    // whose deltas are all 0.
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// The three-colour road's black table: zeros when every level and delta is 0; else three levels
// for a three-sample LinearRaw Plain frame of one or three levels, repeat 1 x 1 and zero deltas.
std::expected<std::vector<std::uint32_t>, RawdecError> three_color_black(const RawFrame& f) {
    if (all_zero(f.black_levels) && all_zero(f.black_deltas_h) && all_zero(f.black_deltas_v)) {
        return std::vector<std::uint32_t>{0, 0, 0};
    }
    const bool readable = f.samples_per_pixel == 3 && f.photometric == kPhotometricLinearRaw &&
                          std::holds_alternative<coding::Plain>(f.coding) && f.black_rows == 1 &&
                          f.black_cols == 1 &&
                          (f.black_levels.size() == 1 || f.black_levels.size() == 3) &&
                          all_zero(f.black_deltas_h) && all_zero(f.black_deltas_v);
    // Reached just for frames with a nonzero level or delta. Refusing an unsupported layout avoids
    // developing the image with the wrong black.
    if (!readable) return fail_not_here("a three-color image with a black level");
    const auto levels = three_channel_black_levels(f.black_levels);
    return std::vector<std::uint32_t>(levels.begin(), levels.end());
}

// The three-colour road's neutral and whether it came from the camera's own white (the second
// branch: camera_wb on).
struct ThreeColorNeutral {
    std::optional<Vector3> neutral;
    bool as_shot = false;
};

// as_shot tells check_develop_levels whether the frame's stated white may replace the multipliers.
// With camera_wb off it stays false, so a stated white is ignored even if the frame has one.
ThreeColorNeutral three_color_neutral(const RawFrame& f, const RawDevelopOptions& options) {
    if (!options.camera_wb) {
        const auto n = is_dng_format(f.format) ? matrix_neutral(f) : std::nullopt;
        return {n.value_or(Vector3{1.0, 1.0, 1.0}), false};
    }
    // Presence decides, not validity: a malformed AsShotNeutral gives an empty neutral and leads
    // to a refusal, without trying the white point instead.
    if (f.as_shot_neutral) return {as_neutral(f.as_shot_neutral), true};
    return {white_xy_neutral(f), true};
}

}  // namespace

std::optional<Matrix3> matrix_by_temperature(const RawFrame& frame) {
    std::optional<std::size_t> chosen;
    double warmest = 0.0;
    std::size_t present = 0;
    for (std::size_t i = 0; i < frame.color_matrices.size(); ++i) {
        const auto& m = frame.color_matrices[i];
        if (!m) continue;
        // Counts matrices before their length is checked, so a second matrix of the wrong size
        // cannot be chosen but still causes the rounding at the end.
        ++present;
        if (m->size() != 9) continue;
        const double t = illuminant_temperature(frame.illuminants[i]);
        // The test on chosen lets a matrix with unknown illuminant, temperature 0, win when
        // nothing better follows. With illuminants 17 and 21 the temperatures are 2856 and 6504,
        // so the second slot is taken.
        if (!chosen || t > warmest) {
            chosen = i;
            warmest = t;
        }
    }
    if (!chosen) return std::nullopt;
    Matrix3 m{};
    std::copy(frame.color_matrices[*chosen]->begin(), frame.color_matrices[*chosen]->end(),
              m.begin());
    return present > 1 ? round_to_single(m) : m;
}

std::optional<Vector3> matrix_neutral(const RawFrame& frame) {
    const auto m = matrix_by_temperature(frame);
    if (!m) return std::nullopt;
    const auto camera = camera_matrix_from_color_matrix(*m);
    if (!camera) return std::nullopt;
    const Vector3& s = camera->row_sums;
    // The neutral must be positive in all channels because multipliers are later derived from it;
    // the test also excludes NaN. Sums of 0.4, 0.8 and 0.6 give the neutral (0.5, 1, 0.75).
    if (!(s[0] > 0.0 && s[1] > 0.0 && s[2] > 0.0)) return std::nullopt;
    return Vector3{s[0] / s[1], 1.0, s[2] / s[1]};
}

std::optional<Vector3> daylight_neutral(const RawFrame& frame) {
    std::optional<std::size_t> index;
    // The outer loop runs over the codes, so the preferred illuminant wins whatever slot it sits
    // in. With 23 in slot 0 and 21 in slot 1, slot 1 is used.
    for (const std::uint32_t code : kDaylightIlluminants) {
        const auto* hit = std::find(frame.illuminants.begin(), frame.illuminants.end(), code);
        if (hit != frame.illuminants.end()) {
            index = static_cast<std::size_t>(hit - frame.illuminants.begin());
            break;
        }
    }
    if (!index && frame.color_matrices[0] && !frame.color_matrices[1]) index = 0;
    if (!index) return std::nullopt;
    // The search is not resumed when the matching slot has no usable matrix; the result is then
    // none.
    const auto m = nine_values(frame.color_matrices[*index]);
    if (!m) return std::nullopt;
    return normalised_neutral(matrix_times_vector(*m, kD65WhiteXyz));
}

std::optional<Vector3> default_neutral(const RawFrame& frame, std::optional<Vector3> neutral) {
    if (neutral) return neutral;
    // The same condition makes settle_color_matrix return the identity, so such a frame passes
    // through with neither balance nor colour conversion. The two tests must stay in step.
    if (!is_dng_format(frame.format) && !any_color_matrix(frame)) return Vector3{1.0, 1.0, 1.0};
    return std::nullopt;
}

std::optional<Vector3> white_xy_neutral(const RawFrame& frame) {
    // With a second colour matrix the neutral would depend on an interpolation weight that is not
    // computed here, so just the single-matrix case is answered.
    if (!frame.as_shot_white_xy || frame.color_matrices[1]) return std::nullopt;
    const auto [x, y] = *frame.as_shot_white_xy;
    const auto m = nine_values(frame.color_matrices[0]);
    if (!(y > 0.0) || !m) return std::nullopt;
    return normalised_neutral(matrix_times_vector(*m, {x / y, 1.0, (1.0 - x - y) / y}));
}

std::optional<Vector3> as_neutral(const std::optional<std::vector<double>>& list) {
    // The validity test comes first because the indexing below relies on exactly three values.
    if (!list || !develop_steps::valid_neutral(*list)) return std::nullopt;
    return Vector3{(*list)[0], (*list)[1], (*list)[2]};
}

std::expected<Matrix3, RawdecError> settle_color_matrix(const RawFrame& frame,
                                                        const Vector3& neutral) {
    if (!is_dng_format(frame.format) && !any_color_matrix(frame)) return kIdentity;
    DngColorInputs inputs = dng_color_inputs(frame);
    const std::optional<Matrix3> forward1 = inputs.forward_matrix1;
    const std::optional<Matrix3> forward2 = inputs.forward_matrix2;
    // The first call must run without forward matrices to yield the pure colour-matrix mapping,
    // which serves as both the reference and the fallback. The saved copies are put back below for
    // the second call.
    inputs.forward_matrix1.reset();
    inputs.forward_matrix2.reset();
    const auto plain = camera_to_xyz_d50(inputs, neutral);
    if (!plain) return fail_not_here("no usable color matrix");
    Matrix3 chosen = *plain;
    if (forward1 && !frame.has_profile_maps) {
        inputs.forward_matrix1 = forward1;
        inputs.forward_matrix2 = forward2;
        // The second call may return none; choose_forward_mapping then keeps the plain mapping, so
        // a bad forward matrix does not refuse the frame.
        chosen = choose_forward_mapping(*plain, camera_to_xyz_d50(inputs, neutral));
    }
    const auto output = camera_to_srgb(chosen, neutral);
    if (!output) return fail_not_here("a color matrix that loses the white");
    return *output;
}

std::expected<DevelopWhiteBalance, RawdecError> settle_white_balance(
    const RawFrame& frame, const RawDevelopOptions& options) {
    std::optional<Vector3> neutral;
    if (!options.camera_wb) {
        neutral = matrix_neutral(frame).value_or(Vector3{1.0, 1.0, 1.0});
    } else if (frame.as_shot_neutral) {
        neutral = as_neutral(frame.as_shot_neutral);
    } else if (!frame.stated_white) {
        neutral = default_neutral(frame, daylight_neutral(frame));
    }
    // Checked again here because daylight_neutral guarantees just its second value to be positive;
    // a matrix with negative rows can still make the others unusable.
    if (!neutral || !develop_steps::valid_neutral(*neutral)) {
        return fail_not_here("no AsShotNeutral");
    }
    DevelopWhiteBalance out;
    // A stated white replaces the multipliers alone. The output matrix below is still settled from
    // the neutral.
    out.multipliers = options.camera_wb && frame.stated_white
                          ? *frame.stated_white
                          : develop_steps::multipliers_from_neutral(*neutral);
    const auto matrix = settle_color_matrix(frame, *neutral);
    if (!matrix) return std::unexpected(matrix.error());
    out.camera_to_output = develop_steps::to_f32(*matrix);
    return out;
}

std::expected<PreparedRaw, RawdecError> check_develop_levels(RawFrame frame,
                                                             const RawDevelopOptions& options) {
    // Computed before the frame is moved into p, since the parameter must not be read afterwards.
    // From there on the code goes through f, which refers to the moved frame.
    auto black = three_color_black(frame);
    if (!black) return std::unexpected(black.error());
    PreparedRaw p;
    p.frame = std::move(frame);
    p.options = options;
    const RawFrame& f = p.frame;
    if (auto window = develop_steps::set_window_to_active_area(p); !window) {
        return std::unexpected(window.error());
    }
    const ThreeColorNeutral n = three_color_neutral(f, options);
    if (!n.neutral || !develop_steps::valid_neutral(*n.neutral)) {
        return fail_not_here("no AsShotNeutral");
    }
    if (n.as_shot && f.stated_white) {
        // Taken over unchanged, while the neutral is still needed for the output matrix further
        // down.
        p.wb_multipliers = *f.stated_white;
    } else if (is_dng_format(f.format) || !n.as_shot) {
        // A DNG's neutral, or the balance asked for instead of the camera's (a maker frame's
        // matrix neutral, or none).
        p.wb_multipliers = develop_steps::multipliers_from_neutral(*n.neutral);
    } else {
        // A non-DNG frame asked for its camera balance must state it; the neutral alone is not
        // accepted as a substitute.
        return fail_not_here("no stated white balance");
    }
    const auto matrix = settle_color_matrix(f, *n.neutral);
    if (!matrix) return std::unexpected(matrix.error());
    p.camera_to_output = develop_steps::to_f32(*matrix);
    // For this compression the white level is fixed and settle_white_level is not consulted, so a
    // level given by the frame has no effect on it.
    if (f.compression == develop_steps::kCompressionLossyJpeg) {
        p.white_level = 65535;
    } else {
        const auto white = settle_white_level(f);
        if (!white) return std::unexpected(white.error());
        p.white_level = *white;
    }
    if (is_dng_format(f.format)) p.pixel_gains = collect_pixel_corrections(f.opcode_list3);
    p.black_table = std::move(*black);
    // One row of three columns, so the black table is read as one level per colour and not as a
    // spatial mosaic.
    p.black_pattern_rows = 1;
    p.black_pattern_cols = 3;
    p.bayer_colors = 0x02010100;  // red, green / green, blue
    p.piece_threads = 1;
    p.flip = flip_from_orientation(f.orientation);
    return p;
}

}  // namespace tervix::rawdec
