// Subject matting: one pass of the matting model separates the main subject from the background
// and answers a soft matte (alpha 0..1) at the photograph's size. The photograph is stretched to
// the model's square side, which is read from the model's first input when loading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/prepare.h"
#include "vision/session.h"

namespace tervix::vision {

inline constexpr std::uint32_t kMattingDefaultSide = 1024;

struct MattingModel {
    ModelSession session;
    std::string id;  // the catalogue id, so that a holder can tell which model it holds
    std::uint32_t side = kMattingDefaultSide;
};

// The square side a session asks for: dims[2] of its first input when that is a four-dimensional
// tensor with dims[2] == dims[3] > 0, else 1024 (a free, non-square or missing input).
std::uint32_t matting_side(const ModelSession& session);
// Opens the session on the record's first file.
VisionResult<MattingModel> load_matting_model(const std::filesystem::path& base,
                                              const ModelSource& source);
// pixels: width x height x 3 display values 0..255; answers width x height alphas.
VisionResult<FloatPlane> run_matting_model(const MattingModel& model, std::span<const float> pixels,
                                           std::uint32_t width, std::uint32_t height);

}  // namespace tervix::vision
