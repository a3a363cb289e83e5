// Single-channel side inputs resampled to an operation's output: images and masks, centres on
// centres, the band mapping of whole-frame planes, the caller's own placement, and absent or
// empty inputs.
#include "engine/input_plane.h"

#include <gtest/gtest.h>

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
