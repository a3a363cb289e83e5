// Lane kernels of the Oklab hue masks (the hue band of the masks family, the "hue" of measure), the
// soft edges the colour masks share, and the loop that runs a lane kernel from a picture into a
// mask plane.
//
// A plane kernel takes its settings and the four channels of a group of pixels as lanes (float
// for one pixel, vmath::F4 or vmath::F8 for four or eight) and returns the mask values. The loop
// pads the last group, so every pixel goes through the same operations and every lane set, thread
// count and position gives the same bits; the single-float form is the same template.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/buffers.h"
#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace hue_lanes {

// Oklab chroma and hue (degrees in (-180, 180], atan2's range) of linear sRGB lanes: the matrices
// and order of color::oklab_from_linear, its cube roots from vmath::cbrt_single (within an ulp of
// the correctly rounded root, at about two thirds of its cost).
template <class F>
struct ChromaHue {
    F chroma;
    F degrees;
};
template <class F>
struct OklabAb {
    F a;
    F b;
};
// The cone responses of linear sRGB lanes, before their cube roots.
template <class F>
struct Lms {
    F l, m, s;
};
template <class F>
TERVIX_LANE_INLINE Lms<F> oklab_lms(F r, F g, F b) {
    return {0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b,
            0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b,
            0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b};
}
// Oklab a and b of the responses' cube roots.
template <class F>
TERVIX_LANE_INLINE OklabAb<F> oklab_ab_of_roots(F l, F m, F s) {
    return {1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}
template <class F>
TERVIX_LANE_INLINE OklabAb<F> oklab_ab(const Lms<F>& c) {
    return oklab_ab_of_roots(vmath::cbrt_single(c.l), vmath::cbrt_single(c.m),
                             vmath::cbrt_single(c.s));
}
template <class F>
TERVIX_LANE_INLINE OklabAb<F> oklab_ab(F r, F g, F b) {
    return oklab_ab(oklab_lms(r, g, b));
}

// The first guess and single-precision step of vmath::cbrt_single for magnitudes from 2^-100 to
// 2^90 (rough_root_range): with x's sign, within kRoughRootError of the root (relative); its
// correction is vmath::cbrt_single's root, the same bits.
inline constexpr float kRoughRootError = 2e-4f;
template <class F>
struct RoughRoot {
    F magnitude, near;
    vmath::IntOf<F> sign;
    TERVIX_LANE_INLINE F value() const {
        return vmath::bits_as<F>(vmath::bits_as<vmath::IntOf<F>>(near) | sign);
    }
    TERVIX_LANE_INLINE F exact() const {
        const F root = vmath::detail::cbrt_correct_single(magnitude, near);
        return vmath::bits_as<F>(vmath::bits_as<vmath::IntOf<F>>(root) | sign);
    }
};
template <class F>
TERVIX_LANE_INLINE RoughRoot<F> rough_root(F x) {
    const F magnitude = vmath::abs(x);
    return {magnitude, vmath::detail::cbrt_near(magnitude),
            vmath::bits_as<vmath::IntOf<F>>(x) & static_cast<std::int32_t>(0x80000000u)};
}
template <class F>
TERVIX_LANE_INLINE F rough_cbrt(F x) {
    return rough_root(x).value();
}
template <class F>
TERVIX_LANE_INLINE auto rough_root_range(F x) {
    const F ax = vmath::abs(x);
    return (ax >= 0x1p-100f) & (ax <= 0x1p90f);
}
template <class F>
TERVIX_LANE_INLINE ChromaHue<F> oklab_chroma_hue(F r, F g, F b) {
    const OklabAb<F> ab = oklab_ab(r, g, b);
    return {vmath::sqrt(ab.a * ab.a + ab.b * ab.b), vmath::atan2(ab.b, ab.a) * 57.29578f};
}

// t^3 (t (6t - 15) + 10) of t = clamp01(u) (NaN gives 0).
template <class F>
TERVIX_LANE_INLINE F smootherstep_unit(F u) {
    const F t = vmath::clamp01(u);
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

}  // namespace hue_lanes

// An edge rising from `start` over 1 / `inverse_width`; an inverse width of 0 is a step at start
// (the edge's ends are equal, or in the wrong order).
struct RampEdge {
    float start = 0.0f;
    float inverse_width = 1.0f;
};
// The edge from e0 to e1: a step at e0 unless e0 < e1.
inline RampEdge ramp_edge(float e0, float e1) {
    return {e0, e0 < e1 ? 1.0f / (e1 - e0) : 0.0f};
}

// The smootherstep (t^3 (t (6t - 15) + 10)) and smoothstep (t^2 (3 - 2t)) of t = (x - start) *
// inverse_width held to [0, 1] (NaN: 0); for a step, 0 below start and 1 from it (NaN: 1).
template <class F>
TERVIX_LANE_INLINE F smootherstep_at(const RampEdge& e, F x) {
    if (e.inverse_width > 0.0f)
        return hue_lanes::smootherstep_unit((x - e.start) * e.inverse_width);
    return x < e.start ? vmath::splat<F>(0.0f) : vmath::splat<F>(1.0f);
}
template <class F>
TERVIX_LANE_INLINE F smoothstep_at(const RampEdge& e, F x) {
    if (e.inverse_width > 0.0f)
        return color::smoothstep(vmath::clamp01((x - e.start) * e.inverse_width));
    return x < e.start ? vmath::splat<F>(0.0f) : vmath::splat<F>(1.0f);
}

// The hue band: centre degrees reduced by fmod into (-360, 360) (exact), half its width and the
// falloff (at least 0.001), and the two sectors of the Oklab (a, b) plane where a pixel's value
// is known without its hue (hue_band fills them; the defaults know none): within inside_cos of
// the centre's direction (a . toward > chroma x inside_cos) the band is whole and the value is
// the gate, past outside_cos it is 0.
struct HueBandSettings {
    float center = 30.0f;
    float half = 30.0f;
    float falloff = 30.0f;
    float toward_a = 0.0f, toward_b = 0.0f;  // the centre's unit direction
    float inside_cos = 2.0f;                 // 2: no pixel is known to be inside
    float outside_cos = -2.0f;               // -2: no pixel is known to be outside
    bool sectors = false;                    // the kernel reads the sectors at all
};

// The margin of the sectors, in cosines: 1e-4 radians or more of hue, hundreds of times the
// rounding of the hue the kernel works out (about 2e-6 radians) and of the direction's cosine.
inline constexpr double kHueSectorMargin = 1e-4;

// The band with its sectors: inside where the hue lies surely within half - margin of the
// centre, outside where it lies surely beyond half + falloff + margin (the edge's far end as the
// kernel rounds it). None for a centre or width that is not finite.
inline HueBandSettings hue_band(float center, float half, float falloff) {
    HueBandSettings s{center, half, falloff};
    if (!std::isfinite(center) || std::isnan(half)) return s;
    s.sectors = true;
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    s.toward_a = static_cast<float>(std::cos(center * kRadians));
    s.toward_b = static_cast<float>(std::sin(center * kRadians));
    const double inner = half;
    s.inside_cos = inner >= 180.0 ? -2.0f
                                  : static_cast<float>(std::cos(inner * kRadians) + kHueSectorMargin);
    const float far = half + falloff;
    const double outer = half < far ? static_cast<double>(far) : inner;
    if (outer < 180.0)
        s.outside_cos = static_cast<float>(std::cos(outer * kRadians) - kHueSectorMargin);
    return s;
}
// The band's edge as the kernel uses it: from the half width over the falloff (a hard step where
// the falloff is below float resolution at that distance).
inline RampEdge hue_band_edge(const HueBandSettings& s) {
    return ramp_edge(s.half, s.half + s.falloff);
}

// gate(chroma) (1 - smootherstep(half, half + falloff, |signed hue distance|)), the gate rising
// from chroma 0.01 to 0.05 so that near-neutral pixels leave the band.
// A group whose pixels all lie in the sectors takes its values from them, the very bits the hue
// would give, without the hue's arctangent. (Not a pixel near grey elsewhere: its gate is 0, but
// in the falloff the edge's polynomial may pass 1 by a rounding, and the value is then -0.)
// Before that, rough cube roots (one step short of the kernel's, within kRoughRootError) bound
// each pixel's a and b: a group whose pixels are all surely past the falloff, or surely inside
// the band with a whole gate (chroma above 0.05) or none (at most 0.01), is 1 or 0 without the
// kernel's roots; any other group corrects the rough roots into the kernel's.
struct HueBandLanes {
    template <class F>
    TERVIX_LANE_INLINE F operator()(const HueBandSettings& s, F r, F g, F b, F) const {
        const hue_lanes::Lms<F> lms = hue_lanes::oklab_lms(r, g, b);
        hue_lanes::OklabAb<F> ab;
        if (s.sectors && !vmath::any((hue_lanes::rough_root_range(lms.l) &
                                      hue_lanes::rough_root_range(lms.m) &
                                      hue_lanes::rough_root_range(lms.s)) == 0)) {
            const hue_lanes::RoughRoot<F> rl = hue_lanes::rough_root(lms.l);
            const hue_lanes::RoughRoot<F> rm = hue_lanes::rough_root(lms.m);
            const hue_lanes::RoughRoot<F> rq = hue_lanes::rough_root(lms.s);
            const F l = rl.value(), m = rm.value(), q = rq.value();
            const hue_lanes::OklabAb<F> near = hue_lanes::oklab_ab_of_roots(l, m, q);
            const F c = vmath::sqrt(near.a * near.a + near.b * near.b);
            const F along = near.a * s.toward_a + near.b * s.toward_b;
            // The roots' errors through the rows of a and b (the sums of their magnitudes, 4.86
            // and 1.62), with the roundings of both forms.
            const F al = vmath::abs(l), am = vmath::abs(m), aq = vmath::abs(q);
            const F larger = al > am ? al : am;
            const F largest = larger > aq ? larger : aq;
            const F e = largest * (6.5f * hue_lanes::kRoughRootError + 1e-5f) + 1e-6f * c;
            const F low = c - e, high = c + e;
            const auto grey = high <= 0.0099f;
            const F below_outside = s.outside_cos >= 0.0f ? low * s.outside_cos
                                                          : high * s.outside_cos;
            const F above_inside = s.inside_cos >= 0.0f ? high * s.inside_cos
                                                        : low * s.inside_cos;
            const auto outside = along + e < below_outside;
            const auto inside = along - e > above_inside;
            const auto whole = (low > 0.0501f) & inside;
            if (!vmath::any((outside | whole | (grey & inside)) == 0))
                return whole ? vmath::splat<F>(1.0f) : vmath::splat<F>(0.0f);
            ab = hue_lanes::oklab_ab_of_roots(rl.exact(), rm.exact(), rq.exact());
        } else {
            ab = hue_lanes::oklab_ab(lms);
        }
        const F chroma = vmath::sqrt(ab.a * ab.a + ab.b * ab.b);
        const F gate = hue_lanes::smootherstep_unit((chroma - 0.01f) * 25.0f);
        if (s.sectors) {
            const F along = ab.a * s.toward_a + ab.b * s.toward_b;
            // Beyond 2^60 the products could lose the direction; such lanes (and NaN) take the
            // hue.
            const auto plain = chroma < 0x1p60f;
            const auto inside = plain & (along > chroma * s.inside_cos);
            const auto outside = plain & (along < chroma * s.outside_cos);
            if (!vmath::any((inside | outside) == 0)) return inside ? gate : vmath::splat<F>(0.0f);
        }
        const RampEdge edge = hue_band_edge(s);
        const F degrees = vmath::atan2(ab.b, ab.a) * 57.29578f;
        const F h = degrees < 0.0f ? degrees + 360.0f : degrees;
        // center - h lies in (-720, 360): one step of 360 is fmod's exact result beyond 360.
        const F v = s.center - h;
        const F w = v <= -360.0f ? v + 360.0f : (v >= 360.0f ? v - 360.0f : v);
        const F d1 = w > 180.0f ? w - 360.0f : w;
        const F d = d1 < -180.0f ? d1 + 360.0f : d1;
        return gate * (1.0f - smootherstep_at(edge, vmath::abs(d)));
    }
};

// Oklab hue / 360 in [0, 1); 0 where the chroma is 1e-6 or less (grey) or the hue is not finite.
struct MeasureHueSettings {};
struct MeasureHueLanes {
    template <class F>
    TERVIX_LANE_INLINE F operator()(const MeasureHueSettings&, F r, F g, F b, F) const {
        const hue_lanes::ChromaHue<F> ch = hue_lanes::oklab_chroma_hue(r, g, b);
        const F deg = ch.degrees < 0.0f ? ch.degrees + 360.0f : ch.degrees;
        const auto keep = (ch.chroma > 1e-6f) & ((ch.degrees - ch.degrees) == 0.0f);
        return keep ? deg / 360.0f : vmath::splat<F>(0.0f);
    }
};

namespace detail {

template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void plane_lane_group(const float* src, float* dst, const Settings& settings,
                                         const Kernel& kernel) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    F v0, v1, v2, v3;
    load_pixel_group(src, v0, v1, v2, v3);
    const F values = kernel(settings, v0, v1, v2, v3);
    if constexpr (kN == 4) {
        std::memcpy(dst, &values, sizeof(F));
    } else {
        // The transpose works in each half: the lanes hold pixels 0, 2, 4, 6, 1, 3, 5, 7.
        const F ordered = __builtin_shufflevector(values, values, 0, 4, 1, 5, 2, 6, 3, 7);
        std::memcpy(dst, &ordered, sizeof(F));
    }
}

template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void plane_lane_span(const float* rgba, float* out, const Settings& settings,
                                        const Kernel& kernel, std::uint64_t i0, std::uint64_t i1) {
    constexpr std::uint64_t kGroup = vmath::LaneTraits<F>::kLanes;
    const Settings local = settings;
    std::uint64_t i = i0;
    for (; i + kGroup <= i1; i += kGroup) plane_lane_group<F>(rgba + 4 * i, out + i, local, kernel);
    if (i < i1) {
        float pad[4 * kGroup] = {};
        float values[kGroup];
        std::memcpy(pad, rgba + 4 * i, (i1 - i) * 4 * sizeof(float));
        plane_lane_group<F>(pad, values, local, kernel);
        std::memcpy(out + i, values, (i1 - i) * sizeof(float));
    }
}

template <class Settings, class Kernel>
__attribute__((target("avx2"), flatten)) void plane_lane_span_avx2(const float* rgba, float* out,
                                                                   const Settings& settings,
                                                                   const Kernel& kernel,
                                                                   std::uint64_t i0,
                                                                   std::uint64_t i1) {
    plane_lane_span<vmath::F8>(rgba, out, settings, kernel, i0, i1);
}

template <class Settings, class Kernel>
__attribute__((flatten)) void plane_lane_span_portable(const float* rgba, float* out,
                                                       const Settings& settings,
                                                       const Kernel& kernel, std::uint64_t i0,
                                                       std::uint64_t i1) {
    plane_lane_span<vmath::F4>(rgba, out, settings, kernel, i0, i1);
}

}  // namespace detail

// Value i of `out` is the kernel on pixel i of `in`, for the first out.size() pixels (at most the
// picture's), in parallel on the pool, compiled for `set` (which must be available).
template <class Settings, class Kernel>
void map_pixel_lanes_to_plane(const RgbaImage& in, std::span<float> out, const Settings& settings,
                              const Kernel& kernel, vmath::LaneSet set = vmath::best_lane_set()) {
    const float* rgba = in.data.data();
    float* dst = out.data();
    const std::uint64_t count = std::min<std::uint64_t>(out.size(), in.pixel_count());
    parallel_rows(count, 4096, [&](std::uint64_t i0, std::uint64_t i1) {
        if (set == vmath::LaneSet::Avx2)
            detail::plane_lane_span_avx2(rgba, dst, settings, kernel, i0, i1);
        else
            detail::plane_lane_span_portable(rgba, dst, settings, kernel, i0, i1);
    });
}

// One pixel through a plane kernel, as map_pixel_lanes_to_plane computes it.
template <class Settings, class Kernel>
float plane_kernel_pixel(const Settings& settings, const Kernel& kernel, RgbaPixel px) {
    return kernel(settings, px[0], px[1], px[2], px[3]);
}

}  // namespace tervix::engine
