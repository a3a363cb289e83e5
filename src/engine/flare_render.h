// The lens flare's row kernel: for every pixel of a row, the sum over the flare sources of a core
// glow with optional rays, an anamorphic streak coloured by a gradient, their occlusion by nearer
// scene depth, a veiling glare and a chain of aperture-shaped ghosts mirrored through the optical
// centre, added to the input in linear light. Pixels are placed in frame coordinates, so a band
// draws what the full frame draws in its rows. Rows are independent: the caller runs them on the
// pool, every row reading the shared settings, sources, gradient and depth plane.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/gradient.h"
#include "engine/ops/color_math.h"
#include "engine/vmath.h"

namespace tervix::engine {

// One visible light or bright spot.
struct FlareSource {
    float x = 0.0f;  // frame pixels (the full frame's coordinates inside a band)
    float y = 0.0f;
    float r = 0.0f;  // linear colour, temperature shift applied
    float g = 0.0f;
    float b = 0.0f;
    float weight = 0.0f;  // > 0, visibility at the source applied
    float depth = 1.0f;   // 0 near to 1 far
};

// The flare's look, lengths in pixels and angles in radians.
struct FlareSettings {
    float core_radius = 1.0f;
    float falloff = 1.5f;  // 2 - softness / 100
    std::uint32_t ray_count = 0;
    float rotation = 0.0f;
    float ray_period = 0.0f;
    float ray_length = 1.0f;
    float ray_half_width = 1.0f;
    float anamorphic = 0.0f;
    float streak_cos = 1.0f;
    float streak_sin = 0.0f;
    float streak_offset = 0.0f;
    float streak_shift = 0.0f;
    float streak_length = 1.0f;
    float streak_noise = 0.0f;
    float short_side = 1.0f;
    float streak_thickness = 0.5f;
    float streak_taper = 0.0f;
    float occlusion = 0.0f;
    float half_transition = 0.0f;
    float veil = 0.0f;
    float veil_radius = 1.0f;
    float veil_depth = 0.0f;
    std::uint32_t ghost_count = 0;
    float centre_x = 0.0f;
    float centre_y = 0.0f;
    float ghost_spacing = 1.0f;
    float ghost_radius = 0.0f;
    float ghost_opacity = 0.0f;
    float dispersion = 0.0f;
    std::uint32_t blades = 7;  // 3 to 12
};

// The glow's profiles by squared distance d2 from a source, fitted once per render: the core's
// exp(-(sqrt(d2) / core_radius)^falloff) and the veil's exp(-d2 / veil_radius^2), or the sum core
// + veil / 4 where nothing comes between them (no rays, no depth). Fitted within about 1e-7 of
// the glow's largest value; squared distances outside the fitted octaves (the source's own
// pixel, far sources) are computed.
struct FlareGlow {
    bool combined = false;
    color::OctaveSegments core;  // the sum when combined
    color::OctaveSegments veil;  // empty when combined or without veil
};
FlareGlow flare_glow(const FlareSettings& s, bool with_depth);

// The row of one call: the depth plane is empty or holds one value per image pixel (W wide).
// Without a fitted glow every pixel computes its own.
struct FlareRow {
    const FlareSettings& settings;
    const GradientTable& streak;
    std::span<const FlareSource> sources;
    std::span<const float> depth;
    std::uint64_t first_row = 0;  // frame row of image row 0
    std::uint64_t width = 0;
    const FlareGlow* glow = nullptr;  // made by flare_glow for these settings and depth
};

// Fills `out` (width pixels of four floats) from `in` for image row `row`: colour max(in + flare,
// 0), alpha the input's. The pixels go through the lanes of `set` (which must be available); every
// set gives the same bits, and a pixel's value depends on its frame position alone, so a band's
// row is the full frame's. The row's ghosts and streaks are drawn only over the columns they can
// reach.
void flare_row(const FlareRow& r, std::uint64_t row, float* out, const float* in,
               vmath::LaneSet set = vmath::best_lane_set());

// ---- the streak's noise ----

// A 16-bit hash of a lattice index under a key, in [0, 1].
float lattice_hash(std::int32_t i, std::uint32_t key);
// Value noise along one line of a two-dimensional lattice: rows K0 and K1 blended by w.
float value_noise(float v, std::uint32_t k0, std::uint32_t k1, float w);

// The ghost k of n (1-based): its radius (1 - 0.6 k / n) x radius and its centre on the line from
// the source through the optical centre, spacing x k / n of the way to the mirror point.
struct GhostPlace {
    float radius = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
};
GhostPlace ghost_place(const FlareSettings& s, const FlareSource& src, std::uint32_t k);

}  // namespace tervix::engine
