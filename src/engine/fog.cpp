#include "engine/fog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/field_kernels.h"
#include "engine/op_context.h"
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

namespace {

float fog_distance_share(const FogSetup& s, float d) {
    return std::clamp((d - s.start) / std::max(1.0f - s.start, 0.001f), 0.0f, 1.0f);
}

// The amount at share t of the distance past the start.
float fog_amount_at(const FogSetup& s, float t, std::uint64_t x, std::uint64_t y) {
    const float shaped = s.exponent == 1.0f ? t : std::pow(t, s.exponent);
    float e = 1.0f - std::exp(-3.0f * s.density * shaped);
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

}  // namespace

float fog_amount(const FogSetup& s, float d, std::uint64_t x, std::uint64_t y) {
    return fog_amount_at(s, fog_distance_share(s, d), x, y);
}

void fog_pixel(const FogSetup& s, const float* in, float d, std::uint64_t x, std::uint64_t y,
               float* out) {
    const float t = fog_distance_share(s, d);
    const float e = fog_amount_at(s, t, x, y);
    const float lum = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
    for (std::size_t k = 0; k < 3; ++k) {
        const float c = in[k] + s.desat * t * (lum - in[k]);
        out[k] = c + (s.color[k] - c) * e;
    }
    out[3] = in[3];
}

namespace {

// One octave's lattice values along one row: the two lattice rows around the row's v, for the
// lattice columns its u values cover. Pixels blend them exactly as fog_value_noise does.
struct OctaveRow {
    float scale = 1.0f;
    std::int64_t i0 = 0;
    std::vector<float> top;
    std::vector<float> bottom;
    float sy = 0.0f;
    bool cached = false;
    float v = 0.0f;

    void prepare(float row_v, float u_first, float u_last) {
        v = scale * row_v;
        const std::int64_t j = lattice_index(v);
        sy = cell_fraction(v - static_cast<float>(j));
        sy = (3.0f - 2.0f * sy) * sy * sy;
        const std::int64_t a = lattice_index(scale * u_first);
        const std::int64_t b = lattice_index(scale * u_last);
        cached = b >= a && b - a < (1 << 20);
        if (!cached) return;
        i0 = a;
        const auto n = static_cast<std::size_t>(b - a) + 2;
        top.resize(n);
        bottom.resize(n);
        const auto jn = static_cast<std::int64_t>(static_cast<std::uint64_t>(j) + 1u);
        for (std::size_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + k);
            top[k] = lattice_value(i, j);
            bottom[k] = lattice_value(i, jn);
        }
    }

    float at(float u) const {
        const float us = scale * u;
        if (!cached) return fog_value_noise(us, v);
        const std::int64_t i = lattice_index(us);
        const auto k = static_cast<std::size_t>(i - i0);
        const float fx = cell_fraction(us - static_cast<float>(i));
        const float sx = (3.0f - 2.0f * fx) * fx * fx;
        const float t = top[k] + (top[k + 1] - top[k]) * sx;
        const float b = bottom[k] + (bottom[k + 1] - bottom[k]) * sx;
        return t + (b - t) * sy;
    }
};

}  // namespace

RgbaImage fog_image(const RgbaImage& in, std::span<const float> distance, const FogSetup& setup) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    const std::uint64_t w = in.width;
    parallel_for_each_row(in.height, [&](std::uint64_t y) {
        const float* src = in.row(y);
        float* dst = out.row(y);
        const float* d = distance.data() + y * w;
        if (!(setup.texture > 0.0f)) {
            for (std::uint64_t x = 0; x < w; ++x)
                fog_pixel(setup, src + 4 * x, d[x], x, y, dst + 4 * x);
            return;
        }
        std::array<OctaveRow, 3> oct;
        oct[1].scale = 2.1f;
        oct[2].scale = 4.41f;
        const float row_v = static_cast<float>(y + setup.first_row) / setup.cell + setup.off_y;
        const float u_first = 0.0f / setup.cell + setup.off_x;
        const float u_last = static_cast<float>(w - 1) / setup.cell + setup.off_x;
        for (OctaveRow& o : oct) o.prepare(row_v, u_first, u_last);
        for (std::uint64_t x = 0; x < w; ++x) {
            const float* p = src + 4 * x;
            float* o = dst + 4 * x;
            const float t = fog_distance_share(setup, d[x]);
            const float shaped = setup.exponent == 1.0f ? t : std::pow(t, setup.exponent);
            float e = 1.0f - std::exp(-3.0f * setup.density * shaped);
            const float u = static_cast<float>(x) / setup.cell + setup.off_x;
            const float n =
                (0.5f * oct[0].at(u) + 0.25f * oct[1].at(u) + 0.125f * oct[2].at(u)) / 0.875f;
            e = std::clamp(e * (1.0f + setup.texture * (2.0f * n - 1.0f) * 0.85f), 0.0f, 1.0f);
            const float lum = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            for (std::size_t k = 0; k < 3; ++k) {
                const float c = p[k] + setup.desat * t * (lum - p[k]);
                o[k] = c + (setup.color[k] - c) * e;
            }
            o[3] = p[3];
        }
    });
    return out;
}

}  // namespace tervix::engine
