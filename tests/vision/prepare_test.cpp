// Resampling, the SAM planes, the letterbox frame and its inverse, the logistic function.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "vision/prepare.h"

namespace tervix::vision {
namespace {

TEST(ResizePlane, EdgeCases) {
    struct Case {
        const char* what;
        std::vector<float> in;
        std::size_t w, h, nw, nh;
        std::vector<float> out;
    };
    // Samples are taken at pixel centres. From 2 to 4 pixels the centres fall at -0.25, 0.25, 0.75
    // and 1.25 in the source; the outer two are held to the ends, which gives 0, 0.25, 0.75, 1.
    const Case cases[] = {
        {"down 4 to 2", {0, 1, 2, 3}, 4, 1, 2, 1, {0.5f, 2.5f}},
        {"up 2 to 4, clamped at both ends", {0, 1}, 2, 1, 4, 1, {0, 0.25f, 0.75f, 1}},
        {"1 x 1 to 3 x 2 is constant", {7}, 1, 1, 3, 2, {7, 7, 7, 7, 7, 7}},
        {"zero target", {1, 2}, 2, 1, 0, 3, {}},
        {"zero source gives zeros", {}, 0, 0, 2, 1, {0, 0}},
        {"vertical 2 to 4", {0, 1}, 1, 2, 1, 4, {0, 0.25f, 0.75f, 1}},
    };
    for (const Case& c : cases) {
        // Exact comparison works because these results are all exact in binary floating point.
        EXPECT_EQ(resize_plane(c.in, c.w, c.h, c.nw, c.nh), c.out) << c.what;
    }
}

TEST(ResizePlane, SameSizeIsExactAndRgbAgreesWithPlanes) {
    std::vector<float> plane(37 * 23);
    // Sine values have no short binary form, so even one rounding step in the same-size case would
    // be noticed.
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = std::sin(float(i)) * 100;
    EXPECT_EQ(resize_plane(plane, 37, 23, 37, 23), plane);

    std::vector<float> rgb(plane.size() * 3);
    for (std::size_t i = 0; i < plane.size(); ++i) {
        rgb[i * 3] = plane[i];
        rgb[i * 3 + 1] = -plane[i];
        rgb[i * 3 + 2] = plane[i] * 2;
    }
    EXPECT_EQ(resize_rgb_hwc(rgb, 37, 23, 37, 23), rgb);
    // The width shrinks while the height grows, so both directions are exercised in one call.
    const auto small = resize_plane(plane, 37, 23, 11, 50);
    const auto small_rgb = resize_rgb_hwc(rgb, 37, 23, 11, 50);
    ASSERT_EQ(small_rgb.size(), small.size() * 3);
    for (std::size_t i = 0; i < small.size(); ++i) {
        // Negation does not disturb rounding, so the second channel must match the negated plane
        // bit for bit.
        EXPECT_EQ(small_rgb[i * 3], small[i]);
        EXPECT_EQ(small_rgb[i * 3 + 1], -small[i]);
    }
}

TEST(ResizePlaneDeathTest, WrongLengthsAreProgrammingErrors) {
    // Three values are too few for a 2 x 2 plane, which needs 4, and for a 2 x 1 RGB picture,
    // which needs 6. A wrong length ends the process instead of returning an error.
    std::vector<float> three(3);
    EXPECT_DEATH(resize_plane(three, 2, 2, 1, 1), "single plane expected");
    EXPECT_DEATH(resize_rgb_hwc(three, 2, 1, 1, 1), "HWC RGB expected");
    EXPECT_DEATH(letterbox_rgb_hwc(three, 2, 1), "HWC RGB expected");
}

TEST(SamPrepare, UniformWhite) {
    std::vector<float> white(5 * 3 * 3, 255.0f);
    const auto planes = sam_prepare_pixels(white, 5, 3);
    // The planes follow one another, 1,048,576 values each. The indexes below are the first and
    // last red value, the first green, and the first and last blue. White in the last corner shows
    // that the picture fills the square without padding.
    ASSERT_EQ(planes.size(), 3u * 1024 * 1024);
    EXPECT_FLOAT_EQ(planes[0], 2.2489083f);
    EXPECT_FLOAT_EQ(planes[1048575], 2.2489083f);
    EXPECT_FLOAT_EQ(planes[1048576], 2.4285715f);
    EXPECT_FLOAT_EQ(planes[2097152], 2.6400001f);
    EXPECT_FLOAT_EQ(planes.back(), 2.6400001f);
}

// The content rectangle of a frame: the extent of its non-zero pixels (inputs are all 1).
std::pair<std::size_t, std::size_t> content_of(const std::vector<float>& frame) {
    std::size_t w = 0, h = 0;
    for (std::size_t r = 0; r < kLetterboxHeight; ++r) {
        for (std::size_t c = 0; c < kLetterboxWidth; ++c) {
            // Only the first channel is read, which is enough while every input value is 1. Width
            // and height count from the top-left corner to one past the last filled pixel, and an
            // empty frame gives 0, 0.
            if (frame[(r * kLetterboxWidth + c) * 3] != 0) {
                w = std::max(w, c + 1);
                h = std::max(h, r + 1);
            }
        }
    }
    return {w, h};
}

TEST(Letterbox, ContentAreas) {
    struct Case {
        std::size_t w, h, cw, ch;
    };
    // The smaller of the two scales into 1024 x 682 is used and fractions are cut off: 4000 x 6000
    // scales by 682 / 6000 to 454.67, so 454. Small pictures are enlarged, and a side never falls
    // below 1, as 5000 x 1 shows.
    for (const Case& c : {Case{6000, 4000, 1023, 682}, Case{4000, 6000, 454, 682},
                          Case{3000, 3000, 682, 682}, Case{1024, 682, 1024, 682},
                          Case{100, 50, 1024, 512}, Case{1, 1, 682, 682}, Case{5000, 1, 1024, 1}}) {
        std::vector<float> ones(c.w * c.h * 3, 1.0f);
        const auto frame = letterbox_rgb_hwc(ones, c.w, c.h);
        ASSERT_EQ(frame.size(), 2'095'104u);
        EXPECT_EQ(content_of(frame), std::make_pair(c.cw, c.ch)) << c.w << " x " << c.h;
    }
}

TEST(Letterbox, FullFrameIsCopiedUnchangedAndComesBack) {
    std::vector<float> pixels(1024 * 682 * 3);
    // The largest value, about 2.1 million, is below 2^24, so every float is exact and distinct
    // and a single displaced pixel breaks the equality.
    std::iota(pixels.begin(), pixels.end(), 0.0f);
    EXPECT_EQ(letterbox_rgb_hwc(pixels, 1024, 682), pixels);

    std::vector<float> plane(1024 * 682);
    std::iota(plane.begin(), plane.end(), 0.0f);
    EXPECT_EQ(unletterbox_plane(plane, 1024, 682), plane);
    // A half-size picture reads the frame's top-left content area back at its own size.
    const auto half = unletterbox_plane(plane, 512, 341);
    ASSERT_EQ(half.size(), 512u * 341);
    // 512 x 341 doubles to the full frame, so its first pixel is the mean of the frame's first 2 x
    // 2 block, 512.5.
    EXPECT_FLOAT_EQ(half[0], (0 + 1 + 1024 + 1025) / 4.0f);
}

TEST(Sigmoid, Values) {
    EXPECT_EQ(sigmoid_values(std::vector<float>{}), std::vector<float>{});
    const auto out = sigmoid_values(std::vector<float>{0, 100, -100, 2});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    // exp(100) is beyond the range of a float. The tolerance accepts either a plain 0 or a tiny
    // positive value.
    EXPECT_NEAR(out[2], 0.0f, 1e-30);
    EXPECT_FLOAT_EQ(out[3], 1.0f / (1.0f + std::exp(-2.0f)));
}

}  // namespace
}  // namespace tervix::vision
