#include "engine/detail_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "engine/band_state.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

// Elements handed to one pool task at least by the per-element passes.
constexpr std::uint64_t kElementGrain = 1 << 14;
// sqrt(3) in single precision: a box of radius r has the variance of a Gaussian of r / sqrt(3).
// Fractions of a radius at or below this use the floor radius alone.
constexpr float kMinFraction = 1e-4f;

template <class Body>
void for_each_element(std::uint64_t count, Body&& body) {
    parallel_rows(count, kElementGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) body(i);
    });
}

// Working planes come from the scratch pool: a banded caller's bands reuse the same pages.
using WorkBuffer = ScratchLease;
WorkBuffer work_buffer(std::uint64_t count) {
    return ScratchLease(count);
}

// The box means of the coefficients a and b of radius r over the plane `in` (count values): the
// box means run in the order I, I x I, a, b (a banded render's running sums follow it). `mean`
// and `mean_sq` are two planes of count values to work in (their values are overwritten); the
// result holds them.
struct CoefficientMeans {
    WorkBuffer a;
    WorkBuffer b;
};
CoefficientMeans coefficient_means(const float* in, std::uint64_t count, std::uint64_t width,
                                   std::uint64_t height, std::uint64_t radius, float eps,
                                   std::span<float> scratch, WorkBuffer mean, WorkBuffer mean_sq) {
    float* m = mean.data();
    float* mm = mean_sq.data();
    for_each_element(count, [&](std::uint64_t i) {
        m[i] = in[i];
        mm[i] = in[i] * in[i];
    });
    const std::span<float> ms(m, count);
    const std::span<float> mms(mm, count);
    const std::uint64_t lag = box_blur_plane(ms, scratch, width, height, radius, 0);
    box_blur_plane(mms, scratch, width, height, radius, 0);
    // a replaces the mean of squares and b the mean; then their means.
    guided_coefficients_kernel(mms, ms, ms, mms, eps);
    box_blur_plane(mms, scratch, width, height, radius, lag);
    box_blur_plane(ms, scratch, width, height, radius, lag);
    return {std::move(mean_sq), std::move(mean)};
}

// The filter's output at one element: mean(a) x I + mean(b).
inline float guided_output(const CoefficientMeans& c, std::uint64_t i, float x) {
    return c.a[i] * x + c.b[i];
}

}  // namespace

StripSmooth sigma_strip_settings(float sigma, float eps, std::uint64_t width,
                                 std::uint64_t height) {
    const auto [r0, fraction] = sigma_box_radius(sigma);
    const std::uint64_t r1 = sat_add(r0, 1);
    const bool blend = fraction > kMinFraction && r1 != r0;
    StripSmooth s;
    s.width = width;
    s.height = height;
    s.fraction = fraction;
    s.eps = eps;
    s.nan_variance_zero = true;
    if (!blend) {
        s.combine = r0 == 0 ? StripCombine::Plane : StripCombine::Single;
        s.radius[0] = r0;
    } else if (r0 == 0) {
        s.combine = StripCombine::BlendPlane;
        s.radius[0] = r1;
    } else {
        s.combine = StripCombine::BlendFloor;
        s.radius[0] = r0;
        s.radius[1] = r1;
    }
    return s;
}

std::vector<float> guided_smooth_radius(std::span<const float> plane, std::uint64_t width,
                                        std::uint64_t height, std::uint64_t radius, float eps) {
    // A plane shorter than its size says is handed back as it is rather than read past its end.
    const auto cells = checked_mul(width, height);
    if (radius == 0 || !cells || *cells == 0 || plane.size() < *cells)
        return {plane.begin(), plane.end()};
    const std::uint64_t count = *cells;
    std::vector<float> out(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(count));
    if (!band_frame_copy()) {
        strip_smooth_plane(single_radius_strips(width, height, radius, eps, true), out.data(),
                           out.data());
        return out;
    }
    WorkBuffer scratch = work_buffer(count);
    const CoefficientMeans c =
        coefficient_means(out.data(), count, width, height, radius, eps, {scratch.data(), count},
                          work_buffer(count), work_buffer(count));
    float* o = out.data();
    for_each_element(count, [&](std::uint64_t i) { o[i] = guided_output(c, i, o[i]); });
    return out;
}

SigmaRadius sigma_box_radius(float sigma) {
    const float rf = max0(sigma) * kSqrt3;
    const auto r0 = saturating_cast<std::uint64_t>(std::floor(rf));
    // At most 1: only a radius saturated beyond every line could leave more, and there both
    // radii give the same floats.
    return {r0, std::fmin(rf - static_cast<float>(r0), 1.0f)};
}

// The filter at the floor radius and, with a fraction, the one at the next radius, combined with
// the blend in one pass from the plane into out (each element of the plane is read before that
// element of out is written, so they may be the same); the floats are those of
// guided_smooth_radius at both radii followed by blend_fraction.
void guided_smooth_sigma_into(std::span<const float> plane, std::span<float> out,
                              std::uint64_t width, std::uint64_t height, float sigma, float eps) {
    const auto [r0, fraction] = sigma_box_radius(sigma);
    const std::uint64_t r1 = sat_add(r0, 1);
    const bool blend = fraction > kMinFraction && r1 != r0;
    const auto cells = checked_mul(width, height);
    const float* in = plane.data();
    float* o = out.data();
    if (!cells || *cells == 0 || plane.size() < *cells || out.size() < *cells) {
        // Both filters give the plane back: the blend of it with itself.
        const std::uint64_t n = std::min(plane.size(), out.size());
        for_each_element(n, [&](std::uint64_t i) {
            o[i] = blend ? blend_toward(in[i], in[i], fraction) : in[i];
        });
        return;
    }
    const std::uint64_t count = *cells;
    if (!blend && r0 == 0) {
        if (o != in) for_each_element(count, [&](std::uint64_t i) { o[i] = in[i]; });
        return;
    }
    // A whole plane goes a strip at a time; a band carries its box sums through the band state.
    if (!band_frame_copy()) {
        strip_smooth_plane(sigma_strip_settings(sigma, eps, width, height), in, o);
        return;
    }

    // Out is the box means' scratch plane when it is not the plane itself (nothing reads the
    // scratch in the final pass).
    const auto at = [](const float* q) { return reinterpret_cast<std::uintptr_t>(q); };
    const std::uintptr_t bytes = count * sizeof(float);
    const bool separate = at(o) + bytes <= at(in) || at(in) + bytes <= at(o);
    WorkBuffer own_scratch = separate ? WorkBuffer{} : work_buffer(count);
    const std::span<float> s =
        separate ? std::span<float>(o, count) : std::span<float>(own_scratch.data(), count);
    if (!blend) {
        const CoefficientMeans m = coefficient_means(in, count, width, height, r0, eps, s,
                                                     work_buffer(count), work_buffer(count));
        for_each_element(count, [&](std::uint64_t i) { o[i] = guided_output(m, i, in[i]); });
        return;
    }
    // The floor radius's output replaces its mean(b) element by element, and its mean(a) plane
    // serves the next radius.
    WorkBuffer floor_out;
    WorkBuffer spare;
    if (r0 != 0) {
        CoefficientMeans m = coefficient_means(in, count, width, height, r0, eps, s,
                                               work_buffer(count), work_buffer(count));
        float* b = m.b.data();
        for_each_element(count, [&](std::uint64_t i) { b[i] = guided_output(m, i, in[i]); });
        floor_out = std::move(m.b);
        spare = std::move(m.a);
    } else {
        spare = work_buffer(count);
    }
    const CoefficientMeans next = coefficient_means(in, count, width, height, r1, eps, s,
                                                    std::move(spare), work_buffer(count));
    own_scratch = WorkBuffer{};
    if (r0 == 0) {
        for_each_element(count, [&](std::uint64_t i) {
            const float x = in[i];
            o[i] = blend_toward(x, guided_output(next, i, x), fraction);
        });
    } else {
        const float* floor_values = floor_out.data();
        for_each_element(count, [&](std::uint64_t i) {
            o[i] = blend_toward(floor_values[i], guided_output(next, i, in[i]), fraction);
        });
    }
}

std::vector<float> guided_smooth_sigma(std::vector<float> plane, std::uint64_t width,
                                       std::uint64_t height, float sigma, float eps) {
    const auto [r0, fraction] = sigma_box_radius(sigma);
    const auto cells = checked_mul(width, height);
    // A filter that runs gives width x height values.
    if (cells && *cells != 0 && plane.size() > *cells &&
        (r0 != 0 || (fraction > kMinFraction && sat_add(r0, 1) != r0)))
        plane.resize(*cells);
    guided_smooth_sigma_into(plane, plane, width, height, sigma, eps);
    return plane;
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
        const float var = max0(mm[i] - mi * mi);  // a NaN variance counts as 0
        const float ai = var / (eps + var);
        pa[i] = ai;
        pb[i] = (1.0f - ai) * mi;
    });
}

void blend_fraction(std::span<float> a, std::span<const float> b, float t) {
    const std::uint64_t count = std::min(a.size(), b.size());
    float* pa = a.data();
    const float* pb = b.data();
    for_each_element(count, [&](std::uint64_t i) { pa[i] = blend_toward(pa[i], pb[i], t); });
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
