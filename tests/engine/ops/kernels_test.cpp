// The per-pixel kernels and map_pixels, the equaliser-point helpers, the film-stock table and the
// operation classes of the band planner.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "engine/dispatch.h"
#include "engine/ops/eq_points.h"
#include "engine/ops/film.h"
#include "engine/ops/kept_tables.h"
#include "engine/ops/op_class.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/tone_curve.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// Compares all four channels, alpha included. A tolerance of 0 asks for equal values, and a NaN on
// either side fails.
void expect_pixel_near(RgbaPixel got, RgbaPixel want, float tol, const char* what) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tol) << what << " channel " << c;
}

// ---- map_pixels ----

TEST(MapPixels, RunsTheKernelOnEveryPixelOfAnyShape) {
    struct Add {
        float v;
    };
    // Shapes with no pixels must keep their width and height; for them only the size checks below
    // have anything to test.
    for (auto [w, h] : {std::pair<int, int>{1, 1}, {0, 5}, {5, 0}, {300, 7}, {3, 513}}) {
        RgbaImage in = RgbaImage::create(w, h);
        // Red holds the pixel's own number, so a pixel that is skipped, run twice or written to
        // the wrong place shows up. The numbers stay below 2100, where adding 0.5 is exact in a
        // float.
        for (std::uint64_t i = 0; i < in.pixel_count(); ++i) in.data[4 * i] = float(i);
        // The kernel sets alpha to 2 to show that the fourth channel comes from its result and is
        // not carried over from the input.
        const RgbaImage out = map_pixels(in, Add{0.5f}, [](const Add& s, RgbaPixel p) {
            return RgbaPixel{p[0] + s.v, p[1], p[2], 2.0f};
        });
        ASSERT_EQ(out.width, in.width);
        ASSERT_EQ(out.height, in.height);
        for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
            ASSERT_EQ(out.data[4 * i], float(i) + 0.5f);
            ASSERT_EQ(out.data[4 * i + 3], 2.0f);
        }
    }
}

// ---- kernels ----

TEST(PixelKernels, GradientMapFollowsLuminance) {
    // Settings made from no parameters map a grey onto itself. Luminance outside 0 to 1 is held at
    // the ends, so 4 gives 1 and -1 gives 0, and alpha passes through.
    const GradientMapSettings s = gradient_map_settings({});
    const struct {
        float grey;
        float want;
    } cases[] = {{0.25f, 0.25f}, {0.75f, 0.75f}, {0.5f, 0.5f}, {4.0f, 1.0f}, {-1.0f, 0.0f}};
    for (const auto& c : cases)
        expect_pixel_near(gradient_map_pixel(s, {c.grey, c.grey, c.grey, 0.3f}),
                          {c.want, c.want, c.want, 0.3f}, 1e-6f, "gradient");
    graph::ParamMap half{{"amount", num(50)}, {"midpoint", num(0)}};
    const GradientMapSettings h = gradient_map_settings(half);
    // A midpoint of 0 is raised to 0.01, while the amount is read as a percentage.
    EXPECT_FLOAT_EQ(h.midpoint, 0.01f);
    EXPECT_FLOAT_EQ(h.amount, 0.5f);
}

TEST(PixelKernels, GamutMapFoldsTowardGrey) {
    const GamutMapSettings s = gamut_map_settings({});
    expect_pixel_near(gamut_map_pixel(s, {0.2f, 0.5f, 0.9f, 1.0f}), {0.2f, 0.5f, 0.9f, 1.0f}, 0,
                      "in gamut");
    // Folding moves the colour toward a grey of the same luminance just far enough for the
    // negative red to reach 0, so both the zero and the unchanged luminance are checked.
    const RgbaPixel folded = gamut_map_pixel(s, {-0.1f, 0.5f, 0.5f, 0.4f});
    EXPECT_NEAR(folded[0], 0.0f, 1e-6f);
    EXPECT_NEAR(color::luma(folded[0], folded[1], folded[2]), color::luma(-0.1f, 0.5f, 0.5f),
                1e-6f);
    EXPECT_EQ(folded[3], 0.4f);
    // The negative red outweighs the small blue, so the luminance is below zero and there is no
    // grey in gamut to fold toward. The result is black with its alpha kept.
    expect_pixel_near(gamut_map_pixel(s, {-0.5f, 0.0f, 0.1f, 1.0f}), {0, 0, 0, 1}, 0, "black");
    // With an amount of 0 even values far outside the gamut must come back exactly as they were.
    expect_pixel_near(gamut_map_pixel(gamut_map_settings({{"amount", num(0)}}), {-1, 2, 3, 1}),
                      {-1, 2, 3, 1}, 0, "amount 0");
}

TEST(PixelKernels, ViewTransformModes) {
    auto sig = view_transform_settings({}, "sigmoid");
    ASSERT_TRUE(sig);
    // Middle grey 0.18 lands on the linear value whose encoded form is 0.5; zero and negative
    // light both give 0.
    expect_pixel_near(view_transform_pixel(*sig, {0.18f, 0.0f, -1.0f, 0.5f}),
                      {color::decode(0.5f), 0.0f, 0.0f, 0.5f}, 1e-6f, "sigmoid");
    auto aces = view_transform_settings({}, "aces");
    ASSERT_TRUE(aces);
    // For large x the curve tends to 2.51 / 2.43, about 1.033, so an exact 1 shows that the result
    // is clamped.
    EXPECT_EQ(view_transform_pixel(*aces, {1e6f, 1e6f, 1e6f, 1})[0], 1.0f);
    // Away from saturation: x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14) at x = 0.18, also
    // reached as 0.09 one stop up.
    expect_pixel_near(view_transform_pixel(*aces, {0.18f, 1.0f, 0.0f, 0.25f}),
                      {0.26689892f, 0.80379747f, 0.0f, 0.25f}, 1e-6f, "aces");
    auto aces_up = view_transform_settings({{"exposure_ev", num(1)}}, "aces");
    ASSERT_TRUE(aces_up);
    EXPECT_NEAR(view_transform_pixel(*aces_up, {0.09f, 0, 0, 1})[0], 0.26689892f, 1e-6f);
    // The white point is floored at white_ev 1 (W = 0.36): u = filmic(0.36) - 0.06666666.
    auto low_white = view_transform_settings({{"white_ev", num(-5)}}, "filmic");
    ASSERT_TRUE(low_white);
    EXPECT_NEAR(low_white->white, 0.09306195f, 1e-6f);
    EXPECT_NEAR(view_transform_pixel(*low_white, {0.36f, 0, 0, 1})[0], 1.0f, 1e-5f);
    // The curve's value is divided by the white value, so 0.36 reaches 1 above, and 0.18 gives
    // about 0.04866 / 0.09306 = 0.5229.
    EXPECT_NEAR(view_transform_pixel(*low_white, {0.18f, 0, 0, 1})[0], 0.52291272f, 1e-5f);
    auto filmic = view_transform_settings({{"white_ev", num(6)}}, "filmic");
    ASSERT_TRUE(filmic);
    // White lies white_ev stops above middle grey: 0.18 x 2^6 = 11.52, which must map to 1.
    const float white = 0.18f * 64.0f;
    EXPECT_NEAR(view_transform_pixel(*filmic, {white, 0, 0, 1})[0], 1.0f, 1e-5f);
    // The mode is compared exactly; anything else is the sigmoid.
    auto upper = view_transform_settings({}, "ACES");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->mode, ViewMode::Sigmoid);
    auto agx = view_transform_settings({}, "agx");
    ASSERT_TRUE(agx);
    EXPECT_EQ(agx->mode, ViewMode::Agx);
}

// The sigmoid and AgX's log encoding by segments against their formulas (the settings without
// the segments) over the range pictures use, from deep shadows to far above white.
TEST(PixelKernels, ViewTransformSegmentsFollowTheFormulas) {
    for (double contrast : {25.0, 100.0, 140.0, 300.0}) {
        auto by_segments = view_transform_settings({{"contrast", num(contrast)}}, "sigmoid");
        ASSERT_TRUE(by_segments);
        // Without this check a missing set of segments would go unnoticed, as both sides of the
        // comparison would then take the formula.
        ASSERT_TRUE(by_segments->sigmoid);
        // A copy that differs only in lacking the segments, so any difference in the results comes
        // from them.
        ViewTransformSettings by_formula = *by_segments;
        by_formula.sigmoid.reset();
        float worst = 0.0f;
        // The step is a ratio, so shadows and highlights are sampled equally densely, with about
        // 19,500 values from 1e-6 to 300.
        for (double x = 1e-6; x < 300.0; x *= 1.001) {
            const RgbaPixel px{static_cast<float>(x), 0.0f, 0.0f, 1.0f};
            worst = std::fmax(worst, std::fabs(view_transform_pixel(*by_segments, px)[0] -
                                               view_transform_pixel(by_formula, px)[0]));
        }
        EXPECT_LT(worst, 1e-6f) << contrast;
        // Zero, NaN and values beyond the segments take the formula; far above white, where the
        // power overflows, is white.
        EXPECT_NEAR(view_transform_pixel(*by_segments, {1e30f, 0, 0, 1})[0], 1.0f, 1e-6f)
            << contrast;
        // These inputs lie outside the segments' range, so both settings run the same formula and
        // must agree exactly, not just closely.
        for (float x : {0.0f, 1e-7f, 400.0f, 1e9f}) {
            const RgbaPixel px{x, 0.0f, 0.0f, 1.0f};
            EXPECT_EQ(view_transform_pixel(*by_segments, px)[0],
                      view_transform_pixel(by_formula, px)[0])
                << x;
        }
        // NaN never compares equal to itself, so the test asks only whether both ways agree on
        // giving a NaN.
        EXPECT_TRUE(std::isnan(view_transform_pixel(*by_segments, {NAN, 0, 0, 1})[0]) ==
                    std::isnan(view_transform_pixel(by_formula, {NAN, 0, 0, 1})[0]));
    }
    auto agx = view_transform_settings({}, "agx");
    ASSERT_TRUE(agx);
    ASSERT_NE(agx->agx_contrast, nullptr);
    ViewTransformSettings agx_formula = *agx;
    // A null table sends AgX to its formula, as the reset did for the sigmoid above.
    agx_formula.agx_contrast = nullptr;
    float worst = 0.0f;
    for (double x = 1e-6; x < 100.0; x *= 1.003) {
        // One pixel is grey and the other changes only its red, so channels that differ from each
        // other are tested along with equal ones.
        for (const RgbaPixel px :
             {RgbaPixel{static_cast<float>(x), static_cast<float>(x), static_cast<float>(x), 1.0f},
              RgbaPixel{static_cast<float>(x), 0.3f, 0.02f, 1.0f}}) {
            const RgbaPixel a = view_transform_pixel(*agx, px);
            const RgbaPixel b = view_transform_pixel(agx_formula, px);
            for (int c = 0; c < 3; ++c) worst = std::fmax(worst, std::fabs(a[c] - b[c]));
        }
    }
    // The formula evaluates the contrast polynomial in single precision (coefficients up to 40,
    // so rounding errors of a few 1e-6 after the 2.2 power); the segments are fitted in double.
    EXPECT_LT(worst, 1e-5f);
}

// Kept tables: a key asked for again gets the same table without a build; the oldest of more
// than N keys is built anew.
TEST(KeptTables, KeepTheLastFewByKey) {
    // Room for two tables. The counter in the builder tells a kept table from a new one, which the
    // value alone could not show.
    KeptTables<int, int, 2> kept;
    int builds = 0;
    const auto get = [&](int key) {
        return kept.get(key, [&] {
            ++builds;
            return key * 10;
        });
    };
    const auto one = get(1);
    EXPECT_EQ(*one, 10);
    // Equal pointers mean the same table, not merely one with the same content.
    EXPECT_EQ(get(1), one);
    EXPECT_EQ(*get(2), 20);
    EXPECT_EQ(builds, 2);
    // Asking for 1 again does not make it younger: the next new key still replaces 1, although 2
    // was used less recently. Tables go in the order they were built, not in the order of their
    // last use.
    EXPECT_EQ(get(1), one);
    EXPECT_EQ(*get(3), 30);  // replaces 1, the oldest
    EXPECT_EQ(builds, 3);
    // The handle in one keeps the first table alive, so the rebuilt table cannot reuse its address
    // and the pointers must differ.
    EXPECT_NE(get(1), one);
    EXPECT_EQ(builds, 4);
    EXPECT_EQ(*one, 10);  // a table handed out outlives its place
}

TEST(PixelKernels, ChromaticAdaptUnitGainsKeepsPixels) {
    // Default settings stand for unit gains. The pixels include a pure red with zero alpha, a
    // negative channel and a value above one, and each must come back within 2e-4.
    const ChromaticAdaptSettings s;
    for (RgbaPixel p : {RgbaPixel{0.2f, 0.5f, 0.9f, 1.0f}, RgbaPixel{1.0f, 0.0f, 0.0f, 0.0f},
                        RgbaPixel{-0.1f, 2.0f, 0.3f, 0.5f}})
        expect_pixel_near(chromatic_adapt_pixel(s, p), p, 2e-4f, "unit gains");
}

TEST(PixelKernels, ColorCheckerAppliesMatrixGainAndAmount) {
    const ColorCheckerSettings id = color_checker_settings({});
    EXPECT_TRUE(id.identity);
    graph::ParamMap p{{"m01", num(1)}, {"exposure", num(1)}, {"amount", num(50)}};
    // The row for green has no extra term: 0.2 doubles to 0.4 and the half amount stops at 0.3.
    // Blue goes the same way, from 0.3 toward 0.6, and stops at 0.45.
    const ColorCheckerSettings s = color_checker_settings(p);
    EXPECT_FALSE(s.identity);
    // corrected red = 2 (0.1 + 0.2) = 0.6; halfway from 0.1 is 0.35.
    expect_pixel_near(color_checker_pixel(s, {0.1f, 0.2f, 0.3f, 1}), {0.35f, 0.3f, 0.45f, 1}, 1e-6f,
                      "checker");
    // An amount of 0 makes the settings an identity even though the matrix is not one.
    EXPECT_TRUE(color_checker_settings({{"m01", num(1)}, {"amount", num(0)}}).identity);
}

TEST(PixelKernels, ColorGrade) {
    // The kernel takes its curve reader as an argument. This one answers 0 for any curve, so
    // curves add nothing in the cases that use it.
    const auto no_curve = [](std::span<const BezierKnot>, float) { return 0.0f; };
    // A band centre changes nothing without another setting to use it, so the settings still count
    // as neutral.
    EXPECT_TRUE(color_grade_settings({{"band_center", num(90)}}).neutral);
    const ColorGradeSettings ex = color_grade_settings({{"exposure", num(1)}});
    EXPECT_FALSE(ex.neutral);
    expect_pixel_near(color_grade_pixel(ex, {0.2f, 0.4f, 0.1f, 0.5f}, no_curve),
                      {0.4f, 0.8f, 0.2f, 0.5f}, 1e-4f, "exposure doubles");
    // Doubling gives (-0.2, 1, 1), which is out of gamut; the kernel folds it back so that red
    // ends at 0.
    const RgbaPixel folded = color_grade_pixel(ex, {-0.1f, 0.5f, 0.5f, 1}, no_curve);
    EXPECT_NEAR(folded[0], 0.0f, 1e-4f);
    // Vibrance scales chroma by 1 + v (1 - min(C / 0.3, 1)): +50 on a weak colour (C = 0.058)
    // raises it by 40 %, -100 by -81 %; values worked through the Oklab pair in double.
    expect_pixel_near(color_grade_pixel(color_grade_settings({{"vibrance", num(50)}}),
                                        {0.3f, 0.2f, 0.1f, 0.5f}, no_curve),
                      {0.3363412f, 0.1914917f, 0.0616964f, 0.5f}, 2e-4f, "vibrance 50");
    // The chroma is scaled by about 0.19, so the channels move close together but do not meet as
    // they do at saturation -100.
    expect_pixel_near(color_grade_pixel(color_grade_settings({{"vibrance", num(-100)}}),
                                        {0.3f, 0.2f, 0.1f, 1.0f}, no_curve),
                      {0.2315276f, 0.2134863f, 0.1911104f, 1.0f}, 2e-4f, "vibrance -100");
    // Saturation -100 leaves a grey of the same Oklab lightness.
    const ColorGradeSettings grey = color_grade_settings({{"saturation", num(-100)}});
    const RgbaPixel g = color_grade_pixel(grey, {0.6f, 0.2f, 0.1f, 1}, no_curve);
    EXPECT_NEAR(g[0], g[1], 1e-5f);
    EXPECT_NEAR(g[1], g[2], 1e-5f);
    // Full uniformity draws every hue to the band centre: two hues end up at one hue.
    const ColorGradeSettings uni =
        color_grade_settings({{"uniformity", num(100)}, {"band_center", num(140)}});
    const RgbaPixel a = color_grade_pixel(uni, {0.3f, 0.25f, 0.25f, 1}, no_curve);
    const RgbaPixel b = color_grade_pixel(uni, {0.25f, 0.25f, 0.3f, 1}, no_curve);
    const color::Lab la = color::oklab_from_linear(a[0], a[1], a[2]);
    const color::Lab lb = color::oklab_from_linear(b[0], b[1], b[2]);
    // The centre of 140 degrees is well away from the jump of atan2 at 180, so the two angles can
    // be compared directly, in radians.
    EXPECT_NEAR(std::atan2(la.b, la.a), std::atan2(lb.b, lb.a), 1e-3f);
    // The curves step reads the curves at the hue before the shift.
    ColorGradeSettings cs = color_grade_settings({{"exposure", num(0.0)}});
    // The curves are switched on by hand, since these settings were made from parameters that hold
    // none.
    cs.curves = true;
    // Tells the luminance curve from the others by the address of its knots and answers 1 for it
    // alone. It holds cs by reference, so it sees the curve that is assigned further down.
    const auto lum_one = [&](std::span<const BezierKnot> c, float) {
        return c.data() == cs.lum_curve.data() ? 1.0f : 0.0f;
    };
    const std::vector<EqPoint> lum_points = {{0, 1, {}, {}}, {360, 1, {}, {}}};
    // The shape of the curve does not matter, because lum_one never evaluates it. The knots are
    // needed to give the curve an address of its own; curves without knots could share a null one.
    const std::vector<BezierKnot> lum = knots_from_eq_points(lum_points);
    cs.lum_curve = lum;
    const RgbaPixel strong = color_grade_pixel(cs, {0.8f, 0.1f, 0.1f, 1}, lum_one);
    EXPECT_NEAR(strong[0], 1.6f, 2e-3f);  // a strong colour gets the full +1 stop
    const RgbaPixel neutral = color_grade_pixel(cs, {0.3f, 0.3f, 0.3f, 1}, lum_one);
    EXPECT_NEAR(neutral[0], 0.3f, 1e-4f);  // a near-neutral pixel is gated off
}

TEST(PixelKernels, ColorGradeDrawsAHueOppositeTheCentreFromPlus180) {
    constexpr float kDeg = 57.29578f;
    const RgbaPixel px{0.3f, 0.2f, 0.1f, 1.0f};
    const color::Lab lab = color::oklab_from_linear(px[0], px[1], px[2]);
    const float theta = std::atan2(lab.b, lab.a);
    // A centre whose difference from the hue is exactly -180 degrees in floats.
    float centre = theta + std::numbers::pi_v<float>;
    bool found = false;
    // Looks through the floats around theta + pi for one that gives -180 exactly. Counted in
    // floats from the start, the tries run 0, -1, +1, 0, +2, +1, +3, so the search climbs slowly
    // and revisits some values. Once one is found, centre is left alone.
    for (int step = 0; step < 256 && !found; ++step) {
        found = std::fmod((theta - centre) * kDeg, 360.0f) == -180.0f;
        if (!found) centre = std::nextafter(centre, step % 2 ? 10.0f : -10.0f);
        if (!found && step % 2) centre = std::nextafter(centre, 10.0f);
    }
    ASSERT_TRUE(found);
    // The fields are set directly because the centre must keep the exact float found above; going
    // through a parameter in degrees could round it away.
    ColorGradeSettings s;
    s.uniformity = 0.5f;
    s.centre = centre;
    s.neutral = false;
    const auto no_curve = [](std::span<const BezierKnot>, float) { return 0.0f; };
    const RgbaPixel got = color_grade_pixel(s, px, no_curve);
    const float c = std::hypot(lab.a, lab.b);
    // Uniformity of one half leaves half of the 180 degrees, so the hue ends 90 degrees above the
    // centre. Had the difference stayed at -180 it would end 90 degrees below, on the opposite
    // colour.
    const float hue = centre + (1.0f - 0.5f) * 180.0f / kDeg;
    const color::Rgb want =
        color::toward_gray(color::linear_from_oklab(lab.l, c * std::cos(hue), c * std::sin(hue)));
    expect_pixel_near(got, {want.r, want.g, want.b, 1.0f}, 1e-6f, "opposite hue");
}

// ---- equaliser points ----

TEST(EqPoints, ReadingFromTextParameters) {
    // The list is out of order with a repeated x, the blank text includes a no-break space in
    // UTF-8, and the bad one breaks off in the middle of an object.
    const graph::ParamMap params{
        {"list", text(R"([{"x":2,"y":1},{"x":-1,"y":0.5},{"x":2,"y":3}])")},
        {"with_null", text(R"([{"x":0,"y":1},{"x":1,"y":null}])")},
        {"blank", text(" \t\xc2\xa0\n")},
        {"bad", text("[{\"x\":")},
        {"single", text(R"([{"x":0,"y":1}])")},
        {"number", num(3)},
    };
    const auto list = read_eq_points(params, "list", false);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    // The points come back sorted by x, so -1 moves ahead of the two points at 2.
    EXPECT_EQ((*list)[0].x, -1.0f);
    EXPECT_EQ((*list)[1].y, 1.0f);  // equal x keep their order in the text
    EXPECT_EQ((*list)[2].y, 3.0f);
    // Blank text, a missing parameter and one that is not text all give no list at all, which
    // callers can tell from the empty list that broken text gives.
    EXPECT_FALSE(read_eq_points(params, "blank", false));
    EXPECT_FALSE(read_eq_points(params, "missing", false));
    EXPECT_FALSE(read_eq_points(params, "number", false));
    const auto bad = read_eq_points(params, "bad", false);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->empty());
    const auto with_null = read_eq_points(params, "with_null", false);
    ASSERT_TRUE(with_null);
    EXPECT_TRUE(with_null->empty());  // an unreadable list is empty, not an error
    // The last argument decides about a list with one point: true turns it down, false accepts it.
    EXPECT_FALSE(read_eq_points(params, "single", true));
    EXPECT_TRUE(read_eq_points(params, "single", false));
}

TEST(EqPoints, InterpolationModesRewriteHandles) {
    const std::vector<EqPoint> base = {{-4, 1, PointF{1, 1}, PointF{1, 1}},
                                       {0, 0, PointF{1, 1}, PointF{1, 1}}};
    auto linear = base;
    apply_eq_interp(linear, "linear");
    // The ends have no neighbour on their outer side, so the handles there are removed even though
    // base had them.
    EXPECT_FALSE(linear[0].l);
    ASSERT_TRUE(linear[0].r);
    // Linear handles are offsets from their own point, one third of the way to the neighbour: from
    // (-4, 1) to (0, 0) that is (4/3, -1/3), and x is -4/3 seen from the other end.
    EXPECT_FLOAT_EQ((*linear[0].r)[0], 4.0f / 3.0f);
    EXPECT_FLOAT_EQ((*linear[0].r)[1], -1.0f / 3.0f);
    ASSERT_TRUE(linear[1].l);
    EXPECT_FLOAT_EQ((*linear[1].l)[0], -4.0f / 3.0f);
    EXPECT_FALSE(linear[1].r);
    auto smooth = base;
    apply_eq_interp(smooth, "smooth");
    for (const EqPoint& p : smooth) EXPECT_FALSE(p.l || p.r);
    // Mode names are matched exactly; an unknown one leaves the points and their handles as they
    // are.
    for (const char* kept : {"Linear", " linear", "", "cubic"}) {
        auto same = base;
        apply_eq_interp(same, kept);
        EXPECT_EQ(same, base) << kept;
    }
    // A single point has no neighbour to aim at, so it keeps its handles even in linear mode.
    std::vector<EqPoint> one = {base[0]};
    apply_eq_interp(one, "linear");
    EXPECT_EQ(one[0], base[0]);
    const graph::Node n = type_node("tervix.tone_eq", {{"eq_interp", text("linear")}});
    EXPECT_EQ(eq_interp_param(n), "linear");
    // A parameter that is not text reads as an empty mode name, which the loop above shows to
    // change nothing.
    EXPECT_EQ(eq_interp_param(type_node("tervix.tone_eq", {{"eq_interp", num(1)}})), "");
}

// ---- film stocks ----

TEST(FilmStocks, LookupIsExact) {
    ASSERT_EQ(film_stocks().size(), 7u);
    const FilmStock* trix = film_stock_by_id("trix");
    ASSERT_NE(trix, nullptr);
    // The lookup returns a pointer into the table itself, not a copy, and the order of the table
    // is fixed by this check.
    EXPECT_EQ(trix, &film_stocks()[2]);
    EXPECT_EQ(trix->name, "Tri-X 400");
    EXPECT_FLOAT_EQ(trix->gamma, 0.651f);
    EXPECT_FLOAT_EQ(film_stock_by_id("hie")->max_density, 2.0f);
    // Near misses in case, a trailing space, an empty id and a prefix must all find nothing.
    for (const char* miss : {"Trix", "trix ", "", "tri"})
        EXPECT_EQ(film_stock_by_id(miss), nullptr);
}

// ---- operation classes ----

TEST(OpClass, EveryTableIdHasAClass) {
    for (const OpFacts& row : op_table()) {
        graph::Node n;
        n.type_id = std::string(row.id);
        EXPECT_NE(op_category(n), kOpNotListed) << row.id;
    }
}

TEST(OpClass, ClassesOfIds) {
    // Ids are compared whole: a capital letter, an extra character or a shortened name gives 255,
    // not the class of tervix.exposure.
    const struct {
        const char* id;
        std::uint8_t code;
    } cases[] = {
        {"tervix.image_source", 0},   {"tervix.group", 0},       {"tervix.exposure", 1},
        {"tervix.output", 1},         {"tervix.blur", 2},        {"tervix.tone_eq", 3},
        {"tervix.blend", 4},          {"tervix.grain", 5},       {"tervix.smart_mask", 6},
        {"tervix.distance_field", 7}, {"tervix.selection", 255}, {"tervix.py", 255},
        {"Tervix.exposure", 255},     {"tervix.exposure2", 255}, {"tervix.expos", 255},
    };
    for (const auto& c : cases) {
        graph::Node n;
        n.type_id = c.id;
        EXPECT_EQ(op_category(n), c.code) << c.id;
    }
}

TEST(OpClass, StandardColorDependsOnItsDetailSettings) {
    // Detail settings at rest keep class 1 and any that is moved gives class 3, negative values
    // included. The rest value is 0 for texture, clarity and dehaze but 100 for texture_midtones.
    // A value given as text does not count as set.
    const struct {
        Params params;
        std::uint8_t code;
    } cases[] = {
        {{}, 1},
        {{{"texture", num(0)}, {"clarity", num(0)}, {"dehaze", num(0)}}, 1},
        {{{"dehaze", num(5)}}, 3},
        {{{"clarity", num(-1)}}, 3},
        {{{"texture_midtones", num(100)}}, 1},
        {{{"texture_midtones", num(50)}}, 3},
        {{{"dehaze_red", num(120)}}, 3},
        {{{"texture", text("5")}}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(op_category(type_node("tervix.standard_color", c.params)), c.code);
}

TEST(OpClass, CheckedByteSums) {
    // Two of these make 2^63, one more than the largest signed 64-bit value, while k62 + (k62 - 1)
    // is exactly that largest value and must still be accepted.
    constexpr std::int64_t k62 = std::int64_t{1} << 62;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(checked_sum_six(1, 2, 3, 4, 5, 6).value(), 21);
    EXPECT_EQ(checked_sum_six(kMax, 0, 0, 0, 0, 0).value(), kMax);
    // An empty list adds up to 0 and is not an error.
    EXPECT_EQ(checked_sum_list({}).value(), 0);
    EXPECT_EQ(checked_sum_list({k62, k62 - 1}).value(), kMax);
    const std::string too_large =
        "Cannot allocate working buffers: the image dimensions exceed addressable memory";
    // A negative size is refused with the same message as an overflow, even though its sum would
    // fit.
    for (auto result : {checked_sum_six(k62, k62, 0, 0, 0, 0), checked_sum_list({k62, k62}),
                        checked_sum_list({-1}), checked_sum_six(kMax, 1, 0, 0, 0, 0)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), too_large);
    }
}

}  // namespace
}  // namespace tervix::engine::test
