#include "engine/plane_helpers.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Means over the clipped windows of one line of n values at the given stride.
template <class Out>
void line_means(const float* line, std::uint64_t n, std::uint64_t stride, std::uint64_t radius,
                const Out& out) {
    std::vector<double> sums(n + 1, 0.0);
    for (std::uint64_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + line[i * stride];
    for (std::uint64_t x = 0; x < n; ++x) {
        const std::uint64_t lo = x < radius ? 0 : x - radius;
        const std::uint64_t hi = std::min(x + std::min(radius, n) + 1, n);
        out(x, static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(hi - lo)));
    }
}

struct Axis {
    float pos;
    std::uint64_t lo;
    std::uint64_t hi;
    float t;
};

Axis axis_at(std::uint64_t i, std::uint64_t src, std::uint64_t dst) {
    float s =
        (static_cast<float>(i) + 0.5f) * static_cast<float>(src) / static_cast<float>(dst) - 0.5f;
    if (s < 0.0f) s = 0.0f;
    if (s > static_cast<float>(src - 1)) s = static_cast<float>(src - 1);
    const auto lo = static_cast<std::uint64_t>(std::floor(s));
    return {s, lo, std::min(lo + 1, src - 1), s - static_cast<float>(lo)};
}

template <int Channels>
void resample_row(const RasterResize& z, std::uint64_t r, float* out) {
    const RgbaImage& src = *z.source;
    if (z.out_width == 0 || src.width == 0 || src.height == 0 || z.out_height == 0) return;
    const Axis ay = axis_at(z.row_offset + r, src.height, z.out_height);
    const float* top = src.row(ay.lo);
    const float* bottom = src.row(ay.hi);
    for (std::uint64_t i = 0; i < z.out_width; ++i) {
        const Axis ax = z.columns ? Axis{0.0f, z.columns[i].lo, z.columns[i].hi, z.columns[i].t}
                                  : axis_at(i, src.width, z.out_width);
        for (int c = 0; c < Channels; ++c) {
            const float s00 = top[4 * ax.lo + c], s10 = top[4 * ax.hi + c];
            const float s01 = bottom[4 * ax.lo + c], s11 = bottom[4 * ax.hi + c];
            const float t = s00 + (s10 - s00) * ax.t;
            const float b = s01 + (s11 - s01) * ax.t;
            out[Channels * i + c] = t + (b - t) * ay.t;
        }
    }
}

}  // namespace

std::vector<float> column_prefix_sums(std::span<const float> plane, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t x, std::uint64_t radius) {
    std::vector<float> out(height);
    line_means(plane.data() + x, height, width, radius,
               [&](std::uint64_t y, float v) { out[y] = v; });
    return out;
}

std::vector<float> box_mean_plane(std::span<const float> plane, std::uint64_t width,
                                  std::uint64_t height, std::uint64_t radius) {
    const std::uint64_t n = width * height;
    std::vector<float> rows(n);
    parallel_for_each_row(height, [&](std::uint64_t y) {
        float* out = rows.data() + y * width;
        line_means(plane.data() + y * width, width, 1, radius,
                   [&](std::uint64_t x, float v) { out[x] = v; });
    });
    std::vector<std::vector<float>> columns(width);
    parallel_for_each_row(width, [&](std::uint64_t x) {
        columns[x] = column_prefix_sums(rows, width, height, x, radius);
    });
    std::vector<float> out(n);
    for (std::uint64_t x = 0; x < width; ++x)
        for (std::uint64_t y = 0; y < height; ++y) out[y * width + x] = columns[x][y];
    return out;
}

float edge_aware_slope(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                       std::uint64_t index, bool horizontal, float threshold) {
    const std::uint64_t x = index % width;
    const std::uint64_t y = index / width;
    const float c = plane[index];
    bool has_prev = false, has_next = false;
    float prev = 0.0f, next = 0.0f;
    if (horizontal) {
        if (x > 0) has_prev = true, prev = plane[index - 1];
        if (x + 1 < width) has_next = true, next = plane[index + 1];
    } else {
        if (index >= width) has_prev = true, prev = plane[index - width];
        if (y + 1 < height) has_next = true, next = plane[index + width];
    }
    const float dp = prev - c;
    const float dn = next - c;
    const bool use_prev = has_prev && std::fabs(dp) <= threshold;
    const bool use_next = has_next && std::fabs(dn) <= threshold;
    if (use_prev && use_next) return (dn - dp) * 0.5f;
    if (use_prev) return c - prev;
    if (use_next) return next - c;
    return 0.0f;
}

void oklab_guide_pixel(const float* pixel, float& l_out, float& a_out, float& b_out) {
    const float r = std::max(pixel[0], 0.0f);
    const float g = std::max(pixel[1], 0.0f);
    const float b = std::max(pixel[2], 0.0f);
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    l_out = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    a_out = 2.0f * (1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s);
    b_out = 2.0f * (0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s);
}

std::vector<RasterColumn> raster_columns(std::uint64_t src_width, std::uint64_t out_width) {
    std::vector<RasterColumn> out(out_width);
    for (std::uint64_t i = 0; i < out_width; ++i) {
        const Axis a = axis_at(i, src_width, out_width);
        out[i] = {a.lo, a.hi, a.t};
    }
    return out;
}

void resample_row_plane(const RasterResize& resize, std::uint64_t r, float* out) {
    resample_row<1>(resize, r, out);
}

void resample_row_rgba(const RasterResize& resize, std::uint64_t r, float* out) {
    resample_row<4>(resize, r, out);
}

}  // namespace tervix::engine
