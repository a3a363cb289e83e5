#include "vision/depth_refine.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "vision/runner.h"

namespace tervix::vision {

namespace {

constexpr std::uint32_t kColumnBlock = 256;
constexpr std::size_t kPixelsPerTask = 16384;

template <class Body>
void pixels_in_parallel(std::size_t count, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kPixelsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i) body(i);
                      });
}

float decode_srgb(float v) {
    const float c = std::clamp(v / 255.0f, 0.0f, 1.0f);
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float smooth(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

// Running sums along each row: out[x] = the mean of value(i) over x - r .. x + r within the row,
// value(i) read from the row's first sample index (a plane's sample, or a product of two).
template <class Value>
void horizontal_means(const Value& value, std::span<float> out, std::uint32_t width,
                      std::uint32_t height, std::uint32_t r) {
    // 1 / count for every count a window can hold (at most min(2r + 1, width)).
    std::vector<double> inverse(std::min<std::uint64_t>(std::uint64_t{2} * r + 1, width) + 1, 0.0);
    for (std::size_t k = 1; k < inverse.size(); ++k) inverse[k] = 1.0 / static_cast<double>(k);
    tbb::parallel_for(std::uint32_t{0}, height, [&](std::uint32_t y) {
        const std::size_t row = std::size_t{y} * width;
        float* dst = out.data() + row;

        double sum = 0;
        std::uint32_t x = 0;
        const std::uint32_t first = std::min(r, width - 1);
        for (std::uint32_t i = 0; i <= first; ++i) sum += value(row + i);
        // Left edge: the window grows; interior: the count is 2r + 1; right edge: it shrinks.
        std::uint32_t count = first + 1;
        for (; x < width; ++x) {
            if (x > 0) {
                if (x > r) {
                    sum -= value(row + x - r - 1);
                    --count;
                }
                if (x + r < width) {
                    sum += value(row + x + r);
                    ++count;
                }
            }
            dst[x] = static_cast<float>(sum * inverse[count]);
        }
    });
}

// sums[i] += enter[i] - leave[i] (either may be null), then out[i] = sums[i] x inverse.
void vertical_step(double* __restrict sums, const float* __restrict enter,
                   const float* __restrict leave, float* __restrict out, std::uint32_t n,
                   double inverse) {
    if (enter && leave) {
        for (std::uint32_t i = 0; i < n; ++i) sums[i] += double{enter[i]} - double{leave[i]};
    } else if (enter) {
        for (std::uint32_t i = 0; i < n; ++i) sums[i] += enter[i];
    } else if (leave) {
        for (std::uint32_t i = 0; i < n; ++i) sums[i] -= leave[i];
    }
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(sums[i] * inverse);
}

// The same down the columns, in blocks of 256 columns.
void vertical_means(std::span<const float> in, std::span<float> out, std::uint32_t width,
                    std::uint32_t height, std::uint32_t r) {
    const std::uint32_t blocks = (width + kColumnBlock - 1) / kColumnBlock;
    tbb::parallel_for(std::uint32_t{0}, blocks, [&](std::uint32_t block) {
        const std::uint32_t x0 = block * kColumnBlock;
        const std::uint32_t n = std::min(kColumnBlock, width - x0);
        std::array<double, kColumnBlock> sums{};
        auto row = [&](std::uint32_t y) { return in.data() + std::size_t{y} * width + x0; };
        std::uint32_t count = 0;
        for (std::uint32_t y = 0; y <= std::min(r, height - 1); ++y, ++count)
            for (std::uint32_t i = 0; i < n; ++i) sums[i] += row(y)[i];
        for (std::uint32_t y = 0; y < height; ++y) {
            const float* leave = nullptr;
            const float* enter = nullptr;
            if (y > 0) {
                if (y > r) {
                    leave = row(y - r - 1);
                    --count;
                }
                if (y + r < height) {
                    enter = row(y + r);
                    ++count;
                }
            }
            vertical_step(sums.data(), enter, leave, out.data() + std::size_t{y} * width + x0, n,
                          1.0 / count);
        }
    });
}

// The box mean of a x b, without the product plane.
std::vector<float> box_mean_of_product(std::span<const float> a, std::span<const float> b,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint32_t radius) {
    std::vector<float> rows(a.size()), out(a.size());
    if (a.empty()) return out;
    const float* pa = a.data();
    const float* pb = b.data();
    horizontal_means([=](std::size_t i) { return double{pa[i]} * pb[i]; }, rows, width, height,
                     radius);
    vertical_means(rows, out, width, height, radius);
    return out;
}

}  // namespace

std::array<float, 3> oklab_guide_value(float r, float g, float b) {
    const float lr = decode_srgb(r), lg = decode_srgb(g), lb = decode_srgb(b);
    const float l = std::cbrt(0.4122214708f * lr + 0.5363325363f * lg + 0.0514459929f * lb);
    const float m = std::cbrt(0.2119034982f * lr + 0.6806995451f * lg + 0.1073969566f * lb);
    const float s = std::cbrt(0.0883024619f * lr + 0.2817188376f * lg + 0.6299787005f * lb);
    const float lab_l = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    const float lab_a = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    const float lab_b = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
    return {lab_l, 2.0f * lab_a, 2.0f * lab_b};
}

std::vector<float> box_mean(std::span<const float> plane, std::uint32_t width, std::uint32_t height,
                            std::uint32_t radius) {
    require(plane.size() == std::size_t{width} * height, kSinglePlaneExpected);
    std::vector<float> rows(plane.size()), out(plane.size());
    if (plane.empty()) return out;
    const float* in = plane.data();
    horizontal_means([=](std::size_t i) { return double{in[i]}; }, rows, width, height, radius);
    vertical_means(rows, out, width, height, radius);
    return out;
}

GuideMoments guide_moments(const std::array<std::vector<float>, 3>& guide, std::uint32_t width,
                           std::uint32_t height, std::uint32_t radius) {
    GuideMoments m;
    constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    tbb::parallel_invoke(
        [&] {
            tbb::parallel_for(
                0, 3, [&](int c) { m.means[c] = box_mean(guide[c], width, height, radius); });
        },
        [&] {
            tbb::parallel_for(0, 6, [&](int k) {
                m.moments[k] = box_mean_of_product(guide[kPairs[k][0]], guide[kPairs[k][1]], width,
                                                   height, radius);
            });
        });
    return m;
}

GuidedCoefficients depth_guided_coefficients(const std::array<float, 3>& mu,
                                             const std::array<float, 6>& mij, float mp,
                                             const std::array<float, 3>& mip, float mpp,
                                             float eps) {
    const double s00 = double{mij[0]} - double{mu[0]} * mu[0] + eps;
    const double s01 = double{mij[1]} - double{mu[0]} * mu[1];
    const double s02 = double{mij[2]} - double{mu[0]} * mu[2];
    const double s11 = double{mij[3]} - double{mu[1]} * mu[1] + eps;
    const double s12 = double{mij[4]} - double{mu[1]} * mu[2];
    const double s22 = double{mij[5]} - double{mu[2]} * mu[2] + eps;
    const double cov[3] = {double{mip[0]} - double{mu[0]} * mp, double{mip[1]} - double{mu[1]} * mp,
                           double{mip[2]} - double{mu[2]} * mp};
    // Cofactors of the symmetric matrix.
    const double c00 = s11 * s22 - s12 * s12;
    const double c01 = s02 * s12 - s01 * s22;
    const double c02 = s01 * s12 - s02 * s11;
    const double c11 = s00 * s22 - s02 * s02;
    const double c12 = s01 * s02 - s00 * s12;
    const double c22 = s00 * s11 - s01 * s01;
    const double det = s00 * c00 + s01 * c01 + s02 * c02;
    double a[3] = {0, 0, 0};
    if (std::abs(det) > 1e-20) {
        a[0] = (c00 * cov[0] + c01 * cov[1] + c02 * cov[2]) / det;
        a[1] = (c01 * cov[0] + c11 * cov[1] + c12 * cov[2]) / det;
        a[2] = (c02 * cov[0] + c12 * cov[1] + c22 * cov[2]) / det;
    }
    const double b = mp - a[0] * mu[0] - a[1] * mu[1] - a[2] * mu[2];
    const double var = std::max(0.0, double{mpp} - double{mp} * mp);
    const double explained = a[0] * cov[0] + a[1] * cov[1] + a[2] * cov[2];
    const double residual = std::max(0.0, var - explained);
    const auto fraction = static_cast<float>(std::clamp(explained / std::max(var, 1e-9), 0.0, 1.0));
    const float u = smooth(static_cast<float>((residual - 0.001) / 0.005));
    const float t = smooth((fraction - 0.1f) / 0.4f);
    const float s = 1.0f - u * (1.0f - t);
    return {static_cast<float>(a[0]) * s, static_cast<float>(a[1]) * s,
            static_cast<float>(a[2]) * s, static_cast<float>(b) * s, s};
}

GuidedPass depth_guided_filter(std::span<const float> p,
                               const std::array<std::vector<float>, 3>& guide,
                               const GuideMoments& moments, std::uint32_t width,
                               std::uint32_t height, std::uint32_t radius, float eps) {
    const std::size_t n = p.size();
    std::vector<float> mean_p, mean_i0p, mean_i1p, mean_i2p, mean_pp;
    tbb::parallel_invoke(
        [&] { mean_p = box_mean(p, width, height, radius); },
        [&] { mean_i0p = box_mean_of_product(guide[0], p, width, height, radius); },
        [&] { mean_i1p = box_mean_of_product(guide[1], p, width, height, radius); },
        [&] { mean_i2p = box_mean_of_product(guide[2], p, width, height, radius); },
        [&] { mean_pp = box_mean_of_product(p, p, width, height, radius); });
    std::array<std::vector<float>, 5> records;
    for (auto& r : records) r.resize(n);
    pixels_in_parallel(n, [&](std::size_t i) {
        const GuidedCoefficients c = depth_guided_coefficients(
            {moments.means[0][i], moments.means[1][i], moments.means[2][i]},
            {moments.moments[0][i], moments.moments[1][i], moments.moments[2][i],
             moments.moments[3][i], moments.moments[4][i], moments.moments[5][i]},
            mean_p[i], {mean_i0p[i], mean_i1p[i], mean_i2p[i]}, mean_pp[i], eps);
        records[0][i] = c.a0s;
        records[1][i] = c.a1s;
        records[2][i] = c.a2s;
        records[3][i] = c.bs;
        records[4][i] = c.s;
    });
    std::array<std::vector<float>, 5> means;
    tbb::parallel_for(0, 5, [&](int k) { means[k] = box_mean(records[k], width, height, radius); });
    GuidedPass pass{std::vector<float>(n), std::move(means[4])};
    pixels_in_parallel(n, [&](std::size_t i) {
        const float ms = pass.confidence[i];
        pass.output[i] = ms < 1e-4f ? p[i]
                                    : (means[0][i] * guide[0][i] + means[1][i] * guide[1][i] +
                                       means[2][i] * guide[2][i] + means[3][i]) /
                                          ms;
    });
    return pass;
}

std::vector<float> refine_depth_with_photo(std::span<const float> depth,
                                           std::span<const float> photo, std::uint32_t width,
                                           std::uint32_t height, float edges, float flatten) {
    const std::size_t n = std::size_t{width} * height;
    require(depth.size() == n, kSinglePlaneExpected);
    require(photo.size() == n * 3, kHwcRgbExpected);
    edges = std::clamp(std::isnan(edges) ? 0.0f : edges, 0.0f, 1.0f);
    flatten = std::clamp(std::isnan(flatten) ? 0.0f : flatten, 0.0f, 1.0f);
    std::vector<float> p(depth.begin(), depth.end());
    if ((edges <= 0.0f && flatten <= 0.0f) || n == 0) return p;

    std::array<std::vector<float>, 3> guide;
    for (auto& g : guide) g.resize(n);
    pixels_in_parallel(n, [&](std::size_t i) {
        const std::array<float, 3> v =
            oklab_guide_value(photo[3 * i], photo[3 * i + 1], photo[3 * i + 2]);
        guide[0][i] = v[0];
        guide[1][i] = v[1];
        guide[2][i] = v[2];
    });
    const float short_side = static_cast<float>(std::min(width, height));
    if (flatten > 0.0f) {
        const auto r = std::max<std::uint32_t>(4, static_cast<std::uint32_t>(short_side * 0.02f));
        const GuideMoments moments = guide_moments(guide, width, height, r);
        const GuidedPass q = depth_guided_filter(p, guide, moments, width, height, r, 0.004f);
        pixels_in_parallel(n, [&](std::size_t i) {
            p[i] = p[i] + (q.output[i] - p[i]) * q.confidence[i] * flatten;
        });
    }
    if (edges > 0.0f) {
        const auto r = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(short_side * 0.006f));
        const GuideMoments moments = guide_moments(guide, width, height, r);
        const GuidedPass q1 = depth_guided_filter(p, guide, moments, width, height, r, 0.002f);
        const GuidedPass q2 =
            depth_guided_filter(q1.output, guide, moments, width, height, r, 0.002f);
        pixels_in_parallel(n, [&](std::size_t i) {
            p[i] = p[i] + (q2.output[i] - p[i]) * q1.confidence[i] * edges;
        });
    }
    for (float& v : p) v = std::clamp(v, 0.0f, 1.0f);
    return p;
}

}  // namespace tervix::vision
