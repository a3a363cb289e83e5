// Single-channel side inputs resampled to an operation's output: images and masks, centres on
// centres, the band mapping of whole-frame planes, the caller's own placement, and absent or
// empty inputs.
#include "engine/input_plane.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/band_state.h"
#include "ops/ops_test_util.h"

namespace tervix::engine::test {
namespace {

SharedMask plane_of(std::uint64_t w, std::uint64_t h, std::vector<float> v) {
    MaskPlane m = MaskPlane::create(w, h);
    std::copy(v.begin(), v.end(), m.data.begin());
    return std::make_shared<const MaskPlane>(std::move(m));
}

TEST(InputPlane, SameSizeReproducesTheValuesClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SharedMask m = plane_of(3, 2, {0.1f, 0.5f, 1.5f, -0.2f, nan, 0.9f});
    PlaneFrame frame;
    const auto p = read_input_plane({{"depth", mask_value(m)}}, "depth", 3, 2, frame);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (std::vector<float>{0.1f, 0.5f, 1.0f, 0.0f, 0.0f, 0.9f}));
    EXPECT_FALSE(frame.given);
}

TEST(InputPlane, AMaskAndAnImagesRedChannelReadAlike) {
    // A mask of the output's width reads its columns contiguously, an image's red channel through
    // the general column table: the same values give the same bits, the edges' non-numbers and
    // infinities included, read at the same size and stretched.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::uint64_t w = 37, h = 5;
    std::vector<float> v(w * h);
    for (std::uint64_t i = 0; i < v.size(); ++i) v[i] = 0.03f * static_cast<float>(i % 41) - 0.1f;
    v[3] = nan;
    v[w + 7] = inf;
    v[2 * w + 8] = -inf;
    v[w - 1] = 0.77f;
    const SharedMask m = plane_of(w, h, v);
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t i = 0; i < v.size(); ++i) img.data[4 * i] = v[i];
    const SharedImage image = std::make_shared<const RgbaImage>(std::move(img));
    for (const auto& [ow, oh] : {std::pair<std::uint64_t, std::uint64_t>{w, h}, {w, 11}, {80, 3}}) {
        PlaneFrame f1, f2;
        const auto a = read_input_plane({{"depth", mask_value(m)}}, "depth", ow, oh, f1);
        const auto b = read_input_plane({{"depth", image_value(image)}}, "depth", ow, oh, f2);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->size(), ow * oh);
        for (std::size_t i = 0; i < a->size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>((*a)[i]), std::bit_cast<std::uint32_t>((*b)[i]))
                << ow << "x" << oh << " at " << i;
    }
}

TEST(InputPlane, AnImageGivesItsRedChannel) {
    const SharedImage img = solid(2, 2, {0.25f, 0.9f, 0.9f, 0.1f});
    PlaneFrame frame;
    const auto p = read_input_plane({{"raster", image_value(img)}}, "raster", 5, 3, frame);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 15u);
    for (float v : *p) EXPECT_EQ(v, 0.25f);
}

TEST(InputPlane, OnlyTheFirstInputOfTheNameCounts) {
    const SharedMask empty = std::make_shared<const MaskPlane>(MaskPlane::create(0, 4));
    const SharedMask full = plane_of(1, 1, {0.5f});
    PlaneFrame frame;
    EXPECT_FALSE(read_input_plane({{"depth", mask_value(empty)}, {"depth", mask_value(full)}},
                                  "depth", 4, 4, frame));
    EXPECT_FALSE(read_input_plane({{"raster", mask_value(full)}}, "depth", 4, 4, frame));
}

TEST(InputPlane, WholeFramePlaneIsReadAtTheBandsRows) {
    // Frame 4000 x 3000, band rows 1024 .. 1279, plane 1000 x 750: row 0 samples source row
    // (1024 + 0.5) x 750 / 3000 - 0.5 = 255.625.
    std::vector<float> values(1000 * 750);
    for (std::uint64_t y = 0; y < 750; ++y)
        for (std::uint64_t x = 0; x < 1000; ++x)
            values[y * 1000 + x] = static_cast<float>(y) / 1000;
    const SharedMask m = plane_of(1000, 750, values);
    const GatheredInputs inputs{{"depth", mask_value(m)}};
    {
        BandFrameGuard band(BandFrame{4000, 3000, 1024, 256, false, true});
        PlaneFrame frame;
        const auto p = read_input_plane(inputs, "depth", 4000, 256, frame);
        ASSERT_TRUE(p);
        EXPECT_NEAR((*p)[0], 0.255625f, 1e-6f);
        EXPECT_EQ(frame.offset_y, -1024);
        EXPECT_EQ(frame.frame_height, 3000u);
        EXPECT_FALSE(frame.given);
        // The caller's own placement wins.
        PlaneFrame given{true, 0, 0, 4000, 256};
        const auto q = read_input_plane(inputs, "depth", 4000, 256, given);
        EXPECT_NEAR((*q)[0], (0.5f * 750 / 256 - 0.5f) / 1000, 1e-6f);
    }
    // Without the flag the plane is the band's own and is stretched over it.
    BandFrameGuard band(BandFrame{4000, 3000, 1024, 256, false, false});
    PlaneFrame frame;
    const auto p = read_input_plane(inputs, "depth", 4000, 256, frame);
    EXPECT_NEAR((*p)[0], (0.5f * 750 / 256 - 0.5f) / 1000, 1e-6f);
}

}  // namespace
}  // namespace tervix::engine::test
