#include "stitch/blend.h"

#include <gtest/gtest.h>

#include <cstring>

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

// One frame's bands with every plane canvas-sized and every blur over the whole canvas: the
// plain form of accumulate_frame_bands, which works on each frame's footprint only.
void whole_canvas_bands(const WarpedFrame& frame, const PixelOwnerMap& owners, std::int32_t t,
                        std::uint64_t bands, BandStack& stack) {
    const std::uint64_t b = std::max<std::uint64_t>(bands, 1);
    const std::uint64_t count = owners.owners.size();
    GrayPlane mask = new_gray_plane(owners.width, owners.height);
    for (std::uint64_t p = 0; p < count; ++p) mask.samples[p] = owners.owners[p] == t ? 1.0f : 0.0f;
    std::array<GrayPlane, 3> colour = {clone_plane(frame.red), clone_plane(frame.green),
                                       clone_plane(frame.blue)};
    const auto blur_mask = [&](float sigma) {
        mask = std::move(*gaussian_blur_plane(mask, sigma, {}));
        for (std::uint64_t p = 0; p < count; ++p)
            if (!(frame.weight.samples[p] > 0)) mask.samples[p] = 0.0f;
    };
    if (b == 1) blur_mask(kFirstBandSigma);
    float sigma = kFirstBandSigma;
    for (std::uint64_t l = 0; l + 1 < b; ++l, sigma *= 2) {
        std::array<GrayPlane, 3> low;
        for (int ch = 0; ch < 3; ++ch)
            low[ch] = std::move(*gaussian_blur_plane(colour[ch], sigma, {}));
        for (std::uint64_t p = 0; p < count; ++p) {
            for (int ch = 0; ch < 3; ++ch)
                stack.colour[l][ch].samples[p] +=
                    (colour[ch].samples[p] - low[ch].samples[p]) * mask.samples[p];
            stack.weight[l].samples[p] += mask.samples[p];
        }
        colour = std::move(low);
        blur_mask(sigma);
    }
    for (std::uint64_t p = 0; p < count; ++p) {
        for (int ch = 0; ch < 3; ++ch)
            stack.colour[b - 1][ch].samples[p] += colour[ch].samples[p] * mask.samples[p];
        stack.weight[b - 1].samples[p] += mask.samples[p];
    }
}

bool same_bits(const GrayPlane& a, const GrayPlane& b) {
    return a.samples.size() == b.samples.size() &&
           std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)) == 0;
}

TEST(BlendPanorama, FootprintBandsEqualTheWholeCanvasBands) {
    // A 70 x 50 canvas, smaller than the wider blurs' reach: a frame in the top-left corner, one
    // over the bottom-right corner and the right edge, a frame entirely inside that one, and a
    // frame of one pixel. Colours of both signs.
    constexpr std::uint64_t kW = 70;
    constexpr std::uint64_t kH = 50;
    const auto colour_of = [](int t) {
        return [t](std::uint64_t x, std::uint64_t y, int c) {
            return static_cast<float>((x * 7 + y * 3 + c * 5 + t * 11) % 19) / 9.0f - 0.4f;
        };
    };
    std::vector<WarpedFrame> frames;
    frames.push_back(synthetic_warp(
        kW, kH,
        [](std::uint64_t x, std::uint64_t y) {
            return x < 30 && y < 35 ? 0.3f + 0.05f * static_cast<float>(x % 5) : 0.0f;
        },
        colour_of(0)));
    frames.push_back(synthetic_warp(
        kW, kH, [](std::uint64_t x, std::uint64_t y) { return x >= 20 && y >= 10 ? 0.4f : 0.0f; },
        colour_of(1)));
    frames.push_back(synthetic_warp(
        kW, kH,
        [](std::uint64_t x, std::uint64_t y) {
            return x >= 40 && x < 48 && y >= 20 && y < 27 ? 0.9f : 0.0f;
        },
        colour_of(2)));
    frames.push_back(synthetic_warp(
        kW, kH, [](std::uint64_t x, std::uint64_t y) { return x == 62 && y == 3 ? 0.7f : 0.0f; },
        colour_of(3)));
    const PixelOwnerMap highest = highest_weight_owners(frames, kW, kH);
    // The same frames with the inner frame owning nothing, the first frame owning a column of
    // the second's and the one-pixel frame owning an uncovered corner far from its pixel.
    PixelOwnerMap cut = highest_weight_owners(frames, kW, kH);
    for (std::uint64_t p = 0; p < kW * kH; ++p) {
        if (cut.owners[p] == 2) cut.owners[p] = 1;
        if (p % kW == 25 && frames[0].weight.samples[p] > 0) cut.owners[p] = 0;
    }
    cut.owners[(kH - 1) * kW] = 3;
    for (const PixelOwnerMap* owners : {&highest, static_cast<const PixelOwnerMap*>(&cut)}) {
        for (std::uint64_t bands : {0u, 1u, 2u, 4u, 6u}) {
            BandStack got = band_planes(kW, kH, bands);
            BandStack want = band_planes(kW, kH, bands);
            for (std::uint64_t t = 0; t < frames.size(); ++t) {
                const auto k = static_cast<std::int32_t>(t);
                ASSERT_TRUE(accumulate_frame_bands(frames[t], *owners, k, bands, got, {}));
                whole_canvas_bands(frames[t], *owners, k, bands, want);
            }
            for (std::uint64_t l = 0; l < want.weight.size(); ++l) {
                EXPECT_TRUE(same_bits(got.weight[l], want.weight[l])) << bands << " " << l;
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_TRUE(same_bits(got.colour[l][ch], want.colour[l][ch]))
                        << bands << " " << l << " " << ch;
            }
            const auto img = blend_panorama(frames, *owners, bands, {}, {});
            const engine::RgbaImage ref = assemble_bands(want, *owners);
            ASSERT_TRUE(img);
            EXPECT_EQ(std::memcmp(img->data.data(), ref.data.data(), ref.data.size() * 4), 0);
        }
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
