#pragma once
// The colour-matrix arithmetic of the develop: the DNG mapping from camera space to CIE XYZ (D50)
// with illuminant interpolation, its conversion to linear sRGB (D65) with rows normalised so that
// white stays white, the comparison of two mappings on a 24-patch colour checker with CIEDE2000,
// Bradford adaptation, the inversions of a ColorMatrix into a camera matrix for three- and
// four-colour sensors, and the test of 6 x 6 (X-Trans) patterns.
//
// Everything is in double precision and built without floating-point contraction (the project's
// flags), so results are the same on every build. An operation gives none instead of a matrix
// when a determinant, row sum or white component is below 1e-12 in magnitude or not finite. Pure
// functions; no shared state.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "rawdec/develop_options.h"
#include "rawdec/frame.h"
#include "rawdec/matrix.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

// Linear sRGB (D65 primaries) to XYZ, and its inverse.
inline constexpr Matrix3 kSrgbToXyz = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                       0.0721750, 0.0193339, 0.1191920, 0.9503041};
inline constexpr Matrix3 kXyzToSrgb = {
    3.240454836021409,   -1.5371388501025753,  -0.498531546868481,
    -0.9692663898756538, 1.8760109288424913,   0.041556082346673524,
    0.05564341960421366, -0.20402585426769815, 1.0572251624579287};
inline constexpr Vector3 kD50White = {0.96422, 1.0, 0.82521};
// kSrgbToXyz applied to (1, 1, 1).
Vector3 d65_white();

// Values below this magnitude count as zero in determinants, row sums and white components.
inline constexpr double kSingular = 1e-12;
// camera_to_srgb's rows must sum to more than this.
inline constexpr double kMinSrgbRowSum = 1e-6;
// The fixed number of passes that settle the white point of camera_to_xyz_d50.
inline constexpr int kWhitePointPasses = 20;
// The colour setup keeps the forward-matrix mapping when it differs from the colour-matrix one
// by at most this mean CIEDE2000 difference.
inline constexpr double kMaxForwardMatrixDifference = 5.0;

// The colour temperature in kelvin of an EXIF LightSource code (1 to 24); 0 for any other code.
double illuminant_temperature(std::uint32_t code);

// ---------------------------------------------------------------------------------------------
// DNG colour
// ---------------------------------------------------------------------------------------------

// The colour tags of a frame in the shape the arithmetic uses: a matrix only when its list holds
// exactly nine values, AnalogBalance only with at least three (the first three).
struct DngColorInputs {
    std::optional<Matrix3> color_matrix1;
    std::optional<Matrix3> color_matrix2;
    std::optional<Matrix3> camera_calibration1;
    std::optional<Matrix3> camera_calibration2;
    std::optional<Matrix3> forward_matrix1;
    std::optional<Matrix3> forward_matrix2;
    std::optional<Vector3> analog_balance;
    std::uint32_t illuminant1 = 0;
    std::uint32_t illuminant2 = 0;
};

DngColorInputs dng_color_inputs(const RawFrame& frame);

// The weight of matrix set 1 for a white point (x, y): McCamy's CCT clamped to 2000..50000 K,
// interpolated in inverse temperature between T1 and T2 and clamped to 0..1.
double illuminant_weight(double x, double y, double t1, double t2);

// Camera to XYZ (D50) for a camera neutral: ColorMatrix1 is needed; the white point is settled in
// exactly 20 passes from D50; with ForwardMatrix1 the forward-matrix mapping, else Bradford from
// the white to D50 times the inverse of the last pass.
std::optional<Matrix3> camera_to_xyz_d50(const DngColorInputs& inputs, const Vector3& neutral);

// White-balanced camera RGB to linear sRGB: XYZ-to-sRGB x Bradford(D50 -> D65) x m x diag(neutral)
// with each row divided by its sum; none when a row sum is not finite or not above 1e-6.
std::optional<Matrix3> camera_to_srgb(const Matrix3& m, const Vector3& neutral);

// The mean CIEDE2000 difference over the 24 reference patches between XYZ (D50) through a and
// through b, both camera to XYZ (D50); none when a is singular.
std::optional<double> mean_patch_difference(const Matrix3& a, const Matrix3& b);

// The colour setup's choice between the colour-matrix mapping and the forward-matrix mapping:
// the forward one when the two differ by at most 5.0 on the patches (mean_patch_difference), else
// the colour-matrix one.
bool forward_mapping_close_enough(std::optional<double> difference);
Matrix3 choose_forward_mapping(const Matrix3& color_matrix_mapping,
                               const std::optional<Matrix3>& forward_mapping);

// ---------------------------------------------------------------------------------------------
// Colour science
// ---------------------------------------------------------------------------------------------

using Lab = std::array<double, 3>;

// CIEDE2000 with kL = kC = kH = 1, hues in degrees.
double ciede2000(const Lab& lab1, const Lab& lab2);
// CIE Lab (D50) and XYZ (D50), the standard formulas with epsilon 216/24389 and kappa 24389/27.
Vector3 lab_to_xyz_d50(const Lab& lab);
Lab xyz_d50_to_lab(const Vector3& xyz);

// inverse Bradford x diag(destination cone response / source cone response) x Bradford.
Matrix3 bradford_adaptation(const Vector3& source_white, const Vector3& destination_white);

// ---------------------------------------------------------------------------------------------
// Matrix arithmetic
// ---------------------------------------------------------------------------------------------

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Matrix3 diagonal(const Vector3& d);
inline constexpr Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// None when the determinant is not finite or below 1e-12 in magnitude.
std::optional<Matrix3> invert(const Matrix3& m);

// ---------------------------------------------------------------------------------------------
// Colour matrices of the develop's other mode, and X-Trans patterns
// ---------------------------------------------------------------------------------------------

// The camera matrix of a ColorMatrix (XYZ to camera): P = C x sRGB-to-XYZ with each row divided
// by its sum s_i; the inverse of P and the multipliers 1 / s_i.
struct CameraMatrix {
    Matrix3 camera_to_rgb{};
    Vector3 multipliers{};
    Vector3 row_sums{};  // s_i
};
std::optional<CameraMatrix> camera_matrix_from_color_matrix(const Matrix3& color_matrix);

// The same for a four-colour sensor's 4 x 3 ColorMatrix (row-major): the pseudo-inverse
// (P^T P)^-1 P^T, 3 x 4 row-major, and four multipliers.
struct CameraMatrix4 {
    std::array<double, 12> camera_to_rgb{};
    std::array<double, 4> multipliers{};
};
std::optional<CameraMatrix4> camera_matrix_from_color_matrix_4(
    const std::array<double, 12>& color_matrix);

// True when the 5 x 5 window around every cell of the 6 x 6 pattern (taken modulo 6) holds red
// (0), green (1) and blue (2).
bool xtrans_windows_complete(const std::array<std::uint8_t, 36>& pattern);

// ---------------------------------------------------------------------------------------------
// White balance and output matrix of the develop
// ---------------------------------------------------------------------------------------------
// A neutral is the camera values of a grey: valid only with exactly three values, all above 0.
// The output space is linear Rec.709 with a D65 white.

// The D65 white of the white-point conversions: x / y, 1, (1 - x - y) / y of (0.3127, 0.3290).
inline constexpr Vector3 kD65WhiteXyz = {0.9504559270516716, 1.0, 1.0890577507598784};

// Among ColorMatrix1..3 with nine values, the one whose illuminant is warmest by the temperature
// table (the earlier on ties), rounded to single precision when more than one matrix is present
// at all; none when no matrix has nine values.
std::optional<Matrix3> matrix_by_temperature(const RawFrame& frame);
// The neutral of the matrix by temperature: (s0 / s1, 1, s2 / s1) of the row sums of camera
// matrix_from_color_matrix; none when that fails or a sum is not above 0.
std::optional<Vector3> matrix_neutral(const RawFrame& frame);
// The D65 white through the matrix of illuminant 21, else 22, 20, 23 (slots 1, 2, 3 for each),
// else through ColorMatrix1 when ColorMatrix2 is absent; divided by its second value, none when
// that is not above 0 or the matrix lacks nine values.
std::optional<Vector3> daylight_neutral(const RawFrame& frame);
// The neutral as given; without one (1, 1, 1) for a maker frame without any colour matrix, else
// none.
std::optional<Vector3> default_neutral(const RawFrame& frame, std::optional<Vector3> neutral);
// The neutral of the as-shot white point (x, y), y > 0, through ColorMatrix1 (nine values, no
// ColorMatrix2), divided by its second value; none when that is not above 0.
std::optional<Vector3> white_xy_neutral(const RawFrame& frame);
// The list as a neutral when it is valid.
std::optional<Vector3> as_neutral(const std::optional<std::vector<double>>& list);

// From white-balanced camera values to the output space for the neutral: the identity for a maker
// frame without colour matrices; else camera_to_xyz_d50 (without forward matrices, refused "no
// usable color matrix"), the forward-matrix mapping when ForwardMatrix1 has nine values, the
// profile has no maps and the two differ by at most 5.0, then camera_to_srgb (refused "a color
// matrix that loses the white").
std::expected<Matrix3, RawdecError> settle_color_matrix(const RawFrame& frame,
                                                        const Vector3& neutral);

// The white balance of the Bayer and X-Trans roads: the multipliers per colour index and the
// output matrix, or the refusals "no AsShotNeutral" and those of settle_color_matrix.
struct DevelopWhiteBalance {
    std::array<float, 4> multipliers{};
    std::array<float, 9> camera_to_output{};
};
std::expected<DevelopWhiteBalance, RawdecError> settle_white_balance(
    const RawFrame& frame, const RawDevelopOptions& options);

// The three-colour road: black table, window, neutral, multipliers, output matrix, white level
// and pixel gains of a frame whose samples carry three colours per pixel. Refusals: "a three-color
// image with a black level", "ActiveArea" (damaged), "no AsShotNeutral", "no stated white
// balance", "no white level" and those of settle_color_matrix.
std::expected<PreparedRaw, RawdecError> check_develop_levels(RawFrame frame,
                                                             const RawDevelopOptions& options);

}  // namespace tervix::rawdec
