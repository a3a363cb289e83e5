// Paper print and toning, view transform, chromatic adaptation and the colour-checker correction
// through the dispatch, with the paper curve and the adaptation gains on their own.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "engine/ops/stylize.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::in_only;
using test::num;
using test::pixel_from_op;
using test::solid;
using test::text;
using test::type_node;

void expect_rgb_near(const RgbaPixel& got, const RgbaPixel& want, float tol, const char* what) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " channel " << k;
}

// ---- paper ----

TEST(Paper, DefaultsKeepGreyAndWhiteAndPrintPaperBlack) {
    const PaperSettings s = read_paper_settings({});
    expect_rgb_near(paper_pixel(s, {0.18f, 0.18f, 0.18f, 0.5f}), {0.18f, 0.18f, 0.18f, 0.5f}, 6e-4f,
                    "grey");
    expect_rgb_near(paper_pixel(s, {1, 1, 1, 1}), {1, 1, 1, 1}, 1e-4f, "white");
    const float black = std::pow(10.0f, -paper_density(s, 6.0f));
    EXPECT_NEAR(black, 0.0079f, 1e-4f);
    expect_rgb_near(paper_pixel(s, {0, -1, 0, 1}), {black, black, black, 1}, 1e-7f, "black");
    // Over-bright pixels print as paper white, their hue ratios kept.
    const RgbaPixel bright = paper_pixel(s, {4.0f, 2.0f, 2.0f, 1});
    const float y = 0.2126f * 4 + 0.7152f * 2 + 0.0722f * 2;
    EXPECT_NEAR(bright[0], 4.0f / y, 1e-4f);
    EXPECT_NEAR(bright[1], 2.0f / y, 1e-4f);
    // Through the dispatch: the same pixels.
    expect_rgb_near(pixel_from_op("tervix.paper", {}, {0.3f, 0.2f, 0.1f, 0.25f}, 3, 2),
                    paper_pixel(s, {0.3f, 0.2f, 0.1f, 0.25f}), 0, "dispatch");
}

TEST(Paper, GradesSplitGradeDmaxAndToning) {
    const auto density_at = [](const graph::ParamMap& p, float y) {
        return paper_density(read_paper_settings(p), -std::log10(y));
    };
    const graph::ParamMap soft{{"grade", num(0)}}, hard{{"grade", num(5)}};
    // Below grey, a hard grade prints denser than a soft one; beyond 0..5 acts as the end.
    EXPECT_GT(density_at(hard, 0.05f), density_at(soft, 0.05f));
    EXPECT_EQ(density_at({{"grade", num(9)}}, 0.05f), density_at(hard, 0.05f));
    EXPECT_EQ(density_at({{"grade", num(-3)}}, 0.05f), density_at(soft, 0.05f));
    // Split grade ignores grade and time.
    const graph::ParamMap split{{"split", test::flag(true)}, {"soft", num(0.5)}};
    graph::ParamMap split_graded = split;
    split_graded.insert_or_assign("grade", num(5));
    split_graded.insert_or_assign("time", num(2));
    EXPECT_EQ(density_at(split, 0.1f), density_at(split_graded, 0.1f));
    // dmax is held to 1..3.
    EXPECT_NEAR(density_at({{"dmax", num(0.2)}}, 1e-9f), 1.0f, 1e-3f);
    EXPECT_NEAR(density_at({{"dmax", num(9)}}, 1e-9f), 3.0f, 1e-3f);
    // Selenium deepens and cools the dense tones; sepia warms only the light ones.
    const graph::ParamMap selenium{{"toner", text("selenium")}, {"toning", num(100)}};
    EXPECT_GT(density_at(selenium, 0.01f), density_at({}, 0.01f));
    EXPECT_LE(density_at(selenium, 0.01f) - density_at({}, 0.01f), 0.15f + 1e-6f);
    const auto dense = toner_tint(read_paper_settings(selenium), 2.0f);
    EXPECT_GT(dense[2], dense[0]);
    const PaperSettings sepia =
        read_paper_settings({{"toner", text("sepia")}, {"toning", num(100)}});
    const auto light = toner_tint(sepia, 0.1f);
    EXPECT_GT(light[0], light[2]);
    const auto sepia_dense = toner_tint(sepia, 2.0f);
    EXPECT_NEAR(sepia_dense[0], 1.0f, 1e-6f);
    // A base of +-100 is the full warm or cool base tint, normalised to luminance 1.
    const auto warm = toner_tint(read_paper_settings({{"base", num(100)}}), 1.0f);
    const float wl = 0.2126f * 1.0f + 0.7152f * 0.975f + 0.0722f * 0.92f;
    EXPECT_NEAR(warm[1], 0.975f / wl, 1e-6f);
    const auto cool = toner_tint(read_paper_settings({{"base", num(-300)}}), 1.0f);
    EXPECT_GT(cool[2], cool[0]);
}

// The print of a warm colour of luminance y follows the paper curve and the toner tint: D of the
// scene density, 10^-D, the hue ratios kept and the tint of D.
void expect_print_of_curve(const PaperSettings& s, float y, int row) {
    const RgbaPixel in{1.25f * y, 0.95f * y, 0.8f * y, 0.5f};
    const float lum = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
    const float d = paper_density(s, -std::log10(std::fmin(lum, 1.0f)));
    const float v = std::pow(10.0f, -d);
    const auto tint = toner_tint(s, d);
    const RgbaPixel out = paper_pixel(s, in);
    for (int c = 0; c < 3; ++c) {
        const float want = in[c] * v / lum * tint[c];
        EXPECT_NEAR(out[c], want, 2e-5f * want + 1e-7f)
            << "settings " << row << " luminance " << y << " channel " << c;
    }
    EXPECT_EQ(out[3], 0.5f);
}

// The print of a pixel follows the paper curve and the toner tint of its luminance: D of the
// scene density, 10^-D, the hue ratios kept and the tint of D, in every mode of the curve.
TEST(Paper, PixelsFollowTheCurveAndTheTint) {
    const test::Params settings[] = {
        {},
        {{"grade", num(0)}, {"time", num(-1.5)}},
        {{"grade", num(5)}, {"time", num(1)}, {"dmax", num(3)}},
        {{"dmax", num(1)}, {"base", num(60)}},
        {{"split", test::flag(true)}, {"soft", num(0.5)}, {"hard", num(-0.3)}},
        {{"split", test::flag(true)},
         {"hard", num(2)},
         {"toner", text("split")},
         {"toning", num(80)}},
        {{"toner", text("gold")}, {"toning", num(70)}, {"crossover", num(20)}},
        {{"toner", text("sepia")}, {"toning", num(100)}, {"base", num(-60)}},
        {{"toner", text("selenium")}, {"toning", num(90)}, {"grade", num(4)}},
        {{"time", num(-40)}},  // every tone prints white
        {{"time", num(40)}},   // every tone prints paper black
    };
    const float lums[] = {2e-6f, 6e-5f, 1e-4f, 0.003f, 0.05f, 0.18f, 0.5f, 0.93f, 1.0f, 3.0f};
    int row = 0;
    for (const test::Params& params : settings) {
        const PaperSettings s = read_paper_settings(graph::ParamMap(params.begin(), params.end()));
        for (float y : lums) expect_print_of_curve(s, y, row);
        ++row;
    }
}

// A single pass without selenium prints from segments of the scene luminance: they follow the
// curve and the tint at every luminance, through the cap of paper white, the crossover's ramp and
// the floor of the density.
TEST(Paper, PixelsFromSegmentsFollowTheCurveEverywhere) {
    const test::Params settings[] = {
        {},
        {{"grade", num(5)}, {"time", num(-2)}, {"dmax", num(3)}},
        {{"grade", num(0)}, {"time", num(1.5)}, {"dmax", num(1)}},
        {{"toner", text("split")}, {"toning", num(60)}, {"base", num(20)}, {"grade", num(3)}},
        {{"toner", text("gold")}, {"toning", num(100)}, {"crossover", num(0)}},
        {{"toner", text("sepia")}, {"toning", num(40)}, {"crossover", num(100)}},
        {{"time", num(-40)}},
        {{"time", num(40)}},
    };
    int row = 0;
    for (const test::Params& params : settings) {
        const PaperSettings s = read_paper_settings(graph::ParamMap(params.begin(), params.end()));
        for (double y = 1.001e-6; y < 4.0; y *= 1.013)
            expect_print_of_curve(s, static_cast<float>(y), row);
        ++row;
    }
}

// The operation's rows (eight or four pixels at a time, the last group of a row padded) give each
// pixel the bits of paper_pixel, bright, dark, negative and NaN channels included.
TEST(Paper, OperationGivesEachPixelItsPrint) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.2f, 1.6f);
    RgbaImage img = RgbaImage::create(37, 5);
    for (float& v : std::span(img.data.data(), img.data.size())) v = d(rng) * d(rng) * d(rng);
    img.data[5] = NAN;
    img.data[40] = 1e-7f;
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    for (const test::Params& params :
         {test::Params{{"toner", text("split")}, {"toning", num(60)}, {"base", num(20)}},
          test::Params{{"split", test::flag(true)}, {"toner", text("gold")}, {"toning", num(50)}},
          test::Params{{"toner", text("selenium")}, {"toning", num(80)}}}) {
        const PaperSettings s = read_paper_settings(graph::ParamMap(params.begin(), params.end()));
        auto out = dispatch_op(type_node("tervix.paper", params), in_only(in));
        ASSERT_TRUE(out);
        const RgbaImage& o = **as_image(*out);
        for (std::uint64_t i = 0; i < o.pixel_count(); ++i) {
            const float* p = in->data.data() + 4 * i;
            const RgbaPixel want = paper_pixel(s, {p[0], p[1], p[2], p[3]});
            for (int c = 0; c < 4; ++c) {
                const float got = o.data[4 * i + c];
                EXPECT_TRUE(got == want[c] || (std::isnan(got) && std::isnan(want[c])))
                    << "pixel " << i << " channel " << c << ": " << got << " vs " << want[c];
            }
        }
    }
}

// ---- view transform ----

TEST(ViewTransform, ModesThroughTheDispatch) {
    // The sigmoid maps 18 % grey to 0.5 encoded, 0.214 linear, whatever the contrast.
    for (double contrast : {25.0, 100.0, 300.0}) {
        const RgbaPixel g = pixel_from_op("tervix.view_transform", {{"contrast", num(contrast)}},
                                          {0.18f, 0.18f, 0.0f, 0.5f}, 3, 2);
        EXPECT_NEAR(g[0], 0.21404114f, 1e-5f) << contrast;
        EXPECT_EQ(g[2], 0.0f);
        EXPECT_EQ(g[3], 0.5f);
    }
    // AgX: black stays black, and every output lies in [0, 1].
    const RgbaPixel black =
        pixel_from_op("tervix.view_transform", {{"mode", text("agx")}}, {0, 0, 0, 1}, 3, 2);
    expect_rgb_near(black, {0, 0, 0, 1}, 0, "agx black");
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 40.0f);
    RgbaImage img = RgbaImage::create(64, 4);
    for (float& v : std::span(img.data.data(), img.data.size())) v = d(rng);
    auto out = dispatch_op(type_node("tervix.view_transform", {{"mode", text(" AgX ")}}),
                           in_only(std::make_shared<const RgbaImage>(std::move(img))));
    ASSERT_TRUE(out);
    const RgbaImage& o = **as_image(*out);
    for (std::uint64_t i = 0; i < o.pixel_count(); ++i)
        for (int c = 0; c < 3; ++c) {
            const float v = o.data[4 * i + c];
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        }
    // Mid grey through AgX lands near the middle of the display range.
    const RgbaPixel mid = pixel_from_op("tervix.view_transform", {{"mode", text("agx")}},
                                        {0.18f, 0.18f, 0.18f, 1}, 3, 2);
    EXPECT_GT(mid[0], 0.1f);
    EXPECT_LT(mid[0], 0.3f);
    EXPECT_NEAR(mid[0], mid[1], 1e-3f);
}

// ---- chromatic adaptation ----

TEST(ChromaticAdapt, GainsOfIlluminantsAndTemperatures) {
    const ChromaticAdaptSettings d50 = chromatic_adapt_gains("d50", 6500, 1);
    EXPECT_NEAR(d50.gain_l, 0.9808f, 1e-4f);
    EXPECT_NEAR(d50.gain_m, 1.0155f, 1e-4f);
    EXPECT_NEAR(d50.gain_s, 1.3018f, 1e-4f);
    EXPECT_TRUE(chromatic_adapt_is_identity(chromatic_adapt_gains("d65", 3000, 0.4f)));
    EXPECT_TRUE(chromatic_adapt_is_identity(chromatic_adapt_gains("a", 3000, 0)));
    EXPECT_FALSE(chromatic_adapt_is_identity(chromatic_adapt_gains("custom", 6500, 1)));
    // Temperatures beyond the range act as its ends; the cubic's and the daylight locus's two
    // branches meet at their borders (the Planckian and daylight loci do not meet at 4000 K).
    const auto same = [](const ChromaticAdaptSettings& a, const ChromaticAdaptSettings& b,
                         float tol) {
        return std::fabs(a.gain_l - b.gain_l) <= tol && std::fabs(a.gain_m - b.gain_m) <= tol &&
               std::fabs(a.gain_s - b.gain_s) <= tol;
    };
    EXPECT_TRUE(same(chromatic_adapt_gains("x", 1000, 1), chromatic_adapt_gains("x", 1667, 1), 0));
    EXPECT_TRUE(
        same(chromatic_adapt_gains("x", 30000, 1), chromatic_adapt_gains("x", 25000, 1), 0));
    for (float border : {2222.0f, 7000.0f})
        EXPECT_TRUE(same(chromatic_adapt_gains("x", border - 0.5f, 1),
                         chromatic_adapt_gains("x", border, 1), 0.01f))
            << border;
    // Warm light is cooled: under illuminant A a neutral grey gains blue against red.
    const ChromaticAdaptSettings a = chromatic_adapt_gains("a", 6500, 1);
    EXPECT_GT(a.gain_s, a.gain_l);
}

TEST(ChromaticAdapt, OperationKeepsIdentitiesAndAdaptsOtherwise) {
    const SharedImage in = solid(3, 2, {0.3f, 0.2f, 0.1f, 0.5f});
    for (const test::Params& p : {test::Params{{"illuminant", text("d65")}},
                                  test::Params{{"illuminant", text("a")}, {"strength", num(0)}},
                                  test::Params{{"illuminant", text("A")}, {"strength", num(-5)}}}) {
        auto out = dispatch_op(type_node("tervix.chromatic_adapt", p), in_only(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(value_buffer(*out), in.get());
    }
    const RgbaPixel adapted = pixel_from_op("tervix.chromatic_adapt", {{"illuminant", text("a")}},
                                            {0.3f, 0.2f, 0.1f, 0.5f}, 3, 2);
    EXPECT_LT(adapted[0] / adapted[2], 3.0f);  // less red against blue than the input's 3
    EXPECT_EQ(adapted[3], 0.5f);
    // Results are not clamped.
    const RgbaPixel out_of_range = pixel_from_op(
        "tervix.chromatic_adapt", {{"illuminant", text("a")}}, {0.0f, 0.0f, 1.0f, 1}, 3, 2);
    EXPECT_GT(out_of_range[2], 1.0f);
}

// ---- colour checker ----

TEST(ColorChecker, MatrixExposureAndAmount) {
    const SharedImage in = solid(3, 2, {0.2f, 0.4f, 0.6f, 0.5f});
    for (const test::Params& p :
         {test::Params{}, test::Params{{"amount", num(-10)}, {"m00", num(2)}},
          test::Params{{"m00", text("2")}, {"exposure", test::flag(false)}}}) {
        auto out = dispatch_op(type_node("tervix.color_checker", p), in_only(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(value_buffer(*out), in.get());
    }
    struct Case {
        test::Params params;
        RgbaPixel out;
    };
    const Case cases[] = {
        {{{"m00", num(2)}, {"amount", num(50)}}, {0.3f, 0.4f, 0.6f, 0.5f}},
        {{{"exposure", num(1)}}, {0.4f, 0.8f, 1.2f, 0.5f}},
        {{{"exposure", num(1)}, {"amount", num(250)}}, {0.4f, 0.8f, 1.2f, 0.5f}},
        {{{"m01", num(-1)}, {"m11", num(-1)}}, {-0.2f, -0.4f, 0.6f, 0.5f}},
    };
    for (const Case& c : cases)
        expect_rgb_near(
            pixel_from_op("tervix.color_checker", c.params, {0.2f, 0.4f, 0.6f, 0.5f}, 3, 2), c.out,
            1e-6f, "checker");
}

}  // namespace
}  // namespace tervix::engine
