// Brush tip kinds, the per-stroke dab record and the texture of the textured tips.
//
// A stroke's `brush` text names its tip: round (any unknown text), square, or one of four textured
// tips whose dabs are multiplied by a value-noise (or, for crosshatch, a sine-grating) texture.
// The inline kernels `value_noise` and `dab_texture_sample` live in masks/dab_texture_kernels.h
// so the rasteriser can inline them per sub-sample.
#pragma once

#include <cstdint>
#include <string_view>

namespace tervix::engine {

// ---- tip kinds ----

enum class TipKind : std::uint8_t {
    Round = 0,
    Square = 1,
    Texture = 2,
    Splatter = 3,
    Dry = 4,
    Crosshatch = 5
};

// The kind named by a stroke's `brush` text: an exact, case-sensitive match of the whole text
// ("square", "texture", "splatter", "dry", "crosshatch"); anything else is Round.
TipKind brush_tip_kind(std::string_view brush);
// True for the four textured kinds.
constexpr bool tip_is_textured(TipKind kind) {
    return static_cast<std::uint8_t>(kind) >= 2;
}

// ---- dab records ----

// One stroke's dab settings, in full-frame pixels.
struct DabParams {
    float radius = 0.0f;  // pixels
    float hardness = 0.0f;
    float flow = 1.0f;
    float texture_scale = 0.5f;
    float texture_depth = 0.6f;
    float texture_angle = 0.0f;  // degrees
    TipKind kind = TipKind::Round;
};

// What the textured rasteriser and the texture sample read of a textured stroke.
struct DabTexture {
    std::uint64_t cells_x = 1;  // fine sub-sample grid per pixel
    std::uint64_t cells_y = 1;
    std::uint64_t coarse_x = 1;  // coarse sub-sample grid per pixel
    std::uint64_t coarse_y = 1;
    float fine_fade = 0.0f;    // 0..1
    float coarse_fade = 0.0f;  // 0..1
    float dab_flow = 1.0f;     // flow used where the texture has faded out
    float flow = 1.0f;         // the stroke's flow
    float density = 1.0f;      // texture cells per pixel
    float depth = 0.0f;        // 0..1
    bool rotated = false;      // angle not 0
    float sin_angle = 0.0f;
    float cos_angle = 1.0f;
    TipKind kind = TipKind::Round;
};

// The texture record of a textured tip (grid sizes, fades, density and flows from the dab's
// radius, texture scale, depth and angle). Meaningful for the textured kinds only.
DabTexture make_dab_texture(const DabParams& dab);

// ---- value noise ----

// A one-cell cache of `value_noise`: the last cell and its four corner values. Owned by one row
// task; starts invalid.
struct NoiseCell {
    std::int32_t ix = 0;
    std::int32_t iy = 0;
    float corners[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // (ix, iy), (ix+1, iy), (ix, iy+1), (ix+1, iy+1)
    bool valid = false;
};

// The two caches of one texture sample: the base noise layer and the detail layer.
struct TextureCache {
    NoiseCell base;
    NoiseCell detail;
};

}  // namespace tervix::engine
