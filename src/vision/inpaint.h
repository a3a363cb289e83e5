// Inpainting: the inpainting model fills a hole of a photograph. A region around the hole is cut,
// run at 512 x 512, scaled back and blended into a copy of the photograph with the hole mask as
// opacity; pixels outside the region are never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/prepare.h"
#include "vision/session.h"

namespace tervix::vision {

inline constexpr float kHoleThreshold = 0.35f;
inline constexpr std::uint32_t kInpaintSide = 512;
inline constexpr std::uint32_t kInpaintLeastMargin = 64;

struct InpaintModel {
    ModelSession session;
};

// The region around the hole (mask values above 0.35), inclusive corners.
struct InpaintCrop {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t width() const { return x1 - x0 + 1; }
    std::uint32_t height() const { return y1 - y0 + 1; }
    bool operator==(const InpaintCrop&) const = default;
};
// The hole's bounds grown by max(64, a third of the hole's extent) per axis, cut to the photo;
// none when no mask value is above 0.35.
std::optional<InpaintCrop> inpaint_crop(std::span<const float> mask, std::uint32_t width,
                                        std::uint32_t height);
// The multiplier of a model answer: 1 when its largest value (NaN skipped) is above 2, else 255.
float inpaint_answer_scale(std::span<const float> answer);

VisionResult<InpaintModel> load_inpaint_model(const std::filesystem::path& base,
                                              const ModelSource& source);
// photo: width x height x 3 display values; mask: width x height values 0..1 (1 replaces). A mask
// without hole answers a copy without running the model.
VisionResult<HwcRgbImage> run_inpaint_model(const InpaintModel& model, std::span<const float> photo,
                                            std::span<const float> mask, std::uint32_t width,
                                            std::uint32_t height);

}  // namespace tervix::vision
