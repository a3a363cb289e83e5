// The effects operations through the dispatch: film grain, the noise layer and the vignette, and
// every effects id on images without pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/band_state.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// Unwraps an operation's result. A failed result and a result that is not an image both come back
// as null, after ADD_FAILURE has recorded the reason. That failure is non-fatal, so the calling
// test goes on.
SharedImage image_of(const OpResult& r) {
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return nullptr;
    }
    const SharedImage* i = as_image(*r);
    if (!i) ADD_FAILURE() << "not an image";
    // Copying the shared pointer makes the caller an owner, so the pixels outlive the result they
    // arrived in.
    return i ? *i : nullptr;
}

SharedImage run_image(std::string_view type, const Params& given, SharedImage in) {
    return image_of(run_op(type, given, in_only(std::move(in))));
}

// ---- grain ----

TEST(Grain, IntensityZeroPassesTheVeryInputOn) {
    const SharedImage in = solid(8, 8, {0.3f, 0.3f, 0.3f, 1.0f});
    // EXPECT_EQ compares shared pointers here: the same object must be handed on, and a copy with
    // equal pixels would fail.
    EXPECT_EQ(run_image("tervix.grain", {}, in), in);
    EXPECT_EQ(run_image("tervix.grain", {{"intensity", num(0)}, {"size", num(80)}}, in), in);
    // NaN does not count as zero intensity: the operation has to produce a new image instead of
    // taking the pass-through.
    EXPECT_NE(run_image("tervix.grain", {{"intensity", num(std::nan(""))}}, in), in);
}

TEST(Grain, TheMidtoneBellGivesFullStrengthAtHalfLuminanceAndAThirdAtTheEnds) {
    // The same field at every pixel of the same size: the grain added scales with the bell.
    const Params p = {{"intensity", num(50)}};
    const SharedImage black = solid(48, 40, {0.0f, 0.0f, 0.0f, 1.0f});
    const SharedImage grey = solid(48, 40, {0.5f, 0.5f, 0.5f, 1.0f});
    // The alpha of 0.25 differs from the other inputs, so the check below shows that grain leaves
    // alpha as it was.
    const SharedImage white = solid(48, 40, {1.0f, 1.0f, 1.0f, 0.25f});
    const SharedImage bright = solid(48, 40, {4.0f, 4.0f, 4.0f, 1.0f});
    const SharedImage a = run_image("tervix.grain", p, black);
    const SharedImage b = run_image("tervix.grain", p, grey);
    const SharedImage c = run_image("tervix.grain", p, white);
    const SharedImage d = run_image("tervix.grain", p, bright);
    // Sums the grain found on grey. Without the final check on it, an operation that adds nothing
    // would meet the comparisons below as 0 = 0.35 x 0.
    double moved = 0.0;
    for (std::uint64_t i = 0; i < a->pixel_count(); ++i) {
        // Grey sits at the top of the bell, so its change is the field at full strength, the
        // reference for the other three images.
        const float full = b->values()[4 * i] - 0.5f;
        moved += std::fabs(full);
        EXPECT_NEAR(a->values()[4 * i], 0.35f * full, 1e-6f);
        EXPECT_NEAR(c->values()[4 * i] - 1.0f, 0.35f * full, 1e-6f);
        // The tolerance is wider than above because floats near 4 are spaced about 4.8e-7 apart,
        // so the subtraction loses more digits than it does near 1.
        EXPECT_NEAR(d->values()[4 * i] - 4.0f, 0.35f * full, 2e-6f);  // beyond 1: still grain
        EXPECT_EQ(c->values()[4 * i + 3], 0.25f);
    }
    EXPECT_GT(moved, 0.0);
}

TEST(Grain, NegativeIntensityAddsTheSameGrainWithTheOtherSign) {
    const SharedImage in = solid(30, 20, {0.2f, 0.4f, 0.1f, 1.0f});
    const SharedImage up = run_image("tervix.grain", {{"intensity", num(70)}}, in);
    const SharedImage down = run_image("tervix.grain", {{"intensity", num(-70)}}, in);
    // Runs over the whole value array, so alpha is included: it has to be unchanged or shifted by
    // opposite amounts too.
    for (std::uint64_t i = 0; i < in->values().size(); ++i)
        EXPECT_NEAR(up->values()[i] - in->values()[i], in->values()[i] - down->values()[i], 1e-6f);
}

// Gains are percentages: 200 doubles a share and 0 removes it. Each variant changes one gain and
// is measured against the plain run on the same input, so the field is the same throughout.
TEST(Grain, ZoneAndChannelGainsScaleTheirOwnShare) {
    const SharedImage dark = solid(24, 24, {0.002f, 0.002f, 0.002f, 1.0f});
    const Params base = {{"intensity", num(100)}};
    const SharedImage plain = run_image("tervix.grain", base, dark);
    const SharedImage shadows =
        run_image("tervix.grain", {{"intensity", num(100)}, {"shadows_gain", num(200)}}, dark);
    const SharedImage highlights =
        run_image("tervix.grain", {{"intensity", num(100)}, {"highlights_gain", num(0)}}, dark);
    const SharedImage blue =
        run_image("tervix.grain", {{"intensity", num(100)}, {"blue_gain", num(0)}}, dark);
    for (std::uint64_t i = 0; i < dark->pixel_count(); ++i) {
        const float g = plain->values()[4 * i] - 0.002f;
        // Encoded 0.026: almost all shadow weight, no highlight weight.
        EXPECT_NEAR(shadows->values()[4 * i] - 0.002f, 2.0f * g, 0.08f * std::fabs(g) + 1e-7f);
        // Exact equality is possible because the highlight weight is zero at this luminance, so
        // the gain has nothing to scale.
        EXPECT_EQ(highlights->values()[4 * i], plain->values()[4 * i]);
        // With its gain at 0 the blue channel must return the input value exactly, without
        // rounding residue.
        EXPECT_EQ(blue->values()[4 * i + 2], 0.002f);
    }
}

// ---- noise ----

TEST(Noise, IsTheFieldWithOpaqueAlphaAndDeviationPointThreeFive) {
    // The input has three different colours and an alpha of 0.3, so a layer that mixed in the
    // input would miss both the zero mean and the opaque alpha.
    const SharedImage in = solid(90, 70, {0.7f, 0.1f, 0.2f, 0.3f});
    const SharedImage n = run_image("tervix.noise", {{"seed", num(12)}}, in);
    double s = 0.0, q = 0.0;
    for (std::uint64_t i = 0; i < n->pixel_count(); ++i) {
        EXPECT_EQ(n->values()[4 * i + 3], 1.0f);
        for (int c = 0; c < 3; ++c) {
            const double v = n->values()[4 * i + c];
            s += v;
            q += v * v;
        }
    }
    const double count = 3.0 * static_cast<double>(n->pixel_count());
    // 18900 independent samples of deviation 0.35 would have a mean off by about 0.0025. The far
    // tighter tolerances here and on the deviation hold only if the field is normalised over the
    // image itself.
    EXPECT_NEAR(s / count, 0.0, 1e-6);
    EXPECT_NEAR(std::sqrt(q / count), 0.35, 1e-5);
}

// Seeds arrive as doubles and become integers: negative values and NaN turn into 0, fractions are
// cut off (1.9 gives 1), and values too large for the range end at its top.
TEST(Noise, SeedsGoThroughTheSaturatingConversion) {
    const SharedImage in = solid(40, 30, {0.5f, 0.5f, 0.5f, 1.0f});
    const auto noise = [&](double seed) {
        return run_image("tervix.noise", {{"seed", num(seed)}}, in);
    };
    const auto same = [](const SharedImage& a, const SharedImage& b) {
        // This form of std::equal reads as many values from b as a holds, which is fine because
        // both come from the same 40 x 30 input.
        return std::equal(a->values().begin(), a->values().end(), b->values().begin());
    };
    EXPECT_TRUE(same(noise(0), noise(-5)));
    EXPECT_TRUE(same(noise(0), noise(std::nan(""))));
    EXPECT_TRUE(same(noise(1.9), noise(1)));
    // Shows that the seed matters at all; a layer ignoring it would satisfy the equalities.
    EXPECT_FALSE(same(noise(0), noise(1)));
    // 2^64 is one more than the largest unsigned 64-bit value, so it and 1e30 must saturate to the
    // same seed.
    EXPECT_TRUE(same(noise(1e30), noise(std::ldexp(1.0, 64))));
}

TEST(Noise, SeedZeroDrawsTheGrainsField) {
    // Grain on black at intensity 100 / 0.35 adds exactly the field (bell and zones at 0.35 x 1).
    const SharedImage black = solid(36, 28, {0.0f, 0.0f, 0.0f, 1.0f});
    // Both operations get the same size and colour setting, since these shape the field. No seed
    // is given to the noise, which leaves it at its default.
    const Params shape = {{"size", num(40)}, {"color_grain", flag(true)}};
    Params grain = shape;
    // The factors cancel: 100 / 0.35 percent is a strength of 2.857, and times the bell's 0.35 on
    // black that is 1.
    grain.push_back({"intensity", num(100.0 / 0.35)});
    const SharedImage n = run_image("tervix.noise", shape, black);
    const SharedImage g = run_image("tervix.grain", grain, black);
    for (std::uint64_t i = 0; i < n->pixel_count(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(g->values()[4 * i + c], n->values()[4 * i + c], 1e-6f);
}

TEST(Noise, WithoutByFrameThePixelScaleAndRegionSizeChangeNothing) {
    const SharedImage in = solid(32, 32, {0.5f, 0.5f, 0.5f, 1.0f});
    const SharedImage a = run_image("tervix.noise", {}, in);
    const SharedImage b = run_image(
        "tervix.noise", {{"px_scale", num(0.25)}, {"roi_w", num(0.5)}, {"roi_h", num(0.3)}}, in);
    EXPECT_TRUE(std::equal(a->values().begin(), a->values().end(), b->values().begin()));
}

// ---- vignette ----

float gain_at(const RgbaImage& out, std::uint64_t x, std::uint64_t y, float v) {
    // Green stands for the colour channels, which are equal in the inputs used with this helper. v
    // is the input value and must not be zero.
    return out.pixel(x, y)[1] / v;
}

// Radii are distances from the centre divided by the half-diagonal. Pixel (199, 99) is 99 and 49
// away, 110.5 / 111.8 = 0.99, so it lies beyond the outer radius just as (0, 0) does at 1.
TEST(Vignette, GainIsOneInsideTheInnerRadiusAndFullBeyondTheOuter) {
    // 200 x 100: half-diagonal 111.8; defaults give inner 0.25 and outer 0.75.
    const SharedImage in = solid(200, 100, {0.5f, 0.5f, 0.5f, 0.7f});
    struct Case {
        double vignette;
        std::uint64_t x, y;
        float gain;
    };
    const Case cases[] = {
        {-100, 100, 50, 1.0f},                     // the centre
        {-100, 125, 50, 1.0f},                     // r = 0.2236
        {-100, 0, 0, 0.0f},                        // a corner: black, never negative
        {-100, 199, 99, 0.0f}, {100, 0, 0, 2.0f},  // brightening doubles the corners
        {-50, 0, 0, 0.5f},
    };
    for (const Case& c : cases) {
        const SharedImage out = run_image("tervix.vignette", {{"vignette", num(c.vignette)}}, in);
        EXPECT_NEAR(gain_at(*out, c.x, c.y, 0.5f), c.gain, 1e-6f) << c.vignette << " " << c.x;
        EXPECT_EQ(out->pixel(c.x, c.y)[3], 0.7f);
    }
    const SharedImage out = run_image("tervix.vignette", {{"vignette", num(-100)}}, in);
    // Covers the transition between the radii as well, where the cases above take no sample.
    for (float v : out->values()) EXPECT_GE(v, 0.0f);
}

TEST(Vignette, AmountZeroPassesTheInputAndOutOfRangeShapesClamp) {
    const SharedImage in = solid(64, 48, {0.4f, 0.6f, 0.8f, 1.0f});
    EXPECT_EQ(run_image("tervix.vignette", {{"vignette", num(0)}}, in), in);
    const auto same = [&](const Params& a, const Params& b) {
        const SharedImage x = run_image("tervix.vignette", a, in);
        const SharedImage y = run_image("tervix.vignette", b, in);
        return std::equal(x->values().begin(), x->values().end(), y->values().begin());
    };
    const auto with = [](std::string name, double v) {
        // The amount must not be zero, or the pass-through would make any two shapes compare
        // equal.
        return Params{{"vignette", num(-60)}, {std::move(name), num(v)}};
    };
    EXPECT_TRUE(same(with("vignette_mid", 0), with("vignette_mid", 5)));
    EXPECT_TRUE(same(with("vignette_mid", 150), with("vignette_mid", 100)));
    EXPECT_TRUE(same(with("softness", 0), with("softness", 0.05)));
    EXPECT_TRUE(same(with("softness", 0.01), with("softness", 0.05)));
    // The counterpart to the clamps: two values inside the range must give different images.
    EXPECT_FALSE(same(with("softness", 1), with("softness", 0.5)));
}

TEST(Vignette, SoftnessOneStartsTheTransitionAtTheCentre) {
    // An odd size puts the centre between pixels 50 and 51, which makes the symmetry check below
    // possible.
    const SharedImage in = solid(101, 101, {1.0f, 1.0f, 1.0f, 1.0f});
    const SharedImage out =
        run_image("tervix.vignette", {{"vignette", num(-100)}, {"softness", num(1)}}, in);
    // The centre lies at (50.5, 50.5): pixel (50, 50) is half a pixel from it on each axis.
    EXPECT_LT(out->pixel(50, 50)[0], 1.0f);
    // The distance is 0.707 / 71.4, about 0.01 of the half-diagonal, so the darkening has begun
    // but is still tiny.
    EXPECT_GT(out->pixel(50, 50)[0], 0.999f);
    EXPECT_EQ(out->pixel(50, 50)[0], out->pixel(51, 51)[0]);
}

TEST(Vignette, ABandIsPlacedAtItsRowsOfTheFrame) {
    const SharedImage full_in = solid(50, 80, {0.5f, 0.5f, 0.5f, 1.0f});
    const SharedImage band_in = solid(50, 9, {0.5f, 0.5f, 0.5f, 1.0f});
    const Params p = {{"vignette", num(-70)}, {"vignette_mid", num(30)}};
    const SharedImage full = run_image("tervix.vignette", p, full_in);
    // Declares the input to be rows 61 to 69 of a 50 x 80 frame. The full image is rendered before
    // this guard exists, so it is not taken for a band.
    BandFrameGuard band(BandFrame{50, 80, 61, 9});
    const SharedImage part = run_image("tervix.vignette", p, band_in);
    // Equality is exact: a band that differed by rounding alone would leave a seam where bands
    // meet.
    for (std::uint64_t y = 0; y < 9; ++y)
        for (std::uint64_t x = 0; x < 50; ++x) ASSERT_EQ(part->pixel(x, y), full->pixel(x, y + 61));
}

// ---- every effects id without pixels ----

TEST(Effects, EveryIdGivesAnImageOfItsInputsSizeWithoutPixels) {
    // The parameters give the effects something to do, so that a zero amount is not what returns
    // the input.
    const std::pair<const char*, Params> rows[] = {
        {"tervix.grain", {{"intensity", num(50)}, {"pattern", text("cinema")}}},
        {"tervix.noise", {{"color_grain", flag(true)}}},
        {"tervix.vignette", {{"vignette", num(-100)}}},
        {"tervix.flare", {{"lights", text(R"([{"flare":true}])")}, {"ghosts", num(3)}}},
    };
    for (const auto& [id, params] : rows)
        for (auto [w, h] : {std::pair{0ull, 12ull}, std::pair{12ull, 0ull}}) {
            SCOPED_TRACE(std::string(id) + " " + std::to_string(w) + " x " + std::to_string(h));
            const SharedImage in = std::make_shared<const RgbaImage>(RgbaImage::create(w, h));
            const SharedImage out = run_image(id, params, in);
            // Must be an ASSERT, because the image is dereferenced next. It ends the whole test,
            // so later ids are not run after a null.
            ASSERT_TRUE(out);
            EXPECT_EQ(out->width, w);
            EXPECT_EQ(out->height, h);
        }
}

}  // namespace
}  // namespace tervix::engine::test
