// Levels, colour balance and the tone mask as lane kernels against their one-pixel functions.
#include "engine/ops/color_kernels.h"
#include "lanes_test_util.h"

namespace tervix::engine::test {
namespace {

// Both sides read the same settings object, so a mismatch points at the kernel's arithmetic and
// not at how the parameters were turned into settings.
TEST(LaneKernels, LevelsMatchesItsPixelFunction) {
    const LevelsSettings s = levels_settings(type_node("tervix.levels", {{"black", num(0.03)},
                                                                         {"white", num(0.9)},
                                                                         {"gamma", num(1.3)},
                                                                         {"black_soft", num(40)},
                                                                         {"white_soft", num(30)}})
                                                 .params);
    // The comparison is by bits, with no tolerance: 0 and -0 count as different, while a NaN
    // matches any other NaN.
    expect_lanes_match("levels", s, LevelsLanes{}, [&](RgbaPixel p) { return levels_pixel(s, p); });
}

TEST(LaneKernels, ColorBalanceAndToneMaskMatchTheirPixelFunctions) {
    const ColorBalanceSettings cb =
        color_balance_settings(type_node("tervix.color_balance", {{"shadows_sat", num(40)},
                                                                  {"highlights_hue", num(200)},
                                                                  {"highlights_sat", num(30)},
                                                                  {"midtones_lum", num(20)},
                                                                  {"range_ev", num(0.5)}})
                                   .params);
    // A failed assertion inside the helper returns from the helper alone, so the tone mask checks
    // below still run after a colour balance mismatch.
    expect_lanes_match("color balance", cb, ColorBalanceLanes{},
                       [&](RgbaPixel p) { return color_balance_pixel(cb, p); });
    for (ToneRange range : {ToneRange::Shadows, ToneRange::Midtones, ToneRange::Bell}) {
        const ToneMaskSettings tm{1.5f, range};
        // The one-pixel function takes the 1.5 and the range as plain arguments, not from tm, so a
        // change to either value in tm must be repeated in the lambda.
        expect_lanes_match("tone mask", tm, ToneMaskLanes{},
                           [&](RgbaPixel p) { return tone_mask_pixel(1.5f, range, p); });
    }
}

}  // namespace
}  // namespace tervix::engine::test
