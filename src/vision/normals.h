// Surface normals: the normal model estimates a unit normal per pixel at its own output size (the
// caller resamples); pixels it marks as not covered, or whose vector is too short, hold (0, 0, 0).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/runner.h"
#include "vision/session.h"

namespace tervix::vision {

inline constexpr std::uint32_t kNormalsLongSide = 588;

struct NormalsModel {
    ModelSession session;
};

// Three floats (x, y, z) per pixel, row-major, at the model's output size.
struct NormalMap {
    std::vector<float> normals;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The long side becomes 588; each side rounded and raised to a multiple of 14.
WorkingSize normals_working_size(std::uint64_t width, std::uint64_t height);
// (331,350,016 + 367,616 x tokens) x 5 / 4 bytes, saturating.
std::uint64_t normals_memory_estimate(std::uint64_t width, std::uint64_t height);

VisionResult<NormalsModel> load_normals_model(const std::filesystem::path& base,
                                              const ModelSource& source);
// pixels: width x height x 3 display values 0..255.
VisionResult<NormalMap> run_normals_model(const NormalsModel& model, std::span<const float> pixels,
                                          std::uint32_t width, std::uint32_t height);

// `count` pixels: a mask below 0.5 or a vector shorter than 0.5 gives (0, 0, 0), else the unit
// vector with its third component's sign changed.
std::vector<float> normals_from_output(std::span<const float> normal, std::span<const float> mask,
                                       std::size_t count);

}  // namespace tervix::vision
