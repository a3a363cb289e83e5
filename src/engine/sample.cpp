#include "engine/sample.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// The four neighbours and weights of a position inside the image.
struct BilinearTaps {
    std::uint64_t x0, x1, y0, y1;
    float fx, fy;
};

// Index of a clamped coordinate in 0 .. n - 1: the float bound may round up for very large n.
std::uint64_t floor_index(float u, std::uint64_t n) {
    return std::min(static_cast<std::uint64_t>(std::floor(u)), n - 1);
}

bool outside(float x, float y, std::uint64_t w, std::uint64_t h) {
    return x < 0.0f || y < 0.0f || x > static_cast<float>(w) || y > static_cast<float>(h);
}

BilinearTaps taps(float x, float y, std::uint64_t w, std::uint64_t h) {
    // fmax reads NaN as 0.
    const float u = std::fmin(static_cast<float>(w - 1), std::fmax(0.0f, x - 0.5f));
    const float v = std::fmin(static_cast<float>(h - 1), std::fmax(0.0f, y - 0.5f));
    BilinearTaps t;
    t.x0 = floor_index(u, w);
    t.y0 = floor_index(v, h);
    t.x1 = std::min(t.x0 + 1, w - 1);
    t.y1 = std::min(t.y0 + 1, h - 1);
    t.fx = u - static_cast<float>(t.x0);
    t.fy = v - static_cast<float>(t.y0);
    return t;
}

float blend(float p00, float p10, float p01, float p11, float fx, float fy) {
    const float top = p00 + (p10 - p00) * fx;
    const float bottom = p01 + (p11 - p01) * fx;
    return top + (bottom - top) * fy;
}

}  // namespace

RgbaPixel sample_bilinear(const RgbaImage& image, float x, float y) {
    if (outside(x, y, image.width, image.height)) return {0.0f, 0.0f, 0.0f, 0.0f};
    const BilinearTaps t = taps(x, y, image.width, image.height);
    const float* p00 = image.row(t.y0) + 4 * t.x0;
    const float* p10 = image.row(t.y0) + 4 * t.x1;
    const float* p01 = image.row(t.y1) + 4 * t.x0;
    const float* p11 = image.row(t.y1) + 4 * t.x1;
    RgbaPixel out;
    for (int c = 0; c < 4; ++c) out[c] = blend(p00[c], p10[c], p01[c], p11[c], t.fx, t.fy);
    return out;
}

float sample_bilinear(const MaskPlane& plane, float x, float y) {
    if (outside(x, y, plane.width, plane.height)) return 0.0f;
    const BilinearTaps t = taps(x, y, plane.width, plane.height);
    return blend(plane.row(t.y0)[t.x0], plane.row(t.y0)[t.x1], plane.row(t.y1)[t.x0],
                 plane.row(t.y1)[t.x1], t.fx, t.fy);
}

void resample_rows_kernel(const RgbaImage& source, RgbaImage& out, std::uint64_t dst_width,
                          std::uint64_t dst_height, std::uint64_t first_row,
                          std::uint64_t row_begin, std::uint64_t row_end) {
    const float sw = static_cast<float>(source.width);
    const float sh = static_cast<float>(source.height);
    const float dw = static_cast<float>(dst_width);
    const float dh = static_cast<float>(dst_height);
    for (std::uint64_t row = row_begin; row < row_end; ++row) {
        const float sy = sh * (static_cast<float>(first_row + row) + 0.5f) / dh;
        float* o = out.row(row);
        for (std::uint64_t x = 0; x < dst_width; ++x) {
            const float sx = (static_cast<float>(x) + 0.5f) * sw / dw;
            const RgbaPixel p = sample_bilinear(source, sx, sy);
            std::copy(p.begin(), p.end(), o + 4 * x);
        }
    }
}

RgbaImage resize_rgba_window(const RgbaImage& image, std::uint64_t new_width,
                             std::uint64_t full_height, std::uint64_t first_row,
                             std::uint64_t row_count) {
    RgbaImage out = RgbaImage::create(new_width, row_count);
    if (new_width == 0 || full_height == 0 || image.pixel_count() == 0) return out;
    parallel_rows(row_count, [&](std::uint64_t r0, std::uint64_t r1) {
        resample_rows_kernel(image, out, new_width, full_height, first_row, r0, r1);
    });
    return out;
}

RgbaImage resize_rgba_bilinear(const RgbaImage& image, std::uint64_t new_width,
                               std::uint64_t new_height) {
    return resize_rgba_window(image, new_width, new_height, 0, new_height);
}

}  // namespace tervix::engine
