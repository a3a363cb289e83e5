#include "engine/detail_helpers.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

// Elements handed to one pool task at least by the per-element passes.
constexpr std::uint64_t kElementGrain = 1 << 14;
// sqrt(3) in single precision: a box of radius r has the variance of a Gaussian of r / sqrt(3).
constexpr float kSqrt3 = 1.7320508f;
// Fractions of a radius at or below this use the floor radius alone.
constexpr float kMinFraction = 1e-4f;

template <class Body>
void for_each_element(std::uint64_t count, Body&& body) {
    parallel_rows(count, kElementGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) body(i);
    });
}

}  // namespace

std::vector<float> guided_smooth_radius(std::span<const float> plane, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t radius, float eps) {
    // A plane shorter than its size says is handed back as it is rather than read past its end.
    const auto cells = checked_mul(width, height);
    if (radius == 0 || !cells || *cells == 0 || plane.size() < *cells)
        return {plane.begin(), plane.end()};
    const std::uint64_t count = *cells;
    const float* in = plane.data();

    // The box means run in the order I, I x I, a, b (a banded render's running sums follow it).
    std::vector<float> scratch(count);
    std::vector<float> mean(count);
    std::vector<float> mean_sq(count);
    float* m = mean.data();
    float* mm = mean_sq.data();
    for_each_element(count, [&](std::uint64_t i) {
        m[i] = in[i];
        mm[i] = in[i] * in[i];
    });
    const std::uint64_t lag = box_blur_plane(mean, scratch, width, height, radius, 0);
    box_blur_plane(mean_sq, scratch, width, height, radius, 0);

    // a replaces the mean of squares and b the mean; then their means.
    guided_coefficients_kernel(mean_sq, mean, mean, mean_sq, eps);
    box_blur_plane(mean_sq, scratch, width, height, radius, lag);
    box_blur_plane(mean, scratch, width, height, radius, lag);

    for_each_element(count, [&](std::uint64_t i) { m[i] = mm[i] * in[i] + m[i]; });
    return mean;
}

SigmaRadius sigma_box_radius(float sigma) {
    const float rf = max0(sigma) * kSqrt3;
    const auto r0 = saturating_cast<std::uint64_t>(std::floor(rf));
    // At most 1: only a radius saturated beyond every line could leave more, and there both
    // radii give the same floats.
    return {r0, std::fmin(rf - static_cast<float>(r0), 1.0f)};
}

std::vector<float> guided_smooth_sigma(std::vector<float> plane, std::uint64_t width,
                                       std::uint64_t height, float sigma, float eps) {
    const auto [r0, fraction] = sigma_box_radius(sigma);
    std::vector<float> out = guided_smooth_radius(plane, width, height, r0, eps);
    const std::uint64_t r1 = sat_add(r0, 1);
    if (fraction > kMinFraction && r1 != r0)
        blend_fraction(out, guided_smooth_radius(plane, width, height, r1, eps), fraction);
    return out;
}

void guided_coefficients_kernel(std::span<float> a, std::span<float> b, std::span<const float> mean,
                                std::span<const float> mean_sq, float eps) {
    const std::uint64_t count = std::min({a.size(), b.size(), mean.size(), mean_sq.size()});
    float* pa = a.data();
    float* pb = b.data();
    const float* m = mean.data();
    const float* mm = mean_sq.data();
    for_each_element(count, [&](std::uint64_t i) {
        const float mi = m[i];
        const float var = std::max(mm[i] - mi * mi, 0.0f);
        const float ai = var / (eps + var);
        pa[i] = ai;
        pb[i] = (1.0f - ai) * mi;
    });
}

void blend_fraction(std::span<float> a, std::span<const float> b, float t) {
    const std::uint64_t count = std::min(a.size(), b.size());
    float* pa = a.data();
    const float* pb = b.data();
    for_each_element(count, [&](std::uint64_t i) { pa[i] = pa[i] + (pb[i] - pa[i]) * t; });
}

VisibleBounds visible_bounds_rows(VisibleBounds bounds, std::uint64_t first_row,
                                  std::uint64_t end_row, const VisibleBoundsContext& context) {
    const std::uint64_t w = context.width;
    const float* rgba = context.rgba.data();
    const float* mask = context.mask.empty() ? nullptr : context.mask.data();
    const auto coverage = [&](std::uint64_t i) {
        const float alpha = rgba[4 * i + 3];
        if (!mask) return clamp01(alpha);
        if (context.clamp_alpha_first) return clamp01(clamp01(alpha) * clamp01(mask[i]));
        return clamp01(clamp01(mask[i]) * alpha);
    };
    for (std::uint64_t y = first_row; y < end_row; ++y) {
        const std::uint64_t row = y * w;
        std::uint64_t first = 0;
        while (first < w && !(coverage(row + first) >= context.threshold)) ++first;
        if (first == w) continue;
        std::uint64_t last = w - 1;
        while (last > first && !(coverage(row + last) >= context.threshold)) --last;
        bounds.left = std::min(bounds.left, first);
        bounds.top = std::min(bounds.top, y);
        bounds.right = std::max(bounds.right, last);
        bounds.bottom = std::max(bounds.bottom, y);
    }
    return bounds;
}

}  // namespace tervix::engine
