#include "engine/depth_frame.h"

#include <algorithm>
#include <cmath>

#include "engine/band_state.h"
#include "engine/op_context.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// A region's side: the parameter, raised to at least 1e-4 (NaN: the floor).
float region_side(const graph::ParamMap& params, std::string_view name) {
    const float v = number_param_or(params, name, 1.0);
    return v >= 1e-4f ? v : 1e-4f;
}

}  // namespace

float snap_picture_size(float v) {
    const float r = std::round(v);
    return std::fabs(v - r) <= std::fabs(v) * 1e-5f + 0.001f ? r : v;
}

OpFrame op_frame_geometry(const graph::ParamMap& params, std::uint64_t width,
                          std::uint64_t height) {
    OpFrame f;
    if (const auto band = band_frame_copy()) {
        f.first_row = band->row_offset;
        f.full_width = static_cast<float>(band->width);
        f.full_height = static_cast<float>(band->height);
    } else {
        f.roi_x = number_param_or(params, "roi_x", 0.0);
        f.roi_y = number_param_or(params, "roi_y", 0.0);
        f.roi_w = region_side(params, "roi_w");
        f.roi_h = region_side(params, "roi_h");
        f.full_width = snap_picture_size(static_cast<float>(width) / f.roi_w);
        f.full_height = snap_picture_size(static_cast<float>(height) / f.roi_h);
    }
    f.short_side = std::min(f.full_width, f.full_height);
    return f;
}

std::optional<DepthLevels> read_depth_levels(const graph::ParamMap& params) {
    DepthLevels levels = depth_band_from_params(params);
    if (!levels.on) return std::nullopt;
    return levels;
}

float level_height(float d, const std::optional<DepthLevels>& levels, bool invert) {
    float b = 1.0f - std::clamp(d, 0.0f, 1.0f);
    if (std::isnan(d)) b = 1.0f;
    if (levels) b = levels->weight(b);
    return invert ? 1.0f - b : b;
}

std::vector<float> fog_levels_map(std::span<const float> depth, const DepthLevels& levels) {
    std::vector<float> out(depth.size());
    const std::optional<DepthLevels> l = levels;
    parallel_rows(depth.size(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i)
            out[i] = 1.0f - level_height(depth[i], l, false);
    });
    return out;
}

}  // namespace tervix::engine
