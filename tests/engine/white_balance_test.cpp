// The temperature and tint gains and their inverse: neutral at 6500 K, smooth and ordered over
// the whole scale, strong enough on the warm side to balance tungsten light, and an inverse that
// turns any colour within reach grey again.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/white_balance.h"

namespace tervix::engine {
namespace {

std::array<double, 3> balanced(std::array<double, 3> rgb, const WbSetting& wb) {
    const auto g = wb_gains(wb.temperature, wb.tint);
    return {rgb[0] * g[0], rgb[1] * g[1], rgb[2] * g[2]};
}

TEST(WhiteBalanceGains, NeutralAtDaylightAndTintOnGreenAlone) {
    EXPECT_EQ(wb_gains(6500, 0), (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(wb_gains(std::nan(""), std::nan("")), (std::array<float, 3>{1, 1, 1}));
    // The tint moves green only: +150 lowers it to 0.55, -150 raises it to 1.45, and the floor
    // holds far beyond.
    const auto magenta = wb_gains(6500, 150);
    EXPECT_EQ(magenta[0], 1.0f);
    EXPECT_NEAR(magenta[1], 0.55f, 1e-6f);
    EXPECT_EQ(magenta[2], 1.0f);
    EXPECT_NEAR(wb_gains(6500, -150)[1], 1.45f, 1e-6f);
    EXPECT_EQ(wb_gains(6500, 3000)[1], kWbGainFloor);
    // Past the ends of the scale the gains stay at the end's.
    EXPECT_EQ(wb_gains(650, 0), wb_gains(kWbMinKelvin, 0));
    EXPECT_EQ(wb_gains(1e6, 0), wb_gains(kWbMaxKelvin, 0));
}

TEST(WhiteBalanceGains, OrderedAndSmoothOverTheScale) {
    // Red rises and blue falls with the temperature, in small steps everywhere (no seam between
    // two formulas), and far faster below daylight than above it.
    auto last = wb_gains(kWbMinKelvin, 0);
    for (double mired = 1e6 / kWbMinKelvin - 1; mired >= 1e6 / kWbMaxKelvin; mired -= 1) {
        const auto g = wb_gains(1e6 / mired, 0);
        EXPECT_GT(g[0], last[0]) << 1e6 / mired;
        EXPECT_LT(g[2], last[2]) << 1e6 / mired;
        EXPECT_LT(std::fabs(std::log(g[2] / last[2])), 0.05) << 1e6 / mired;
        last = g;
    }
    // 3000 K either side of daylight: the warm side's correction is more than twice as strong.
    const auto warm = wb_gains(3500, 0);
    const auto cool = wb_gains(9500, 0);
    EXPECT_GT(std::log(warm[2] / warm[0]), 2.0 * std::log(cool[0] / cool[2]));
}

TEST(WhiteBalanceGains, InverseMakesTheColourGrey) {
    struct Row {
        const char* what;
        std::array<double, 3> rgb;  // linear
    };
    const Row rows[] = {
        {"grey card under warm light", {0.3049, 0.2159, 0.1274}},
        {"tungsten chart patch", {0.42, 0.25, 0.08}},
        {"shade", {0.16, 0.2, 0.27}},
        {"green fluorescent", {0.2, 0.26, 0.18}},
        {"grey", {0.5, 0.5, 0.5}},
    };
    for (const Row& r : rows) {
        const WbSetting wb = wb_neutralising(r.rgb[0], r.rgb[1], r.rgb[2]);
        const auto out = balanced(r.rgb, wb);
        EXPECT_NEAR(out[0] / out[1], 1.0, 1e-4) << r.what;
        EXPECT_NEAR(out[2] / out[1], 1.0, 1e-4) << r.what;
    }
    // A warm light reads as one, a grey as daylight.
    EXPECT_LT(wb_neutralising(0.3049, 0.2159, 0.1274).temperature, 5000.0);
    const WbSetting grey = wb_neutralising(0.5, 0.5, 0.5);
    EXPECT_NEAR(grey.temperature, kWbNeutralKelvin, 0.5);
    EXPECT_NEAR(grey.tint, 0.0, 1e-6);
}

TEST(WhiteBalanceGains, InverseFindsTheLightAndStopsAtTheEnds) {
    // The colour a 3000 K light with tint 20 gives a grey is read back as that light.
    const auto g = wb_gains(3000, 20);
    const WbSetting lit = wb_neutralising(1.0 / g[0], 1.0 / g[1], 1.0 / g[2]);
    EXPECT_NEAR(lit.temperature, 3000.0, 0.5);
    EXPECT_NEAR(lit.tint, 20.0, 1e-3);
    // A red beyond any light stops at the warm end; a blue beyond at the hot end; tints at 150.
    EXPECT_EQ(wb_neutralising(1.0, 0.2, 0.001).temperature, kWbMinKelvin);
    EXPECT_EQ(wb_neutralising(0.01, 0.2, 1.0).temperature, kWbMaxKelvin);
    EXPECT_EQ(wb_neutralising(0.5, 0.01, 0.5).tint, -kWbTintLimit);
    EXPECT_EQ(wb_neutralising(0.5, 50.0, 0.5).tint, kWbTintLimit);
}

}  // namespace
}  // namespace tervix::engine
