// The detail equaliser ("tervix.detail_eq"): detail in five scale bands, from the finest texture
// to broad local contrast, strengthened or softened on an edge-preserving decomposition of the
// encoded luminance, each pixel's colour rescaled by the resulting luminance change. Band sizes
// follow the whole picture, so a preview, a region render and a banded export agree. One table of
// bands serves the operation and the context the band planner and region renders give it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "graph/node.h"

namespace tervix::engine {

inline constexpr std::uint32_t kDetailEqBands = 5;

// The bands' amount parameters (percent), finest first.
inline constexpr std::array<std::string_view, kDetailEqBands> kDetailEqBandNames = {
    "fine", "small", "medium", "large", "broad"};
// A band's smoothing size: a fraction of the picture's scale, and the smallest size.
struct DetailBandSize {
    float fraction = 0.0f;
    float minimum = 0.0f;
};
inline constexpr std::array<DetailBandSize, kDetailEqBands> kDetailEqBandSizes = {{
    {0.0008791209f, 0.6f},
    {0.002930403f, 1.0f},
    {0.008791209f, 2.0f},
    {0.026373627f, 4.0f},
    {0.07326008f, 8.0f},
}};

// Each named Number parameter narrowed to 32 bits, / 100 and clamped to [-1, 1] (infinities to
// the bound of their sign); absent, of another kind or no parameters at all: 0.
std::array<float, kDetailEqBands> read_five_percent_params(
    const std::array<std::string_view, kDetailEqBands>& names, const graph::Node& node);
// Per band round_half_away(sqrt(3) max(fraction x scale, minimum)) (NaN: the other operand)
// converted with saturation (negative and NaN 0), at least 1.
std::array<std::uint64_t, kDetailEqBands> detail_eq_box_radii(
    const std::array<DetailBandSize, kDetailEqBands>& sizes, float scale);

// The band N (1 to 5) that "view" shows: a text longer than five characters made of "band:" and a
// decimal number (one leading "+" allowed); none otherwise.
std::optional<std::uint32_t> detail_view_band(const graph::Node& node);
// The smoothing radius of band b (1 to 5) for a reference extent (the whole picture's shorter
// side in this render's pixels, at least 1): round(sqrt(3) max(fraction x extent, minimum)),
// at least 1.
std::uint64_t detail_eq_band_radius(std::uint32_t band, float extent);
// Rows of halo the band planner gives the node: 0 with no view and every amount 0; else
// 2 r + 2 for the view band or the last band whose amount is not 0, the extent from the band
// frame (or width x height), "roi_w" and "roi_h".
std::uint64_t detail_eq_halo(const graph::Node& node, std::uint64_t width, std::uint64_t height);
// The context of band `band` (0: none; above 5: 5) as a fraction of a frame of `size` pixels.
float detail_eq_halo_fraction(std::uint64_t size, std::uint32_t band);

// One band's contribution, in place on out: d = finer - coarser; for a > 0 out += 2.5 a d /
// (1 + |d| / L) with L = 0.16 above 0 and 0.6 otherwise, else out += a d. Elements up to the
// shortest of the three.
void add_detail_band(float* out, const float* finer, const float* coarser, std::uint64_t count,
                     float amount);

}  // namespace tervix::engine
