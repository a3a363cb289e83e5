// Recolour, colour grade and gamut map through the dispatch, and the recolour's readers, guard
// ramp, spread table and neutral-guard histogram.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ops/color_math.h"
#include "engine/ops/eq_points.h"
#include "engine/recolor.h"
#include "engine/tone_curve.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::in_only;
using test::num;
using test::pixel_from_op;
using test::solid;
using test::text;
using test::type_node;

// A pixel of the given Oklab colour.
RgbaPixel from_oklab(float l, float a, float b, float alpha = 1.0f) {
    const color::Rgb c = color::linear_from_oklab(l, a, b);
    return {c.r, c.g, c.b, alpha};
}

color::Lab oklab(const RgbaPixel& p) {
    return color::oklab_from_linear(p[0], p[1], p[2]);
}
float chroma(const RgbaPixel& p) {
    const color::Lab c = oklab(p);
    return std::hypot(c.a, c.b);
}
float hue_deg(const RgbaPixel& p) {
    const color::Lab c = oklab(p);
    return std::atan2(c.b, c.a) * 57.29578f;
}

// ---- identities ----

TEST(ColourOps, SettingsThatChangeNothingShareTheInput) {
    struct Case {
        std::string_view type;
        test::Params params;
    };
    const Case cases[] = {
        {"tervix.color_grade", {}},
        {"tervix.color_grade", {{"band_center", num(200)}}},
        {"tervix.color_grade", {{"curves", text(R"({"hue":[{"x":10,"y":0},{"x":90,"y":0}]})")}}},
        {"tervix.color_grade", {{"curves", text("not json")}}},
        {"tervix.gamut_map", {{"amount", num(0)}}},
        {"tervix.gamut_map", {{"amount", num(-20)}}},
        {"tervix.recolor", {}},
        {"tervix.recolor", {{"curves", text(R"({"mask_sat":[{"x":0,"y":50},{"x":100,"y":50}]})")}}},
        {"tervix.recolor", {{"curves", text(R"({"depth_lum":[{"x":0,"y":1},{"x":100,"y":1}]})")}}},
        {"tervix.recolor", {{"curves", text(R"({"hue_hue":[{"x":0,"y":20}]})")}}},
        {"tervix.recolor", {{"pairs", text(R"([{"a":{"h":0},"b":{"h":90}}])")}}},
    };
    const SharedImage in = solid(3, 2, {0.3f, 0.2f, 0.1f, 0.5f});
    for (const Case& c : cases) {
        auto out = dispatch_op(type_node(c.type, c.params), in_only(in));
        ASSERT_TRUE(out) << c.type;
        EXPECT_EQ(value_buffer(*out), in.get()) << c.type;
    }
    // A mask on "in" is the input reader's error.
    auto wrong = dispatch_op(
        type_node("tervix.recolor", {{"pairs", text(R"([{"a":{},"b":{},"sep":50}])")}}),
        {{"in", test::mask_value(std::make_shared<const MaskPlane>(MaskPlane::create(2, 2)))}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, EngineError::Kind::WrongValueType);
}

// ---- gamut map and colour grade ----

TEST(ColourOps, GamutMapFoldsNegativeChannelsTowardsLuminance) {
    struct Case {
        double amount;
        RgbaPixel in, out;
    };
    const Case cases[] = {
        {100, {-0.1f, 0.5f, 0.5f, 0.4f}, {0.0f, 0.473f, 0.473f, 0.4f}},
        {50, {-0.1f, 0.5f, 0.5f, 0.4f}, {-0.05f, 0.4865f, 0.4865f, 0.4f}},
        {100, {0.2f, 0.5f, 0.9f, 1.0f}, {0.2f, 0.5f, 0.9f, 1.0f}},
        {100, {-0.5f, 0.0f, 0.1f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {250, {-0.1f, 0.5f, 0.5f, 1.0f}, {0.0f, 0.473f, 0.473f, 1.0f}},
    };
    for (const Case& c : cases) {
        const RgbaPixel out = pixel_from_op("tervix.gamut_map", {{"amount", num(c.amount)}}, c.in);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], c.out[k], 5e-4) << c.amount << " " << k;
    }
}

TEST(ColourOps, ColorGradeChromaHueAndExposure) {
    const RgbaPixel red = from_oklab(0.6f, 0.15f, 0.0f, 0.7f);
    // Vibrance 100 lifts a chroma of 0.15 by half; a chroma of 0.3 stays.
    EXPECT_NEAR(chroma(pixel_from_op("tervix.color_grade", {{"vibrance", num(100)}}, red)), 0.225f,
                2e-4f);
    const RgbaPixel strong{4.0f, 0.1f, 0.1f, 1.0f};  // chroma above 0.3, every channel positive
    ASSERT_GT(chroma(strong), 0.3f);
    const RgbaPixel kept_strong =
        pixel_from_op("tervix.color_grade", {{"vibrance", num(100)}}, strong);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(kept_strong[k], strong[k], 2e-5f * (1 + strong[k]));
    // Uniformity 100 puts every chromatic hue on the band centre.
    for (double centre : {30.0, 200.0}) {
        const RgbaPixel out = pixel_from_op(
            "tervix.color_grade", {{"uniformity", num(100)}, {"band_center", num(centre)}},
            from_oklab(0.7f, 0.05f, 0.08f));
        float h = hue_deg(out);
        if (h < 0) h += 360.0f;
        EXPECT_NEAR(h, centre, 0.05) << centre;
    }
    // Saturation -100 (and below) gives the grey of the Oklab lightness.
    for (double s : {-100.0, -150.0}) {
        const RgbaPixel grey = pixel_from_op("tervix.color_grade", {{"saturation", num(s)}}, red);
        EXPECT_NEAR(chroma(grey), 0.0f, 1e-5f);
        EXPECT_NEAR(oklab(grey).l, 0.6f, 1e-5f);
    }
    // Exposure 1 doubles through the Oklab round trip; alpha is kept.
    const RgbaPixel doubled = pixel_from_op("tervix.color_grade", {{"exposure", num(1)}}, red);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(doubled[k], 2.0f * red[k], 2e-5f);
    EXPECT_EQ(doubled[3], 0.7f);
    // A neutral pixel keeps its colour under hue shift, vibrance, uniformity and curves.
    const RgbaPixel grey{0.3f, 0.3f, 0.3f, 1.0f};
    const RgbaPixel kept =
        pixel_from_op("tervix.color_grade",
                      {{"hue_shift", num(90)},
                       {"vibrance", num(50)},
                       {"uniformity", num(60)},
                       {"curves", text(R"({"sat":[{"x":0,"y":80},{"x":300,"y":80}]})")}},
                      grey);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(kept[k], 0.3f, 1e-5f);
    // A hue curve of +30 degrees everywhere turns a strong colour by 30 degrees.
    const RgbaPixel turned = pixel_from_op(
        "tervix.color_grade", {{"curves", text(R"({"hue":[{"x":0,"y":30},{"x":360,"y":30}]})")}},
        from_oklab(0.7f, 0.1f, 0.0f));
    EXPECT_NEAR(hue_deg(turned), 30.0f, 0.05f);
}

// ---- recolour readers ----

TEST(RecolorReaders, PairsSurfacesAndCurves) {
    const auto pairs = parse_recolor_pairs(
        R"([{"a":{"h":-30,"ev":1},"b":{"h":725},"width":1,"sat":-250},
            {"a":1},
            {"a":1,"b":2,"width":200,"sep":40,"lum":"x"},
            {"a":{"h":10},"b":{"h":20},"sep":10}])");
    ASSERT_EQ(pairs.size(), 2u);  // the first three entries, the second lacking "b"
    EXPECT_EQ(pairs[0].a_hue, 330.0f);
    EXPECT_EQ(pairs[0].b_hue, 5.0f);
    EXPECT_EQ(pairs[0].a_ev, 1.0f);
    EXPECT_EQ(pairs[0].width, 5.0f);
    EXPECT_EQ(pairs[0].sat, -1.0f);
    EXPECT_EQ(pairs[1].a_hue, 0.0f);
    EXPECT_EQ(pairs[1].width, 90.0f);
    EXPECT_FLOAT_EQ(pairs[1].sep, 0.4f);
    EXPECT_EQ(pairs[1].lum, 0.0f);
    // Five readable entries give the first three.
    const auto five = parse_recolor_pairs(
        R"([{"a":{"h":1},"b":{},"sep":1},{"a":{"h":2},"b":{},"sep":1},{"a":{"h":3},"b":{},"sep":1},
            {"a":{"h":4},"b":{},"sep":1},{"a":{"h":5},"b":{},"sep":1}])");
    ASSERT_EQ(five.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(five[k].a_hue, static_cast<float>(k + 1));
    // A fourth entry never acts, even when it is the only one with an amount.
    EXPECT_FALSE(recolor_pairs_active(
        R"([{"a":{},"b":{}},{"a":{},"b":{}},{"a":{},"b":{}},{"a":{},"b":{},"sep":50}])"));
    EXPECT_TRUE(parse_recolor_pairs("{}").empty());
    EXPECT_TRUE(parse_recolor_pairs("[").empty());
    EXPECT_FALSE(recolor_pairs_active(R"([{"a":{},"b":{},"width":40}])"));
    EXPECT_TRUE(recolor_pairs_active(R"([{"a":{},"b":{},"lum":-5}])"));

    std::string grid = "[";
    for (int k = 0; k < 5; ++k) {
        grid += k ? ",[" : "[";
        for (int j = 0; j < 12; ++j) grid += (j ? "," : "") + std::to_string(j * 10 + k);
        grid += "]";
    }
    grid += "]";
    const auto surfaces = read_recolor_surfaces(
        R"({"huelum_sat":)" + grid + R"(,"huelum_hue":[[1,2,3,4,5,6,7,8,9,10,11]],)" +
        R"("huelum_lum":[[0,0,0,0,0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0,0,0,0,0],)" +
        R"([0,0,0,0,0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0,0,0,0,0]]})");
    ASSERT_TRUE(surfaces[kSat]);
    EXPECT_FALSE(surfaces[kHue]);
    EXPECT_FALSE(surfaces[kLum]);
    const RecolorSurface& s = *surfaces[kSat];
    EXPECT_FLOAT_EQ(surface_value_at(s, 15, -6, -100, 100, 1), 5.0f);    // between 0 and 30
    EXPECT_FLOAT_EQ(surface_value_at(s, 345, -6, -100, 100, 1), 55.0f);  // 330 and 0
    EXPECT_FLOAT_EQ(surface_value_at(s, 30, 5, -100, 100, 1), 14.0f);    // last row only
    EXPECT_FLOAT_EQ(surface_value_at(s, 30, -10, -100, 100, 0.5f), 5.0f);
    EXPECT_FLOAT_EQ(surface_value_at(s, 330, 3, -100, 10, 1), 10.0f);  // clamped
    EXPECT_TRUE(recolor_curves_active("", R"({"huelum_sat":)" + grid + "}"));

    const RecolorCurveBank bank = read_recolor_curves(
        R"({"hue_sat":[{"x":200,"y":1},{"x":100,"y":-3}],"lum_vib":[{"x":0,"y":0.0000001},)"
        R"({"x":1,"y":0}],"hue_hue":[{"x":3,"y":9}],"around_pastel":"bad"})");
    ASSERT_EQ(bank[kAxisHue].curves[kSat].size(), 2u);
    EXPECT_EQ(bank[kAxisHue].curves[kSat][0].x, 100.0f);  // sorted by x
    EXPECT_TRUE(bank[kAxisHue].is_active());
    EXPECT_FALSE(bank[kAxisLum].is_active());
    EXPECT_TRUE(bank[kAxisAround].curves[kPastel].empty());
    EXPECT_FALSE(recolor_curves_active(R"({"hue_hue":[{"x":3,"y":9}]})", ""));
    EXPECT_FALSE(recolor_curves_active("", ""));

    const EqPoint two[] = {{10.0f, 1.0f, {}, {}}, {350.0f, 2.0f, {}, {}}};
    const auto wrapped = wrap_hue_points(two, 360.0f);
    ASSERT_EQ(wrapped.size(), 6u);
    const float xs[] = {-350, -10, 10, 350, 370, 710};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(wrapped[i].x, xs[i]);
    // A single point stays single (its handles would otherwise bend the wrapped copies), so on an
    // axis it is still a curve of fewer than two points.
    const EqPoint one[] = {{100.0f, 40.0f, std::nullopt, PointF{30.0f, 20.0f}}};
    const auto kept = wrap_hue_points(one, 360.0f);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].x, 100.0f);
    EXPECT_TRUE(wrap_hue_points(std::span<const EqPoint>{}, 360.0f).empty());
}

TEST(RecolorReaders, RasterRowsResampleWithHalfPixelCentres) {
    // A column of three values read on 47 rows: row 23 sits exactly on the middle source row
    // ((23 + 0.5) 3 / 47 - 0.5 = 1), so it is that row's value itself, not the blend of the rows
    // either side of it.
    const std::vector<float> column = {0.7f, 0.1f, 0.3f};
    float out[2] = {};
    resample_raster_row(column, 1, 3, 2, 47, 23, out);
    EXPECT_EQ(out[0], 0.1f);
    EXPECT_EQ(out[1], 0.1f);
    // A 1 x 1 plane gives its value everywhere, clamped to [0, 1].
    const std::vector<float> bright = {1.5f};
    float row[3] = {};
    resample_raster_row(bright, 1, 1, 3, 5, 4, row);
    EXPECT_EQ(row[0], 1.0f);
    EXPECT_EQ(row[2], 1.0f);
    // Half-pixel centres across: a 2-column plane on 4 columns reads 1/4 and 3/4 of the way.
    const std::vector<float> ramp = {0.0f, 1.0f};
    float wide[4] = {};
    resample_raster_row(ramp, 2, 1, 4, 1, 0, wide);
    EXPECT_EQ(wide[0], 0.0f);
    EXPECT_EQ(wide[1], 0.25f);
    EXPECT_EQ(wide[2], 0.75f);
    EXPECT_EQ(wide[3], 1.0f);
}

TEST(RecolorReaders, GuardRampAndSpreadTable) {
    struct Case {
        float g, c, w;
    };
    for (const Case& c :
         {Case{0, 0, 0}, Case{0, 0.005f, 1}, Case{0, 0.0025f, 0.5f}, Case{100, 0.1f, 0},
          Case{100, 0.5f, 1}, Case{100, 0.3f, 0.5f}, Case{10, 0.01f, 0}, Case{10, 0.05f, 1}})
        EXPECT_NEAR(recolor_guard_weight(c.g, c.c), c.w, 1e-6) << c.g << " " << c.c;

    const EqPoint flat[] = {{0, 10, {}, {}}, {360, 10, {}, {}}};
    const auto knots = knots_from_eq_points(wrap_hue_points(flat, 360.0f));
    const auto table = hue_spread_table(knots);
    for (float v : table) EXPECT_NEAR(v, 0.0f, 1e-5f);  // a constant spreads nothing
    const EqPoint bump[] = {{0, 0, {}, {}}, {90, 60, {}, {}}, {180, 0, {}, {}}, {360, 0, {}, {}}};
    const auto spread = hue_spread_table(knots_from_eq_points(bump));
    EXPECT_NEAR(spread[360], 0.0f, 1e-3f);
    EXPECT_GT(spread[90], 0.0f);
}

// ---- recolour rendering ----

TEST(Recolor, PairPushesHuesApart) {
    // a at 0, b at 20, width 30, sep 1, for a pixel at hue 0 with full guard weight: -22.5.
    const RgbaPixel in = from_oklab(0.6f, 0.1f, 0.0f, 0.3f);
    const RgbaPixel out =
        pixel_from_op("tervix.recolor",
                      {{"pairs", text(R"([{"a":{"h":0},"b":{"h":20},"width":30,"sep":100}])")},
                       {"neutral_guard", num(0)},
                       {"smoothing", num(0)}},
                      in);
    EXPECT_NEAR(hue_deg(out), -22.5f, 0.02f);
    EXPECT_NEAR(chroma(out), 0.1f, 1e-4f);
    EXPECT_EQ(out[3], 0.3f);
}

TEST(Recolor, AxesGuardAndRebuild) {
    const RgbaPixel colour = from_oklab(0.6f, 0.08f, 0.05f);
    const RgbaPixel grey{0.2f, 0.2f, 0.2f, 1.0f};
    const std::string hue_lum = R"({"hue_lum":[{"x":0,"y":1},{"x":360,"y":1}]})";
    const std::string sat_lum = R"({"sat_lum":[{"x":0,"y":1},{"x":100,"y":1}]})";
    // The hue axis acts on a colour and leaves a grey alone; the sat axis acts on both.
    for (const auto& [curves, on_grey] : {std::pair{hue_lum, false}, std::pair{sat_lum, true}}) {
        const RgbaPixel c = pixel_from_op(
            "tervix.recolor", {{"curves", text(curves)}, {"smoothing", num(0)}}, colour);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], 2.0f * colour[k], 2e-5f) << curves;
        const RgbaPixel g = pixel_from_op("tervix.recolor",
                                          {{"curves", text(curves)}, {"smoothing", num(0)}}, grey);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], on_grey ? 0.4f : 0.2f, 2e-5f) << curves;
    }
    // A curve of one point contributes nothing, even on an axis another curve makes active.
    const RgbaPixel single = pixel_from_op(
        "tervix.recolor",
        {{"curves",
          text(R"({"hue_lum":[{"x":0,"y":1},{"x":360,"y":1}],"hue_sat":[{"x":40,"y":80}]})")},
         {"smoothing", num(0)}},
        colour);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(single[k], 2.0f * colour[k], 2e-5f);
    // lum above 2 gives the gain 4 exactly; a pastel of 1 lifts L to 1 / cbrt(G) with no chroma.
    const RgbaPixel four =
        pixel_from_op("tervix.recolor",
                      {{"curves", text(R"({"lum_lum":[{"x":-8,"y":5},{"x":6,"y":5}]})")}}, grey);
    EXPECT_NEAR(four[0], 0.8f, 2e-5f);
    const RgbaPixel pastel = pixel_from_op(
        "tervix.recolor",
        {{"curves", text(R"({"sat_pastel":[{"x":0,"y":100},{"x":100,"y":100}]})")}}, colour);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pastel[k], 1.0f, 2e-5f);
    // A "by" mask drives the mask axis; a depth plane the depth axis.
    const graph::Node by_node = type_node(
        "tervix.recolor", {{"curves", text(R"({"mask_lum":[{"x":0,"y":0},{"x":100,"y":1}]})")}});
    auto half = std::make_shared<MaskPlane>(MaskPlane::create(2, 2));
    for (float& v : half->values()) v = 0.5f;
    auto by = dispatch_op(
        by_node, {{"in", test::image_value(solid(4, 4, grey))}, {"by", test::mask_value(half)}});
    ASSERT_TRUE(by);
    EXPECT_NEAR((*as_image(*by))->pixel(3, 3)[0], 0.2f * std::sqrt(2.0f), 2e-5f);
}

// A "ref" picture of the input's size drives the hue and the neutral guard in place of the input;
// one of another size, or a mask on "ref", is ignored.
TEST(Recolor, AReferencePictureOfTheInputsSizeDrivesTheHueAndTheGuard) {
    const RgbaPixel colour = from_oklab(0.6f, 0.08f, 0.05f);
    const RgbaPixel grey{0.2f, 0.2f, 0.2f, 1.0f};
    // One EV more at every hue, held back by the guard on grey.
    const graph::Node node = type_node(
        "tervix.recolor", {{"curves", text(R"({"hue_lum":[{"x":0,"y":1},{"x":360,"y":1}]})")},
                           {"smoothing", num(0)}});
    const auto grey_mask = std::make_shared<MaskPlane>(MaskPlane::create(4, 4));
    struct Case {
        const char* what;
        RgbaPixel in;
        std::optional<NodeValue> ref;
        float gain;
    };
    const Case cases[] = {
        {"no reference, a colour", colour, std::nullopt, 2.0f},
        {"no reference, a grey", grey, std::nullopt, 1.0f},
        {"a grey reference holds a colour back", colour, test::image_value(solid(4, 4, grey)),
         1.0f},
        {"a coloured reference lets a grey change", grey, test::image_value(solid(4, 4, colour)),
         2.0f},
        {"a reference of another size", grey, test::image_value(solid(5, 4, colour)), 1.0f},
        {"a mask on the reference", colour, test::mask_value(grey_mask), 2.0f},
    };
    for (const Case& c : cases) {
        GatheredInputs inputs = {{"in", test::image_value(solid(4, 4, c.in))}};
        if (c.ref) inputs.push_back({"ref", *c.ref});
        auto out = dispatch_op(node, inputs);
        ASSERT_TRUE(out) << c.what;
        const RgbaPixel p = (*as_image(*out))->pixel(2, 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.gain * c.in[k], 2e-5f) << c.what;
        EXPECT_EQ(p[3], c.in[3]) << c.what;
    }
}

// The hue turn rebuilds a and b from the pixel's hue angle: C cos(atan2(b, a) + hue x 0.017453292)
// and C sin of it, to the bit, for a constant turn of 10 degrees from the lum axis.
TEST(Recolor, TheHueTurnRebuildsTheColourFromItsAngle) {
    std::vector<RgbaPixel> colours;
    for (int r = 1; r <= 5; ++r)
        for (int g = 1; g <= 5; ++g)
            for (int b = 1; b <= 5; ++b)
                colours.push_back({0.17f * static_cast<float>(r), 0.13f * static_cast<float>(g),
                                   0.19f * static_cast<float>(b), 1.0f});
    for (const RgbaPixel& px : colours) {
        const RgbaPixel got = pixel_from_op(
            "tervix.recolor",
            {{"curves", text(R"({"lum_hue":[{"x":-8,"y":10},{"x":6,"y":10}]})")},
             {"smoothing", num(0)}},
            px);
        const color::Lab lab = color::oklab_from_linear(px[0], px[1], px[2], color::cube_root);
        const float c = std::sqrt(lab.a * lab.a + lab.b * lab.b);
        const float theta = std::atan2(lab.b, lab.a) + 10.0f * 0.017453292f;
        const color::Rgb want = color::linear_from_oklab(lab.l, c * std::cos(theta), c * std::sin(theta));
        EXPECT_EQ(got[0], std::fmax(0.0f, want.r)) << px[0];
        EXPECT_EQ(got[1], std::fmax(0.0f, want.g)) << px[0];
        EXPECT_EQ(got[2], std::fmax(0.0f, want.b)) << px[0];
    }
}

TEST(Recolor, HaloRowsFollowTheRadii) {
    const graph::Node plain = type_node("tervix.recolor");
    EXPECT_EQ(recolor_halo_rows(plain, 1000, 600), 0u);
    const graph::Node hue = type_node(
        "tervix.recolor", {{"curves", text(R"({"hue_sat":[{"x":0,"y":10},{"x":90,"y":20}]})")}});
    EXPECT_EQ(recolor_halo_rows(hue, 1000, 600), 6u);  // floor(0.02 x 600 x 0.5)
    const graph::Node around = type_node(
        "tervix.recolor", {{"curves", text(R"({"around_sat":[{"x":0,"y":10},{"x":90,"y":20}]})")},
                           {"around_radius", num(80)}});
    EXPECT_EQ(recolor_halo_rows(around, 1000, 600), 300u);  // 50 % of the short side
}

TEST(Recolor, WorkingPlanesAreReservedBeforeTheyAreMade) {
    // 512 x 512 pixels need about 10 MiB of planes and output: refused within 8 MiB, with the
    // memory text and before any plane is allocated; the histogram's 7 MiB pass.
    const SharedImage in = solid(512, 512, {0.4f, 0.2f, 0.1f, 1.0f});
    const SharedImage big = solid(1024, 512, {0.4f, 0.2f, 0.1f, 1.0f});
    MemoryBudgetOverride small(MemoryBudget::create(8ull << 20));
    const graph::Node node = type_node(
        "tervix.recolor", {{"curves", text(R"({"hue_sat":[{"x":0,"y":10},{"x":90,"y":20}]})")}});
    auto out = dispatch_op(node, in_only(in));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, EngineError::Kind::Memory);
    EXPECT_NE(out.error().message().find("working buffers"), std::string::npos)
        << out.error().message();
    EXPECT_TRUE(neutral_guard_histogram(*in, node));
    const auto refused = neutral_guard_histogram(*big, node);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("Neutral guard histogram"), std::string::npos);
}

// ---- neutral-guard histogram ----

TEST(NeutralGuardHistogram, SamplingAndBins) {
    const graph::Node node = type_node("tervix.recolor", {{"smoothing", num(0)}});
    EXPECT_TRUE(neutral_guard_histogram(RgbaImage::create(0, 0), node)->empty());
    struct Case {
        std::uint64_t w, h;
        double bin0;  // fraction in bin 0
    };
    // One strongly coloured pixel at (1, 1) (chroma above 0.6) in a grey picture: every pixel is
    // sampled up to 256 x 256, every second row and column beyond.
    for (const Case& c : {Case{256, 256, 1.0 - 1.0 / 65536.0}, Case{257, 256, 1.0}}) {
        RgbaImage img = RgbaImage::filled(c.w, c.h, {0.2f, 0.2f, 0.2f, 1});
        float* p = img.row(1) + 4;
        p[0] = 30.0f;
        p[1] = 0.0f;
        p[2] = 0.0f;
        const auto bins = neutral_guard_histogram(img, node);
        ASSERT_TRUE(bins);
        ASSERT_EQ(bins->size(), 500u);
        EXPECT_NEAR((*bins)[0], c.bin0, 1e-7) << c.w;
        EXPECT_NEAR((*bins)[499], 1.0 - c.bin0, 1e-7) << c.w;
    }
}

}  // namespace
}  // namespace tervix::engine
