// The coarse colour grid of the key light: per colour channel and grid cell a base value, a slope
// against the guide (the pixel's depth) and the range the prediction is held to. The key light
// fits the grid; every output pixel reads the four cells around it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tervix::engine {

// One channel's cells. A cell that saw no weight holds base 1, slope 0 and the range (1, 1).
struct KeyLightChannelGrid {
    std::vector<float> base;
    std::vector<float> slope;
    std::vector<std::array<float, 2>> range;  // minimum, maximum
};

// For each of the four cells of `band`'s grid: base + guide x slope held to the cell's range
// (a NaN prediction stays NaN). Preconditions: band < 3; every cell index within the grid's
// lists; each range's minimum at most its maximum, neither NaN.
inline std::array<float, 4> clamp_to_band_ranges(const std::array<std::uint64_t, 4>& cells,
                                                 const std::array<KeyLightChannelGrid, 3>& grids,
                                                 std::uint32_t band, float guide) {
    const KeyLightChannelGrid& g = grids[band];
    std::array<float, 4> out{};
    for (std::size_t j = 0; j < 4; ++j) {
        const std::uint64_t c = cells[j];
        const float v = g.base[c] + guide * g.slope[c];
        const auto [lo, hi] = g.range[c];
        out[j] = v < lo ? lo : (v > hi ? hi : v);
    }
    return out;
}

}  // namespace tervix::engine
