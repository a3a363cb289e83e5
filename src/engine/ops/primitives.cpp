// Operations of the primitives family (rows joined by the dispatch; see engine/ops/families.h):
// the colour bend, which pushes the colours near a source point of the hue and saturation plane
// toward a destination point, keeping each pixel's luma.
#include <algorithm>
#include <cmath>

#include "engine/op_context.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/primitives.h"

namespace tervix::engine {

namespace {

constexpr float kToRadians = 0.017453292f;
constexpr float kPrimitiveDegreesPerRadian = 57.29578f;

}  // namespace

// Hue is an angle in degrees and saturation a radius, so each point becomes Cartesian and dx, dy
// hold the offset from source to destination. With src_hue 0, dst_hue 90 and both saturations 0.5,
// the source is (0.5, 0) and the offset (-0.5, 0.5).
ColorBend color_bend_settings(const graph::ParamMap& p) {
    ColorBend s;
    s.amount = std::clamp(number_param_or(p, "amount", 100.0) / 100.0f, 0.0f, 1.0f);
    // The lower bound matters because color_bend_pixel divides by falloff.
    s.falloff = std::max(number_param_or(p, "falloff", 1.0 / 3.0), 0.0001f);
    const float src_hue = number_param_or(p, "src_hue", 0.0) * kToRadians;
    const float src_sat = number_param_or(p, "src_sat", 0.5);
    const float dst_hue = number_param_or(p, "dst_hue", 0.0) * kToRadians;
    const float dst_sat = number_param_or(p, "dst_sat", 0.5);
    s.sx = src_sat * std::cos(src_hue);
    s.sy = src_sat * std::sin(src_hue);
    s.dx = dst_sat * std::cos(dst_hue) - s.sx;
    s.dy = dst_sat * std::sin(dst_hue) - s.sy;
    return s;
}

// With default hues and saturations the two points coincide, so the offset is zero and the node
// changes nothing at any amount.
bool color_bend_is_identity(const ColorBend& s) {
    return s.amount == 0.0f || (std::fabs(s.dx) < 0.000001f && std::fabs(s.dy) < 0.000001f);
}

RgbaPixel color_bend_pixel(const ColorBend& s, RgbaPixel px) {
    const float r = px[0], g = px[1], b = px[2];
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    // The negated test also catches a NaN luma; such pixels, like black or negative-luma ones,
    // come back untouched.
    if (!(y > 0.0f)) return px;
    // HSV hue and saturation; NaN channels are left out of the maximum and minimum.
    float mx = -INFINITY, mn = INFINITY;
    for (const float c : {r, g, b})
        if (!std::isnan(c)) mx = std::max(mx, c), mn = std::min(mn, c);
    float hue = 0.0f, sat = 0.0f;
    // Near-black and grey pixels keep hue and saturation 0, which avoids dividing by zero and puts
    // them at the plane's origin, where a bend can still reach them.
    if (!(mx < 0.000001f) && !(mx - mn < 0.000001f)) {
        const float d = mx - mn;
        sat = d / mx;
        float h6;
        if (mx == r)
            h6 = std::fmod((g - b) / d, 6.0f);
        else if (mx == g)
            h6 = (b - r) / d + 2.0f;
        else
            h6 = (r - g) / d + 4.0f;
        hue = std::fmod(h6 * 60.0f, 360.0f);
        // fmod keeps the sign: (1, 0, 0.5) gives h6 = -0.5, then -30, which wraps to 330.
        if (hue < 0.0f) hue += 360.0f;
    }
    const float px_x = sat * std::cos(hue * kToRadians), px_y = sat * std::sin(hue * kToRadians);
    const float dist = std::min(std::hypot(px_x - s.sx, px_y - s.sy) / s.falloff, 1.0f);
    // Smooth weight: 1 at the source point, 0.5 at half the falloff, 0 from the falloff outward.
    const float k = 1.0f - dist * dist * (3.0f - 2.0f * dist);
    if (!(k > 0.0f)) return px;
    const float qx = px_x + s.dx * (k * s.amount), qy = px_y + s.dy * (k * s.amount);
    float h2 = std::fmod(std::atan2(qy, qx) * kPrimitiveDegreesPerRadian, 360.0f);
    if (h2 < 0.0f) h2 += 360.0f;
    // Capping saturation at 1 keeps the rebuilt channels from going negative.
    const float n = std::min(std::hypot(qx, qy), 1.0f);
    const float h6 = h2 / 60.0f;
    const float x = 1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f);
    float c[3];
    switch (static_cast<int>(h6)) {
        case 0:
            c[0] = 1, c[1] = x, c[2] = 0;
            break;
        case 1:
            c[0] = x, c[1] = 1, c[2] = 0;
            break;
        case 2:
            c[0] = 0, c[1] = 1, c[2] = x;
            break;
        case 3:
            c[0] = 0, c[1] = x, c[2] = 1;
            break;
        case 4:
            c[0] = x, c[1] = 0, c[2] = 1;
            break;
        // Also takes h6 = 6, reachable when a tiny negative angle plus 360 rounds to 360; x is
        // then 0, giving the same red as case 0.
        default:
            c[0] = 1, c[1] = 0, c[2] = x;
            break;
    }
    // Blends from white to the pure hue: red at n = 0.5 becomes (1, 0.5, 0.5).
    for (float& v : c) v = 1.0f + (v - 1.0f) * n;
    const float y2 = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    // Scaling restores the original luma. Results are not clamped, so a saturated blue with luma
    // 0.5 reaches about 6.9.
    const float gain = y / std::max(y2, 0.000001f);
    return {c[0] * gain, c[1] * gain, c[2] * gain, px[3]};
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult op_color_bend(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const ColorBend s = color_bend_settings(node.params);
    // An identity bend hands the input image on without visiting its pixels.
    if (color_bend_is_identity(s)) return NodeValue{std::in_place_index<0>, std::move(*in)};
    return make_image_value(map_pixels(**in, s, color_bend_pixel));
}

constexpr OpRow kPrimitivesRows[] = {
    {"tervix.color_bend", op_color_bend},
};

}  // namespace

std::span<const OpRow> primitives_rows() {
    return kPrimitivesRows;
}

}  // namespace tervix::engine::ops
