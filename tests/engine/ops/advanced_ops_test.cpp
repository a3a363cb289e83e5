// The advanced family through its operation rows: alpha association, distance field,
// displacement map, colour-space transform, chroma-key despill and soft clip.
#include <gtest/gtest.h>
#include <vector>

#include <cmath>
#include <limits>
#include <string>

#include "../non_finite.h"
#include "engine/dispatch.h"
#include "engine/field_kernels.h"
#include "engine/memory.h"
#include "engine/ops/advanced_kernels.h"
#include "engine/ops/color_math.h"
#include "engine/ops/layers.h"
#include "field_test_util.h"

namespace tervix::engine::test {
namespace {

// Lays the list out as one row, entry i at x = i and y = 0, so the tests below name a pixel by its
// place in the list.
SharedImage pixels(std::vector<RgbaPixel> px) {
    RgbaImage img = RgbaImage::create(px.size(), 1);
    for (std::size_t i = 0; i < px.size(); ++i) img.set_pixel(i, 0, px[i]);
    return std::make_shared<const RgbaImage>(std::move(img));
}

// Gives back the shared handle from the result and not a copy, so comparing it with an input by
// EXPECT_EQ or EXPECT_NE tells whether the operation shared that image or made a new one. The
// value in a successful result has to be an image: unlike mask_values, this does not check for it.
SharedImage image_of(const OpResult& r) {
    if (!r) {
        // A failed operation marks the test as failed with its own message, and an image of size 0
        // by 0 stands in for the result because an error holds no value to dereference.
        ADD_FAILURE() << r.error().message();
        return solid(0, 0, {});
    }
    return *as_image(*r);
}

// Copies the values out because callers pass a temporary result that ends with the statement. A
// failed result, or one that is no mask, is recorded as a failure and gives an empty vector.
std::vector<float> mask_values(const OpResult& r) {
    if (!r || !as_mask(*r)) {
        ADD_FAILURE() << "no mask";
        return {};
    }
    const SharedMask& m = *as_mask(*r);
    return std::vector<float>(m->data.begin(), m->data.end());
}

// ---- alpha association ----

// The colour transform's decode of one pixel: made finite, then decoded by the transfer code.
TEST(ColorTransform, DecodesAPixelTripletByItsTransferCode) {
    const float big = std::numeric_limits<float>::max();
    // One flat array serves all the triplets below: the three indices say which entries are read
    // as red, green and blue, so {0, 1, 5} picks the NaN, the infinity and -0.25.
    const std::vector<float> v = {
        std::nanf(""), std::numeric_limits<float>::infinity(), 0.5f, 1.5f, 0.1f, -0.25f};
    const auto linear = decode_plane_triplet({0, 1, 5}, v, 0);
    // Code 0 shows the finite step alone: NaN becomes 0, infinity becomes the largest float, and a
    // negative value passes through.
    EXPECT_EQ(linear, (std::array<double, 3>{0.0, static_cast<double>(big), -0.25}));
    const auto srgb = decode_plane_triplet({0, 1, 2}, v, 1);
    EXPECT_EQ(srgb[0], 0.0);
    // The largest float decodes to roughly 1e92, far past the float range, so this holds only
    // while the decode works and returns in doubles.
    EXPECT_DOUBLE_EQ(srgb[1], std::pow((static_cast<double>(big) + 0.055) / 1.055, 2.4));
    EXPECT_DOUBLE_EQ(srgb[2], std::pow((0.5 + 0.055) / 1.055, 2.4));
    const auto cct = decode_plane_triplet({3, 4, 5}, v, 2);
    EXPECT_EQ(cct[0], 65504.0);  // 2^16.56 is past the cap
    // 0.1 lies below the segment's end at 0.15525, so it takes the straight line: about 0.0271 /
    // 10.54 = 0.00257. The expected value widens 0.1f because the float differs from the double
    // 0.1; 0.5 and -0.25 are exact in both.
    EXPECT_DOUBLE_EQ(cct[1], (static_cast<double>(0.1f) - 0.0729055341958355) / 10.5402377416545);
    EXPECT_DOUBLE_EQ(cct[2], (-0.25 - 0.0729055341958355) / 10.5402377416545);
    EXPECT_EQ(decode_plane_triplet({3, 4, 5}, v, 7), cct);  // any other code is ACEScct
}

TEST(AlphaAssociation, ModesPerPixel) {
    struct Case {
        const char* mode;
        RgbaPixel in, want;
    };
    // Alphas of 0.5 make the products and quotients exact, which lets the results be compared with
    // EXPECT_EQ. The factor is held to 0..1 while the stored alpha is not: -0.2 blackens the
    // colour and stays -0.2, and infinity multiplies by 1. Unpremultiply leaves the colour alone
    // at alpha 0 and 1e-7 instead of dividing. The capitalised mode shows that case does not
    // matter.
    const Case cases[] = {
        {"extract", {0.2f, 0.4f, 0.6f, 0.25f}, {0.25f, 0.25f, 0.25f, 1}},
        {"premultiply", {0.2f, 0.4f, 0.6f, 0.5f}, {0.1f, 0.2f, 0.3f, 0.5f}},
        {"Premultiply", {0.2f, 0.4f, 0.6f, -0.2f}, {0, 0, 0, -0.2f}},
        {"premultiply", {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}},
        {"premultiply", {0.2f, 0.4f, 0.6f, kInf}, {0.2f, 0.4f, 0.6f, kInf}},
        {"unpremultiply", {0.2f, 0.4f, 0.6f, 0.5f}, {0.4f, 0.8f, 1.2f, 0.5f}},
        {"unpremultiply", {0.2f, 0.4f, 0.6f, 0}, {0.2f, 0.4f, 0.6f, 0}},
        {"unpremultiply", {0.2f, 0.4f, 0.6f, 1e-7f}, {0.2f, 0.4f, 0.6f, 1e-7f}},
    };
    for (const Case& c : cases) {
        const SharedImage out = image_of(
            run("tervix.alpha_association", {{"mode", text(c.mode)}}, in_only(pixels({c.in}))));
        EXPECT_EQ(out->pixel(0, 0), c.want) << c.mode;
    }
    // An unknown mode is an error here, whereas soft clip takes an unknown "by" as its default.
    auto bad = run("tervix.alpha_association", {{"mode", text("multiply")}},
                   in_only(pixels({{1, 1, 1, 1}})));
    EXPECT_FALSE(bad);
}

TEST(AlphaAssociation, PremultiplyThenUnpremultiplyRestores) {
    // The alpha 2e-6 must survive the round trip while 1e-7 above is left undivided, so the
    // smallest alpha that unpremultiply divides by has to lie between them. The channels above 1
    // fail if either step clamps colour.
    const SharedImage img =
        pixels({{0.3f, 0.7f, 1.4f, 0.37f}, {0.9f, 0.1f, 0.2f, 2e-6f}, {1, 2, 3, 1}});
    const SharedImage pre =
        image_of(run("tervix.alpha_association", {{"mode", text("premultiply")}}, in_only(img)));
    const SharedImage back =
        image_of(run("tervix.alpha_association", {{"mode", text("unpremultiply")}}, in_only(pre)));
    for (std::uint64_t x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(back->pixel(x, 0)[c], img->pixel(x, 0)[c], 1e-5f);
}

TEST(AlphaAssociation, ReplaceTakesAResizedClampedMaskOrSharesTheInput) {
    const SharedImage img = pixels({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
    // With no alpha input, or with an image where a mask is expected, replace has nothing to put
    // in and must return the input's own handle.
    for (const GatheredInputs& in :
         {in_only(img), GatheredInputs{{"in", image_value(img)}, {"alpha", image_value(img)}}}) {
        auto same = run("tervix.alpha_association", {{"mode", text("replace")}}, in);
        ASSERT_TRUE(same);
        EXPECT_EQ(*as_image(*same), img);
    }
    // Two mask values are stretched over four pixels by their centres: pixel 1 falls at 1.5 * 2 /
    // 4 - 0.5 = 0.25 between the values 0 and 1, which gives 0.25.
    const SharedImage out =
        image_of(run("tervix.alpha_association", {{"mode", text("replace")}},
                     {{"in", image_value(img)}, {"alpha", mask_value(mask_of(2, 1, {0, 1}))}}));
    EXPECT_EQ(out->pixel(1, 0)[3], 0.25f);
    // This mask already has the image's width, so each value lands on its own pixel and shows the
    // clamping alone: -1 to 0, 3 to 1, NaN to 0.
    const SharedImage wild = image_of(
        run("tervix.alpha_association", {{"mode", text("replace")}},
            {{"in", image_value(img)}, {"alpha", mask_value(mask_of(4, 1, {-1, 3, kNaN, 0.5f}))}}));
    EXPECT_EQ(wild->pixel(0, 0)[3], 0.0f);
    EXPECT_EQ(wild->pixel(1, 0)[3], 1.0f);
    EXPECT_EQ(wild->pixel(2, 0)[3], 0.0f);
    // The colour stays 1 under the new alpha of 0.5: replace does not premultiply.
    EXPECT_EQ(wild->pixel(3, 0), (RgbaPixel{1, 1, 1, 0.5f}));
}

// ---- distance field ----

TEST(DistanceField, UniformMasksAndHardSteps) {
    // A uniform mask has no edge to measure from, so the whole field is 1 or 0 by which side of
    // 0.5 the value lies on.
    for (float v : {0.7f, 0.2f}) {
        const auto out =
            mask_values(run("tervix.distance_field", {{"max_distance", num(5)}},
                            {{"in", mask_value(mask_of(3, 2, std::vector<float>(6, v)))}}));
        EXPECT_EQ(out, std::vector<float>(6, v >= 0.5f ? 1.0f : 0.0f));
    }
    // A max_distance of 0 would leave no width to ramp over; the result is a hard step at 0.5
    // instead, with NaN counted as outside and 2 as inside.
    const auto hard = mask_values(run("tervix.distance_field", {{"max_distance", num(0)}},
                                      {{"in", mask_value(mask_of(4, 1, {0.6f, kNaN, 0.1f, 2}))}}));
    EXPECT_EQ(hard, (std::vector<float>{1, 0, 0, 1}));
    // With no input, or an image in place of a mask, the operation still succeeds and gives a
    // single value of 0.
    for (const GatheredInputs& in : {GatheredInputs{}, in_only(solid(3, 3, {1, 1, 1, 1}))})
        EXPECT_EQ(mask_values(run("tervix.distance_field", {}, in)), std::vector<float>{0.0f});
}

TEST(DistanceField, SinglePixelAndItsNeighbours) {
    std::vector<float> dot(9 * 9, 0.0f);
    // Index 40 is the centre of the 9 by 9 mask, row 4 and column 4; 31 and 49 are the pixels
    // above and below it, 39 and 41 those beside it.
    dot[40] = 1.0f;
    const auto out = mask_values(run("tervix.distance_field", {{"max_distance", num(4)}},
                                     {{"in", mask_value(mask_of(9, 9, dot))}}));
    // The edge runs halfway between pixel centres, so the dot lies 0.5 inside it and its
    // neighbours 0.5 outside. Scaled by the distance of 4 around the middle value 0.5, that gives
    // 0.5625 and 0.4375.
    EXPECT_FLOAT_EQ(out[40], 0.5f + 0.5f * (0.5f / 4.0f));
    for (int n : {31, 39, 41, 49}) EXPECT_FLOAT_EQ(out[n], 0.5f - 0.5f * (0.5f / 4.0f));
    EXPECT_FLOAT_EQ(out[0], 0.0f);  // sqrt(32) - 0.5 beyond 4
}

// ---- displacement map ----

TEST(DisplacementMap, FullMapMovesContentByTheStrength) {
    RgbaImage img = RgbaImage::create(60, 3);
    // Each pixel stores its own coordinates as its colour, so an output pixel tells where it was
    // sampled from.
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 60; ++x) img.set_pixel(x, y, {float(x), float(y), 0.5f, 1});
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const SharedMask ones = mask_of(60, 3, std::vector<float>(180, 1.0f));
    // A map value of 1 shifts by the full strength: output x reads input x - 20. No y map is
    // given, so rows stay in place. The shift is a whole number of pixels, so the comparison can
    // be exact.
    const SharedImage out = image_of(run("tervix.displacement_map",
                                         {{"strength", num(20)}, {"max_displacement", num(50)}},
                                         {{"in", image_value(in)}, {"x", mask_value(ones)}}));
    for (std::uint64_t x = 20; x < 60; ++x) EXPECT_EQ(out->pixel(x, 1), in->pixel(x - 20, 1)) << x;
    EXPECT_EQ(out->pixel(5, 1), in->pixel(0, 1));  // clamped edge
    const SharedImage clear =
        image_of(run("tervix.displacement_map", {{"edges", text("transparent")}},
                     {{"in", image_value(in)}, {"x", mask_value(ones)}}));
    EXPECT_EQ(clear->pixel(5, 1), (RgbaPixel{0, 0, 0, 0}));
    // Pixel 20 reads pixel 0 although this run sets no strength, so the defaults must also give a
    // shift of 20. Pixel 5 would read x = -15, outside the frame, and is clear.
    EXPECT_EQ(clear->pixel(20, 1), in->pixel(0, 1));
    // A shift of exactly half a pixel out of the frame still samples the edge.
    const SharedMask half = mask_of(60, 3, std::vector<float>(180, 0.5f + 0.5f / 40.0f));
    // The map value is 0.5125 and 0.5 is neutral, so the shift is (2 * 0.5125 - 1) * 20 = 0.5 and
    // pixel 0 samples at x = -0.5. An alpha of 1 there shows that the edge is not blended with
    // transparency.
    const SharedImage edge =
        image_of(run("tervix.displacement_map", {{"edges", text("transparent")}},
                     {{"in", image_value(in)}, {"x", mask_value(half)}}));
    EXPECT_EQ(edge->pixel(0, 0)[0], 0.0f);
    EXPECT_EQ(edge->pixel(0, 0)[3], 1.0f);
}

TEST(DisplacementMap, NeutralMapsKeepPixelsAndNothingToMoveShares) {
    const SharedImage in =
        pixels({{0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 0.5f}, {0.7f, 0.8f, 0.9f, 0}});
    // NaN in a map has to act as the neutral 0.5, or it would spoil the sampling position. Neutral
    // maps still make a new image, hence the check that the handles differ, and its pixels must
    // match exactly, the colour under alpha 0 included.
    for (float m : {0.5f, kNaN}) {
        const SharedImage out = image_of(run("tervix.displacement_map", {},
                                             {{"in", image_value(in)},
                                              {"x", mask_value(mask_of(3, 1, {m, m, m}))},
                                              {"y", mask_value(mask_of(3, 1, {m, m, m}))}}));
        EXPECT_NE(out, in);
        for (std::uint64_t x = 0; x < 3; ++x) EXPECT_EQ(out->pixel(x, 0), in->pixel(x, 0));
    }
    const SharedMask ones = mask_of(3, 1, {1, 1, 1});
    // In these cases nothing can move: no map, an image where a mask is expected, a strength of 0
    // and a limit of 0. Each must return the input's own handle, unlike the neutral maps above,
    // which are sampled.
    const std::vector<std::pair<Params, GatheredInputs>> shares = {
        {{}, in_only(in)},
        {{}, {{"in", image_value(in)}, {"x", image_value(in)}}},
        {{{"strength", num(0)}}, {{"in", image_value(in)}, {"x", mask_value(ones)}}},
        {{{"max_displacement", num(0)}}, {{"in", image_value(in)}, {"x", mask_value(ones)}}},
    };
    for (const auto& [params, inputs] : shares)
        EXPECT_EQ(image_of(run("tervix.displacement_map", params, inputs)), in);
}

// ---- colour transform ----

TEST(ColorTransform, EqualNamesShareAndUnknownNamesFail) {
    const SharedImage in = pixels({{0.2f, 0.3f, 0.4f, 1}});
    EXPECT_EQ(image_of(run("tervix.color_transform", {{"from", text("srgb")}, {"to", text("srgb")}},
                           in_only(in))),
              in);
    auto bad = run("tervix.color_transform", {{"from", text("prophoto")}}, in_only(in));
    ASSERT_FALSE(bad);
    // The message has to name the parameter at fault, so that a user can tell a bad source name
    // from a bad target name.
    EXPECT_NE(bad.error().message().find("from"), std::string::npos);
}

TEST(ColorTransform, CurvesWhitesAndNonFiniteSamples) {
    struct Case {
        const char* from;
        const char* to;
        RgbaPixel in, want;
        float tol;
    };
    const float max = std::numeric_limits<float>::max();
    // Each case sets its own tolerance. The first two test the curves at the ends of their linear
    // segments: 12.92 * 0.0031308 = 0.04045, and (log2(0.0078125) + 9.72) / 17.52 = 2.72 / 17.52 =
    // 0.15525. The white cases fail if a matrix does not carry one space's white to the other's.
    // NaN must come out as exactly 0, and an ACEScct value of 10 stops at the cap of 65504.
    const Case cases[] = {
        {"linear_rec709",
         "srgb",
         {0.0031308f, 0.5f, 1, 0.3f},
         {0.04045f, 0.735357f, 1, 0.3f},
         2e-5f},
        {"acescg",
         "acescct",
         {0.0078125f, 0.0078125f, 0.0078125f, 1},
         {0.155251f, 0.155251f, 0.155251f, 1},
         2e-6f},
        {"linear_rec709", "acescg", {1, 1, 1, 1}, {1, 1, 1, 1}, 1e-4f},
        {"srgb", "display_p3", {1, 1, 1, 1}, {1, 1, 1, 1}, 1e-5f},
        {"linear_rec709", "linear_rec2020", {kNaN, kNaN, kNaN, 1}, {0, 0, 0, 1}, 0.0f},
        {"acescct", "acescg", {10, 10, 10, 1}, {65504, 65504, 65504, 1}, 0.5f},
    };
    for (const Case& c : cases) {
        const SharedImage out =
            image_of(run("tervix.color_transform", {{"from", text(c.from)}, {"to", text(c.to)}},
                         in_only(pixels({c.in}))));
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(out->pixel(0, 0)[k], c.want[k], c.tol)
                << c.from << " -> " << c.to << " channel " << k;
    }
    // Infinities of opposite sign would give NaN if a matrix row added them as they are, so the
    // samples have to be made finite before the matrix.
    const SharedImage inf = image_of(
        run("tervix.color_transform", {{"from", text("linear_rec709")}, {"to", text("linear_p3")}},
            in_only(pixels({{kInf, -kInf, kInf, 1}}))));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(inf->pixel(0, 0)[k]));
    EXPECT_LE(std::fabs(inf->pixel(0, 0)[0]), max);
}

// Extreme whites stay the brightest white: a decoded value or a matrix row past the float range
// is worked out in doubles, never read back as an overflow's NaN (which would turn it black).
// Rows of a moderate pixel beside them keep their ordinary values.
TEST(ColorTransform, ExtremeWhitesStayWhite) {
    const float max = std::numeric_limits<float>::max();
    struct Case {
        const char* from;
        const char* to;
        RgbaPixel in;
    };
    // The sRGB sources overflow a float on decoding. From aces2065_1 the matrix has factors above
    // 1 beside negative ones, so a single product can pass the float range even though the row's
    // sum for a white does not.
    const Case cases[] = {
        {"srgb", "display_p3", {kInf, kInf, kInf, 1}},
        {"srgb", "linear_rec2020", {max, max, max, 0.5f}},
        {"aces2065_1", "linear_rec709", {max, max, max, 1}},
        {"linear_rec709", "aces2065_1", {1e38f, 1e38f, 1e38f, 1}},
    };
    for (const Case& c : cases) {
        // Nine pixels, so that the extreme one shares a lane group with ordinary ones.
        std::vector<RgbaPixel> px(9, RgbaPixel{0.25f, 0.5f, 0.75f, 1});
        px[3] = c.in;
        const Params params{{"from", text(c.from)}, {"to", text(c.to)}};
        const SharedImage out =
            image_of(run("tervix.color_transform", params, in_only(pixels(px))));
        // The ordinary pixel converted alone is the reference: pixel 0, which shares the
        // eight-lane group with the extreme one, and pixel 8, outside that group, must both equal
        // it exactly.
        const SharedImage one =
            image_of(run("tervix.color_transform", params, in_only(pixels({px[0]}))));
        for (int k = 0; k < 3; ++k) {
            const float v = out->pixel(3, 0)[k];
            // An infinite input is expected to end near the largest float, hence the min; the
            // factor 0.99 leaves room for rounding in the curves and the matrix.
            EXPECT_GT(v, 0.99f * std::min(c.in[k], max)) << c.from << " -> " << c.to << " " << k;
            EXPECT_LE(v, max);
            EXPECT_EQ(out->pixel(0, 0)[k], one->pixel(0, 0)[k]);
            EXPECT_EQ(out->pixel(8, 0)[k], one->pixel(0, 0)[k]);
        }
        EXPECT_EQ(out->pixel(3, 0)[3], c.in[3]);
    }
}

TEST(ColorTransform, AnExtremeWhiteIsFoundAtEveryPlaceOfTheRow) {
    // The row's marked pixels are looked for wherever they stand: in runs of several lane groups,
    // in single groups and in the row's tail (53 pixels: two runs of three eight-lane groups, a
    // group and a tail of five; on sixteen lanes three groups and the tail), and in the second
    // row only; a NaN alpha elsewhere must leave the ordinary pixels as they are.
    const Params params{{"from", text("srgb")}, {"to", text("display_p3")}};
    const RgbaPixel plain{0.25f, 0.5f, 0.75f, 1};
    const RgbaPixel white{kInf, kInf, kInf, 1};
    const SharedImage one =
        image_of(run("tervix.color_transform", params, in_only(pixels({plain}))));
    // Nine pixels make one eight-lane group and a tail of one, the smaller counterpart of the 53
    // described above.
    for (const std::uint64_t width : {9u, 53u}) {
        for (std::uint64_t at = 0; at < width; ++at) {
            for (const bool nan_alpha : {false, true}) {
                // The white in the second row; the first row plain but for the NaN alpha.
                RgbaImage img = RgbaImage::create(width, 2);
                for (std::uint64_t y = 0; y < 2; ++y)
                    for (std::uint64_t x = 0; x < width; ++x) img.set_pixel(x, y, plain);
                img.set_pixel(at, 1, white);
                if (nan_alpha) {
                    RgbaPixel p = plain;
                    p[3] = kNaN;
                    // The offset of 4 wraps round the row and is no multiple of either width, so
                    // the NaN alpha never overwrites the white pixel at the same row.
                    img.set_pixel((at + 4) % width, 0, p);
                    img.set_pixel((at + 4) % width, 1, p);
                }
                const SharedImage out =
                    image_of(run("tervix.color_transform", params,
                                 in_only(std::make_shared<const RgbaImage>(std::move(img)))));
                for (std::uint64_t y = 0; y < 2; ++y) {
                    for (std::uint64_t x = 0; x < width; ++x) {
                        // Only the colour channels are compared, since a NaN alpha would never
                        // equal itself.
                        for (int k = 0; k < 3; ++k) {
                            const float v = out->pixel(x, y)[k];
                            // The bound is loose on purpose: a white turned black, or converted
                            // like the plain pixels, falls far below 1e30.
                            if (y == 1 && x == at)
                                EXPECT_GT(v, 1e30f) << width << " wide, white at " << at;
                            else
                                EXPECT_EQ(v, one->pixel(0, 0)[k])
                                    << width << " wide, white at " << at << ", pixel " << x
                                    << " of row " << y;
                        }
                    }
                }
            }
        }
    }
}

// ---- despill ----

TEST(Despill, IdentitiesAndTheKeyHueComponent) {
    const SharedImage in =
        pixels({{0.1f, 0.6f, 0.2f, 1}, {0.7f, 0.1f, 0.5f, 1}, {kNaN, 0.2f, 0.2f, 1}});
    // A spill of 0 removes nothing, and a key with equal channels is grey and has no hue to remove
    // along; both return the input's own handle.
    for (const Params& p : {Params{{"spill", num(0)}},
                            Params{{"key_r", num(0.4)}, {"key_g", num(0.4)}, {"key_b", num(0.4)}}})
        EXPECT_EQ(image_of(run("tervix.chroma_key_despill", p, in_only(in))), in);
    const SharedImage out = image_of(run("tervix.chroma_key_despill", {}, in_only(in)));
    // Magenta points away from the green key: bit for bit unchanged; so is the non-finite pixel.
    EXPECT_EQ(out->pixel(1, 0), in->pixel(1, 0));
    EXPECT_TRUE(std::isnan(out->pixel(2, 0)[0]));
    // The green pixel keeps its lightness and loses its chroma along the key's hue: all of it
    // at spill 1, four fifths at 0.8.
    const std::array<float, 2> key = chroma_key_target({});
    // Dividing by the key's length in the a and b plane turns the dot products below into the
    // signed amount of chroma that points along the key's hue.
    const float n = std::hypot(key[0], key[1]);
    const color::Lab before = color::oklab_from_linear(0.1f, 0.6f, 0.2f);
    const float along = (before.a * key[0] + before.b * key[1]) / n;
    for (double spill : {1.0, 0.8}) {
        const SharedImage o =
            image_of(run("tervix.chroma_key_despill", {{"spill", num(spill)}}, in_only(in)));
        const RgbaPixel g = o->pixel(0, 0);
        const color::Lab after = color::oklab_from_linear(g[0], g[1], g[2]);
        EXPECT_NEAR(after.l, before.l, 1e-4f);
        // What remains is the part not removed: nothing at spill 1 and a fifth of the original at
        // 0.8.
        EXPECT_NEAR((after.a * key[0] + after.b * key[1]) / n, along * (1.0f - float(spill)),
                    1e-4f);
        EXPECT_LT(g[1], 0.6f);
    }
}

// ---- soft clip ----

TEST(SoftClip, ShoulderToeAndModes) {
    // The shoulder starts at 0.8 and has 0.2 left up to the ceiling of 1, so a peak of 2 gives (2
    // - 0.8) / 0.2 = 6. The result is about 0.9999975, and the tolerance of 1e-6 is tight enough
    // to tell it from a hard clip to 1.
    const float t = 0.8f + 0.2f * std::tanh(6.0f);
    struct Case {
        Params params;
        RgbaPixel in, want;
    };
    // By default one ratio taken from the largest channel scales all three, so 2, 1, 0.5 keep
    // their proportions; by channel, 10 is compressed and its neighbours stay. The toe lifts 0 to
    // 0.1 * (1 - tanh(1)), about 0.024, and leaves 0.1 itself alone. An infinite peak becomes 1,
    // and the finite channel beside it is scaled down to 0.
    const Case cases[] = {
        {{}, {2, 1, 0.5f, 0.3f}, {t, t / 2, t / 4, 0.3f}},
        {{}, {0.8f, 0.5f, 0.1f, 1}, {0.8f, 0.5f, 0.1f, 1}},
        {{{"by", text("channel")}},
         {10, 0.5f, 0.8f, 1},
         {0.8f + 0.2f * std::tanh(46.0f), 0.5f, 0.8f, 1}},
        {{{"by", text("sideways")}}, {2, 1, 0.5f, 1}, {t, t / 2, t / 4, 1}},
        {{{"ceiling", num(-1)}}, {0.5f, -0.2f, 0, 1}, {0, 0, 0, 1}},  // the ratio 0 scales all
        {{{"toe", num(0.1)}, {"ceiling", num(100)}},
         {0, 0.1f, 0.5f, 1},
         {0.1f * (1 - std::tanh(1.0f)), 0.1f, 0.5f, 1}},
        {{}, {kInf, 0.5f, kNaN, 1}, {1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const SharedImage out =
            image_of(run("tervix.soft_clip", c.params, in_only(pixels({c.in}))));
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out->pixel(0, 0)[k], c.want[k], 1e-6f) << k;
    }
}

// Working planes beyond the render's estimate are reserved before they are made: under a budget
// too small for them the operation ends with the memory text and allocates nothing.
TEST(FieldMemory, OversizedWorkingPlanesEndWithTheMemoryText) {
    const std::uint64_t w = 1500, h = 1000;
    std::vector<float> half(w * h, 0.0f);
    // Ones fill the first 500 rows and zeros the rest, so the mask holds an edge and is not the
    // uniform case.
    std::fill(half.begin(), half.begin() + half.size() / 2, 1.0f);
    const SharedMask m = mask_of(w, h, half);
    const SharedImage img = solid(w, h, {0.3f, 0.5f, 0.2f, 1});
    struct Case {
        const char* type;
        Params params;
        GatheredInputs inputs;
    };
    // Median appears twice so that both its channel ranking and its default ranking are run
    // against the budget.
    const Case cases[] = {
        {"tervix.distance_field", {}, {{"in", mask_value(m)}}},
        {"tervix.morphology", {{"radius", num(3)}}, {{"in", mask_value(m)}}},
        {"tervix.median", {{"radius", num(2)}, {"rank", text("channel")}}, in_only(img)},
        {"tervix.median", {{"radius", num(2)}}, in_only(img)},
    };
    // The budget is 8,388,608 bytes. One plane of 1500 by 1000 floats takes 6,000,000, so a single
    // plane would fit but two would not.
    const auto budget = MemoryBudget::create(8ull << 20);
    // The override comes after the inputs are built, because the image alone, at four floats a
    // pixel, takes 24,000,000 bytes and is larger than the budget.
    MemoryBudgetOverride use(budget);
    for (const Case& c : cases) {
        auto r = run(c.type, c.params, c.inputs);
        ASSERT_FALSE(r) << c.type;
        EXPECT_NE(r.error().message().find("Not enough memory for working buffers"),
                  std::string::npos)
            << r.error().message();
    }
}

}  // namespace
}  // namespace tervix::engine::test
