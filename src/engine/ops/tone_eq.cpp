// The tone equaliser: gains in stops read from a curve over the smoothed brightness of each
// region, applied to the colour channels.
#include "engine/ops/tone_eq.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/band_state.h"
#include "engine/fifo_cache.h"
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

namespace tervix::engine {

namespace {

constexpr std::string_view kBandNames[] = {"ev_m4", "ev_m3", "ev_m2", "ev_m1", "ev_0",
                                           "ev_p1", "ev_p2", "ev_p3", "ev_p4"};
constexpr float kMaxGain = 2.0f;  // stops, before and after the curve
constexpr float kMinGain = 0.000001f;
constexpr float kLumaFloor = 0.0000001f;
constexpr float kToneEqSmoothingEpsilon = 0.09f;
// L, the smoothed plane and the smoothing's two working planes.
constexpr std::uint64_t kToneEqWorkingPlanes = 4;

struct ToneEqSettings {
    std::vector<BezierKnot> curve;  // stops of smoothed brightness -> gain in stops
    float shift = 0.0f;             // added to the brightness before the curve
    bool active = false;            // some gain of at least kMinGain
};

ToneEqSettings tone_eq_settings(const graph::Node& node) {
    std::vector<EqPoint> points;
    if (auto read = read_eq_points(node.params, "points", false)) {
        points = std::move(*read);
    } else {
        for (std::size_t i = 0; i < std::size(kBandNames); ++i)
            points.push_back({static_cast<float>(i) - 4.0f,
                              number_param_or(node.params, kBandNames[i], 0.0),
                              {},
                              {}});
    }
    ToneEqSettings s;
    for (EqPoint& p : points) {
        p.y = color::clampf(p.y, -kMaxGain, kMaxGain);
        s.active = s.active || std::fabs(p.y) >= kMinGain;
    }
    apply_eq_interp(points, eq_interp_param(node));
    s.curve = knots_from_eq_points(points);
    s.shift = color::clampf(number_param_or(node.params, "range_shift", 0.0), -4.0f, 4.0f);
    return s;
}

std::uint64_t image_plane_bytes(const RgbaImage& image, std::uint64_t planes) {
    return sat_mul(sat_mul(image.pixel_count(), sizeof(float)), planes);
}

// The gain factor 2^gain of smoothed brightnesses in stops, the gain read from the curve at the
// shifted stops, over lanes with the one-value steps (knots_value has curve_value_at's bits).
template <class F>
TERVIX_LANE_INLINE F gain_factors(const ToneEqSettings& s, const curves_lanes::KnotLanes& k,
                                  F brightness) {
    const F stops = brightness + s.shift;
    const F gain = curves_lanes::knots_value<F>(k, stops);
    const F low = vmath::splat<F>(-kMaxGain);
    const F high = vmath::splat<F>(kMaxGain);
    return vmath::exp2(gain < -kMaxGain ? low : (gain > kMaxGain ? high : gain));
}

// One row of `width` pixels: every colour channel times its pixel's factor, alpha kept. Whole
// groups go as channel vectors; the last few pixels as one padded group.
template <class F>
TERVIX_LANE_INLINE void gain_row(const ToneEqSettings& s, const curves_lanes::KnotLanes& k,
                                 const float* src, const float* t, float* dst,
                                 std::uint64_t width) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    std::uint64_t x = 0;
    for (; x + kN <= width; x += kN) {
        F r, g, b, a;
        detail::load_pixel_group(src + 4 * x, r, g, b, a);
        const F factor = gain_factors(s, k, detail::load_plane_lanes<F>(t + x));
        r = r * factor;
        g = g * factor;
        b = b * factor;
        detail::transpose_pixels(r, g, b, a);
        std::memcpy(dst + 4 * x, &r, sizeof(F));
        std::memcpy(dst + 4 * x + kN, &g, sizeof(F));
        std::memcpy(dst + 4 * x + 2 * kN, &b, sizeof(F));
        std::memcpy(dst + 4 * x + 3 * kN, &a, sizeof(F));
    }
    if (x == width) return;
    const std::uint64_t n = width - x;
    float logs[kN] = {};
    std::memcpy(logs, t + x, n * sizeof(float));
    F lanes;
    std::memcpy(&lanes, logs, sizeof(F));
    const F factors = gain_factors(s, k, lanes);
    float factor[kN];
    std::memcpy(factor, &factors, sizeof(F));
    for (std::uint64_t i = 0; i < n; ++i) {
        const float* in = src + 4 * (x + i);
        float* out = dst + 4 * (x + i);
        out[0] = in[0] * factor[i];
        out[1] = in[1] * factor[i];
        out[2] = in[2] * factor[i];
        out[3] = in[3];
    }
}

__attribute__((target("avx2"), flatten)) void gain_row_avx2(const ToneEqSettings& s,
                                                            const curves_lanes::KnotLanes& k,
                                                            const float* src, const float* t,
                                                            float* dst, std::uint64_t width) {
    gain_row<vmath::F8>(s, k, src, t, dst, width);
}
__attribute__((flatten)) void gain_row_portable(const ToneEqSettings& s,
                                                const curves_lanes::KnotLanes& k, const float* src,
                                                const float* t, float* dst, std::uint64_t width) {
    gain_row<vmath::F4>(s, k, src, t, dst, width);
}

// The same a pixel at a time, for a curve of fewer than two knots (no lanes layout).
void gain_row_one_by_one(const ToneEqSettings& s, const float* src, const float* t, float* dst,
                         std::uint64_t width) {
    for (std::uint64_t x = 0; x < width; ++x) {
        const float stops = t[x] + s.shift;
        const float gain = color::clampf(curve_value_at(s.curve, stops), -kMaxGain, kMaxGain);
        const float k = vmath::exp2(gain);
        dst[4 * x] = src[4 * x] * k;
        dst[4 * x + 1] = src[4 * x + 1] * k;
        dst[4 * x + 2] = src[4 * x + 2] * k;
        dst[4 * x + 3] = src[4 * x + 3];
    }
}

// The output rows `rows` of the input: every colour channel times 2^gain, the gain read from the
// curve at the pixel's smoothed brightness in stops (tone_eq_brightness_of).
RgbaImage apply_gains(const RgbaImage& in, const float* brightness, const ToneEqSettings& s,
                      BufferRows rows, vmath::LaneSet set) {
    RgbaImage out = RgbaImage::create_uninit(in.width, rows.rows);
    const std::uint64_t width = in.width;
    std::optional<curves_lanes::KnotLanes> knots;
    if (s.curve.size() >= 2) knots = curves_lanes::knot_lanes(s.curve);
    const bool avx2 = set == vmath::LaneSet::Avx2;
    parallel_rows(rows.rows, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* src = in.row(rows.first + y);
            const float* t = brightness + (rows.first + y) * width;
            float* dst = out.row(y);
            if (!knots)
                gain_row_one_by_one(s, src, t, dst, width);
            else if (avx2)
                gain_row_avx2(s, *knots, src, t, dst, width);
            else
                gain_row_portable(s, *knots, src, t, dst, width);
        }
    });
    return out;
}

// L = log2(max(luma, kLumaFloor)) of pixels [i0, i1) of rgba into l, a group of pixels at a time.
template <class F>
TERVIX_LANE_INLINE F log_luma(F r, F g, F b) {
    const F y = color::luma(r, g, b);
    return vmath::log2(y > kLumaFloor ? y : vmath::splat<F>(kLumaFloor));
}
template <class F>
TERVIX_LANE_INLINE void log_luma_span(const float* rgba, float* l, std::uint64_t i0,
                                      std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) {
        F r, g, b, a;
        detail::load_pixel_group(rgba + 4 * i, r, g, b, a);
        detail::store_plane_lanes(l + i, log_luma(r, g, b));
    }
    for (; i < i1; ++i) l[i] = log_luma(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
}
__attribute__((target("avx2"), flatten)) void log_luma_span_avx2(const float* rgba, float* l,
                                                                 std::uint64_t i0,
                                                                 std::uint64_t i1) {
    log_luma_span<vmath::F8>(rgba, l, i0, i1);
}
__attribute__((flatten)) void log_luma_span_portable(const float* rgba, float* l, std::uint64_t i0,
                                                     std::uint64_t i1) {
    log_luma_span<vmath::F4>(rgba, l, i0, i1);
}

// log_exposure(2^t) of the values t [i0, i1) of a smoothed log plane, in place.
template <class F>
TERVIX_LANE_INLINE void stops_span(float* t, std::uint64_t i0, std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) {
        F v;
        std::memcpy(&v, t + i, sizeof(F));
        v = log_exposure(vmath::exp2(v));
        std::memcpy(t + i, &v, sizeof(F));
    }
    for (; i < i1; ++i) t[i] = log_exposure(vmath::exp2(t[i]));
}
__attribute__((target("avx2"), flatten)) void stops_span_avx2(float* t, std::uint64_t i0,
                                                              std::uint64_t i1) {
    stops_span<vmath::F8>(t, i0, i1);
}
__attribute__((flatten)) void stops_span_portable(float* t, std::uint64_t i0, std::uint64_t i1) {
    stops_span<vmath::F4>(t, i0, i1);
}
void stops_of(bool avx2, float* t, std::uint64_t i0, std::uint64_t i1) {
    if (avx2)
        stops_span_avx2(t, i0, i1);
    else
        stops_span_portable(t, i0, i1);
}
void log_luma_of(bool avx2, const float* rgba, float* l, std::uint64_t i0, std::uint64_t i1) {
    if (avx2)
        log_luma_span_avx2(rgba, l, i0, i1);
    else
        log_luma_span_portable(rgba, l, i0, i1);
}

// The brightness plane of tone_eq_brightness_of: the stops of the smoothed log plane, in place.
WorkPlane brightness_plane(const graph::ParamMap& params, const RgbaImage& image,
                           vmath::LaneSet set) {
    const bool avx2 = set == vmath::LaneSet::Avx2;
    WorkPlane stops = tone_eq_smoothed_log(params, image, set);
    // Only the rows a band keeps hold the smoothing (the others anything).
    const BufferRows kept = band_kept_rows(image.height);
    const std::uint64_t from = kept.first * image.width;
    parallel_rows(kept.rows * image.width, 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        stops_of(avx2, stops.data(), from + i0, from + i1);
    });
    return stops;
}

// ---- the smoothing cache ----

// The picture by its owner and its address together: a share made by aliasing has its owner's
// control block but points at another picture, and a freed address may come back for a new one.
struct SmoothingKey {
    std::weak_ptr<const RgbaImage> owner;
    const RgbaImage* picture = nullptr;
    std::uint64_t radius = 0;

    bool operator==(const SmoothingKey& other) const {
        return radius == other.radius && picture == other.picture &&
               !owner.owner_before(other.owner) && !other.owner.owner_before(owner);
    }
};

using SharedPlane = std::shared_ptr<const WorkPlane>;

FifoCache<SmoothingKey, SharedPlane, kToneEqSmoothingsKept>& smoothing_cache() {
    static auto* cache = new FifoCache<SmoothingKey, SharedPlane, kToneEqSmoothingsKept>();
    return *cache;
}

std::atomic<std::uint64_t> g_smoothings_computed{0};

}  // namespace

std::uint64_t tone_eq_smoothing_radius(const graph::ParamMap& params, std::uint64_t width,
                                       std::uint64_t height) {
    const float s = std::clamp(number_param_or(params, "smoothing", 50.0), 0.0f, 100.0f) / 100.0f;
    const FrameDims d = band_frame_or_image_dims(width, height);
    const auto side = static_cast<float>(std::min(d.width, d.height));
    return saturating_cast<std::uint64_t>((0.004f + 0.028f * s) * side);
}

WorkPlane tone_eq_smoothed_log(const graph::ParamMap& params, const RgbaImage& image,
                               vmath::LaneSet set) {
    const std::uint64_t radius = tone_eq_smoothing_radius(params, image.width, image.height);
    const std::uint64_t count = image.pixel_count();
    WorkPlane logs = unset_work_plane(count);
    const float* px = image.data.data();
    float* l = logs.data();
    // In a band, the rows above those the smoothing reads are left unset.
    const std::uint64_t skip =
        self_guided_unread_rows(image.width, image.height, radius) * image.width;
    const bool avx2 = set == vmath::LaneSet::Avx2;
    parallel_rows(count - skip, 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        log_luma_of(avx2, px, l, skip + i0, skip + i1);
    });
    WorkPlane smoothed = unset_work_plane(count);
    // Logarithms of deep shadows lie far from 0 (down to -23.3 stops, squares up to 541): the box
    // sums are compensated so the smoothing keeps to the double-precision filter there.
    self_guided_smooth({logs.data(), count}, {smoothed.data(), count}, image.width, image.height,
                       radius, kToneEqSmoothingEpsilon, true);
    return smoothed;
}

std::vector<float> tone_eq_luminance_plane(const graph::ParamMap& params, const RgbaImage& image) {
    const WorkPlane smoothed = tone_eq_smoothed_log(params, image);
    std::vector<float> out(smoothed.size());
    const float* t = smoothed.data();
    parallel_rows(out.size(), 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) out[i] = vmath::exp2(t[i]);
    });
    return out;
}

std::shared_ptr<const WorkPlane> tone_eq_brightness_of(const graph::ParamMap& params,
                                                       const SharedImage& image,
                                                       vmath::LaneSet set) {
    const bool cacheable =
        !band_frame_copy().has_value() && image->pixel_count() <= kToneEqMostCachedPixels;
    const SmoothingKey key{image, image.get(),
                           tone_eq_smoothing_radius(params, image->width, image->height)};
    if (cacheable)
        if (std::optional<SharedPlane> hit = smoothing_cache().find(key)) return std::move(*hit);
    auto plane = std::make_shared<const WorkPlane>(brightness_plane(params, *image, set));
    g_smoothings_computed.fetch_add(1, std::memory_order_relaxed);
    if (cacheable) smoothing_cache().insert(key, plane);
    return plane;
}

RgbaImage tone_eq_gains(const graph::Node& node, const RgbaImage& image, const float* brightness,
                        vmath::LaneSet set) {
    return apply_gains(image, brightness, tone_eq_settings(node), BufferRows{0, image.height}, set);
}

std::uint64_t tone_eq_smoothings_computed() {
    return g_smoothings_computed.load(std::memory_order_relaxed);
}

void clear_tone_eq_smoothing_cache() {
    smoothing_cache().clear();
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult tone_eq(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const ToneEqSettings settings = tone_eq_settings(node);
    if (!settings.active) return NodeValue{std::in_place_index<0>, std::move(*in)};
    const RgbaImage& image = **in;
    // The working planes and the output, reserved before any is made, so that an oversized
    // picture ends with the memory text.
    auto reserved = reserve_memory_scoped(
        sat_add(image_plane_bytes(image, kToneEqWorkingPlanes), image_plane_bytes(image, 4)),
        kWorkingBuffersLabel);
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));
    // In a band, the gains go to the rows the band keeps; the smoothing reads every row.
    const BufferRows kept = band_kept_rows(image.height);
    const std::shared_ptr<const WorkPlane> brightness = tone_eq_brightness_of(node.params, *in);
    return make_image_value(
        apply_gains(image, brightness->data(), settings, kept, vmath::best_lane_set()));
}

constexpr OpRow kToneEqRows[] = {
    {"tervix.tone_eq", tone_eq},
};

}  // namespace

std::span<const OpRow> tone_eq_rows() {
    return kToneEqRows;
}

}  // namespace tervix::engine::ops
