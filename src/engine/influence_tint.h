// The influence view's tint: where the edit changed the picture's tone the view paints the tone
// tint, where it changed the colour the influence tint, both weighted and laid over a dimmed base.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace tervix::engine {

// The colour painted where the colour of the picture changed.
inline constexpr std::array<float, 3> kInfluenceTint = {0.95f, 0.25f, 0.85f};

// For each of the three channel indices (0 to 2): with c = a + b and d = min(c, 1),
// ((influence tint x b + a x tone tint) / c) x d + (1 - d) x base when c > 0, else
// (1 - d) x base; each clamped to [0, 1]. a is the tone weight, b the colour weight.
inline std::array<float, 3> influence_channel_blend(const std::array<std::uint32_t, 3>& channels,
                                                    float a, float b,
                                                    const std::array<float, 3>& tone_tint,
                                                    float base) {
    const float c = a + b;
    const float d = std::min(c, 1.0f);
    std::array<float, 3> out{};
    for (std::size_t j = 0; j < 3; ++j) {
        const std::uint32_t k = channels[j];
        const float v =
            c > 0.0f ? ((kInfluenceTint[k] * b + a * tone_tint[k]) / c) * d + (1.0f - d) * base
                     : (1.0f - d) * base;
        out[j] = std::clamp(v, 0.0f, 1.0f);
    }
    return out;
}

}  // namespace tervix::engine
