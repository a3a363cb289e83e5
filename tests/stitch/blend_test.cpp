#include "stitch/blend.h"

#include <gtest/gtest.h>

#include "composite_fixtures.h"

namespace tervix::stitch {
namespace {

using testing::synthetic_warp;

float channel(const engine::RgbaImage& img, std::uint64_t x, std::uint64_t y, int c) {
    return img.data[(y * img.width + x) * 4 + c];
}

TEST(HighestWeight, TiesGoToTheEarlierFrame) {
    std::vector<WarpedFrame> frames;
    frames.push_back(synthetic_warp(
        4, 1, [](std::uint64_t x, auto) { return x < 3 ? 0.5f : 0.0f; },
        [](auto, auto, int) { return 0.0f; }));
    frames.push_back(synthetic_warp(
        4, 1, [](std::uint64_t x, auto) { return x == 0   ? 0.0f
                                                 : x == 1 ? 0.5f
                                                          : 0.6f; },
        [](auto, auto, int) { return 0.0f; }));
    const PixelOwnerMap map = highest_weight_owners(frames, 4, 1);
    EXPECT_EQ(std::vector<std::int32_t>(map.owners.begin(), map.owners.end()),
              (std::vector<std::int32_t>{0, 0, 1, 1}));
    std::vector<WarpedFrame> none;
    none.push_back(synthetic_warp(
        2, 1, [](auto, auto) { return 0.0f; }, [](auto, auto, int) { return 0.0f; }));
    const PixelOwnerMap empty = highest_weight_owners(none, 2, 1);
    EXPECT_EQ(empty.owners[0], -1);
    EXPECT_EQ(empty.owners[1], -1);
}

TEST(BlendPanorama, SingleFrameGetsItsOwnColourWhateverTheBands) {
    // A textured frame with an uncovered corner and a negative value, which clamps to 0.
    std::vector<WarpedFrame> frames;
    frames.push_back(synthetic_warp(
        48, 40, [](std::uint64_t x, std::uint64_t y) { return x + y < 10 ? 0.0f : 0.7f; },
        [](std::uint64_t x, std::uint64_t y, int c) {
            if (x == 30 && y == 30) return -0.25f;
            return static_cast<float>((x * 7 + y * 13 + c * 5) % 17) / 16.0f;
        }));
    const PixelOwnerMap owners = highest_weight_owners(frames, 48, 40);
    for (std::uint64_t bands : {0u, 1u, 2u, 3u, 5u}) {
        const auto img = blend_panorama(frames, owners, bands, {}, {});
        ASSERT_TRUE(img);
        for (std::uint64_t y = 0; y < 40; ++y)
            for (std::uint64_t x = 0; x < 48; ++x) {
                if (x + y < 10) {
                    for (int c = 0; c < 4; ++c) EXPECT_EQ(channel(*img, x, y, c), 0.0f);
                    continue;
                }
                const std::uint64_t i = y * 48 + x;
                EXPECT_EQ(channel(*img, x, y, 3), 1.0f);
                EXPECT_NEAR(channel(*img, x, y, 0), std::max(0.0f, frames[0].red.samples[i]), 2e-5f)
                    << bands << " " << x << "," << y;
                EXPECT_NEAR(channel(*img, x, y, 2), std::max(0.0f, frames[0].blue.samples[i]),
                            2e-5f);
            }
    }
}

// Two frames side by side with a hard owner split at column 80 of 160.
struct TwoTone {
    std::vector<WarpedFrame> frames;
    PixelOwnerMap owners;
};
TwoTone two_tone() {
    TwoTone t;
    t.frames.push_back(synthetic_warp(
        160, 8, [](auto, auto) { return 0.5f; }, [](auto, auto, int) { return 0.2f; }));
    t.frames.push_back(synthetic_warp(
        160, 8, [](auto, auto) { return 0.5f; }, [](auto, auto, int) { return 0.8f; }));
    t.owners = highest_weight_owners(t.frames, 160, 8);
    for (std::uint64_t i = 0; i < 1280; ++i) t.owners.owners[i] = i % 160 < 80 ? 0 : 1;
    return t;
}

TEST(BlendPanorama, SeamFeatheredFarPixelsKeepTheirFrame) {
    const TwoTone t = two_tone();
    const auto zero = blend_panorama(t.frames, t.owners, 0, {}, {});
    const auto one = blend_panorama(t.frames, t.owners, 1, {}, {});
    ASSERT_TRUE(zero && one);
    EXPECT_TRUE(std::equal(zero->data.begin(), zero->data.end(), one->data.begin()));
    for (std::uint64_t bands : {1u, 2u, 3u}) {
        const auto img = blend_panorama(t.frames, t.owners, bands, {}, {});
        ASSERT_TRUE(img);
        // Far from the seam (beyond the reach of the blurs, 15 + 30 pixels) each side is its
        // own frame.
        EXPECT_NEAR(channel(*img, 0, 4, 1), 0.2f, 1e-5f) << bands;
        EXPECT_NEAR(channel(*img, 159, 4, 1), 0.8f, 1e-5f) << bands;
        // Across the seam the value climbs without a step: no jump above half the difference.
        float previous = channel(*img, 0, 4, 0);
        for (std::uint64_t x = 1; x < 160; ++x) {
            const float v = channel(*img, x, 4, 0);
            EXPECT_GE(v, previous - 1e-6f) << bands << " " << x;
            EXPECT_LT(v - previous, 0.3f) << bands << " " << x;
            previous = v;
        }
        EXPECT_GT(channel(*img, 79, 4, 0), 0.3f);
        EXPECT_LT(channel(*img, 80, 4, 0), 0.7f);
    }
}

TEST(BlendPanorama, AFrameAddsNothingBeyondItsOwnPixels) {
    // Frame 0 covers columns 0..69 and owns 0..49; frame 1 covers everything. Frame 0's blurred
    // masks reach past column 70, where it has no colour: frame 1's pixels there stay its own.
    std::vector<WarpedFrame> frames;
    frames.push_back(synthetic_warp(
        160, 8, [](std::uint64_t x, auto) { return x < 70 ? 0.5f : 0.0f; },
        [](auto, auto, int) { return 0.2f; }));
    frames.push_back(synthetic_warp(
        160, 8, [](auto, auto) { return 0.5f; }, [](auto, auto, int) { return 0.8f; }));
    PixelOwnerMap owners = highest_weight_owners(frames, 160, 8);
    for (std::uint64_t i = 0; i < 1280; ++i) owners.owners[i] = i % 160 < 50 ? 0 : 1;
    for (std::uint64_t bands : {1u, 3u}) {
        const auto img = blend_panorama(frames, owners, bands, {}, {});
        ASSERT_TRUE(img);
        for (std::uint64_t x = 70; x < 160; ++x)
            EXPECT_NEAR(channel(*img, x, 3, 0), 0.8f, 1e-5f) << bands << " " << x;
        EXPECT_LT(channel(*img, 55, 3, 0), 0.8f - 1e-3f);  // the seam still blends
    }
}

TEST(BlendPanorama, ProgressAndCancel) {
    const TwoTone t = two_tone();
    std::vector<std::pair<float, std::string>> seen;
    const StitchProgress progress = [&](float f, std::string_view m) {
        seen.emplace_back(f, std::string(m));
    };
    ASSERT_TRUE(blend_panorama(t.frames, t.owners, 2, progress, {}));
    EXPECT_EQ(seen, (std::vector<std::pair<float, std::string>>{
                        {0.55f, "Blending frame 1 of 2"},
                        {0.55f + 0.4f * 0.5f, "Blending frame 2 of 2"},
                        {0.95f, "Assembling the panorama"}}));
    // Every poll: before each frame, inside each blur, before assembly; stop at each in turn.
    int total = 0;
    ASSERT_TRUE(blend_panorama(t.frames, t.owners, 2, {}, [&] {
        ++total;
        return false;
    }));
    EXPECT_EQ(total, 2 * (1 + 4) + 1);
    for (int stop = 1; stop <= total; ++stop) {
        int polls = 0;
        EXPECT_FALSE(blend_panorama(t.frames, t.owners, 2, {}, [&] { return ++polls == stop; }))
            << stop;
    }
}

}  // namespace
}  // namespace tervix::stitch
