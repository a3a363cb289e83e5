// Pixel packings of the model tools: the byte of every edge value (NaN, the infinities, huge
// values) through both the four-channel row kernel and the general stride, row-major order, and
// the channel pick.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "app/lib/readers/pixel_pack.h"

namespace tervix::app {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ByteCase {
    float value;
    int linear;   // pack_linear_rgb8
    int display;  // pack_display_rgb8
};

const std::vector<ByteCase> kByteCases = {
    {0.0f, 0, 0},       {0.001f, 3, 0},   {0.0031308f, 10, 1}, {0.18f, 118, 46},   {0.5f, 188, 128},
    {0.999f, 255, 255}, {1.0f, 255, 255}, {2.0f, 255, 255},    {-0.2f, 0, 0},      {-1.0f, 0, 0},
    {1.5f, 255, 255},   {kNaN, 0, 0},     {-kNaN, 0, 0},       {kInf, 255, 255},   {-kInf, 0, 0},
    {1e30f, 255, 255},  {-1e30f, 0, 0},   {1e-30f, 0, 0},      {0.0019608f, 6, 1}, {0.0017f, 6, 0},
    // The scaled values just under one half round to 0 (x 255 in floats gives 0.49999997).
    {0x1.3e4566p-13f, 0, 0}, {0x1.0101p-9f, 6, 0}, {0x1.0101p-9f * 2, 13, 1},
};

// One pixel per case with the value in all three colour channels, laid out with `channels`
// floats a pixel (the extra channels hold values that must not leak into the bytes).
std::vector<float> pixels_of(std::size_t channels) {
    std::vector<float> out;
    for (const ByteCase& c : kByteCases) {
        out.insert(out.end(), {c.value, c.value, c.value});
        for (std::size_t k = 3; k < channels; ++k) out.push_back(kNaN);
    }
    return out;
}

TEST(PixelPack, EdgeValuesGiveExactBytesInEveryLayout) {
    for (const std::size_t channels : {3u, 4u, 5u}) {
        const std::vector<float> in = pixels_of(channels);
        auto linear = pack_linear_rgb8(in, channels);
        auto display = pack_display_rgb8(in, channels);
        ASSERT_TRUE(linear && display);
        ASSERT_EQ(linear->size(), kByteCases.size() * 3);
        ASSERT_EQ(display->size(), kByteCases.size() * 3);
        for (std::size_t i = 0; i < kByteCases.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ((*linear)[i * 3 + k], kByteCases[i].linear)
                    << "linear " << kByteCases[i].value << " channels " << channels;
                EXPECT_EQ((*display)[i * 3 + k], kByteCases[i].display)
                    << "display " << kByteCases[i].value << " channels " << channels;
            }
        }
    }
}

TEST(PixelPack, RowMajorRgbPerPixelAlphaDropped) {
    // 3 x 2 RGBA pixels with distinct display values k / 255.
    std::vector<float> in;
    for (int p = 0; p < 6; ++p)
        for (int c = 0; c < 4; ++c) in.push_back(static_cast<float>(p * 4 + c) / 255.0f);
    auto bytes = pack_display_rgb8(in, 4);
    ASSERT_TRUE(bytes);
    std::vector<std::uint8_t> want;
    for (int p = 0; p < 6; ++p)
        for (int c = 0; c < 3; ++c) want.push_back(static_cast<std::uint8_t>(p * 4 + c));
    EXPECT_EQ(*bytes, want);
    // A partial pixel at the end is ignored.
    in.push_back(1.0f);
    EXPECT_EQ(pack_linear_rgb8(in, 4)->size(), 18u);
}

TEST(PixelPack, ChannelPickAndChannelCounts) {
    const std::vector<float> in = {0.1f, 9, 9, 9, kNaN, 9, 9, 9, -2.0f, 9, 9, 9, 7.0f, 9, 9, 9};
    auto plane = first_channel_plane(in, 4);
    ASSERT_TRUE(plane);
    ASSERT_EQ(plane->size(), 4u);
    EXPECT_EQ((*plane)[0], 0.1f);
    EXPECT_TRUE(std::isnan((*plane)[1]));
    EXPECT_EQ((*plane)[2], -2.0f);
    EXPECT_EQ((*plane)[3], 7.0f);
    EXPECT_EQ(first_channel_plane(in, 3).error(),
              "the channel pick needs 4 channels at least, got 3");
    EXPECT_EQ(pack_linear_rgb8(in, 2).error(), "pixel packing needs 3 channels at least, got 2");
    EXPECT_EQ(pack_display_rgb8(in, 0).error(), "pixel packing needs 3 channels at least, got 0");
    EXPECT_TRUE(pack_linear_rgb8({}, 4)->empty());
}

}  // namespace
}  // namespace tervix::app
