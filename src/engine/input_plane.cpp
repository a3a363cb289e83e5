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
    static float value(float v) { return std::isnan(v) ? 0.0f : v; }
    const float* row(std::uint64_t y) const { return data + y * width * stride; }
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

std::optional<InputPlaneRows> input_plane_rows(const GatheredInputs& inputs, std::string_view name,
                                               std::uint64_t out_width, std::uint64_t out_height,
                                               PlaneFrame& frame) {
    const InputEntry* entry = find_input(inputs, name);
    if (!entry) return std::nullopt;
    const PlaneSource src = source_of(entry->value);
    if (src.width == 0 || src.height == 0) return std::nullopt;

    InputPlaneRows rows;
    rows.data = src.data;
    rows.stride = src.stride;
    rows.src_width = src.width;
    rows.src_height = src.height;
    rows.out_width = out_width;
    rows.out_height = out_height;
    rows.at = placement_for(out_width, out_height, frame);
    const auto fw = static_cast<float>(std::max<std::uint64_t>(rows.at.frame_width, 1));
    const auto sw = static_cast<float>(src.width);
    const float max_u = sw - 1.0f;

    // The columns read are the same in every row: their offsets and weights are found once.
    rows.columns.resize(out_width);
    for (std::uint64_t x = 0; x < out_width; ++x) {
        const float fx = static_cast<float>(static_cast<std::int64_t>(x) - rows.at.offset_x);
        const float u = std::clamp((fx + 0.5f) * sw / fw - 0.5f, 0.0f, max_u);
        const auto x0 = static_cast<std::uint64_t>(u);
        const std::uint64_t x1 = std::min(x0 + 1, src.width - 1);
        rows.columns[x] = {x0 * src.stride, x1 * src.stride, u - static_cast<float>(x0)};
    }

    // A mask read column for column (the usual side plane) has each column's neighbour in the
    // next value: that stretch of columns reads contiguous values, a loop the compiler vectorises.
    if (src.stride == 1)
        while (rows.straight < out_width && rows.columns[rows.straight].at0 == rows.straight &&
               rows.columns[rows.straight].at1 == rows.straight + 1)
            ++rows.straight;
    rows.weights.resize(rows.straight);
    for (std::uint64_t x = 0; x < rows.straight; ++x) rows.weights[x] = rows.columns[x].weight;
    return rows;
}

void read_input_plane_row(const InputPlaneRows& rows, std::uint64_t y, float* out) {
    const PlaneSource src{rows.data, rows.stride, rows.src_width, rows.src_height};
    const auto fh = static_cast<float>(std::max<std::uint64_t>(rows.at.frame_height, 1));
    const auto sh = static_cast<float>(src.height);
    const float max_v = sh - 1.0f;
    const float fy = static_cast<float>(static_cast<std::int64_t>(y) - rows.at.offset_y);
    const float v = std::clamp((fy + 0.5f) * sh / fh - 0.5f, 0.0f, max_v);
    const auto y0 = static_cast<std::uint64_t>(v);
    const std::uint64_t y1 = std::min(y0 + 1, src.height - 1);
    const float wy = v - static_cast<float>(y0);
    const float* row0 = src.row(y0);
    const float* row1 = src.row(y1);
    const float* weights = rows.weights.data();
    const std::uint64_t straight = rows.straight;
    for (std::uint64_t x = 0; x < straight; ++x) {
        const float a0 = PlaneSource::value(row0[x]);
        const float a1 = PlaneSource::value(row0[x + 1]);
        const float b0 = PlaneSource::value(row1[x]);
        const float b1 = PlaneSource::value(row1[x + 1]);
        const float top = a0 + weights[x] * (a1 - a0);
        const float bottom = b0 + weights[x] * (b1 - b0);
        out[x] = clamp01(top + wy * (bottom - top));
    }
    for (std::uint64_t x = straight; x < rows.out_width; ++x) {
        const InputPlaneRows::Column& c = rows.columns[x];
        const float a0 = PlaneSource::value(row0[c.at0]);
        const float a1 = PlaneSource::value(row0[c.at1]);
        const float b0 = PlaneSource::value(row1[c.at0]);
        const float b1 = PlaneSource::value(row1[c.at1]);
        const float top = a0 + c.weight * (a1 - a0);
        const float bottom = b0 + c.weight * (b1 - b0);
        out[x] = clamp01(top + wy * (bottom - top));
    }
}

std::vector<float> input_plane_values(const InputPlaneRows& rows) {
    std::vector<float> plane(rows.out_width * rows.out_height);
    parallel_for_each_row(rows.out_height, [&](std::uint64_t y) {
        read_input_plane_row(rows, y, plane.data() + y * rows.out_width);
    });
    return plane;
}

std::optional<std::vector<float>> read_input_plane(const GatheredInputs& inputs,
                                                   std::string_view name, std::uint64_t out_width,
                                                   std::uint64_t out_height, PlaneFrame& frame) {
    const std::optional<InputPlaneRows> rows =
        input_plane_rows(inputs, name, out_width, out_height, frame);
    if (!rows) return std::nullopt;
    return input_plane_values(*rows);
}

}  // namespace tervix::engine
