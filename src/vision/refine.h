// Matte edge refinement: a coarse matte's edge is decided again by the edge-refinement model from
// a trimap (0 sure background, 1 sure foreground, 0.5 unknown). The trimap is an automatic band
// around the coarse edge or the user's painted hints; the unknown region runs once on a scaled
// crop, the band grows where the subject reaches past it, and finishing passes drop detached
// haze. The tiled full-resolution variant is in refine_tiles.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/prepare.h"
#include "vision/session.h"

namespace tervix::vision {

inline constexpr std::uint32_t kRefineLongestSide = 1024;
inline constexpr std::uint32_t kFinishRadius = 4;

struct RefineModel {
    ModelSession session;
};

// Runs the model on one picture: pixels (width x height x 3 display values) and its trimap;
// answers width x height alphas. The program passes run_refine_model; tests pass scripted ones.
using RefineRunner = std::function<VisionResult<FloatPlane>(
    std::span<const float> pixels, std::span<const float> trimap, std::uint32_t width,
    std::uint32_t height)>;

// |t - 0.5| < 0.25
bool trimap_unknown(float t);

VisionResult<RefineModel> load_refine_model(const std::filesystem::path& base,
                                            const ModelSource& source);
// The model at the size padded to multiples of 32 (padding: 0 in every channel); alphas clamped
// to 0..1, the padding cut away.
VisionResult<FloatPlane> run_refine_model(const RefineModel& model, std::span<const float> pixels,
                                          std::span<const float> trimap, std::uint32_t width,
                                          std::uint32_t height);
RefineRunner refine_runner(const RefineModel& model);

// The automatic band of a picture: band = max(0.22 x short side, 48), erosion = max(0.02 x short
// side, 4), growth radius trunc(band / 2), crop margin radius + 16.
struct RefineBand {
    float band = 0;
    float erosion = 0;
    std::uint32_t radius = 0;
    std::uint32_t margin = 0;
};
RefineBand refine_band(std::uint32_t width, std::uint32_t height);

// Automatic refinement: the band trimap, one run, at most two growth passes, the finish.
VisionResult<FloatPlane> refine_matte_edges(const RefineRunner& runner,
                                            std::span<const float> pixels,
                                            std::span<const float> coarse, std::uint32_t width,
                                            std::uint32_t height);
// Refinement of the painted hints (hint > 0.5), reaching `radius` pixels into the background.
VisionResult<FloatPlane> refine_hinted(const RefineRunner& runner, std::span<const float> pixels,
                                       std::span<const float> coarse, std::span<const float> hint,
                                       std::uint32_t width, std::uint32_t height, float radius,
                                       std::uint32_t longest_side);
// The unknown pixels' box grown by `margin`, scaled so that its longer side is at most
// `longest_side`, run once; the unknown pixels take the answer, all others keep the coarse matte.
// No unknown pixel: the coarse matte, without a run.
VisionResult<FloatPlane> refine_unknown_region(const RefineRunner& runner,
                                               std::span<const float> pixels,
                                               std::span<const float> coarse,
                                               std::span<const float> trimap, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t margin,
                                               std::uint32_t longest_side);

// ---- trimaps, distances and finishing ----

std::vector<float> band_trimap(std::span<const float> coarse, std::uint32_t width,
                               std::uint32_t height, float erosion, float band);
std::vector<float> hint_trimap(std::span<const float> coarse, std::span<const float> hint,
                               std::uint32_t width, std::uint32_t height, float radius);
// The 3-4 chamfer distance in pixels: with `inside`, of every pixel to the nearest one below 0.5;
// else to the nearest one at or above 0.5.
std::vector<float> chamfer_distance(std::span<const float> plane, std::uint32_t width,
                                    std::uint32_t height, bool inside);
// Drops refined alpha outside the coarse matte that is neither connected to the subject nor a
// thin structure, by how far it lies from the coarse matte (up to `radius`).
std::vector<float> finish_refined_matte(std::span<const float> refined,
                                        std::span<const float> coarse, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t radius);
// Keeps the refinement only where the hints reached, ramped in from the painted edge, then
// finish_refined_matte with `finish_radius`.
std::vector<float> finish_hinted_matte(std::span<const float> trimap,
                                       std::span<const float> refined,
                                       std::span<const float> coarse, std::span<const float> hint,
                                       std::uint32_t width, std::uint32_t height, float radius,
                                       std::uint32_t finish_radius);

}  // namespace tervix::vision
