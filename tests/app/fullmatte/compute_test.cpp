// The full-resolution matte computation's pieces: the clean-up radius, the progress texts, the
// windows, the crops, the contrast of a baked matte, the dilated changes and the feed's bytes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "app/fullmatte/compute.h"
#include "engine/buffers.h"

namespace tervix::app {
namespace {

// Checks the arithmetic around the matte computation on small inputs with hand-worked results:
// radii, texts, windows, crops, contrast, change masks and colour bytes. Planes are row-major, so
// pixel j lies at column j % width and row j / width. The edge cases matter most here: clipping at
// the frame, margins near the 64-bit limit, NaN, and values outside 0..1.
TEST(FullMatteCompute, CleanUpRadiusGrowsPast2048) {
    const struct {
        std::uint64_t w, h;
        std::uint32_t k;
    } cases[] = {{6000, 4000, 12}, {4096, 4096, 8}, {2048, 1365, 4}, {1000, 800, 4}, {3072, 10, 6}};
    for (const auto& c : cases) EXPECT_EQ(matte_cleanup_radius(c.w, c.h), c.k) << c.w;
}

TEST(FullMatteCompute, ProgressTexts) {
    EXPECT_EQ(matte_band_suffix(0, 1), "");
    EXPECT_EQ(matte_band_suffix(1, 3), " (part 2 of 3)");
    EXPECT_EQ(matte_tile_message(matte_band_suffix(1, 3), 0, 5),
              "Refining the matte at full resolution (part 2 of 3): tile 1 of 5");
    // The tile number is the finished count plus one, held at the total: with 5 of 5 done it stays
    // at 5 and does not become 6. With no tiles at all it still starts at 1.
    EXPECT_EQ(matte_tile_message("", 5, 5), "Refining the matte at full resolution: tile 5 of 5");
    EXPECT_EQ(matte_tile_message("", 0, 0), "Refining the matte at full resolution: tile 1 of 0");
}

TEST(FullMatteCompute, WindowsAroundTheSetPixels) {
    // A 4000 x 4000 frame, a stroke's box at 1000..1100 with margin 156 (b 20, k 8, 128).
    const auto box = [](std::uint64_t j) {
        const std::uint64_t x = j % 4000, y = j / 4000;
        return x >= 1000 && x <= 1100 && y >= 2000 && y <= 2010;
    };
    const auto w = matte_window_around(4000, 4000, 20 + 8 + 128, box);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->x, 844u);
    EXPECT_EQ(w->y, 1844u);
    // The box covers 1000 to 1100 inclusive, so 101 columns, and the margin is added on both
    // sides: 101 + 312 = 413.
    EXPECT_EQ(w->width, 101u + 2 * 156);
    EXPECT_EQ(w->height, 11u + 2 * 156);
    // Clipped at the frame.
    const auto corner = matte_window_around(300, 200, 128, [](std::uint64_t j) { return j == 0; });
    ASSERT_TRUE(corner);
    // Only the right and lower margins fit around pixel 0: columns 0 to 128 make 129.
    EXPECT_EQ((std::array{corner->x, corner->y, corner->width, corner->height}),
              (std::array<std::uint64_t, 4>{0, 0, 129, 129}));
    // With no pixel set there is nothing to surround, so the result is empty and not a window of
    // size zero.
    EXPECT_FALSE(matte_window_around(30, 20, 128, [](std::uint64_t) { return false; }));
}

// A graph's stroke radius can be any number: a margin too large for the frame, up to the largest
// count, takes the whole frame instead of wrapping around, and the stroke band's width counts as
// whole pixels without leaving the 64-bit range.
TEST(FullMatteCompute, HugeStrokeMarginsTakeTheWholeFrame) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(stroke_window_margin(20.0f, 8), 156u);
    // A fractional radius is rounded up before the sum: 19.2 counts as 20, and 20 + 8 + 128 = 156.
    EXPECT_EQ(stroke_window_margin(19.2f, 8), 156u);
    EXPECT_EQ(stroke_window_margin(0.0f, 4), 132u);
    // Negative and NaN radii count as zero, which leaves 4 + 128 = 132.
    EXPECT_EQ(stroke_window_margin(-3.0f, 4), 132u);
    EXPECT_EQ(stroke_window_margin(std::nanf(""), 4), 132u);
    // A radius too large for 64 bits saturates at the largest count, so the window code has to
    // cope with that margin.
    EXPECT_EQ(stroke_window_margin(4e33f, 12), kMost);
    EXPECT_EQ(stroke_window_margin(std::numeric_limits<float>::infinity(), 12), kMost);
    // The one set pixel is at column 150, row 100.
    const auto centre = [](std::uint64_t j) { return j == 100 * 300 + 150; };
    // 299 reaches past both sides without any overflow. With kMost - 100 a plain sum for the
    // column, 150 + margin, would wrap to 49 and cut the window short.
    for (const std::uint64_t margin : {std::uint64_t{299}, std::uint64_t{1} << 40, kMost - 100,
                                       kMost}) {
        const auto w = matte_window_around(300, 200, margin, centre);
        ASSERT_TRUE(w) << margin;
        EXPECT_EQ((std::array{w->x, w->y, w->width, w->height}),
                  (std::array<std::uint64_t, 4>{0, 0, 300, 200}))
            << margin;
    }
}

TEST(FullMatteCompute, Crops) {
    const std::vector<float> plane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // 4 x 3
    // The rectangle is x, y, width, height: columns 1 and 2 of rows 1 and 2.
    EXPECT_EQ(crop_plane(plane, 4, {1, 1, 2, 2}), (std::vector<float>{5, 6, 9, 10}));
    std::vector<std::uint8_t> rgb(4 * 3 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i);
    // Column 3 of row 2 is pixel 2 * 4 + 3 = 11, whose three bytes start at 33.
    EXPECT_EQ(crop_rgb_bytes(rgb, 4, {3, 2, 1, 1}), (std::vector<std::uint8_t>{33, 34, 35}));
}

TEST(FullMatteCompute, ContrastOfABakedMatteOnChangedPixelsOnly) {
    const struct {
        float refined, coarse;
        std::uint32_t contrast;
        float out;
    } cases[] = {
        {0.6f, 0.0f, 50, 0.7f},   {0.2f, 0.0f, 50, 0.0f}, {0.5f, 0.0f, 100, 1.0f},
        {0.49f, 0.0f, 100, 0.0f}, {0.3f, 0.0f, 0, 0.3f},  {0.6f, 0.6f, 50, 0.6f},
        {0.5f, 0.0f, 250, 1.0f},
    };
    for (const auto& c : cases) {
        std::vector<float> matte = {c.refined};
        const std::vector<float> coarse = {c.coarse};
        apply_band_contrast(matte, coarse, c.contrast);
        EXPECT_NEAR(matte[0], c.out, 1e-6) << c.refined << " at " << c.contrast;
    }
}

TEST(FullMatteCompute, ChangesDilateToASevenPixelSquare) {
    std::vector<float> a(20 * 20, 0.0f), b(20 * 20, 0.0f);
    a[10 * 20 + 10] = 0.5f;
    a[0] = 1.0f / 255.0f;  // within 2/255: no change
    const auto d = dilated_changes(a, b, 20, 20);
    int set = 0;
    for (std::uint64_t y = 0; y < 20; ++y) {
        for (std::uint64_t x = 0; x < 20; ++x) {
            const bool inside = x >= 7 && x <= 13 && y >= 7 && y <= 13;
            EXPECT_EQ(d[y * 20 + x] != 0, inside) << x << "," << y;
            // Summing the values also checks that set pixels hold exactly 1, since 7 x 7 must give
            // 49.
            set += d[y * 20 + x];
        }
    }
    EXPECT_EQ(set, 49);
    // At a corner the square is clipped.
    std::vector<float> c(5 * 5, 0.0f);
    c[0] = 1.0f;
    const auto clipped = dilated_changes(c, std::vector<float>(25, 0.0f), 5, 5);
    // Only columns and rows 0 to 3 remain of the square, so 4 x 4.
    EXPECT_EQ(std::count(clipped.begin(), clipped.end(), 1), 16);
}

TEST(FullMatteCompute, FeedBytesThroughTheSrgbCurve) {
    auto image = engine::RgbaImage::create(2, 1);
    image.set_pixel(0, 0, {0.0f, 1.0f, 0.2159f, 0.3f});
    image.set_pixel(1, 0, {-1.0f, 2.0f, 0.0031308f, 1.0f});
    // Values are clamped to 0..1 before the curve and alpha is dropped without scaling the colour:
    // the first pixel keeps 255 at alpha 0.3. The last value sits at the end of the curve's linear
    // part: 0.0031308 * 12.92 * 255 is about 10.3, so 10.
    EXPECT_EQ(srgb_rgb_bytes(image), (std::vector<std::uint8_t>{0, 255, 128, 0, 255, 10}));
}

}  // namespace
}  // namespace tervix::app
