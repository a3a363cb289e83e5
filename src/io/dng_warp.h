#pragma once
// DNG lens warp parameters: the WarpRectilinear opcode of the main image's OpcodeList3, turned into
// the frame of the displayed (oriented) picture, for a distortion correction run after decoding.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervix::io {

// One colour plane's coefficients: radial kr0..kr3 and tangential kt0, kt1.
struct WarpPlane {
    double kr0 = 1.0;
    double kr1 = 0.0;
    double kr2 = 0.0;
    double kr3 = 0.0;
    double kt0 = 0.0;
    double kt1 = 0.0;
    bool operator==(const WarpPlane&) const = default;
};

// 1 to 4 planes and the optical centre relative to the picture's width and height; all finite and
// in the displayed orientation.
struct WarpRectilinear {
    std::vector<WarpPlane> planes;
    double cx = 0.5;
    double cy = 0.5;
    bool operator==(const WarpRectilinear&) const = default;
};

// The warp of the largest main image (depth-first over IFD0 and two SubIFD levels, ties keep the
// first), or none: no such opcode, a malformed one, identity planes or bytes that are no TIFF.
std::optional<WarpRectilinear> read_dng_warp_rectilinear(std::span<const std::uint8_t> bytes);

// The centre and tangential coefficients turned by a TIFF orientation (1..8; others as 1).
WarpRectilinear orient_warp(WarpRectilinear warp, std::uint16_t orientation);

inline constexpr std::size_t kWarpMaxDirectories = 64;
inline constexpr std::uint32_t kWarpMaxSubIfdDepth = 2;
inline constexpr std::uint32_t kWarpMaxPlanes = 4;

}  // namespace tervix::io
