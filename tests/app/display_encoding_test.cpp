// The display encoding of the vision models' input pictures: the sRGB curve on the 0 to 255 scale,
// nothing below 0 or above 255, a value that is not a number as 0, and only three channels of a
// pixel touched.
#include <gtest/gtest.h>

#include <limits>

#include "app/lib/preview/display_encoding.h"

namespace tervix::app {
namespace {

TEST(DisplayEncoding, TheCurveOnTheScaleOf255) {
    struct Case {
        float linear;
        float encoded;
        float tolerance;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},          {-0.5f, 0.0f, 0.0f},      {-1e30f, 0.0f, 0.0f},
        {0.0031308f, 10.31f, 0.01f}, {0.001f, 3.2946f, 1e-3f}, {0.18f, 117.6f, 0.1f},
        {0.5f, 187.5f, 0.1f},        {1.0f, 255.0f, 1e-3f},    {1.5f, 255.0f, 0.0f},
        {1e30f, 255.0f, 0.0f},       {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(encode_display_255(c.linear), c.encoded, c.tolerance) << c.linear;
    // Both sides of the linear segment's end meet.
    EXPECT_NEAR(encode_display_255(0.0031307f), encode_display_255(0.0031309f), 1e-3f);
}

TEST(DisplayEncoding, APixelsFirstThreeChannels) {
    const float in[4] = {0.0f, 0.18f, 2.0f, 0.25f};
    float out[4] = {-1.0f, -1.0f, -1.0f, -7.0f};
    encode_display_255(out, in);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], 117.6f, 0.1f);
    EXPECT_EQ(out[2], 255.0f);
    EXPECT_EQ(out[3], -7.0f);  // the fourth is left alone
}

}  // namespace
}  // namespace tervix::app
