#pragma once
// Validation of embedded ICC profiles: matrix/TRC RGB profiles with a D50 connection space are
// accepted (and, for grey pixels, grey profiles with a tone curve); everything else is refused with
// a fixed text and the pixels are read as sRGB.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervix::io {

using Matrix3 = std::array<double, 9>;  // row by row; takes a column vector

inline constexpr Matrix3 kIdentityMatrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// The D50 white of the profile connection space (XYZ).
inline constexpr std::array<double, 3> kD50 = {0.9642, 1.0, 0.8249};

// One channel's tone curve.
struct IccCurve {
    enum class Kind : std::uint8_t { Identity, Gamma, Table, Parametric };
    Kind kind = Kind::Identity;
    double gamma = 1.0;               // Gamma
    std::vector<double> table;        // Table: >= 2 samples in 0..1, non-decreasing
    std::uint16_t function_type = 0;  // Parametric: ICC function type 0..4
    std::array<double, 7> params{};   // g, a, b, c, d, e, f (unused ones 0)
};

// An accepted profile: the three curves and the RGB -> XYZ (D50) matrix whose columns are the
// rXYZ, gXYZ and bXYZ tags. A grey profile's one curve (kTRC) is each of the three, and its
// pixels, grey in every channel, stay neutral: no matrix is applied.
struct IccProfile {
    std::array<IccCurve, 3> curves;
    Matrix3 matrix{};
    bool grey = false;
};

// Refusal texts, in the order the checks run.
inline constexpr const char* kIccMalformed = "malformed ICC profile";
inline constexpr const char* kIccNonRgb = "non-RGB ICC profile";
inline constexpr const char* kIccConnectionSpace = "unsupported ICC connection space";
inline constexpr const char* kIccVersion = "unsupported ICC version";
inline constexpr const char* kIccTagTable = "invalid ICC tag table";
inline constexpr const char* kIccTagExtent = "invalid ICC tag extent";
inline constexpr const char* kIccDuplicateTag = "duplicate ICC tag";
inline constexpr const char* kIccLutBased = "LUT-based ICC profile";
inline constexpr const char* kIccMissingPrimaries = "missing ICC primaries";
inline constexpr const char* kIccInvalidPrimaries = "invalid ICC primaries";
inline constexpr const char* kIccIlluminant = "unsupported ICC PCS illuminant";
inline constexpr const char* kIccTransferCurve = "invalid ICC transfer curve";

// The accepted profile or one of the refusal texts above. Reads only inside the bytes.
std::expected<IccProfile, std::string> validate_icc_profile(std::span<const std::uint8_t> bytes);
// A grey profile of grey pixels: the checks of validate_icc_profile with the colour space "GRAY"
// (else "non-RGB ICC profile"), the connection space, the version, the tag table and the
// illuminant, and a kTRC tag accepted by parse_icc_curve (else "invalid ICC transfer curve").
std::expected<IccProfile, std::string> validate_grey_icc_profile(
    std::span<const std::uint8_t> bytes);
inline std::expected<IccProfile, std::string> validate_input_icc_profile(
    std::span<const std::uint8_t> bytes) {
    return validate_icc_profile(bytes);
}

// A "curv" or "para" tag, or nothing when it is unreadable or fails the sampled-shape checks.
std::optional<IccCurve> parse_icc_curve(std::span<const std::uint8_t> tag);
inline std::optional<IccCurve> read_icc_tone_curve(std::span<const std::uint8_t> tag) {
    return parse_icc_curve(tag);
}

// The curve's value at x, in 64-bit floats.
double eval_icc_curve(const IccCurve& curve, double x);

// The tag table of a profile that passed the structural checks: signature -> tag bytes.
using IccTagTable = std::map<std::string, std::span<const std::uint8_t>>;
// rTRC, gTRC, bTRC parsed in this order; an absent tag gives an absent curve.
std::array<std::optional<IccCurve>, 3> read_icc_trc_tags(const IccTagTable& tags);
// True when any of the nine primaries values has a magnitude above 8 (NaN does not count).
bool icc_has_extreme_value(const Matrix3& primaries);

}  // namespace tervix::io
