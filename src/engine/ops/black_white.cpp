// Black and white: channel weights or the spectral film model, a hue curve, a far filter steered
// by depth, and the local colour cache.
#include "engine/ops/black_white.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/band_state.h"
#include "engine/bw_film_response.h"
#include "engine/guided_strips.h"
#include "engine/input_plane.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/curves_kernels.h"
#include "engine/ops/eq_points.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "engine/tone_curve.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace {

constexpr float kGuideEpsilon = 0.0004f;
constexpr float kGreyChroma = 0.006f;  // relative chroma below which no hue term acts
constexpr float kChromaRamp = 0.04f;
constexpr float kMaxHueGain = 2.0f;  // stops
// Bytes per pixel of the local colour's work, an upper bound: the Oklab planes and the halved
// chroma copies a band's filter takes (5 planes), the guided filter's own planes (14 at most), the
// hue and chroma planes (2) and the output (4), all of four bytes. (The lightness plane lives in
// the output and the filtered chroma planes become the hue and chroma planes.)
constexpr std::uint64_t kLocalColorBytesPerPixel = kBlackWhiteLocalColorBytesPerPixel;
// The guided filter's planes when it goes a plane at a time: the rings of the strip filter may
// take as much.
constexpr std::uint64_t kGuidedFilterPlanes = 14;
constexpr char kDefaultDepthCurve[] = R"([{"x":0,"y":0},{"x":100,"y":100}])";

// ---- the local colour ----

// Per pixel of a picture its hue in degrees and its relative chroma, one plane each. The planes
// outlive the render that made them, so they are charged to none (a kept frame of the size
// serves when the frame pool has one).
struct LocalColor {
    OwnedArray<float> hue, chroma;
};
using SharedLocalColor = std::shared_ptr<const LocalColor>;

// An entry knows its picture by the owner and the address together: a share made by aliasing has
// its owner's control block but points at another picture, and a freed address may come back for
// a new one.
struct BwCacheEntry {
    std::weak_ptr<const RgbaImage> owner;
    const RgbaImage* picture = nullptr;
    SharedLocalColor plane;
    std::uint64_t stamp = 0;
};

constexpr std::size_t kCacheEntries = 2;

struct LocalColorCache {
    std::mutex lock;
    std::vector<BwCacheEntry> entries;  // reserved once: insertions never allocate under the lock
    LocalColorCache() { entries.reserve(kCacheEntries + 1); }
};

LocalColorCache& cache() {
    static LocalColorCache c;
    return c;
}

std::atomic<std::uint64_t> g_stamps{0};
std::atomic<std::uint64_t> g_planes_computed{0};

bool same_picture(const BwCacheEntry& e, const SharedImage& image) {
    return e.picture == image.get() && !e.owner.owner_before(image) && !image.owner_before(e.owner);
}

SharedLocalColor cache_lookup(const SharedImage& image) {
    LocalColorCache& c = cache();
    std::lock_guard hold(c.lock);
    for (BwCacheEntry& e : c.entries)
        if (same_picture(e, image)) {
            e.stamp = ++g_stamps;
            return e.plane;
        }
    return nullptr;
}

void cache_insert(const SharedImage& image, SharedLocalColor plane) {
    LocalColorCache& c = cache();
    std::lock_guard hold(c.lock);
    c.entries.push_back({image, image.get(), std::move(plane), ++g_stamps});
    while (c.entries.size() > kCacheEntries) {
        const auto oldest = std::min_element(
            c.entries.begin(), c.entries.end(),
            [](const BwCacheEntry& a, const BwCacheEntry& b) { return a.stamp < b.stamp; });
        c.entries.erase(oldest);
    }
}

// ---- the local colour's per-pixel passes, over lanes of pixels ----

// Pixels [i0, i1) of rgba: their Oklab L, 2a and 2b (channels raised to 0) into the planes, the
// cube roots from vmath::cbrt_single. The doubled chroma is the guided filter's guide; it halves
// back exactly.
template <class F>
TERVIX_LANE_INLINE void oklab_span(const float* rgba, float* pl, float* pa, float* pb,
                                   std::uint64_t i0, std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [](const float* src, float* l, float* a, float* b) TERVIX_LANE_LAMBDA {
        F r, g, bl, alpha;
        detail::load_pixel_group(src, r, g, bl, alpha);
        r = vmath::max0(r);
        g = vmath::max0(g);
        bl = vmath::max0(bl);
        const F cl = vmath::cbrt_single(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * bl);
        const F cm = vmath::cbrt_single(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * bl);
        const F cs = vmath::cbrt_single(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * bl);
        detail::store_plane_lanes(l, 0.2104542553f * cl + 0.7936177850f * cm - 0.0040720468f * cs);
        const F ok_a = 1.9779984951f * cl - 2.4285922050f * cm + 0.4505937099f * cs;
        const F ok_b = 0.0259040371f * cl + 0.7827717662f * cm - 0.8086757660f * cs;
        detail::store_plane_lanes(a, 2.0f * ok_a);
        detail::store_plane_lanes(b, 2.0f * ok_b);
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(rgba + 4 * i, pl + i, pa + i, pb + i);
    if (i < i1) {
        float pad[4 * kN] = {}, l[kN], a[kN], b[kN];
        const std::uint64_t n = i1 - i;
        std::memcpy(pad, rgba + 4 * i, n * 4 * sizeof(float));
        group(pad, l, a, b);
        std::memcpy(pl + i, l, n * sizeof(float));
        std::memcpy(pa + i, a, n * sizeof(float));
        std::memcpy(pb + i, b, n * sizeof(float));
    }
}

// Pixels [i0, i1) of L and the doubled chroma 2a, 2b: hue in degrees in [0, 360) (atan2 of b and
// a) in place of 2a and relative chroma (sqrt(a^2 + b^2) / max(L, 0.15)) in place of 2b.
template <class F>
TERVIX_LANE_INLINE void hue_chroma_span(const float* pl, float* pa, float* pb, std::uint64_t i0,
                                        std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [](const float* lp, float* ap, float* bp) TERVIX_LANE_LAMBDA {
        F l, a, b;
        std::memcpy(&l, lp, sizeof(F));
        std::memcpy(&a, ap, sizeof(F));
        std::memcpy(&b, bp, sizeof(F));
        a *= 0.5f;
        b *= 0.5f;
        const F turn = vmath::atan2(b, a) * 57.29578f;
        const F hue = turn < 0.0f ? turn + 360.0f : turn;
        const F chroma = vmath::sqrt(a * a + b * b) / vmath::fmax(l, vmath::splat<F>(0.15f));
        std::memcpy(ap, &hue, sizeof(F));
        std::memcpy(bp, &chroma, sizeof(F));
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(pl + i, pa + i, pb + i);
    if (i < i1) {
        float l[kN] = {}, a[kN] = {}, b[kN] = {};
        const std::uint64_t n = i1 - i;
        std::memcpy(l, pl + i, n * sizeof(float));
        std::memcpy(a, pa + i, n * sizeof(float));
        std::memcpy(b, pb + i, n * sizeof(float));
        group(l, a, b);
        std::memcpy(pa + i, a, n * sizeof(float));
        std::memcpy(pb + i, b, n * sizeof(float));
    }
}

__attribute__((target("avx2"), flatten)) void oklab_span_avx2(const float* rgba, float* pl,
                                                              float* pa, float* pb,
                                                              std::uint64_t i0, std::uint64_t i1) {
    oklab_span<vmath::F8>(rgba, pl, pa, pb, i0, i1);
}
__attribute__((flatten)) void oklab_span_portable(const float* rgba, float* pl, float* pa,
                                                  float* pb, std::uint64_t i0, std::uint64_t i1) {
    oklab_span<vmath::F4>(rgba, pl, pa, pb, i0, i1);
}
__attribute__((target("avx2"), flatten)) void hue_chroma_span_avx2(const float* pl, float* pa,
                                                                   float* pb, std::uint64_t i0,
                                                                   std::uint64_t i1) {
    hue_chroma_span<vmath::F8>(pl, pa, pb, i0, i1);
}
__attribute__((flatten)) void hue_chroma_span_portable(const float* pl, float* pa, float* pb,
                                                       std::uint64_t i0, std::uint64_t i1) {
    hue_chroma_span<vmath::F4>(pl, pa, pb, i0, i1);
}

// The doubled chroma planes 2a and 2b filtered in place with the guide (L, 2a, 2b). A whole
// plane goes a strip at a time with the chroma as the guide's own planes, whose means and
// products it makes once; a band (or a plane so low that the strip rings would outgrow the
// planes) takes halved copies through the plane-at-a-time filter and doubles them back. The
// doubling is exact, so both give the floats of filtering a and b themselves.
void filter_chroma(const float* l, WorkPlane& a2, WorkPlane& b2, std::uint64_t width,
                   std::uint64_t height, std::uint64_t radius) {
    const std::uint64_t n = width * height;
    const GuidedStrips strips{.width = width,
                              .height = height,
                              .radius = radius,
                              .epsilon = kGuideEpsilon,
                              .self_guided = true,
                              .first_guide_target = 1};
    const std::span<float> doubled[] = {{a2.data(), n}, {b2.data(), n}};
    if (!band_frame_copy() && guided_strip_values(strips, 2) <= kGuidedFilterPlanes * n) {
        guided_filter_strips(strips, doubled, l, a2.data(), b2.data());
        return;
    }
    WorkPlane a = unset_work_plane(n), b = unset_work_plane(n);
    const auto scale = [n](const float* from, float* to, float by) {
        parallel_rows(n, 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) to[i] = by * from[i];
        });
    };
    scale(a2.data(), a.data(), 0.5f);
    scale(b2.data(), b.data(), 0.5f);
    const std::span<float> targets[] = {{a.data(), n}, {b.data(), n}};
    guided_filter_plane(targets, {l, n}, {a2.data(), n}, {b2.data(), n}, width, height, radius,
                        kGuideEpsilon, false);
    scale(a.data(), a2.data(), 2.0f);
    scale(b.data(), b2.data(), 2.0f);
}

// The Oklab planes of the picture (channels raised to 0), the chroma planes a and b filtered
// with the guide (L, 2a, 2b) at the radius when it is 1 or more, and each pixel's hue and
// relative chroma from the filtered a, b and the unfiltered L. The L plane goes into `scratch`
// (a value per pixel at least: the first quarter of the output image, written only later).
SharedLocalColor compute_local_color(const RgbaImage& image, std::uint64_t radius,
                                     std::span<float> scratch) {
    const std::uint64_t n = image.pixel_count();
    const auto unbudgeted = [n] {
        auto plane = alloc_unbudgeted_uninit<float>(n);
        if (!plane) throw MemoryError::alloc_failed(kWorkingBuffersLabel);
        return std::move(*plane);
    };
    // Written in full by the first pass, rows on the pool (their pages are first touched there);
    // the chroma planes become the hue and chroma planes.
    WorkPlane a2 = unbudgeted(), b2 = unbudgeted();
    const std::span<float> l = scratch.first(n);
    const float* px = image.data.data();
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        if (avx2)
            oklab_span_avx2(px, l.data(), a2.data(), b2.data(), i0, i1);
        else
            oklab_span_portable(px, l.data(), a2.data(), b2.data(), i0, i1);
    });
    if (radius >= 1 && n > 0) filter_chroma(l.data(), a2, b2, image.width, image.height, radius);
    parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        if (avx2)
            hue_chroma_span_avx2(l.data(), a2.data(), b2.data(), i0, i1);
        else
            hue_chroma_span_portable(l.data(), a2.data(), b2.data(), i0, i1);
    });
    auto local = std::make_shared<LocalColor>();
    local->hue = std::move(a2);
    local->chroma = std::move(b2);
    ++g_planes_computed;
    return local;
}

// The picture's local colour: shared from the cache outside banded renders, else computed (and
// cached when no band frame is set) with `scratch` as in compute_local_color.
SharedLocalColor local_color_of(const SharedImage& image, std::span<float> scratch) {
    const bool banded = band_frame_copy().has_value();
    if (!banded)
        if (SharedLocalColor hit = cache_lookup(image)) return hit;
    const std::uint64_t radius = black_white_radius(image->width, image->height);
    SharedLocalColor plane = compute_local_color(*image, radius, scratch);
    if (!banded) cache_insert(image, plane);
    return plane;
}

// ---- settings ----

struct BlackWhiteSettings {
    float wr = 0.3f, wg = 0.59f, wb = 0.11f;  // channel weights without a film response
    float amount = 0.0f;                      // k in [0, 1]
    std::optional<BwSpectralModel> near, far;
    bool near_active = false;  // the near response has an infrared share
    bool far_active = false;
    std::optional<std::vector<float>> depth;  // the far filter's depth plane
    std::vector<BezierKnot> depth_curve;      // depth 0..100 -> far share 0..100
    std::vector<BezierKnot> hue_curve;        // hue in degrees -> stops, wrapped
    bool hue_active = false;
    float floor = 0.006f;  // chroma floor of the infrared hue term
};

// A prepared curve of the parameter (two points at least), or the fallback points; then the
// interpolation mode's handles.
std::vector<EqPoint> curve_points(const graph::Node& node, std::string_view name,
                                  std::vector<EqPoint> fallback, std::string_view interp) {
    std::vector<EqPoint> points = read_eq_points(node.params, name, true).value_or(fallback);
    apply_eq_interp(points, interp);
    return points;
}

BlackWhiteSettings black_white_settings(const graph::Node& node, const GatheredInputs& inputs,
                                        const RgbaImage& image) {
    const graph::ParamMap& p = node.params;
    BlackWhiteSettings s;
    s.wr = number_param_or(p, "red", 30.0) / 100.0f;
    s.wg = number_param_or(p, "green", 59.0) / 100.0f;
    s.wb = number_param_or(p, "blue", 11.0) / 100.0f;
    s.amount = clamp01(number_param_or(p, "amount", 0.0) / 100.0f);
    if (s.amount == 0.0f) return s;

    if (auto hue = read_eq_points(p, "hue_curve", true)) {
        const bool any_gain =
            std::any_of(hue->begin(), hue->end(), [](const EqPoint& q) { return q.y != 0.0f; });
        s.hue_active = any_gain && bool_param_or(p, "hue_curve_on", true);
        std::vector<EqPoint> wrapped = wrap_hue_points(*hue, 360.0f);
        apply_eq_interp(wrapped, eq_interp_param(node));
        s.hue_curve = knots_from_eq_points(wrapped);
    }

    std::vector<EqPoint> ir;
    if (auto read = read_eq_points(p, "ir_curve", true))
        ir = prepare_hue_curve(std::move(*read));
    else
        ir = ir_hue_curve(number_param_or(p, "ir_foliage", 2.4), number_param_or(p, "ir_sky", -2.5),
                          number_param_or(p, "ir_water", -0.8), number_param_or(p, "ir_skin", 0.6));
    apply_eq_interp(ir, interp_param_or_eq_interp(node, "ir_interp"));

    const std::string_view filter = exact_text_param(p, "filter", "");
    const std::string_view film = exact_text_param(p, "film", "");
    s.near = build_bw_spectral_model(filter, film, ir);
    s.near_active = s.near && s.near->infrared > kBwMinInfrared;

    const std::string_view far_filter = exact_text_param(p, "far_filter", "");
    if (!far_filter.empty() && far_filter != filter) {
        s.far = build_bw_spectral_model(far_filter, film, ir);
        PlaneFrame frame;
        s.depth = read_input_plane(inputs, "raster", image.width, image.height, frame);
        s.far_active = s.far && s.far->infrared > kBwMinInfrared;
    }

    std::vector<EqPoint> fallback = parse_curve_points_sorted(kDefaultDepthCurve);
    s.depth_curve = knots_from_eq_points(curve_points(
        node, "depth_curve", std::move(fallback), interp_param_or_eq_interp(node, "depth_interp")));
    s.floor = std::fmin(1.0f, max0(number_param_or(p, "neutral", 10.0) / 100.0f)) * 0.06f;
    return s;
}

bool far_in_use(const BlackWhiteSettings& s) {
    return s.far && s.depth;
}

// ---- per pixel ----

float weighted_grey(const BlackWhiteSettings& s, float r, float g, float b) {
    return max0(s.wr * r + s.wg * g + s.wb * b);
}

// The simple path: the pixel's own grey value, mixed in by the amount.
RgbaImage simple_path(const RgbaImage& in, const BlackWhiteSettings& s) {
    return map_pixels(in, s, [](const BlackWhiteSettings& st, RgbaPixel px) {
        const float u = st.near ? bw_pixel_value(*st.near, px[0], px[1], px[2])
                                : weighted_grey(st, px[0], px[1], px[2]);
        const float k = st.amount;
        return RgbaPixel{px[0] + k * (u - px[0]), px[1] + k * (u - px[1]), px[2] + k * (u - px[2]),
                         px[3]};
    });
}

// ---- the hue curves, a row at a time over lanes ----

// A curve read at the local hue: the infrared curve of a model (at the hue modulo 360) or the hue
// curve, with its lanes layout when it has two knots or more.
struct HueCurve {
    std::span<const BezierKnot> knots;
    std::optional<curves_lanes::KnotLanes> lanes;
    bool modulo = false;
};

HueCurve hue_curve_of(std::span<const BezierKnot> knots, bool modulo) {
    HueCurve c{knots, std::nullopt, modulo};
    if (knots.size() >= 2) c.lanes = curves_lanes::knot_lanes(knots);
    return c;
}

// The curve at the hues [0, n) (each in [0, 360], where x - 360 for x >= 360 is the remainder
// std::fmod gives) with the bits of curve_value_at.
template <class F>
TERVIX_LANE_INLINE void hue_curve_span(const curves_lanes::KnotLanes& k, bool modulo,
                                       const float* hue, float* out, std::uint64_t n) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [&](const float* in, float* to) TERVIX_LANE_LAMBDA {
        F x;
        std::memcpy(&x, in, sizeof(F));
        if (modulo) x = x >= 360.0f ? x - 360.0f : x;
        const F v = curves_lanes::knots_value<F>(k, x);
        std::memcpy(to, &v, sizeof(F));
    };
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) group(hue + i, out + i);
    if (i < n) {
        float pad[kN] = {}, values[kN];
        std::memcpy(pad, hue + i, (n - i) * sizeof(float));
        group(pad, values);
        std::memcpy(out + i, values, (n - i) * sizeof(float));
    }
}

__attribute__((target("avx2"), flatten)) void hue_curve_span_avx2(const curves_lanes::KnotLanes& k,
                                                                  bool modulo, const float* hue,
                                                                  float* out, std::uint64_t n) {
    hue_curve_span<vmath::F8>(k, modulo, hue, out, n);
}
__attribute__((flatten)) void hue_curve_span_portable(const curves_lanes::KnotLanes& k, bool modulo,
                                                      const float* hue, float* out,
                                                      std::uint64_t n) {
    hue_curve_span<vmath::F4>(k, modulo, hue, out, n);
}

void hue_curve_values(const HueCurve& c, const float* hue, float* out, std::uint64_t n) {
    if (!c.lanes) {
        for (std::uint64_t i = 0; i < n; ++i)
            out[i] = curve_value_at(c.knots, c.modulo ? std::fmod(hue[i], 360.0f) : hue[i]);
        return;
    }
    if (vmath::best_lane_set() == vmath::LaneSet::Avx2)
        hue_curve_span_avx2(*c.lanes, c.modulo, hue, out, n);
    else
        hue_curve_span_portable(*c.lanes, c.modulo, hue, out, n);
}

// ---- the full path over lanes ----

// What the lanes of the full path read: the grey's source, the local colour's planes and the
// curves at its hue. Without a depth plane, and with a model's infrared term read at the local
// colour only.
struct GreyLanes {
    const BlackWhiteSettings* s = nullptr;
    const BwSpectralModel* model = nullptr;         // the near model, or none: channel weights
    const curves_lanes::KnotLanes* ir = nullptr;    // the model's infrared curve when it has one
    const curves_lanes::KnotLanes* lift = nullptr;  // the hue curve when it acts
};

// fmin of the C library over lanes: the smaller value, the other one where one is NaN.
template <class F>
TERVIX_LANE_INLINE F fmin_lanes(F x, F y) {
    const F smaller = x < y ? x : y;
    return x != x ? y : (y != y ? x : smaller);
}

// bw_hue_sector_mix over lanes: every sector's mix, the first whose order test holds chosen.
template <class F>
TERVIX_LANE_INLINE F sector_mix_lanes(const BwSpectralModel& m, F r, F g, F b) {
    const F v1 = r * m.white + (g - r) * m.cyan + (b - g) * m.blue;
    const F v2 = r * m.white + (b - r) * m.cyan + (g - b) * m.green;
    const F v3 = g * m.white + (r - g) * m.magenta + (b - r) * m.blue;
    const F v4 = g * m.white + (b - g) * m.magenta + (r - b) * m.red;
    const F v5 = b * m.white + (g - b) * m.yellow + (r - g) * m.red;
    const F v6 = b * m.white + (r - b) * m.yellow + (g - r) * m.green;
    const F last = (g < r) | (r < b) ? v5 : v6;
    const F fourth = (g <= b) & (b <= r) ? v4 : last;
    const F third = (g <= r) & (r <= b) ? v3 : fourth;
    const F second = (r <= b) & (b <= g) ? v2 : third;
    return vmath::max0((r <= g) & (g <= b) ? v1 : second);
}

// One group of pixels of the full path: the operations of the one-pixel path
// (bw_pixel_value_with_ir and the hue lift) lane by lane, with vmath::exp2 for std::exp2.
template <class F>
TERVIX_LANE_INLINE void grey_group(const GreyLanes& G, const float* src, const float* hue_at,
                                   const float* chroma_at, float* dst) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    const BlackWhiteSettings& s = *G.s;
    F r, g, b, alpha;
    detail::load_pixel_group(src, r, g, b, alpha);
    const F hue = hue_at ? detail::load_plane_lanes<F>(hue_at) : vmath::splat<F>(0.0f);
    const F chroma = chroma_at ? detail::load_plane_lanes<F>(chroma_at) : vmath::splat<F>(0.0f);
    F u;
    if (G.model) {
        const BwSpectralModel& m = *G.model;
        const F rr = vmath::max0(r), gg = vmath::max0(g), bb = vmath::max0(b);
        u = sector_mix_lanes(m, rr, gg, bb);
        if (G.ir) {
            const F wrapped = hue >= 360.0f ? hue - 360.0f : hue;
            const F value = curves_lanes::knots_value<F>(*G.ir, wrapped);
            const F d = value < -4.0f ? vmath::splat<F>(-4.0f)
                                      : (value > 4.0f ? vmath::splat<F>(4.0f) : value);
            const F gate = color::smoothstep(vmath::clamp01((chroma - s.floor) / 0.04f));
            const F away = vmath::abs(hue - kBwSkyHue);
            const F z =
                fmin_lanes(vmath::splat<F>(1.0f), fmin_lanes(away, 360.0f - away) / kBwSkyReach);
            const F y = vmath::max0(color::luma(rr, gg, bb));
            u = vmath::max0(u + m.infrared * y * vmath::exp2(gate * (d - (1.0f - z) * m.ir_depth)));
        }
    } else {
        u = vmath::max0(s.wr * r + s.wg * g + s.wb * b);
    }
    F lift = vmath::splat<F>(1.0f);
    if (G.lift) {
        const F gate = color::smoothstep(vmath::clamp01((chroma - kGreyChroma) / kChromaRamp));
        const F value = curves_lanes::knots_value<F>(*G.lift, hue);
        const F stops = value < -kMaxHueGain
                            ? vmath::splat<F>(-kMaxHueGain)
                            : (value > kMaxHueGain ? vmath::splat<F>(kMaxHueGain) : value);
        lift = gate > 0.0f ? vmath::exp2(gate * stops) : lift;
    }
    const F grey = u * lift;
    const float k = s.amount;
    r = r + k * (grey - r);
    g = g + k * (grey - g);
    b = b + k * (grey - b);
    detail::transpose_pixels(r, g, b, alpha);
    std::memcpy(dst, &r, sizeof(F));
    std::memcpy(dst + kN, &g, sizeof(F));
    std::memcpy(dst + 2 * kN, &b, sizeof(F));
    std::memcpy(dst + 3 * kN, &alpha, sizeof(F));
}

// Rows [y0, y1) of the full path over lanes, a row's last pixels padded to a whole group.
template <class F>
TERVIX_LANE_INLINE void grey_rows(const GreyLanes& G, const RgbaImage& in, RgbaImage& out,
                                  const LocalColor* local, std::uint64_t y0, std::uint64_t y1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const std::uint64_t width = in.width;
    for (std::uint64_t y = y0; y < y1; ++y) {
        const float* src = in.row(y);
        float* dst = out.row(y);
        const float* hues = local ? local->hue.data() + y * width : nullptr;
        const float* chromas = local ? local->chroma.data() + y * width : nullptr;
        std::uint64_t x = 0;
        for (; x + kN <= width; x += kN)
            grey_group<F>(G, src + 4 * x, hues ? hues + x : nullptr,
                          chromas ? chromas + x : nullptr, dst + 4 * x);
        if (x < width) {
            const std::uint64_t n = width - x;
            float pad[4 * kN] = {}, hue[kN] = {}, chroma[kN] = {};
            std::memcpy(pad, src + 4 * x, n * 4 * sizeof(float));
            if (local) {
                std::memcpy(hue, hues + x, n * sizeof(float));
                std::memcpy(chroma, chromas + x, n * sizeof(float));
            }
            grey_group<F>(G, pad, local ? hue : nullptr, local ? chroma : nullptr, pad);
            std::memcpy(dst + 4 * x, pad, n * 4 * sizeof(float));
        }
    }
}

__attribute__((target("avx2"), flatten)) void grey_rows_avx2(const GreyLanes& G,
                                                             const RgbaImage& in, RgbaImage& out,
                                                             const LocalColor* local,
                                                             std::uint64_t y0, std::uint64_t y1) {
    grey_rows<vmath::F8>(G, in, out, local, y0, y1);
}
__attribute__((flatten)) void grey_rows_portable(const GreyLanes& G, const RgbaImage& in,
                                                 RgbaImage& out, const LocalColor* local,
                                                 std::uint64_t y0, std::uint64_t y1) {
    grey_rows<vmath::F4>(G, in, out, local, y0, y1);
}

// The response of a model to a pixel: with the local colour and the infrared curve's value at
// its hue when the model has an infrared share, else from the pixel alone.
float response(const BwSpectralModel& m, bool with_local, float r, float g, float b, float hue,
               float chroma, float floor, const float* ir_value) {
    if (with_local) return bw_pixel_value_with_ir(m, r, g, b, hue, chroma, floor, *ir_value);
    return bw_pixel_value(m, r, g, b);
}

// The full path into `out`, an image of the input's size whose values are all written here.
RgbaImage full_path(const RgbaImage& in, const BlackWhiteSettings& s, const LocalColor* local,
                    RgbaImage out) {
    const std::uint64_t width = in.width;
    const float* depth = far_in_use(s) ? s.depth->data() : nullptr;
    // The curves read at the local hue (with their lanes layouts, which the one-pixel loop below
    // also takes for a whole row before its pixels).
    const bool near_ir = local && s.near && s.near_active;
    const bool far_ir = local && depth && s.far_active;
    const bool hue_lift = local && s.hue_active;
    const HueCurve near_curve =
        hue_curve_of(near_ir ? s.near->ir_curve : std::span<const BezierKnot>{}, true);
    const HueCurve far_curve =
        hue_curve_of(far_ir ? s.far->ir_curve : std::span<const BezierKnot>{}, true);
    const HueCurve lift_curve =
        hue_curve_of(hue_lift ? s.hue_curve : std::span<const BezierKnot>{}, false);
    // Over lanes unless a depth plane steers a far model, a curve has fewer than two knots, or a
    // model with a weak infrared share takes it from the pixel's own colour.
    const bool own_infrared = s.near && !near_ir && s.near->infrared >= kBwMinInfrared;
    if (!depth && !own_infrared && (!near_ir || near_curve.lanes) &&
        (!hue_lift || lift_curve.lanes)) {
        GreyLanes lanes;
        lanes.s = &s;
        lanes.model = s.near ? &*s.near : nullptr;
        lanes.ir = near_ir ? &*near_curve.lanes : nullptr;
        lanes.lift = hue_lift ? &*lift_curve.lanes : nullptr;
        const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
        parallel_rows(in.height, [&](std::uint64_t y0, std::uint64_t y1) {
            if (avx2)
                grey_rows_avx2(lanes, in, out, local, y0, y1);
            else
                grey_rows_portable(lanes, in, out, local, y0, y1);
        });
        return out;
    }
    // One pixel at a time, with the curves' values of each row made first.
    parallel_rows(in.height, [&](std::uint64_t y0, std::uint64_t y1) {
        std::vector<float> near_values(near_ir ? width : 0), far_values(far_ir ? width : 0),
            lift_values(hue_lift ? width : 0);
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* src = in.row(y);
            float* dst = out.row(y);
            const float* hues = local ? local->hue.data() + y * width : nullptr;
            const float* chromas = local ? local->chroma.data() + y * width : nullptr;
            if (near_ir) hue_curve_values(near_curve, hues, near_values.data(), width);
            if (far_ir) hue_curve_values(far_curve, hues, far_values.data(), width);
            if (hue_lift) hue_curve_values(lift_curve, hues, lift_values.data(), width);
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::uint64_t i = y * width + x;
                const float r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2];
                const float hue = local ? hues[x] : 0.0f;
                const float chroma = local ? chromas[x] : 0.0f;
                float u = s.near ? response(*s.near, near_ir, r, g, b, hue, chroma, s.floor,
                                            near_values.data() + x)
                                 : weighted_grey(s, r, g, b);
                if (depth) {
                    const float at = std::clamp(depth[i] * 100.0f, 0.0f, 100.0f);
                    const float share = clamp01(curve_value_at(s.depth_curve, at) / 100.0f);
                    const float v = response(*s.far, far_ir, r, g, b, hue, chroma, s.floor,
                                             far_values.data() + x);
                    u = u + share * (v - u);
                }
                float lift = 1.0f;
                if (hue_lift) {
                    const float gate =
                        color::smoothstep(clamp01((chroma - kGreyChroma) / kChromaRamp));
                    if (gate > 0.0f)
                        lift = std::exp2(gate *
                                         color::clampf(lift_values[x], -kMaxHueGain, kMaxHueGain));
                }
                const float grey = u * lift;
                const float k = s.amount;
                dst[4 * x] = r + k * (grey - r);
                dst[4 * x + 1] = g + k * (grey - g);
                dst[4 * x + 2] = b + k * (grey - b);
                dst[4 * x + 3] = src[4 * x + 3];
            }
        }
    });
    return out;
}

}  // namespace

bool black_white_needs_depth(const graph::ParamMap& params) {
    auto amount = params.find("amount");
    const double* a = amount == params.end() ? nullptr : amount->second.as_number();
    if (!a || !(*a > 0.0)) return false;
    const std::string_view far_filter = exact_text_param(params, "far_filter", "");
    return !far_filter.empty() && far_filter != exact_text_param(params, "filter", "");
}

bool black_white_uses_local_color(const graph::Node& node) {
    const RgbaImage none;
    const BlackWhiteSettings s = black_white_settings(node, {}, none);
    return s.amount != 0.0f &&
           (s.hue_active || s.near_active || black_white_needs_depth(node.params));
}

std::string interp_param_or_eq_interp(const graph::Node& node, std::string_view name) {
    const std::string_view own = exact_text_param(node.params, name, "");
    if (!own.empty()) return std::string(own);
    return eq_interp_param(node);
}

std::uint64_t local_color_planes_computed() {
    return g_planes_computed.load();
}

void clear_local_color_cache() {
    LocalColorCache& c = cache();
    std::lock_guard hold(c.lock);
    c.entries.clear();
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult black_white(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& image = **in;
    const BlackWhiteSettings s = black_white_settings(node, inputs, image);
    if (s.amount == 0.0f) return NodeValue{std::in_place_index<0>, std::move(*in)};

    const bool full = far_in_use(s) || s.near_active || s.hue_active;
    if (!full) return make_image_value(simple_path(image, s));

    if (!(s.near_active || s.hue_active || (far_in_use(s) && s.far_active)))
        return make_image_value(
            full_path(image, s, nullptr, RgbaImage::create_uninit(image.width, image.height)));
    // The guided filter's planes are far more than the render's estimate of this node counts:
    // reserve them with the output first, so that an oversized picture ends with the memory text.
    auto reserved = reserve_memory_scoped(sat_mul(image.pixel_count(), kLocalColorBytesPerPixel),
                                          kWorkingBuffersLabel);
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));
    RgbaImage out = RgbaImage::create_uninit(image.width, image.height);
    const SharedLocalColor local = local_color_of(*in, {out.data.data(), out.data.size()});
    return make_image_value(full_path(image, s, local.get(), std::move(out)));
}

constexpr OpRow kBlackWhiteRows[] = {
    {"tervix.black_white", black_white},
};

}  // namespace

std::span<const OpRow> black_white_rows() {
    return kBlackWhiteRows;
}

}  // namespace tervix::engine::ops
