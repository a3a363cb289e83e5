/*
 * Reads pictures and planes at real-valued positions, and resizes pictures by doing so once per
 * output pixel. bilinear_taps settles for every sampler whether a position lies inside and which
 * four texels surround it. The plain samplers blend those texels directly, while the warp samplers
 * go through warp_sample, which takes its pixel access as a callable so that one body serves 1, 4
 * and 9 channels. A refused position leaves the output untouched, so callers zero it beforehand or
 * test the result. Nothing is shared between calls, which lets the resize run its rows in
 * parallel.
 */
#include "engine/sample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// A texel of C channels at (column, row) written to out.
template <int C, class Texel>
bool warp_sample(std::uint64_t w, std::uint64_t h, float x, float y, bool clamp, float sharpness,
                 const Texel& texel, float* out) {
    // This has to come before the clamp, which would turn +infinity into the far border and return
    // an edge colour instead of nothing.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (clamp) {
        x = std::min(std::max(x, 0.0f), static_cast<float>(w));
        y = std::min(std::max(y, 0.0f), static_cast<float>(h));
    }
    const auto t = bilinear_taps(x, y, w, h);
    if (!t) return false;
    float p00[C], p10[C], p01[C], p11[C];
    texel(t->x0, t->y0, p00);
    texel(t->x1, t->y0, p10);
    texel(t->x0, t->y1, p01);
    texel(t->x1, t->y1, p11);
    // The negated test sends a NaN sharpness down the bilinear path as well.
    if (!(sharpness > 0.0f)) {
        blend_taps<C>(p00, p10, p01, p11, t->fx, t->fy, out);
        return true;
    }
    // Linear weights (0, 1 - t, t, 0) moved by s toward Catmull-Rom's.
    const float s = sharpness;
    // The four weights sum to 1 for any s, so flat areas keep their value. With f = 0.5 and s = 1
    // they are -0.0625, 0.5625, 0.5625, -0.0625; with s = 0.5 the outer pair halves to -0.03125
    // and the inner pair becomes 0.53125.
    const auto weights = [s](float f, float k[4]) {
        const float f2 = f * f;
        const float f3 = f2 * f;
        k[0] = s * (2.0f * f2 - f3 - f) / 2.0f;
        k[1] = (1.0f - f) + s * ((3.0f * f3 - 5.0f * f2 + 2.0f) / 2.0f - (1.0f - f));
        k[2] = f + s * ((-3.0f * f3 + 4.0f * f2 + f) / 2.0f - f);
        k[3] = s * (f3 - f2) / 2.0f;
    };
    float kx[4], ky[4];
    weights(t->fx, kx);
    weights(t->fy, ky);
    // Column 0 is tested before subtracting because the index is unsigned and would wrap. In a
    // picture 3 wide, x0 = 0 reads columns 0, 0, 1, 2 and x0 = 2 reads 1, 2, 2, 2.
    const std::uint64_t cols[4] = {t->x0 > 0 ? t->x0 - 1 : 0, t->x0, t->x1,
                                   std::min(t->x0 + 2, w - 1)};
    const std::uint64_t rows[4] = {t->y0 > 0 ? t->y0 - 1 : 0, t->y0, t->y1,
                                   std::min(t->y0 + 2, h - 1)};
    // The sum of row weight x column weight x texel over the square, row by row.
    float sum[C] = {};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float p[C];
            texel(cols[c], rows[r], p);
            // Within this loop w is the tap weight and hides the picture width.
            const float w = ky[r] * kx[c];
            for (int ch = 0; ch < C; ++ch) sum[ch] += w * p[ch];
        }
    }
    // Each channel held within its four nearest texels (NaN texels left out).
    for (int ch = 0; ch < C; ++ch) {
        // Starting from an inverted range means four NaN texels leave lo above hi, which switches
        // the limit off below.
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        for (const float v : {p00[ch], p10[ch], p01[ch], p11[ch]}) {
            if (std::isnan(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        float v = sum[ch];
        // The negative outer weights can overshoot: texels 0, 1, 1, 1 along a row at f = 0.5 and s
        // = 1 sum to 1.0625, which is brought back to 1. A NaN sum fails both comparisons and
        // stays NaN.
        if (lo <= hi) v = v < lo ? lo : (v > hi ? hi : v);
        out[ch] = v;
    }
    return true;
}

}  // namespace

RgbaPixel sample_bilinear(const RgbaImage& image, float x, float y) {
    const auto t = bilinear_taps(x, y, image.width, image.height);
    RgbaPixel out{};
    if (!t) return out;
    blend_taps<4>(image.row(t->y0) + 4 * t->x0, image.row(t->y0) + 4 * t->x1,
                  image.row(t->y1) + 4 * t->x0, image.row(t->y1) + 4 * t->x1, t->fx, t->fy,
                  out.data());
    return out;
}

float sample_bilinear(const MaskPlane& plane, float x, float y) {
    const auto t = bilinear_taps(x, y, plane.width, plane.height);
    float out = 0.0f;
    if (!t) return out;
    blend_taps<1>(plane.row(t->y0) + t->x0, plane.row(t->y0) + t->x1, plane.row(t->y1) + t->x0,
                  plane.row(t->y1) + t->x1, t->fx, t->fy, &out);
    return out;
}

void resample_rows_kernel(const RgbaImage& source, RgbaImage& out, std::uint64_t dst_width,
                          std::uint64_t dst_height, std::uint64_t first_row,
                          std::uint64_t row_begin, std::uint64_t row_end) {
    const float sw = static_cast<float>(source.width);
    const float sh = static_cast<float>(source.height);
    const float dw = static_cast<float>(dst_width);
    const float dh = static_cast<float>(dst_height);
    for (std::uint64_t row = row_begin; row < row_end; ++row) {
        // The position uses the row of the full frame while the output uses the row of the window,
        // so a picture resized in several windows gets the same values as in one go.
        const float sy = sh * (static_cast<float>(first_row + row) + 0.5f) / dh;
        float* o = out.row(row);
        for (std::uint64_t x = 0; x < dst_width; ++x) {
            // Halving a width of 4 puts output pixel 0 at 1.0, midway between the centres of
            // source pixels 0 and 1, so it is their average.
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
    // Each chunk writes only its own output rows and reads the shared source, so no lock is
    // needed.
    parallel_rows(row_count, [&](std::uint64_t r0, std::uint64_t r1) {
        resample_rows_kernel(image, out, new_width, full_height, first_row, r0, r1);
    });
    return out;
}

RgbaImage resize_rgba_bilinear(const RgbaImage& image, std::uint64_t new_width,
                               std::uint64_t new_height) {
    return resize_rgba_window(image, new_width, new_height, 0, new_height);
}

// ---- warp samplers ----

float sample_plane(const MaskPlane& plane, float x, float y, bool clamp, float sharpness) {
    float out = 0.0f;
    const std::uint64_t w = plane.width;
    const float* data = plane.data.data();
    warp_sample<1>(
        plane.width, plane.height, x, y, clamp, sharpness,
        [&](std::uint64_t c, std::uint64_t r, float* p) { p[0] = data[c + r * w]; }, &out);
    return out;
}

RgbaPixel sample_rgba(const RgbaImage& image, float x, float y, bool clamp, float sharpness) {
    RgbaPixel out{};
    warp_sample<4>(
        image.width, image.height, x, y, clamp, sharpness,
        [&](std::uint64_t c, std::uint64_t r, float* p) {
            std::copy_n(image.row(r) + 4 * c, 4, p);
        },
        out.data());
    return out;
}

// The weight is multiplied in per texel, before interpolation. Halfway between a texel of colour 1
// with weight 1 and one of colour 0 with weight 0, the bilinear path adds 0.5 to color, weighted
// and weight alike; weighted over weight is then 1, free of the zero-weight texel.
void accumulate_weighted_sample(const RgbaImage& image, const MaskPlane& weights, bool clamp,
                                float x, float y, float sharpness, WeightedSample& acc) {
    const std::uint64_t ww = weights.width;
    const float* wdata = weights.data.data();
    float out[9];
    const bool inside = warp_sample<9>(
        image.width, image.height, x, y, clamp, sharpness,
        [&](std::uint64_t c, std::uint64_t r, float* p) {
            const float* px = image.row(r) + 4 * c;
            const float k = clamp01(wdata[c + r * ww]);
            for (int ch = 0; ch < 4; ++ch) {
                p[ch] = px[ch];
                p[4 + ch] = k * px[ch];
            }
            p[8] = k;
        },
        out);
    if (!inside) return;
    for (int ch = 0; ch < 4; ++ch) {
        acc.color[ch] += out[ch];
        acc.weighted[ch] += out[4 + ch];
    }
    acc.weight += out[8];
}

float median_probe_spacing(std::span<const std::array<float, 2>> points, std::uint64_t n) {
    constexpr float kNone = std::numeric_limits<float>::infinity();
    const auto cells = checked_mul(n, n);
    // The product is checked for overflow before it serves as a bound, and n >= 2 guarantees at
    // least four distances, so the median below exists.
    if (n < 2 || !cells || points.size() < *cells) return kNone;
    std::vector<float> distances;
    distances.reserve(2 * n * (n - 1));
    const auto distance = [&](std::uint64_t a, std::uint64_t b) {
        const float d = std::hypot(points[a][0] - points[b][0], points[a][1] - points[b][1]);
        // A NaN in the list would break the ordering nth_element relies on.
        distances.push_back(std::isfinite(d) ? d : 0.0f);
    };
    for (std::uint64_t a = 0; a < n; ++a)
        for (std::uint64_t b = 0; b < n; ++b) {
            if (b + 1 < n) distance(a * n + b + 1, a * n + b);
            if (a + 1 < n) distance((a + 1) * n + b, a * n + b);
        }
    // For n = 2 with distances 1, 1, 2, 3 this picks index 2, and the result is 4 x 2 + 1 = 9.
    const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end());
    return 4.0f * *middle + 1.0f;
}

}  // namespace tervix::engine
