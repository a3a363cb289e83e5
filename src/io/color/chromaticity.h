#pragma once
// Matrices from an RGB space described by chromaticities (OpenEXR files) to the working space,
// with Bradford adaptation of the white to D65.

#include <array>
#include <optional>

#include "io/color/icc_profile.h"
#include "io/color/input_color.h"

namespace tervix::io {

// red x, red y, green x, green y, blue x, blue y, white x, white y (CIE 1931 xy).
struct Chromaticities {
    std::array<double, 8> xy{};
};

inline constexpr Chromaticities kRec709Chromaticities{
    {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290}};
inline constexpr std::array<double, 3> kD65WhiteXyz = {0.9504559, 1.0, 1.0890578};
inline constexpr Matrix3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                      0.0367, 0.0389, -0.0685, 1.0296};
inline constexpr Matrix3 kInverseBradford = {
    0.9869929054667123,    -0.14705425642099013, 0.15996265166373122,
    0.43230526972339456,   0.5183602715367776,   0.0492912282128556,
    -0.008528664575177328, 0.04004282165408487,  0.9684866957875501};
inline constexpr std::array<double, 3> kD65ConeResponse = {0.9413791793313069, 1.0404363829787235,
                                                           1.089766595744681};

// RGB -> XYZ with the white mapping to Y = 1; none when the primaries are degenerate.
std::optional<Matrix3> rgb_to_xyz_from_chromaticities(const Chromaticities& c);
inline std::optional<Matrix3> primaries_to_xyz(const Chromaticities& c) {
    return rgb_to_xyz_from_chromaticities(c);
}
// Described RGB -> the working space's RGB: identity for Rec.709, the space's XYZ matrix for XYZ
// primaries, else from_xyz x Bradford(white -> D65) x RGB-to-XYZ; none when degenerate.
std::optional<Matrix3> chromaticities_to_space_matrix(const Chromaticities& c,
                                                      const WorkingSpace& space);
inline std::optional<Matrix3> chromaticities_to_target_matrix(const Chromaticities& c,
                                                              const WorkingSpace& space) {
    return chromaticities_to_space_matrix(c, space);
}

}  // namespace tervix::io
