// The spectral black-and-white model: the film and filter tables, the weights integrated over
// wavelength against a double-precision reference written from the definitions, the visible mix,
// the infrared term and the hue curves.
#include "engine/bw_film_response.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/ops/color_math.h"
#include "engine/tone_curve.h"

namespace tervix::engine {
namespace {

// Follows the black-and-white model from its tables to a pixel value. A filter id and a film id
// select curves whose product, summed over wavelength, gives a weight for each part of the
// spectrum; the visible mix applies those weights to a pixel, and an infrared term shaped by a hue
// curve is added on top. The built weights are compared with a separate double-precision sum,
// while the mixing tests set weights by hand or recompute the expected value from the model's own
// fields. Lookups are exact, so case and trailing spaces count.
TEST(BwTables, LookupsCompareTheWholeId) {
    EXPECT_NE(film_sensitivity_by_id("hp5"), nullptr);
    EXPECT_EQ(film_sensitivity_by_id("HP5"), nullptr);
    EXPECT_EQ(film_sensitivity_by_id("hp5 "), nullptr);
    EXPECT_EQ(film_sensitivity_by_id(""), nullptr);
    EXPECT_EQ(filter_by_id("W25"), nullptr);
    ASSERT_NE(filter_by_id("w11"), nullptr);
    EXPECT_EQ(filter_by_id("w11")->kind, FilterKind::BandWithLeak);
    EXPECT_EQ(filter_by_id("w11")->label, "11 yellow-green");
    EXPECT_EQ(film_sensitivities().size(), 7u);
    EXPECT_EQ(taking_filters().size(), 10u);
    int two_letter = 0, infrared_filters = 0, infrared_films = 0;
    for (const TakingFilter& f : taking_filters()) {
        two_letter += f.id.size() == 2;
        infrared_filters += f.centre > 700.0f;
    }
    for (const FilmSensitivity& f : film_sensitivities()) infrared_films += f.cutoff > 700.0f;
    EXPECT_EQ(two_letter, 1);
    EXPECT_EQ(infrared_filters, 2);
    EXPECT_EQ(infrared_films, 2);
}

// The weights of a filter and a film in double precision, from the definitions.
struct ReferenceWeights {
    // Each secondary leaves out one primary: cyan is everything but red, magenta everything but
    // green, yellow everything but blue.
    double white = 0, cyan = 0, magenta = 0, yellow = 0, red = 0, green = 0, blue = 0;
    // `infrared` is the share of the total beyond 700 nm; `depth` is an average from 0 to 1 taken
    // over that share alone.
    double infrared = 0, depth = 0;
};

// Gives 0.5 at x = 0, so a centre or cutoff passed in below is the wavelength of half
// transmission. Negating the argument turns a rising edge into a falling one.
double logistic(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}

// Sums filter times film in steps of 10 nm up to and including last_nm. The caller has to pass the
// range the model itself uses, 700 or 900, or the totals differ and every weight shifts.
ReferenceWeights reference(double filter_centre, double filter_width, double cutoff,
                           double softness, double dip, int last_nm) {
    ReferenceWeights w;
    double total = 0, ir = 0, deep = 0;
    for (int nm = 380; nm <= last_nm; nm += 10) {
        // With centre 600 and width 12, a filter passes 0.5 at 600 nm and about 0.73 at 612 nm.
        const double t = logistic((nm - filter_centre) / filter_width);
        const double z = (nm - 520.0) / 30.0;
        // Three factors: the film's rise around 390 nm, its fall around the cutoff, and a dip
        // centred on 520 nm. A dip of 0.25 leaves 75 percent of the sensitivity at 520 nm.
        const double s = logistic((nm - 390.0) / 10.0) *
                         (1.0 - logistic((nm - cutoff) / softness)) *
                         (1.0 - dip * std::exp(-0.5 * z * z));
        const double q = t * s;
        total += q;
        // 700 nm still counts as visible, so the first infrared sample is 710 nm.
        if (nm <= 700) {
            const double b = logistic((490.0 - nm) / 20.0);
            const double r = logistic((nm - 600.0) / 12.0);
            // Green takes what blue and red leave. At 600 nm red is 0.5 and blue about 0.004, so
            // green is about 0.496; the floor keeps rounding or overlap from making it negative.
            const double g = std::max(0.0, 1.0 - b - r);
            w.white += q;
            w.cyan += q * (1 - r);
            w.magenta += q * (1 - g);
            w.yellow += q * (1 - b);
            w.red += q * r;
            w.green += q * g;
            w.blue += q * b;
        } else {
            ir += q;
            // The ramp runs from 0 at 720 nm to 1 at 850 nm and stays there; 790 nm gives 70 /
            // 130, about 0.54.
            deep += q * std::clamp((nm - 720.0) / 130.0, 0.0, 1.0);
        }
    }
    // The divisor includes the infrared samples, so white and infrared add up to 1 and a dark
    // filter doesn't lower the overall level.
    for (double* v : {&w.white, &w.cyan, &w.magenta, &w.yellow, &w.red, &w.green, &w.blue})
        *v /= total;
    w.infrared = ir / total;
    // A sum that stops at 700 nm has no infrared samples, and the threshold avoids dividing zero
    // by zero.
    w.depth = ir > 1e-9 ? deep / ir : 0.0;
    return w;
}

// The tolerance leaves room for the model's float fields against the double-precision sums.
void expect_weights(const BwSpectralModel& m, const ReferenceWeights& w) {
    EXPECT_NEAR(m.white, w.white, 1e-5);
    EXPECT_NEAR(m.cyan, w.cyan, 1e-5);
    EXPECT_NEAR(m.magenta, w.magenta, 1e-5);
    EXPECT_NEAR(m.yellow, w.yellow, 1e-5);
    EXPECT_NEAR(m.red, w.red, 1e-5);
    EXPECT_NEAR(m.green, w.green, 1e-5);
    EXPECT_NEAR(m.blue, w.blue, 1e-5);
    EXPECT_NEAR(m.infrared, w.infrared, 1e-5);
    EXPECT_NEAR(m.ir_depth, w.depth, 1e-5);
}

TEST(BwModel, RedFilterOnPanchromaticFilmMatchesTheSpectralSums) {
    const auto m = build_bw_spectral_model("w25", "hp5", {});
    ASSERT_TRUE(m);
    // The first two numbers describe the filter's edge, the next three the film's cutoff, softness
    // and dip. They repeat the table entries, so a change to either entry has to be made here too.
    expect_weights(*m, reference(600, 12, 655, 15, 0.25, 700));
    EXPECT_GT(m->red, 0.5f);  // a red filter passes mostly what the red channel sees
    EXPECT_EQ(m->infrared, 0.0f);
}

TEST(BwModel, InfraredFilmReachesTo900Nanometres) {
    const auto m = build_bw_spectral_model("r72", "hie", {});
    ASSERT_TRUE(m);
    expect_weights(*m, reference(720, 10, 890, 25, 0.15, 900));
    EXPECT_GT(m->infrared, 0.9f);
    // An infrared filter without a film reaches as far too.
    const auto bare = build_bw_spectral_model("r85", "", {});
    ASSERT_TRUE(bare);
    EXPECT_GT(bare->infrared, 0.99f);
}

TEST(BwModel, UnknownIdsGiveNoModel) {
    EXPECT_FALSE(build_bw_spectral_model("w99", "nope", {}));
    EXPECT_FALSE(build_bw_spectral_model("", "", {}));
    // One id that is found is enough for a model; the film alone supplies the curve.
    EXPECT_TRUE(build_bw_spectral_model("", "ortho", {}));
}

TEST(BwModel, OrthochromaticFilmIsBlindToRed) {
    const auto m = build_bw_spectral_model("", "ortho", {});
    ASSERT_TRUE(m);
    EXPECT_LT(m->red, 0.01f);
    EXPECT_GT(m->blue, 0.3f);
}

// The smallest channel is weighted by white, the step from smallest to middle by one secondary,
// and the step from middle to largest by one primary. All seven weights differ, so picking the
// wrong one changes the result.
TEST(BwModel, VisibleMixTakesOneSecondaryAndOnePrimaryStep) {
    BwSpectralModel m;
    m.white = 1.0f;
    m.cyan = 2.0f;
    m.magenta = 3.0f;
    m.yellow = 4.0f;
    m.red = 5.0f;
    m.green = 6.0f;
    m.blue = 7.0f;
    struct Case {
        float r, g, b, want;
    };
    // The first row works out as 0.1 * 1 + (0.2 - 0.1) * 2 + (0.4 - 0.2) * 7 = 1.7. The rows cover
    // the six channel orders, and grey has two steps of zero.
    const Case cases[] = {
        {0.1f, 0.2f, 0.4f, 0.1f + 0.1f * 2 + 0.2f * 7},  // r <= g <= b: white, cyan, blue
        {0.1f, 0.4f, 0.2f, 0.1f + 0.1f * 2 + 0.2f * 6},  // r <= b <= g: cyan, green
        {0.2f, 0.1f, 0.4f, 0.1f + 0.1f * 3 + 0.2f * 7},  // g <= r <= b: magenta, blue
        {0.4f, 0.1f, 0.2f, 0.1f + 0.1f * 3 + 0.2f * 5},  // g <= b <= r: magenta, red
        {0.4f, 0.2f, 0.1f, 0.1f + 0.1f * 4 + 0.2f * 5},  // b <= g <= r: yellow, red
        {0.2f, 0.4f, 0.1f, 0.1f + 0.1f * 4 + 0.2f * 6},  // b <= r <= g: yellow, green
        {0.3f, 0.3f, 0.3f, 0.3f},                        // grey: white alone
    };
    for (const Case& c : cases)
        EXPECT_NEAR(bw_hue_sector_mix(m, c.r, c.g, c.b), c.want, 1e-6f) << c.r << c.g << c.b;
    // With a white weight of -1 the grey mix would be -0.3; the result is floored at 0.
    m.white = -1.0f;
    EXPECT_EQ(bw_hue_sector_mix(m, 0.3f, 0.3f, 0.3f), 0.0f);
}

TEST(BwModel, WithoutInfraredThePixelValueIsTheVisibleMix) {
    const auto m = build_bw_spectral_model("w8", "fp4", {});
    ASSERT_TRUE(m);
    // Exact equality is intended: with no infrared share, the pixel value must not pick up even a
    // rounding difference from that term.
    EXPECT_EQ(bw_pixel_value(*m, 0.6f, 0.3f, 0.1f), bw_hue_sector_mix(*m, 0.6f, 0.3f, 0.1f));
    // Channels are raised to 0 first.
    EXPECT_EQ(bw_pixel_value(*m, -0.6f, 0.3f, 0.1f), bw_hue_sector_mix(*m, 0.0f, 0.3f, 0.1f));
}

TEST(BwModel, InfraredTermFollowsTheHueAndDipsTowardTheSky) {
    auto m = build_bw_spectral_model("r72", "hie", ir_hue_curve(2.4f, -2.5f, -0.8f, 0.6f));
    ASSERT_TRUE(m);
    const float r = 0.2f, g = 0.3f, b = 0.4f;
    const float visible = bw_hue_sector_mix(*m, r, g, b);
    const float y = color::luma(r, g, b);
    // The curve value is an exponent of two limited to -4 to 4, so the hue can scale the infrared
    // term by 1/16 to 16 at most. At hue 245 the model's depth is subtracted as well, which
    // darkens it further.
    const float at_sky = std::clamp(curve_value_at(m->ir_curve, 245.0f), -4.0f, 4.0f);
    EXPECT_NEAR(bw_pixel_value_at(*m, r, g, b, 245.0f, 1.0f, 0.006f),
                visible + m->infrared * y * std::exp2(at_sky - m->ir_depth), 1e-5f);
    // Hue 130 lies far enough from the sky that the depth is not subtracted, so the curve value
    // stands alone.
    const float far = std::clamp(curve_value_at(m->ir_curve, 130.0f), -4.0f, 4.0f);
    EXPECT_NEAR(bw_pixel_value_at(*m, r, g, b, 130.0f, 1.0f, 0.006f),
                visible + m->infrared * y * std::exp2(far), 1e-5f);
    // No chroma above the floor: no hue term at all.
    EXPECT_NEAR(bw_pixel_value_at(*m, r, g, b, 130.0f, 0.005f, 0.006f), visible + m->infrared * y,
                1e-5f);
}

TEST(BwHueCurves, FewerThanTwoPointsGiveTheDefaultCurve) {
    // A single point can't define a curve, so its value of 1 at hue 40 is discarded entirely and
    // the standard curve returned.
    const auto fallback = prepare_hue_curve({{40.0f, 1.0f, std::nullopt, std::nullopt}});
    EXPECT_EQ(fallback, ir_hue_curve(2.4f, -2.5f, -0.8f, 0.6f));
    EXPECT_EQ(fallback.size(), 24u);
    // The default curve: foliage bright, sky dark, wrapped around the circle.
    const auto knots = knots_from_eq_points(fallback);
    EXPECT_NEAR(curve_value_at(knots, 110.0f), 2.4f, 1e-5f);
    EXPECT_NEAR(curve_value_at(knots, 150.0f), 2.4f, 1e-5f);
    EXPECT_NEAR(curve_value_at(knots, 230.0f), -2.5f, 1e-5f);
    // Hue 380 is 20 degrees past a full turn, so the knots have to extend beyond 360 with the
    // values from the start of the circle.
    EXPECT_NEAR(curve_value_at(knots, 380.0f), curve_value_at(knots, 20.0f), 1e-5f);
}

TEST(BwHueCurves, HueAndRelativeChroma) {
    EXPECT_NEAR(oklab_hue_degrees(0.0f, 1.0f), 90.0f, 1e-4f);
    // The angle is brought into the range from 0 upward, so straight down reads 270 and not -90.
    EXPECT_NEAR(oklab_hue_degrees(0.0f, -1.0f), 270.0f, 1e-4f);
    EXPECT_NEAR(relative_chroma(0.5f, 0.3f, 0.4f), 1.0f, 1e-6f);
    // Components 0.03 and 0.04 give a chroma of 0.05. The divisor is the first argument, raised
    // here from 0.05 to 0.15, so dark colors yield a third instead of full chroma.
    EXPECT_NEAR(relative_chroma(0.05f, 0.03f, 0.04f), 0.05f / 0.15f, 1e-6f);
}

}  // namespace
}  // namespace tervix::engine
