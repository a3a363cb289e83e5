// The lens flare's row kernel. All arithmetic is single precision.
#include "engine/flare_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>
#include <numbers>

#include "engine/field_kernels.h"
#include "engine/numeric.h"

namespace tervix::engine {

namespace {

constexpr float kFlareTwoPi = 2.0f * std::numbers::pi_v<float>;

template <class F>
TERVIX_LANE_INLINE F smoothstep_lanes(F u) {
    return u * u * (3.0f - 2.0f * u);
}

// lattice_hash of index word u: the word's product with the golden-ratio constant, mixed.
float lattice_hash_word(std::uint32_t u, std::uint32_t key) {
    std::uint32_t h = (u * 0x9E3779B1u) ^ key;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

float lerp(float p, float q, float t) {
    return p + (q - p) * t;
}

// The hue of ghost k: a fully saturated colour of value 1 at 47 k + 200 degrees.
std::array<float, 3> ghost_hue(std::uint32_t k) {
    const float h = std::fmod(47.0f * static_cast<float>(k) + 200.0f, 360.0f) / 60.0f;
    const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
    switch (saturating_cast<std::int32_t>(h)) {
        case 0:
            return {1.0f, x, 0.0f};
        case 1:
            return {x, 1.0f, 0.0f};
        case 2:
            return {0.0f, 1.0f, x};
        case 3:
            return {0.0f, x, 1.0f};
        case 4:
            return {x, 0.0f, 1.0f};
        default:
            return {1.0f, 0.0f, x};
    }
}

// The streak term S and its linear colour at a pixel offset (dx, dy) from the source.
float streak_term(const FlareSettings& s, const GradientTable& table, float dx, float dy,
                  std::array<float, 3>& colour) {
    colour = {0.0f, 0.0f, 0.0f};
    const float along = dx * s.streak_cos + dy * s.streak_sin - s.streak_offset;
    const float across = dy * s.streak_cos - dx * s.streak_sin - s.streak_shift;
    const float t = std::fabs(along) / s.streak_length;
    float k = 1.0f, q = 1.0f;
    if (s.streak_noise > 0.0f) {
        const float v = along / (0.06f * s.short_side);
        const float nt = 0.7f * value_noise(v, 0x91C35F65u, 0x17AF29DCu, 0.784f) +
                         0.3f * value_noise(2.3f * v, 0xC121B31Du, 0x470D7D94u, 0.028f);
        const float na = 0.7f * value_noise(1.6f * v + 50.0f, 0xA9728941u, 0x2F5E53B8u, 0.972f) +
                         0.3f * value_noise(4.1f * v + 50.0f, 0xF08006D5u, 0x766BD14Cu, 0.216f);
        k = 1.0f + (nt - 0.5f) * 1.4f * s.streak_noise;
        q = std::max(1.0f - 0.85f * s.streak_noise * (1.0f - na), 0.0f);
    }
    const float tc = std::min(t, 1.0f);
    const float wide = (1.0f - s.streak_taper * tc) * k * s.streak_thickness;
    const float floor_w = 0.1f * s.streak_thickness;
    const float w = wide < floor_w ? floor_w : wide;
    const float a = across / w;
    const float profile = std::exp(-(a * a));
    const float fade =
        tc < 0.66f ? 1.0f : 1.0f - smoothstep_lanes(std::clamp((tc - 0.66f) / 0.34f, 0.0f, 1.0f));
    float term = q * s.anamorphic * 0.8f * profile * fade;
    if (term > 0.0f) {
        const std::array<float, 4> c = eval_gradient(table, tc);
        term *= c[3];
        colour = {srgb_decode_open(c[0]), srgb_decode_open(c[1]), srgb_decode_open(c[2])};
    }
    return term;
}

}  // namespace

float lattice_hash(std::int32_t i, std::uint32_t key) {
    return lattice_hash_word(static_cast<std::uint32_t>(i), key);
}

float value_noise(float v, std::uint32_t k0, std::uint32_t k1, float w) {
    const float fl = std::floor(v);
    const auto u = static_cast<std::uint32_t>(saturating_cast<std::int32_t>(fl));
    const float f = v - fl;
    const float s = f * f * (3.0f - 2.0f * f);
    const float a = lerp(lattice_hash_word(u, k0), lattice_hash_word(u + 1u, k0), s);
    const float b = lerp(lattice_hash_word(u, k1), lattice_hash_word(u + 1u, k1), s);
    return lerp(a, b, w);
}

GhostPlace ghost_place(const FlareSettings& s, const FlareSource& src, std::uint32_t k) {
    const float f = static_cast<float>(k) / static_cast<float>(s.ghost_count);
    GhostPlace g;
    g.radius = (1.0f - 0.6f * f) * s.ghost_radius;
    g.x = s.centre_x + (s.centre_x - src.x) * s.ghost_spacing * f;
    g.y = s.centre_y + (s.centre_y - src.y) * s.ghost_spacing * f;
    return g;
}

namespace {

// Columns a row's lanes cover at most (below, the lanes' integer columns cannot overflow).
constexpr std::uint64_t kLaneColumns = 1ull << 30;

// ---- lane helpers ----

template <class F>
TERVIX_LANE_INLINE float lane_of(const F& v, int k) {
    if constexpr (std::is_arithmetic_v<F>)
        return v;
    else
        return v[k];
}
template <class F>
TERVIX_LANE_INLINE void set_lane(F& v, int k, float x) {
    if constexpr (std::is_arithmetic_v<F>)
        v = x;
    else
        v[k] = x;
}

// The square root of every lane, correctly rounded (the instruction gives the bits of std::sqrt).
template <class F>
TERVIX_LANE_INLINE F lane_sqrt(F v) {
    if constexpr (std::is_arithmetic_v<F>) {
        return std::sqrt(v);
    } else if constexpr (vmath::LaneTraits<F>::kLanes == 4) {
        F out;
        asm("sqrtps %[v], %[out]" : [out] "=x"(out) : [v] "x"(v));
        return out;
    } else {
        F out;
        asm("vsqrtps %[v], %[out]" : [out] "=x"(out) : [v] "x"(v));
        return out;
    }
}

// std::clamp(v, lo, hi) over lanes: NaN passes through as it does there.
template <class F>
TERVIX_LANE_INLINE F clamp_lanes(F v, float lo, float hi) {
    const F l = vmath::splat<F>(lo), h = vmath::splat<F>(hi);
    const F upper = h < v ? h : v;
    return v < l ? l : upper;
}

template <class F>
TERVIX_LANE_INLINE F larger(F a, F b) {
    return a > b ? a : b;
}

// ---- what the pixels of one row share ----

// One ghost of one source as its pixels of the row read it.
struct RowGhost {
    float x = 0.0f;
    float ey = 0.0f;  // row centre minus the ghost's centre
    float ey2 = 0.0f;
    float reach2 = 0.0f;  // pixels beyond this squared distance get nothing
    float radii[3] = {};
    bool channel[3] = {};  // radius > 0
    float a = 0.0f;        // opacity with the source's weight
    float tint[3] = {};    // half the ghost's hue and half the source's colour
    std::int64_t lo = 0;   // the columns [lo, hi) the ghost may reach in this row
    std::int64_t hi = 0;
};

// One source as its pixels of the row read it.
struct FlareRowSource {
    const FlareSource* src = nullptr;
    float dy = 0.0f;
    float dy2 = 0.0f;
    std::int64_t streak_lo = 0;  // the columns [streak_lo, streak_hi) the streak may reach
    std::int64_t streak_hi = 0;
    std::uint32_t ghosts_begin = 0;  // its ghosts in RowPlan::ghosts
    std::uint32_t ghosts_end = 0;
};

constexpr std::uint32_t kMaxBlades = 12;

struct RowPlan {
    const FlareSettings* s = nullptr;
    const GradientTable* table = nullptr;
    const float* depth = nullptr;  // the row's depths, or none
    float y = 0.0f;
    float veil_q = 0.0f;            // veil / 4
    float depth_span = 1.0f;        // max(2 h, 0.0001)
    const FlareGlow* glow = nullptr;
    std::uint32_t blades = 0;
    float normal_cos[kMaxBlades] = {};  // the ghost polygon's edge normals
    float normal_sin[kMaxBlades] = {};
    std::vector<FlareRowSource> sources;
    std::vector<RowGhost> ghosts;
};

// The columns [lo, hi) of a row of w pixels within `half` pixels of centre x (a pixel's centre
// is its column + 0.5), widened by a margin far beyond the rounding of the pixel tests; the whole
// row when the centre or the reach is not finite.
void reach_columns(double x, double half, std::uint64_t w, std::int64_t& lo, std::int64_t& hi) {
    const auto width = static_cast<std::int64_t>(std::min<std::uint64_t>(w, INT64_MAX));
    if (!std::isfinite(x) || !std::isfinite(half)) {
        lo = 0, hi = width;
        return;
    }
    const double margin = 2.0 + 1e-5 * (std::fabs(x) + half);
    const double a = std::floor(x - half - margin);
    const double b = std::ceil(x + half + margin);
    lo = static_cast<std::int64_t>(std::clamp(a, 0.0, static_cast<double>(width)));
    hi = static_cast<std::int64_t>(std::clamp(b, 0.0, static_cast<double>(width)));
}

// Half the extent of the streak's reach across its axis: the profile exp(-(a a)) rounds to 0
// once a a exceeds 104, and the width never exceeds its untapered, noisiest value. Infinity when
// no bound holds (settings outside their ranges, an axis that is not a rotation, or a fade that
// stays above 0 at the end).
double streak_reach_across(const FlareSettings& s) {
    const double c = s.streak_cos, sn = s.streak_sin;
    if (!(std::fabs(c * c + sn * sn - 1.0) < 1e-3) || !(s.streak_thickness > 0.0f) ||
        !std::isfinite(s.anamorphic))
        return INFINITY;
    const double width = (1.0 + std::fabs(static_cast<double>(s.streak_taper))) *
                         (1.0 + 0.7 * std::fabs(static_cast<double>(s.streak_noise))) *
                         std::fabs(static_cast<double>(s.streak_thickness));
    const float end_fade = 1.0f - smoothstep_lanes(std::clamp((1.0f - 0.66f) / 0.34f, 0.0f, 1.0f));
    if (!std::isfinite(width) || !(s.streak_length > 0.0f) || !std::isfinite(s.streak_length) ||
        end_fade != 0.0f)
        return INFINITY;
    return 10.5 * std::max(width, 0.1 * std::fabs(static_cast<double>(s.streak_thickness)));
}

// The columns of row y the streak of a source may reach: its rectangle (|along| below the
// length, |across| below `across`) bounded by a box.
void streak_columns(const FlareSettings& s, const FlareSource& src, float y, double across,
                    std::uint64_t w, std::int64_t& lo, std::int64_t& hi) {
    const double c = s.streak_cos, sn = s.streak_sin;
    const double len = s.streak_length;
    const double cx = static_cast<double>(src.x) + s.streak_offset * c - s.streak_shift * sn;
    const double cy = static_cast<double>(src.y) + s.streak_offset * sn + s.streak_shift * c;
    const double hx = std::fabs(c) * len + std::fabs(sn) * across;
    const double hy = std::fabs(sn) * len + std::fabs(c) * across;
    const double margin = 2.0 + 1e-5 * (std::fabs(cy) + hy);
    if (std::isfinite(cy) && std::isfinite(hy) &&
        std::fabs(static_cast<double>(y) - cy) > hy + margin) {
        lo = hi = 0;
        return;
    }
    reach_columns(cx, hx, w, lo, hi);
}

RowPlan row_plan(const FlareRow& r, std::uint64_t row) {
    const FlareSettings& s = r.settings;
    RowPlan p;
    p.s = &s;
    p.table = &r.streak;
    p.depth = r.depth.empty() ? nullptr : r.depth.data() + row * r.width;
    p.y = static_cast<float>(r.first_row + row) + 0.5f;
    p.veil_q = s.veil * 0.25f;
    p.glow = r.glow;
    // A sum fitted for a render without rays or depth does not serve one with them.
    const bool depth_between = p.depth != nullptr && (s.occlusion > 0.0f || s.veil_depth != 0.0f);
    if (p.glow && p.glow->combined && (s.ray_count != 0 || depth_between)) p.glow = nullptr;
    if (p.glow && (p.glow->core.count == 0 ||
                   (!p.glow->combined && p.veil_q != 0.0f && p.glow->veil.count == 0)))
        p.glow = nullptr;
    p.depth_span = std::max(2.0f * s.half_transition, 0.0001f);
    const double across = s.anamorphic > 0.0f ? streak_reach_across(s) : 0.0;
    if (s.ghost_count != 0) {
        p.blades = std::clamp<std::uint32_t>(s.blades, 3, kMaxBlades);
        const float period = kFlareTwoPi / static_cast<float>(p.blades);
        for (std::uint32_t j = 0; j < p.blades; ++j) {
            const float angle = s.rotation + (static_cast<float>(j) + 0.5f) * period;
            p.normal_cos[j] = std::cos(angle);
            p.normal_sin[j] = std::sin(angle);
        }
    }
    p.sources.reserve(r.sources.size());
    for (const FlareSource& src : r.sources) {
        FlareRowSource rs;
        rs.src = &src;
        rs.dy = p.y - src.y;
        rs.dy2 = rs.dy * rs.dy;
        if (s.anamorphic > 0.0f) streak_columns(s, src, p.y, across, r.width, rs.streak_lo,
                                                rs.streak_hi);
        rs.ghosts_begin = static_cast<std::uint32_t>(p.ghosts.size());
        for (std::uint32_t k = 1; k <= s.ghost_count; ++k) {
            const GhostPlace g = ghost_place(s, src, k);
            if (!(g.radius > 0.0f)) continue;
            RowGhost gh;
            gh.x = g.x;
            gh.ey = p.y - g.y;
            gh.ey2 = gh.ey * gh.ey;
            const float reach = 1.4f * g.radius;
            gh.reach2 = reach * reach;
            // Every pixel of the row lies at least |ey| from the centre.
            if (gh.ey2 > gh.reach2) continue;
            const float f = static_cast<float>(k) / static_cast<float>(s.ghost_count);
            const std::array<float, 3> hue = ghost_hue(k);
            gh.a = (1.0f - 0.5f * f) * 0.35f * s.ghost_opacity * src.weight;
            gh.radii[0] = g.radius * (1.0f + 0.08f * s.dispersion);
            gh.radii[1] = g.radius;
            gh.radii[2] = g.radius * (1.0f - 0.08f * s.dispersion);
            const float colour[3] = {src.r, src.g, src.b};
            for (int c = 0; c < 3; ++c) {
                gh.channel[c] = gh.radii[c] > 0.0f;
                gh.tint[c] = 0.5f * hue[c] + 0.5f * colour[c];
            }
            reach_columns(g.x, static_cast<double>(reach), r.width, gh.lo, gh.hi);
            if (gh.lo < gh.hi) p.ghosts.push_back(gh);
        }
        rs.ghosts_end = static_cast<std::uint32_t>(p.ghosts.size());
        p.sources.push_back(rs);
    }
    return p;
}

// ---- the pixels ----

// The rays of a source at its pixels' offsets, lane by lane (no rays at the source itself).
template <class F>
TERVIX_LANE_INLINE F ray_term(const FlareSettings& s, F dx, float dy, F d2, F rho) {
    F out = vmath::splat<F>(0.0f);
    for (int k = 0; k < vmath::LaneTraits<F>::kLanes; ++k) {
        if (!(lane_of(d2, k) > 0.0f)) continue;
        float m = std::fmod(std::atan2(dy, lane_of(dx, k)) - s.rotation, s.ray_period);
        if (m < 0.0f) m += std::fabs(s.ray_period);
        const float other = s.ray_period - m;
        const float delta = other < m ? other : m;
        const float a = delta / s.ray_half_width;
        set_lane(out, k, 0.6f * std::exp(-(a * a)) * std::exp(-lane_of(rho, k) / s.ray_length));
    }
    return out;
}

// The core glow and the veil at squared distances d2, computed.
template <class F>
TERVIX_LANE_INLINE F core_computed(const FlareSettings& s, F d2) {
    const F u = lane_sqrt(d2) / s.core_radius;
    const bool moderate = s.falloff > 0.0f && s.falloff <= 4.0f;
    const F power = moderate ? vmath::pow_nonnegative(u, vmath::splat<F>(s.falloff))
                             : vmath::pow(u, vmath::splat<F>(s.falloff));
    return vmath::exp(-power);
}
template <class F>
TERVIX_LANE_INLINE F veil_computed(const FlareSettings& s, F d2) {
    const F vr = lane_sqrt(d2) / s.veil_radius;
    return vmath::exp(-(vr * vr));
}

// A fitted profile at squared distances d2, lanes outside its octaves (or NaN) computed by `exact`.
template <class F, class Exact>
TERVIX_LANE_INLINE F fitted(const color::OctaveSegments& t, F d2, Exact exact) {
    const auto in_range = (d2 >= t.bottom) & (d2 < t.top);
    const F v = vmath::max0(color::octave_segments_value(t, d2));
    if (!vmath::any(!in_range)) return v;
    return in_range ? v : exact(d2);
}

template <class F>
TERVIX_LANE_INLINE F core_glow(const RowPlan& p, F d2) {
    if (p.glow == nullptr) return core_computed(*p.s, d2);
    return fitted(p.glow->core, d2, [&](F d) TERVIX_LANE_LAMBDA { return core_computed(*p.s, d); });
}
template <class F>
TERVIX_LANE_INLINE F veil_glow(const RowPlan& p, F d2) {
    if (p.glow == nullptr) return veil_computed(*p.s, d2);
    return fitted(p.glow->veil, d2, [&](F d) TERVIX_LANE_LAMBDA { return veil_computed(*p.s, d); });
}
// core + veil / 4 from the combined fit.
template <class F>
TERVIX_LANE_INLINE F glow_sum(const RowPlan& p, F d2) {
    return fitted(p.glow->core, d2, [&](F d) TERVIX_LANE_LAMBDA {
        return core_computed(*p.s, d) + p.veil_q * veil_computed(*p.s, d);
    });
}

// The ghost polygon's distance measure: the largest projection of the offset on an edge normal,
// which is the offset's length times the cosine to the nearest normal.
template <class F>
TERVIX_LANE_INLINE F polygon_extent(const RowPlan& p, F ex, float ey) {
    F e = ex * p.normal_cos[0] + ey * p.normal_sin[0];
    for (std::uint32_t j = 1; j < p.blades; ++j)
        e = larger(e, ex * p.normal_cos[j] + ey * p.normal_sin[j]);
    return e;
}

// Adds one ghost at the lanes' columns x into the sums.
template <class F>
TERVIX_LANE_INLINE void add_ghost(const RowPlan& p, const RowGhost& gh, F x, F (&acc)[3]) {
    const F ex = x - gh.x;
    const F e2 = ex * ex + gh.ey2;
    const auto inside = !(e2 > gh.reach2);
    if (!vmath::any(inside)) return;
    const F e = polygon_extent(p, ex, gh.ey);
    for (int c = 0; c < 3; ++c) {
        if (!gh.channel[c]) continue;
        const F edge = (e / gh.radii[c] - 0.85f) / 0.3f;
        const F cover = 1.0f - smoothstep_lanes(clamp_lanes(edge, 0.0f, 1.0f));
        acc[c] = inside ? acc[c] + cover * gh.a * gh.tint[c] : acc[c];
    }
}

// The flare at the lanes' columns c0, c0 + 1, ... of the row into sums (one per channel).
template <class F>
TERVIX_LANE_INLINE void flare_group(const RowPlan& p, std::int64_t c0, F (&acc)[3]) {
    using T = vmath::LaneTraits<F>;
    constexpr int kN = T::kLanes;
    const FlareSettings& s = *p.s;
    F x;
    if constexpr (kN == 1) {
        x = static_cast<float>(static_cast<std::uint64_t>(c0)) + 0.5f;
    } else {
        vmath::IntOf<F> column;
        for (int k = 0; k < kN; ++k) column[k] = static_cast<std::int32_t>(c0) + k;
        x = T::to_float(column) + 0.5f;
    }
    F depth = vmath::splat<F>(0.0f);
    if (p.depth != nullptr) std::memcpy(&depth, p.depth + c0, sizeof(F));
    const bool has_depth = p.depth != nullptr;
    for (int c = 0; c < 3; ++c) acc[c] = vmath::splat<F>(0.0f);
    const std::int64_t c1 = c0 + kN;
    for (const FlareRowSource& rs : p.sources) {
        const FlareSource& src = *rs.src;
        const F dx = x - src.x;
        const F d2 = dx * dx + rs.dy2;
        const bool combined = p.glow != nullptr && p.glow->combined;
        F g = combined ? glow_sum(p, d2) : core_glow(p, d2);
        if (s.ray_count != 0) g = g + ray_term(s, dx, rs.dy, d2, lane_sqrt(d2));
        F streak = vmath::splat<F>(0.0f);
        F sc[3] = {vmath::splat<F>(0.0f), vmath::splat<F>(0.0f), vmath::splat<F>(0.0f)};
        if (s.anamorphic > 0.0f && c0 < rs.streak_hi && c1 > rs.streak_lo) {
            for (int k = 0; k < kN; ++k) {
                std::array<float, 3> colour;
                set_lane(streak, k, streak_term(s, *p.table, lane_of(dx, k), rs.dy, colour));
                for (int c = 0; c < 3; ++c) set_lane(sc[c], k, colour[c]);
            }
        }
        if (s.occlusion > 0.0f && has_depth) {
            const float h = s.half_transition;
            const F t = clamp_lanes((depth - src.depth + h) / p.depth_span, 0.0f, 1.0f);
            const F vis = 1.0f - s.occlusion * (1.0f - smoothstep_lanes(t));
            g = g * vis;
            streak = streak * vis;
        }
        if (p.veil_q != 0.0f && !combined) {
            F veil = p.veil_q * veil_glow(p, d2);
            if (s.veil_depth != 0.0f && has_depth)
                veil = veil * clamp_lanes(s.veil_depth * (2.0f * depth - 1.0f) + 1.0f, 0.0f, 2.0f);
            g = g + veil;
        }
        acc[0] = acc[0] + src.weight * (g * src.r + streak * sc[0]);
        acc[1] = acc[1] + src.weight * (g * src.g + streak * sc[1]);
        acc[2] = acc[2] + src.weight * (g * src.b + streak * sc[2]);
        for (std::uint32_t i = rs.ghosts_begin; i < rs.ghosts_end; ++i) {
            const RowGhost& gh = p.ghosts[i];
            if (c0 < gh.hi && c1 > gh.lo) add_ghost(p, gh, x, acc);
        }
    }
}

// Output pixel c (four floats) from its input and its sums.
TERVIX_LANE_INLINE void finish_pixel(const float* in, const float (&acc)[3], float* out) {
    for (int k = 0; k < 3; ++k) out[k] = std::max(in[k] + acc[k], 0.0f);
    out[3] = in[3];
}

// The columns [c0, c1) of a row, in groups of F's lanes and the last ones one by one.
template <class F>
TERVIX_LANE_INLINE void flare_columns(const RowPlan& p, std::int64_t c0, std::int64_t c1,
                                      float* out, const float* in) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    std::int64_t c = c0;
    for (; c + kN <= c1; c += kN) {
        F acc[3];
        flare_group<F>(p, c, acc);
        float sums[3][kN];
        for (int k = 0; k < 3; ++k) std::memcpy(sums[k], &acc[k], sizeof(F));
        for (int i = 0; i < kN; ++i) {
            const float a[3] = {sums[0][i], sums[1][i], sums[2][i]};
            finish_pixel(in + 4 * (c + i), a, out + 4 * (c + i));
        }
    }
    for (; c < c1; ++c) {
        float acc[3];
        flare_group<float>(p, c, acc);
        finish_pixel(in + 4 * c, acc, out + 4 * c);
    }
}

__attribute__((target("avx2"), flatten)) void flare_columns_avx2(const RowPlan& p, std::int64_t c1,
                                                                 float* out, const float* in) {
    flare_columns<vmath::F8>(p, 0, c1, out, in);
}

__attribute__((flatten)) void flare_columns_portable(const RowPlan& p, std::int64_t c1, float* out,
                                                     const float* in) {
    flare_columns<vmath::F4>(p, 0, c1, out, in);
}

}  // namespace

namespace {

// The octaves of the fits: squared distances from 2^-24 (a pixel centre within 1/4096 px of a
// source is computed) to 2^48 (sources 16 million pixels away).
constexpr int kGlowLow = -24, kGlowOctaves = 72;

color::OctaveSegments glow_segments(const std::function<double(double)>& profile) {
    const std::vector<double> d2 = color::octave_segment_points(kGlowLow, kGlowOctaves);
    std::vector<double> values(d2.size());
    for (std::size_t i = 0; i < d2.size(); ++i) values[i] = profile(d2[i]);
    return color::octave_segments(kGlowLow, kGlowOctaves, values);
}

}  // namespace

FlareGlow flare_glow(const FlareSettings& s, bool with_depth) {
    const double cr = s.core_radius, falloff = s.falloff, vr = s.veil_radius;
    const double veil_q = static_cast<double>(s.veil * 0.25f);
    const auto core = [=](double d2) { return std::exp(-std::pow(std::sqrt(d2) / cr, falloff)); };
    const auto veil = [=](double d2) { return std::exp(-(d2 / (vr * vr))); };
    const bool depth_between = with_depth && (s.occlusion > 0.0f || s.veil_depth != 0.0f);
    FlareGlow g;
    g.combined = s.ray_count == 0 && !depth_between && veil_q >= 0.0;
    if (g.combined) {
        g.core = glow_segments([&](double d2) { return core(d2) + veil_q * veil(d2); });
        return g;
    }
    g.core = glow_segments(core);
    if (veil_q != 0.0) g.veil = glow_segments(veil);
    return g;
}

void flare_row(const FlareRow& r, std::uint64_t row, float* out, const float* in,
               vmath::LaneSet set) {
    const RowPlan p = row_plan(r, row);
    if (r.width >= kLaneColumns) {
        // Columns beyond the lanes' integers: pixel by pixel.
        for (std::uint64_t c = 0; c < r.width; ++c) {
            float acc[3];
            flare_group<float>(p, static_cast<std::int64_t>(c), acc);
            finish_pixel(in + 4 * c, acc, out + 4 * c);
        }
        return;
    }
    const auto w = static_cast<std::int64_t>(r.width);
    if (set == vmath::LaneSet::Avx2)
        flare_columns_avx2(p, w, out, in);
    else
        flare_columns_portable(p, w, out, in);
}

}  // namespace tervix::engine
