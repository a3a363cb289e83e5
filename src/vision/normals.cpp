/*
 * Turns a picture into a map of surface normals: the picture is resized, run as planes together
 * with its token count, and the raw vectors are filtered by the mask and normalised. One
 * working-size rule serves both the run and the memory estimate, so the two stay in step.
 */
#include "vision/normals.h"

#include <cmath>
#include <utility>

#include "vision/prepare.h"

namespace tervix::vision {

WorkingSize normals_working_size(std::uint64_t width, std::uint64_t height) {
    return patch_working_size(width, height, kNormalsLongSide);
}

std::uint64_t normals_memory_estimate(std::uint64_t width, std::uint64_t height) {
    // For 1,000 tokens the sum is 698,966,016 bytes and the result 873,707,520.
    const std::uint64_t tokens = normals_working_size(width, height).tokens();
    return with_a_quarter_more(saturating_add(331'350'016, saturating_mul(367'616, tokens)));
}

VisionResult<NormalsModel> load_normals_model(const std::filesystem::path& base,
                                              const ModelSource& source) {
    auto session = open_model_file(base, source, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    return NormalsModel{std::move(*session)};
}

std::vector<float> normals_from_output(std::span<const float> normal, std::span<const float> mask,
                                       std::size_t count) {
    // Starts at zero, so skipping a pixel is enough to leave it (0, 0, 0).
    std::vector<float> out(3 * count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        if (mask[i] < 0.5f) continue;
        const float x = normal[3 * i], y = normal[3 * i + 1], z = normal[3 * i + 2];
        const float l = std::sqrt(x * x + y * y + z * z);
        // The negated >= also skips a NaN length. (0, 3, 4) has length 5 and gives (0, 0.6, -0.8).
        if (!(l >= 0.5f)) continue;
        out[3 * i] = x / l;
        out[3 * i + 1] = y / l;
        out[3 * i + 2] = -z / l;
    }
    return out;
}

VisionResult<NormalMap> run_normals_model(const NormalsModel& model, std::span<const float> pixels,
                                          std::uint32_t width, std::uint32_t height) {
    require(pixels.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    const WorkingSize size = normals_working_size(width, height);
    const std::vector<float> resized =
        resize_rgb_hwc(pixels, width, height, size.width, size.height);
    // Shapes list height before width, the reverse of the helpers' arguments.
    auto outputs = run_inputs(
        model.session,
        std::pair{"image", model_input_f32({1, 3, size.height, size.width},
                                           unit_planes(resized, size.width, size.height, false))},
        std::pair{"num_tokens", model_input_i64({1}, {static_cast<std::int64_t>(size.tokens())})});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto normal = output_planes(*outputs, "normal", 1, 2, 3);
    if (!normal) return std::unexpected(std::move(normal.error()));
    // Taken from the normals output, and the mask is held to it because one index reads both
    // lists.
    const std::uint64_t count = normal->width * normal->height;
    auto mask = output_at_least(*outputs, "mask", count);
    if (!mask) return std::unexpected(std::move(mask.error()));
    return NormalMap{normals_from_output(normal->values, mask->values, count),
                     static_cast<std::uint32_t>(normal->width),
                     static_cast<std::uint32_t>(normal->height)};
}

}  // namespace tervix::vision
