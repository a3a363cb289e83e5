// Halation: its pass-throughs, the highlight source and its view, rim against glow, tint, blue
// compensation, bloom and the film format's scale.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/band_requirements.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// A dim picture with a bright square of the given colour in its middle.
SharedImage highlight(RgbaPixel colour, std::uint64_t side = 64, std::uint64_t square = 12) {
    RgbaImage img = RgbaImage::filled(side, side, {0.05f, 0.05f, 0.05f, 0.8f});
    // With the defaults a is (64 - 12) / 2 = 26, so the square covers 26 to 37 on both axes and
    // pixel (22, 32) lies four pixels to its left. The square must not be wider than the side,
    // because the subtraction is unsigned and would wrap.
    const std::uint64_t a = (side - square) / 2;
    for (std::uint64_t y = a; y < a + square; ++y)
        for (std::uint64_t x = a; x < a + square; ++x) img.set_pixel(x, y, colour);
    return std::make_shared<const RgbaImage>(std::move(img));
}

// Runs the operation on one picture. A failed run is recorded with ADD_FAILURE and gives nullptr,
// since gtest's fatal assertions cannot be used in a function that returns a value.
SharedImage halation(const Params& p, const SharedImage& in) {
    auto r = run_op("tervix.halation", p, in_only(in));
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return nullptr;
    }
    return *as_image(*r);
}

// The halo added at pixel (x, y), channel c.
float added(const SharedImage& out, const SharedImage& in, std::uint64_t x, std::uint64_t y,
            int c) {
    return out->pixel(x, y)[c] - in->pixel(x, y)[c];
}

TEST(Halation, WithNothingToAddTheInputPassesOnUncopied) {
    const SharedImage in = highlight({4, 4, 4, 1});
    // Comparing the shared pointers, not the pixels, shows that the very same image object comes
    // back.
    EXPECT_EQ(halation({{"amount", num(0)}}, in), in);
    EXPECT_EQ(halation({{"mix", num(0)}}, in), in);
    // A mix of 0 does not silence the bloom, so here a new image has to be built.
    EXPECT_NE(halation({{"mix", num(0)}, {"bloom", num(30)}}, in), in);
    const SharedImage empty = std::make_shared<const RgbaImage>(RgbaImage::create(0, 5));
    EXPECT_EQ(halation({}, empty), empty);
}

TEST(Halation, APictureBelowTheThresholdKeepsItsColours) {
    const SharedImage in = highlight({0.6f, 0.6f, 0.6f, 1});  // luminance 0.6 < 0.72
    const SharedImage out = halation({{"bloom", num(50)}}, in);
    // Values are compared, not pointers: with bloom on the result may be a new image, but each
    // channel, alpha included, must be exactly the input's.
    EXPECT_TRUE(std::equal(in->values().begin(), in->values().end(), out->values().begin()));
}

TEST(Halation, FullDiffusionFillsTheGlowAndNoneLeavesOnlyTheRim) {
    // This square covers 28 to 67, so the middle at 48 is about twenty pixels from each edge, far
    // beyond the radius of 3.
    const SharedImage in = highlight({6, 6, 6, 1}, 96, 40);
    const SharedImage glow = halation({{"diffusion", num(100)}, {"radius", num(3)}}, in);
    const SharedImage rim = halation({{"diffusion", num(0)}, {"radius", num(3)}}, in);
    // In the middle of the square the wide and narrow blurs agree: no rim there.
    EXPECT_GT(added(glow, in, 48, 48, 0), 1.0f);
    EXPECT_LT(added(rim, in, 48, 48, 0), 0.01f);
    EXPECT_GT(added(rim, in, 25, 48, 0), 0.01f);  // three pixels outside the square
    // The rim may only add light. A difference of two blurs can dip below zero, and this catches
    // any darkening beyond rounding; alpha is skipped.
    for (std::uint64_t i = 0; i < in->values().size(); ++i)
        if (i % 4 != 3) {
            EXPECT_GE(rim->values()[i], in->values()[i] - 1e-6f);
        }
}

TEST(Halation, HueAndSaturationTintTheHalo) {
    const SharedImage in = highlight({5, 5, 5, 1});
    const SharedImage red = halation({{"hue", num(0)}, {"saturation", num(100)}}, in);
    const SharedImage white = halation({{"saturation", num(0)}}, in);
    // A whole turn of hue must land on hue 0 exactly, so this result is compared with the red one
    // without a tolerance.
    const SharedImage wrapped = halation({{"hue", num(-360)}, {"saturation", num(100)}}, in);
    EXPECT_GT(added(red, in, 22, 32, 0), 0.0f);
    EXPECT_NEAR(added(red, in, 22, 32, 1), 0.0f, 1e-6f);
    EXPECT_NEAR(added(red, in, 22, 32, 2), 0.0f, 1e-6f);
    EXPECT_NEAR(added(white, in, 22, 32, 0), added(white, in, 22, 32, 2), 1e-6f);
    EXPECT_EQ(wrapped->pixel(22, 32), red->pixel(22, 32));
}

TEST(Halation, BlueCompensationRaisesOnlyHalosBluerThanRed) {
    const SharedImage reddish = highlight({8, 3, 1, 1});
    const SharedImage bluish = highlight({1, 3, 8, 1});
    // The highlight with more red than blue must come out identical with and without compensation;
    // the one with more blue must gain green.
    for (const auto& [in, raised] : {std::pair{reddish, false}, std::pair{bluish, true}}) {
        const SharedImage plain = halation({}, in);
        const SharedImage comp = halation({{"blue_comp", num(100)}}, in);
        if (raised) {
            EXPECT_GT(comp->pixel(22, 32)[1], plain->pixel(22, 32)[1]);
        } else {
            EXPECT_EQ(comp->pixel(22, 32), plain->pixel(22, 32));
        }
    }
}

TEST(Halation, OutputNeverGoesNegativeAndKeepsTheInputsAlpha) {
    // Alpha is 0.3 everywhere but 0.9 at the highlight, so an alpha that was blurred or set to a
    // constant would show.
    RgbaImage img = RgbaImage::filled(40, 40, {-0.5f, 0.02f, -2.0f, 0.3f});
    img.set_pixel(20, 20, {30, 30, 30, 0.9f});
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const SharedImage out = halation({{"bloom", num(40)}, {"mix", num(150)}}, in);
    for (std::uint64_t i = 0; i < out->pixel_count(); ++i) {
        // Red of -0.5 and blue of -2 must end at 0 or above even far from the bright pixel.
        for (int c = 0; c < 3; ++c) EXPECT_GE(out->values()[4 * i + c], 0.0f);
        EXPECT_EQ(out->values()[4 * i + 3], in->values()[4 * i + 3]);
    }
}

TEST(Halation, TheSourceViewShowsTheHighlightsAndIsBlackWithoutThem) {
    const SharedImage lit = highlight({5, 5, 5, 1});
    const SharedImage view = halation({{"view", text("source")}}, lit);
    EXPECT_EQ(view->pixel(32, 32), (RgbaPixel{1, 1, 1, 1}));
    // The input's alpha here is 0.8, so the view writes its own alpha of 1.
    EXPECT_EQ(view->pixel(2, 2), (RgbaPixel{0, 0, 0, 1}));
    const SharedImage dark = highlight({0.3f, 0.3f, 0.3f, 1});
    // An amount of 0 hands the input back in the normal view, but the source view must still be
    // drawn, here all black.
    const SharedImage none = halation({{"view", text("source")}, {"amount", num(0)}}, dark);
    for (std::uint64_t i = 0; i < none->pixel_count(); ++i)
        ASSERT_EQ(none->pixel(i % 64, i / 64), (RgbaPixel{0, 0, 0, 1}));
    EXPECT_FALSE(
        halation_halo_rows(bare_node("tervix.halation", {{"view", text("source")}}), 64, 64));
}

TEST(Halation, Format8mmScalesBothSigmasBy2Point6) {
    // Names are matched exactly: "8MM" and the empty text fall back to 1, the factor of 35mm.
    const std::pair<const char*, float> formats[] = {{"8mm", 2.6f},  {"16mm", 1.7f}, {"65mm", 0.6f},
                                                     {"35mm", 1.0f}, {"8MM", 1.0f},  {"", 1.0f}};
    for (const auto& [f, factor] : formats)
        EXPECT_EQ(halation_format_factor(bare_node("tervix.halation", {{"format", text(f)}})),
                  factor)
            << f;
    const SharedImage in = highlight({5, 4, 3, 1}, 80, 10);
    const SharedImage small = halation(
        {{"format", text("8mm")}, {"radius", num(2)}, {"bloom", num(40)}, {"bloom_radius", num(5)}},
        in);
    // The format is left out, which must mean a factor of 1. The radii are already scaled: 2 x 2.6
    // = 5.2 and 5 x 2.6 = 13.
    const SharedImage large =
        halation({{"radius", num(5.2)}, {"bloom", num(40)}, {"bloom_radius", num(13)}}, in);
    for (std::uint64_t i = 0; i < in->values().size(); ++i)
        EXPECT_NEAR(small->values()[i], large->values()[i], 1e-4f) << i;
}

}  // namespace
}  // namespace tervix::engine::test
