#include "stitch/planes.h"

#include <gtest/gtest.h>

#include "engine/buffers.h"
#include "stitch/buffers.h"
#include "stitch/stitch.h"

namespace tervix::stitch {
namespace {

GrayPlane ramp(std::uint64_t w, std::uint64_t h) {
    GrayPlane p = new_gray_plane(w, h);
    for (std::uint64_t i = 0; i < w * h; ++i) p.samples[i] = static_cast<float>(i);
    return p;
}

TEST(GaussianKernel, TapCounts) {
    const std::pair<float, std::size_t> cases[] = {{0.3f, 3}, {1.6f, 11}, {0.1f, 3}, {2.0f, 13}};
    for (const auto& [sigma, taps] : cases) {
        const auto k = gaussian_kernel(sigma);
        EXPECT_EQ(k.size(), taps) << sigma;
        float sum = 0;
        for (float t : k) sum += t;
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        EXPECT_EQ(k.front(), k.back());
    }
}

TEST(GaussianBlur, ConstantPlaneStaysConstantAndCancelStops) {
    GrayPlane p = new_gray_plane(9, 7);
    for (float& v : p.samples) v = 0.625f;
    const auto out = gaussian_blur_plane(p, 1.6f, {});
    ASSERT_TRUE(out);
    for (float v : out->samples) EXPECT_NEAR(v, 0.625f, 1e-6f);
    int calls = 0;
    EXPECT_FALSE(gaussian_blur_plane(p, 1.6f, [&] { return ++calls > 0; }));
    EXPECT_EQ(calls, 1);
    // sigma <= 0 copies.
    const GrayPlane r = ramp(4, 3);
    const auto copy = gaussian_blur_plane(r, 0.0f, {});
    EXPECT_TRUE(std::equal(copy->samples.begin(), copy->samples.end(), r.samples.begin()));
}

TEST(GaussianBlur, MatchesDirectTwoPassSum) {
    // Planes wider than the kernel, and narrower than its radius (every sample a border one).
    struct Case {
        std::uint64_t w, h;
        float sigma;
    };
    for (const Case c :
         {Case{13, 11, 1.2f}, Case{3, 2, 2.0f}, Case{1, 9, 0.7f}, Case{40, 1, 3.1f}}) {
        const GrayPlane p = ramp(c.w, c.h);
        const auto k = gaussian_kernel(c.sigma);
        const int r = static_cast<int>(k.size() / 2);
        const auto out = gaussian_blur_plane(p, c.sigma, {});
        const int w = static_cast<int>(c.w);
        const int h = static_cast<int>(c.h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float acc = 0;
                for (int j = 0; j <= 2 * r; ++j) {
                    const int yy = std::clamp(y + j - r, 0, h - 1);
                    float mid = 0;
                    for (int i = 0; i <= 2 * r; ++i)
                        mid += k[i] * p.at(std::clamp(x + i - r, 0, w - 1), yy);
                    acc += k[j] * mid;
                }
                // The same taps in the same order: the same float sums.
                EXPECT_EQ(out->at(x, y), acc) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(DecimatePlane, Sizes) {
    const GrayPlane p = ramp(5, 3);
    const GrayPlane d = decimate_plane(p);
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.height, 1u);
    EXPECT_EQ(d.samples[0], p.at(0, 0));
    EXPECT_EQ(d.samples[1], p.at(2, 0));
    const GrayPlane one = decimate_plane(ramp(1, 1));
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.height, 1u);
}

TEST(ToGrayPlane, WeightsIgnoreAlpha) {
    engine::RgbaImage img = engine::RgbaImage::create(2, 1);
    img.set_pixel(0, 0, {1, 1, 1, 0});
    img.set_pixel(1, 0, {0.5f, 0, 2, 1});
    const GrayPlane g = to_gray_plane(img);
    EXPECT_NEAR(g.samples[0], 1.0f, 1e-6f);
    EXPECT_NEAR(g.samples[1], 0.2126f * 0.5f + 0.0722f * 2.0f, 1e-6f);
}

TEST(WorkingPlanes, RefusalsRaiseTheMemoryError) {
    const auto budget = engine::MemoryBudget::create(1000);
    const engine::MemoryBudgetOverride guard(budget);
    try {
        (void)new_gray_plane(100, 100);
        FAIL() << "no refusal";
    } catch (const engine::MemoryError& e) {
        EXPECT_EQ(e.kind, engine::MemoryError::Kind::NotEnough);
        EXPECT_EQ(e.label, kWorkingPlaneLabel);
    }
    EXPECT_THROW((void)new_gray_plane(1ull << 40, 1ull << 40), engine::MemoryError);
    EXPECT_NO_THROW((void)new_gray_plane(10, 10));
}

TEST(PanoramaBufferBytes, SumsAndOverflow) {
    const engine::RgbaImage frame = engine::RgbaImage::create(3, 2);
    std::vector<WarpRecord> records(2);
    records[0].frame = &frame;
    records[1].frame = &frame;
    EXPECT_EQ(panorama_buffer_bytes(100, records, 7).value(), 100u + 2 * 96 + 7);
    EXPECT_EQ(panorama_buffer_bytes({}, records, {}).value(), 192u);
    const auto over = panorama_buffer_bytes((1ull << 63) - 100, records, {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, engine::MemoryError::Kind::TooLarge);
    EXPECT_EQ(over.error().label, "working buffers");
    EXPECT_FALSE(panorama_buffer_bytes((1ull << 62), {}, (1ull << 62)));
}

}  // namespace
}  // namespace tervix::stitch
