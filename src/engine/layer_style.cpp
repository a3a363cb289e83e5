#include "engine/layer_style.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "engine/band_state.h"
#include "engine/gaussian_blur.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

std::uint64_t ceil_count(float v) {
    return saturating_cast<std::uint64_t>(std::ceil(v));
}

// The signed whole part of a position (NaN gives 0).
std::int64_t floor_index(float v) {
    return saturating_cast<std::int64_t>(std::floor(v));
}

// The source row position of canvas row cy.
float source_row(const StyleCanvas& c, std::uint64_t cy, float dy) {
    return static_cast<float>(cy) - static_cast<float>(c.origin) - dy;
}

}  // namespace

StyleCanvas style_canvas(std::uint64_t w, std::uint64_t h, float size_px, float dx, float dy) {
    StyleCanvas c;
    c.frame_height = h;
    if (const auto band = band_frame_copy()) {
        c.frame_height = band->height;
        c.first_band_row = band->row_offset;
    }
    const float sigma = 0.5f * size_px;
    const std::uint64_t pad = sat_add(
        ceil_count(2.5f * sigma), std::max(ceil_count(std::fabs(dx)), ceil_count(std::fabs(dy))));
    c.origin = sat_add(pad, 1);
    c.width = sat_add(sat_add(w, sat_mul(2, pad)), 2);
    c.full_height = sat_add(sat_add(c.frame_height, sat_mul(2, pad)), 2);
    if (h == c.frame_height) {
        c.first_row = 0;
        c.end_row = c.full_height;
        return c;
    }
    // In a band: the longest run of canvas rows around the band's middle whose two source rows
    // each lie outside the frame or inside the band.
    const auto y0 = static_cast<std::int64_t>(c.first_band_row);
    const auto hf = static_cast<std::int64_t>(c.frame_height);
    const auto band_end = y0 + static_cast<std::int64_t>(h);
    const auto row_ok = [&](std::int64_t y) {
        return y < 0 || y >= hf || (y >= y0 && y < band_end);
    };
    const auto usable = [&](std::uint64_t r) {
        const std::int64_t a = floor_index(source_row(c, r, dy));
        return row_ok(a) && row_ok(a + 1);
    };
    const float seed_f = static_cast<float>(c.first_band_row + h / 2 + c.origin) + dy;
    const std::uint64_t seed =
        std::min(saturating_cast<std::uint64_t>(std::round(seed_f)), c.full_height - 1);
    c.first_row = c.end_row = seed;
    if (!usable(seed)) return c;
    while (c.first_row > 0 && usable(c.first_row - 1)) --c.first_row;
    c.end_row = seed + 1;
    while (c.end_row < c.full_height && usable(c.end_row)) ++c.end_row;
    return c;
}

namespace {

// style_coverage_row into every stride-th value of out (stride 4: the rest of the pixel 0, 0, 1).
void coverage_row(const RgbaImage& layer, const StyleCanvas& c, float dx, float dy, bool invert,
                  std::uint64_t cy, float* out, std::uint64_t stride) {
    const auto lw = static_cast<std::int64_t>(layer.width);
    const auto hf = static_cast<std::int64_t>(c.frame_height);
    const auto y0 = static_cast<std::int64_t>(c.first_band_row);
    const auto rows = static_cast<std::int64_t>(layer.height);
    const float fy = source_row(c, cy, dy);
    const std::int64_t iy = floor_index(fy);
    const float ty = fy - static_cast<float>(iy);
    const float* row_at[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        const std::int64_t y = iy + k;
        if (y >= 0 && y < hf && rows > 0)
            row_at[k] = layer.row(
                static_cast<std::uint64_t>(std::clamp(y - y0, std::int64_t{0}, rows - 1)));
    }
    for (std::uint64_t cx = 0; cx < c.width; ++cx) {
        const float fx = static_cast<float>(cx) - static_cast<float>(c.origin) - dx;
        const std::int64_t ix = floor_index(fx);
        const float tx = fx - static_cast<float>(ix);
        const auto a = [&](int k, std::int64_t x) {
            if (!row_at[k] || x < 0 || x >= lw) return 0.0f;
            return clamp01(row_at[k][4 * x + 3]);
        };
        float v = a(0, ix) * (1 - tx) * (1 - ty) + a(0, ix + 1) * tx * (1 - ty) +
                  a(1, ix) * (1 - tx) * ty + a(1, ix + 1) * tx * ty;
        if (invert) v = 1.0f - v;
        float* o = out + stride * cx;
        o[0] = v;
        if (stride == 4) {
            o[1] = 0.0f;
            o[2] = 0.0f;
            o[3] = 1.0f;
        }
    }
}

// style_matte_row from every stride-th value of the blurred canvas.
void matte_row(std::span<const float> blurred, std::uint64_t stride, const StyleCanvas& c,
               float gain, std::uint64_t r, float* out, std::uint64_t w) {
    const std::uint64_t last = std::max(c.end_row, c.first_row + 1) - 1;
    const std::uint64_t pr =
        std::clamp(sat_add(sat_add(c.first_band_row, r), c.origin), c.first_row, last) -
        c.first_row;
    const std::uint64_t values = blurred.size() / stride;
    for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint64_t i = pr * c.width + x + c.origin;
        const float s = i < values ? blurred[stride * i] : 0.0f;
        out[x] = clamp01(gain * s);
    }
}

}  // namespace

void style_coverage_row(const RgbaImage& layer, const StyleCanvas& c, float dx, float dy,
                        bool invert, std::uint64_t cy, float* out) {
    coverage_row(layer, c, dx, dy, invert, cy, out, 4);
}

void style_matte_row(const RgbaImage& blurred, const StyleCanvas& c, float gain, std::uint64_t r,
                     float* out, std::uint64_t w) {
    matte_row({blurred.data.data(), blurred.data.size()}, 4, c, gain, r, out, w);
}

std::vector<float> fx_silhouette(const RgbaImage& image, float size_px, float dx, float dy,
                                 bool invert, float gain) {
    const std::uint64_t w = image.width, h = image.height;
    const StyleCanvas c = style_canvas(w, h, size_px, dx, dy);
    const std::uint64_t rows = c.end_row - c.first_row;
    const bool blur = size_px >= 0.5f && c.width > 0 && rows > 0;
    const float sigma = std::max(0.5f * size_px, 0.3f);
    std::optional<BandFrame> frame = band_frame_copy();
    std::vector<float> out(w * h);
    // The exact blur of one channel gives the bits of the red channel of the RGBA blur, at a
    // quarter of its work: only the reduced form needs the RGBA canvas.
    if (!blur || !gaussian_blur_reduces(sigma, c.width, frame ? c.full_height : rows)) {
        MaskPlane plane = MaskPlane::create_uninit(c.width, rows);
        parallel_for_each_row(rows, [&](std::uint64_t j) {
            coverage_row(image, c, dx, dy, invert, c.first_row + j, plane.row(j), 1);
        });
        if (blur) plane = gaussian_blur_plane(plane, sigma);
        parallel_for_each_row(h, [&](std::uint64_t y) {
            matte_row({plane.data.data(), plane.data.size()}, 1, c, gain, y, out.data() + y * w, w);
        });
        return out;
    }
    RgbaImage plane = RgbaImage::create_uninit(c.width, rows);
    parallel_for_each_row(plane.height, [&](std::uint64_t j) {
        coverage_row(image, c, dx, dy, invert, c.first_row + j, plane.row(j), 4);
    });
    {
        // Inside a band the blur sees the plane as its rows of the padded frame, so its reduced
        // form works on the padded full frame's grid.
        if (frame) *frame = BandFrame{c.width, c.full_height, c.first_row, plane.height};
        const BandFrameGuard guard(frame);
        plane = gaussian_blur_rgba_fast(plane, sigma, 0);
    }
    parallel_for_each_row(h, [&](std::uint64_t y) {
        matte_row({plane.data.data(), plane.data.size()}, 4, c, gain, y, out.data() + y * w, w);
    });
    return out;
}

void bevel_shade_pixel(float* px, const BevelLight& l, const std::vector<float>& m, std::uint64_t w,
                       std::uint64_t h, std::uint64_t x, std::uint64_t y) {
    const float a = px[3];
    if (!(a > 0.0f)) return;
    const std::uint64_t xl = x > 0 ? x - 1 : 0, xr = std::min(x + 1, w - 1);
    const std::uint64_t yu = y > 0 ? y - 1 : 0, yd = std::min(y + 1, h - 1);
    const float shade =
        -4.0f * l.depth *
        (l.cos * (m[y * w + xr] - m[y * w + xl]) + l.sin * (m[yd * w + x] - m[yu * w + x]));
    if (!(std::fabs(shade) >= 0.0001f)) return;
    const float k = a * std::min(std::fabs(shade), 1.0f) * l.opacity;
    const std::array<float, 3>& t = shade > 0.0f ? l.highlight : l.shadow;
    for (int c = 0; c < 3; ++c) px[c] = px[c] + k * (t[c] - px[c]);
}

}  // namespace tervix::engine
