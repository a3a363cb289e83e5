// Operations of the geometry family (rows joined by the dispatch; see engine/ops/families.h):
// crop and rotate, perspective and transform.
//
// Crop and rotate works on whole pictures (the banded renderer computes its bands itself, through
// the same geometry: engine/band_source_rows.h). Perspective and transform are band-aware: in a
// band they render only the band's rows of the whole-frame result, from a whole-frame input.
#include <cmath>
#include <fmt/format.h>

#include "engine/band_requirements.h"
#include "engine/crop_geometry.h"
#include "engine/ops/families.h"
#include "engine/parallel.h"
#include "engine/quad.h"
#include "engine/sample.h"

namespace tervix::engine::ops {

namespace {

// ---- crop and rotate ----

// Flip, quarter turns, then rotation, stretch and crop; a node without parameters passes its input.
OpResult crop_rotate(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    if (node.params.empty()) return NodeValue{std::in_place_index<0>, std::move(*in)};
    const graph::ParamMap& p = node.params;
    const float angle = number_param_or(p, "angle", 0.0);
    const float aspect = number_param_or(p, "aspect", 0.0);
    const CropRect crop = crop_param_rect(p);
    const Flips flips = read_flips(p);
    SharedImage img = flip_rgba(std::move(*in), flips.h, flips.v);
    img = turn_rgba_quarters(std::move(img), read_quarter_turns(p));
    return NodeValue{std::in_place_index<0>, rotate_crop_rgba(std::move(img), angle, aspect, crop)};
}

// ---- perspective ----

// The picture's corners moved outward by the corrections (fractions of the frame), then scaled
// about the centre by the zoom factor f.
QuadPlacement perspective_quad(float vertical, float horizontal, float f) {
    const float top = std::fmax(-vertical, 0.0f) / 4.0f;
    const float bottom = std::fmax(vertical, 0.0f) / 4.0f;
    const float left = std::fmax(-horizontal, 0.0f) / 4.0f;
    const float right = std::fmax(horizontal, 0.0f) / 4.0f;
    QuadPlacement q;
    q.corners[0] = {0.5f - f * (0.5f + top), 0.5f - f * (0.5f + left)};
    q.corners[1] = {0.5f + f * (0.5f + top), 0.5f - f * (0.5f + right)};
    q.corners[2] = {0.5f + f * (0.5f + bottom), 0.5f + f * (0.5f + right)};
    q.corners[3] = {0.5f - f * (0.5f + bottom), 0.5f + f * (0.5f + left)};
    return q;
}

OpResult perspective(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float v = number_param_or(node.params, "vertical", 0.0) / 100.0f;
    const float h = number_param_or(node.params, "horizontal", 0.0) / 100.0f;
    const float f = number_param_or(node.params, "zoom", 0.0) / 100.0f * 0.5f + 1.0f;
    if (v == 0.0f && h == 0.0f && f == 1.0f) return NodeValue{std::in_place_index<0>, *in};
    const RgbaImage& src = **in;
    const auto window =
        whole_input_band_window(fmt::format("'{}'", node.id), src.width, src.height);
    if (!window) return std::unexpected(std::move(window.error()));
    return make_image_value(
        warp_rgba_to_quad(src, perspective_quad(v, h, f), window->first, window->rows));
}

// ---- transform ----

struct TransformSettings {
    float move_x = 0.0f;  // pixels
    float move_y = 0.0f;
    float scale = 1.0f;
    float pivot_x = 0.0f;  // pixels
    float pivot_y = 0.0f;
    float cos = 1.0f;
    float sin = 0.0f;
};

// The source of output pixel (i, y): the pivot, move, scale and turn undone.
PointF transform_source(const TransformSettings& t, std::uint64_t i, std::uint64_t y) {
    const float dx = static_cast<float>(i) + 0.5f - t.move_x - t.pivot_x;
    const float dy = static_cast<float>(y) + 0.5f - t.move_y - t.pivot_y;
    return {(t.cos * dx + t.sin * dy) / t.scale + t.pivot_x,
            (t.cos * dy - t.sin * dx) / t.scale + t.pivot_y};
}

OpResult transform(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float move_x = number_param_or(p, "move_x", 0.0);
    const float move_y = number_param_or(p, "move_y", 0.0);
    const float size_param = number_param_or(p, "size", 100.0);
    const float size = size_param > 0.01f ? size_param : 0.01f;
    const float rotate = number_param_or(p, "rotate", 0.0);
    if (rotate == 0.0f && size == 100.0f && move_x == 0.0f && move_y == 0.0f)
        return NodeValue{std::in_place_index<0>, *in};

    const RgbaImage& src = **in;
    const auto window =
        whole_input_band_window(fmt::format("'{}'", node.id), src.width, src.height);
    if (!window) return std::unexpected(std::move(window.error()));
    const auto w = static_cast<float>(src.width);
    const auto h = static_cast<float>(src.height);
    const float theta = rotate * kRadiansPerDegree;
    const TransformSettings t{move_x / 100.0f * w,
                              move_y / 100.0f * h,
                              size / 100.0f,
                              number_param_or(p, "pivot_x", 50.0) / 100.0f * w,
                              number_param_or(p, "pivot_y", 50.0) / 100.0f * h,
                              std::cos(theta),
                              std::sin(theta)};

    RgbaImage out = RgbaImage::create(src.width, window->rows);
    const std::uint64_t width = src.width;
    const std::uint64_t first = window->first;
    parallel_for_each_row(window->rows, [&](std::uint64_t row) {
        float* o = out.row(row);
        for (std::uint64_t x = 0; x < width; ++x) {
            const PointF s = transform_source(t, x, first + row);
            // A source that is not finite (a degenerate setting) is outside the picture.
            if (!std::isfinite(s[0]) || !std::isfinite(s[1])) continue;
            const RgbaPixel v = sample_bilinear(src, s[0], s[1]);
            std::copy(v.begin(), v.end(), o + 4 * x);
        }
    });
    return make_image_value(std::move(out));
}

constexpr OpRow kGeometryRows[] = {
    {"tervix.crop_rotate", crop_rotate},
    {"tervix.perspective", perspective},
    {"tervix.transform", transform},
};

}  // namespace

std::span<const OpRow> geometry_rows() {
    return kGeometryRows;
}

}  // namespace tervix::engine::ops
