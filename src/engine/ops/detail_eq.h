// The detail equaliser ("tervix.detail_eq"): detail in five scale bands, from the finest texture
// to broad local contrast, strengthened or softened on an edge-preserving decomposition of the
// encoded luminance, each pixel's colour rescaled by the resulting luminance change. Band sizes
// follow the whole picture, so a preview, a region render and a banded export agree. One table of
// bands serves the operation and the context the band planner and region renders give it.
#pragma once

#include <cstdint>
#include <optional>

#include "graph/node.h"

namespace tervix::engine {

inline constexpr std::uint32_t kDetailEqBands = 5;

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
