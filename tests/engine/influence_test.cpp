// The influence view and the noise estimate: their edge cases on small made pictures.
#include "engine/influence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "engine/field_kernels.h"
#include "engine/noise_level.h"
#include "engine/stack_stats.h"

namespace tervix::engine::test {
namespace {

float enc(float v) {
    return srgb_encode_open(std::max(v, 0.0f));
}
float dec(float v) {
    return srgb_decode_open(v);
}

// ---- influence ----

TEST(Influence, IdenticalPicturesGiveADimmedGreyOrMiddleGrey) {
    const RgbaPixel cases[] = {{0.2f, 0.5f, 0.1f, 0.4f},
                               {1.5f, 1.5f, 1.5f, 1.0f},
                               {0.0f, 0.0f, 0.0f, 0.0f},
                               {-0.3f, 0.2f, 0.9f, 1.0f}};
    for (const RgbaPixel& p : cases) {
        const float y = enc(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]);
        for (std::uint8_t mode : {0, 1, 2, 7}) {
            const RgbaPixel o = influence_px(p, p, mode);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(o[c], dec(std::clamp(0.35f * y, 0.0f, 1.0f)), 1e-6f) << int(mode);
            EXPECT_EQ(o[3], p[3]);
        }
        const RgbaPixel d = influence_px(p, p, kInfluenceDifference);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(d[c], 0.21404114f, 1e-6f);
    }
}

TEST(Influence, AFullBrighteningIsOrangeAndAFullDarkeningBlue) {
    const RgbaPixel dark{dec(0.2f), dec(0.2f), dec(0.2f), 1.0f};
    const RgbaPixel light{dec(0.5f), dec(0.5f), dec(0.5f), 1.0f};
    const RgbaPixel up = influence_px(dark, light, kInfluenceTonal);
    const RgbaPixel down = influence_px(light, dark, kInfluenceTonal);
    const float orange[3] = {1.0f, 0.55f, 0.12f};
    const float blue[3] = {0.2f, 0.55f, 1.0f};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(enc(up[c]), orange[c], 1e-5f);
        EXPECT_NEAR(enc(down[c]), blue[c], 1e-5f);
    }
}

TEST(Influence, AHueChangeAtEqualLuminanceIsMagentaExceptInTheTonalMode) {
    // Two colours of one luminance: red-ish and green-ish.
    const RgbaPixel a{0.5f, 0.1f, 0.1f, 1.0f};
    const float y = 0.2126f * 0.5f + 0.7152f * 0.1f + 0.0722f * 0.1f;
    const float g = (y - 0.2126f * 0.1f - 0.0722f * 0.1f) / 0.7152f;
    const RgbaPixel b{0.1f, g, 0.1f, 1.0f};
    const RgbaPixel grey = influence_px(a, a, kInfluenceTonal);
    EXPECT_EQ(influence_px(a, b, kInfluenceTonal), grey);
    for (std::uint8_t mode : {kInfluenceColour, kInfluenceBoth}) {
        const RgbaPixel m = influence_px(a, b, mode);
        EXPECT_NEAR(enc(m[0]), 0.95f, 1e-4f);
        EXPECT_NEAR(enc(m[1]), 0.25f, 1e-4f);
        EXPECT_NEAR(enc(m[2]), 0.85f, 1e-4f);
    }
}

TEST(Influence, PicturesOfDifferentSizesGiveNone) {
    const RgbaImage a = RgbaImage::create(4, 3);
    EXPECT_FALSE(influence_view(a, RgbaImage::create(3, 4), kInfluenceBoth));
    EXPECT_FALSE(influence_view(a, RgbaImage::create(4, 2), kInfluenceBoth));
    const auto same = influence_view(a, RgbaImage::create(4, 3), kInfluenceBoth);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 4u);
    EXPECT_TRUE(influence_view(RgbaImage::create(0, 3), RgbaImage::create(0, 3), 0));
}

TEST(Influence, NegativeValuesCountAsZero) {
    const RgbaPixel neg{-0.5f, -0.2f, -1.0f, 1.0f};
    const RgbaPixel zero{0.0f, 0.0f, 0.0f, 1.0f};
    const RgbaPixel lit{0.3f, 0.3f, 0.3f, 1.0f};
    for (std::uint8_t mode : {0, 1, 2, 3})
        EXPECT_EQ(influence_px(neg, lit, mode), influence_px(zero, lit, mode)) << int(mode);
}

// ---- noise estimate ----

RgbaImage flat(std::uint64_t w, std::uint64_t h, float v) {
    return RgbaImage::filled(w, h, {v, v, v, 1.0f});
}

TEST(NoiseLevel, AFlatPictureHasNoNoise) {
    const NoiseLevels n = estimate_noise_levels(flat(160, 96, 0.3f));
    EXPECT_EQ(n.luma, 0.0f);
    EXPECT_EQ(n.chroma, 0.0f);
    const NoiseLevels tiny = estimate_noise_levels(flat(15, 300, 0.3f));
    EXPECT_EQ(tiny.luma, 0.0f);
}

// Grey noise of deviation `sd` (encoded) around an encoded grey, equal in R, G and B.
RgbaImage grey_noise(std::uint64_t w, std::uint64_t h, float grey, float sd, unsigned seed) {
    RgbaImage img = RgbaImage::create(w, h);
    std::mt19937 gen(seed);
    std::normal_distribution<float> n(0.0f, sd);
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
        const float v = dec(grey + n(gen));
        float* p = img.values().data() + 4 * i;
        p[0] = p[1] = p[2] = v;
        p[3] = 1.0f;
    }
    return img;
}

TEST(NoiseLevel, FourWindowsInOneBucketGiveALevelAndThreeNever) {
    const NoiseLevels four = estimate_noise_levels(grey_noise(32, 32, 0.45f, 0.02f, 1));
    EXPECT_NEAR(four.luma, 0.02f, 0.004f);
    const NoiseLevels three = estimate_noise_levels(grey_noise(48, 16, 0.45f, 0.02f, 1));
    EXPECT_EQ(three.luma, 0.0f);
    EXPECT_EQ(three.chroma, 0.0f);
}

TEST(NoiseLevel, GreyNoiseIsLumaNoiseOnly) {
    const NoiseLevels n = estimate_noise_levels(grey_noise(256, 192, 0.45f, 0.03f, 5));
    EXPECT_NEAR(n.luma, 0.03f, 0.004f);
    EXPECT_LT(n.chroma, 0.001f);
}

TEST(NoiseLevel, TheTwoQuietestBucketsAreAveraged) {
    // Left half: encoded 0.2 with deviation 0.01; right half: encoded 0.8 with 0.03.
    RgbaImage img = grey_noise(256, 128, 0.2f, 0.01f, 7);
    const RgbaImage bright = grey_noise(128, 128, 0.8f, 0.03f, 8);
    for (std::uint64_t y = 0; y < 128; ++y)
        std::copy_n(bright.row(y), 4 * 128, img.row(y) + 4 * 128);
    const NoiseLevels both = estimate_noise_levels(img);
    EXPECT_NEAR(both.luma, 0.02f, 0.003f);
    const NoiseLevels one = estimate_noise_levels(grey_noise(128, 128, 0.2f, 0.01f, 7));
    EXPECT_NEAR(one.luma, 0.01f, 0.0015f);
}

// The estimate walked one window at a time: its mean in double, its squares in float, both in
// window order (rows outer), windows rows outer and columns inner.
NoiseLevels window_by_window(const RgbaImage& img) {
    RgbaImage s = img.clone();
    encode_noise_samples(s);
    std::array<std::vector<float>, 8> luma, chroma;
    for (std::uint64_t wy = 0; wy + 16 <= img.height; wy += 16)
        for (std::uint64_t wx = 0; wx + 16 <= img.width; wx += 16) {
            float sd[2], mean[2];
            for (int k = 0; k < 2; ++k) {
                double sum = 0.0;
                for (std::uint64_t y = 0; y < 16; ++y)
                    for (std::uint64_t x = 0; x < 16; ++x) sum += s.row(wy + y)[4 * (wx + x) + k];
                mean[k] = static_cast<float>(sum / 256.0);
                float sq = 0.0f;
                for (std::uint64_t y = 0; y < 16; ++y)
                    for (std::uint64_t x = 0; x < 16; ++x) {
                        const float d = s.row(wy + y)[4 * (wx + x) + k] - mean[k];
                        sq += d * d;
                    }
                sd[k] = std::sqrt(sq / 256.0f);
            }
            const std::size_t b =
                static_cast<std::size_t>(std::clamp(std::floor(8.0f * mean[0]), 0.0f, 7.0f));
            luma[b].push_back(sd[0]);
            chroma[b].push_back(sd[1]);
        }
    return {robust_noise_floor(luma), robust_noise_floor(chroma)};
}

TEST(NoiseLevel, EqualsAWindowByWindowWalk) {
    // Colour noise over a ramp across most brightness buckets, with columns and rows left over
    // past the last whole window.
    const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{203, 70}, {400, 37}, {131, 100}};
    for (const auto& [w, h] : sizes) {
        RgbaImage img = RgbaImage::create(w, h);
        std::mt19937 gen(static_cast<unsigned>(w * 131 + h));
        std::normal_distribution<float> n(0.0f, 0.03f);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                const float base =
                    0.15f + 0.6f * static_cast<float>(x + y) / static_cast<float>(w + h);
                float* p = img.row(y) + 4 * x;
                for (int c = 0; c < 3; ++c) p[c] = dec(base + n(gen)) - 0.005f;
                p[3] = 1.0f;
            }
        const NoiseLevels want = window_by_window(img);
        const NoiseLevels got = estimate_noise_levels(img);
        EXPECT_EQ(got.luma, want.luma) << w << " x " << h;
        EXPECT_EQ(got.chroma, want.chroma) << w << " x " << h;
        EXPECT_GT(want.luma, 0.0f) << w << " x " << h;
    }
}

// Both lane sets give the walk's bits: windows in runs of whole groups, a last group with blank
// lanes, bright values at and above the encoding table's top and a NaN, which take the encoding's
// general path.
TEST(NoiseLevel, EveryLaneSetEqualsTheWindowByWindowWalk) {
    struct Case {
        std::uint64_t w, h;
        float spike;  // a value put into one channel of every 97th pixel
    };
    // 67 windows across: two runs of eight-window groups and three left over (of four-window
    // groups: four runs and three); 16 windows: whole groups only.
    const Case cases[] = {{1079, 35, 0.0f},
                          {1079, 35, 128.0f},
                          {256, 48, 900.0f},
                          {256, 48, std::numeric_limits<float>::quiet_NaN()}};
    for (const Case& c : cases) {
        RgbaImage img = RgbaImage::create(c.w, c.h);
        std::mt19937 gen(static_cast<unsigned>(c.w + c.h));
        std::normal_distribution<float> n(0.0f, 0.02f);
        for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
            float* p = img.values().data() + 4 * i;
            const float base = 0.1f + 0.7f * static_cast<float>(i % c.w) / static_cast<float>(c.w);
            for (int k = 0; k < 3; ++k) p[k] = dec(base + n(gen));
            p[3] = 1.0f;
            if (c.spike != 0.0f && i % 97 == 0) p[i % 3] = c.spike;
        }
        const NoiseLevels want = window_by_window(img);
        for (vmath::LaneSet set : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
            const NoiseLevels got = estimate_noise_levels(img, set);
            EXPECT_TRUE(std::bit_cast<std::uint32_t>(got.luma) ==
                        std::bit_cast<std::uint32_t>(want.luma))
                << c.w << " x " << c.h << " spike " << c.spike << " set " << int(set) << ": "
                << got.luma << " vs " << want.luma;
            EXPECT_TRUE(std::bit_cast<std::uint32_t>(got.chroma) ==
                        std::bit_cast<std::uint32_t>(want.chroma))
                << c.w << " x " << c.h << " spike " << c.spike << " set " << int(set) << ": "
                << got.chroma << " vs " << want.chroma;
        }
        EXPECT_GT(want.luma, 0.0f) << c.w << " x " << c.h;
    }
}

}  // namespace
}  // namespace tervix::engine::test
