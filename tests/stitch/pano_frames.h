// Overlapping frames with a known camera, cut from one real photograph: the photograph is taken as
// a pinhole picture of known focal length, and each frame is what a camera at the same centre,
// turned by a known yaw, pitch and roll, sees of it, with its own exposure gain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/buffers.h"
#include "stitch/linalg.h"

namespace tervix::stitch::testing {

// The upright 3024 x 4032 photograph and its focal length (3060 px at full size).
inline constexpr double kSourceFocal = 3060.0;
std::filesystem::path source_photo_path();
std::filesystem::path other_photo_path();

struct PinholeSource {
    engine::RgbaImage picture;
    double focal = 0;  // in the picture's pixels
};
// The photograph fitted to long_side (0 keeps the full size) with its focal scaled to match.
PinholeSource load_source(std::uint64_t long_side);

struct FrameView {
    double yaw_deg = 0;
    double pitch_deg = 0;
    double roll_deg = 0;
    double gain = 1;
    // Radial lens distortion of the frame: the undistorted offset of an observed offset p from the
    // frame centre is p (1 + k rho^2), rho in units of half the frame's shorter side.
    double radial_k = 0;
};
// World-to-camera rotation Rz(roll) Rx(pitch) Ry(yaw), rows the camera axes in world coordinates.
Mat3 view_rotation(const FrameView& view);
// The frame of width x height a camera of `focal` px turned by `view` sees of the source; points
// outside the source are black.
engine::RgbaImage render_frame(const PinholeSource& source, std::uint64_t width,
                               std::uint64_t height, double focal, const FrameView& view);
// The angle in degrees of the rotation a * b^T.
double rotation_angle_deg(const Mat3& a, const Mat3& b);

}  // namespace tervix::stitch::testing
