// Relative depth: one of two depth models turns a photograph into a plane of the photograph's
// size with 0 at the nearest and 1 at the farthest point, and the percentile stretch the depth
// node applies to it. The refinement guided by the photo is in depth_refine.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/prepare.h"
#include "vision/runner.h"
#include "vision/session.h"

namespace tervix::vision {

inline constexpr std::string_view kDepthAnything3Id = "depth_anything_3_mono_large";
// The allowed processing sizes: Depth Anything V2 Small's three, then Depth Anything 3's two.
inline constexpr std::array<std::uint16_t, 5> kDepthSizes = {518, 700, 1036, 504, 1008};

struct DepthModel {
    ModelSession session;
    bool depth_anything_3 = false;  // its answer carries "sky"
};

// The allowed sizes of one model (its range is the first and the last).
std::span<const std::uint16_t> depth_sizes(bool depth_anything_3);
// The allowed size nearest to the request; a tie goes to the smaller.
std::uint16_t snap_depth_input_size(bool depth_anything_3, double requested);
// The run's size: the request clamped to the model's range as the long side, each side rounded
// and raised to a multiple of 14.
WorkingSize depth_working_size(bool depth_anything_3, std::uint64_t width, std::uint64_t height,
                               std::uint16_t requested);
// Bytes one run needs: (base + per token x T + factor x T x T) x 5 / 4, saturating.
std::uint64_t depth_model_memory_estimate(bool depth_anything_3, std::uint64_t width,
                                          std::uint64_t height, std::uint16_t requested);

VisionResult<DepthModel> load_depth_model(const std::filesystem::path& base,
                                          const ModelSource& source);
// pixels: width x height x 3 display values 0..255; answers width x height depths in 0..1.
VisionResult<FloatPlane> run_depth_model(const DepthModel& model, std::span<const float> pixels,
                                         std::uint32_t width, std::uint32_t height,
                                         std::uint16_t requested);

// Low and high fractions clamped to 0..0.5 mark the points (on a 4096-bin histogram) that become
// 0 and 1; both 0 return a copy.
std::vector<float> depth_percentile_stretch(std::span<const float> plane, float low, float high);

}  // namespace tervix::vision
