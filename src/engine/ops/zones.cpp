/*
 * Sorts pixels by encoded luma into eleven zones and paints each zone's grey, or one zone in
 * colour over dim grey. The grey table in zone_map inverts the two-slope scale of tonal_zone, so
 * the two must change together.
 */
#include "engine/ops/zones.h"

#include <cmath>

#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

namespace {

constexpr float kUpper = 1.0f - color::kMidGreyEncoded;

struct ZoneMapSettings {
    bool highlight = false;
    std::uint32_t zone = 0;
    float grey[11] = {};  // linear grey of each zone
};

}  // namespace

std::uint32_t tonal_zone(float luma) {
    // A NaN luma becomes 0 in fmax and so lands in zone 0.
    const float e = clamp01(color::encode(std::fmax(luma, 0.0f)));
    // Each half has its own slope, which puts middle grey exactly on zone 5; a quarter of its
    // encoded value gives 1.25, so zone 1.
    const std::uint32_t z =
        e <= color::kMidGreyEncoded
            ? saturating_round<std::uint32_t>(5.0f * e / color::kMidGreyEncoded)
            : 5u + saturating_round<std::uint32_t>(5.0f * (e - color::kMidGreyEncoded) / kUpper);
    return z < 10u ? z : 10u;
}

RgbaImage zone_map(const RgbaImage& image, bool highlight, std::uint32_t zone) {
    ZoneMapSettings s;
    s.highlight = highlight;
    s.zone = zone;
    for (std::uint32_t z = 0; z <= 10; ++z) {
        const float level =
            z <= 5 ? static_cast<float>(z) * color::kMidGreyEncoded / 5.0f
                   : color::kMidGreyEncoded + static_cast<float>(z - 5) * kUpper / 5.0f;
        s.grey[z] = color::decode(level);
    }
    return map_pixels(image, s, [](const ZoneMapSettings& st, RgbaPixel p) -> RgbaPixel {
        const float y = color::luma(p[0], p[1], p[2]);
        const std::uint32_t z = tonal_zone(y);
        if (!st.highlight) return {st.grey[z], st.grey[z], st.grey[z], p[3]};
        if (z == st.zone) return {1.0f, 0.62f, 0.05f, p[3]};
        // Luma 1 gives 0.3, and the cap holds from luma 2 up.
        const float g = std::fmin(0.6f, 0.3f * std::fmax(y, 0.0f));
        return {g, g, g, p[3]};
    });
}

}  // namespace tervix::engine
