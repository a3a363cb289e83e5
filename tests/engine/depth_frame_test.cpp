#include "engine/depth_frame.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/band_state.h"

namespace tervix::engine {
namespace {

graph::ParamMap params_of(std::initializer_list<std::pair<const char*, double>> values) {
    graph::ParamMap p;
    for (const auto& [k, v] : values) p.insert_or_assign(k, graph::ParamValue::Number(v));
    return p;
}

TEST(OpFrameGeometry, RegionsGiveTheWholePictureSnappedWhenClose) {
    struct Case {
        double roi_w, roi_h;
        std::uint64_t w, h;
        float fw, fh, side;
    };
    const Case cases[] = {
        {0.5, 0.25, 1000, 600, 2000.0f, 2400.0f, 2000.0f},
        {0.333333, 1, 333, 100, 999.0f, 100.0f, 100.0f},
        {0.3333, 1, 333, 100, 333.0f / 0.3333f, 100.0f, 100.0f},
        {0, 1, 1, 100, 10000.0f, 100.0f, 100.0f},  // raised to 1e-4
    };
    for (const Case& c : cases) {
        const OpFrame f = op_frame_geometry(
            params_of({{"roi_w", c.roi_w}, {"roi_h", c.roi_h}, {"roi_x", 0.25}}), c.w, c.h);
        EXPECT_FLOAT_EQ(f.full_width, c.fw) << c.roi_w;
        EXPECT_FLOAT_EQ(f.full_height, c.fh) << c.roi_h;
        EXPECT_FLOAT_EQ(f.short_side, c.side);
        EXPECT_FLOAT_EQ(f.roi_x, 0.25f);
        EXPECT_EQ(f.first_row, 0u);
    }
}

TEST(OpFrameGeometry, ABandUsesItsFrameAndIgnoresTheRegion) {
    BandFrame band;
    band.width = 640;
    band.height = 480;
    band.row_offset = 96;
    band.rows = 32;
    const auto previous = exchange_band_frame(band);
    const OpFrame f = op_frame_geometry(params_of({{"roi_w", 0.5}, {"roi_x", 0.3}}), 640, 32);
    exchange_band_frame(previous);
    EXPECT_EQ(f.first_row, 96u);
    EXPECT_FLOAT_EQ(f.full_width, 640.0f);
    EXPECT_FLOAT_EQ(f.full_height, 480.0f);
    EXPECT_FLOAT_EQ(f.short_side, 480.0f);
    EXPECT_FLOAT_EQ(f.roi_x, 0.0f);
    EXPECT_FLOAT_EQ(f.roi_w, 1.0f);
}

TEST(DepthLevels, NeutralParametersGiveNoneAndAnyChangeGivesLevels) {
    EXPECT_FALSE(read_depth_levels({}));
    EXPECT_FALSE(read_depth_levels(params_of({{"depth_black", 0}, {"depth_gamma", 1}})));
    const auto soft = read_depth_levels(params_of({{"depth_black_soft", 40}}));
    ASSERT_TRUE(soft);
    EXPECT_FLOAT_EQ(soft->black_soft, 0.1f);
    const auto low_gamma = read_depth_levels(params_of({{"depth_gamma", -2}}));
    ASSERT_TRUE(low_gamma);
    EXPECT_FLOAT_EQ(low_gamma->gamma, 0.1f);
    // A gamma that is not a number takes the floor too, rather than making every depth NaN.
    const auto nan_gamma = read_depth_levels(params_of({{"depth_gamma", std::nan("")}}));
    ASSERT_TRUE(nan_gamma);
    EXPECT_FLOAT_EQ(nan_gamma->gamma, 0.1f);
}

TEST(DepthLevels, LevelHeightTable) {
    const auto soft = read_depth_levels(params_of({{"depth_black_soft", 40}}));
    const auto hard = read_depth_levels(params_of({{"depth_black", 0.5}, {"depth_white", 0.5}}));
    const auto gamma = read_depth_levels(params_of({{"depth_gamma", 0}}));
    struct Case {
        float d;
        const std::optional<DepthLevels>* levels;
        bool invert;
        float want;
    };
    const std::optional<DepthLevels> none;
    const Case cases[] = {
        {0.8f, &none, false, 0.2f},      {0.8f, &none, true, 0.8f},
        {1.7f, &none, false, 0.0f},      {-1.0f, &none, false, 1.0f},
        {0.95f, &soft, false, 0.05625f},  // g = 0.05 rounds to 0.15^2 / 0.4
        {1.0f, &soft, false, 0.025f},     // g = 0: (0.1)^2 / 0.4
        {0.49f, &hard, false, 1.0f},      // a hard threshold at 0.5
        {0.51f, &hard, false, 0.0f},     {0.5f, &gamma, false, std::pow(0.5f, 10.0f)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(level_height(c.d, *c.levels, c.invert), c.want, 1e-6f) << c.d;
}

TEST(DepthLevels, AgreeWithTheDepthGateBandOnTheNearness) {
    const graph::ParamMap p = params_of({{"depth_black", 0.1},
                                         {"depth_white", 0.8},
                                         {"depth_gamma", 1.7},
                                         {"depth_black_soft", 30},
                                         {"depth_white_soft", 60}});
    const DepthBand band = depth_band_from_params(p);
    const auto levels = read_depth_levels(p);
    ASSERT_TRUE(levels);
    for (float d = 0.0f; d <= 1.0f; d += 0.03125f) {
        EXPECT_FLOAT_EQ(level_height(d, levels, false), band.weight(1.0f - d)) << d;
        EXPECT_FLOAT_EQ(level_height(d, levels, true), 1.0f - band.weight(1.0f - d)) << d;
    }
    const std::vector<float> plane = {0.0f, 0.25f, 0.5f, 1.0f};
    const std::vector<float> fog = fog_levels_map(plane, *levels);
    for (std::size_t i = 0; i < plane.size(); ++i)
        EXPECT_FLOAT_EQ(fog[i], 1.0f - band.weight(1.0f - plane[i]));
}

}  // namespace
}  // namespace tervix::engine
