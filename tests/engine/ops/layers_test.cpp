// The single-layer operations and their helpers: worked values of the pixel kernels, the
// operations' shares of their input when there is nothing to do, the blur kinds and roads, the
// premultiplied blur's edges, high pass, sharpening and skin softening with their headroom, the
// median mask against brute-force ranks and the normals from depth.
#include "engine/ops/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/dispatch.h"
#include "engine/ops/blend.h"
#include "engine/ops/color_math.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// Stands for a bad number both as a parameter (radius, key, tolerance) and as a mask value. NaN
// compares false with everything, so a plain range check or clamp in an operation can let it
// through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Calls the operation's function straight from the find_op table and unwraps its result, so it is
// for calls that must succeed. A test that expects an error calls find_op itself and looks at the
// unopened result.
NodeValue run(std::string_view type, const Params& params, const GatheredInputs& inputs) {
    const graph::Node node = type_node(type, params);
    const OpFn op = find_op(type);
    EXPECT_NE(op, nullptr) << type;
    auto r = op(node, inputs);
    EXPECT_TRUE(r) << type << ": " << r.error().message();
    return *r;
}

// The reference points into the image that `v` shares, so it is good as long as `v` or another
// owner lives. Calling it on a temporary works within one full expression, which is how the buffer
// address checks use it.
const RgbaImage& image_of(const NodeValue& v) {
    return **as_image(v);
}

// The operation's image, copied out of its value.
RgbaImage run_image(std::string_view type, const Params& params, const GatheredInputs& inputs) {
    // The value that run returns dies at the end of this statement, so the pixels are cloned out
    // of it. A clone has its own buffer: a test that expects the input's own buffer back must use
    // image_of(run(...)) instead.
    return image_of(run(type, params, inputs)).clone();
}

// Builds a picture one row high. Every vertical neighbour held to the picture is then the row
// itself, so a blur's vertical part changes nothing and the expected values can be worked out
// along x alone.
SharedImage row_image(std::vector<RgbaPixel> pixels) {
    RgbaImage img = RgbaImage::create(pixels.size(), 1);
    for (std::size_t x = 0; x < pixels.size(); ++x) img.set_pixel(x, 0, pixels[x]);
    return std::make_shared<const RgbaImage>(std::move(img));
}

// ---- per-pixel operations ----

TEST(LayerPixelOps, WorkedValues) {
    // The colours lie on both sides of 0 to 1 and the alphas differ, so the table shows which
    // operations clamp, which keep out-of-range values, and that alpha passes through all of them
    // but lift.
    const SharedImage in = row_image({{0.25f, 1.5f, -0.5f, 0.3f}, {2.0f, 0.5f, 0.0f, 1.0f}});
    struct Case {
        const char* type;
        Params params;
        RgbaPixel first, second;
    };
    const float e = color::encode(0.5f);
    const float g = std::pow(0.5f, 1.0f / 2.2f);
    // 0.05315 + 1.0728 - 0.0361 = 1.08985 for the first pixel: the luma is taken from the
    // unclamped channels and may itself exceed 1. The second pixel gives 0.4252 + 0.3576 = 0.7828.
    const float y = 0.2126f * 0.25f + 0.7152f * 1.5f + 0.0722f * -0.5f;
    const float y2 = 0.2126f * 2.0f + 0.7152f * 0.5f;
    // Invert mixes the raw input with the clamped inverse: at amount 0.5 a channel of 1.5 gives
    // 0.5 * 1.5 + 0.5 * 0 = 0.75, and -0.5 gives -0.25 + 0.5 = 0.25. The display and scene
    // conversions clamp to 0 to 1 first, so 1.5 ends at 1 and -0.5 at 0. Lift sets alpha to 1 and
    // leaves the colour as it is, even out of range.
    const Case cases[] = {
        {"tervix.invert", {}, {0.75f, 0.0f, 1.0f, 0.3f}, {0.0f, 0.5f, 1.0f, 1.0f}},
        {"tervix.invert",
         {{"amount", num(0.5)}},
         {0.5f, 0.75f, 0.25f, 0.3f},
         {1.0f, 0.5f, 0.5f, 1.0f}},
        {"tervix.desaturate", {}, {y, y, y, 0.3f}, {y2, y2, y2, 1.0f}},
        {"tervix.to_display", {}, {color::encode(0.25f), 1.0f, 0.0f, 0.3f}, {1.0f, e, 0.0f, 1.0f}},
        {"tervix.to_display",
         {{"gamma", num(2.2)}},
         {std::pow(0.25f, 1.0f / 2.2f), 1.0f, 0.0f, 0.3f},
         {1.0f, g, 0.0f, 1.0f}},
        {"tervix.to_scene",
         {{"gamma", num(2.0)}},
         {0.0625f, 1.0f, 0.0f, 0.3f},
         {1.0f, 0.25f, 0.0f, 1.0f}},
        {"tervix.to_scene",
         {},
         {color::decode(0.25f), 1.0f, 0.0f, 0.3f},
         {1.0f, color::decode(0.5f), 0.0f, 1.0f}},
        {"tervix.lift", {}, {0.25f, 1.5f, -0.5f, 1.0f}, {2.0f, 0.5f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        // Binding the returned image to a const reference keeps the temporary alive to the end of
        // the scope; the other tests rely on the same rule.
        const RgbaImage& out = run_image(c.type, c.params, in_only(in));
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(out.pixel(0, 0)[k], c.first[k], 2e-6f) << c.type << " channel " << k;
            EXPECT_NEAR(out.pixel(1, 0)[k], c.second[k], 2e-6f) << c.type << " channel " << k;
        }
    }
}

TEST(LayerPixelOps, DesaturateAmountZeroCopiesAndOneGivesLuma) {
    const SharedImage in = row_image({{0.2f, 0.7f, 0.1f, 0.5f}});
    const RgbaImage& zero = run_image("tervix.desaturate", {{"amount", num(0)}}, in_only(in));
    EXPECT_EQ(zero.pixel(0, 0), in->pixel(0, 0));
    EXPECT_NE(zero.data.data(), in->data.data());
    const RgbaImage& one = run_image("tervix.desaturate", {}, in_only(in));
    // 0.04252 + 0.50064 + 0.00722 = 0.55038. The call above passes no amount, so this also fixes
    // the default as full desaturation.
    const float y = 0.2126f * 0.2f + 0.7152f * 0.7f + 0.0722f * 0.1f;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(one.pixel(0, 0)[k], y, 1e-6f);
}

TEST(LayerPixelOps, ToSceneAddsTheReferencesHeadroomOnlyAtTheSameSize) {
    const SharedImage in = row_image({{1.0f, 0.5f, 1.0f, 1.0f}});
    // The headroom is what the reference has above 1: 2 in red, nothing in green, 0.25 in blue. It
    // is added after decoding, so blue becomes decode(1) + 0.25 = 1.25 while green stays at
    // decode(0.5).
    const SharedImage ref = row_image({{3.0f, 0.5f, 1.25f, 1.0f}});
    const SharedImage other = solid(2, 1, {3.0f, 3.0f, 3.0f, 1.0f});
    GatheredInputs with_ref = {{"in", image_value(in)}, {"reference", image_value(ref)}};
    const RgbaImage& out = run_image("tervix.to_scene", {}, with_ref);
    EXPECT_NEAR(out.pixel(0, 0)[0], 3.0f, 1e-6f);  // decode(1) + 2
    EXPECT_NEAR(out.pixel(0, 0)[1], color::decode(0.5f), 1e-7f);
    EXPECT_NEAR(out.pixel(0, 0)[2], 1.25f, 1e-6f);
    // This reference is two pixels wide against one. It is ignored without an error, and the
    // result is the plain decode(1) = 1.
    GatheredInputs wrong = {{"in", image_value(in)}, {"reference", image_value(other)}};
    EXPECT_NEAR(image_of(run("tervix.to_scene", {}, wrong)).pixel(0, 0)[0], 1.0f, 1e-6f);
    // Only the first input of that name counts.
    GatheredInputs twice = {{"in", image_value(in)},
                            {"reference", image_value(other)},
                            {"reference", image_value(ref)}};
    // Had the second, fitting reference been tried, red would be 3. An unusable first reference
    // ends the search.
    EXPECT_NEAR(image_of(run("tervix.to_scene", {}, twice)).pixel(0, 0)[0], 1.0f, 1e-6f);
}

TEST(LayerPixelOps, MissingOrMaskInputIsTheFetchError) {
    const graph::Node node = type_node("tervix.invert");
    // Called without run, which would report the expected error as a test failure.
    auto none = find_op("tervix.invert")(node, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, EngineError::Kind::InputNotConnected);
    // The input is connected under the right name but holds a mask, which must be told apart from
    // no input at all by its error kind.
    GatheredInputs mask = {
        {"in", mask_value(std::make_shared<const MaskPlane>(MaskPlane::create(2, 2)))}};
    auto wrong = find_op("tervix.blur")(type_node("tervix.blur", {{"radius", num(3)}}), mask);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, EngineError::Kind::WrongValueType);
}

// Starts from a premultiplied picture: 0.25 / 0.5 = 0.5 and 0.5 / 0.5 = 1, while -0.5 / 0.5 = -1
// is cut to 0. The cut value does not come back, so premultiplying again restores the first two
// channels but leaves the third at 0.
TEST(LayerHelpers, PremultiplyAndUnpremultiply) {
    RgbaImage img = RgbaImage::create(3, 1);
    img.set_pixel(0, 0, {0.25f, 0.5f, -0.5f, 0.5f});
    img.set_pixel(1, 0, {0.7f, 0.7f, 0.7f, 0.0f});
    img.set_pixel(2, 0, {0.7f, 0.7f, 0.7f, 1e-7f});
    unpremultiply_alpha(img);
    EXPECT_EQ(img.pixel(0, 0), (RgbaPixel{0.5f, 1.0f, 0.0f, 0.5f}));
    // With an alpha of 0, or one as small as 1e-7, the division would give infinite or huge
    // colours. The colour becomes 0 instead, and alpha keeps its value.
    EXPECT_EQ(img.pixel(1, 0), (RgbaPixel{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(img.pixel(2, 0), (RgbaPixel{0.0f, 0.0f, 0.0f, 1e-7f}));
    premultiply_alpha(img);
    EXPECT_EQ(img.pixel(0, 0), (RgbaPixel{0.25f, 0.5f, 0.0f, 0.5f}));
}

TEST(LayerHelpers, ColorSpacesByName) {
    struct Case {
        const char* name;
        double red_x, white_x;
        TransferCode transfer;
    };
    // Red x and white x together tell the primaries apart, and the transfer separates spaces that
    // share them, such as srgb and linear_rec709. Names match by exact case: "sRGB" is not "srgb"
    // and falls back to the linear Rec. 709 entry without an error.
    const Case cases[] = {
        {"srgb", 0.64, 0.3127, TransferCode::Srgb},
        {"display_p3", 0.68, 0.3127, TransferCode::Srgb},
        {"linear_p3", 0.68, 0.3127, TransferCode::Linear},
        {"linear_rec2020", 0.708, 0.3127, TransferCode::Linear},
        {"acescg", 0.713, 0.32168, TransferCode::Linear},
        {"acescct", 0.713, 0.32168, TransferCode::AcesCct},
        {"aces2065_1", 0.7347, 0.32168, TransferCode::Linear},
        {"linear_rec709", 0.64, 0.3127, TransferCode::Linear},
        {"", 0.64, 0.3127, TransferCode::Linear},
        {"sRGB", 0.64, 0.3127, TransferCode::Linear},
    };
    for (const Case& c : cases) {
        const ColorSpaceInfo info = color_space_by_name(c.name);
        EXPECT_EQ(info.primaries.red[0], c.red_x) << c.name;
        EXPECT_EQ(info.primaries.white[0], c.white_x) << c.name;
        EXPECT_EQ(info.transfer, c.transfer) << c.name;
    }
    // The y of this blue primary is below 0, as it lies outside the visible colours. It must keep
    // its sign and not be held to 0 to 1.
    EXPECT_EQ(color_space_by_name("aces2065_1").primaries.blue[1], -0.077);
}

// ---- blur ----

TEST(Blur, NothingToDoSharesTheInput) {
    // The buffer address is compared, not the pixels: blurring a flat picture gives the same
    // values back, so equal pixels would not show that the work was skipped. A negative, NaN or
    // text radius counts as no blur.
    const SharedImage in = solid(5, 4, {0.2f, 0.4f, 0.6f, 0.5f});
    for (const Params& p : {Params{}, Params{{"radius", num(0)}}, Params{{"radius", num(-4)}},
                            Params{{"radius", num(kNaN)}}, Params{{"radius", text("9")}},
                            Params{{"radius", num(5)}, {"px_scale", num(0)}}}) {
        const NodeValue out = run("tervix.blur", p, in_only(in));
        // The px_scale entry is the one with two parameters, so the size picks it out of the list.
        // Another entry with two parameters would be taken for it and would need a different test
        // here.
        if (p.size() == 2) {
            // px_scale 0 counts as 0.0001: a radius of 0.0005 still blurs (a copy of a flat image).
            EXPECT_NE(image_of(out).data.data(), in->data.data());
            continue;
        }
        EXPECT_EQ(image_of(out).data.data(), in->data.data());
    }
    // With its parameters cleared the node holds no radius at all, so it is the operation's own
    // fallback, not a value in the node, that makes the blur do nothing.
    graph::Node bare = type_node("tervix.blur");
    bare.params.clear();
    EXPECT_EQ(image_of(*find_op("tervix.blur")(bare, in_only(in))).data.data(), in->data.data());
}

TEST(Blur, MotionAveragesAlongItsLine) {
    RgbaImage img = RgbaImage::create(5, 5);
    // Red holds the column and green the row, so a mean reads directly as the average position of
    // the taps on each axis.
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 5; ++x)
            img.set_pixel(x, y, {static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0f});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    // radius 1 gives 2 taps rounded to length 2: three taps at -1, 0, 1.
    const RgbaImage& along_row =
        run_image("tervix.blur", {{"radius", num(1)}, {"kind", text(" Motion ")}}, in_only(in));
    // (1 + 2 + 3) / 3 = 2. The kind is given as " Motion ", so this also needs the name to be
    // trimmed and lowercased; read as an unknown kind it would give a gaussian.
    EXPECT_NEAR(along_row.pixel(2, 2)[0], 2.0f, 1e-6f);
    EXPECT_NEAR(along_row.pixel(0, 2)[0], 1.0f / 3.0f, 1e-6f);  // (0 + 0 + 1) / 3
    // A streak at angle 0 stays in its row, so green keeps the row number.
    EXPECT_NEAR(along_row.pixel(0, 2)[1], 2.0f, 1e-6f);
    const RgbaImage& along_column =
        run_image("tervix.blur", {{"radius", num(1)}, {"kind", text("motion")}, {"angle", num(90)}},
                  in_only(in));
    // Angle 90 runs down the rows. From row 4, the last one, the taps fall on rows 3, 4 and 5, and
    // 5 is held to 4.
    EXPECT_NEAR(along_column.pixel(2, 4)[1], (3.0f + 4.0f + 4.0f) / 3.0f, 1e-5f);
    EXPECT_NEAR(along_column.pixel(2, 4)[0], 2.0f, 1e-5f);
    // A length below 2 is one tap: the input again.
    const RgbaImage& one_tap =
        run_image("tervix.blur", {{"radius", num(0.6)}, {"kind", text("motion")}}, in_only(in));
    // 2 * 0.6 = 1.2 rounds to a length of 1, whose half is 0: the pixel alone, hence the exact
    // comparison.
    EXPECT_EQ(one_tap.pixel(3, 1), in->pixel(3, 1));
}

// The streak's mean by its definition: 2 floor(m / 2) + 1 taps along the line, each at its
// truncated row and column held to the picture.
RgbaPixel motion_tap_mean(const RgbaImage& img, std::uint64_t x, std::uint64_t y, std::int64_t m,
                          float angle) {
    // The factor is pi / 180, degrees to radians, in float.
    const float theta = angle * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    double sum[4] = {0, 0, 0, 0};
    // Integer halving makes a length and the odd number above it equal: lengths 2 and 3 both give
    // half = 1 and three taps.
    const std::int64_t half = m / 2;
    for (std::int64_t k = -half; k <= half; ++k) {
        const auto kf = static_cast<float>(k);
        // The position is clamped while it is still a float, before the cast to unsigned below. A
        // negative float cast to an unsigned type is undefined, and the clamp also makes taps
        // beyond the picture repeat its edge pixel.
        const float fy = std::clamp(kf * s + static_cast<float>(y), 0.0f,
                                    static_cast<float>(img.height - 1));
        const float fx = std::clamp(kf * c + static_cast<float>(x), 0.0f,
                                    static_cast<float>(img.width - 1));
        // The cast drops the fraction, so a tap at column 1.9 reads column 1: there is no
        // interpolation, and rounding to nearest would give other means on slanted lines.
        const RgbaPixel p =
            img.pixel(static_cast<std::uint64_t>(fx), static_cast<std::uint64_t>(fy));
        for (int q = 0; q < 4; ++q) sum[q] += p[q];
    }
    RgbaPixel out;
    // Taps held to the edge count like the others, so the divisor does not depend on the pixel's
    // place. The sum is kept in double so that hundreds of taps do not add up float rounding.
    for (int q = 0; q < 4; ++q) out[q] = static_cast<float>(sum[q] / static_cast<double>(2 * half + 1));
    return out;
}

TEST(Blur, LongStreaksAndWideBoxesKeepTheirFullLength) {
    // A 4 x 1 row at radius 10: 21 taps, 11 of them on the first pixel and 8 on the last.
    const SharedImage row = row_image({{0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}, {0.9f, 0, 0, 1}});
    // On a picture one row high the box's vertical mean changes nothing, so a box and a level
    // streak of the same radius must agree on the same numbers.
    for (const char* kind : {"box", "motion"}) {
        const RgbaImage& out =
            run_image("tervix.blur", {{"radius", num(10)}, {"kind", text(kind)}}, in_only(row));
        // (1.1 + 0.2 + 0.3 + 7.2) / 21 = 0.419. From pixel 0 the taps run from -10 to 10: 11 of
        // them at or before 0, one each on 1 and 2, and 8 at or past 3. Pixel 3 mirrors this with
        // 8 and 11, giving 11.2 / 21 = 0.533. Shortening the blur to the picture's size would
        // change these shares.
        EXPECT_NEAR(out.pixel(0, 0)[0], (11 * 0.1f + 0.2f + 0.3f + 8 * 0.9f) / 21.0f, 1e-6f) << kind;
        EXPECT_NEAR(out.pixel(3, 0)[0], (8 * 0.1f + 0.2f + 0.3f + 11 * 0.9f) / 21.0f, 1e-6f) << kind;
        EXPECT_EQ(out.pixel(2, 0)[3], 1.0f) << kind;
    }
    // Streaks far longer than the picture's perimeter, at angles that cross rows and columns.
    RgbaImage img = RgbaImage::create(3, 4);
    // x + 3y is different for each pixel of the 3 x 4 picture, so a tap that reads the wrong row
    // or column shows in red.
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 3; ++x)
            img.set_pixel(x, y, {static_cast<float>(x + 3 * y), static_cast<float>(y), 0.5f, 1.0f});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    for (float angle : {0.0f, 7.0f, 30.0f, 90.0f, -135.0f}) {
        const RgbaImage& out = run_image(
            "tervix.blur", {{"radius", num(250.25)}, {"kind", text("motion")}, {"angle", num(angle)}},
            in_only(in));
        for (std::uint64_t y = 0; y < 4; ++y)
            for (std::uint64_t x = 0; x < 3; ++x) {
                // 2 * 250.25 = 500.5. Rounded to 500 or to 501 it halves to 250, so the definition
                // takes 501 taps either way.
                const RgbaPixel want = motion_tap_mean(*in, x, y, 501, angle);
                for (int q = 0; q < 4; ++q)
                    EXPECT_NEAR(out.pixel(x, y)[q], want[q], 1e-5f) << angle << " " << x << "," << y;
            }
    }
}

TEST(Blur, HugeLengthsAndRadiiTendToTheEdgePixels) {
    // Nearly every tap of a huge box or streak lies past the picture's edges: a box gives the mean
    // of the four corners everywhere, a level streak the mean of its row's two ends.
    RgbaImage img = RgbaImage::create(6, 5);
    // Green is y squared so that the edges' mean differs from the whole column's: the end rows
    // give (0 + 16) / 2 = 8, all five rows (0 + 1 + 4 + 9 + 16) / 5 = 6.
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 6; ++x)
            img.set_pixel(x, y, {static_cast<float>(x), static_cast<float>(y * y), 0.5f, 1.0f});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    // 1e30 is far beyond a 64-bit integer and beyond any loop over taps. The operation has to get
    // the limit value without converting or walking the full length.
    const RgbaImage& box =
        run_image("tervix.blur", {{"radius", num(1e30)}, {"kind", text("box")}}, in_only(in));
    const RgbaImage& motion =
        run_image("tervix.blur", {{"radius", num(1e30)}, {"kind", text("motion")}}, in_only(in));
    ASSERT_EQ(box.width, 6u);
    ASSERT_EQ(box.height, 5u);
    ASSERT_EQ(motion.width, 6u);
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 6; ++x) {
            EXPECT_NEAR(box.pixel(x, y)[0], 2.5f, 1e-5f);
            EXPECT_NEAR(box.pixel(x, y)[1], 8.0f, 1e-5f);
            EXPECT_NEAR(motion.pixel(x, y)[0], 2.5f, 1e-5f);
            // The level streak averages its own row's two ends, which have the same green, so y *
            // y stays, while the box above mixes the rows to 8.
            EXPECT_NEAR(motion.pixel(x, y)[1], static_cast<float>(y * y), 1e-5f);
            EXPECT_NEAR(motion.pixel(x, y)[2], 0.5f, 1e-6f);
        }
}

TEST(Blur, BoxMeanAndRoundedRadius) {
    const SharedImage in = row_image({{0, 0, 0, 1}, {3, 0, 0, 1}, {6, 0, 0, 1}, {9, 0, 0, 1}});
    const RgbaImage& box =
        run_image("tervix.blur", {{"radius", num(1)}, {"kind", text("box")}}, in_only(in));
    EXPECT_NEAR(box.pixel(0, 0)[0], 1.0f, 1e-6f);  // (0 + 0 + 3) / 3
    EXPECT_NEAR(box.pixel(1, 0)[0], 3.0f, 1e-6f);
    const RgbaImage& copy =
        run_image("tervix.blur", {{"radius", num(0.4)}, {"kind", text("box")}}, in_only(in));
    // A radius of 0.4 rounds to 0, which leaves a box of one pixel and the value exactly as it
    // was.
    EXPECT_EQ(copy.pixel(1, 0), in->pixel(1, 0));
    EXPECT_NE(copy.data.data(), in->data.data());
}

TEST(Blur, UnknownKindIsGaussian) {
    const SharedImage in = row_image({{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}});
    const RgbaImage& zoom =
        run_image("tervix.blur", {{"radius", num(2)}, {"kind", text("zoom")}}, in_only(in));
    // The default kind is the reference here. Pixel 2 is black beside the white pixel 1, so it
    // holds a value that comes from the blur, and both calls must give the same bits.
    const RgbaImage& gauss = run_image("tervix.blur", {{"radius", num(2)}}, in_only(in));
    EXPECT_EQ(zoom.pixel(2, 0), gauss.pixel(2, 0));
}

TEST(Blur, OpaqueDiscOnTransparencyBlursToPureRed) {
    // The two radii take different roads through the gaussian, and both have to weight colour by
    // alpha.
    for (double radius : {3.0, 20.0}) {  // exact and reduced
        RgbaImage img = RgbaImage::create(64, 64);
        for (std::uint64_t y = 0; y < 64; ++y)
            for (std::uint64_t x = 0; x < 64; ++x) {
                const float dx = static_cast<float>(x) - 32.0f, dy = static_cast<float>(y) - 32.0f;
                // The pixels outside the disc stay transparent black. Averaged without weights, a
                // pixel half covered by the disc would turn dark, at red 0.5; premultiplied, it is
                // 0.5 / 0.5 = 1.
                if (dx * dx + dy * dy < 100.0f) img.set_pixel(x, y, {1.0f, 0.0f, 0.0f, 1.0f});
            }
        const auto in = std::make_shared<const RgbaImage>(std::move(img));
        const RgbaImage& out = run_image("tervix.blur", {{"radius", num(radius)}}, in_only(in));
        int soft_edge = 0;
        for (std::uint64_t i = 0; i < out.pixel_count(); ++i) {
            const float a = out.data[4 * i + 3];
            // Where almost no alpha is left the colour is not recovered by division but set to 0,
            // so the two sides of this limit have different expectations.
            if (a > 1e-6f) {
                EXPECT_NEAR(out.data[4 * i], 1.0f, 1e-4f) << radius;
                soft_edge += a < 0.9f;
            } else {
                EXPECT_EQ(out.data[4 * i], 0.0f);
            }
            EXPECT_EQ(out.data[4 * i + 1], 0.0f);
        }
        // Without a partly transparent edge the colour checks above would also pass on an
        // unblurred disc; this shows that the blur did spread alpha.
        EXPECT_GT(soft_edge, 0);
    }
}

TEST(Blur, NegativeChannelTakesThePremultipliedRoadForBoxAndMotion) {
    // The cut at 0 applies to the mean, not to the input. Pixel 0 averages -1, -1 and 1 to -1/3,
    // which becomes 0, and pixel 1 gives (-1 + 1 + 1) / 3 = 1/3. Cutting the input first would
    // give 1/3 and 2/3.
    const SharedImage in = row_image({{-1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}});
    for (const char* kind : {"box", "motion"}) {
        const RgbaImage& out =
            run_image("tervix.blur", {{"radius", num(1)}, {"kind", text(kind)}}, in_only(in));
        EXPECT_EQ(out.pixel(0, 0)[0], 0.0f) << kind;  // max(0, -1/3) after unpremultiplying
        EXPECT_NEAR(out.pixel(1, 0)[0], 1.0f / 3.0f, 1e-6f) << kind;
    }
}

// ---- high pass, sharpening, skin softening ----

TEST(HighPass, RadiusZeroIsGreyAndFlatInputIsGreyForAnyRadius) {
    // High pass is the difference from the blurred picture, centred on 0.5. A flat picture equals
    // its blur, so the colours vanish whatever their level, and alpha comes unchanged from the
    // input.
    const SharedImage in = solid(20, 20, {0.3f, 0.9f, 0.1f, 0.4f});
    for (double radius : {0.0, 2.0, 15.0}) {
        const RgbaImage& out =
            run_image("tervix.high_pass", {{"radius", num(radius)}}, in_only(in));
        for (std::uint64_t i = 0; i < out.pixel_count(); ++i) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.data[4 * i + k], 0.5f, 1e-6f);
            EXPECT_EQ(out.data[4 * i + 3], 0.4f);
        }
    }
    const SharedImage step = row_image({{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
    const RgbaImage& edge = run_image("tervix.high_pass", {{"radius", num(1)}}, in_only(step));
    for (float v : edge.values()) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // The blur lifts the dark side of the step above its own value, so the difference there is
    // negative and falls below 0.5; on the bright side it is the other way round.
    EXPECT_LT(edge.pixel(1, 0)[0], 0.5f);
    EXPECT_GT(edge.pixel(2, 0)[0], 0.5f);
}

TEST(Sharpening, NothingToDoSharesTheInput) {
    const SharedImage in = solid(4, 4, {0.2f, 0.4f, 0.6f, 1.0f});
    // Compares buffer addresses, as a flat picture would look the same after real sharpening or
    // softening too.
    EXPECT_EQ(image_of(run("tervix.sharpening", {{"intensity", num(0)}}, in_only(in))).data.data(),
              in->data.data());
    EXPECT_EQ(image_of(run("tervix.skin_soften", {{"strength", num(0)}}, in_only(in))).data.data(),
              in->data.data());
}

TEST(Sharpening, HeadroomAboveOneComesBack) {
    // 2.5 encodes to 1; every step leaves a flat 1 at 1, so the result is decode(1) + 1.5.
    const SharedImage in = solid(9, 9, {2.5f, 0.5f, 1.0f, 1.0f});
    for (const char* type : {"tervix.sharpening", "tervix.skin_soften"}) {
        const RgbaImage& out = run_image(type, {}, in_only(in));
        EXPECT_NEAR(out.pixel(4, 4)[0], 2.5f, 1e-5f) << type;
        EXPECT_NEAR(out.pixel(4, 4)[1], 0.5f, 1e-5f) << type;
        EXPECT_NEAR(out.pixel(4, 4)[2], 1.0f, 1e-5f) << type;
    }
}

TEST(Sharpening, RoadsAndKeepColor) {
    // The edge lies between columns 7 and 8. Red and green jump by different amounts and blue
    // stays level, so the three channels are sharpened differently unless something keeps the hue.
    RgbaImage img = RgbaImage::create(16, 16);
    for (std::uint64_t y = 0; y < 16; ++y)
        for (std::uint64_t x = 0; x < 16; ++x)
            img.set_pixel(x, y, {x < 8 ? 0.1f : 0.6f, x < 8 ? 0.2f : 0.4f, 0.3f, 1.0f});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    const RgbaImage& plain = run_image("tervix.sharpening", {}, in_only(in));
    const RgbaImage& vivid = run_image("tervix.sharpening", {{"mode", text("vivid")}}, in_only(in));
    // A number where the mode's text is expected counts as no mode, so it must give the same bits
    // as the default, which is vivid.
    const RgbaImage& number = run_image("tervix.sharpening", {{"mode", num(3)}}, in_only(in));
    const RgbaImage& hipass =
        run_image("tervix.sharpening", {{"mode", text("hipass")}}, in_only(in));
    // One differing value is enough: it shows that hipass is a road of its own and not another
    // name that falls back to vivid.
    bool differs = false;
    for (std::uint64_t i = 0; i < plain.data.size(); ++i) {
        EXPECT_EQ(plain.data[i], vivid.data[i]);
        EXPECT_EQ(plain.data[i], number.data[i]);
        differs = differs || plain.data[i] != hipass.data[i];
    }
    EXPECT_TRUE(differs);
    // Sharpening changes the edge; with keep_color 100 the hue of an edge pixel is the input's.
    const RgbaPixel before = in->pixel(7, 8);
    // Column 7 is the last dark one, right at the edge, where the sharpening is felt.
    const RgbaPixel after = plain.pixel(7, 8);
    EXPECT_NE(after[0], before[0]);
    const float e0 = color::encode(after[0]), e1 = color::encode(after[1]),
                e2 = color::encode(after[2]);
    const float b0 = color::encode(before[0]), b1 = color::encode(before[1]),
                b2 = color::encode(before[2]);
    // This ratio does not change when the same amount is added to all three encoded channels or
    // when all are scaled alike, so it stands for the hue. It needs red and blue to differ, as 0.1
    // and 0.3 do here.
    EXPECT_NEAR((e1 - e0) / (e2 - e0), (b1 - b0) / (b2 - b0), 1e-3f);
}

TEST(SkinSoften, NoSofteningLeavesThePictureAndNoDetailBackUsesTheHighPass) {
    const SharedImage in = row_image({{0.1f, 0.5f, 0.9f, 1.0f}, {0.3f, 0.2f, 0.7f, 1.0f}});
    const RgbaImage& out = run_image("tervix.skin_soften",
                                     {{"softening", num(0)}, {"strength", num(100)}}, in_only(in));
    // Full strength with no softening has nothing to mix in. The values still pass through
    // encoding and decoding, so they are compared with a tolerance and not bit for bit.
    for (std::uint64_t i = 0; i < in->data.size(); ++i)
        EXPECT_NEAR(out.data[i], in->data[i], 1e-5f);
    const SharedImage ramp = row_image({{0.1f, 0.1f, 0.1f, 1.0f},
                                        {0.3f, 0.3f, 0.3f, 1.0f},
                                        {0.6f, 0.6f, 0.6f, 1.0f},
                                        {0.9f, 0.9f, 0.9f, 1.0f}});
    // Turning off detail_back must change the result, which shows that the default puts some
    // detail back, and the result must also differ from the input, so the softening itself took
    // place.
    const RgbaImage& no_back = run_image(
        "tervix.skin_soften", {{"softening", num(2)}, {"detail_back", num(0)}}, in_only(ramp));
    const RgbaImage& back = run_image("tervix.skin_soften", {{"softening", num(2)}}, in_only(ramp));
    EXPECT_NE(no_back.pixel(1, 0)[0], back.pixel(1, 0)[0]);
    EXPECT_NE(no_back.pixel(1, 0)[0], ramp->pixel(1, 0)[0]);
}

// ---- chroma key ----

float key_value(const Params& params, RgbaPixel pixel) {
    // Keys a single pixel and returns its mask value: 0 where the pixel matches the key, 1 where
    // it is kept.
    const graph::Node node = type_node("tervix.chroma_key", params);
    auto r = find_op("tervix.chroma_key")(node, in_only(solid(1, 1, pixel)));
    EXPECT_TRUE(r);
    return (*as_mask(*r))->data[0];
}

TEST(ChromaKey, KeyedGreensAndUnkeyedGreys) {
    // The default key's green and blue in linear light; its red is 0. Scaling linear RGB by 1.5
    // scales OKLab a and b alike, by the cube root of 1.5 (about 1.145), so the hue stays while
    // the chroma grows.
    const float g = color::decode(0.694f), b = color::decode(0.251f);
    EXPECT_EQ(key_value({}, {0.0f, g, b, 1.0f}), 0.0f);
    // More saturated in the key's own hue direction: fully keyed.
    EXPECT_EQ(key_value({}, {0.0f, 1.5f * g, 1.5f * b, 1.0f}), 0.0f);
    // The same chroma at another lightness gives the same value.
    for (const auto& [a, bb] : {std::pair{-0.05f, 0.02f}, std::pair{0.1f, -0.08f}}) {
        // The two colours share a and b and differ in lightness alone, which the key leaves out so
        // that shaded and lit parts of a backdrop key alike.
        const color::Rgb dark = color::linear_from_oklab(0.45f, a, bb);
        const color::Rgb light = color::linear_from_oklab(0.8f, a, bb);
        EXPECT_NEAR(key_value({}, {dark.r, dark.g, dark.b, 1.0f}),
                    key_value({}, {light.r, light.g, light.b, 1.0f}), 1e-4f);
    }
    // Grey lies |k| (about 0.197) from the ray's start: beyond tolerance + softness.
    EXPECT_EQ(key_value({}, {0.5f, 0.5f, 0.5f, 1.0f}), 1.0f);
    // A hard mask: only 0 or 1, d equal to the tolerance gives 0.
    const float hard =
        key_value({{"softness", num(0)}, {"tolerance", num(0.1)}}, {0.3f, 0.35f, 0.3f, 1.0f});
    EXPECT_TRUE(hard == 0.0f || hard == 1.0f);
    // The pixel is the key itself, so its distance is 0, equal to the tolerance, and the ramp has
    // no width. A plain division would be 0 / 0; the expected answer is fully keyed.
    EXPECT_EQ(key_value({{"softness", num(0)}, {"tolerance", num(0)}}, {0.0f, g, b, 1.0f}), 0.0f);
}

TEST(ChromaKey, GreyKeyMeasuresPlainChromaAndParametersAreClampedOrDefaulted) {
    // A grey key has no hue to point a ray along, so the distance is the pixel's own chroma. With
    // tolerance 0 and softness 1 the ramp runs straight from 0 to 1, and the mask value equals
    // that chroma: about 0.258 for pure red.
    const Params grey_key = {{"key_r", num(0.5)},
                             {"key_g", num(0.5)},
                             {"key_b", num(0.5)},
                             {"tolerance", num(0)},
                             {"softness", num(1)}};
    const color::Lab red = color::oklab_from_linear(1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(key_value(grey_key, {1.0f, 0.0f, 0.0f, 1.0f}), std::hypot(red.a, red.b), 1e-4f);
    EXPECT_NEAR(key_value(grey_key, {0.2f, 0.2f, 0.2f, 1.0f}), 0.0f, 1e-4f);
    // NaN and text take the defaults; a softness above the registry's 0.5 is accepted up to 1.
    const Params odd = {{"key_g", num(kNaN)}, {"key_b", text("x")}, {"tolerance", num(kNaN)}};
    EXPECT_EQ(key_value(odd, {0.5f, 0.5f, 0.5f, 1.0f}), key_value({}, {0.5f, 0.5f, 0.5f, 1.0f}));
    const auto k = chroma_key_target({});
    // The key is given in encoded values, so they are decoded before the change to OKLab; skipping
    // that would move the target.
    const color::Lab want =
        color::oklab_from_linear(0.0f, color::decode(0.694f), color::decode(0.251f));
    EXPECT_EQ(k[0], want.a);
    EXPECT_EQ(k[1], want.b);
    EXPECT_NEAR(std::hypot(k[0], k[1]), 0.197f, 0.01f);
    const float soft = key_value({{"softness", num(0.9)}}, {0.3f, 0.34f, 0.3f, 1.0f});
    EXPECT_GT(soft, 0.0f);
    EXPECT_LT(soft, 1.0f);
}

// ---- median mask ----

SharedMask mask_of(std::uint64_t w, std::uint64_t h, const std::vector<float>& values) {
    // Values are in row order and must not number more than w * h, as nothing checks the index.
    MaskPlane m = MaskPlane::create(w, h);
    for (std::size_t i = 0; i < values.size(); ++i) m.data[i] = values[i];
    return std::make_shared<const MaskPlane>(std::move(m));
}

GatheredInputs mask_in(SharedMask m) {
    return {{"in", mask_value(std::move(m))}};
}

MaskPlane run_mask(std::string_view type, const Params& params, const GatheredInputs& inputs) {
    const NodeValue v = run(type, params, inputs);
    const SharedMask* m = as_mask(v);
    EXPECT_NE(m, nullptr) << type;
    // The mask is cloned because `v` dies on return. If the result is not a mask, the failure is
    // recorded above and an empty plane is returned instead of following a null pointer.
    return m ? (*m)->clone() : MaskPlane::create(0, 0);
}

// The value of rank `pct` among the values of the disc of radius r around (x, y), brute force;
// pct 0 and 1 the disc's minimum and maximum.
float disc_rank(const MaskPlane& m, std::int64_t x, std::int64_t y, std::int64_t r, float pct) {
    // Collects the disc's values, sorts them and picks one: slow, but simple enough to stand as
    // the definition.
    std::vector<float> v;
    for (std::int64_t dy = -r; dy <= r; ++dy)
        for (std::int64_t dx = -r; dx <= r; ++dx) {
            const std::int64_t px = x + dx, py = y + dy;
            // The disc's rim is included: radius 2 takes 13 pixels, among them (2, 0) and (1, 1)
            // but not (2, 1). Places outside the plane are left out, not held to the edge, so a
            // corner has just 6. The signs are tested before the casts to unsigned below.
            if (dx * dx + dy * dy > r * r || px < 0 || py < 0) continue;
            if (px >= static_cast<std::int64_t>(m.width) ||
                py >= static_cast<std::int64_t>(m.height))
                continue;
            v.push_back(
                m.data[static_cast<std::uint64_t>(py) * m.width + static_cast<std::uint64_t>(px)]);
        }
    std::sort(v.begin(), v.end());
    // The rank rounds to nearest, with halves upwards: 13 values at 0.5 give index 6, the middle
    // one, and 6 values give 2.5 and so index 3.
    const auto k = static_cast<std::size_t>(std::round(static_cast<float>(v.size() - 1) * pct));
    return v[std::min(k, v.size() - 1)];
}

TEST(MedianMask, RanksOfTheDiscAgainstBruteForce) {
    // A 0 / 1 checkerboard at 50 gives every disc's majority; a plane of many levels at 0 and 100
    // gives the exact disc extremes, not the mean of a histogram bin.
    const std::uint64_t w = 11, h = 9;
    std::vector<float> board(w * h), levels(w * h);
    for (std::uint64_t i = 0; i < w * h; ++i) {
        board[i] = static_cast<float>(((i % w) + (i / w)) % 2);
        // i * 37 mod 97 scatters the levels, and the small slope keeps all 99 values distinct,
        // since the remainder starts again at i = 97. The largest stays under 1, so the filter's
        // clamp does not touch them.
        levels[i] = static_cast<float>((i * 37) % 97) / 100.0f + 1e-5f * static_cast<float>(i);
    }
    struct Case {
        const std::vector<float>* values;
        double radius, percentile;
    };
    // The exact comparison holds for these cases alone in kind: the board's bins contain a single
    // level each, and 0 and 100 ask for true extremes. A middle percentile on the levels plane
    // could give a bin's mean, which is not a rank.
    const Case cases[] = {{&board, 2, 50}, {&board, 3, 50}, {&levels, 2, 0}, {&levels, 3, 100}};
    for (const Case& c : cases) {
        const SharedMask in = mask_of(w, h, *c.values);
        const MaskPlane out =
            run_mask("tervix.median_mask",
                     {{"radius", num(c.radius)}, {"percentile", num(c.percentile)}}, mask_in(in));
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                EXPECT_EQ(out.data[y * w + x],
                          disc_rank(*in, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y),
                                    static_cast<std::int64_t>(c.radius),
                                    static_cast<float>(c.percentile) / 100.0f))
                    << "radius " << c.radius << " percentile " << c.percentile << " at " << x
                    << ", " << y;
    }
}

TEST(MedianMask, ValuesCountClampedAndABinGivesTheMeanOfItsValues) {
    // Out of range and NaN count as 0 or 1 before the filter runs: the disc maximum is 1, not 2.
    const MaskPlane top =
        run_mask("tervix.median_mask", {{"radius", num(1)}, {"percentile", num(100)}},
                 mask_in(mask_of(3, 1, {2.0f, kNaN, -1.0f})));
    // The row counts as 1, 0, 0. At radius 1 a pixel sees itself and its neighbours, so the maxima
    // are 1, 1 and 0.
    EXPECT_EQ(top.data[0], 1.0f);
    EXPECT_EQ(top.data[1], 1.0f);
    EXPECT_EQ(top.data[2], 0.0f);
    const MaskPlane low =
        run_mask("tervix.median_mask", {{"radius", num(1)}, {"percentile", num(0)}},
                 mask_in(mask_of(3, 1, {2.0f, kNaN, 0.5f})));
    EXPECT_EQ(low.data[0], 0.0f);
    EXPECT_EQ(low.data[2], 0.0f);
    // 0.30001 and 0.30002 share a bin: each pixel's window holds both, and gives their mean.
    const MaskPlane pair = run_mask("tervix.median_mask", {{"radius", num(1)}},
                                    mask_in(mask_of(2, 1, {0.30001f, 0.30002f})));
    // Summed in double and narrowed once, because the comparison below is exact and a float sum
    // could round differently.
    const float mean =
        static_cast<float>((static_cast<double>(0.30001f) + static_cast<double>(0.30002f)) / 2.0);
    EXPECT_EQ(pair.data[0], mean);
    EXPECT_EQ(pair.data[1], mean);
}

TEST(MedianMask, NothingToDoGivesTheClampedInputAndAWrongInputTheZeroMask) {
    const std::vector<float> values = {-0.5f, 1.5f, kNaN, 0.3f};
    const std::vector<float> clamped = {0.0f, 1.0f, 0.0f, 0.3f};
    // 0.6 * 0.5 = 0.3 is as idle as 0.4: the scaled radius decides, not the given one. An infinite
    // radius also counts as no filter, unlike the huge but finite one further down.
    const Params cases[] = {
        {{"radius", num(0.4)}},
        {{"radius", num(-3)}},
        {{"radius", num(kNaN)}},
        {{"radius", num(std::numeric_limits<double>::infinity())}},
        {{"radius", num(0.6)}, {"px_scale", num(0.5)}},
    };
    for (const Params& p : cases) {
        // Doing nothing here is not sharing the input as blur does: out-of-range values and NaN
        // must still come out between 0 and 1.
        const MaskPlane out = run_mask("tervix.median_mask", p, mask_in(mask_of(2, 2, values)));
        ASSERT_EQ(out.pixel_count(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out.data[i], clamped[i]) << i;
    }
    // A radius beyond the frame's diagonal is capped to it and still gives the disc's median.
    const MaskPlane wide =
        run_mask("tervix.median_mask", {{"radius", num(50)}, {"px_scale", num(1e6)}},
                 mask_in(mask_of(3, 1, {0.2f, 0.9f, 0.4f})));
    // Each disc covers the whole row, so all pixels get the middle one of 0.2, 0.4 and 0.9.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(wide.data[i], 0.4f) << i;
    // A missing input or a picture in place of a mask is not an error for this operation; it
    // answers with a single zero pixel.
    for (const GatheredInputs& in : {GatheredInputs{}, in_only(solid(3, 3, {1, 1, 1, 1}))}) {
        const MaskPlane out = run_mask("tervix.median_mask", {}, in);
        EXPECT_EQ(out.width, 1u);
        EXPECT_EQ(out.height, 1u);
        EXPECT_EQ(out.data[0], 0.0f);
    }
}

// ---- normals from depth ----

TEST(DepthNormals, WorkedValues) {
    // A ramp of 0.001 per pixel at strength 1000: u = 1, w = sqrt 2.
    std::vector<float> ramp(6), step = {0.2f, 0.2f, 0.2f, 0.7f, 0.7f, 0.7f};
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.5f + 0.001f * static_cast<float>(i);
    // The normal of a slope u = 1 is (-1, 0, 1) / sqrt 2, stored as 0.5 + 0.5n. Red becomes 0.146
    // (rise) and blue 0.854 (fall); reading the plane as depth flips the slope's sign, so red then
    // takes the value of fall too.
    const float rise = 0.5f * (1.0f - std::sqrt(0.5f));
    const float fall = 0.5f * (1.0f + std::sqrt(0.5f));
    // The step plane jumps by 0.5 between columns 2 and 3. A central difference halves that to
    // 0.25 per pixel, and strength 10 makes it 2.5, so red is about 0.036 and blue about 0.686.
    const double u = 0.25 * 10.0, wu = std::sqrt(u * u + 1.0);
    const auto central = static_cast<float>(0.5 * (1.0 - u / wu));
    const auto up = static_cast<float>(0.5 * (1.0 + 1.0 / wu));
    struct Case {
        const char* what;
        std::vector<float> values;
        Params params;
        std::size_t x;
        RgbaPixel want;
        // Flat results are compared exactly, with 0. The ramps need 2e-4, since strength 1000 also
        // multiplies the float rounding of values near 0.5, about 6e-8, by a thousand.
        float tolerance;
    };
    // At the picture's edge the slope comes from the one neighbour there is and is not halved, so
    // the ramp gives the same normal at x = 0. At a cliff a pixel uses the neighbour on its own
    // side, which here is level, so both sides come out flat; with cliff 1 the jump of 0.5 is an
    // ordinary slope again. px_scale multiplies strength: 2000 * 0.5 = 1000.
    const Case cases[] = {
        {"constant", std::vector<float>(6, 0.4f), {}, 2, {0.5f, 0.5f, 1.0f, 1.0f}, 0.0f},
        {"height ramp",
         ramp,
         {{"reads", text("height")}, {"strength", num(1000)}},
         2,
         {rise, 0.5f, fall, 1.0f},
         2e-4f},
        {"height ramp's edge",
         ramp,
         {{"reads", text(" Height ")}, {"strength", num(1000)}},
         0,
         {rise, 0.5f, fall, 1.0f},
         2e-4f},
        {"depth ramp", ramp, {{"strength", num(1000)}}, 3, {fall, 0.5f, fall, 1.0f}, 2e-4f},
        {"unknown reads is depth",
         ramp,
         {{"reads", text("sideways")}, {"strength", num(1000)}},
         3,
         {fall, 0.5f, fall, 1.0f},
         2e-4f},
        {"cliff keeps the near side",
         step,
         {{"strength", num(10)}},
         2,
         {0.5f, 0.5f, 1.0f, 1.0f},
         0.0f},
        {"cliff keeps the far side",
         step,
         {{"strength", num(10)}},
         3,
         {0.5f, 0.5f, 1.0f, 1.0f},
         0.0f},
        {"no cliff at 1",
         step,
         {{"strength", num(10)}, {"cliff", num(1)}, {"reads", text("height")}},
         2,
         {central, 0.5f, up, 1.0f},
         1e-6f},
        {"strength 0", ramp, {{"strength", num(0)}}, 2, {0.5f, 0.5f, 1.0f, 1.0f}, 0.0f},
        {"px_scale scales strength",
         ramp,
         {{"reads", text("height")}, {"strength", num(2000)}, {"px_scale", num(0.5)}},
         2,
         {rise, 0.5f, fall, 1.0f},
         2e-4f},
    };
    for (const Case& c : cases) {
        const RgbaImage out =
            run_image("tervix.depth_normals", c.params, mask_in(mask_of(6, 1, c.values)));
        ASSERT_EQ(out.width, 6u) << c.what;
        ASSERT_EQ(out.height, 1u) << c.what;
        const RgbaPixel got = out.pixel(c.x, 0);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], c.want[k], c.tolerance) << c.what << " " << k;
    }
}

TEST(DepthNormals, VerticalSlopesAndAWrongInputGiveTheFlatNormal) {
    // A column rising downwards tilts G the way a row rising rightwards tilts R.
    const RgbaImage column =
        run_image("tervix.depth_normals", {{"reads", text("height")}, {"strength", num(1000)}},
                  mask_in(mask_of(1, 4, {0.5f, 0.501f, 0.502f, 0.503f})));
    EXPECT_NEAR(column.pixel(0, 1)[1], 0.5f * (1.0f - std::sqrt(0.5f)), 2e-4f);
    // A picture one pixel wide has no horizontal neighbours, so red must be exactly the level
    // value.
    EXPECT_EQ(column.pixel(0, 1)[0], 0.5f);
    for (const GatheredInputs& in : {GatheredInputs{}, in_only(solid(3, 3, {1, 1, 1, 1}))}) {
        const RgbaImage out = run_image("tervix.depth_normals", {}, in);
        ASSERT_EQ(out.pixel_count(), 1u);
        const RgbaPixel px = out.pixel(0, 0);
        // The flat normal (0, 0, 1) stored as 0.5 + 0.5n, in one opaque pixel: as with the median
        // mask, a wrong input gives a neutral result and no error.
        EXPECT_EQ(px[0], 0.5f);
        EXPECT_EQ(px[1], 0.5f);
        EXPECT_EQ(px[2], 1.0f);
        EXPECT_EQ(px[3], 1.0f);
    }
}

TEST(LayerBlend, OpacityAndAlphaRule) {
    // Both alphas exceed 1 to show that they are clamped before use. A top alpha of 2 taken as it
    // is would make the weight 2 * 0.5 = 1 and give pure red; clamped to 1 it gives the even mix.
    const RgbaImage top = RgbaImage::filled(1, 1, {1.0f, 0.0f, 0.0f, 2.0f});
    const RgbaImage base = RgbaImage::filled(1, 1, {0.0f, 0.0f, 1.0f, 1.5f});
    const RgbaImage half = blend_layer_rgba(top, base, BlendMode::Normal, 0.5f);
    EXPECT_EQ(half.pixel(0, 0), (RgbaPixel{0.5f, 0.0f, 0.5f, 1.0f}));
    // Opacity 0 returns the base's colour but not its alpha of 1.5, which still comes out as 1.
    const RgbaImage none = blend_layer_rgba(top, base, BlendMode::Normal, 0.0f);
    EXPECT_EQ(none.pixel(0, 0), (RgbaPixel{0.0f, 0.0f, 1.0f, 1.0f}));
}

}  // namespace
}  // namespace tervix::engine::test
