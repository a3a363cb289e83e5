// Pixel values of the core colour operations through the dispatch, each computed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../non_finite.h"
#include "engine/ops/color_ops.h"
#include "graph/graph.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// enc and dec call the engine's own curve. The two levels cases that use them therefore check the
// levels arithmetic around the curve; the curve itself is pinned by the cases with literal values.
float enc(float x) {
    return color::encode(x);
}
float dec(float v) {
    return color::decode(v);
}

// One pixel through one operation.
struct PixelCase {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits and
    // underscores only.
    const char* name;
    const char* type;
    // The kind of a value counts as well as its size: a temperature given as text leaves white
    // balance neutral, and a channel given as a number gains all three channels. Text is matched
    // by exact case, so "Green" also means all channels, and midtones_mid relies on "Shadows" not
    // being matched.
    Params params;
    // Linear values, which may lie above 1 or be NaN. The 0.21404114 used for midtones is the
    // decoded value of an encoded 0.5.
    RgbaPixel in;
    // Alpha is compared too. The operations in the table pass it through, except the tone mask,
    // whose grey result has alpha 1 whether 0.2 or 0 came in.
    RgbaPixel expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PixelCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorPixel : public ::testing::TestWithParam<PixelCase> {};

// Expected values are worked by hand from the formulas in double. The operations compute in single
// precision with powers within 1 ulp of the C library's; the largest amplification is the
// decoding's power of 2.4 (a relative error times 2.4), so 2e-5 relative (plus 2e-6 absolute for
// values near 0) holds every case with room and still catches a changed constant.
TEST_P(ColorPixel, MatchesHandComputedValue) {
    const PixelCase& c = GetParam();
    const graph::Node node = type_node(c.type, c.params);
    // One colour fills a 3 by 2 image, so the same expected value holds for all six pixels and a
    // result that depends on position fails.
    auto out = dispatch_op(node, in_only(solid(3, 2, c.in)));
    ASSERT_TRUE(out) << out.error().message();
    // A result that is not an image stops the test below. Luminance extract returns a mask, so it
    // cannot have a row in the table.
    const SharedImage* img = as_image(*out);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ((*img)->width, 3u);
    ASSERT_EQ((*img)->height, 2u);
    for (std::uint64_t y = 0; y < 2; ++y)
        for (std::uint64_t x = 0; x < 3; ++x) {
            const RgbaPixel p = (*img)->pixel(x, y);
            for (int ch = 0; ch < 4; ++ch) {
                const float want = c.expected[ch];
                // EXPECT_NEAR never passes for NaN, so an expected NaN needs its own check. In
                // exposure_nan_channel only red is NaN; green and blue must still double, 0.25 to
                // 0.5 and 0.5 to 1.
                if (std::isnan(want)) {
                    EXPECT_TRUE(std::isnan(p[ch])) << "channel " << ch;
                    continue;
                }
                // An expected 33.3288 allows about 6.7e-4 and the -500000 of
                // levels_white_below_black_step about 10, while at 0 only the absolute 2e-6 is
                // left.
                EXPECT_NEAR(p[ch], want, 2e-6f + 2e-5f * std::fabs(want)) << "channel " << ch;
            }
        }
}

// The gains of the coolest light the white balance reaches, 2000 K.
const float kWbLowRed = 0.27264636f;
// Shared by the cases at 2000, 650 and 100 K, which must agree because lower temperatures are held
// at 2000. Green keeps a gain of 1.
const float kWbLowBlue = 33.32881054f;
// The offset is 0.15 times the hue colour less that colour's luma. Red (1, 0, 0) gives 0.15 *
// 0.7874 = 0.1181 on red and -0.15 * 0.2126 = -0.0319 on green and blue. Weighted by luma these
// cancel, so the tint adds no brightness, and the negative channels are not clamped.
const float kCbRed = 0.15f * (1.0f - 0.2126f);  // shadows hue 0 offset on black
const float kCbOther = -0.15f * 0.2126f;
// The hue of -60 wraps to 300. With luma 0.2848, red and blue get 0.15 * 0.7152 = 0.1073 and green
// -0.15 * 0.2848 = -0.0427.
const float kMagentaLuma = 0.2126f + 0.0722f;  // hue 300: (1, 0, 1)

const PixelCase kPixelCases[] = {
    // exposure
    {"exposure_doubles",
     "tervix.exposure",
     {{"exposure", num(1)}},
     {0.1f, 0.2f, 0.3f, 0.5f},
     {0.2f, 0.4f, 0.6f, 0.5f}},
    {"exposure_minus_two",
     "tervix.exposure",
     {{"exposure", num(-2)}},
     {0.4f, 0.8f, 2.0f, 1.0f},
     {0.1f, 0.2f, 0.5f, 1.0f}},
    {"contrast_keeps_mid_grey",
     "tervix.exposure",
     {{"contrast", num(60)}},
     {0.18f, 0.18f, 0.18f, 1.0f},
     {0.18f, 0.18f, 0.18f, 1.0f}},
    {"contrast_darkens_shadows",
     "tervix.exposure",
     {{"contrast", num(100)}},
     {0.05f, 0.05f, 0.05f, 1.0f},
     {0.019717097f, 0.019717097f, 0.019717097f, 1.0f}},
    {"contrast_250_is_100",
     "tervix.exposure",
     {{"contrast", num(250)}},
     {0.5f, 0.5f, 0.5f, 1.0f},
     {0.69277761f, 0.69277761f, 0.69277761f, 1.0f}},
    {"highlights_150_unclamped",
     "tervix.exposure",
     {{"highlights", num(150)}},
     {0.18f, 0.18f, 0.18f, 1.0f},
     {0.23729634f, 0.23729634f, 0.23729634f, 1.0f}},
    {"shadows_lift",
     "tervix.exposure",
     {{"shadows", num(50)}},
     {0.05f, 0.05f, 0.05f, 1.0f},
     {0.06555929f, 0.06555929f, 0.06555929f, 1.0f}},
    {"dark_pixel_only_gain",
     "tervix.exposure",
     {{"exposure", num(1)}, {"contrast", num(80)}},
     {1e-7f, 2e-7f, 0.0f, 1.0f},
     {2e-7f, 4e-7f, 0.0f, 1.0f}},
    // The four zone sliders on grey pixels (out = decode(v), v from the encoded luma C); each
    // constant of the tone step shows in one of these.
    {"whites_lift_bright_grey",
     "tervix.exposure",
     {{"whites", num(100)}},
     {0.5f, 0.5f, 0.5f, 1.0f},
     {0.63281854f, 0.63281854f, 0.63281854f, 1.0f}},
    {"whites_negative_lower_bright_grey",
     "tervix.exposure",
     {{"whites", num(-50)}},
     {0.5f, 0.5f, 0.5f, 1.0f},
     {0.44033703f, 0.44033703f, 0.44033703f, 1.0f}},
    {"blacks_positive_factor_0_05",
     "tervix.exposure",
     {{"blacks", num(100)}},
     {0.05f, 0.05f, 0.05f, 1.0f},
     {0.06063254f, 0.06063254f, 0.06063254f, 1.0f}},
    {"blacks_negative_factor_0_12",
     "tervix.exposure",
     {{"blacks", num(-100)}},
     {0.05f, 0.05f, 0.05f, 1.0f},
     {0.02920039f, 0.02920039f, 0.02920039f, 1.0f}},
    {"highlights_negative_at_mid_grey_side",
     "tervix.exposure",
     {{"highlights", num(-100)}},
     {0.5f, 0.5f, 0.5f, 1.0f},
     {0.35414354f, 0.35414354f, 0.35414354f, 1.0f}},
    {"highlights_negative_bright",
     "tervix.exposure",
     {{"highlights", num(-100)}},
     {0.9f, 0.9f, 0.9f, 1.0f},
     {0.43914861f, 0.43914861f, 0.43914861f, 1.0f}},
    {"shadows_negative_deepen",
     "tervix.exposure",
     {{"shadows", num(-100)}},
     {0.05f, 0.05f, 0.05f, 1.0f},
     {0.01613718f, 0.01613718f, 0.01613718f, 1.0f}},
    {"exposure_nan_channel",
     "tervix.exposure",
     {{"exposure", num(1)}},
     {kNaN, 0.25f, 0.5f, 1.0f},
     {kNaN, 0.5f, 1.0f, 1.0f}},
    // white balance
    {"wb_defaults_copy",
     "tervix.white_balance",
     {},
     {0.3f, 0.4f, 0.5f, 0.7f},
     {0.3f, 0.4f, 0.5f, 0.7f}},
    // A light bluer than daylight warms the picture, a warmer one cools it, much more strongly:
    // the black body's colour changes fastest at low temperatures.
    {"wb_26000K",
     "tervix.white_balance",
     {{"temperature", num(26000)}},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {1.43061781f, 1.0f, 0.52793830f, 1.0f}},
    {"wb_3000K",
     "tervix.white_balance",
     {{"temperature", num(3000)}},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {0.50680507f, 1.0f, 3.28755781f, 1.0f}},
    {"wb_2000K_limit",
     "tervix.white_balance",
     {{"temperature", num(2000)}},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {kWbLowRed, 1.0f, kWbLowBlue, 1.0f}},
    {"wb_650K_held_at_2000K",
     "tervix.white_balance",
     {{"temperature", num(650)}},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {kWbLowRed, 1.0f, kWbLowBlue, 1.0f}},
    {"wb_100K_same_as_2000K",
     "tervix.white_balance",
     {{"temperature", num(100)}},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {kWbLowRed, 1.0f, kWbLowBlue, 1.0f}},
    {"wb_tint_150",
     "tervix.white_balance",
     {{"tint", num(150)}},
     {1.0f, 2.0f, 1.0f, 1.0f},
     {1.0f, 1.1f, 1.0f, 1.0f}},
    {"wb_tint_3000_floor",
     "tervix.white_balance",
     {{"tint", num(3000)}},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {1.0f, 0.05f, 1.0f, 1.0f}},
    {"wb_temperature_text_neutral",
     "tervix.white_balance",
     {{"temperature", text("warm")}},
     {0.5f, 0.5f, 0.5f, 1.0f},
     {0.5f, 0.5f, 0.5f, 1.0f}},
    // colour balance
    {"cb_shadows_red_on_black",
     "tervix.color_balance",
     {{"shadows_sat", num(100)}, {"shadows_hue", num(0)}},
     {0.0f, 0.0f, 0.0f, 1.0f},
     {kCbRed, kCbOther, kCbOther, 1.0f}},
    {"cb_shadows_red_white_unchanged",
     "tervix.color_balance",
     {{"shadows_sat", num(100)}, {"shadows_hue", num(0)}},
     {1.0f, 1.0f, 1.0f, 0.5f},
     {1.0f, 1.0f, 1.0f, 0.5f}},
    {"cb_hue_minus_60_is_300",
     "tervix.color_balance",
     {{"shadows_sat", num(100)}, {"shadows_hue", num(-60)}},
     {0.0f, 0.0f, 0.0f, 1.0f},
     {0.15f * (1 - kMagentaLuma), -0.15f * kMagentaLuma, 0.15f * (1 - kMagentaLuma), 1.0f}},
    {"cb_midtones_lum",
     "tervix.color_balance",
     {{"midtones_lum", num(100)}},
     {0.21404114f, 0.21404114f, 0.21404114f, 1.0f},
     {0.29965760f, 0.29965760f, 0.29965760f, 1.0f}},
    // levels
    {"levels_black_point_negative",
     "tervix.levels",
     {{"black", num(0.1)}},
     {0.0f, 0.5f, 0.0f, 1.0f},
     {-0.1f / 0.9f, 0.45651159f, -0.1f / 0.9f, 1.0f}},
    {"levels_white_soft_at_one",
     "tervix.levels",
     {{"white_soft", num(100)}},
     {1.0f, 1.0f, 1.0f, 1.0f},
     {0.86366900f, 0.86366900f, 0.86366900f, 1.0f}},
    {"levels_white_soft_keeps_above",
     "tervix.levels",
     {{"white_soft", num(100)}},
     {4.0f, 4.0f, 4.0f, 1.0f},
     {4.0f, 4.0f, 4.0f, 1.0f}},
    {"levels_gamma_0_is_0_1",
     "tervix.levels",
     {{"gamma", num(0)}},
     {0.5f, 0.5f, 0.5f, 1.0f},
     {0.0036057880f, 0.0036057880f, 0.0036057880f, 1.0f}},
    {"levels_black_soft_toe",
     "tervix.levels",
     {{"black_soft", num(100)}},
     {0.010022826f, 0.0f, 1.0f, 1.0f},
     {0.013876187f, dec(0.0625f), 1.0f, 1.0f}},
    {"levels_white_below_black_step",
     "tervix.levels",
     {{"black", num(0.5)}, {"white", num(0.2)}},
     {0.0f, 1.0f, 0.1f, 1.0f},
     {-0.5f / 0.000001f, dec(0.5f / 0.000001f), (enc(0.1f) - 0.5f) / 0.000001f, 1.0f}},
    // luminance extract is a mask: see LuminanceExtract below
    // channel gain
    {"gain_green_only",
     "tervix.channel_gain",
     {{"gain", num(150)}, {"channel", text("green")}},
     {0.2f, 0.4f, 0.6f, 0.3f},
     {0.2f, 0.6f, 0.6f, 0.3f}},
    {"gain_luma_all",
     "tervix.channel_gain",
     {{"gain", num(150)}, {"channel", text("luma")}},
     {0.2f, 0.4f, 0.6f, 0.3f},
     {0.3f, 0.6f, 0.9f, 0.3f}},
    {"gain_capital_is_all",
     "tervix.channel_gain",
     {{"gain", num(150)}, {"channel", text("Green")}},
     {0.2f, 0.4f, 0.6f, 0.3f},
     {0.3f, 0.6f, 0.9f, 0.3f}},
    {"gain_number_channel_is_all",
     "tervix.channel_gain",
     {{"gain", num(50)}, {"channel", num(1)}},
     {0.2f, 0.4f, 0.6f, 0.3f},
     {0.1f, 0.2f, 0.3f, 0.3f}},
    // channel mixer
    {"mixer_no_gray_doubles_red",
     "tervix.channel_mixer",
     {{"mix_rr", num(200)}, {"preserve_gray", num(0)}},
     {0.1f, 0.2f, 0.3f, 1.0f},
     {0.2f, 0.2f, 0.3f, 1.0f}},
    {"mixer_300_is_200",
     "tervix.channel_mixer",
     {{"mix_rg", num(300)}, {"preserve_gray", num(0)}},
     {0.1f, 0.2f, 0.3f, 1.0f},
     {0.5f, 0.2f, 0.3f, 1.0f}},
    {"mixer_gray_0_4_off",
     "tervix.channel_mixer",
     {{"mix_rr", num(50)}, {"preserve_gray", num(0.4)}},
     {0.4f, 0.2f, 0.3f, 1.0f},
     {0.2f, 0.2f, 0.3f, 1.0f}},
    {"mixer_row_normalised",
     "tervix.channel_mixer",
     {{"mix_rg", num(100)}},
     {0.4f, 0.2f, 0.3f, 1.0f},
     {0.3f, 0.2f, 0.3f, 1.0f}},
    {"mixer_zero_sum_row_kept",
     "tervix.channel_mixer",
     {{"mix_rr", num(100)}, {"mix_rg", num(-100)}},
     {0.4f, 0.1f, 0.3f, 1.0f},
     {0.3f, 0.1f, 0.3f, 1.0f}},
    // tone mask
    {"bell_mid",
     "tervix.tone_mask",
     {{"range", text("bell")}, {"range_ev", num(3)}},
     {0.5f, 0.5f, 0.5f, 0.2f},
     {1.0f, 1.0f, 1.0f, 1.0f}},
    {"bell_black",
     "tervix.tone_mask",
     {{"range", text("bell")}},
     {0.0f, 0.0f, 0.0f, 0.2f},
     {0.35f, 0.35f, 0.35f, 1.0f}},
    {"bell_white",
     "tervix.tone_mask",
     {{"range", text("bell")}, {"range_ev", num(-2)}},
     {1.0f, 1.0f, 1.0f, 0.2f},
     {0.35f, 0.35f, 0.35f, 1.0f}},
    {"shadows_black",
     "tervix.tone_mask",
     {{"range", text("shadows")}},
     {0.0f, 0.0f, 0.0f, 0.0f},
     {1.0f, 1.0f, 1.0f, 1.0f}},
    {"shadows_white",
     "tervix.tone_mask",
     {{"range", text("shadows")}},
     {1.0f, 1.0f, 1.0f, 0.0f},
     {0.0f, 0.0f, 0.0f, 1.0f}},
    {"highlights_white",
     "tervix.tone_mask",
     {{"range", text("highlights")}},
     {1.0f, 1.0f, 1.0f, 0.0f},
     {1.0f, 1.0f, 1.0f, 1.0f}},
    {"midtones_mid",
     "tervix.tone_mask",
     {{"range", text("Shadows")}},
     {0.21404114f, 0.21404114f, 0.21404114f, 0.0f},
     {1.0f, 1.0f, 1.0f, 1.0f}},
};

// Each row runs as a test of its own, such as
// Ops/ColorPixel.MatchesHandComputedValue/exposure_doubles, so a new row needs no further code and
// a failed assertion in one does not stop the others.
INSTANTIATE_TEST_SUITE_P(Ops, ColorPixel, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervix::engine::test
