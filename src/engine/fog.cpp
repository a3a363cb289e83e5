#include "engine/fog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/op_context.h"
#include "engine/field_kernels.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// floor(v) as a signed 64-bit lattice index: saturating, NaN as 0.
std::int64_t lattice_index(float v) {
    if (std::isnan(v)) return 0;
    const float f = std::floor(v);
    if (f >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    if (f <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

float cell_fraction(float f) {
    if (!(f >= 0.0f)) return 0.0f;
    return f > 1.0f ? 1.0f : f;
}

float lattice_value(std::int64_t i, std::int64_t j) {
    const std::uint64_t s =
        static_cast<std::uint64_t>(i) * 374761393ull + static_cast<std::uint64_t>(j) * 668265263ull;
    const auto z = static_cast<std::uint32_t>((s >> 13) ^ s) * 1274126177u;
    return static_cast<float>((z ^ (z >> 16)) & 65535u) / 65535.0f;
}

}  // namespace

std::array<float, 3> fog_color(float hue, float sat_percent, float level_percent) {
    const float v = srgb_decode_open(std::clamp(level_percent / 100.0f, 0.02f, 0.98f));
    float h = std::fmod(hue, 360.0f);
    if (h < 0.0f) h += 360.0f;
    if (!std::isfinite(h)) h = 0.0f;
    const float x = 1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f);
    std::array<float, 3> pure{};
    switch (static_cast<int>(std::floor(h / 60.0f))) {
        case 0:
            pure = {1.0f, x, 0.0f};
            break;
        case 1:
            pure = {x, 1.0f, 0.0f};
            break;
        case 2:
            pure = {0.0f, 1.0f, x};
            break;
        case 3:
            pure = {0.0f, x, 1.0f};
            break;
        case 4:
            pure = {x, 0.0f, 1.0f};
            break;
        default:
            pure = {1.0f, 0.0f, x};
            break;
    }
    const float sat = sat_percent / 100.0f;
    std::array<float, 3> c{};
    for (std::size_t k = 0; k < 3; ++k) c[k] = v * ((1.0f - sat) + sat * pure[k]);
    return c;
}

FogSetup fog_setup(const graph::ParamMap& params, const OpFrame& frame) {
    FogSetup s;
    s.density = number_param_or(params, "density", 0.0) / 100.0f;
    s.start = number_param_or(params, "start", 0.0) / 100.0f;
    s.exponent = std::pow(10.0f, (number_param_or(params, "falloff", 50.0) - 50.0f) / 50.0f);
    s.texture = number_param_or(params, "texture", 0.0) / 100.0f;
    s.desat = number_param_or(params, "desat", 0.0) / 100.0f;
    s.first_row = frame.first_row;
    const float z = number_param_or(params, "texture_size", 30.0) / 100.0f;
    s.cell = std::max(frame.short_side / (z * 10.0f + 1.5f), 1.0f);
    const float shift = number_param_or(params, "texture_shift", 0.0);
    s.off_x = frame.roi_x * frame.full_width / s.cell + 7.77f * shift;
    s.off_y = frame.roi_y * frame.full_height / s.cell + 3.33f * shift;
    s.color = fog_color(number_param_or(params, "fog_hue", 220.0),
                        number_param_or(params, "fog_sat", 10.0),
                        number_param_or(params, "fog_level", 72.0));
    return s;
}

float fog_value_noise(float u, float v) {
    const std::int64_t i = lattice_index(u);
    const std::int64_t j = lattice_index(v);
    // Far outside the lattice's range (or NaN) the fraction is held to the cell.
    const float fx = cell_fraction(u - static_cast<float>(i));
    const float fy = cell_fraction(v - static_cast<float>(j));
    const float sx = (3.0f - 2.0f * fx) * fx * fx;
    const float sy = (3.0f - 2.0f * fy) * fy * fy;
    // Neighbours wrap like the lattice hash does.
    const auto next = [](std::int64_t a) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + 1u);
    };
    const float top = lattice_value(i, j) + (lattice_value(next(i), j) - lattice_value(i, j)) * sx;
    const float bottom = lattice_value(i, next(j)) +
                         (lattice_value(next(i), next(j)) - lattice_value(i, next(j))) * sx;
    return top + (bottom - top) * sy;
}

float fog_amount(const FogSetup& s, float d, std::uint64_t x, std::uint64_t y) {
    const float t = std::clamp((d - s.start) / std::max(1.0f - s.start, 0.001f), 0.0f, 1.0f);
    float e = 1.0f - std::exp(-3.0f * s.density * std::pow(t, s.exponent));
    if (s.texture > 0.0f) {
        const float u = static_cast<float>(x) / s.cell + s.off_x;
        const float v = static_cast<float>(y + s.first_row) / s.cell + s.off_y;
        const float n =
            (0.5f * fog_value_noise(u, v) + 0.25f * fog_value_noise(2.1f * u, 2.1f * v) +
             0.125f * fog_value_noise(4.41f * u, 4.41f * v)) /
            0.875f;
        e = std::clamp(e * (1.0f + s.texture * (2.0f * n - 1.0f) * 0.85f), 0.0f, 1.0f);
    }
    return e;
}

void fog_pixel(const FogSetup& s, const float* in, float d, std::uint64_t x, std::uint64_t y,
               float* out) {
    const float t = std::clamp((d - s.start) / std::max(1.0f - s.start, 0.001f), 0.0f, 1.0f);
    const float e = fog_amount(s, d, x, y);
    const float lum = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
    for (std::size_t k = 0; k < 3; ++k) {
        const float c = in[k] + s.desat * t * (lum - in[k]);
        out[k] = c + (s.color[k] - c) * e;
    }
    out[3] = in[3];
}

RgbaImage fog_image(const RgbaImage& in, std::span<const float> distance, const FogSetup& setup) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    parallel_for_each_row(in.height, [&](std::uint64_t y) {
        const float* src = in.row(y);
        float* dst = out.row(y);
        const float* d = distance.data() + y * in.width;
        for (std::uint64_t x = 0; x < in.width; ++x)
            fog_pixel(setup, src + 4 * x, d[x], x, y, dst + 4 * x);
    });
    return out;
}

}  // namespace tervix::engine
