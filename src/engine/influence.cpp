// The influence view.
#include "engine/influence.h"

#include <algorithm>
#include <cmath>

#include "engine/influence_tint.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

constexpr float kChangeScale = 0.15f;
constexpr float kGrey = 0.35f;
constexpr std::array<float, 3> kBrighter = {1.0f, 0.55f, 0.12f};
constexpr std::array<float, 3> kDarker = {0.2f, 0.55f, 1.0f};
constexpr std::array<std::uint32_t, 3> kChannels = {0, 1, 2};

// The sRGB curve with the C library's single-precision power, as the view's references use it.
float enc(float v) {
    v = max0(v);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}
float dec(float s) {
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

float luminance(const RgbaPixel& p) {
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

}  // namespace

RgbaPixel influence_px(const RgbaPixel& before, const RgbaPixel& after, std::uint8_t mode) {
    std::array<float, 3> d{};
    for (int c = 0; c < 3; ++c) d[c] = enc(after[c]) - enc(before[c]);
    std::array<float, 3> s{};
    if (mode == kInfluenceDifference) {
        for (int c = 0; c < 3; ++c) s[c] = std::clamp(2.0f * d[c] + 0.5f, 0.0f, 1.0f);
    } else {
        const float ya = enc(luminance(after));
        const float t = ya - enc(luminance(before));
        const float tonal =
            mode == kInfluenceColour ? 0.0f : std::min(std::fabs(t) / kChangeScale, 1.0f);
        const float dr = d[0] - t, dg = d[1] - t, db = d[2] - t;
        const float colour =
            mode == kInfluenceTonal
                ? 0.0f
                : std::min(std::sqrt(dr * dr + dg * dg + db * db) / kChangeScale, 1.0f);
        s = influence_channel_blend(kChannels, tonal, colour, t >= 0.0f ? kBrighter : kDarker,
                                    kGrey * ya);
    }
    return {dec(s[0]), dec(s[1]), dec(s[2]), after[3]};
}

std::optional<RgbaImage> influence_view(const RgbaImage& before, const RgbaImage& after,
                                        std::uint8_t mode) {
    if (before.width != after.width || before.height != after.height) return std::nullopt;
    RgbaImage out = RgbaImage::create_uninit(after.width, after.height);
    parallel_rows(out.height, 4, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* b = before.row(y);
            const float* a = after.row(y);
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < out.width; ++x, a += 4, b += 4, o += 4) {
                const RgbaPixel p =
                    influence_px({b[0], b[1], b[2], b[3]}, {a[0], a[1], a[2], a[3]}, mode);
                std::copy(p.begin(), p.end(), o);
            }
        }
    });
    return out;
}

}  // namespace tervix::engine
