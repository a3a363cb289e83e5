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
    if (side <= 0 || side != first.dims[3] || side > (1 << 16)) return kMattingDefaultSide;
    return static_cast<std::uint32_t>(side);
}

VisionResult<MattingModel> load_matting_model(const std::filesystem::path& base,
                                              const ModelSource& source) {
    auto session = open_model_file(base, source, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    const std::uint32_t side = matting_side(*session);
    return MattingModel{std::move(*session), source.id, side};
}

VisionResult<FloatPlane> run_matting_model(const MattingModel& model, std::span<const float> pixels,
                                           std::uint32_t width, std::uint32_t height) {
    require(pixels.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    const std::uint32_t side = model.side;
    const std::vector<float> resized = resize_rgb_hwc(pixels, width, height, side, side);
    auto input = model_input_f32({1, 3, side, side}, imagenet_planes(resized, side, side));
    if (!input) return std::unexpected(std::move(input.error()));
    std::vector<NamedInput> inputs;
    inputs.push_back({"input_image", std::move(*input)});
    auto outputs = run_model_session(model.session, std::move(inputs));
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto output = output_f32(*outputs, "output_image");
    if (!output) return std::unexpected(std::move(output.error()));
    auto h = output_dim(*output, "output_image", 2);
    if (!h) return std::unexpected(std::move(h.error()));
    auto w = output_dim(*output, "output_image", 3);
    if (!w) return std::unexpected(std::move(w.error()));
    auto logits = output_at_least(*outputs, "output_image", saturating_mul(*w, *h));
    if (!logits) return std::unexpected(std::move(logits.error()));
    const std::vector<float> alpha = sigmoid_values(logits->values.first(*w * *h));
    return FloatPlane{resize_plane(alpha, *w, *h, width, height), width, height};
}

}  // namespace tervix::vision
