// The field family through its operation rows: edge field, morphology, the guided filters of
// images and masks, and the median / percentile filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "../non_finite.h"
#include "engine/dispatch.h"
#include "engine/field_kernels.h"
#include "engine/median.h"
#include "field_test_util.h"

namespace tervix::engine::test {
namespace {

// Copies the mask's values out, so they stay valid after the result is gone. A failure or an image
// gives an empty vector with the test failure already recorded, and a loop over it then checks
// nothing further.
std::vector<float> values_of(const OpResult& r) {
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return {};
    }
    const SharedMask* m = as_mask(*r);
    if (!m) {
        ADD_FAILURE() << "an image, not a mask";
        return {};
    }
    return std::vector<float>((*m)->data.begin(), (*m)->data.end());
}

// A test picture with a vertical edge: red and green jump at the middle column, blue is plain
// noise, and alpha is 0.75 throughout. The generator is seeded, so the same arguments give the
// same picture within a build.
SharedImage picture(std::uint64_t w, std::uint64_t h, unsigned seed) {
    RgbaImage img = RgbaImage::create(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const float edge = x < w / 2 ? 0.1f : 0.8f;
            // The braces fix the order of the three random draws from left to right; as ordinary
            // function arguments their order would be unspecified.
            img.set_pixel(x, y, {edge + 0.1f * u(rng), edge * 0.5f + 0.1f * u(rng), u(rng), 0.75f});
        }
    return std::make_shared<const RgbaImage>(std::move(img));
}

// ---- edge field ----

TEST(EdgeField, MissingOrUnsuitableInputsGiveOneZeroPixel) {
    // The inputs are typed by name: an image is looked for on "in" and a mask on "field". The
    // second and third cases swap the kinds, which must count as having no input.
    const GatheredInputs cases[] = {
        {},
        {{"in", mask_value(mask_of(2, 2, {1, 0, 1, 0}))}},
        {{"field", image_value(solid(2, 2, {1, 1, 1, 1}))}},
    };
    for (const GatheredInputs& in : cases) {
        auto r = run("tervix.edge_field", {}, in);
        ASSERT_TRUE(r);
        const SharedMask* m = as_mask(*r);
        ASSERT_TRUE(m);
        EXPECT_EQ((*m)->width, 1u);
        EXPECT_EQ((*m)->height, 1u);
        EXPECT_EQ((*m)->data[0], 0.0f);
    }
    // A mask without pixels is still a valid input, so its 0 x 3 size is kept and the single zero
    // pixel is not substituted.
    auto empty = run("tervix.edge_field", {}, {{"field", mask_value(mask_of(0, 3, {}))}});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*as_mask(*empty))->height, 3u);
}

// Columns 4 to 7 are one. For Sobel, the central difference at columns 3 and 4 is (1 - 0) / 2 =
// 0.5, and the unsmoothed gain of 2 brings it to 1. Further away the neighbours are equal, which
// gives 0.
TEST(EdgeField, UnsmoothedStepReadsOneBesideItWithEveryOperator) {
    std::vector<float> step(8 * 3);
    for (std::size_t i = 0; i < step.size(); ++i) step[i] = i % 8 >= 4 ? 1.0f : 0.0f;
    // The list also covers name handling: surrounding spaces and capitals are accepted, and an
    // unknown name still runs instead of failing.
    for (const char* op : {"sobel", "scharr", "laplacian", " Scharr  ", "other"})
        for (double scale : {0.0, -1.0, std::nan(""), 0.04}) {
            const auto v =
                values_of(run("tervix.edge_field", {{"operator", text(op)}, {"scale", num(scale)}},
                              {{"field", mask_value(mask_of(8, 3, step))}}));
            // Has to stop the test on a wrong size, since the loop below is meant to check the
            // full mask.
            ASSERT_EQ(v.size(), step.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                EXPECT_FLOAT_EQ(v[i], i % 8 == 3 || i % 8 == 4 ? 1.0f : 0.0f)
                    << op << " scale " << scale << " at " << i;
        }
}

// Smoothing flattens a step, so the gain has to grow with the scale for the peak to stay at 1. The
// step lies 20 columns from either side, which keeps the border out of the blur at scale 2.5.
TEST(EdgeField, SmoothedStepPeaksAtOneAndAConstantFieldIsZero) {
    std::vector<float> step(40 * 5);
    for (std::size_t i = 0; i < step.size(); ++i) step[i] = i % 40 >= 20 ? 1.0f : 0.0f;
    for (const char* op : {"sobel", "laplacian"}) {
        const auto v =
            values_of(run("tervix.edge_field", {{"operator", text(op)}, {"scale", num(2.5)}},
                          {{"field", mask_value(mask_of(40, 5, step))}}));
        EXPECT_NEAR(*std::max_element(v.begin(), v.end()), 1.0f, 1e-4f) << op;
    }
    // This input goes in as an image on "in", so the path that derives the field from colours is
    // covered too. The zeros are exact: smoothing a constant may not leave rounding residue.
    const auto flat = values_of(run("tervix.edge_field", {{"scale", num(2)}},
                                    {{"in", image_value(solid(9, 7, {0.3f, 0.5f, 0.2f, 1}))}}));
    for (float x : flat) EXPECT_EQ(x, 0.0f);
}

TEST(EdgeField, ThresholdAndSoftnessShapeTheMask) {
    // A ramp of 0.05 per column: Sobel magnitude 0.05 inside, times the unsmoothed gain 2, v = 0.1.
    std::vector<float> ramp(10 * 3);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.05f * static_cast<float>(i % 10);
    const GatheredInputs in = {{"field", mask_value(mask_of(10, 3, ramp))}};
    const auto hard =
        values_of(run("tervix.edge_field",
                      {{"scale", num(0)}, {"threshold", num(0.5)}, {"softness", num(0)}}, in));
    // Softness 0 is a hard cut, so no value in between may appear.
    for (float x : hard) EXPECT_TRUE(x == 0.0f || x == 1.0f);
    // Even the outer columns of the ramp have some slope, and with the threshold at 0 and almost
    // no softness any positive strength must reach 1.
    const auto all =
        values_of(run("tervix.edge_field",
                      {{"scale", num(0)}, {"threshold", num(0)}, {"softness", num(1e-7)}}, in));
    for (float x : all) EXPECT_EQ(x, 1.0f);
    const auto ramped =
        values_of(run("tervix.edge_field",
                      {{"scale", num(0)}, {"threshold", num(0)}, {"softness", num(0.2)}}, in));
    // Index 10 + 5 is row 1, column 5, away from the borders, where the slope is the full 0.05 per
    // column.
    EXPECT_NEAR(ramped[10 + 5], 0.5f, 1e-5f);  // v = 0.1 over softness 0.2
}

// The picture has a strong edge at its middle column while the mask is constant, so a result of
// zeros can come only from the mask.
TEST(EdgeField, AMaskOnFieldWinsOverTheImage) {
    const auto v =
        values_of(run("tervix.edge_field", {{"scale", num(0)}},
                      {{"in", image_value(picture(6, 4, 1))},
                       {"field", mask_value(mask_of(6, 4, std::vector<float>(24, 0.4f)))}}));
    for (float x : v) EXPECT_EQ(x, 0.0f);
}

// ---- morphology ----

TEST(MorphologyOp, SinglePixelDilatesToADiscOrASquare) {
    // Index 40 is row 4, column 4, the centre of the 9 x 9 mask, so a radius of 2 fits without
    // touching the border.
    std::vector<float> dot(9 * 9, 0.0f);
    dot[40] = 1.0f;
    const auto count = [](const std::vector<float>& v) {
        return std::count(v.begin(), v.end(), 1.0f);
    };
    const GatheredInputs in = {{"in", mask_value(mask_of(9, 9, dot))}};
    // The disc takes offsets with dx² + dy² <= 4, which is 1 + 3 + 5 + 3 + 1 = 13 pixels by rows.
    // The square takes the full 5 x 5 = 25, and its mode is written with a capital to cover case
    // folding.
    EXPECT_EQ(count(values_of(
                  run("tervix.morphology", {{"mode", text("dilate")}, {"radius", num(2)}}, in))),
              13);
    EXPECT_EQ(count(values_of(run(
                  "tervix.morphology",
                  {{"mode", text("Dilate")}, {"radius", num(2)}, {"shape", text("square")}}, in))),
              25);
    // px_scale scales the radius: 1 x 2 = 2.
    EXPECT_EQ(count(values_of(
                  run("tervix.morphology",
                      {{"mode", text("dilate")}, {"radius", num(1)}, {"px_scale", num(2)}}, in))),
              13);
}

TEST(MorphologyOp, OpenRemovesSpecksAndCloseFillsHoles) {
    std::vector<float> specks(12 * 12, 0.0f);
    // A lone pixel at (2, 2) and a 6 x 6 block. Opening erodes before it dilates: the lone pixel
    // vanishes in the first step and cannot come back, while the block keeps a core to grow from.
    specks[2 * 12 + 2] = 1.0f;
    for (std::uint64_t y = 5; y < 11; ++y)
        for (std::uint64_t x = 5; x < 11; ++x) specks[y * 12 + x] = 1.0f;
    const auto opened =
        values_of(run("tervix.morphology", {{"mode", text("open")}, {"radius", num(1)}},
                      {{"in", mask_value(mask_of(12, 12, specks))}}));
    EXPECT_EQ(opened[2 * 12 + 2], 0.0f);
    EXPECT_EQ(opened[7 * 12 + 7], 1.0f);
    std::vector<float> holes(12 * 12, 1.0f);
    holes[6 * 12 + 6] = 0.0f;
    const auto closed =
        values_of(run("tervix.morphology", {{"mode", text("close")}, {"radius", num(1)}},
                      {{"in", mask_value(mask_of(12, 12, holes))}}));
    // The whole mask is compared, border included: the area outside the mask must not count as
    // zero, or the erosion would eat into the edges.
    EXPECT_EQ(closed, std::vector<float>(144, 1.0f));
}

// With no effective radius the operation still has to deliver coverage within 0..1. Input already
// in that range can be shared as it is; other input needs a new mask.
TEST(MorphologyOp, ZeroRadiusSharesOrClampsAndCutsHardCoverage) {
    const SharedMask in_range = mask_of(3, 1, {0.0f, 0.4f, 1.0f});
    for (double r : {0.0, 0.4, std::nan("")}) {
        auto same = run("tervix.morphology", {{"radius", num(r)}}, {{"in", mask_value(in_range)}});
        ASSERT_TRUE(same);
        // Compares shared pointers, so the same mask object must come back.
        EXPECT_EQ(*as_mask(*same), in_range) << r;
    }
    // One value of each kind: below the range, inside it, above it and NaN. They become 0, 0.6, 1
    // and 0, and hard coverage then also lifts 0.6 to 1.
    const SharedMask wild = mask_of(4, 1, {-1.0f, 0.6f, 3.0f, kNaN});
    EXPECT_EQ(values_of(run("tervix.morphology", {{"radius", num(0)}}, {{"in", mask_value(wild)}})),
              (std::vector<float>{0.0f, 0.6f, 1.0f, 0.0f}));
    EXPECT_EQ(values_of(run("tervix.morphology", {{"radius", num(0)}, {"coverage", text("hard")}},
                            {{"in", mask_value(wild)}})),
              (std::vector<float>{0.0f, 1.0f, 1.0f, 0.0f}));
}

TEST(MorphologyOp, BadModeFailsAndMissingInputGivesOneZeroPixel) {
    auto bad = run("tervix.morphology", {{"mode", text("grow")}},
                   {{"in", mask_value(mask_of(1, 1, {1}))}});
    ASSERT_FALSE(bad);
    // The message must name the parameter at fault, so that a user can tell which setting was
    // refused.
    EXPECT_NE(bad.error().message().find("mode"), std::string::npos);
    // An image on "in" is treated like a missing input, since the operation takes a mask there.
    for (const GatheredInputs& in :
         {GatheredInputs{}, GatheredInputs{{"in", image_value(solid(2, 2, {1, 1, 1, 1}))}}})
        EXPECT_EQ(values_of(run("tervix.morphology", {}, in)), std::vector<float>{0.0f});
}

// ---- guided filters ----

TEST(GuidedFilter, NoRadiusGivesTheSameImageAndAlphaNeverChanges) {
    const SharedImage img = picture(16, 12, 2);
    // 1e-4 still counts as no radius. Together with NaN and negative values it must return the
    // input object itself, not a filtered copy.
    for (double r : {0.0, -3.0, std::nan(""), 1e-4}) {
        auto same = run("tervix.guided_filter", {{"radius", num(r)}}, in_only(img));
        ASSERT_TRUE(same);
        EXPECT_EQ(*as_image(*same), img) << r;
    }
    auto out = run("tervix.guided_filter", {{"radius", num(3)}}, in_only(img));
    ASSERT_TRUE(out);
    const RgbaImage& o = **as_image(*out);
    for (std::uint64_t i = 0; i < o.pixel_count(); ++i) EXPECT_EQ(o.data[4 * i + 3], 0.75f);
    // A constant colour comes back, values outside 0..1 included.
    const SharedImage flat = solid(10, 10, {1.7f, -0.2f, 0.4f, 1});
    auto f = run("tervix.guided_filter", {{"radius", num(4)}}, in_only(flat));
    ASSERT_TRUE(f);
    EXPECT_NEAR((*as_image(*f))->data[0], 1.7f, 1e-4f);
    EXPECT_NEAR((*as_image(*f))->data[1], -0.2f, 1e-4f);
}

// An image without a "guide" guides itself: the result must equal, bit for bit, the one guided by
// a separate image of the same pixels (the filter writes the planes it is guided by).
TEST(GuidedFilter, GuidingItselfEqualsAnIdenticalSeparateGuide) {
    const SharedImage img = picture(23, 17, 5);
    // A clone has equal pixels in a buffer of its own, so writing to the planes of one image
    // cannot disturb the other.
    const SharedImage twin = std::make_shared<const RgbaImage>(img->clone());
    // 2.5 is included because a fractional radius blends two filterings, and the second must not
    // be guided by planes the first has changed.
    for (double r : {1.0, 3.0, 2.5}) {
        auto self = run("tervix.guided_filter", {{"radius", num(r)}}, in_only(img));
        auto other = run("tervix.guided_filter", {{"radius", num(r)}},
                         {{"in", image_value(img)}, {"guide", image_value(twin)}});
        ASSERT_TRUE(self && other);
        const RgbaImage& a = **as_image(*self);
        const RgbaImage& b = **as_image(*other);
        ASSERT_EQ(a.pixel_count(), b.pixel_count());
        // Compares the floats for exact equality with no tolerance, alpha included.
        EXPECT_TRUE(std::equal(a.data.data(), a.data.data() + 4 * a.pixel_count(), b.data.data()))
            << r;
    }
}

TEST(GuidedFilterPlanes, FractionalRadiusBlendsTheNeighbouringFilterings) {
    const SharedImage img = picture(20, 14, 3);
    const std::uint64_t n = img->pixel_count();
    // The spans passed to the filter point into these planes, so they must stay alive as long as
    // the lambda below is in use.
    const auto guide = encoded_rgb_planes(*img);
    std::vector<float> t(n);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : t) v = u(rng);
    for (bool normalised : {false, true}) {
        const auto at = [&](float r) {
            // The filter works in place on its targets, so every call starts from a fresh copy of
            // t.
            std::vector<float> p = t;
            const std::span<float> targets[] = {p};
            guided_filter_planes(targets, {guide[0].data(), n}, {guide[1].data(), n},
                                 {guide[2].data(), n}, 20, 14, r, 0.01f, normalised);
            return p;
        };
        const auto r8 = at(8), r9 = at(9), r85 = at(8.5f), r1 = at(1), r05 = at(0.5f);
        // Rules out a filter that leaves its target alone, for which the blend checks below would
        // hold trivially.
        EXPECT_NE(r8, t);
        EXPECT_EQ(at(8.00005f), r8);  // a fraction of at most 1e-4 is one filtering
        for (std::size_t i = 0; i < n; ++i) {
            // Radius 8.5 must lie halfway between the results for 8 and 9. Below 1 the lower
            // neighbour is the unfiltered target, so 0.5 is halfway between t and radius 1.
            EXPECT_NEAR(r85[i], r8[i] + (r9[i] - r8[i]) * 0.5f, 1e-6f);
            EXPECT_NEAR(r05[i], t[i] + (r1[i] - t[i]) * 0.5f, 1e-6f);
        }
    }
}

TEST(GuidedFilterMask, TargetIsResizedAndClampedAndAbsentMeansZeros) {
    const SharedImage img = picture(4, 1, 5);
    // Radius 0 switches the filtering off, so these cases show just how the target is prepared.
    // Without one, the result is zeros at the image's size.
    EXPECT_EQ(values_of(run("tervix.guided_filter_mask", {{"radius", num(0)}}, in_only(img))),
              std::vector<float>(4, 0.0f));
    // Doubling the width samples at pixel centres: output 1 falls at 1.5 / 2 - 0.5 = 0.25 between
    // the values 0 and 1. Outputs 0 and 3 fall outside the centres, at -0.25 and 1.25, and take
    // the end values.
    EXPECT_EQ(
        values_of(run("tervix.guided_filter_mask", {{"radius", num(0)}},
                      {{"in", image_value(img)}, {"target", mask_value(mask_of(2, 1, {0, 1}))}})),
        (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
    EXPECT_EQ(values_of(run("tervix.guided_filter_mask", {{"radius", num(0)}},
                            {{"in", image_value(img)},
                             {"target", mask_value(mask_of(4, 1, {-1, 2, kNaN, 0.5f}))}})),
              (std::vector<float>{0.0f, 1.0f, 0.0f, 0.5f}));
    // Unlike the edge field and morphology, which answer a missing input with one zero pixel, this
    // operation fails without its image.
    auto missing =
        run("tervix.guided_filter_mask", {}, {{"target", mask_value(mask_of(1, 1, {1}))}});
    EXPECT_FALSE(missing);
}

// ---- median ----

TEST(MedianOp, SmallRadiusSharesAndHalfAPixelIsAPlus) {
    const SharedImage img = picture(9, 7, 6);
    // Infinity is treated like NaN and shares the input; it does not ask for the largest window.
    for (double r : {0.4, std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto same = run("tervix.median", {{"radius", num(r)}}, in_only(img));
        ASSERT_TRUE(same);
        EXPECT_EQ(*as_image(*same), img) << r;
    }
    // Radius 0.5 rounds to 1: the five-pixel plus; the output is the plus's median-keyed pixel.
    auto out = run("tervix.median", {{"radius", num(0.5)}}, in_only(img));
    ASSERT_TRUE(out);
    const RgbaImage& o = **as_image(*out);
    // Pixel (4, 3) is the middle of the 9 x 7 picture, so the whole plus lies inside it.
    const RgbaPixel centre = o.pixel(4, 3);
    std::vector<std::pair<std::uint16_t, RgbaPixel>> plus;
    for (auto [dx, dy] : {std::pair{0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}}) {
        const RgbaPixel p = img->pixel(4 + dx, 3 + dy);
        plus.push_back({luma_key(p[0], p[1], p[2]), p});
    }
    // The keys are sorted apart from the pixels, so plus keeps its order. With five keys the
    // median is at index 2, and if two pixels share that key the first one listed above is
    // expected.
    std::vector<std::uint16_t> keys;
    for (auto& [k, p] : plus) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (auto& [k, p] : plus)
        if (k == keys[2]) {
            EXPECT_EQ(centre, p);
            break;
        }
}

// Channel mode ranks red, green and blue separately, so an output colour may combine several
// pixels, while alpha stays that of the pixel itself.
TEST(MedianOp, ChannelModeExtremesAndTheTopBin) {
    RgbaImage img = RgbaImage::create(3, 1);
    img.set_pixel(0, 0, {0.1f, 70000, 0.5f, 1});
    img.set_pixel(1, 0, {0.9f, 90000, 0.2f, 0.5f});
    img.set_pixel(2, 0, {0.4f, 80000, 0.3f, 0.25f});
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const auto channel = [&](double pct) {
        auto r = run("tervix.median",
                     {{"radius", num(1)}, {"rank", text("channel")}, {"percentile", num(pct)}},
                     in_only(in));
        EXPECT_TRUE(r);
        return *as_image(*r);
    };
    const SharedImage lo = channel(0), hi = channel(100), mid = channel(50);
    // At percentile 0 the middle pixel takes red and green from its left neighbour and its own
    // blue of 0.2; its alpha remains 0.5.
    EXPECT_EQ(lo->pixel(1, 0), (RgbaPixel{0.1f, 70000, 0.2f, 0.5f}));
    EXPECT_EQ(hi->pixel(1, 0), (RgbaPixel{0.9f, 90000, 0.5f, 0.5f}));
    EXPECT_FLOAT_EQ(mid->pixel(1, 0)[1], 80000.0f);  // all in bin 4095: the window's mean
    // The window is cut off at the border, so it holds two pixels: (70000 + 90000) / 2 = 80000.
    // Repeating the edge pixel would give 76667 instead.
    EXPECT_FLOAT_EQ(mid->pixel(0, 0)[1], 80000.0f);
}

// Luminance mode picks a whole pixel, so each output must equal some input pixel in the radius 3
// disc around it. The test searches that disc directly and does not depend on how ranks are
// computed; a NaN percentile is held to the same rule.
TEST(MedianOp, LuminanceModeKeepsInputColours) {
    const SharedImage img = picture(15, 11, 8);
    for (double pct : {0.0, 30.0, 100.0, std::nan("")}) {
        auto r = run("tervix.median", {{"radius", num(3)}, {"percentile", num(pct)}}, in_only(img));
        ASSERT_TRUE(r);
        const RgbaImage& o = **as_image(*r);
        for (std::uint64_t y = 0; y < o.height; ++y)
            for (std::uint64_t x = 0; x < o.width; ++x) {
                bool found = false;
                for (std::int64_t dy = -3; dy <= 3 && !found; ++dy)
                    for (std::int64_t dx = -3; dx <= 3 && !found; ++dx) {
                        // The coordinates are unsigned and the offsets can be negative, so the sum
                        // is made in signed arithmetic for the test against 0 to work.
                        const std::int64_t sx = std::int64_t(x) + dx, sy = std::int64_t(y) + dy;
                        if (sx < 0 || sy < 0 || sx >= 15 || sy >= 11 || dx * dx + dy * dy > 9)
                            continue;
                        // A match also ends both loops through their conditions, so a later pixel
                        // cannot overwrite it.
                        found = img->pixel(sx, sy) == o.pixel(x, y);
                    }
                ASSERT_TRUE(found) << x << ", " << y << " pct " << pct;
            }
    }
}

}  // namespace
}  // namespace tervix::engine::test
