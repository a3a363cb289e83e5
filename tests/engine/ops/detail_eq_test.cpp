// The detail equaliser: band radii from the whole picture, the view of one band, the soft-limited
// band sum, the floor, the weights, and the smoothings against a slow double-precision
// self-guided filter.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/band_state.h"
#include "engine/ops/color_math.h"
#include "engine/ops/detail.h"
#include "engine/ops/detail_eq.h"
#include "engine/plane_filters.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

// The encoded luminance of a pixel in the operation's own 32-bit arithmetic.
float encoded_luma(const RgbaPixel& p) {
    return enc(std::fmax(color::luma(p[0], p[1], p[2]), 0.0f));
}

TEST(DetailEq, AllAmountsZeroKeepTheInput) {
    const SharedImage in = textured_picture(12, 9);
    auto out = dispatch_op(type_node("tervix.detail_eq"), in_only(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(*as_image(*out), in);
    EXPECT_EQ(detail_eq_halo(type_node("tervix.detail_eq"), 6000, 4000), 0u);
}

// The five amounts: percent / 100 clamped to [-1, 1]; absent, text and no parameters at all 0.
TEST(DetailEq, ReadsFivePercentParams) {
    struct Case {
        const char* name;
        Params params;
        std::array<float, 5> want;
    };
    const Case cases[] = {
        {"none", {}, {0, 0, 0, 0, 0}},
        {"medium alone", {{"medium", num(50)}}, {0, 0, 0.5f, 0, 0}},
        {"clamped", {{"fine", num(250)}, {"small", num(-250)}}, {1, -1, 0, 0, 0}},
        {"beyond a float", {{"large", num(1e300)}, {"broad", num(-1e300)}}, {0, 0, 0, 1, -1}},
        {"text", {{"fine", text("40")}, {"broad", num(-12.5)}}, {0, 0, 0, 0, -0.125f}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            read_five_percent_params(kDetailEqBandNames, bare_node("tervix.detail_eq", c.params)),
            c.want)
            << c.name;
    graph::Node empty = type_node("tervix.detail_eq");
    empty.params.clear();
    EXPECT_EQ(read_five_percent_params(kDetailEqBandNames, empty), (std::array<float, 5>{}));
}

TEST(DetailEq, BoxRadiiOfTheBandSizes) {
    using R = std::array<std::uint64_t, 5>;
    // The minimums times sqrt 3: 1.039, 1.732, 3.464, 6.928 and 13.856.
    EXPECT_EQ(detail_eq_box_radii(kDetailEqBandSizes, 1.0f), (R{1, 2, 3, 7, 14}));
    EXPECT_EQ(detail_eq_box_radii(kDetailEqBandSizes, 1000.0f)[4], 127u);      // 73.26008 x sqrt 3
    EXPECT_EQ(detail_eq_box_radii(kDetailEqBandSizes, std::nanf(""))[0], 1u);  // the minimum
    // Sizes that round to 0, are negative or overflow.
    const std::array<DetailBandSize, 5> odd = {{{0.0f, 0.1f},
                                                {-1.0f, -5.0f},
                                                {std::nanf(""), std::nanf("")},
                                                {1e30f, 0.0f},
                                                {0.5f, 0.0f}}};
    EXPECT_EQ(detail_eq_box_radii(odd, 1e20f), (R{1, 1, 1, UINT64_MAX, UINT64_MAX}));
    for (std::uint32_t b = 1; b <= 5; ++b)
        EXPECT_EQ(detail_eq_band_radius(b, 2000),
                  detail_eq_box_radii(kDetailEqBandSizes, 2000)[b - 1]);
}

TEST(DetailEq, RadiiFollowTheWholePicture) {
    EXPECT_EQ(detail_eq_band_radius(1, 4000), 6u);  // round(3.5165 x sqrt 3)
    EXPECT_EQ(detail_eq_band_radius(1, 300), 1u);   // round(0.6 x sqrt 3)
    const graph::Node fine = type_node("tervix.detail_eq", {{"fine", num(20)}});
    EXPECT_EQ(detail_eq_halo(fine, 6000, 4000), 14u);
    EXPECT_EQ(detail_eq_halo(fine, 400, 300), 4u);
    // The halo of the last band that is not 0; a view's own band.
    const graph::Node broad =
        type_node("tervix.detail_eq", {{"fine", num(20)}, {"broad", num(-5)}});
    EXPECT_EQ(detail_eq_halo(broad, 6000, 4000), 2 * detail_eq_band_radius(5, 4000) + 2);
    const graph::Node view = type_node("tervix.detail_eq", {{"view", text("band:3")}});
    EXPECT_EQ(detail_eq_halo(view, 6000, 4000), 2 * detail_eq_band_radius(3, 4000) + 2);
    // A region render of half the picture's width: the extent is the whole picture's.
    const graph::Node roi = type_node(
        "tervix.detail_eq", {{"fine", num(20)}, {"roi_w", num(0.5)}, {"roi_h", num(0.5)}});
    EXPECT_EQ(detail_eq_halo(roi, 3000, 2000), 14u);
    // Inside a band the frame's size counts.
    {
        BandFrameGuard band(BandFrame{6000, 4000, 512, 256, false, false});
        EXPECT_EQ(detail_eq_halo(fine, 6000, 256), 14u);
    }
    EXPECT_FLOAT_EQ(detail_eq_halo_fraction(4000, 1), 14.0f / 4000);
    EXPECT_FLOAT_EQ(detail_eq_halo_fraction(4000, 9), detail_eq_halo_fraction(4000, 5));
    EXPECT_EQ(detail_eq_halo_fraction(4000, 0), 0.0f);
}

TEST(DetailEq, ViewTexts) {
    const auto band = [](const char* v) {
        return detail_view_band(type_node("tervix.detail_eq", {{"view", text(v)}}));
    };
    EXPECT_EQ(band("band:1"), 1u);
    EXPECT_EQ(band("band:+5"), 5u);
    EXPECT_EQ(band("band:05"), 5u);
    EXPECT_FALSE(band("band:6"));
    EXPECT_FALSE(band("band:0"));
    EXPECT_FALSE(band("band:"));
    EXPECT_FALSE(band("Band:1"));
    EXPECT_FALSE(band("band:+"));
    EXPECT_FALSE(band("band:1 "));
    EXPECT_FALSE(band("band:99999999999999999999999"));
    EXPECT_FALSE(detail_view_band(type_node("tervix.detail_eq")));
}

TEST(DetailEq, ViewShowsTheBandAroundMidGrey) {
    constexpr std::uint64_t kW = 48, kH = 36;
    const SharedImage in = textured_picture(kW, kH, 2);
    const SharedImage out =
        run_image(type_node("tervix.detail_eq", {{"view", text("band:1")}}), in_only(in));
    std::vector<float> e(kW * kH), s(kW * kH);
    for (std::uint64_t i = 0; i < e.size(); ++i) e[i] = encoded_luma(in->pixel(i % kW, i / kW));
    self_guided_smooth(e, s, kW, kH, detail_eq_band_radius(1, kH), 0.005f);
    for (std::uint64_t i = 0; i < e.size(); ++i) {
        const float q = dec(std::clamp((e[i] - s[i]) * 3 + 0.5f, 0.0f, 1.0f));
        const RgbaPixel p = out->pixel(i % kW, i / kW);
        ASSERT_EQ(p[0], q) << i;
        ASSERT_EQ(p[2], q) << i;
        ASSERT_EQ(p[3], in->pixel(i % kW, i / kW)[3]);
    }
}

// The operation against the band sum written out from the smoothings: each smoothing from E,
// the bands up to the last non-zero one, soft limits above 0, the ratio on every channel.
TEST(DetailEq, AppliesTheBandSumAsABrightnessRatio) {
    constexpr std::uint64_t kW = 64, kH = 48;
    const SharedImage in = textured_picture(kW, kH, 6);
    const Params p{{"fine", num(40)}, {"small", num(-30)}, {"large", num(60)}};
    const SharedImage out = run_image(type_node("tervix.detail_eq", p), in_only(in));
    const std::uint64_t n = kW * kH;
    std::vector<float> e(n), prev, cur(n), change(n, 0.0f);
    for (std::uint64_t i = 0; i < n; ++i) e[i] = encoded_luma(in->pixel(i % kW, i / kW));
    prev = e;
    const float amounts[4] = {0.4f, -0.3f, 0.0f, 0.6f};
    for (std::uint32_t b = 1; b <= 4; ++b) {
        self_guided_smooth(e, cur, kW, kH, detail_eq_band_radius(b, kH), 0.005f);
        if (amounts[b - 1] != 0.0f)
            add_detail_band(change.data(), prev.data(), cur.data(), n, amounts[b - 1]);
        prev = cur;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const RgbaPixel a = in->pixel(i % kW, i / kW);
        const float y = color::luma(a[0], a[1], a[2]);
        const float ratio = dec(std::fmax(e[i] + change[i], 0.45f * e[i])) / y;
        const RgbaPixel b = out->pixel(i % kW, i / kW);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(b[k], change[i] == 0.0f ? a[k] : a[k] * ratio) << i;
    }
}

TEST(DetailEq, BandKernelLimitsPositiveDetailSoftly) {
    const float finer[] = {1.0f, 0.0f, 0.3f};
    const float coarser[] = {0.0f, 1.0f, 0.3f};
    float out[3] = {0, 0, 0};
    add_detail_band(out, finer, coarser, 3, 1.0f);
    EXPECT_NEAR(out[0], 2.5f / (1 + 1 / 0.16f), 1e-7f);
    EXPECT_NEAR(out[1], -2.5f / (1 + 1 / 0.6f), 1e-7f);
    EXPECT_EQ(out[2], 0.0f);
    add_detail_band(out, finer, coarser, 3, -0.5f);  // negative: linear, no limit
    EXPECT_NEAR(out[0], 2.5f / (1 + 1 / 0.16f) - 0.5f, 1e-7f);
    float none[3] = {0, 0, 0};
    add_detail_band(none, finer, coarser, 3, 0.0f);
    EXPECT_EQ(none[0], 0.0f);
}

TEST(DetailEq, PositiveDetailIsWeightedThenSoftLimited) {
    // Soft-limiting first would round this one to another float (9.22865729e-06).
    const float finer[] = {0.00037f};
    const float coarser[] = {0.0f};
    float out[1] = {0.0f};
    add_detail_band(out, finer, coarser, 1, 0.01f);
    const float d = finer[0];
    EXPECT_EQ(out[0], 2.5f * 0.01f * d / (1.0f + std::fabs(d) / 0.16f));
}

TEST(DetailEq, BlackPixelsAndTheFloor) {
    RgbaImage img = RgbaImage::filled(40, 40, {0.9f, 0.9f, 0.9f, 1});
    img.set_pixel(20, 20, {0.02f, 0.02f, 0.02f, 1});
    img.set_pixel(5, 5, {0, 0, 0, 1});
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const SharedImage out = run_image(
        type_node("tervix.detail_eq", {{"fine", num(100)}, {"small", num(100)}}), in_only(in));
    EXPECT_EQ(out->pixel(5, 5), (RgbaPixel{0, 0, 0, 1}));
    // Far darker than its surround: the new encoded luma is held at 45 % of the old.
    EXPECT_NEAR(out->pixel(20, 20)[0], dec(0.45f * enc(0.02f)), 1e-7f);
}

TEST(DetailEq, WeightsScaleTheChangePerChannel) {
    const SharedImage in = textured_picture(32, 24, 8);
    const SharedImage plain =
        run_image(type_node("tervix.detail_eq", {{"medium", num(70)}}), in_only(in));
    const SharedImage red_only = run_image(
        type_node("tervix.detail_eq", {{"medium", num(70)}, {"green", num(0)}, {"blue", num(0)}}),
        in_only(in));
    std::uint64_t changed = 0;
    for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
        const RgbaPixel a = in->pixel(i % 32, i / 32), r = red_only->pixel(i % 32, i / 32);
        EXPECT_EQ(r[1], a[1]);
        EXPECT_EQ(r[2], a[2]);
        changed += r[0] != a[0];
        // The zone factor of weights 1 is 1 (to rounding): red takes the plain ratio.
        EXPECT_NEAR(r[0], plain->pixel(i % 32, i / 32)[0], 1e-5f);
    }
    EXPECT_GT(changed, in->pixel_count() / 4);
}

// The zone and channel weighting runs only when a factor differs from 1 by 1e-6 or more: red at
// 100.00001 renders exactly as without it, red at 101 does not.
TEST(DetailEq, NeutralGainsLeaveTheWeightingOut) {
    const SharedImage in = textured_picture(32, 24, 8);
    const auto with_red = [&](std::optional<double> red) {
        Params p = {{"medium", num(70)}, {"shadows", num(100)}};
        if (red) p.push_back({"red", num(*red)});
        return run_image(type_node("tervix.detail_eq", p), in_only(in));
    };
    const SharedImage plain = with_red(std::nullopt);
    const SharedImage near_one = with_red(100.00001);
    const SharedImage off = with_red(101.0);
    bool differs = false;
    for (std::uint64_t i = 0; i < in->data.size(); ++i) {
        EXPECT_EQ(near_one->data[i], plain->data[i]);
        differs = differs || off->data[i] != plain->data[i];
    }
    EXPECT_TRUE(differs);
}

// The engine's smoothing against the same filter in double precision, at each band's radius.
TEST(DetailEq, SmoothingMatchesASlowDoublePrecisionFilter) {
    constexpr std::uint64_t kW = 157, kH = 119;
    const SharedImage in = textured_picture(kW, kH, 11);
    std::vector<float> e(kW * kH), s(kW * kH);
    std::vector<double> ed(kW * kH);
    for (std::uint64_t i = 0; i < e.size(); ++i) {
        e[i] = encoded_luma(in->pixel(i % kW, i / kW));
        ed[i] = e[i];
    }
    for (std::uint32_t b = 1; b <= kDetailEqBands; ++b) {
        const std::uint64_t r = detail_eq_band_radius(b, 2000);  // radii 3 to 254
        self_guided_smooth(e, s, kW, kH, r, 0.005f);
        const auto want = slow_self_guided(ed, kW, kH, r, 0.005);
        double worst = 0.0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::fabs(s[i] - want[i]));
        EXPECT_LT(worst, 1e-4) << "band " << b << " radius " << r;
    }
}

}  // namespace
}  // namespace tervix::engine::test
