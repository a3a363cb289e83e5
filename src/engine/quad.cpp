#include "engine/quad.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/sample.h"

namespace tervix::engine {

namespace {

constexpr double kMinPivot = 1e-9;
constexpr float kMinDenominator = 1e-9f;
constexpr float kMinAlphaSum = 1e-8f;
// How far outside the picture (as a fraction of it) a placed pixel is still drawn.
constexpr float kPlaceTolerance = 0.01f;

// Output pixel (column, frame row) mapped through h: (-1, -1) where the denominator vanishes.
PointF inverse_map(const Homography& h, std::uint64_t column, std::uint64_t frame_row) {
    const float px = static_cast<float>(column) + 0.5f;
    const float py = static_cast<float>(frame_row) + 0.5f;
    const float d = h[6] * px + h[7] * py + 1.0f;
    if (std::fabs(d) < kMinDenominator) return {-1.0f, -1.0f};
    return {(h[0] * px + h[1] * py + h[2]) / d, (h[3] * px + h[4] * py + h[5]) / d};
}

// The quad's corners and the box's corners in pixels of a width x height frame.
std::pair<QuadPoints, QuadPoints> pixel_quads(const QuadPlacement& p, std::uint64_t width,
                                              std::uint64_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    QuadPoints quad;
    for (int k = 0; k < 4; ++k) quad[k] = {p.corners[k][0] * w, p.corners[k][1] * h};
    const float x0 = p.box_x * w, x1 = (p.box_x + p.box_w) * w;
    const float y0 = p.box_y * h, y1 = (p.box_y + p.box_h) * h;
    const QuadPoints box{PointF{x0, y0}, PointF{x1, y0}, PointF{x1, y1}, PointF{x0, y1}};
    return {quad, box};
}

std::optional<Homography> quad_to_box(const QuadPlacement& p, std::uint64_t width,
                                      std::uint64_t height) {
    const auto [quad, box] = pixel_quads(p, width, height);
    return homography_from_quads(quad, box);
}

// Rows [first_row, first_row + row_count) of a buffer, the rows past its end left zero.
template <class Buffer>
Buffer window_copy(const Buffer& src, std::uint64_t first_row, std::uint64_t row_count,
                   std::uint64_t channels) {
    Buffer out = Buffer::create(src.width, row_count);
    const std::uint64_t end = std::min(src.height, first_row + row_count);
    if (first_row < end)
        std::copy(src.row(first_row), src.row(first_row) + (end - first_row) * src.width * channels,
                  out.row(0));
    return out;
}

// The quad warp of a picture or plane: each output pixel sampled through the homography.
template <class Buffer>
Buffer warp_to_quad(const Buffer& src, const QuadPlacement& placement, std::uint64_t first_row,
                    std::uint64_t row_count, std::uint64_t channels) {
    const auto h = quad_to_box(placement, src.width, src.height);
    if (!h) return window_copy(src, first_row, row_count, channels);
    Buffer out = Buffer::create(src.width, row_count);
    if (src.pixel_count() == 0) return out;
    const std::uint64_t width = src.width;
    parallel_rows(row_count, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t row = r0; row < r1; ++row) {
            float* o = out.row(row);
            for (std::uint64_t x = 0; x < width; ++x) {
                const PointF s = inverse_map(*h, x, first_row + row);
                const auto v = sample_bilinear(src, s[0], s[1]);
                if constexpr (std::is_same_v<Buffer, RgbaImage>)
                    std::copy(v.begin(), v.end(), o + 4 * x);
                else
                    o[x] = v;
            }
        }
    });
    return out;
}

// One output pixel of the placement: the level sampled at (u, v), fractions of it, with taps
// outside the level left out and every tap weighted by its alpha.
RgbaPixel place_pixel(const RgbaImage& level, float u, float v) {
    const float px = u * static_cast<float>(level.width) - 0.5f;
    const float py = v * static_cast<float>(level.height) - 0.5f;
    const float fx0 = std::floor(px);
    const float fy0 = std::floor(py);
    const auto x0 = static_cast<std::int64_t>(fx0);
    const auto y0 = static_cast<std::int64_t>(fy0);
    const float fx = px - fx0;
    const float fy = py - fy0;
    const float weight[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy,
                             fx * fy};
    const std::int64_t dx[4] = {0, 1, 0, 1};
    const std::int64_t dy[4] = {0, 0, 1, 1};
    const auto lw = static_cast<std::int64_t>(level.width);
    const auto lh = static_cast<std::int64_t>(level.height);
    float sum[3] = {0.0f, 0.0f, 0.0f};
    float s = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const std::int64_t x = x0 + dx[k];
        const std::int64_t y = y0 + dy[k];
        if (x < 0 || y < 0 || x >= lw || y >= lh || !(weight[k] > 0.0f)) continue;
        const float* p = level.row(static_cast<std::uint64_t>(y)) + 4 * x;
        const float wa = weight[k] * clamp01(p[3]);
        for (int c = 0; c < 3; ++c) sum[c] += wa * p[c];
        s += wa;
    }
    if (!(s > kMinAlphaSum)) return {0.0f, 0.0f, 0.0f, 0.0f};
    return {sum[0] / s, sum[1] / s, sum[2] / s, std::fmin(s, 1.0f)};
}

}  // namespace

std::optional<Homography> homography_from_quads(const QuadPoints& from, const QuadPoints& to) {
    double m[8][9];
    for (int k = 0; k < 4; ++k) {
        const double x = from[k][0], y = from[k][1];
        const double u = to[k][0], v = to[k][1];
        const double row_u[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double row_v[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(row_u, row_u + 9, m[2 * k]);
        std::copy(row_v, row_v + 9, m[2 * k + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        int pivot = i;
        double best = -1.0;
        for (int r = i; r < 8; ++r)
            if (std::fabs(m[r][i]) >= best) {  // the later row wins a tie; NaN never does
                best = std::fabs(m[r][i]);
                pivot = r;
            }
        if (best < kMinPivot) return std::nullopt;
        std::swap(m[i], m[pivot]);
        const double p = m[i][i];
        for (double& e : m[i]) e /= p;
        for (int r = 0; r < 8; ++r) {
            if (r == i || m[r][i] == 0.0) continue;  // NaN counts as not zero
            const double f = m[r][i];
            for (int c = 0; c < 9; ++c) m[r][c] -= f * m[i][c];
        }
    }
    Homography h;
    for (int k = 0; k < 8; ++k) {
        h[k] = static_cast<float>(m[k][8]);
        if (!std::isfinite(h[k])) return std::nullopt;
    }
    return h;
}

RgbaImage warp_rgba_to_quad(const RgbaImage& image, const QuadPlacement& placement,
                            std::uint64_t first_row, std::uint64_t row_count) {
    return warp_to_quad(image, placement, first_row, row_count, 4);
}

MaskPlane warp_mask_to_quad(const MaskPlane& plane, const QuadPlacement& placement,
                            std::uint64_t first_row, std::uint64_t row_count) {
    return warp_to_quad(plane, placement, first_row, row_count, 1);
}

std::pair<float, float> quad_extent(const QuadPlacement& placement, std::uint64_t frame_width,
                                    std::uint64_t frame_height) {
    const QuadPoints p = pixel_quads(placement, frame_width, frame_height).first;
    auto length = [&](int a, int b) { return std::hypot(p[a][0] - p[b][0], p[a][1] - p[b][1]); };
    const float x = std::fmax(std::fmax(length(0, 1), length(3, 2)), 1.0f);
    const float y = std::fmax(std::fmax(length(0, 3), length(1, 2)), 1.0f);
    return {x, y};
}

unsigned quad_reduction_halvings(std::uint64_t width, std::uint64_t height, float extent_x,
                                 float extent_y) {
    unsigned halvings = 0;
    while (width >= 2 && height >= 2 && static_cast<float>(width) / extent_x > 2.0f &&
           static_cast<float>(height) / extent_y > 2.0f) {
        width -= width / 2;
        height -= height / 2;
        ++halvings;
    }
    return halvings;
}

RgbaImage halve_rgba(const RgbaImage& image) {
    const std::uint64_t w = image.width - image.width / 2;
    const std::uint64_t h = image.height - image.height / 2;
    RgbaImage out = RgbaImage::create(std::max<std::uint64_t>(w, 1), std::max<std::uint64_t>(h, 1));
    if (image.pixel_count() == 0) return out;
    const std::uint64_t last_x = image.width - 1;
    const std::uint64_t last_y = image.height - 1;
    parallel_rows(out.height, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t y = r0; y < r1; ++y) {
            const float* rows[2] = {image.row(std::min(2 * y, last_y)),
                                    image.row(std::min(2 * y + 1, last_y))};
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < out.width; ++x) {
                const std::uint64_t cols[2] = {std::min(2 * x, last_x),
                                               std::min(2 * x + 1, last_x)};
                float sum[3] = {0.0f, 0.0f, 0.0f};
                float s = 0.0f;
                for (const float* row : rows)
                    for (std::uint64_t col : cols) {
                        const float* p = row + 4 * col;
                        const float a = clamp01(p[3]);
                        for (int c = 0; c < 3; ++c) sum[c] += a * p[c];
                        s += a;
                    }
                for (int c = 0; c < 3; ++c) o[4 * x + c] = s > kMinAlphaSum ? sum[c] / s : 0.0f;
                o[4 * x + 3] = s / 4.0f;
            }
        }
    });
    return out;
}

RgbaImage place_rgba_on_quad(const RgbaImage& image, std::uint64_t frame_width,
                             std::uint64_t frame_height, const QuadPlacement& placement,
                             std::uint64_t first_row, std::uint64_t row_count) {
    RgbaImage out = RgbaImage::create(frame_width, row_count);
    if (image.pixel_count() == 0 || frame_width == 0 || frame_height == 0) return out;
    const auto h = quad_to_box(placement, frame_width, frame_height);
    if (!h) return out;

    // Pre-reduction: each level replaces the previous one; the caller's picture stays.
    const auto [extent_x, extent_y] = quad_extent(placement, frame_width, frame_height);
    std::optional<RgbaImage> reduced;
    for (unsigned k = quad_reduction_halvings(image.width, image.height, extent_x, extent_y); k > 0;
         --k)
        reduced = halve_rgba(reduced ? *reduced : image);
    const RgbaImage& level = reduced ? *reduced : image;

    const float fw = static_cast<float>(frame_width);
    const float fh = static_cast<float>(frame_height);
    const QuadPlacement& p = placement;
    parallel_rows(row_count, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t row = r0; row < r1; ++row) {
            float* o = out.row(row);
            for (std::uint64_t x = 0; x < frame_width; ++x) {
                const PointF s = inverse_map(*h, x, first_row + row);
                const float u = (s[0] / fw - p.box_x) / p.box_w;
                const float v = (s[1] / fh - p.box_y) / p.box_h;
                // Written so that a NaN position stays transparent.
                const bool inside = u >= -kPlaceTolerance && u <= 1.0f + kPlaceTolerance &&
                                    v >= -kPlaceTolerance && v <= 1.0f + kPlaceTolerance;
                if (!inside) continue;
                const RgbaPixel q = place_pixel(level, u, v);
                std::copy(q.begin(), q.end(), o + 4 * x);
            }
        }
    });
    return out;
}

FlipFlags flip_flags(const graph::ParamMap& params) {
    auto flag = [&](std::string_view name) {
        auto it = params.find(name);
        if (it == params.end()) return false;
        const double* n = it->second.as_number();
        return n && static_cast<float>(*n) >= 0.5f;
    };
    return {flag("flip_h"), flag("flip_v")};
}

void flip_rows_kernel(const RgbaImage& source, RgbaImage& out, FlipFlags flags,
                      std::uint64_t row_begin, std::uint64_t row_end) {
    const std::uint64_t w = source.width;
    for (std::uint64_t y = row_begin; y < row_end; ++y) {
        const float* s = source.row(flags.vertical ? source.height - 1 - y : y);
        float* o = out.row(y);
        if (!flags.horizontal) {
            std::copy(s, s + 4 * w, o);
            continue;
        }
        for (std::uint64_t x = 0; x < w; ++x)
            std::copy(s + 4 * (w - 1 - x), s + 4 * (w - x), o + 4 * x);
    }
}

}  // namespace tervix::engine
