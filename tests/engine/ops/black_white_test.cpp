// Black and white through the dispatch: plain channel weights, the film model, the hue curve and
// its wrap, the far filter and its depth plane, the local colour cache, and the depth question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/band_state.h"
#include "engine/bw_film_response.h"
#include "engine/ops/black_white.h"
#include "engine/ops/color_math.h"
#include "engine/ops/eq_points.h"
#include "engine/tone_curve.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

RgbaPixel one_pixel(const Params& params, RgbaPixel in) {
    const SharedImage out =
        run_image(type_node("tervix.black_white", params), in_only(solid(5, 4, in)));
    return out->pixel(2, 1);
}

TEST(BlackWhite, WithoutParametersTheInputIsKept) {
    const SharedImage in = textured_picture(8, 6);
    auto out = dispatch_op(type_node("tervix.black_white"), in_only(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(*as_image(*out), in);
}

struct GreyCase {
    const char* name;
    Params params;
    RgbaPixel in;
    RgbaPixel want;
};

void PrintTo(const GreyCase& c, std::ostream* os) {
    *os << c.name;
}

class BlackWhiteGrey : public ::testing::TestWithParam<GreyCase> {};

TEST_P(BlackWhiteGrey, MixesTheGreyOverThePicture) {
    const GreyCase& c = GetParam();
    const RgbaPixel got = one_pixel(c.params, c.in);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-6f) << k;
}

constexpr float kGrey = 0.3f * 0.5f + 0.59f * 0.25f + 0.11f * 0.125f;

const GreyCase kGreyCases[] = {
    {"amount_100_weights_30_59_11",
     {{"amount", num(100)}},
     {0.5f, 0.25f, 0.125f, 0.6f},
     {kGrey, kGrey, kGrey, 0.6f}},
    {"amount_250_acts_as_100",
     {{"amount", num(250)}},
     {0.5f, 0.25f, 0.125f, 1.0f},
     {kGrey, kGrey, kGrey, 1.0f}},
    {"amount_50_mixes_half",
     {{"amount", num(50)}},
     {0.5f, 0.25f, 0.125f, 1.0f},
     {(0.5f + kGrey) / 2, (0.25f + kGrey) / 2, (0.125f + kGrey) / 2, 1.0f}},
    {"red_only_copies_red",
     {{"amount", num(100)}, {"red", num(100)}, {"green", num(0)}, {"blue", num(0)}},
     {0.5f, 0.25f, 0.125f, 1.0f},
     {0.5f, 0.5f, 0.5f, 1.0f}},
    {"a_negative_grey_is_raised_to_0",
     {{"amount", num(100)}},
     {-0.5f, -0.25f, 0.1f, 1.0f},
     {0.0f, 0.0f, 0.0f, 1.0f}},
    {"unknown_filter_and_film_use_the_weights",
     {{"amount", num(100)}, {"filter", text("W25")}, {"film", text("kodachrome")}},
     {0.5f, 0.25f, 0.125f, 1.0f},
     {kGrey, kGrey, kGrey, 1.0f}},
};

INSTANTIATE_TEST_SUITE_P(Pixels, BlackWhiteGrey, ::testing::ValuesIn(kGreyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlackWhite, FilmAndFilterGiveTheModelsGrey) {
    const RgbaPixel in{0.7f, 0.3f, 0.1f, 1.0f};
    const auto model = build_bw_spectral_model("w25", "hp5", {});
    const float want = bw_pixel_value(*model, in[0], in[1], in[2]);
    const RgbaPixel got =
        one_pixel({{"amount", num(100)}, {"filter", text("w25")}, {"film", text("hp5")}}, in);
    EXPECT_NEAR(got[0], want, 1e-6f);
    EXPECT_NEAR(got[2], want, 1e-6f);
    EXPECT_GT(want, 0.3f * in[0] + 0.59f * in[1] + 0.11f * in[2]);  // a red filter lightens red
}

// A saturated colour of a hue between 270 and 360 degrees, on a flat picture whose local colour
// is its own.
const RgbaPixel kMagentaRed{0.8f, 0.1f, 0.35f, 1.0f};

float hue_of(const RgbaPixel& p) {
    const color::Lab lab = color::oklab_from_linear(p[0], p[1], p[2]);
    return oklab_hue_degrees(lab.a, lab.b);
}

TEST(BlackWhite, AHueCurvePointAt0DegreesActsAt360) {
    ASSERT_GT(hue_of(kMagentaRed), 270.0f);
    const Params plain{{"amount", num(100)}};
    const auto with_curve = [&](const char* points) {
        Params p = plain;
        p.push_back({"hue_curve", text(points)});
        return one_pixel(p, kMagentaRed)[0];
    };
    const float grey = one_pixel(plain, kMagentaRed)[0];
    // Beyond its last point an unwrapped curve would be flat at 0 there.
    const float at_0 = with_curve(R"([{"x":0,"y":1},{"x":90,"y":0},{"x":180,"y":0}])");
    const float at_360 = with_curve(R"([{"x":90,"y":0},{"x":180,"y":0},{"x":360,"y":1}])");
    EXPECT_GT(at_0, grey * 1.1f);
    EXPECT_EQ(at_0, at_360);
}

TEST(BlackWhite, HueCurveThatCannotActLeavesTheGrey) {
    const Params plain{{"amount", num(100)}};
    const float grey = one_pixel(plain, kMagentaRed)[0];
    const auto with = [&](Params extra) {
        Params p = plain;
        p.insert(p.end(), extra.begin(), extra.end());
        return one_pixel(p, kMagentaRed)[0];
    };
    EXPECT_EQ(with({{"hue_curve", text(R"([{"x":300,"y":1}])")}}), grey);
    EXPECT_EQ(with({{"hue_curve", text(R"([{"x":0,"y":0},{"x":300,"y":0}])")}}), grey);
    EXPECT_EQ(with({{"hue_curve", text(R"([{"x":0,"y":1},{"x":300,"y":1}])")},
                    {"hue_curve_on", flag(false)}}),
              grey);
    EXPECT_EQ(
        with({{"hue_curve", text(R"([{"x":0,"y":1},{"x":300,"y":1}])")}, {"hue_curve_on", num(0)}}),
        grey);
    EXPECT_NE(with({{"hue_curve", text(R"([{"x":0,"y":1},{"x":300,"y":1}])")},
                    {"hue_curve_on", text("no")}}),
              grey);
}

TEST(BlackWhite, GreyPixelsGetNoHueBrightening) {
    const RgbaPixel grey_pixel{0.4f, 0.4f, 0.4f, 1.0f};
    const Params curve{{"amount", num(100)},
                       {"hue_curve", text(R"([{"x":0,"y":2},{"x":300,"y":2}])")}};
    EXPECT_NEAR(one_pixel(curve, grey_pixel)[0], 0.4f, 1e-6f);
}

// Between the grey threshold and full colour the hue term fades in along a smoothstep of the
// relative chroma over a ramp of 0.04: a flat +1 stop curve lifts the grey by
// 2^smoothstep((chroma - 0.006) / 0.04), checked at chromas inside the ramp and past it.
TEST(BlackWhite, TheHueTermFadesInOverTheChromaRamp) {
    const Params curve{{"amount", num(100)},
                       {"hue_curve", text(R"([{"x":0,"y":1},{"x":300,"y":1}])")}};
    const RgbaPixel kTints[] = {
        {0.41f, 0.4f, 0.39f, 1.0f},  // just above the threshold
        {0.43f, 0.4f, 0.37f, 1.0f},  // about the ramp's middle
        {0.45f, 0.4f, 0.35f, 1.0f},  // near its top
        {0.6f, 0.4f, 0.2f, 1.0f},    // past it: the full stop
    };
    int inside_ramp = 0;
    for (const RgbaPixel& in : kTints) {
        const color::Lab lab = color::oklab_from_linear(in[0], in[1], in[2]);
        const float chroma = relative_chroma(lab.l, lab.a, lab.b);
        const float t = std::clamp((chroma - 0.006f) / 0.04f, 0.0f, 1.0f);
        if (t > 0.05f && t < 0.95f) ++inside_ramp;
        const float gate = t * t * (3.0f - 2.0f * t);
        const float grey = 0.3f * in[0] + 0.59f * in[1] + 0.11f * in[2];
        EXPECT_NEAR(one_pixel(curve, in)[0], grey * std::exp2(gate), 2e-5f) << "chroma " << chroma;
    }
    EXPECT_GE(inside_ramp, 2);
}

TEST(BlackWhite, FarFilterNeedsADepthPlaneAndAnotherFilter) {
    const SharedImage in = textured_picture(30, 20);
    const Params near{{"amount", num(100)}, {"filter", text("w8")}, {"film", text("hp5")}};
    const SharedImage alone = run_image(type_node("tervix.black_white", near), in_only(in));
    // The same filter, or no depth plane: the far filter is not used.
    Params same = near;
    same.push_back({"far_filter", text("w8")});
    Params other = near;
    other.push_back({"far_filter", text("w47")});
    const SharedImage depth = solid(7, 5, {1.0f, 0.0f, 0.0f, 1.0f});
    GatheredInputs with_depth = in_only(in);
    with_depth.push_back({"raster", image_value(depth)});
    for (const auto& [params, inputs] :
         {std::pair{same, with_depth}, std::pair{other, in_only(in)}}) {
        const SharedImage out = run_image(type_node("tervix.black_white", params), inputs);
        EXPECT_EQ(std::vector<float>(out->data.begin(), out->data.end()),
                  std::vector<float>(alone->data.begin(), alone->data.end()));
    }
    // With depth 1 everywhere the far filter takes over entirely (the default depth curve).
    Params far_only = near;
    far_only[1].second = text("w47");
    const SharedImage far = run_image(type_node("tervix.black_white", far_only), in_only(in));
    const SharedImage mixed = run_image(type_node("tervix.black_white", other), with_depth);
    for (std::uint64_t i = 0; i < in->pixel_count(); ++i)
        EXPECT_NEAR(mixed->data[4 * i], far->data[4 * i], 1e-6f) << i;
}

TEST(BlackWhite, NeedsDepthForAFarFilterOfItsOwn) {
    const auto params = [](double amount, const char* filter, const char* far) {
        graph::ParamMap p{{"amount", graph::ParamValue::Number(amount)}};
        if (filter) p.insert_or_assign("filter", graph::ParamValue::Text(filter));
        if (far) p.insert_or_assign("far_filter", graph::ParamValue::Text(far));
        return p;
    };
    EXPECT_TRUE(black_white_needs_depth(params(50, "w25", "r72")));
    EXPECT_TRUE(black_white_needs_depth(params(50, nullptr, "r72")));
    EXPECT_FALSE(black_white_needs_depth(params(50, "w25", "w25")));
    EXPECT_FALSE(black_white_needs_depth(params(0, "w25", "r72")));
    EXPECT_FALSE(black_white_needs_depth(params(50, "w25", "")));
    EXPECT_FALSE(black_white_needs_depth(params(50, "w25", nullptr)));
}

TEST(BlackWhite, InterpolationModeFallsBackToTheNodes) {
    graph::Node n = type_node("tervix.black_white", {{"eq_interp", text("linear")}});
    EXPECT_EQ(interp_param_or_eq_interp(n, "ir_interp"), "linear");
    n.params.insert_or_assign("ir_interp", graph::ParamValue::Text("smooth"));
    EXPECT_EQ(interp_param_or_eq_interp(n, "ir_interp"), "smooth");
    n.params.erase("eq_interp");
    EXPECT_EQ(interp_param_or_eq_interp(n, "depth_interp"), "");
}

// The local colour is computed once per picture and shared by later renders; a third picture
// pushes out the one used least recently.
TEST(BlackWhite, LocalColourIsCachedPerPicture) {
    clear_local_color_cache();
    const graph::Node node = type_node(
        "tervix.black_white",
        {{"amount", num(100)}, {"hue_curve", text(R"([{"x":0,"y":1},{"x":200,"y":-1}])")}});
    const SharedImage a = textured_picture(40, 30, 1), b = textured_picture(40, 30, 2),
                      c = textured_picture(40, 30, 3);
    const auto computed_by = [&](const SharedImage& img) {
        const std::uint64_t before = local_color_planes_computed();
        run_image(node, in_only(img));
        return local_color_planes_computed() - before;
    };
    EXPECT_EQ(computed_by(a), 1u);
    EXPECT_EQ(computed_by(a), 0u);
    EXPECT_EQ(computed_by(b), 1u);
    EXPECT_EQ(computed_by(a), 0u);  // renews a
    EXPECT_EQ(computed_by(c), 1u);  // pushes out b
    EXPECT_EQ(computed_by(a), 0u);
    EXPECT_EQ(computed_by(b), 1u);
    // A copy of a picture is another picture, even with the same pixels.
    EXPECT_EQ(computed_by(std::make_shared<const RgbaImage>(a->clone())), 1u);
    // So is a share of one picture under another picture's owner, and its grey is its own.
    EXPECT_EQ(computed_by(a), 1u);  // the copy pushed a out
    const SharedImage c_under_a(a, c.get());
    EXPECT_EQ(computed_by(c_under_a), 1u);
    const SharedImage shared_grey = run_image(node, in_only(c_under_a));
    const SharedImage own_grey = run_image(node, in_only(c));
    ASSERT_EQ(shared_grey->data.size(), own_grey->data.size());
    EXPECT_TRUE(std::equal(shared_grey->data.begin(), shared_grey->data.end(),
                           own_grey->data.begin()));
    // Inside a band the cache is neither read nor filled.
    BandFrameGuard band(BandFrame{40, 30, 0, 30, false, false});
    EXPECT_EQ(computed_by(a), 1u);
    EXPECT_EQ(computed_by(a), 1u);
}

TEST(BlackWhite, LocalColourOfADroppedPictureIsNotReused) {
    clear_local_color_cache();
    const graph::Node node =
        type_node("tervix.black_white",
                  {{"amount", num(100)}, {"filter", text("r72")}, {"film", text("hie")}});
    SharedImage a = textured_picture(16, 16, 5);
    run_image(node, in_only(a));
    a.reset();
    const std::uint64_t before = local_color_planes_computed();
    run_image(node, in_only(textured_picture(16, 16, 5)));
    EXPECT_EQ(local_color_planes_computed() - before, 1u);
}

// The local colour is computed over lanes of pixels (cube roots and atan2 within two ulp of the C
// library's, the chroma's length as a square root): on flat colours all round the hue circle, at
// widths that leave partial groups, the infrared grey matches the one-pixel model's of the
// colour's own Oklab hue and chroma to within 2e-6 of its value.
TEST(BlackWhite, InfraredGreyOfTheLocalColourMatchesTheOnePixelModel) {
    const Params ir{{"amount", num(100)}, {"filter", text("r72")}, {"film", text("hie")}};
    const auto model =
        build_bw_spectral_model("r72", "hie", ir_hue_curve(2.4f, -2.5f, -0.8f, 0.6f));
    ASSERT_TRUE(model);
    const RgbaPixel kColours[] = {
        {0.1f, 0.35f, 0.05f, 1}, {0.15f, 0.3f, 0.7f, 1},   {0.8f, 0.1f, 0.35f, 1},
        {0.6f, 0.4f, 0.2f, 1},   {0.3f, 0.3f, 0.31f, 1},   {0.05f, 0.6f, 0.55f, 1},
        {0.9f, 0.8f, 0.1f, 1},   {0.02f, 0.01f, 0.04f, 1}, {1.4f, 0.2f, 0.9f, 1},
        {0.4f, 0.25f, 0.2f, 1},  {-0.05f, 0.3f, 0.6f, 1},
    };
    for (const RgbaPixel& c : kColours) {
        const float want = bw_pixel_value(*model, c[0], c[1], c[2]);
        for (const std::uint64_t width : {3u, 13u}) {
            const SharedImage out =
                run_image(type_node("tervix.black_white", ir), in_only(solid(width, 3, c)));
            for (std::uint64_t x = 0; x < width; ++x)
                EXPECT_NEAR(out->pixel(x, 1)[0], want, 2e-6f * std::fmax(want, 1.0f))
                    << c[0] << " " << c[1] << " " << c[2] << " at x " << x;
        }
    }
}

// The full path runs over lanes (its curves with the one-value evaluator's bits, std::exp2 as
// vmath::exp2 within 1 ulp): on flat colours all round the hue circle and in every order of the
// channels, at widths that leave partial lane groups and with a handle that makes a Bezier
// segment, the grey of channel weights, of a visible film and of an infrared one matches the
// one-pixel model and curve of the colour's own Oklab hue and chroma to within 1e-5 of it.
TEST(BlackWhite, HueCurvesOverRowsMatchTheOnePixelCurves) {
    constexpr char kCurve[] =
        R"([{"x":20,"y":0.6},{"x":95,"y":-0.4,"r":[25,0.5]},{"x":170,"y":1.5},)"
        R"({"x":240,"y":-1.2},{"x":330,"y":0.3}])";
    const std::vector<BezierKnot> knots =
        knots_from_eq_points(wrap_hue_points(parse_curve_points_sorted(kCurve), 360.0f));
    const auto ir_model =
        build_bw_spectral_model("r72", "hie", ir_hue_curve(2.4f, -2.5f, -0.8f, 0.6f));
    ASSERT_TRUE(ir_model);
    const auto film_model =
        build_bw_spectral_model("w25", "hp5", ir_hue_curve(2.4f, -2.5f, -0.8f, 0.6f));
    ASSERT_TRUE(film_model);
    struct Setting {
        const char* name;
        Params params;
        const BwSpectralModel* model;
    };
    const Setting kSettings[] = {
        {"weights", {{"amount", num(100)}, {"hue_curve", text(kCurve)}}, nullptr},
        {"infrared",
         {{"amount", num(100)},
          {"filter", text("r72")},
          {"film", text("hie")},
          {"hue_curve", text(kCurve)}},
         &*ir_model},
        {"film",
         {{"amount", num(100)},
          {"filter", text("w25")},
          {"film", text("hp5")},
          {"hue_curve", text(kCurve)}},
         &*film_model},
    };
    const RgbaPixel kColours[] = {
        {0.1f, 0.35f, 0.05f, 1}, {0.15f, 0.3f, 0.7f, 1},  {0.8f, 0.1f, 0.35f, 1},
        {0.6f, 0.4f, 0.2f, 1},   {0.05f, 0.6f, 0.55f, 1}, {0.9f, 0.8f, 0.1f, 1},
        {1.4f, 0.2f, 0.9f, 1},   {0.4f, 0.25f, 0.2f, 1},  {0.7f, 0.45f, 0.1f, 1},
        {0.2f, 0.5f, 0.3f, 1},   {0.3f, 0.1f, 0.6f, 1},   {0.5f, 0.2f, 0.9f, 1},
    };
    for (const Setting& setting : kSettings) {
        for (const RgbaPixel& c : kColours) {
            const color::Lab lab = color::oklab_from_linear(c[0], c[1], c[2]);
            const float hue = oklab_hue_degrees(lab.a, lab.b);
            const float chroma = relative_chroma(lab.l, lab.a, lab.b);
            const float u = setting.model ? bw_pixel_value(*setting.model, c[0], c[1], c[2])
                                          : 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
            const float t = std::clamp((chroma - 0.006f) / 0.04f, 0.0f, 1.0f);
            const float gate = t * t * (3.0f - 2.0f * t);
            const float want =
                u * std::exp2(gate * std::clamp(curve_value_at(knots, hue), -2.0f, 2.0f));
            for (const std::uint64_t width : {3u, 13u, 21u}) {
                const SharedImage out = run_image(type_node("tervix.black_white", setting.params),
                                                  in_only(solid(width, 3, c)));
                for (std::uint64_t x = 0; x < width; ++x)
                    EXPECT_NEAR(out->pixel(x, 1)[0], want, 1e-5f * std::fmax(want, 1.0f))
                        << setting.name << " hue " << hue << " at x " << x << " of " << width;
            }
        }
    }
}

TEST(BlackWhite, InfraredFilmBrightensFoliageAndDarkensSky) {
    const Params ir{{"amount", num(100)}, {"filter", text("r72")}, {"film", text("hie")}};
    const RgbaPixel foliage{0.1f, 0.35f, 0.05f, 1.0f};
    const RgbaPixel sky{0.15f, 0.3f, 0.7f, 1.0f};
    const float y_foliage = static_cast<float>(luma_of(foliage));
    const float y_sky = static_cast<float>(luma_of(sky));
    EXPECT_GT(one_pixel(ir, foliage)[0] / y_foliage, 2.0f * one_pixel(ir, sky)[0] / y_sky);
}

}  // namespace
}  // namespace tervix::engine::test
