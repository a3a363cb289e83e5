#include "engine/input_plane.h"

#include <algorithm>
#include <cmath>

#include "engine/band_state.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Source values of an image (red channel) or a mask.
struct PlaneSource {
    const float* data = nullptr;
    std::uint64_t stride = 1;  // floats per pixel
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    // A value that is not a number reads as 0, so that it cannot spread to the neighbours that
    // interpolate with it at weight 0.
    float at(std::uint64_t x, std::uint64_t y) const {
        const float v = data[(y * width + x) * stride];
        return std::isnan(v) ? 0.0f : v;
    }
};

PlaneSource source_of(const NodeValue& value) {
    if (const SharedImage* img = as_image(value))
        return {(*img)->data.data(), 4, (*img)->width, (*img)->height};
    const MaskPlane& mask = **as_mask(value);
    return {mask.data.data(), 1, mask.width, mask.height};
}

// The placement of the output in the plane's frame (the caller's record is updated for the band
// mapping).
PlaneFrame placement_for(std::uint64_t out_width, std::uint64_t out_height, PlaneFrame& frame) {
    if (frame.given) return frame;
    const auto band = band_frame_copy();
    if (band && band->whole_side_planes && out_width == band->width && out_height == band->rows) {
        frame.offset_x = 0;
        frame.offset_y = -static_cast<std::int64_t>(band->row_offset);
        frame.frame_width = out_width;
        frame.frame_height = band->height;
        return frame;
    }
    PlaneFrame stretched;
    stretched.frame_width = out_width;
    stretched.frame_height = out_height;
    return stretched;
}

}  // namespace

std::optional<std::vector<float>> read_input_plane(const GatheredInputs& inputs,
                                                   std::string_view name, std::uint64_t out_width,
                                                   std::uint64_t out_height, PlaneFrame& frame) {
    const InputEntry* entry = find_input(inputs, name);
    if (!entry) return std::nullopt;
    const PlaneSource src = source_of(entry->value);
    if (src.width == 0 || src.height == 0) return std::nullopt;

    const PlaneFrame at = placement_for(out_width, out_height, frame);
    const auto fw = static_cast<float>(std::max<std::uint64_t>(at.frame_width, 1));
    const auto fh = static_cast<float>(std::max<std::uint64_t>(at.frame_height, 1));
    const auto sw = static_cast<float>(src.width);
    const auto sh = static_cast<float>(src.height);
    const float max_u = sw - 1.0f;
    const float max_v = sh - 1.0f;

    std::vector<float> plane(out_width * out_height);
    parallel_for_each_row(out_height, [&](std::uint64_t y) {
        const float fy = static_cast<float>(static_cast<std::int64_t>(y) - at.offset_y);
        const float v = std::clamp((fy + 0.5f) * sh / fh - 0.5f, 0.0f, max_v);
        const auto y0 = static_cast<std::uint64_t>(v);
        const std::uint64_t y1 = std::min(y0 + 1, src.height - 1);
        const float wy = v - static_cast<float>(y0);
        float* out = plane.data() + y * out_width;
        for (std::uint64_t x = 0; x < out_width; ++x) {
            const float fx = static_cast<float>(static_cast<std::int64_t>(x) - at.offset_x);
            const float u = std::clamp((fx + 0.5f) * sw / fw - 0.5f, 0.0f, max_u);
            const auto x0 = static_cast<std::uint64_t>(u);
            const std::uint64_t x1 = std::min(x0 + 1, src.width - 1);
            const float wx = u - static_cast<float>(x0);
            const float top = src.at(x0, y0) + wx * (src.at(x1, y0) - src.at(x0, y0));
            const float bottom = src.at(x0, y1) + wx * (src.at(x1, y1) - src.at(x0, y1));
            out[x] = clamp01(top + wy * (bottom - top));
        }
    });
    return plane;
}

}  // namespace tervix::engine
