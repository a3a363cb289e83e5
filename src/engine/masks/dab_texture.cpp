/*
 * Looks up a tip by name or kind in one table and derives from a dab's settings the numbers its
 * texture is sampled with. make_dab_texture first finds how densely the texture varies along each
 * pixel axis after rotation, then shapes the sub-sample grids to match. From the radius and scale
 * it gets the texture density, and from density and grid the two fades.
 */
#include "engine/masks/dab_texture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/numeric.h"

namespace tervix::engine {
namespace {

// One named tip: its kind and, for the textured kinds, the texture cell factors (t1, t2), the
// flow mix factor t3 and the fine cell budget (sub-samples per pixel).
struct TipRow {
    std::string_view name;
    TipKind kind;
    float t1;
    float t2;
    float t3;
    std::uint32_t budget;
};

// Round has no row: brush_tip_kind falls back to it for an unlisted name, and tip_row returns null
// for it.
constexpr std::array<TipRow, 5> kTips = {{
    {"square", TipKind::Square, 0.0f, 0.0f, 0.0f, 0},
    {"texture", TipKind::Texture, 1.0f, 1.0f, 0.5f, 16},
    {"splatter", TipKind::Splatter, 1.6f, 1.6f, 0.19342f, 48},
    {"dry", TipKind::Dry, 3.2f, 0.35f, 0.5f, 48},
    {"crosshatch", TipKind::Crosshatch, 1.4f, 1.4f, 0.84716f, 48},
}};

constexpr float kDegToRad = 0.017453292f;

const TipRow* tip_row(TipKind kind) {
    for (const auto& row : kTips) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

float tip_smoothstep(float u) {
    const float v = clamp01(u);
    return v * v * (3.0f - 2.0f * v);
}

// A grid of about `budget` cells shaped like the rotated texture cell (ex wide, ey high).
std::array<std::uint64_t, 2> cell_grid(float budget, float ex, float ey) {
    // Splits the budget so that gx / gy is close to ex / ey. An unrotated dry tip (ex 0.35, ey
    // 3.2, budget 48) gets round(sqrt(5.25)) = 2 columns and 24 rows, so more samples go where the
    // noise changes faster.
    const float gx = std::clamp(std::round(std::sqrt(budget * ex / ey)), 1.0f, budget);
    const float gy = std::max(std::round(budget / gx), 1.0f);
    return {saturating_cast<std::uint64_t>(gx), saturating_cast<std::uint64_t>(gy)};
}

}  // namespace

TipKind brush_tip_kind(std::string_view brush) {
    for (const auto& row : kTips) {
        if (row.name == brush) return row.kind;
    }
    return TipKind::Round;
}

DabTexture make_dab_texture(const DabParams& dab) {
    DabTexture tex;
    tex.kind = dab.kind;
    const TipRow* row = tip_row(dab.kind);
    if (row == nullptr || !tip_is_textured(dab.kind)) {
        tex.flow = dab.flow;
        tex.dab_flow = dab.flow;
        return tex;
    }

    const float a = dab.texture_angle * kDegToRad;
    float s = 0.0f;
    float c = 1.0f;
    if (a != 0.0f) {
        tex.rotated = true;
        tex.sin_angle = std::sin(a);
        tex.cos_angle = std::cos(a);
        s = std::fabs(tex.sin_angle);
        c = std::fabs(tex.cos_angle);
    }
    // At angle 0 these are t2 across and t1 down, matching the dry tip's 0.35 and 3.2 factors in
    // dab_texture_sample; a quarter turn swaps them.
    const float ex = row->t1 * s + row->t2 * c;
    const float ey = row->t1 * c + row->t2 * s;

    const float budget = static_cast<float>(row->budget);
    const auto fine = cell_grid(budget, ex, ey);
    const auto coarse = cell_grid(budget / 4.0f, ex, ey);
    tex.cells_x = fine[0];
    tex.cells_y = fine[1];
    tex.coarse_x = coarse[0];
    tex.coarse_y = coarse[1];

    const float scale = std::min(std::max(dab.texture_scale, 0.02f), 2.0f);
    // The lower limit keeps a zero radius from dividing by zero. Scale 0.5 and radius 10 give 1 /
    // 1.75, about 0.571 cells per pixel.
    const float q = 1.0f / std::max(scale * dab.radius * 0.35f, 0.000001f);
    const float gxf = static_cast<float>(fine[0]);
    const float gyf = static_cast<float>(fine[1]);
    // Texture step between neighbouring fine sub-samples: the geometric mean of both axes for dry,
    // the larger axis for the others.
    const float g = dab.kind == TipKind::Dry ? std::sqrt(ex * ey / (gxf * gyf)) * q
                                             : std::max(q * ex / gxf, q * ey / gyf);
    const float h = dab.kind == TipKind::Crosshatch ? 2.0f * (g - 0.25f) : (g - 1.0f) / 2.0f;
    // The fine fade runs from step 0.08 to 0.15; the coarse one from 0.25 to 0.75 for crosshatch
    // and from 1 to 3 otherwise. A texture tip with density 0.571 and 4 x 4 cells has step 0.143
    // and a fine fade of about 0.97.
    tex.fine_fade = tip_smoothstep((g - 0.08f) / 0.07f);
    tex.coarse_fade = tip_smoothstep(h);

    tex.depth = clamp01(dab.texture_depth);
    // Depth 0 leaves the flow unchanged and depth 1 scales it by t3; splatter at depth 0.6 gives
    // about 0.516 of the flow.
    tex.dab_flow = (row->t3 * tex.depth + (1.0f - tex.depth)) * dab.flow;
    tex.flow = dab.flow;
    tex.density = q;
    return tex;
}

}  // namespace tervix::engine
