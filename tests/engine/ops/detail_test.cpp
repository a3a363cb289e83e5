// Texture, clarity and dehaze ("tervix.detail", the detail pass of the colour node) and the
// detail-band engine of "tervix.clarity": when the input is kept, the dehaze formulas, the zone
// and channel weights, band radii and the halo fraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/ops/detail.h"
#include "engine/ops/op_class.h"
#include "engine/plane_filters.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

RgbaPixel detail_pixel(const Params& params, RgbaPixel in) {
    return run_image(type_node("tervix.detail", params), in_only(solid(6, 5, in)))->pixel(3, 2);
}

TEST(Detail, NothingToDoKeepsTheInput) {
    const SharedImage in = textured_picture(9, 7);
    for (const Params& p :
         {Params{}, Params{{"texture_midtones", num(100)}}, Params{{"clarity", text("50")}}}) {
        auto out = dispatch_op(type_node("tervix.detail", p), in_only(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(*as_image(*out), in);
        EXPECT_EQ(op_category(type_node("tervix.standard_color", p)), kOpPerPixel);
    }
    // A weight alone makes the node an area adjustment.
    EXPECT_EQ(op_category(type_node("tervix.standard_color", {{"dehaze_red", num(50)}})), kOpArea);
}

TEST(Detail, NegativeDehazeLiftsBlack) {
    const float lift = dec(0.05f / 1.05f);
    const RgbaPixel got = detail_pixel({{"dehaze", num(-50)}}, {0, 0, 0, 0.3f});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], lift, 1e-7f);
    EXPECT_EQ(got[3], 0.3f);
}

TEST(Detail, DehazePullsTheEncodedLuminanceDown) {
    // "dehaze" 150: the luminance pass uses k = 0.15, the colour pass clamps to k = 0.15 too.
    const RgbaPixel in{0.3f, 0.3f, 0.3f, 1};  // encoded 0.584: the colour pass at full strength
    const float y = 0.3f;
    const float k = 0.15f;
    const float after_luma = dec(std::fmax(0.0f, (enc(y) - k) / (1 - k)));
    // Grey stays grey through the colour pass: each channel's value is its own luminance.
    const float w = color::smoothstep(std::clamp((enc(after_luma) - 0.12f) / 0.28f, 0.0f, 1.0f));
    const float u = dec(std::fmax(0.0f, (enc(after_luma) - k) / (1 - k)));
    const float want = after_luma + w * (u * after_luma / u - after_luma);
    const RgbaPixel got = detail_pixel({{"dehaze", num(150)}}, in);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want, 2e-6f);
    EXPECT_NEAR(got[0], after_luma, 2e-6f);
    // Encoded luminance at or above 1 is untouched by both passes.
    const RgbaPixel bright{1.5f, 1.2f, 1.1f, 1};
    EXPECT_EQ(detail_pixel({{"dehaze", num(80)}}, bright), bright);
}

TEST(Detail, ZoneWeightsScaleTheChangePerChannel) {
    // Dehaze only in the red channel: green and blue keep their values.
    const RgbaPixel in{0.2f, 0.15f, 0.1f, 1};
    const RgbaPixel all = detail_pixel({{"dehaze", num(60)}}, in);
    const RgbaPixel red =
        detail_pixel({{"dehaze", num(60)}, {"dehaze_green", num(0)}, {"dehaze_blue", num(0)}}, in);
    EXPECT_NE(red[0], in[0]);
    EXPECT_EQ(red[1], in[1]);
    EXPECT_EQ(red[2], in[2]);
    EXPECT_LT(std::fabs(red[0] - all[0]), 0.02f);
}

// The picture of the lane checks: the textured picture with a width that leaves a partial group
// of pixels in every row, and pixels every branch of the formulas meets: black, near-black, bright
// above encoded 1, negative channels and a channel above 1 beside dark ones.
SharedImage lane_check_picture() {
    RgbaImage img = textured_picture(37, 11, 5)->clone();
    const RgbaPixel special[] = {{0, 0, 0, 1},
                                 {1e-7f, 2e-7f, 0, 0.5f},
                                 {1.5f, 1.2f, 1.1f, 1},
                                 {-0.02f, 0.3f, 0.1f, 1},
                                 {1.4f, 0.01f, 0.02f, 1},
                                 {0.002f, 0.001f, 0.0015f, 1}};
    for (std::size_t k = 0; k < std::size(special); ++k) {
        img.set_pixel(36, k, special[k]);
        img.set_pixel(3 * k + 1, 6, special[k]);
    }
    return std::make_shared<const RgbaImage>(std::move(img));
}

// The dehaze passes, one pixel at a time.
RgbaPixel luminance_dehaze_pixel(float x, RgbaPixel c) {
    const float k = 0.1f * x;
    const float y = color::luma(c[0], c[1], c[2]);
    if (y > 0.000001f) {
        const float e = enc(y);
        if (!(e < 1.0f)) return c;
        const float f = dec(max0((e - k) / (1.0f - k))) / y;
        return {c[0] * f, c[1] * f, c[2] * f, c[3]};
    }
    if (!(x < 0.0f)) return c;
    const float lift = dec((enc(max0(y)) - k) / (1.0f - k)) - y;
    return {c[0] + lift, c[1] + lift, c[2] + lift, c[3]};
}
RgbaPixel color_dehaze_pixel(float x, RgbaPixel c) {
    const float k = 0.15f * x;
    const float y = color::luma(c[0], c[1], c[2]);
    if (!(y > 0.000001f)) return c;
    const float w = color::smoothstep(clamp01((enc(y) - 0.12f) / 0.28f));
    if (!(w > 0.0f)) return c;
    float u[3];
    for (int j = 0; j < 3; ++j) {
        const float e = enc(max0(c[j]));
        u[j] = e < 1.0f ? dec(max0((e - k) / (1.0f - k))) : c[j];
    }
    const float yu = color::luma(u[0], u[1], u[2]);
    if (!(yu > 0.000001f)) return c;
    for (int j = 0; j < 3; ++j) c[j] = c[j] + w * (u[j] * y / yu - c[j]);
    return c;
}

TEST(Detail, DehazeGivesThePerPixelFormulasBitForBit) {
    // The passes run over lanes of pixels; every pixel must get the bits of the formulas.
    const SharedImage in = lane_check_picture();
    for (const double amount : {60.0, -60.0, 150.0}) {
        SCOPED_TRACE(amount);
        const SharedImage out =
            run_image(type_node("tervix.detail", {{"dehaze", num(amount)}}), in_only(in));
        const float d = static_cast<float>(amount) / 100.0f;
        for (std::uint64_t y = 0; y < in->height; ++y)
            for (std::uint64_t x = 0; x < in->width; ++x) {
                const RgbaPixel want = color_dehaze_pixel(
                    std::clamp(d, -1.0f, 1.0f), luminance_dehaze_pixel(d, in->pixel(x, y)));
                const RgbaPixel got = out->pixel(x, y);
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[c]),
                              std::bit_cast<std::uint32_t>(want[c]))
                        << "pixel " << x << ", " << y << " channel " << c;
            }
    }
}

TEST(Clarity, BandsGiveThePerPixelFormulasBitForBit) {
    // Two bands over lanes of pixels, each reading the input's luma, against the band formula
    // one pixel at a time on the same smoothing.
    const SharedImage in = lane_check_picture();
    const std::uint64_t w = in->width, h = in->height, n = in->pixel_count();
    const float reference = 400.0f;
    const DetailAmounts amounts = {60.0f, -35.0f, 0.0f};
    const RgbaImage out = detail_bands(in->clone(), amounts, {}, reference, 1.0f);
    std::vector<float> linear(n), luma(n), base(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const RgbaPixel p = in->pixel(i % w, i / w);
        linear[i] = color::luma(p[0], p[1], p[2]);
        luma[i] = enc(max0(linear[i]));
    }
    std::vector<RgbaPixel> want(n);
    for (std::uint64_t i = 0; i < n; ++i) want[i] = in->pixel(i % w, i / w);
    for (std::size_t b = 0; b < 2; ++b) {
        self_guided_smooth(luma, base, w, h, detail_band_radius(b, reference), 0.005f);
        const float a = amounts[b] / 100.0f;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!(linear[i] > 0.000001f)) continue;
            const float l = luma[i];
            const float dl = l - base[i];
            const float limit = dl > 0.0f ? 0.16f : 0.6f;
            const float e =
                std::fmax(l + 2.5f * a * dl / (std::fabs(dl) / limit + 1.0f), 0.45f * l);
            const float m = dec(e) / linear[i];
            for (int c = 0; c < 3; ++c) want[i][c] *= m;
        }
    }
    for (std::uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.pixel(i % w, i / w)[c]),
                      std::bit_cast<std::uint32_t>(want[i][c]))
                << "pixel " << i % w << ", " << i / w << " channel " << c;
}

TEST(DetailWeights, PresentOnlyWhenAWeightIsNotOne) {
    EXPECT_FALSE(zone_channel_weights({}, "texture"));
    EXPECT_FALSE(
        zone_channel_weights({{"texture_midtones", graph::ParamValue::Number(100)}}, "texture"));
    const auto w = zone_channel_weights({{"texture_midtones", graph::ParamValue::Number(50)},
                                         {"texture_red", graph::ParamValue::Text("0")}},
                                        "texture");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->w, (std::array<float, 6>{1, 0.5f, 1, 1, 1, 1}));
    // Zone factor of a value: shadows below 0.5, highlights above.
    ZoneChannelWeights z;
    z.w = {0, 1, 2, 1, 1, 1};
    EXPECT_NEAR(zone_factor(z, 0.0f), 0.0f, 1e-7f);
    EXPECT_NEAR(zone_factor(z, 0.5f), 1.0f, 1e-7f);
    EXPECT_NEAR(zone_factor(z, 1.0f), 2.0f, 1e-7f);
}

TEST(Clarity, BandsFollowThePicturesShorterSide) {
    // On a 1365-pixel short side the radii are 4, 20 and 55 (box radii 7, 35 and 95).
    EXPECT_NEAR(clarity_halo_fraction(1365, {true, false, false}), 16.0f / 1365, 1e-7f);
    EXPECT_NEAR(clarity_halo_fraction(1365, {false, true, false}), 72.0f / 1365, 1e-7f);
    EXPECT_NEAR(clarity_halo_fraction(1365, {true, true, true}), 192.0f / 1365, 1e-7f);
    // On a 200-pixel preview the texture band uses its 1-pixel minimum: box radius 2.
    EXPECT_NEAR(clarity_halo_fraction(200, {true, false, false}), 6.0f / 200, 1e-7f);
    EXPECT_EQ(clarity_halo_fraction(1365, {false, false, false}), 0.0f);
}

TEST(Clarity, KeepsItsInputAndBlackPixels) {
    const SharedImage in = textured_picture(30, 20);
    auto kept = dispatch_op(type_node("tervix.clarity"), in_only(in));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*as_image(*kept), in);

    RgbaImage img = in->clone();
    img.set_pixel(10, 10, {0, 0, 0, 0.5f});
    const SharedImage with_black = std::make_shared<const RgbaImage>(std::move(img));
    const SharedImage out =
        run_image(type_node("tervix.clarity", {{"clarity", num(80)}, {"texture", num(-40)}}),
                  in_only(with_black));
    EXPECT_EQ(out->pixel(10, 10), (RgbaPixel{0, 0, 0, 0.5f}));
    // Local contrast rises at the block edges and hue is kept per pixel.
    for (std::uint64_t i = 0; i < out->pixel_count(); ++i) {
        const RgbaPixel a = with_black->pixel(i % 30, i / 30), b = out->pixel(i % 30, i / 30);
        if (a[0] == 0) continue;
        EXPECT_NEAR(b[1] / b[0], a[1] / a[0], 1e-4f);
        EXPECT_EQ(b[3], a[3]);
    }
}

TEST(Clarity, DarkeningIsFlooredAt45PercentOfTheEncodedLuma) {
    RgbaImage img = RgbaImage::filled(40, 40, {0.8f, 0.8f, 0.8f, 1});
    img.set_pixel(20, 20, {0.01f, 0.01f, 0.01f, 1});
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const SharedImage out = run_image(
        type_node("tervix.clarity",
                  {{"texture", num(100)}, {"clarity", num(100)}, {"local_contrast", num(100)}}),
        in_only(in));
    // Each band floors at 0.45 of the input's encoded luma; the three ratios multiply.
    const float floor = dec(0.45f * enc(0.01f)) / 0.01f;
    EXPECT_GE(out->pixel(20, 20)[0], 0.01f * floor * floor * floor * 0.999f);
    EXPECT_LT(out->pixel(20, 20)[0], 0.01f);
}

}  // namespace
}  // namespace tervix::engine::test
