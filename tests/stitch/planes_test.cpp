#include "stitch/planes.h"

#include <gtest/gtest.h>

#include <bit>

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

// The two passes summed directly, sample by sample, with clamped borders.
GrayPlane direct_blur(const GrayPlane& p, float sigma) {
    const auto k = gaussian_kernel(sigma);
    const int r = static_cast<int>(k.size() / 2);
    const int w = static_cast<int>(p.width);
    const int h = static_cast<int>(p.height);
    GrayPlane out = new_gray_plane(p.width, p.height);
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
            out.samples[static_cast<std::uint64_t>(y * w + x)] = acc;
        }
    return out;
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
        const auto out = gaussian_blur_plane(p, c.sigma, {});
        const GrayPlane direct = direct_blur(p, c.sigma);
        for (std::uint64_t y = 0; y < c.h; ++y)
            for (std::uint64_t x = 0; x < c.w; ++x) {
                // The same taps in the same order: the same float sums.
                EXPECT_EQ(out->at(x, y), direct.at(x, y))
                    << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(GaussianBlurBox, InsideItsBoxEqualsTheWholeCanvasBlur) {
    // A 23 x 17 canvas that is 0 outside the source box. The blur computed only inside `out`
    // has the whole-canvas blur's bits there, and the whole-canvas blur is 0 outside the source
    // box grown by the radius.
    constexpr std::uint64_t kW = 23;
    constexpr std::uint64_t kH = 17;
    struct Case {
        PixelBox source;
        float sigma;
        bool grown_out;  // out = the grown source box, else a box inside it
    };
    const Case cases[] = {
        {{0, 0, 6, 5}, 1.3f, true},     // at the top-left corner: the clamped borders repeat it
        {{15, 9, 23, 17}, 1.3f, true},  // at the bottom-right corner
        {{8, 6, 13, 10}, 1.0f, true},   // inside, the reach inside the canvas
        {{8, 6, 13, 10}, 4.0f, true},   // inside, the reach past every edge
        {{11, 8, 12, 9}, 2.0f, true},   // one pixel
        {{0, 3, 23, 7}, 1.6f, false},   // full width; out a part of the grown box
        {{4, 0, 9, 17}, 0.0f, true},    // no blur: the samples as they are
        {{5, 5, 5, 9}, 1.6f, true},     // empty
    };
    for (const Case& c : cases) {
        GrayPlane canvas = new_gray_plane(kW, kH);
        BoxedPlane boxed{new_gray_plane(c.source.width(), c.source.height()), c.source};
        for (std::uint64_t y = c.source.y0; y < c.source.y1; ++y)
            for (std::uint64_t x = c.source.x0; x < c.source.x1; ++x) {
                // Both signs and one -0, which adds nothing either way.
                const float v = x == c.source.x0 && y == c.source.y0
                                    ? -0.0f
                                    : static_cast<float>((x * 5 + y * 11) % 13) - 4.5f;
                canvas.samples[y * kW + x] = v;
                boxed.plane.samples[(y - c.source.y0) * c.source.width() + (x - c.source.x0)] = v;
            }
        const PixelBox reach =
            grown_box(c.source, c.sigma > 0 ? gaussian_radius(c.sigma) : 0, kW, kH);
        const PixelBox out = c.grown_out ? reach : PixelBox{3, 4, 20, 6};
        const GrayPlane whole = c.sigma > 0 ? direct_blur(canvas, c.sigma) : clone_plane(canvas);
        const auto got = gaussian_blur_box(boxed, kW, kH, c.sigma, out, {});
        ASSERT_TRUE(got);
        EXPECT_EQ(got->box.x0, out.x0);
        EXPECT_EQ(got->box.y1, out.y1);
        ASSERT_EQ(got->plane.samples.size(), out.width() * out.height());
        for (std::uint64_t y = 0; y < kH; ++y)
            for (std::uint64_t x = 0; x < kW; ++x) {
                const bool in_out = x >= out.x0 && x < out.x1 && y >= out.y0 && y < out.y1;
                const bool in_reach =
                    x >= reach.x0 && x < reach.x1 && y >= reach.y0 && y < reach.y1;
                if (in_out) {
                    const float v = got->plane.samples[(y - out.y0) * out.width() + (x - out.x0)];
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(v),
                              std::bit_cast<std::uint32_t>(whole.at(x, y)))
                        << c.source.x0 << "," << c.source.y0 << " at " << x << "," << y;
                } else if (!in_reach) {
                    EXPECT_EQ(whole.at(x, y), 0.0f) << x << "," << y;
                }
            }
        // One poll between the passes, as for the whole plane.
        int polls = 0;
        const bool stopped = !gaussian_blur_box(boxed, kW, kH, c.sigma, out, [&] {
            ++polls;
            return true;
        });
        EXPECT_EQ(stopped, c.sigma > 0);
        EXPECT_EQ(polls, c.sigma > 0 ? 1 : 0);
    }
}

TEST(PixelBoxes, GrowAndMeet) {
    EXPECT_TRUE(grown_box({}, 5, 10, 10).empty());
    const PixelBox g = grown_box({2, 7, 4, 9}, 3, 10, 10);
    EXPECT_EQ(g.x0, 0u);
    EXPECT_EQ(g.y0, 4u);
    EXPECT_EQ(g.x1, 7u);
    EXPECT_EQ(g.y1, 10u);
    const PixelBox m = box_intersection({0, 0, 5, 5}, {3, 4, 9, 9});
    EXPECT_EQ(m.x0, 3u);
    EXPECT_EQ(m.width(), 2u);
    EXPECT_EQ(m.height(), 1u);
    EXPECT_TRUE(box_intersection({0, 0, 2, 2}, {2, 0, 4, 2}).empty());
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
