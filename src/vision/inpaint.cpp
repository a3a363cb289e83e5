#include "vision/inpaint.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "vision/runner.h"

namespace tervix::vision {

std::optional<InpaintCrop> inpaint_crop(std::span<const float> mask, std::uint32_t width,
                                        std::uint32_t height) {
    require(mask.size() == std::size_t{width} * height, kSinglePlaneExpected);
    std::uint32_t min_x = width, max_x = 0, min_y = height, max_y = 0;
    bool any = false;
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* row = mask.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (!(row[x] > kHoleThreshold)) continue;
            any = true;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }
    if (!any) return std::nullopt;
    const std::uint32_t mx = std::min(std::max(kInpaintLeastMargin, (max_x - min_x) / 3), width);
    const std::uint32_t my = std::min(std::max(kInpaintLeastMargin, (max_y - min_y) / 3), height);
    return InpaintCrop{
        min_x > mx ? min_x - mx : 0, min_y > my ? min_y - my : 0,
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{max_x} + mx, width - 1)),
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{max_y} + my, height - 1))};
}

float inpaint_answer_scale(std::span<const float> answer) {
    float largest = 0.0f;
    for (const float v : answer)
        if (v > largest) largest = v;
    return largest > 2.0f ? 1.0f : 255.0f;
}

VisionResult<InpaintModel> load_inpaint_model(const std::filesystem::path& base,
                                              const ModelSource& source) {
    auto session = open_model_file(base, source, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    return InpaintModel{std::move(*session)};
}

VisionResult<HwcRgbImage> run_inpaint_model(const InpaintModel& model, std::span<const float> photo,
                                            std::span<const float> mask, std::uint32_t width,
                                            std::uint32_t height) {
    require(photo.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    HwcRgbImage result{std::vector<float>(photo.begin(), photo.end()), width, height};
    const std::optional<InpaintCrop> crop = inpaint_crop(mask, width, height);
    if (!crop) return result;
    const std::uint32_t cw = crop->width(), ch = crop->height();
    const CroppedPair cut = crop_rgb_and_plane(photo, mask, width, crop->x0, crop->y0, cw, ch);
    const std::vector<float> small = resize_rgb_hwc(cut.pixels, cw, ch, kInpaintSide, kInpaintSide);
    std::vector<float> hole = resize_plane(cut.plane, cw, ch, kInpaintSide, kInpaintSide);
    for (float& v : hole) v = v > kHoleThreshold ? 1.0f : 0.0f;
    auto outputs = run_inputs(
        model.session,
        std::pair{"image", model_input_f32({1, 3, kInpaintSide, kInpaintSide},
                                           unit_planes(small, kInpaintSide, kInpaintSide, true))},
        std::pair{"mask", model_input_f32({1, 1, kInpaintSide, kInpaintSide}, std::move(hole))});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto answer = output_planes(*outputs, "output", 2, 3, 3);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const std::uint64_t plane = answer->width * answer->height;
    const std::span<const float> planes = answer->values;
    const float scale = inpaint_answer_scale(planes);
    std::vector<float> filled(3 * plane);
    for (std::uint64_t i = 0; i < plane; ++i)
        for (std::uint64_t c = 0; c < 3; ++c)
            filled[3 * i + c] = std::clamp(planes[c * plane + i] * scale, 0.0f, 255.0f);
    const std::vector<float> back = resize_rgb_hwc(filled, answer->width, answer->height, cw, ch);
    for (std::uint32_t y = 0; y < ch; ++y) {
        for (std::uint32_t x = 0; x < cw; ++x) {
            const std::size_t at = std::size_t{crop->y0 + y} * width + crop->x0 + x;
            const float m = std::clamp(mask[at], 0.0f, 1.0f);
            if (!(m > 0.0f)) continue;
            for (std::size_t c = 0; c < 3; ++c) {
                const float a = back[(std::size_t{y} * cw + x) * 3 + c];
                result.pixels[at * 3 + c] = a * m + photo[at * 3 + c] * (1.0f - m);
            }
        }
    }
    return result;
}

}  // namespace tervix::vision
