// Operations of the detail family: the detail-band engine with "tervix.clarity", the texture,
// clarity and dehaze routine with "tervix.detail", the unsharp mask of "tervix.sharpen" on an
// edge-preserving reference, hot-pixel removal and the luma / colour split and join.
#include "engine/ops/detail.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sys/mman.h>

#include "engine/band_state.h"
#include "engine/detail_helpers.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/op_class.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/sharpen_rows.h"
#include "engine/parallel.h"
#include "engine/sort_orders.h"
#include "engine/strip_smooth.h"

namespace tervix::engine {

namespace {

constexpr std::string_view kWeightSuffixes[] = {"shadows", "midtones", "highlights",
                                                "red",     "green",    "blue"};

// One band of the engine: radius fraction of the picture's shorter side and smallest radius in
// pixels.
struct DetailBand {
    float fraction;
    float least;
};
constexpr DetailBand kDetailBandTable[kDetailBands] = {
    {0.0029304029f, 1.0f},  // texture: 4 / 1365
    {0.014652015f, 2.0f},   // clarity: 20 / 1365
    {0.040293042f, 4.0f},   // local contrast: 55 / 1365
};
constexpr float kGain = 2.5f;
constexpr float kUpperLimit = 0.16f;
constexpr float kLowerLimit = 0.6f;
constexpr float kDetailSmoothingEpsilon = 0.005f;
constexpr float kDetailFloor = 0.45f;  // of the encoded luma
constexpr float kDetailMinLuma = 0.000001f;
// Outputs of the sharpen from this size on are written with streaming stores: far larger than the
// caches, filling their lines from memory first would only add a stream of reads. Smaller ones
// stay in the cache for whoever reads them next.
constexpr std::uint64_t kStreamedOutputBytes = std::uint64_t{16} << 20;

std::uint64_t band_radius(const DetailBand& band, float reference) {
    const float r = std::fmax(band.fraction * std::fmax(reference, 1.0f), band.least);
    return std::max<std::uint64_t>(saturating_round<std::uint64_t>(r * kSqrt3), 1);
}

// A band's encoded result of luma l with its smoothed base: l plus the limited gain of the
// difference, at least the floor's share of l.
template <class F>
TERVIX_LANE_INLINE F band_encoded(F l, F base, float a) {
    const F d = l - base;
    const F limit = d > 0.0f ? vmath::splat<F>(kUpperLimit) : vmath::splat<F>(kLowerLimit);
    return vmath::fmax(l + kGain * a * d / (vmath::abs(d) / limit + 1.0f), kDetailFloor * l);
}

// Pixels [i0, i1) of one unweighted band: the output's colours scaled by the band's ratio where
// the input's luminance y is lit; the same operations as the one-pixel form.
template <class F>
TERVIX_LANE_INLINE void band_span(float* o, const float* linear, const float* luma,
                                  const float* base, float a, std::uint64_t i0, std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [a](float* dst, const float* yp, const float* l,
                           const float* b) TERVIX_LANE_LAMBDA {
        const F y = detail::load_plane_lanes<F>(yp);
        const F m = color::decode(band_encoded(detail::load_plane_lanes<F>(l),
                                               detail::load_plane_lanes<F>(b), a)) /
                    y;
        F cr, cg, cb, ca;
        detail::load_pixel_group(dst, cr, cg, cb, ca);
        const auto lit = y > kDetailMinLuma;
        cr = lit ? cr * m : cr;
        cg = lit ? cg * m : cg;
        cb = lit ? cb * m : cb;
        detail::transpose_pixels(cr, cg, cb, ca);
        std::memcpy(dst, &cr, sizeof(F));
        std::memcpy(dst + kN, &cg, sizeof(F));
        std::memcpy(dst + 2 * kN, &cb, sizeof(F));
        std::memcpy(dst + 3 * kN, &ca, sizeof(F));
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(o + 4 * i, linear + i, luma + i, base + i);
    if (i < i1) {
        float dst[4 * kN] = {}, y[kN] = {}, l[kN] = {}, b[kN] = {};
        const std::uint64_t n = i1 - i;
        std::memcpy(dst, o + 4 * i, n * 4 * sizeof(float));
        std::memcpy(y, linear + i, n * sizeof(float));
        std::memcpy(l, luma + i, n * sizeof(float));
        std::memcpy(b, base + i, n * sizeof(float));
        group(dst, y, l, b);
        std::memcpy(o + 4 * i, dst, n * 4 * sizeof(float));
    }
}

// Pixels [i0, i1): the Rec.709 luma of each into `linear` (when given) and its encoding of
// max(0, luma) into `encoded`.
template <class F>
TERVIX_LANE_INLINE void luma_span(const float* px, float* linear, float* encoded, std::uint64_t i0,
                                  std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [](const float* src, float* lin, float* enc) TERVIX_LANE_LAMBDA {
        F r, g, b, alpha;
        detail::load_pixel_group(src, r, g, b, alpha);
        const F y = color::luma(r, g, b);
        if (lin) detail::store_plane_lanes(lin, y);
        detail::store_plane_lanes(enc, color::encode(vmath::max0(y)));
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(px + 4 * i, linear ? linear + i : nullptr, encoded + i);
    if (i < i1) {
        float src[4 * kN] = {}, lin[kN], enc[kN];
        const std::uint64_t n = i1 - i;
        std::memcpy(src, px + 4 * i, n * 4 * sizeof(float));
        group(src, lin, enc);
        if (linear) std::memcpy(linear + i, lin, n * sizeof(float));
        std::memcpy(encoded + i, enc, n * sizeof(float));
    }
}

__attribute__((target("avx2"), flatten)) void band_span_avx2(float* o, const float* linear,
                                                             const float* luma, const float* base,
                                                             float a, std::uint64_t i0,
                                                             std::uint64_t i1) {
    band_span<vmath::F8>(o, linear, luma, base, a, i0, i1);
}
__attribute__((flatten)) void band_span_portable(float* o, const float* linear, const float* luma,
                                                 const float* base, float a, std::uint64_t i0,
                                                 std::uint64_t i1) {
    band_span<vmath::F4>(o, linear, luma, base, a, i0, i1);
}
__attribute__((target("avx2"), flatten)) void luma_span_avx2(const float* px, float* linear,
                                                             float* encoded, std::uint64_t i0,
                                                             std::uint64_t i1) {
    luma_span<vmath::F8>(px, linear, encoded, i0, i1);
}
__attribute__((flatten)) void luma_span_portable(const float* px, float* linear, float* encoded,
                                                 std::uint64_t i0, std::uint64_t i1) {
    luma_span<vmath::F4>(px, linear, encoded, i0, i1);
}

// The image's luma planes: linear (when given) and encoded, from pixel `from` on.
void luma_planes(const RgbaImage& image, float* linear, float* encoded, std::uint64_t from = 0) {
    const float* px = image.data.data();
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(image.pixel_count() - from, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        if (avx2)
            luma_span_avx2(px, linear, encoded, from + i0, from + i1);
        else
            luma_span_portable(px, linear, encoded, from + i0, from + i1);
    });
}

// One band's ratios on the output, with the linear and encoded luma of the bands' input.
void apply_band(RgbaImage& out, const float* linear, const float* luma, const float* base,
                float amount, const std::optional<ZoneChannelWeights>& weights, float exposure) {
    const std::uint64_t n = out.pixel_count();
    const float a = amount / 100.0f;
    float* o = out.data.data();
    if (!weights) {
        const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
        parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
            if (avx2)
                band_span_avx2(o, linear, luma, base, a, i0, i1);
            else
                band_span_portable(o, linear, luma, base, a, i0, i1);
        });
        return;
    }
    parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float y = linear[i];
            if (!(y > kDetailMinLuma)) continue;
            const float l = luma[i];
            const float m = color::decode(band_encoded(l, base[i], a)) / y;
            float* c = o + 4 * i;
            const float t = clamp01(color::encode(max0(exposure * y)));
            const float z = zone_factor(*weights, t);
            const float floor = color::decode(kDetailFloor * l) / y;
            for (int k = 0; k < 3; ++k) {
                const float s = weights->w[3 + k] * z;
                c[k] *= s == 1.0f ? m : std::fmax((m - 1.0f) * s + 1.0f, floor);
            }
        }
    });
}

// The mean of the 4th and 5th smallest of eight values in total order: the values' total-order
// keys through the 19 comparators of the eight-element sorting network (no branches), the two
// middle keys back to floats (the key map is its own inverse).
float middle_of_eight(const std::array<float, 8>& v) {
    std::array<std::int32_t, 8> k;
    for (std::size_t i = 0; i < 8; ++i) k[i] = total_order_key(v[i]);
    constexpr std::uint8_t kPairs[19][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6},
                                            {5, 7}, {1, 2}, {5, 6}, {0, 4}, {3, 7}, {1, 5}, {2, 6},
                                            {1, 4}, {3, 6}, {2, 4}, {3, 5}, {3, 4}};
    for (const auto& [a, b] : kPairs) {
        const std::int32_t lo = std::min(k[a], k[b]);
        k[b] = std::max(k[a], k[b]);
        k[a] = lo;
    }
    const auto back = [](std::int32_t key) {
        return std::bit_cast<float>(static_cast<std::int32_t>(
            key ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 31) >> 1)));
    };
    return (back(k[3]) + back(k[4])) / 2.0f;
}

// ---- dehaze ----

// The luminance pass: the encoded luminance pulled down by k = 0.1 x amount and rescaled, the
// colour ratios kept; with a negative amount near-black pixels are lifted instead.
struct DehazeAmount {
    float x = 0.0f;
};
struct LuminanceDehazeLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const DehazeAmount& s, F& r, F& g, F& b, F&) const {
        const float k = 0.1f * s.x;
        const F y = color::luma(r, g, b);
        const auto lit = y > kDetailMinLuma;
        const F e = color::encode(y);
        const F f = color::decode(vmath::max0((e - k) / (1.0f - k))) / y;
        const auto scaled = lit & (e < 1.0f);
        // Lit pixels at or above encoded 1 are kept; unlit ones are lifted by a negative amount.
        const F r_lit = scaled ? r * f : r, g_lit = scaled ? g * f : g, b_lit = scaled ? b * f : b;
        if (!(s.x < 0.0f)) {
            r = r_lit;
            g = g_lit;
            b = b_lit;
            return;
        }
        const F lift = color::decode((color::encode(vmath::max0(y)) - k) / (1.0f - k)) - y;
        r = lit ? r_lit : r + lift;
        g = lit ? g_lit : g + lift;
        b = lit ? b_lit : b + lift;
    }
};
void luminance_dehaze(RgbaImage& img, float amount) {
    map_pixel_lanes_into(img, img, DehazeAmount{amount}, LuminanceDehazeLanes{});
}

// The colour pass (amount in [-1, 1]): each channel's encoding pulled down by k = 0.15 x amount,
// the pixel's luminance kept, faded in from encoded luminance 0.12 to 0.40.
struct ColorDehazeLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const DehazeAmount& s, F& r, F& g, F& b, F&) const {
        const float k = 0.15f * s.x;
        const F y = color::luma(r, g, b);
        const F w = color::smoothstep(vmath::clamp01((color::encode(y) - 0.12f) / 0.28f));
        const auto pulled = [k](F c) TERVIX_LANE_LAMBDA {
            const F e = color::encode(vmath::max0(c));
            return e < 1.0f ? color::decode(vmath::max0((e - k) / (1.0f - k))) : c;
        };
        const F ur = pulled(r), ug = pulled(g), ub = pulled(b);
        const F yu = color::luma(ur, ug, ub);
        const auto changed = (y > kDetailMinLuma) & (w > 0.0f) & (yu > kDetailMinLuma);
        r = changed ? r + w * (ur * y / yu - r) : r;
        g = changed ? g + w * (ug * y / yu - g) : g;
        b = changed ? b + w * (ub * y / yu - b) : b;
    }
};
void color_dehaze(RgbaImage& img, float amount) {
    map_pixel_lanes_into(img, img, DehazeAmount{amount}, ColorDehazeLanes{});
}

// work += (processed - before) x (channel weight x zone factor of the reference's luminance x
// range), floored at 0 where the change is not 0.
void add_zone_weighted_delta(RgbaImage& work, const RgbaImage& reference,
                             const RgbaImage& processed, const RgbaImage& before,
                             const std::optional<ZoneChannelWeights>& z, float range) {
    float* w = work.data.data();
    const float* r = reference.data.data();
    const float* p = processed.data.data();
    const float* o = before.data.data();
    parallel_rows(work.pixel_count(), 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            float factor[3] = {1.0f, 1.0f, 1.0f};
            if (z) {
                const float y = color::luma(r[4 * i], r[4 * i + 1], r[4 * i + 2]);
                const float f = zone_factor(*z, clamp01(color::encode(max0(y * range))));
                for (int k = 0; k < 3; ++k) factor[k] = z->w[3 + k] * f;
            }
            for (int k = 0; k < 3; ++k) {
                const float delta = (p[4 * i + k] - o[4 * i + k]) * factor[k];
                if (delta != 0.0f) w[4 * i + k] = max0(w[4 * i + k] + delta);
            }
        }
    });
}

// Maps the pages of a fresh block from its front to its back, 2 MiB at a time, without changing a
// byte: the huge pages the allocator advised stay huge, and the threads that write the block row
// after row find them in place instead of each stopping in the kernel while it clears a page
// (a kernel or C library without the request leaves the pages to fault in as written).
void populate_ahead([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kChunk = std::uintptr_t{2} << 20;
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
    for (std::uintptr_t at = first; at < last;) {
        const std::uintptr_t to = std::min(last, (at & ~(kChunk - 1)) + kChunk);
        if (::madvise(reinterpret_cast<void*>(at), to - at, MADV_POPULATE_WRITE) != 0) return;
        at = to;
    }
#endif
}

}  // namespace

std::optional<ZoneChannelWeights> zone_channel_weights(const graph::ParamMap& params,
                                                       std::string_view amount) {
    ZoneChannelWeights z;
    bool any = false;
    for (std::size_t k = 0; k < std::size(kWeightSuffixes); ++k) {
        std::string key(amount);
        key += '_';
        key += kWeightSuffixes[k];
        z.w[k] = number_param_or(params, key, 100.0) / 100.0f;
        any = any || !(std::fabs(z.w[k] - 1.0f) <= 1e-6f);
    }
    if (!any) return std::nullopt;
    return z;
}

float zone_factor(const ZoneChannelWeights& z, float t) {
    const color::ZoneWeights zw = color::zone_weights(t);
    return z.w[0] * zw.shadows + z.w[1] * zw.midtones + z.w[2] * zw.highlights;
}

WorkPlane encoded_luma_plane(const RgbaImage& image, std::uint64_t first_row) {
    WorkPlane plane = unset_work_plane(image.pixel_count());
    luma_planes(image, nullptr, plane.data(), std::min(first_row, image.height) * image.width);
    return plane;
}

RgbaImage detail_bands(RgbaImage image, const DetailAmounts& amounts, const DetailWeights& weights,
                       float reference, float exposure) {
    const std::uint64_t n = image.pixel_count();
    // Every band reads the input's luma, kept in two planes while the bands change the image.
    WorkPlane linear = work_plane(n), luma = work_plane(n);
    luma_planes(image, linear.data(), luma.data());
    WorkPlane base = work_plane(n);
    for (std::size_t b = 0; b < kDetailBands; ++b) {
        if (amounts[b] == 0.0f) continue;
        self_guided_smooth({luma.data(), n}, {base.data(), n}, image.width, image.height,
                           band_radius(kDetailBandTable[b], reference), kDetailSmoothingEpsilon);
        apply_band(image, linear.data(), luma.data(), base.data(), amounts[b], weights[b],
                   exposure);
    }
    return image;
}

// The detail bands of the rows a banded render keeps (all rows outside a band): each smoothing
// goes on from the box sums of the band before, so the luma starts at the first row they or the
// kept rows read, and the bands change a copy of the kept rows alone.
RgbaImage detail_bands_kept_rows(const RgbaImage& image, const DetailAmounts& amounts,
                                 float reference) {
    const std::uint64_t w = image.width;
    const std::uint64_t n = image.pixel_count();
    const BufferRows kept = band_kept_rows(image.height);
    std::uint64_t luma_first = kept.first;
    std::uint64_t smoothings = 0;
    for (std::size_t b = 0; b < kDetailBands; ++b) {
        if (amounts[b] == 0.0f) continue;
        luma_first = std::min(
            luma_first, self_guided_unread_rows(w, image.height,
                                                band_radius(kDetailBandTable[b], reference),
                                                smoothings++));
    }
    WorkPlane linear = unset_work_plane(n), luma = unset_work_plane(n);
    luma_planes(image, linear.data(), luma.data(), luma_first * w);
    WorkPlane base = unset_work_plane(n);
    const std::uint64_t skip = kept.first * w;
    RgbaImage out = RgbaImage::create_uninit(w, kept.rows);
    std::memcpy(out.data.data(), image.data.data() + 4 * skip, 4 * kept.rows * w * sizeof(float));
    for (std::size_t b = 0; b < kDetailBands; ++b) {
        if (amounts[b] == 0.0f) continue;
        self_guided_smooth({luma.data(), n}, {base.data(), n}, w, image.height,
                           band_radius(kDetailBandTable[b], reference), kDetailSmoothingEpsilon);
        apply_band(out, linear.data() + skip, luma.data() + skip, base.data() + skip, amounts[b],
                   std::nullopt, 1.0f);
    }
    return out;
}

RgbaImage smoothed_reference(const RgbaImage& image, float sigma, float epsilon) {
    RgbaImage ref = RgbaImage::create(image.width, image.height);
    const std::uint64_t n = image.pixel_count();
    std::vector<float> plane(n);
    const float* px = image.data.data();
    float* r = ref.data.data();
    for (std::uint64_t k = 0; k < 3; ++k) {
        parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) plane[i] = color::encode(max0(px[4 * i + k]));
        });
        guided_smooth_sigma_into(plane, plane, image.width, image.height, sigma, epsilon);
        parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) r[4 * i + k] = color::decode(max0(plane[i]));
        });
    }
    return ref;
}

namespace {

// Rows of one frame-wide row of floats that a banded sharpen's step reads at most: the rings
// hold a few steps of rows of three planes at the frame's width, so wide frames take fewer rows
// a step (the rings of a 6000-pixel frame as with the cursor's default steps), never below a
// band's usual height.
constexpr std::uint64_t kSharpenStepValues = kStripStepRows * 6000;
constexpr std::uint64_t kSharpenMinStepRows = 16;
std::uint64_t sharpen_step_rows(std::uint64_t width) {
    return std::clamp(kSharpenStepValues / std::max<std::uint64_t>(width, 1), kSharpenMinStepRows,
                      kStripStepRows);
}

// The sharpen's sigma with the node's parameters.
float sharpen_sigma(const graph::Node& node) {
    const float radius = std::fmax(finite_number_param(node.params, "radius", 1.0), 0.1f);
    return radius * px_scale_param(node.params);
}

// The kept rows of a band of a banded render, sharpened by the strip smoothing of the whole
// frame that resumes band by band in the node's running-sum state: the three channels side by
// side, the rows this band adds read once (encoded as the smoothing asks for them) and each
// piece of a kept row sharpened as its smoothing comes out. A few pool loops a band, the floats
// of the whole-picture road. None where that does not apply (no carried state, a band that does
// not name its kept rows, a radius that smooths nothing): the caller goes the plane road. A
// band that does not go on from where the smoothing stands is refused in the state.
std::optional<RgbaImage> sharpen_carried_band(const RgbaImage& image, StripSmooth settings,
                                              sharpen_rows::SharpenMask mask, bool avx2) {
    using namespace sharpen_rows;
    const auto frame = band_frame_copy();
    RunningSumState* carried = installed_running_sums();
    if (!frame || carried == nullptr || frame->kept_rows == 0 ||
        settings.combine == StripCombine::Plane || frame->width != image.width ||
        frame->rows != image.height || frame->row_offset >= frame->height)
        return std::nullopt;
    const BufferRows kept = band_kept_rows(image.height);
    const std::uint64_t first = frame->row_offset;
    const std::uint64_t kept_from = first + kept.first;
    const std::uint64_t kept_to = kept_from + kept.rows;
    StripCursor& cursor = carried->strips;
    const auto refuse = [&](std::string why) -> std::optional<RgbaImage> {
        if (!carried->first_error) carried->first_error = std::move(why);
        return RgbaImage::create(image.width, kept.rows);
    };
    if (cursor.empty()) {
        if (first != 0)
            return refuse(fmt::format("the sharpen's smoothing starts at frame row {}", first));
        settings.height = frame->height;
        cursor = StripCursor(settings, 3, sharpen_step_rows(settings.width));
    }
    if (cursor.input_rows() < first || cursor.output_rows() != kept_from)
        return refuse(fmt::format(
            "the sharpen's smoothing stands at rows {} in, {} out, not at a band from row {} "
            "keeping rows from {}",
            cursor.input_rows(), cursor.output_rows(), first, kept_from));
    RgbaImage out = RgbaImage::create_uninit(image.width, kept.rows);
    struct Band {
        const RgbaImage* image;
        RgbaImage* out;
        std::uint64_t first, kept_from;
        SharpenMask mask;
        bool avx2;
    } job{&image, &out, first, kept_from, mask, avx2};
    StripPlaneRows rows;
    rows.context = &job;
    rows.planes = 3;
    rows.input = [](void* c, std::uint64_t y, float* const* planes) {
        const auto& j = *static_cast<const Band*>(c);
        const float* in = j.image->row(y - j.first);
        if (j.avx2)
            encode_pixels_avx2(in, planes, j.image->width);
        else
            encode_pixels_portable(in, planes, j.image->width);
    };
    rows.output = [](void* c, std::uint64_t y, std::uint64_t x0, std::uint64_t x1,
                     const float* const*, const float* const* smooth_rows) {
        const auto& j = *static_cast<const Band*>(c);
        const float* smooth[3] = {smooth_rows[0] + x0, smooth_rows[1] + x0, smooth_rows[2] + x0};
        const float* p = j.image->row(y - j.first) + 4 * x0;
        float* o = j.out->row(y - j.kept_from) + 4 * x0;
        if (j.avx2)
            sharpen_pixels_avx2(p, o, smooth, x1 - x0, j.mask, false);
        else
            sharpen_pixels_portable(p, o, smooth, x1 - x0, j.mask, false);
    };
    if (!cursor.advance(rows, first + image.height, kept_to))
        return refuse(
            fmt::format("the sharpen's smoothing cannot give rows to {} from the rows to {}",
                        kept_to, first + image.height));
    return out;
}

}  // namespace

RgbaImage sharpen_image(const RgbaImage& image, float sigma, float amount, float threshold,
                        vmath::LaneSet set) {
    using namespace sharpen_rows;
    const SharpenMask mask{amount, threshold};
    const bool avx2 = set == vmath::LaneSet::Avx2;
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    StripSmooth strips = sigma_strip_settings(sigma, kDetailSmoothingEpsilon, w, h);
    strips.lanes = set;
    const bool whole = !band_frame_copy() && strips.combine != StripCombine::Plane;
    if (!whole) {
        if (auto band = sharpen_carried_band(image, strips, mask, avx2)) return std::move(*band);
    }
    // A radius that smooths nothing reads no neighbours: a band makes just the rows it keeps.
    const BufferRows made =
        strips.combine == StripCombine::Plane ? band_kept_rows(h) : BufferRows{0, h};
    // A whole picture's output is mapped on a task beside the channels, ahead of their rows; a
    // band's is mapped first.
    RgbaImage out = whole ? RgbaImage::create(w, h) : RgbaImage::create_faulted(w, made.rows);
    const auto encode = [&](std::uint64_t y, int c, float* row) {
        if (avx2)
            encode_channel_avx2(image.row(y), c, row, w);
        else
            encode_channel_portable(image.row(y), c, row, w);
    };
    // Columns [c0, c1) of channel c of row y from their smoothing; channel 0 also takes alpha.
    const auto finish = [&](std::uint64_t y, std::uint64_t c0, std::uint64_t c1, int c,
                            const float* smooth) {
        const float* p = image.row(y) + 4 * c0;
        float* o = out.row(y - made.first) + 4 * c0;
        if (avx2)
            sharpen_channel_avx2(p, o, c, smooth, c1 - c0, mask);
        else
            sharpen_channel_portable(p, o, c, smooth, c1 - c0, mask);
        if (c == 0)
            for (std::uint64_t x = 0; x < c1 - c0; ++x) o[4 * x + 3] = p[4 * x + 3];
    };
    // A whole picture: the three channels are smoothed side by side, one pass down the picture.
    // Each input row is encoded into its three channel rows as the strip smoothing asks for it,
    // and each piece of an output row is sharpened, all its channels at once, as the smoothing
    // comes out, while the input rows are still in the cache: the input is read twice and the
    // output written once (with streaming stores on a large picture), with no plane of the
    // picture's size in between. A second task maps
    // the output's pages from the top down, on the huge pages the allocator advised, so that
    // clearing a fresh page does not stall the rows waiting for it; where the smoothing
    // overtakes it the pages fault in as written. Small pages mapped ahead cost more than they
    // saved.
    if (whole) {
        struct Sharpen {
            const RgbaImage* image;
            RgbaImage* out;
            SharpenMask mask;
            bool avx2;
            bool stream;
        } job{&image, &out, mask, avx2, out.data.size() * sizeof(float) >= kStreamedOutputBytes};
        StripPlaneRows rows;
        rows.context = &job;
        rows.planes = 3;
        rows.input = [](void* c, std::uint64_t y, float* const* planes) {
            const auto& j = *static_cast<const Sharpen*>(c);
            const std::uint64_t n = j.image->width;
            if (j.avx2)
                encode_pixels_avx2(j.image->row(y), planes, n);
            else
                encode_pixels_portable(j.image->row(y), planes, n);
        };
        rows.output = [](void* c, std::uint64_t y, std::uint64_t x0, std::uint64_t x1,
                         const float* const*, const float* const* smooth_rows) {
            const auto& j = *static_cast<const Sharpen*>(c);
            const float* smooth[3] = {smooth_rows[0] + x0, smooth_rows[1] + x0,
                                      smooth_rows[2] + x0};
            const float* p = j.image->row(y) + 4 * x0;
            float* o = j.out->row(y) + 4 * x0;
            if (j.avx2)
                sharpen_pixels_avx2(p, o, smooth, x1 - x0, j.mask, j.stream);
            else
                sharpen_pixels_portable(p, o, smooth, x1 - x0, j.mask, j.stream);
        };
        parallel_rows(2, 1, [&](std::uint64_t t0, std::uint64_t t1) {
            for (std::uint64_t t = t0; t < t1; ++t) {
                if (t == 1)
                    populate_ahead(out.data.data(), out.data.size() * sizeof(float));
                else
                    strip_smooth_planes(strips, rows);
            }
        });
        return out;
    }
    // A band whose box sums carry over from the band above without a strip smoothing (one that
    // keeps every row: under a node mask), or a radius that smooths nothing: one channel plane at
    // a time through guided_smooth_sigma_into.
    std::vector<float> plane(made.rows * w);
    for (int c = 0; c < 3; ++c) {
        parallel_rows(made.rows, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) encode(made.first + y, c, plane.data() + y * w);
        });
        guided_smooth_sigma_into(plane, plane, w, made.rows, sigma, kDetailSmoothingEpsilon);
        parallel_rows(made.rows, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y)
                finish(made.first + y, 0, w, c, plane.data() + y * w);
        });
    }
    return out;
}

RgbaImage remove_hot_pixels(const RgbaImage& image, float threshold) {
    RgbaImage out = image.clone();
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    if (w < 3 || h < 3) return out;
    parallel_rows(h - 2, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t y = r0 + 1; y < r1 + 1; ++y) {
            const float* rows[3] = {image.row(y - 1), image.row(y), image.row(y + 1)};
            float* o = out.row(y);
            for (std::uint64_t x = 1; x + 1 < w; ++x)
                for (std::uint64_t k = 0; k < 3; ++k) {
                    const std::uint64_t c = 4 * x + k;
                    std::array<float, 8> v = {rows[0][c - 4], rows[0][c],     rows[0][c + 4],
                                              rows[1][c - 4], rows[1][c + 4], rows[2][c - 4],
                                              rows[2][c],     rows[2][c + 4]};
                    const float m = middle_of_eight(v);
                    if (std::fabs(rows[1][c] - m) > threshold) o[c] = m;
                }
        }
    });
    return out;
}

std::uint64_t detail_band_radius(std::size_t band, float reference) {
    return band_radius(kDetailBandTable[std::min(band, kDetailBands - 1)], reference);
}

float clarity_halo_fraction(float reference, const std::array<bool, kDetailBands>& on) {
    const float s = std::fmax(reference, 1.0f);
    std::uint64_t largest = 0;
    for (std::size_t b = 0; b < kDetailBands; ++b)
        if (on[b]) largest = std::max(largest, 2 * band_radius(kDetailBandTable[b], s) + 2);
    return static_cast<float>(largest) / s;
}

namespace {

float dehaze_amount(const graph::ParamMap& params) {
    return number_param_or(params, "dehaze", 0.0) / 100.0f;
}

// True when no stage of the routine is weighted by zone or channel.
bool detail_unweighted(const graph::ParamMap& params) {
    return !zone_channel_weights(params, "dehaze") && !zone_channel_weights(params, "texture") &&
           !zone_channel_weights(params, "clarity");
}

// The unweighted routine after its luminance dehaze: the bands, then the colour dehaze.
RgbaImage unweighted_after_luminance(const graph::ParamMap& params, RgbaImage image) {
    const float d = dehaze_amount(params);
    const DetailAmounts amounts = {number_param_or(params, "texture", 0.0),
                                   number_param_or(params, "clarity", 0.0), 0.0f};
    if (amounts[0] != 0.0f || amounts[1] != 0.0f) {
        const float side = roi_fraction(params, image.width, image.height);
        const float range = std::exp2(number_param_or(params, "range_ev", 0.0));
        image = detail_bands(std::move(image), amounts, {}, side, range);
    }
    if (d != 0.0f) color_dehaze(image, std::clamp(d, -1.0f, 1.0f));
    return image;
}

}  // namespace

RgbaImage detail_adjustments_of(const graph::ParamMap& params, const RgbaImage& in) {
    const float d = dehaze_amount(params);
    // The luminance dehaze maps the input into the routine's image, saving a copy of it.
    if (d != 0.0f && detail_unweighted(params))
        return unweighted_after_luminance(
            params, map_pixel_lanes(in, DehazeAmount{d}, LuminanceDehazeLanes{}));
    return apply_detail_adjustments(params, in.clone());
}

RgbaImage apply_detail_adjustments(const graph::ParamMap& params, RgbaImage image) {
    const float d = dehaze_amount(params);
    if (detail_unweighted(params)) {
        if (d != 0.0f) luminance_dehaze(image, d);
        return unweighted_after_luminance(params, std::move(image));
    }
    const float texture = number_param_or(params, "texture", 0.0);
    const float clarity = number_param_or(params, "clarity", 0.0);
    const auto dehaze_weights = zone_channel_weights(params, "dehaze");
    const DetailWeights band_weights = {zone_channel_weights(params, "texture"),
                                        zone_channel_weights(params, "clarity"), std::nullopt};
    const float side = roi_fraction(params, image.width, image.height);
    const float range = std::exp2(number_param_or(params, "range_ev", 0.0));
    const bool bands = texture != 0.0f || clarity != 0.0f;
    const DetailAmounts amounts = {texture, clarity, 0.0f};
    const float color_amount = std::clamp(d, -1.0f, 1.0f);

    // Weighted: every stage's change scaled per pixel, zones measured on the routine's input.
    const RgbaImage& input = image;
    RgbaImage work = input.clone();
    if (d != 0.0f) {
        RgbaImage processed = input.clone();
        luminance_dehaze(processed, d);
        add_zone_weighted_delta(work, input, processed, input, dehaze_weights, range);
    }
    if (bands) work = detail_bands(std::move(work), amounts, band_weights, side, range);
    if (d != 0.0f) {
        RgbaImage processed = work.clone();
        color_dehaze(processed, color_amount);
        const RgbaImage before = work.clone();
        add_zone_weighted_delta(work, input, processed, before, dehaze_weights, range);
    }
    return work;
}

std::uint64_t sharpen_carried_bytes(const graph::Node& node, std::uint64_t width,
                                    std::uint64_t height) {
    if (finite_number_param(node.params, "amount", 0.0) == 0.0) return 0;
    const StripSmooth settings =
        sigma_strip_settings(sharpen_sigma(node), kDetailSmoothingEpsilon, width, height);
    if (settings.combine == StripCombine::Plane) return 0;
    return strip_cursor_bytes(settings, 3, sharpen_step_rows(width));
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult detail(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    if (standard_color_is_pointwise(node.params))
        return NodeValue{std::in_place_index<0>, std::move(*in)};
    return make_image_value(detail_adjustments_of(node.params, **in));
}

OpResult op_clarity(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const DetailAmounts amounts = {number_param_or(node.params, "texture", 0.0),
                                   number_param_or(node.params, "clarity", 0.0),
                                   number_param_or(node.params, "local_contrast", 0.0)};
    if (amounts == DetailAmounts{}) return NodeValue{std::in_place_index<0>, std::move(*in)};
    const RgbaImage& image = **in;
    const float reference = roi_fraction(node.params, image.width, image.height);
    return make_image_value(detail_bands_kept_rows(image, amounts, reference));
}

OpResult op_sharpen(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float amount = finite_number_param(node.params, "amount", 0.0) / 100.0f;
    if (amount == 0.0f || (*in)->pixel_count() == 0) return same_image(*in);
    const float threshold = finite_number_param(node.params, "threshold", 0.0) / 255.0f;
    return make_image_value(sharpen_image(**in, sharpen_sigma(node), amount, threshold));
}

OpResult op_hot_pixel(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float s = finite_number_param(node.params, "sensitivity", 50.0) / 100.0f;
    if (!(s > 0.0f)) return same_image(*in);
    return make_image_value(remove_hot_pixels(**in, 0.5f * std::pow(0.04f, s)));
}

OpResult op_luma_chroma_split(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const bool colour = exact_text_param(node.params, "part", "luma") == "color";
    return make_image_value(map_pixels(**in, colour, [](bool c, RgbaPixel p) {
        const float y = color::luma(p[0], p[1], p[2]);
        if (c) return RgbaPixel{p[0] - y, p[1] - y, p[2] - y, p[3]};
        return RgbaPixel{y, y, y, p[3]};
    }));
}

OpResult op_luma_chroma_join(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const InputEntry* entry = find_input(inputs, "chroma");
    const SharedImage* chroma = entry ? as_image(entry->value) : nullptr;
    if (!chroma)
        return make_image_value(map_pixels(src, 0, [](int, RgbaPixel p) {
            const float y = color::luma(p[0], p[1], p[2]);
            return RgbaPixel{y, y, y, p[3]};
        }));
    const RgbaImage& part = **chroma;
    if (part.width != src.width || part.height != src.height)
        return std::unexpected(EngineError::mismatched_dimensions(node.id));
    return make_image_value(map_pixel_pairs(src, part, 0, [](int, RgbaPixel p, RgbaPixel c) {
        const float y = color::luma(p[0], p[1], p[2]);
        return RgbaPixel{y + c[0], y + c[1], y + c[2], p[3]};
    }));
}

constexpr OpRow kDetailRows[] = {
    {"tervix.detail", detail},
    {"tervix.clarity", op_clarity},
    {"tervix.sharpen", op_sharpen},
    {"tervix.hot_pixel", op_hot_pixel},
    {"tervix.luma_chroma_split", op_luma_chroma_split},
    {"tervix.luma_chroma_join", op_luma_chroma_join},
};

}  // namespace

std::span<const OpRow> detail_rows() {
    return kDetailRows;
}

}  // namespace tervix::engine::ops
