// Lens correction: identity settings keep the input buffer, the vignette gains, dots of a
// synthetic grid landing where each distortion model and the lateral aberration put them, the DNG
// warp, alpha that never moves, and banded renders (rows of the full frame; a band-sized input is
// refused).
#include "engine/ops/lens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <functional>

#include "../executor_fixtures.h"
#include "engine/band_state.h"
#include "engine/memory.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// GoogleTest builds a fresh fixture object for each TEST_F, so the budget is set up and released
// around every single test and no test inherits another's.
class LensCorrect : public ::testing::Test {
protected:
    ScopedTestBudget budget_{256ull << 20};
};

graph::Node lens(const Params& params) {
    return type_node("tervix.lens_correct", params);
}

// Takes a result that has already been checked for success, since both dereferences are
// unconditional. The reference points into the image the result holds, so keep the result in a
// named variable for as long as the pixels are read.
const RgbaImage& image_of(const OpResult& r) {
    return **as_image(*r);
}

TEST_F(LensCorrect, DefaultsAndUnusableWarpsKeepTheInput) {
    const auto in = solid(6, 4, {0.2f, 0.4f, 0.6f, 1.0f});
    // Each entry must count as no correction at all. 1e400 lies beyond the largest double (about
    // 1.8e308), so that plane has no usable coefficient. A vignette of 0.009 becomes 0.00009 after
    // the division by 100, and tca_vr is a factor whose neutral value is 1, not 0.
    const Params cases[] = {
        {},
        {{"dng_warp", text(R"({"cx":0.5,"cy":0.5,"planes":[]})")}},
        {{"dng_warp", text(R"({"cx":0.5,"cy":0.5,"planes":[[1e400,0,0,0,0,0]]})")}},
        {{"dng_warp", text("not json")}},
        {{"dist_model", text("ptlens")}},                         // no coefficient
        {{"dist_a", num(0.3)}},                                   // no model
        {{"dist_model", text("fisheye")}, {"dist_a", num(0.3)}},  // not a model
        {{"vignette", num(0.009)}},                               // below 0.0001 once divided
        {{"lens_preset", text("Some Lens")}, {"tca_vr", num(1.0)}},
    };
    for (const Params& p : cases) {
        const graph::Node n = lens(p);
        // True means there is nothing to correct; the active settings further down give false.
        EXPECT_EQ(lens_correct_params(n), true);
        auto out = dispatch_op(n, in_only(in));
        ASSERT_TRUE(out) << out.error().message();
        // Pointers are compared, not pixels: an identity has to hand on the very buffer it was
        // given, without a copy.
        EXPECT_EQ(value_buffer(*out), in.get());
    }
    // The model name is matched without regard to case or surrounding spaces, and one nonzero
    // coefficient is enough to make it active.
    EXPECT_EQ(lens_correct_params(lens({{"dist_model", text(" PTLens ")}, {"dist_c", num(0.1)}})),
              false);
    EXPECT_EQ(lens_correct_params(lens({{"vig_k2", num(-0.2)}})), false);
    EXPECT_EQ(lens_correct_params(lens({{"tca_cb", num(0.001)}})), false);
    EXPECT_EQ(lens_correct_params(lens({{"ca_red", num(1)}})), false);
    // The warp may also be written as an array of cx, cy and planes. This plane maps every point
    // to itself, yet it counts as active: a usable warp is not examined for whether it would move
    // anything.
    EXPECT_EQ(
        lens_correct_params(lens({{"dng_warp", text(R"([0.5, 0.5, [[1, 0, 0, 0, 0, 0]]])")}})),
        false);
}

TEST_F(LensCorrect, VignetteDoublesTheCornersAndKeepsTheCentre) {
    // Odd sides put the centre on a whole pixel, (2, 1), where the radius is exactly 0 and the
    // gain exactly 1.
    const auto in = solid(5, 3, {0.1f, 0.2f, 0.3f, 0.5f});
    // The corner gain does not depend on the midpoint: at relative radius 1 the ramp is (1 - mid)
    // / (1 - mid) = 1 for both values, so the gain is 1 + 1 = 2 and 0.1 becomes 0.2. Alpha takes
    // no gain.
    for (double mid : {0.0, 50.0}) {
        auto out =
            dispatch_op(lens({{"vignette", num(100)}, {"vignette_mid", num(mid)}}), in_only(in));
        ASSERT_TRUE(out);
        const RgbaImage& img = image_of(out);
        for (const auto& [x, y] : {std::pair{0, 0}, {4, 0}, {0, 2}, {4, 2}}) {
            EXPECT_FLOAT_EQ(img.pixel(x, y)[0], 0.2f) << mid;
            EXPECT_FLOAT_EQ(img.pixel(x, y)[2], 0.6f) << mid;
            EXPECT_EQ(img.pixel(x, y)[3], 0.5f);
        }
        EXPECT_EQ(img.pixel(2, 1), (RgbaPixel{0.1f, 0.2f, 0.3f, 0.5f}));
    }
    // Above 95 the midpoint acts as 95: corners still reach the full gain, nearer pixels none.
    auto high =
        dispatch_op(lens({{"vignette", num(-100)}, {"vignette_mid", num(99)}}), in_only(in));
    auto at95 =
        dispatch_op(lens({{"vignette", num(-100)}, {"vignette_mid", num(95)}}), in_only(in));
    ASSERT_TRUE(high && at95);
    EXPECT_EQ(image_of(high).values().size(), image_of(at95).values().size());
    // Exact comparison is right here, because a midpoint limited to 95 leads to the same
    // arithmetic in both renders.
    for (std::size_t i = 0; i < image_of(high).values().size(); ++i)
        EXPECT_EQ(image_of(high).values()[i], image_of(at95).values()[i]);
    // An amount of -100 gives a corner gain of 1 - 1 = 0, so the corner is fully black.
    EXPECT_EQ(image_of(high).pixel(0, 0)[0], 0.0f);
    // The profile vignetting divides by 1 + k1 rho^2 + ...: rho = 1 at the corners.
    auto profile = dispatch_op(lens({{"vig_k1", num(-0.5)}}), in_only(in));
    ASSERT_TRUE(profile);
    // The divisor at the corner is 1 - 0.5 = 0.5, which doubles 0.2 to 0.4.
    EXPECT_FLOAT_EQ(image_of(profile).pixel(0, 0)[1], 0.4f);
}

// The poly3 model has no use for dist_b, but a nonzero coefficient still makes the settings
// active. The factor is then 1 everywhere, so the operation runs in full and must give back equal
// values in a new buffer: sampling at whole positions may not alter a float.
TEST_F(LensCorrect, ActiveModelThatMovesNothingStillMakesANewImage) {
    RgbaImage img = RgbaImage::create(7, 5);
    // 13 shares no factor with the 4 floats of a pixel or the 28 of a row, so neighbours in
    // channel, column and row all hold different values and a shifted read shows up.
    for (std::uint64_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<float>(i % 13);
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    auto out =
        dispatch_op(lens({{"dist_model", text("poly3")}, {"dist_b", num(0.4)}}), in_only(in));
    ASSERT_TRUE(out);
    EXPECT_NE(value_buffer(*out), in.get());
    for (std::size_t i = 0; i < in->data.size(); ++i)
        EXPECT_EQ(image_of(out).data[i], in->data[i]) << i;
}

// ---- dots of a synthetic grid ----

constexpr std::uint64_t kW = 240, kH = 160;
// Narrow enough for the 6-pixel centroid window: at that distance a dot has fallen to exp(-36 /
// 3.92), about 0.0001 of its peak, so cutting off the tail hardly shifts the centroid.
constexpr float kDotSigma = 1.4f;

// The radial scale that maps an output radius to its source radius for one channel, as the model
// defines it (double precision).
struct Model {
    const char* name;
    Params params;
    // The radius is normalised to the shorter half side, 79.5 pixels in the 240 x 160 frame, so it
    // passes 1 towards the corners and reaches about 1.81 there. Channels 0, 1 and 2 are red,
    // green and blue.
    std::function<double(double rn, int channel)> factor;  // m x t_c at normalised radius rn
};

// Source points of the dots.
std::vector<std::array<double, 2>> dot_sources() {
    // Gives 7 columns by 5 rows. The margins leave room for the centroid window after a dot has
    // moved, and no dot falls on the centre (119.5, 79.5), where expected_output would divide zero
    // by zero; the nearest is (120, 80).
    std::vector<std::array<double, 2>> dots;
    for (double y = 24; y < kH - 20; y += 28)
        for (double x = 24; x < kW - 20; x += 32) dots.push_back({x, y});
    return dots;
}

SharedImage dot_picture(const std::vector<std::array<double, 2>>& dots) {
    RgbaImage img = RgbaImage::filled(kW, kH, {0, 0, 0, 1});
    for (std::uint64_t y = 0; y < kH; ++y)
        for (std::uint64_t x = 0; x < kW; ++x) {
            // All three colour channels get the same value, so any difference between channels in
            // a render comes from the correction and not from the picture.
            double v = 0;
            for (const auto& d : dots) {
                const double ex = x - d[0], ey = y - d[1];
                v += std::exp(-(ex * ex + ey * ey) / (2.0 * kDotSigma * kDotSigma));
            }
            img.set_pixel(
                x, y, {static_cast<float>(v), static_cast<float>(v), static_cast<float>(v), 1.0f});
        }
    return std::make_shared<const RgbaImage>(std::move(img));
}

// Where the model puts the dot of source point s for a channel: the output point p on the ray
// from the centre with |p - c| * factor(|p - c|) = |s - c|, found by bisection.
std::array<double, 2> expected_output(const Model& m, std::array<double, 2> s, int channel) {
    const double cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
    const double r_short = std::min(cx, cy);
    const double target = std::hypot(s[0] - cx, s[1] - cy);
    // The factor runs from output to source, the way a renderer samples. A factor above 1
    // therefore reads further out, and the dot appears nearer the centre than where it was drawn.
    auto source_radius = [&](double rho) { return rho * m.factor(rho / r_short, channel); };
    // The upper end must map to a source radius beyond the target, or the bisection would just
    // settle on that end. Twice the target plus 10 is enough while the factor there stays above
    // one half, which holds for the models tested; check it again when adding a stronger one.
    double lo = 0, hi = 2 * target + 10;
    // 200 halvings go far past the precision of a double, so the search adds no error worth
    // counting against the test's tolerance.
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (source_radius(mid) < target ? lo : hi) = mid;
    }
    const double rho = (lo + hi) / 2;
    // The correction is purely radial, so the direction from the centre is kept and only the
    // length changes, from target to rho.
    return {cx + (s[0] - cx) * rho / target, cy + (s[1] - cy) * rho / target};
}

// The intensity centroid of one channel in a window around a point.
std::array<double, 2> centroid(const RgbaImage& img, std::array<double, 2> around, int channel) {
    // The mean position weighted by intensity resolves fractions of a pixel, which the brightest
    // pixel alone could not. The caller must pick a point whose 13 x 13 window lies inside the
    // image and contains a dot, or the sum is zero or the read out of range.
    double sum = 0, sx = 0, sy = 0;
    const int r = 6;
    const int x0 = static_cast<int>(std::lround(around[0])),
              y0 = static_cast<int>(std::lround(around[1]));
    for (int y = y0 - r; y <= y0 + r; ++y)
        for (int x = x0 - r; x <= x0 + r; ++x) {
            const double v = img.pixel(x, y)[channel];
            sum += v;
            sx += v * x;
            sy += v * y;
        }
    return {sx / sum, sy / sum};
}

TEST_F(LensCorrect, GridDotsLandWhereTheModelPutsThem) {
    const Model models[] = {
        {"ptlens",
         {{"dist_model", text("ptlens")},
          {"dist_a", num(0.01)},
          {"dist_b", num(-0.03)},
          {"dist_c", num(0.02)}},
         [](double rn, int) {
             // The constant term 1 - a - b - c makes the factor exactly 1 at normalised radius 1,
             // so points at that distance stay put. With these numbers the constant is 1, and at
             // radius 0.5 the factor is 1 + 0.01 - 0.0075 + 0.00125 = 1.00375.
             return 1 - 0.01 + 0.03 - 0.02 + 0.02 * rn - 0.03 * rn * rn + 0.01 * rn * rn * rn;
         }},
        {"poly3",
         {{"dist_model", text("poly3")}, {"dist_a", num(-0.04)}, {"dist_scale", num(0.8)}},
         [](double rn, int) {
             // dist_scale multiplies the radius before the polynomial, moving the fixed circle
             // from radius 1 to 1 / 0.8 = 1.25. At radius 1 the factor is 1.04 - 0.04 x 0.64 =
             // 1.0144.
             const double r = rn * 0.8;
             return 1 + 0.04 - 0.04 * r * r;
         }},
        {"poly5",
         {{"dist_model", text("poly5")}, {"dist_a", num(0.03)}, {"dist_b", num(-0.008)}},
         [](double rn, int) { return 1 + 0.03 * rn * rn - 0.008 * std::pow(rn, 4); }},
        {"tca",
         {{"tca_vr", num(1.004)},
          {"tca_cr", num(0.002)},
          {"tca_br", num(-0.001)},
          {"tca_vb", num(0.997)},
          {"tca_cb", num(-0.001)},
          {"tca_bb", num(0.0015)}},
         [](double rn, int c) {
             // Red and blue are scaled against green, which stays at 1. At radius 1 red gets 1.004
             // + 0.002 - 0.001 = 1.005, about 0.4 pixel at 79.5 pixels from the centre.
             if (c == 0) return 1.004 + 0.002 * rn - 0.001 * rn * rn;
             if (c == 2) return 0.997 - 0.001 * rn + 0.0015 * rn * rn;
             return 1.0;
         }},
    };
    const auto dots = dot_sources();
    const auto in = dot_picture(dots);
    for (const Model& m : models) {
        auto out = dispatch_op(lens(m.params), in_only(in));
        ASSERT_TRUE(out) << m.name;
        for (const auto& s : dots)
            for (int c = 0; c < 3; ++c) {
                const auto want = expected_output(m, s, c);
                const auto got = centroid(image_of(out), want, c);
                // The tolerance allows for resampling error but stays well under the red shift of
                // about 0.4 pixel and the blue shift of about 0.2 at normalised radius 1, so
                // mixed-up channels fail.
                EXPECT_NEAR(got[0], want[0], 0.05)
                    << m.name << " dot " << s[0] << "," << s[1] << " channel " << c;
                EXPECT_NEAR(got[1], want[1], 0.05)
                    << m.name << " dot " << s[0] << "," << s[1] << " channel " << c;
            }
    }
}

// The correction of one pixel worked through step by step in floats: every coefficient takes its
// whole power of the radius (k2 x rho^4, not (k2 x rho^2) x rho^2), so the render must give these
// very floats.
RgbaPixel corrected_by_steps(const RgbaImage& in, std::uint64_t x, std::uint64_t y) {
    // These constants repeat the params of the test below and must change together with them.
    const float a = 0.01f, b = -0.03f, c = 0.02f, vr = 1.004f, cr = 0.002f, br = -0.001f;
    const float vb = 0.997f, cb = -0.001f, bb = 0.0015f, k1 = 0.05f, k2 = -0.2f, k3 = 0.07f;
    // The user-facing amounts are divided in float, as a division in double followed by rounding
    // could give a different last bit.
    const float v_amount = 37.0f / 100.0f, v_mid = 20.0f / 100.0f, k_dist = 13.0f / 1000.0f;
    const float cx = (static_cast<float>(in.width) - 1.0f) / 2.0f;
    const float cy = (static_cast<float>(in.height) - 1.0f) / 2.0f;
    // Two normalisations are in play: vignetting and the distortion amount use the half diagonal,
    // while the lens model and the lateral terms use the shorter half side. In the 61 x 43 test
    // image these are hypot(30, 21) and 21.
    const float r_diag = std::sqrt(cx * cx + cy * cy);
    const float r_short = std::fmin(cx, cy);
    const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
    const float r = std::sqrt(dx * dx + dy * dy);
    const float f = r / r_diag;
    // The ramp starts at the midpoint and ends at the corner. With the midpoint at 0.2, a relative
    // radius of 0.6 gives t = 0.4 / 0.8 = 0.5, the smooth step 0.25 x 2 = 0.5 and a gain of 1 +
    // 0.37 x 0.5 = 1.185. The lower bound on the divisor prevents a division by zero.
    const float t = std::clamp((f - v_mid) / std::fmax(1.0f - v_mid, 0.0001f), 0.0f, 1.0f);
    const float t_sq = t * t;
    float g = 1.0f + v_amount * t_sq * (3.0f - 2.0f * t);
    const float rho2 = f * f, rho4 = rho2 * rho2, rho6 = rho4 * rho2;
    // The floor of 0.05 limits the profile's own gain to 20 and keeps the divisor positive. It is
    // not reached here: at the corner the sum is 1 + 0.05 - 0.2 + 0.07 = 0.92.
    g = g / std::fmax(1.0f + k1 * rho2 + k2 * rho4 + k3 * rho6, 0.05f);
    const float rn = r / r_short, rn2 = rn * rn, rn3 = rn2 * rn;
    const float m = 1.0f - a - b - c + c * rn + b * rn2 + a * rn3;
    const float t_ch[3] = {vr + cr * rn + br * rn2, 1.0f, vb + cb * rn + bb * rn2};
    RgbaPixel out{};
    for (int ch = 0; ch < 3; ++ch) {
        // The grouping and order of these products decide the last bits, so regrouping them can
        // break the exact comparison even though the mathematics is unchanged.
        const float scale = (1.0f + k_dist * (f * f)) * m * t_ch[ch];
        // Clamping the position, rather than testing for outside, repeats the edge pixels wherever
        // the correction reads beyond the frame.
        const float u = std::clamp(cx + dx * scale, 0.0f, static_cast<float>(in.width - 1));
        const float v = std::clamp(cy + dy * scale, 0.0f, static_cast<float>(in.height - 1));
        const auto x0 = static_cast<std::uint64_t>(std::floor(u));
        const auto y0 = static_cast<std::uint64_t>(std::floor(v));
        // On the last column x0 + 1 would leave the image; the clamped neighbour is the same pixel
        // and its weight fx is 0 there.
        const std::uint64_t x1 = std::min<std::uint64_t>(x0 + 1, in.width - 1);
        const std::uint64_t y1 = std::min<std::uint64_t>(y0 + 1, in.height - 1);
        const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0);
        const auto p = [&](std::uint64_t px, std::uint64_t py) { return in.pixel(px, py)[ch]; };
        out[ch] = ((1.0f - fy) * ((1.0f - fx) * p(x0, y0) + fx * p(x1, y0)) +
                   fy * ((1.0f - fx) * p(x0, y1) + fx * p(x1, y1))) *
                  g;
    }
    // Alpha comes from the output position itself: it is neither resampled nor multiplied by the
    // gain.
    out[3] = in.pixel(x, y)[3];
    return out;
}

TEST_F(LensCorrect, EveryCoefficientMultipliesItsWholePowerOfTheRadius) {
    // The values vary along both axes and leave the 0 to 1 range on purpose: sine and cosine go
    // negative and green climbs to 0.013 x 60 x 42 = 32.76, so any clipping of colour would show
    // as a difference.
    RgbaImage img = RgbaImage::filled(61, 43, {0, 0, 0, 1});
    for (std::uint64_t y = 0; y < img.height; ++y)
        for (std::uint64_t x = 0; x < img.width; ++x)
            img.set_pixel(x, y,
                          {std::sin(0.37f * x + 0.11f * y), 0.013f * x * y, std::cos(0.23f * y),
                           0.5f + 0.004f * x});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    const Params params{{"dist_model", text("ptlens")}, {"dist_a", num(0.01)},
                        {"dist_b", num(-0.03)},         {"dist_c", num(0.02)},
                        {"tca_vr", num(1.004)},         {"tca_cr", num(0.002)},
                        {"tca_br", num(-0.001)},        {"tca_vb", num(0.997)},
                        {"tca_cb", num(-0.001)},        {"tca_bb", num(0.0015)},
                        {"vig_k1", num(0.05)},          {"vig_k2", num(-0.2)},
                        {"vig_k3", num(0.07)},          {"vignette", num(37)},
                        {"vignette_mid", num(20)},      {"distortion", num(13)}};
    auto out = dispatch_op(lens(params), in_only(in));
    ASSERT_TRUE(out);
    // Counting gives one failure with the extent of the damage instead of thousands of messages.
    std::uint64_t differing = 0;
    for (std::uint64_t y = 0; y < in->height; ++y)
        for (std::uint64_t x = 0; x < in->width; ++x)
            if (image_of(out).pixel(x, y) != corrected_by_steps(*in, x, y)) ++differing;
    EXPECT_EQ(differing, 0u);
}

// ---- the DNG warp ----

TEST(DngWarpMap, PlanesAndCoefficients) {
    DngWarp w;
    w.cx = 0.5;
    w.cy = 0.5;
    // The first four numbers of a plane scale by even powers of the radius, starting with the
    // constant; the last two are the tangential terms. The first plane tests the radial part, the
    // second the tangential part.
    w.planes = {{1.0, 0.1, 0, 0, 0, 0}, {1.0, 0, 0, 0, 0.01, 0}};
    // 101 x 51 frame: centre (50, 25), normalising radius hypot(50, 25).
    const double mr = std::hypot(50.0, 25.0);
    const auto p0 = dng_warp_map(w, 80.0f, 25.0f, 101, 51, 0);
    const double dx = 30.0 / mr;
    // dx squared is 900 / 3125 = 0.288, so the 30-pixel offset grows by the factor 1.0288 to
    // 30.864 and x lands at 80.864.
    EXPECT_NEAR(p0[0], 50 + mr * (1 + 0.1 * dx * dx) * dx, 1e-4);
    EXPECT_NEAR(p0[1], 25.0, 1e-5);
    // Planes past the last use the last: green and blue share the second.
    const auto p1 = dng_warp_map(w, 50.0f, 45.0f, 101, 51, 1);
    const auto p2 = dng_warp_map(w, 50.0f, 45.0f, 101, 51, 2);
    const double dy = 20.0 / mr;
    EXPECT_EQ(p1, p2);
    // On the vertical axis the squared radius equals dy squared, 0.128, so the tangential term is
    // 0.01 x 3 x 0.128 = 0.00384. Times 55.9 pixels that adds about 0.215 to y = 45.
    EXPECT_NEAR(p1[1], 25 + mr * (dy + 0.01 * (dy * dy + 2 * dy * dy)), 1e-4);
    // A one-pixel frame has no extent: the point comes back.
    EXPECT_EQ(dng_warp_map(w, 0.3f, 0.7f, 1, 1, 0), (std::array<float, 2>{0.3f, 0.7f}));
}

TEST_F(LensCorrect, OneWarpPlaneMovesEveryChannelAlike) {
    // Each colour value is its own column number, so the output states directly which source
    // column was read.
    RgbaImage img = RgbaImage::create(21, 15);
    for (std::uint64_t y = 0; y < 15; ++y)
        for (std::uint64_t x = 0; x < 21; ++x)
            img.set_pixel(x, y,
                          {static_cast<float>(x), static_cast<float>(x), static_cast<float>(x),
                           0.25f + 0.01f * y});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    auto out =
        dispatch_op(lens({{"dng_warp", text(R"({"cx":0.5,"cy":0.5,"planes":[[0.9,0,0,0,0,0]]})")}}),
                    in_only(in));
    ASSERT_TRUE(out);
    const RgbaImage& o = image_of(out);
    for (std::uint64_t y = 0; y < 15; ++y)
        for (std::uint64_t x = 0; x < 21; ++x) {
            const RgbaPixel p = o.pixel(x, y);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
            // x maps to 10 + 0.9 (x - 10); alpha stays where it was.
            EXPECT_NEAR(p[0], 10 + 0.9f * (static_cast<float>(x) - 10), 1e-4f);
            // Alpha differs from row to row, so it would change if the warp carried it along: row
            // 0 reads its colour from row 7 - 0.9 x 7 = 0.7.
            EXPECT_EQ(p[3], in->pixel(x, y)[3]);
        }
}

TEST_F(LensCorrect, ChannelsReadAtOnePositionAreTheFloatsOfReadingEachAlone) {
    // Colour that differs per channel, so a channel read from another's position shows.
    RgbaImage img = RgbaImage::create(37, 23);
    for (std::uint64_t y = 0; y < 23; ++y)
        for (std::uint64_t x = 0; x < 37; ++x)
            img.set_pixel(x, y,
                          {std::sin(0.7f * static_cast<float>(x)), 0.03f * static_cast<float>(y),
                           std::cos(0.3f * static_cast<float>(x + y)), 1.0f});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    const std::string plane = "[1.02,0.03,-0.01,0,0.002,0.001]";
    // One warp plane reads the three channels at one position; three equal planes read each
    // channel on its own through the same sums.
    const auto warped = [&](int planes) {
        std::string list = plane;
        for (int i = 1; i < planes; ++i) list += "," + plane;
        // Distortion and vignette are switched on as well, so the shared and the separate reads
        // are compared with the warp combined with other corrections.
        return lens({{"distortion", num(30)},
                     {"vignette", num(20)},
                     {"dng_warp", text(fmt::format(R"({{"cx":0.45,"cy":0.55,"planes":[{}]}})",
                                                   list))}});
    };
    auto one = dispatch_op(warped(1), in_only(in));
    auto three = dispatch_op(warped(3), in_only(in));
    ASSERT_TRUE(one);
    ASSERT_TRUE(three);
    const RgbaImage& a = image_of(one);
    const RgbaImage& b = image_of(three);
    ASSERT_EQ(a.data.size(), b.data.size());
    // A byte comparison is stricter than comparing floats: it even tells 0 from -0.
    EXPECT_EQ(std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)), 0);
    // Guards against a hollow pass, in which both renders agree because neither changed anything.
    EXPECT_NE(std::memcmp(a.data.data(), in->data.data(), a.data.size() * sizeof(float)), 0)
        << "the warp moved the picture";
}

TEST_F(LensCorrect, StrongCorrectionsRepeatEdgePixelsAndOnePixelStays) {
    RgbaImage img = RgbaImage::create(9, 9);
    // Uniform colour makes any clamped read return the same pixel, while only the first pixel has
    // alpha 0, so a moved alpha is visible.
    for (std::uint64_t i = 0; i < 81; ++i)
        img.set_pixel(i % 9, i / 9, {1, 2, 3, i == 0 ? 0.0f : 1});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    // 100 / 1000 gives a corner scale of 1.1, so pixel (0, 0) asks for 4 - 4.4 = -0.4 and pixel
    // (8, 8) for 8.4; both are held at the frame's edge.
    auto out = dispatch_op(lens({{"distortion", num(100)}}), in_only(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(image_of(out).pixel(0, 0), (RgbaPixel{1, 2, 3, 0}));  // clamped; alpha unmoved
    EXPECT_EQ(image_of(out).pixel(8, 8), (RgbaPixel{1, 2, 3, 1}));

    // Half diagonal and shorter half side are both 0 in a one-pixel image, so a plain
    // normalisation would be 0 / 0. The pixel must come back exactly, with no NaN.
    const auto one = solid(1, 1, {0.3f, 0.6f, 0.9f, 1.0f});
    auto single = dispatch_op(lens({{"distortion", num(-50)}, {"tca_vr", num(1.2)}}), in_only(one));
    ASSERT_TRUE(single);
    EXPECT_EQ(image_of(single).pixel(0, 0), (RgbaPixel{0.3f, 0.6f, 0.9f, 1.0f}));
}

// ---- bands ----

TEST_F(LensCorrect, BandsAreRowsOfTheFullFrame) {
    const auto in = dot_picture(dot_sources());
    const graph::Node n =
        lens({{"distortion", num(-20)},
              {"vignette", num(30)},
              {"ca_blue", num(40)},
              {"dng_warp", text(R"({"cx":0.45,"cy":0.55,"planes":[[1,0.02,0,0,0.001,0]]})")}});
    // The full render is made before any band guard exists, so it can serve as the reference.
    auto full = dispatch_op(n, in_only(in));
    ASSERT_TRUE(full);
    // Covers the top edge, a band starting where the previous one ended, a band running to the
    // last row (100 + 60 = 160) and the last row on its own.
    for (const auto& [first, rows] :
         {std::pair<std::uint64_t, std::uint64_t>{0, 7}, {7, 33}, {100, 60}, {159, 1}}) {
        // The guard lives for one pass of the loop, so each band is left before the next is
        // entered.
        BandFrameGuard band(BandFrame{kW, kH, first, rows, false, false});
        auto part = dispatch_op(n, in_only(in));
        ASSERT_TRUE(part) << part.error().message();
        const RgbaImage& p = image_of(part);
        // Must stop the test on failure, since the loop below indexes rows by this height.
        ASSERT_EQ(p.height, rows);
        for (std::uint64_t y = 0; y < rows; ++y)
            for (std::uint64_t x = 0; x < kW; ++x)
                ASSERT_EQ(p.pixel(x, y), image_of(full).pixel(x, first + y));
        // The row-local pixel form agrees.
        auto s = lens_settings(n);
        ASSERT_TRUE(s);
        // The settings need the full frame size and the band's first row, because radii are
        // measured from the frame's centre. The pixel index then counts from the band's top: for
        // the band at row 7, j = 16 means frame row 23 and index 16 x 240 + 17 = 3857.
        set_lens_frame(*s, kW, kH, first);
        const std::uint64_t j = rows / 2;
        EXPECT_EQ(lens_correct_pixel(*s, *in, j * kW + 17), p.pixel(17, j));
    }
}

TEST_F(LensCorrect, ABandSizedInputIsRefusedInABand) {
    // As tall as the band itself, which is the tempting mistake: the correction may read rows
    // outside the band, so it needs all 160.
    const auto band_rows = solid(kW, 20, {0.5f, 0.5f, 0.5f, 1.0f});
    BandFrameGuard band(BandFrame{kW, kH, 40, 20, false, false});
    auto out = dispatch_op(lens({{"distortion", num(10)}}), in_only(band_rows));
    ASSERT_FALSE(out);
    // The kind is checked apart from the text, so that a failure shows which of the two changed.
    EXPECT_EQ(out.error().kind, EngineError::Kind::Banded);
    EXPECT_EQ(out.error().message(),
              fmt::format("the banded render cannot follow this graph: lens correction needs its "
                          "whole input frame in a band: the input is {} by 20, the frame {} by {}",
                          kW, kW, kH));
    // An identity passes any input on.
    auto same = dispatch_op(lens({}), in_only(band_rows));
    ASSERT_TRUE(same);
    // The identity has to be recognised before the input size is checked, or a node that does
    // nothing would refuse this band.
    EXPECT_EQ(value_buffer(*same), band_rows.get());
}

}  // namespace
}  // namespace tervix::engine::test
