// Operations of the console family (rows joined by the dispatch; see engine/ops/families.h): the
// colour console.
#include "engine/ops/console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <xmmintrin.h>

#include "base/json.h"
#include "engine/band_state.h"
#include "engine/line_pass.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace {

constexpr float kConsoleDegreesPerRadian = 57.29578f;

struct DefaultCentre {
    std::string_view id;
    float centre;
};
constexpr DefaultCentre kDefaultCentres[] = {
    {"r", 29.23f}, {"y", 109.77f}, {"g", 142.5f}, {"c", 194.77f}, {"b", 264.05f}, {"m", 328.36f},
};

// The member as a finite number, or none.
std::optional<double> finite_member(const json::JsonValue& v, std::string_view name) {
    const json::JsonValue* m = v.find(name);
    if (!m) return std::nullopt;
    const json::JsonNumber* n = m->if_number();
    if (!n) return std::nullopt;
    const double d = n->as_f64();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

float clamped_member(const json::JsonValue& v, std::string_view name, float lo, float hi,
                     float fallback) {
    const auto d = finite_member(v, name);
    return d ? std::clamp(static_cast<float>(std::clamp(*d, -1e30, 1e30)), lo, hi) : fallback;
}

float positive_degrees(float d) {
    d = std::fmod(d, 360.0f);
    return d < 0.0f ? d + 360.0f : d;
}

// x reduced into (-180, 180].
float signed_degrees(float x) {
    x = positive_degrees(x);
    return x > 180.0f ? x - 360.0f : x;
}

}  // namespace

std::expected<std::vector<ConsoleBand>, std::string> read_console_bands(std::string_view text) {
    std::vector<ConsoleBand> bands;
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return bands;
    auto value = json::parse_json_value(text);
    if (!value) return std::unexpected(value.error().text());
    const json::JsonValue::Array* items = value->if_array();
    if (!items) return std::unexpected(std::string("bands must be an array"));
    std::set<std::string, std::less<>> taken;
    for (const json::JsonValue& item : *items) {
        if (!item.if_object()) continue;
        const json::JsonValue* idv = item.find("id");
        const std::string* id = idv ? idv->if_string() : nullptr;
        if (!id) continue;
        ConsoleBand b;
        if (item.find("center")) {
            const auto c = finite_member(item, "center");
            if (!c) continue;
            b.center = positive_degrees(static_cast<float>(std::fmod(*c, 360.0)));
        } else {
            const auto it = std::find_if(std::begin(kDefaultCentres), std::end(kDefaultCentres),
                                         [&](const DefaultCentre& d) { return d.id == *id; });
            if (it == std::end(kDefaultCentres)) continue;
            b.center = it->centre;
        }
        if (!taken.insert(*id).second) continue;
        if (const json::JsonValue* wheel = item.find("wheel")) {
            const json::JsonValue::Array* xy = wheel->if_array();
            if (xy && xy->size() == 2 && (*xy)[0].if_number() && (*xy)[1].if_number()) {
                const double x = (*xy)[0].if_number()->as_f64(), y = (*xy)[1].if_number()->as_f64();
                if (std::isfinite(x) && std::isfinite(y)) {
                    auto fx = static_cast<float>(x), fy = static_cast<float>(y);
                    const float len = std::hypot(fx, fy);
                    b.pull_amount = std::isfinite(len) ? std::min(len, 1.0f) : 1.0f;
                    if (!std::isfinite(len)) {
                        // Too long for floats: the direction of the vector scaled down first.
                        const double m = std::max(std::fabs(x), std::fabs(y));
                        fx = static_cast<float>(x / m), fy = static_cast<float>(y / m);
                    }
                    b.pull_angle = std::atan2(fy, fx) * kConsoleDegreesPerRadian;
                }
            }
        }
        b.width = clamped_member(item, "width", 5.0f, 120.0f, 30.0f);
        b.hue = clamped_member(item, "hue", -60.0f, 60.0f, 0.0f);
        b.sat = clamped_member(item, "sat", -100.0f, 100.0f, 0.0f);
        b.vib = clamped_member(item, "vib", -100.0f, 100.0f, 0.0f);
        b.lum = clamped_member(item, "lum", -2.0f, 2.0f, 0.0f);
        if (std::fabs(b.hue) > 0.0001f || std::fabs(b.sat) > 0.0001f ||
            std::fabs(b.vib) > 0.0001f || std::fabs(b.lum) > 0.0001f || b.pull_amount > 0.0001f)
            bands.push_back(b);
    }
    return bands;
}

bool console_bands_present(std::string_view text) {
    auto bands = read_console_bands(text);
    return bands && !bands->empty();
}

namespace {

// The lane form of the per-pixel rule (see map_pixel_lanes in engine/ops/pixel_kernels.h): one
// template over float, vmath::F4 and vmath::F8, so a pixel, a portable row and an AVX2 row give
// the same bits.
namespace console_lanes {

template <class F>
struct Lab {
    F l, a, b;
};

// Oklab of linear sRGB with negative channels raised to 0 (NaN kept), the cube roots from
// vmath's single-precision root (within 1 ulp of the correctly rounded one).
template <class F>
TERVIX_LANE_INLINE Lab<F> oklab(F r, F g, F b) {
    r = r < 0.0f ? vmath::splat<F>(0.0f) : r;
    g = g < 0.0f ? vmath::splat<F>(0.0f) : g;
    b = b < 0.0f ? vmath::splat<F>(0.0f) : b;
    const F l = vmath::cbrt_single(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const F m = vmath::cbrt_single(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const F s = vmath::cbrt_single(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

// x reduced into (-180, 180] for |x| <= 360 (one turn added or taken away, exactly where x lies
// in [-180, 180]).
template <class F>
TERVIX_LANE_INLINE F wrap(F x) {
    const F up = x <= -180.0f ? x + 360.0f : x;
    return up > 180.0f ? up - 360.0f : up;
}

// sin and cos of |x| <= pi/2 from their Taylor series to the 11th and 12th power, both within
// float rounding there.
template <class F>
TERVIX_LANE_INLINE void sin_cos(F x, F& s, F& c) {
    const F z = x * x;
    s = x * (1.0f +
             z * (-1.0f / 6.0f +
                  z * (1.0f / 120.0f +
                       z * (-1.0f / 5040.0f + z * (1.0f / 362880.0f + z * (-1.0f / 39916800.0f))))));
    c = 1.0f +
        z * (-0.5f +
             z * (1.0f / 24.0f +
                  z * (-1.0f / 720.0f +
                       z * (1.0f / 40320.0f + z * (-1.0f / 3628800.0f + z * (1.0f / 479001600.0f))))));
}

// A band as the lanes read it: wrap(pull_angle - center) is the same for every pixel, and the
// band's reciprocal width, its sat and vib as fractions and its reach (twice the width, beyond
// which it weighs 0) are formed once, as is what the band changes at all. A band that pulls by 0
// turns by w x hue exactly (0 times a finite distance, added to the hue), and a sat or vib of 0
// makes its factor exactly 1, lum 0 an exposure step of exactly +0: the band skips those terms.
struct LaneBand {
    float center, width, hue, pull_amount, pull_offset, lum;
    float inverse_width, sat_fraction, vib_fraction, reach;
    bool pulls, turns, exposes, saturates, vibrates;
};

// What the bands make of a group of pixels: the lanes they change and those lanes' new linear
// RGB (the other lanes' values mean nothing).
template <class F>
struct Changed {
    decltype(F{} > 0.0f) change{};
    F r{}, g{}, b{};
};

// The pixels with smoothed chroma (sa, sb) through the bands; lab() gives their own Oklab, asked
// only when some lane's smoothed chroma is above the gate's floor.
template <class F, class LabOf>
TERVIX_LANE_INLINE Changed<F> through_bands(std::span<const LaneBand> bands, F sa, F sb,
                                            const LabOf& lab_of) {
    Changed<F> out;
    const F cs = vmath::sqrt(sa * sa + sb * sb);
    // The gate is 0 for a smoothed chroma of 0.01 or less: such pixels stay as they are.
    const auto smoothed = cs > 0.01f;
    if (!vmath::any(smoothed)) return out;
    const Lab<F> lab = lab_of();
    const F cp = vmath::sqrt(lab.a * lab.a + lab.b * lab.b);
    const F low = cs < cp ? cs : cp;
    const F gu = (low - 0.01f) * 25.0f;
    const F gt = gu < 0.0f ? vmath::splat<F>(0.0f) : (gu > 1.0f ? vmath::splat<F>(1.0f) : gu);
    const F gate = gt * gt * (3.0f - 2.0f * gt);
    if (!vmath::any(gate > 0.0f)) return out;
    // The smoothed hue, only for groups that some band may change.
    const F d = vmath::atan2(sb, sa) * kConsoleDegreesPerRadian;
    const F hs = d < 0.0f ? d + 360.0f : d;
    const F cq = cs * (1.0f / 0.3f);
    const F q = 1.0f - (cq < 1.0f ? cq : vmath::splat<F>(1.0f));
    F shift = vmath::splat<F>(0.0f), exposure = vmath::splat<F>(0.0f),
      chroma = vmath::splat<F>(1.0f);
    for (const LaneBand& band : bands) {
        // The hue's signed distance from the centre, and the centre's from the hue: its negation
        // but at 180, which both directions reach as 180.
        const F from_centre = wrap(hs - band.center);
        const F dist = vmath::abs(from_centre);
        // Lanes all beyond the band's reach take nothing from it.
        if (!vmath::any(dist < band.reach)) continue;
        const F over = dist * band.inverse_width - 1.0f;
        const F u = 1.0f - (over < 1.0f ? over : vmath::splat<F>(1.0f));
        const F reach = dist <= band.width ? vmath::splat<F>(1.0f) : u * u * (3.0f - 2.0f * u);
        const F w = gate * reach;
        const auto on = w > 0.0001f;
        if (band.turns) {
            F turn;
            if (band.pulls) {
                const F to_centre = from_centre == 180.0f ? from_centre : -from_centre;
                turn = w * (band.hue + band.pull_amount * (to_centre + band.pull_offset));
            } else {
                turn = w * band.hue;
            }
            shift = shift + (on ? turn : vmath::splat<F>(0.0f));
        }
        if (band.exposes) exposure = exposure + (on ? w * band.lum : vmath::splat<F>(0.0f));
        if (band.saturates || band.vibrates) {
            F factor;
            if (!band.vibrates)
                factor = 1.0f + w * band.sat_fraction;
            else if (!band.saturates)
                factor = 1.0f + w * band.vib_fraction * q;
            else
                factor = (1.0f + w * band.sat_fraction) * (1.0f + w * band.vib_fraction * q);
            chroma = chroma * (on ? factor : vmath::splat<F>(1.0f));
        }
    }
    const auto change = smoothed & (gate > 0.0f) &
                        ((shift != 0.0f) | (chroma != 1.0f) | (exposure != 0.0f));
    if (!vmath::any(change)) return out;
    const F turn = (shift < -90.0f ? vmath::splat<F>(-90.0f)
                                   : (shift > 90.0f ? vmath::splat<F>(90.0f) : shift)) /
                   kConsoleDegreesPerRadian;
    const F stops = exposure < -2.0f ? vmath::splat<F>(-2.0f)
                                     : (exposure > 2.0f ? vmath::splat<F>(2.0f) : exposure);
    const F scaled = cp * (chroma < 0.0f ? vmath::splat<F>(0.0f) : chroma);
    const F c2 = scaled < 1.5f ? scaled : vmath::splat<F>(1.5f);
    // The pixel's own chroma turned by the shift and scaled to c2 (cp > 0.01 wherever it changes).
    // No turn in any lane: sin 0 and cos 0 are exactly what the series give there.
    F sn = vmath::splat<F>(0.0f), cn = vmath::splat<F>(1.0f);
    if (vmath::any(turn != 0.0f)) sin_cos(turn, sn, cn);
    const F k = c2 / (change ? cp : vmath::splat<F>(1.0f));
    const F na = k * (lab.a * cn - lab.b * sn);
    const F nb = k * (lab.a * sn + lab.b * cn);
    const F l0 = lab.l + 0.3963377774f * na + 0.2158037573f * nb;
    const F m0 = lab.l - 0.1055613458f * na - 0.0638541728f * nb;
    const F s0 = lab.l - 0.0894841775f * na - 1.2914855480f * nb;
    const F l3 = l0 * l0 * l0, m3 = m0 * m0 * m0, s3 = s0 * s0 * s0;
    const F nr = 4.0767416621f * l3 - 3.3077115913f * m3 + 0.2309699292f * s3;
    const F ng = -1.2684380046f * l3 + 2.6097574011f * m3 - 0.3413193965f * s3;
    const F nbl = -0.0041960863f * l3 - 0.7034186147f * m3 + 1.7076147010f * s3;
    // 2^0 is exactly 1: lanes that all keep their exposure skip the power.
    const F gain = vmath::any(stops != 0.0f) ? vmath::exp2(stops) : vmath::splat<F>(1.0f);
    out.change = change;
    out.r = (nr < 0.0f ? vmath::splat<F>(0.0f) : nr) * gain;
    out.g = (ng < 0.0f ? vmath::splat<F>(0.0f) : ng) * gain;
    out.b = (nbl < 0.0f ? vmath::splat<F>(0.0f) : nbl) * gain;
    return out;
}

// The pixel (r, g, b, alpha kept) with smoothed chroma (sa, sb) through the bands, in place.
template <class F>
TERVIX_LANE_INLINE void pixel(std::span<const LaneBand> bands, F& r, F& g, F& b, F sa, F sb) {
    const Changed<F> c =
        through_bands<F>(bands, sa, sb, [&]() TERVIX_LANE_LAMBDA { return oklab(r, g, b); });
    if (!vmath::any(c.change)) return;
    r = c.change ? c.r : r;
    g = c.change ? c.g : g;
    b = c.change ? c.b : b;
}

// Four channel vectors back into a group of interleaved pixels at dst.
template <class F>
TERVIX_LANE_INLINE void store_pixel_group(float* dst, F v0, F v1, F v2, F v3) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    detail::transpose_pixels(v0, v1, v2, v3);
    std::memcpy(dst, &v0, sizeof(F));
    std::memcpy(dst + kN, &v1, sizeof(F));
    std::memcpy(dst + 2 * kN, &v2, sizeof(F));
    std::memcpy(dst + 3 * kN, &v3, sizeof(F));
}

// Pixels [i0, i1) of rgba: their Oklab a and b into the planes and, with `lab`, their Oklab and
// alpha as pixels (L, a, b, alpha) into lab.
template <class F>
TERVIX_LANE_INLINE void chroma_span(const float* rgba, float* pa, float* pb, std::uint64_t i0,
                                    std::uint64_t i1, float* lab = nullptr) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [](const float* src, float* a, float* b, float* to) TERVIX_LANE_LAMBDA {
        F r, g, bl, alpha;
        detail::load_pixel_group(src, r, g, bl, alpha);
        Lab<F> own = oklab(r, g, bl);
        detail::store_plane_lanes(a, own.a);
        detail::store_plane_lanes(b, own.b);
        if (to) store_pixel_group(to, own.l, own.a, own.b, alpha);
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(rgba + 4 * i, pa + i, pb + i, lab ? lab + 4 * i : nullptr);
    if (i < i1) {
        const std::uint64_t n = i1 - i;
        float pad[4 * kN] = {}, a[kN], b[kN], to[4 * kN];
        std::memcpy(pad, rgba + 4 * i, n * 4 * sizeof(float));
        group(pad, a, b, to);
        std::memcpy(pa + i, a, n * sizeof(float));
        std::memcpy(pb + i, b, n * sizeof(float));
        if (lab) std::memcpy(lab + 4 * i, to, n * 4 * sizeof(float));
    }
}

// Pixels [i0, i1) a lane group at a time through group(src, a, b, dst): the group's pixels of
// rgba, its values of the planes pa and pb, and its pixels of out (which it writes). The last
// group is padded with zeros, out's pixels copied in and back. With `ahead`, pixels laid out as
// out's, each whole group's pixels there are asked for from memory as the group is worked.
template <class F, class Group>
TERVIX_LANE_INLINE void plane_groups(const float* rgba, const float* pa, const float* pb,
                                     float* out, std::uint64_t i0, std::uint64_t i1,
                                     const Group& group, const float* ahead = nullptr) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) {
        if (ahead)
            for (std::uint64_t k = 0; k < 4 * kN; k += 16) __builtin_prefetch(ahead + 4 * i + k);
        group(rgba + 4 * i, pa + i, pb + i, out + 4 * i);
    }
    if (i < i1) {
        float pad[4 * kN] = {}, to[4 * kN] = {}, a[kN] = {}, b[kN] = {};
        const std::uint64_t n = i1 - i;
        std::memcpy(pad, rgba + 4 * i, n * 4 * sizeof(float));
        std::memcpy(to, out + 4 * i, n * 4 * sizeof(float));
        std::memcpy(a, pa + i, n * sizeof(float));
        std::memcpy(b, pb + i, n * sizeof(float));
        group(pad, a, b, to);
        std::memcpy(out + 4 * i, to, n * 4 * sizeof(float));
    }
}

// Pixels [i0, i1) of rgba with the smoothed planes through the bands into out.
template <class F>
TERVIX_LANE_INLINE void console_span(std::span<const LaneBand> bands, const float* rgba,
                                     const float* pa, const float* pb, float* out,
                                     std::uint64_t i0, std::uint64_t i1) {
    plane_groups<F>(rgba, pa, pb, out, i0, i1,
                    [&](const float* src, const float* a, const float* b,
                        float* dst) TERVIX_LANE_LAMBDA {
                        F r, g, bl, alpha;
                        detail::load_pixel_group(src, r, g, bl, alpha);
                        pixel(bands, r, g, bl, detail::load_plane_lanes<F>(a),
                              detail::load_plane_lanes<F>(b));
                        store_pixel_group(dst, r, g, bl, alpha);
                    });
}

// Pixels [i0, i1) of rgba through the bands with their own chroma as the smoothed one (no
// smoothing) into out, converted once: the bits of chroma_span and then console_span.
template <class F>
TERVIX_LANE_INLINE void unsmoothed_span(std::span<const LaneBand> bands, const float* rgba,
                                        float* out, std::uint64_t i0, std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [&](const float* src, float* dst) TERVIX_LANE_LAMBDA {
        F r, g, bl, alpha;
        detail::load_pixel_group(src, r, g, bl, alpha);
        const Lab<F> own = oklab(r, g, bl);
        const Changed<F> c =
            through_bands<F>(bands, own.a, own.b, [&]() TERVIX_LANE_LAMBDA { return own; });
        if (vmath::any(c.change)) {
            r = c.change ? c.r : r;
            g = c.change ? c.g : g;
            bl = c.change ? c.b : bl;
        }
        store_pixel_group(dst, r, g, bl, alpha);
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(rgba + 4 * i, out + 4 * i);
    if (i < i1) {
        float pad[4 * kN] = {};
        const std::uint64_t n = i1 - i;
        std::memcpy(pad, rgba + 4 * i, n * 4 * sizeof(float));
        group(pad, pad);
        std::memcpy(out + 4 * i, pad, n * 4 * sizeof(float));
    }
}

// Pixels [i0, i1) whose Oklab and alpha chroma_span left in `out` with the smoothed chroma pa,
// pb through the bands into out, in place; lanes that no band changes take their pixel from
// rgba (read only for groups that have such lanes). `ahead` as for plane_groups.
template <class F>
TERVIX_LANE_INLINE void lab_console_span(std::span<const LaneBand> bands, const float* rgba,
                                         const float* pa, const float* pb, float* out,
                                         std::uint64_t i0, std::uint64_t i1,
                                         const float* ahead = nullptr) {
    plane_groups<F>(
        rgba, pa, pb, out, i0, i1,
        [&](const float* src, const float* a, const float* b, float* dst) TERVIX_LANE_LAMBDA {
            Lab<F> own;
            F alpha;
            detail::load_pixel_group(dst, own.l, own.a, own.b, alpha);
            const Changed<F> c = through_bands<F>(bands, detail::load_plane_lanes<F>(a),
                                                  detail::load_plane_lanes<F>(b),
                                                  [&]() TERVIX_LANE_LAMBDA { return own; });
            F r = c.r, g = c.g, bl = c.b;
            if (vmath::any(c.change == 0)) {
                F sr, sg, sb, salpha;
                detail::load_pixel_group(src, sr, sg, sb, salpha);
                r = c.change ? r : sr;
                g = c.change ? g : sg;
                bl = c.change ? bl : sb;
            }
            store_pixel_group(dst, r, g, bl, alpha);
        },
        ahead);
}

// n floats from `from` to `to` with stores that go to memory without taking the lines into the
// caches, nor reading them first, where `to` is 16-byte aligned. For a large plane written now
// and read long after: make_streamed_visible must follow before other threads read it.
inline void stream_floats(float* to, const float* from, std::uint64_t n) {
    std::uint64_t i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % 16 != 0; ++i) to[i] = from[i];
    for (; i + 4 <= n; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
    for (; i < n; ++i) to[i] = from[i];
}

// Orders the calling thread's streamed stores before its later stores (the end of a task).
inline void make_streamed_visible() {
    _mm_sfence();
}

// Columns a task of the smoothed pass carries down the frame at a time, at most: runs of a row
// this long stream from memory far better than runs of 64 or 128 (about a tenth less processor
// time at 24 MP), and a frame 6000 wide still makes two strips for every thread of 15.
constexpr std::uint64_t kConsoleStripColumns = 256;

// Rows [y0, y1) of the w-wide, h-high rgba: their Oklab a and b blurred along the rows at radius
// r <= w - 1 (the floats of box_blur_plane's row pass) into ha and hb laid out strip by strip,
// the strip of columns [edges[j], edges[j + 1]) a block of its own starting at h edges[j], row
// by row; made a lane group of rows at a time in `made` (4 kN w floats) and turned for the row
// pass in `groups` (kN w floats). Their Oklab and alpha as pixels (L, a, b, alpha) into lab, for
// the band pass to take rather than convert the picture a second time. The blocks are streamed
// to memory (the band pass reads them only once every row is made): their lines are neither
// read before they are written nor kept in the caches.
template <class F>
TERVIX_LANE_INLINE void smoothed_rows(const float* rgba, std::uint64_t w, std::uint64_t h,
                                      std::uint64_t y0, std::uint64_t y1, std::uint64_t r,
                                      std::span<const std::uint64_t> edges, float* ha, float* hb,
                                      float* made, float* groups, float* lab) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    float* ma = made;
    float* mb = made + kN * w;
    float* lines = made + 2 * kN * w;
    for (std::uint64_t y = y0; y < y1; y += kN) {
        const std::uint64_t rows = std::min(kN, y1 - y);
        chroma_span<F>(rgba + 4 * y * w, ma, mb, 0, rows * w, lab + 4 * y * w);
        detail::edge_clamp_lines_lanes<F>(ma, lines, rows, w, r, groups);
        detail::edge_clamp_lines_lanes<F>(mb, lines + kN * w, rows, w, r, groups);
        for (std::uint64_t k = 0; k < rows; ++k)
            for (std::uint64_t j = 0; j + 1 < edges.size(); ++j) {
                const std::uint64_t c0 = edges[j], n = edges[j + 1] - c0;
                const std::uint64_t at = h * c0 + (y + k) * n;
                stream_floats(ha + at, lines + k * w + c0, n);
                stream_floats(hb + at, lines + (kN + k) * w + c0, n);
            }
    }
    make_streamed_visible();
}

// The strip of columns [c0, c1) (at most kConsoleStripColumns) of the row-blurred chroma, its block
// of smoothed_rows' layout at ta and tb (row y at y (c1 - c0)), blurred down the columns at radius
// r <= h - 1 (the floats of box_blur_plane's column pass), each row's blurred chroma taken at
// once by the band pass of those pixels, whose Oklab smoothed_rows left in out, into out.
template <class F>
TERVIX_LANE_INLINE void smoothed_strip(std::span<const LaneBand> bands, const float* rgba,
                                       const float* ta, const float* tb, float* out,
                                       std::uint64_t w, std::uint64_t h, std::uint64_t r,
                                       std::uint64_t c0, std::uint64_t c1) {
    const std::uint64_t n = c1 - c0;
    float sa[kConsoleStripColumns], sb[kConsoleStripColumns], ra[kConsoleStripColumns],
        rb[kConsoleStripColumns];
    detail::edge_clamp_start_columns(ta, n, h, r, 0, n, sa, nullptr);
    detail::edge_clamp_start_columns(tb, n, h, r, 0, n, sb, nullptr);
    const float weight = 1.0f / static_cast<float>(2 * r + 1);
    // The strip's rows of pixels are short runs far apart, which defeat the processor's own
    // prefetching: the pixels kAheadRows rows below are asked for group by group while this row
    // is worked (asked all at once, they stall the processor on its queue of misses). Its chroma
    // is one run, which the processor follows.
    constexpr std::uint64_t kAheadRows = 2;
    for (std::uint64_t y = 0; y < h; ++y) {
        const float* ahead = y + kAheadRows < h ? out + 4 * ((y + kAheadRows) * w + c0) : nullptr;
        const std::uint64_t add = detail::edge_clamp_added(y, h, r) * n;
        const std::uint64_t sub = detail::edge_clamp_removed(y, r) * n;
        detail::edge_clamp_column_row(ta + add, ta + sub, ra, weight, n, sa, nullptr);
        detail::edge_clamp_column_row(tb + add, tb + sub, rb, weight, n, sb, nullptr);
        const std::uint64_t i = y * w + c0;
        lab_console_span<F>(bands, rgba + 4 * i, ra, rb, out + 4 * i, 0, n, ahead);
    }
}

// The lane type of a lane set, as a tag: the code that runs on a set is built inside one of the
// functions below for that set's instructions, so no lane vector crosses a call between sets.
template <class F>
struct Lanes {
    using Type = F;
};

// body(Lanes<F>{}) built for the set.
template <class Body>
__attribute__((flatten)) void on_portable(const Body& body) {
    body(Lanes<vmath::F4>{});
}
template <class Body>
__attribute__((target("avx2"), flatten)) void on_avx2(const Body& body) {
    body(Lanes<vmath::F8>{});
}

template <class Body>
void on_lanes(vmath::LaneSet set, const Body& body) {
    if (set == vmath::LaneSet::Avx2)
        on_avx2(body);
    else
        on_portable(body);
}

}  // namespace console_lanes

// A short-lived plane of n floats outside the budget, to be written in full before it is read:
// a recycled frame when the pool holds one.
OwnedArray<float> unbudgeted_floats(std::uint64_t n) {
    auto p = alloc_unbudgeted_uninit<float>(n);
    if (!p) throw MemoryError::alloc_failed(kWorkingBuffersLabel);
    return std::move(*p);
}

std::vector<console_lanes::LaneBand> lane_bands(std::span<const ConsoleBand> bands) {
    std::vector<console_lanes::LaneBand> out;
    for (const ConsoleBand& b : bands) {
        const float sat = b.sat / 100.0f, vib = b.vib / 100.0f;
        const bool pulls = b.pull_amount != 0.0f;
        const console_lanes::LaneBand l{b.center,
                                        b.width,
                                        b.hue,
                                        b.pull_amount,
                                        signed_degrees(b.pull_angle - b.center),
                                        b.lum,
                                        1.0f / b.width,
                                        sat,
                                        vib,
                                        2.0f * b.width,
                                        pulls,
                                        pulls || b.hue != 0.0f,
                                        b.lum != 0.0f,
                                        sat != 0.0f,
                                        vib != 0.0f};
        out.push_back(l);
    }
    return out;
}

}  // namespace

void console_chroma_planes(const RgbaImage& src, std::span<float> a, std::span<float> b,
                           vmath::LaneSet set) {
    const std::uint64_t n = std::min({src.pixel_count(), a.size(), b.size()});
    const float* rgba = src.data.data();
    parallel_rows(n, 4096, [&](std::uint64_t i0, std::uint64_t i1) {
        console_lanes::on_lanes(set, [&]<class F>(console_lanes::Lanes<F>) {
            console_lanes::chroma_span<F>(rgba, a.data(), b.data(), i0, i1);
        });
    });
}

void console_pixels(std::span<const ConsoleBand> bands, const RgbaImage& src,
                    std::span<const float> a, std::span<const float> b, RgbaImage& out,
                    vmath::LaneSet set) {
    const std::vector<console_lanes::LaneBand> list = lane_bands(bands);
    const std::uint64_t n = std::min({src.pixel_count(), out.pixel_count(), a.size(), b.size()});
    const float* rgba = src.data.data();
    float* dst = out.data.data();
    parallel_rows(n, 4096, [&](std::uint64_t i0, std::uint64_t i1) {
        console_lanes::on_lanes(set, [&]<class F>(console_lanes::Lanes<F>) {
            console_lanes::console_span<F>(list, rgba, a.data(), b.data(), dst, i0, i1);
        });
    });
}


namespace {

// Planes of a and b, blurred, then the band pass: for a band of a frame, whose blur carries its
// column sums from the band above, and for pictures too small to blur along a direction. The
// blur's scratch is the first quarter of the output, which the band pass then writes.
void console_through_planes(std::span<const ConsoleBand> bands, const RgbaImage& src,
                            std::uint64_t radius, RgbaImage& out, vmath::LaneSet set) {
    const std::uint64_t w = src.width, h = src.height, n = w * h;
    OwnedArray<float> pa = unbudgeted_floats(n), pb = unbudgeted_floats(n);
    const std::span<float> a(pa.data(), n), b(pb.data(), n);
    console_chroma_planes(src, a, b, set);
    if (radius > 0 && n > 0) {
        const std::span<float> scratch(out.data.data(), n);
        box_blur_plane(a, scratch, w, h, radius, 0);
        box_blur_plane(b, scratch, w, h, radius, 0);
    }
    console_pixels(bands, src, a, b, out, set);
}

}  // namespace

void console_smoothed_pixels(std::span<const ConsoleBand> bands, const RgbaImage& src,
                             std::uint64_t radius, RgbaImage& out, vmath::LaneSet set) {
    const std::uint64_t w = src.width, h = src.height, n = w * h;
    const std::vector<console_lanes::LaneBand> list = lane_bands(bands);
    const float* rgba = src.data.data();
    float* dst = out.data.data();
    if (radius == 0) {
        // The pixel's own chroma is the smoothed one: one pass, no planes, also in a band.
        const std::uint64_t count = std::min(n, out.pixel_count());
        parallel_rows(count, 4096, [&](std::uint64_t i0, std::uint64_t i1) {
            console_lanes::on_lanes(set, [&]<class F>(console_lanes::Lanes<F>) {
                console_lanes::unsmoothed_span<F>(list, rgba, dst, i0, i1);
            });
        });
        return;
    }
    if (w < 2 || h < 2 || band_frame_copy()) {
        console_through_planes(bands, src, radius, out, set);
        return;
    }
    const std::uint64_t rh = std::min(radius, w - 1), rv = std::min(radius, h - 1);
    // Each strip is a task down the whole frame: a whole number of strips for every thread of
    // the pool, as even as groups of 8 columns allow and none wider than kConsoleStripColumns, so
    // that the threads finish together.
    constexpr std::uint64_t kGroup = 8;
    const std::uint64_t groups = (w + kGroup - 1) / kGroup;
    const std::uint64_t threads = pool_concurrency();
    const std::uint64_t most = console_lanes::kConsoleStripColumns / kGroup;
    const std::uint64_t strips =
        std::min(groups, threads * ((groups + threads * most - 1) / (threads * most)));
    std::vector<std::uint64_t> edges(strips + 1);
    for (std::uint64_t j = 0; j <= strips; ++j)
        edges[j] = std::min(w, kGroup * (j * groups / strips));
    // The chroma blurred along the rows, strip by strip.
    OwnedArray<float> pa = unbudgeted_floats(n), pb = unbudgeted_floats(n);
    float* ha = pa.data();
    float* hb = pb.data();
    const std::uint64_t lanes = set == vmath::LaneSet::Avx2 ? 8 : 4;
    parallel_rows(h, lanes, [&](std::uint64_t y0, std::uint64_t y1) {
        thread_local std::vector<float> made, turned;
        if (made.size() < 4 * lanes * w) made.resize(4 * lanes * w);
        if (turned.size() < lanes * w) turned.resize(lanes * w);
        console_lanes::on_lanes(set, [&]<class F>(console_lanes::Lanes<F>) {
            console_lanes::smoothed_rows<F>(rgba, w, h, y0, y1, rh, edges, ha, hb, made.data(),
                                            turned.data(), dst);
        });
    });
    parallel_rows(strips, 1, [&](std::uint64_t j0, std::uint64_t j1) {
        for (std::uint64_t j = j0; j < j1; ++j) {
            const std::uint64_t c0 = edges[j], c1 = edges[j + 1];
            console_lanes::on_lanes(set, [&]<class F>(console_lanes::Lanes<F>) {
                console_lanes::smoothed_strip<F>(list, rgba, ha + h * c0, hb + h * c0, dst, w, h,
                                                 rv, c0, c1);
            });
        }
    });
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult op_color_console(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto bands = read_console_bands(exact_text_param(node.params, "bands", ""));
    if (!bands) return std::unexpected(EngineError::invalid_param(node.id, "bands", bands.error()));
    if (bands->empty()) return NodeValue{std::in_place_index<0>, std::move(*in)};
    const RgbaImage& src = **in;
    const float smoothing =
        std::clamp(number_param_or(node.params, "smoothing", 50.0), 0.0f, 100.0f) / 100.0f;
    const float side = std::round(roi_fraction(node.params, src.width, src.height));
    const auto r = saturating_cast<std::uint64_t>(side * 0.02f * smoothing);
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    console_smoothed_pixels(*bands, src, r, out);
    return make_image_value(std::move(out));
}

constexpr OpRow kConsoleRows[] = {
    {"tervix.color_console", op_color_console},
};

}  // namespace

std::span<const OpRow> console_rows() {
    return kConsoleRows;
}

}  // namespace tervix::engine::ops
