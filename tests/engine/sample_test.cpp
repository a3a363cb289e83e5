// The bilinear point sampler and the resizers: the border rules (x = W inside, beyond it
// transparent), exact pixel centres, enlargement, same-size copies and row windows equal to rows
// of the whole resize.
#include "engine/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/memory.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

class Sampling : public ::testing::Test {
protected:
    ScopedTestBudget budget_{64ull << 20};
};

// ---- point sampler ----

// Outside the picture the sampler answers transparent black, RgbaPixel{}.
TEST_F(Sampling, BordersArePartOfThePicture) {
    const RgbaImage img = coordinate_image(5, 4);
    EXPECT_EQ(sample_bilinear(img, 0.0f, 0.0f), img.pixel(0, 0));
    EXPECT_EQ(sample_bilinear(img, 5.0f, 4.0f), img.pixel(4, 3));
    EXPECT_EQ(sample_bilinear(img, 5.0f, 1.5f), img.pixel(4, 1));  // x = W is inside
    EXPECT_EQ(sample_bilinear(img, 5.001f, 1.0f), RgbaPixel{});
    EXPECT_EQ(sample_bilinear(img, 1.0f, 4.001f), RgbaPixel{});
    EXPECT_EQ(sample_bilinear(img, -0.001f, 1.0f), RgbaPixel{});
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 5; ++x)
            EXPECT_EQ(sample_bilinear(img, x + 0.5f, y + 0.5f), img.pixel(x, y));
    // Between centres: a quarter of the way in x and half of it in y.
    const RgbaPixel p = sample_bilinear(img, 1.75f, 2.0f);
    EXPECT_FLOAT_EQ(p[0], 1.25f);
    EXPECT_FLOAT_EQ(p[1], 1.5f);
    // A NaN position reads the first column or row instead of failing.
    EXPECT_EQ(sample_bilinear(img, std::nanf(""), 0.5f), img.pixel(0, 0));
}

TEST_F(Sampling, PlanesFollowTheSameRules) {
    MaskPlane m = MaskPlane::create(3, 2);
    for (std::uint64_t i = 0; i < 6; ++i) m.data[i] = static_cast<float>(i);
    EXPECT_EQ(sample_bilinear(m, 3.0f, 2.0f), 5.0f);
    EXPECT_EQ(sample_bilinear(m, 3.0001f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(sample_bilinear(m, 1.0f, 1.0f), 2.0f);  // mean of 0, 1, 3, 4
}

TEST_F(Sampling, OnePixelIsEverywhere) {
    const RgbaImage one = RgbaImage::filled(1, 1, {0.2f, 0.4f, 0.6f, 0.8f});
    for (float x : {0.0f, 0.3f, 1.0f})
        for (float y : {0.0f, 0.7f, 1.0f}) EXPECT_EQ(sample_bilinear(one, x, y), one.pixel(0, 0));
    const RgbaImage big = resize_rgba_bilinear(one, 7, 3);
    for (std::uint64_t i = 0; i < big.pixel_count(); ++i)
        EXPECT_EQ(big.pixel(i % 7, i / 7), one.pixel(0, 0));
}

// ---- resize ----

TEST_F(Sampling, EnlargingTwoPixelsToFour) {
    RgbaImage two = RgbaImage::create(2, 1);
    two.set_pixel(0, 0, {0, 0, 0, 1});
    two.set_pixel(1, 0, {4, 8, 12, 1});
    const RgbaImage four = resize_rgba_bilinear(two, 4, 1);
    const float want[4] = {0.0f, 1.0f, 3.0f, 4.0f};  // P0, P0 + (P1 - P0)/4, ..3/4.., P1
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(four.pixel(x, 0)[0], want[x]) << x;
}

TEST_F(Sampling, SameSizeReproducesTheSource) {
    const RgbaImage img = coordinate_image(9, 7);
    const RgbaImage out = resize_rgba_bilinear(img, 9, 7);
    for (std::uint64_t i = 0; i < img.data.size(); ++i) ASSERT_EQ(out.data[i], img.data[i]);
}

TEST_F(Sampling, WindowsAreRowsOfTheWholeResize) {
    const RgbaImage img = coordinate_image(13, 11);
    const RgbaImage whole = resize_rgba_bilinear(img, 29, 17);
    const RgbaImage window = resize_rgba_window(img, 29, 17, 2, 3);
    ASSERT_EQ(window.width, 29u);
    ASSERT_EQ(window.height, 3u);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 29; ++x) ASSERT_EQ(window.pixel(x, y), whole.pixel(x, y + 2));
}

}  // namespace
}  // namespace tervix::engine::test
