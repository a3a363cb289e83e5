// The lens flare's row kernel. All arithmetic is single precision.
#include "engine/flare_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/field_kernels.h"
#include "engine/numeric.h"

namespace tervix::engine {

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

float smoothstep01(float u) {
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
        tc < 0.66f ? 1.0f : 1.0f - smoothstep01(std::clamp((tc - 0.66f) / 0.34f, 0.0f, 1.0f));
    float term = q * s.anamorphic * 0.8f * profile * fade;
    if (term > 0.0f) {
        const std::array<float, 4> c = eval_gradient(table, tc);
        term *= c[3];
        colour = {srgb_decode_open(c[0]), srgb_decode_open(c[1]), srgb_decode_open(c[2])};
    }
    return term;
}

// Adds the ghosts of one source at pixel (x, y) into acc.
void add_ghosts(const FlareSettings& s, const FlareSource& src, float x, float y, float* acc) {
    const float p = kTwoPi / static_cast<float>(s.blades);
    for (std::uint32_t k = 1; k <= s.ghost_count; ++k) {
        const GhostPlace g = ghost_place(s, src, k);
        if (!(g.radius > 0.0f)) continue;
        const float ex = x - g.x;
        const float ey = y - g.y;
        const float e2 = ex * ex + ey * ey;
        const float reach = 1.4f * g.radius;
        if (e2 > reach * reach) continue;
        const float f = static_cast<float>(k) / static_cast<float>(s.ghost_count);
        const std::array<float, 3> hue = ghost_hue(k);
        const float a = (1.0f - 0.5f * f) * 0.35f * s.ghost_opacity * src.weight;
        float m = std::fmod(std::atan2(ey, ex) - s.rotation, p);
        if (m < 0.0f) m += p;
        const float kappa = std::max(std::cos(m - p / 2.0f), 0.001f);
        const float e = std::sqrt(e2) * kappa;
        const float radii[3] = {g.radius * (1.0f + 0.08f * s.dispersion), g.radius,
                                g.radius * (1.0f - 0.08f * s.dispersion)};
        const float colour[3] = {src.r, src.g, src.b};
        for (int c = 0; c < 3; ++c) {
            if (!(radii[c] > 0.0f)) continue;
            const float edge = (e / radii[c] - 0.85f) / 0.3f;
            const float cover = 1.0f - smoothstep01(std::clamp(edge, 0.0f, 1.0f));
            acc[c] += cover * a * (0.5f * hue[c] + 0.5f * colour[c]);
        }
    }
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

void flare_row(const FlareRow& r, std::uint64_t row, float* out, const float* in) {
    const FlareSettings& s = r.settings;
    const float y = static_cast<float>(r.first_row + row) + 0.5f;
    const bool has_depth = !r.depth.empty();
    for (std::uint64_t c = 0; c < r.width; ++c) {
        const float x = static_cast<float>(c) + 0.5f;
        const float depth = has_depth ? r.depth[row * r.width + c] : 0.0f;
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (const FlareSource& src : r.sources) {
            const float dx = x - src.x;
            const float dy = y - src.y;
            const float d2 = dx * dx + dy * dy;
            const float rho = std::sqrt(d2);
            float g = std::exp(-std::pow(rho / s.core_radius, s.falloff));
            if (d2 > 0.0f && s.ray_count != 0) {
                float m = std::fmod(std::atan2(dy, dx) - s.rotation, s.ray_period);
                if (m < 0.0f) m += std::fabs(s.ray_period);
                const float other = s.ray_period - m;
                const float delta = other < m ? other : m;
                const float a = delta / s.ray_half_width;
                g += 0.6f * std::exp(-(a * a)) * std::exp(-rho / s.ray_length);
            }
            std::array<float, 3> sc{0.0f, 0.0f, 0.0f};
            float streak = 0.0f;
            if (s.anamorphic > 0.0f) streak = streak_term(s, r.streak, dx, dy, sc);
            if (s.occlusion > 0.0f && has_depth) {
                const float h = s.half_transition;
                const float u =
                    std::clamp((depth - src.depth + h) / std::max(2.0f * h, 0.0001f), 0.0f, 1.0f);
                const float vis = 1.0f - s.occlusion * (1.0f - smoothstep01(u));
                g *= vis;
                streak *= vis;
            }
            const float vr = rho / s.veil_radius;
            float veil = s.veil * 0.25f * std::exp(-(vr * vr));
            if (s.veil_depth != 0.0f && has_depth)
                veil *= std::clamp(s.veil_depth * (2.0f * depth - 1.0f) + 1.0f, 0.0f, 2.0f);
            g += veil;
            acc[0] += src.weight * (g * src.r + streak * sc[0]);
            acc[1] += src.weight * (g * src.g + streak * sc[1]);
            acc[2] += src.weight * (g * src.b + streak * sc[2]);
            if (s.ghost_count != 0) add_ghosts(s, src, x, y, acc);
        }
        const float* p = in + 4 * c;
        float* o = out + 4 * c;
        for (int k = 0; k < 3; ++k) o[k] = std::max(p[k] + acc[k], 0.0f);
        o[3] = p[3];
    }
}

}  // namespace tervix::engine
