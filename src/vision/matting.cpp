/*
 * Estimates a soft alpha matte by running the session on a square, stretched copy of the picture.
 * Loading fixes the side once and keeps it with the session; a run uses it for both the resize and
 * the input shape, so the two agree. Errors from the called steps are handed on unchanged.
 */
#include "vision/matting.h"

#include <utility>

#include "vision/runner.h"

namespace tervix::vision {

std::uint32_t matting_side(const ModelSession& session) {
    if (session.inputs.empty()) return kMattingDefaultSide;
    const ValueInfo& first = session.inputs.front();
    constexpr std::int32_t kTensor = 1;
    if (first.onnx_type != kTensor || first.dims.size() != 4) return kMattingDefaultSide;
    const std::int64_t side = first.dims[2];
    // A zero or negative side falls back to 1024, and so does 1024 x 768; 65536 is the largest
    // side taken.
    if (side <= 0 || side != first.dims[3] || side > (1 << 16)) return kMattingDefaultSide;
    return static_cast<std::uint32_t>(side);
}

VisionResult<MattingModel> load_matting_model(const std::filesystem::path& base,
                                              const ModelSource& source) {
    auto session = open_model_file(base, source, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    // Read before the next line moves the session away.
    const std::uint32_t side = matting_side(*session);
    return MattingModel{std::move(*session), source.id, side};
}

VisionResult<FloatPlane> run_matting_model(const MattingModel& model, std::span<const float> pixels,
                                           std::uint32_t width, std::uint32_t height) {
    require(pixels.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    const std::uint32_t side = model.side;
    const std::vector<float> resized = resize_rgb_hwc(pixels, width, height, side, side);
    auto outputs = run_inputs(
        model.session,
        std::pair{"input_image",
                  model_input_f32({1, 3, side, side}, imagenet_planes(resized, side, side))});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto logits = output_planes(*outputs, "output_image", 2, 3, 1);
    if (!logits) return std::unexpected(std::move(logits.error()));
    const std::uint64_t w = logits->width, h = logits->height;
    // Logits become alphas before the resize, so the blend works on values in 0..1 and stays
    // there.
    const std::vector<float> alpha = sigmoid_values(logits->values);
    return FloatPlane{resize_plane(alpha, w, h, width, height), width, height};
}

}  // namespace tervix::vision
