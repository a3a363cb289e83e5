// Lens distortion records of the stitcher: the radial scale a record describes, whether it can be
// applied, whether it stays monotonic out to a frame's corner, and the undistorted position of a
// distorted point. Radii are in units of half the frame's shorter side.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/buffers.h"

namespace tervix::stitch {

struct NoDistortion {
    bool operator==(const NoDistortion&) const = default;
};
// An undistorted point is the distorted point times (1 + k r^2).
struct RadialDistortion {
    double k = 0;
    bool operator==(const RadialDistortion&) const = default;
};
// A named radial model of the lens database ("ptlens", "poly3", "poly5"; compared exactly).
struct ModelDistortion {
    std::string model;
    float a = 0;
    float b = 0;
    float c = 0;
    float radius_scale = 1;
    bool operator==(const ModelDistortion&) const = default;
};
using LensDistortion = std::variant<NoDistortion, RadialDistortion, ModelDistortion>;

// Distorted over undistorted radius at the undistorted normalised radius u.
double distortion_scale_at(const LensDistortion& lens, double u);
// Finite coefficients, a known model name, a positive finite radius scale and scale at 0.5.
bool distortion_model_usable(const LensDistortion& lens);
// The mapped radius keeps growing until it reaches the corner of a width x height frame.
bool lens_profile_monotonic(const LensDistortion& lens, std::uint64_t width, std::uint64_t height);
// The undistorted offset of a distorted offset (x, y) from the frame centre.
std::pair<double, double> undistort_point(const LensDistortion& lens, double x, double y,
                                          std::uint64_t width, std::uint64_t height);
// The frame's record when present, not None, usable and monotonic for the frame's own size.
std::optional<LensDistortion> applicable_lens_profile(
    std::span<const LensDistortion> profiles, std::span<const engine::RgbaImage* const> frames,
    std::uint64_t index);
// True when none of the listed frames has an applicable record.
bool no_applicable_lens_profile(std::span<const std::uint64_t> indices,
                                std::span<const LensDistortion> profiles,
                                std::span<const engine::RgbaImage* const> frames);

}  // namespace tervix::stitch
