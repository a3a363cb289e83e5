// The gradient masks, the colour range masks and the mask utilities through their operation rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "../executor_fixtures.h"
#include "engine/band_state.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/ops/masks.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// One pixel of the given colour through a colour mask.
float pixel_value(std::string_view type, const Params& given, RgbaPixel p) {
    const MaskPlane m = mask_from_op(type, given, in_only(solid(1, 1, p)));
    return m.pixel_count() == 1 ? m.values()[0] : std::nanf("");
}

// ---- linear mask ----

// The colour-range mask's target: each channel decoded on its own, the linear segment for
// negative values.
TEST(ColorRangeMask, TargetColourDecodesEachChannel) {
    const auto got = ops::srgb_decode_rgb(0.04045f, 1.0f, -0.5f);
    EXPECT_EQ(got[0], 0.04045f / 12.92f);
    EXPECT_FLOAT_EQ(got[1], 1.0f);
    EXPECT_EQ(got[2], -0.5f / 12.92f);
    EXPECT_TRUE(std::isnan(ops::srgb_decode_rgb(std::nanf(""), 0, 0)[0]));
}

TEST(LinearMask, DefaultRampFromTopToBottom) {
    const MaskPlane m =
        mask_from_op("tervix.linear_mask", {}, in_only(solid(8, 101, {0, 0, 0, 1})));
    EXPECT_NEAR(mask_at(m, 3, 0), 1.0f, 1e-6);
    EXPECT_NEAR(mask_at(m, 3, 100), 0.0f, 1e-6);
    EXPECT_NEAR(mask_at(m, 3, 50), 0.5f, 1e-5);  // the row whose centre is at half height
    EXPECT_GT(mask_at(m, 0, 40), mask_at(m, 0, 45));
}

TEST(LinearMask, AnglesSpanAndInvert) {
    const auto img = in_only(solid(101, 5, {0, 0, 0, 1}));
    const MaskPlane right = mask_from_op("tervix.linear_mask", {{"angle", num(0)}}, img);
    EXPECT_NEAR(mask_at(right, 0, 2), 1.0f, 1e-6);
    EXPECT_NEAR(mask_at(right, 100, 2), 0.0f, 1e-6);
    const MaskPlane left = mask_from_op("tervix.linear_mask", {{"angle", num(180)}}, img);
    EXPECT_NEAR(mask_at(left, 0, 2), 0.0f, 1e-6);
    EXPECT_NEAR(mask_at(left, 100, 2), 1.0f, 1e-6);
    // "span" 0 is 0.02: column 49 (centre 0.4901) lies inside the narrow ramp, 48 before it.
    const MaskPlane narrow =
        mask_from_op("tervix.linear_mask", {{"angle", num(0)}, {"span", num(0)}}, img);
    EXPECT_EQ(mask_at(narrow, 48, 0), 1.0f);
    EXPECT_GT(mask_at(narrow, 49, 0), 0.5f);
    EXPECT_LT(mask_at(narrow, 49, 0), 1.0f);
    EXPECT_EQ(mask_at(narrow, 52, 0), 0.0f);
    // A text "span" reads as 0.25.
    const MaskPlane text_span =
        mask_from_op("tervix.linear_mask", {{"angle", num(0)}, {"span", text("0")}}, img);
    const float u = (40.5f / 101.0f - 0.375f) / 0.25f;  // column 40 inside [0.375, 0.625]
    EXPECT_NEAR(mask_at(text_span, 40, 0), 1.0f - u * u * (3.0f - 2.0f * u), 1e-5);
    const MaskPlane inverted =
        mask_from_op("tervix.linear_mask", {{"angle", num(0)}, {"invert", num(1)}}, img);
    EXPECT_NEAR(mask_at(inverted, 0, 0), 0.0f, 1e-6);
    const MaskPlane text_invert =
        mask_from_op("tervix.linear_mask", {{"angle", num(0)}, {"invert", text("true")}}, img);
    EXPECT_NEAR(mask_at(text_invert, 0, 0), 1.0f, 1e-6);
}

// ---- radial mask ----

TEST(RadialMask, EllipseFollowsTheFrameProportions) {
    // 3:2 frame, feather 0: the edge lies 0.4 W from the centre horizontally and 0.4 H vertically.
    const auto img = in_only(solid(300, 200, {0, 0, 0, 1}));
    const MaskPlane m = mask_from_op("tervix.radial_mask", {{"feather", num(0)}}, img);
    EXPECT_EQ(mask_at(m, 150 + 118, 100), 1.0f);
    EXPECT_EQ(mask_at(m, 150 + 121, 100), 0.0f);
    EXPECT_EQ(mask_at(m, 150, 100 + 78), 1.0f);
    EXPECT_EQ(mask_at(m, 150, 100 + 81), 0.0f);
    // "ellipse" named: a circle of radius 0.4 H in square units.
    const MaskPlane circle =
        mask_from_op("tervix.radial_mask", {{"feather", num(0)}, {"shape", text("ellipse")}}, img);
    EXPECT_EQ(mask_at(circle, 150 + 78, 100), 1.0f);
    EXPECT_EQ(mask_at(circle, 150 + 81, 100), 0.0f);
    // Feather 1: from 1 at the centre falling to 0 at the edge.
    const MaskPlane soft = mask_from_op("tervix.radial_mask", {{"feather", num(1)}}, img);
    EXPECT_NEAR(mask_at(soft, 150, 100), 1.0f, 1e-3);
    EXPECT_NEAR(mask_at(soft, 150 + 60, 100), 0.5f, 0.02);
}

TEST(RadialMask, AspectIsClampedAndRotationTurnsTheRectangle) {
    const auto img = in_only(solid(200, 200, {0, 0, 0, 1}));
    const Params wide{{"feather", num(0)},
                      {"shape", text("rectangle")},
                      {"aspect", num(4)},
                      {"radius", num(0.2)}};
    const MaskPlane flat = mask_from_op("tervix.radial_mask", wide, img);
    // rx = 0.4, ry = 0.1 in short-side units.
    EXPECT_EQ(mask_at(flat, 100 + 70, 100), 1.0f);
    EXPECT_EQ(mask_at(flat, 100, 100 + 30), 0.0f);
    Params upright = wide;
    upright.emplace_back("rotation", num(90));
    const MaskPlane turned = mask_from_op("tervix.radial_mask", upright, img);
    EXPECT_EQ(mask_at(turned, 100 + 70, 100), 0.0f);
    EXPECT_EQ(mask_at(turned, 100, 100 + 70), 1.0f);
    const Params tall{{"aspect", num(100)}};
    const Params ten{{"aspect", num(10)}};
    const Params zero{{"aspect", num(0)}};
    const Params tenth{{"aspect", num(0.1)}};
    EXPECT_EQ(mask_from_op("tervix.radial_mask", tall, img).values()[5050],
              mask_from_op("tervix.radial_mask", ten, img).values()[5050]);
    const MaskPlane a = mask_from_op("tervix.radial_mask", zero, img);
    const MaskPlane b = mask_from_op("tervix.radial_mask", tenth, img);
    EXPECT_TRUE(std::equal(a.values().begin(), a.values().end(), b.values().begin()));
}

TEST(Gradients, PlaceThemselvesInTheBandAndNotInFrameParameters) {
    // In a band of rows 40..49 of a 100-row frame the mask equals those rows of the whole mask;
    // frame parameters are not the gradients' to read: with them the window is drawn as a mask
    // of its own.
    const auto whole = mask_from_op("tervix.radial_mask", {{"center_y", num(0.4)}},
                                    in_only(solid(60, 100, {0, 0, 0, 1})));
    const auto alone = mask_from_op("tervix.radial_mask", {{"center_y", num(0.4)}},
                                    in_only(solid(60, 10, {0, 0, 0, 1})));
    const auto window = mask_from_op("tervix.radial_mask",
                                     {{"center_y", num(0.4)},
                                      {"frame_w", num(60)},
                                      {"frame_h", num(100)},
                                      {"frame_y0", num(40)}},
                                     in_only(solid(60, 10, {0, 0, 0, 1})));
    BandFrame band;
    band.width = 60;
    band.height = 100;
    band.row_offset = 40;
    band.rows = 10;
    const BandFrameGuard guard(band);
    const auto banded = mask_from_op("tervix.radial_mask", {{"center_y", num(0.4)}},
                                     in_only(solid(60, 10, {0, 0, 0, 1})));
    for (std::uint64_t i = 0; i < 600; ++i) {
        EXPECT_EQ(window.values()[i], alone.values()[i]) << i;
        EXPECT_EQ(banded.values()[i], whole.values()[2400 + i]) << i;
    }
}

TEST(Gradients, ExtremeFrameParametersStayDefined) {
    GatheredInputs in = in_only(solid(3, 2, {0, 0, 0, 1}));
    in.push_back({"depth", mask_value(mask_of(2, 1, {0.2f, 0.8f}))});
    for (double origin : {1e40, -1e40, 9.2e18, -9.2e18, std::nan("")})
        for (std::string_view type : {"tervix.linear_mask", "tervix.radial_mask"}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(origin));
            const MaskPlane m = mask_from_op(type,
                                             {{"frame_w", num(1e40)},
                                              {"frame_h", num(5)},
                                              {"frame_x0", num(origin)},
                                              {"frame_y0", num(-origin)},
                                              {"depth_on", flag(true)}},
                                             in);
            EXPECT_EQ(m.pixel_count(), 6u);
            for (float v : m.values()) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        }
}

TEST(Gradients, DepthGateRunsLast) {
    GatheredInputs in = in_only(solid(4, 1, {0, 0, 0, 1}));
    in.push_back({"depth", mask_value(mask_of(4, 1, {0.0f, 0.0f, 1.0f, 1.0f}))});
    const MaskPlane m =
        mask_from_op("tervix.linear_mask",
                     {{"angle", num(0)}, {"position", num(2)}, {"depth_on", flag(true)}}, in);
    EXPECT_EQ(m.values()[0], 1.0f);
    EXPECT_EQ(m.values()[3], 0.0f);
    const MaskPlane inv = mask_from_op("tervix.linear_mask",
                                       {{"angle", num(0)},
                                        {"position", num(-1)},
                                        {"invert", flag(true)},
                                        {"depth_on", flag(true)}},
                                       in);
    EXPECT_EQ(inv.values()[0], 1.0f);
    EXPECT_EQ(inv.values()[2], 0.0f);
}

// ---- range mask ----

// A grey whose sRGB-encoded luma is e.
RgbaPixel grey_encoded(float e) {
    const float lin = e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
    return {lin, lin, lin, 1.0f};
}

TEST(RangeMask, WindowsOfLumaSaturationAndHue) {
    const std::string_view t = "tervix.range_mask";
    EXPECT_NEAR(pixel_value(t, {}, {0.3f, 0.2f, 0.1f, 1}), 1.0f, 1e-6);
    EXPECT_NEAR(pixel_value(t, {{"luma_low", num(0.5)}}, grey_encoded(0.45f)), 0.5f, 1e-4);
    EXPECT_EQ(pixel_value(t, {{"luma_low", num(0.5)}}, grey_encoded(0.39f)), 0.0f);
    // A negative component lifts the saturation above 1: the upper shoulder attenuates it.
    EXPECT_LT(pixel_value(t, {}, {0.5f, 0.2f, -0.05f, 1}), 1.0f);
    // Grey has hue 0: inside a narrow window on red, outside one on green.
    EXPECT_NEAR(pixel_value(t, {{"hue_width", num(10)}}, {0.2f, 0.2f, 0.2f, 1}), 1.0f, 1e-6);
    EXPECT_EQ(
        pixel_value(t, {{"hue_width", num(10)}, {"hue_center", num(120)}}, {0.2f, 0.2f, 0.2f, 1}),
        0.0f);
    // 179.4 uses the window, 179.5 does not: blue (hue 240) against a window centred at 60.
    const RgbaPixel blue{0.0f, 0.0f, 0.5f, 1};
    EXPECT_LT(
        pixel_value(t,
                    {{"hue_center", num(60)}, {"hue_width", num(179.4)}, {"softness", num(0.0001)}},
                    blue),
        1.0f);
    EXPECT_EQ(
        pixel_value(t,
                    {{"hue_center", num(60)}, {"hue_width", num(179.5)}, {"softness", num(0.0001)}},
                    blue),
        1.0f);
    // Softness 0 is 0.0001 (near-hard); a text is 0.1.
    EXPECT_EQ(pixel_value(t, {{"luma_low", num(0.5)}, {"softness", num(0)}}, grey_encoded(0.4998f)),
              0.0f);
    EXPECT_NEAR(
        pixel_value(t, {{"luma_low", num(0.5)}, {"softness", num(0)}}, grey_encoded(0.5002f)), 1.0f,
        1e-6);
    EXPECT_NEAR(
        pixel_value(t, {{"luma_low", num(0.5)}, {"softness", text("x")}}, grey_encoded(0.45f)),
        0.5f, 1e-4);
    EXPECT_NEAR(
        pixel_value(t, {{"luma_low", num(0.5)}, {"invert", flag(true)}}, grey_encoded(0.45f)), 0.5f,
        1e-4);
    EXPECT_EQ(pixel_value(t, {{"luma_low", num(0.5)}, {"invert", flag(true)}}, grey_encoded(0.2f)),
              1.0f);
}

// ---- hue range mask ----

TEST(HueRangeMask, BandOnTheOklabHueCircle) {
    const std::string_view t = "tervix.hue_range_mask";
    EXPECT_EQ(pixel_value(t, {}, {0.3f, 0.3f, 0.3f, 1}), 0.0f);  // neutral
    EXPECT_EQ(pixel_value(t, {{"invert", flag(true)}}, {0.3f, 0.3f, 0.3f, 1}), 1.0f);
    // A strong red sits near Oklab hue 29: inside the default band.
    EXPECT_NEAR(pixel_value(t, {}, {0.8f, 0.02f, 0.02f, 1}), 1.0f, 1e-6);
    EXPECT_EQ(pixel_value(t, {{"band_center", num(200)}}, {0.8f, 0.02f, 0.02f, 1}), 0.0f);
    // -10 behaves like 350.
    const RgbaPixel pink{0.8f, 0.05f, 0.3f, 1};
    EXPECT_EQ(pixel_value(t, {{"band_center", num(-10)}, {"hue_range", num(20)}}, pink),
              pixel_value(t, {{"band_center", num(350)}, {"hue_range", num(20)}}, pink));
}

// ---- colour range mask ----

TEST(ColorRangeMask, DistanceToTheDecodedTarget) {
    const std::string_view t = "tervix.color_range_mask";
    const float lin = std::pow((128.0f / 255.0f + 0.055f) / 1.055f, 2.4f);
    EXPECT_NEAR(pixel_value(t, {{"color", text("#808080")}}, {lin, lin, lin, 1}), 1.0f, 1e-6);
    EXPECT_EQ(pixel_value(t, {{"color", text("#808080")}}, {lin + 0.3f, lin, lin, 1}), 0.0f);
    // A pair of a plus sign and one digit is that digit.
    EXPECT_EQ(pixel_value(t, {{"color", text("#ff+fff")}}, {0.4f, 0.5f, 0.6f, 1}),
              pixel_value(t, {{"color", text("#ff0fff")}}, {0.4f, 0.5f, 0.6f, 1}));
    EXPECT_EQ(pixel_value(t, {{"color", text("#AbCdEf")}}, {0.4f, 0.5f, 0.6f, 1}),
              pixel_value(t, {{"color", text("#abcdef")}}, {0.4f, 0.5f, 0.6f, 1}));
    EXPECT_NEAR(pixel_value(t, {{"color", num(3)}}, {1, 1, 1, 1}), 1.0f,
                1e-6);  // not a text: white
    EXPECT_NEAR(pixel_value(t, {{"color", text("#ffffff")}, {"invert", flag(true)}}, {1, 1, 1, 1}),
                0.0f, 1e-6);
}

TEST(ColorRangeMask, BadColourTextFailsBeforeAllocating) {
    const SharedImage picture = solid(4, 4, {0, 0, 0, 1});
    for (std::string_view bad : {"#abc", "ffffff", "#ff-fff", "#f+ffff", "",
                                 "#ff\xc3\xa9"
                                 "ff"}) {
        const auto budget = MemoryBudget::create(1u << 30);
        const MemoryBudgetOverride scoped(budget);
        auto r = run_op("tervix.color_range_mask", {{"color", text(std::string(bad))}},
                        in_only(picture));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidParam);
        EXPECT_EQ(r.error().message(), "invalid parameter 'color' on node 'n': bad hex color '" +
                                           std::string(bad) + "'");
        EXPECT_EQ(budget->allocation_high_water(), 0u);
    }
}

// ---- utilities ----

TEST(InvertMask, TwiceGivesTheValuesBack) {
    const GatheredInputs in{{"mask", mask_value(mask_of(3, 1, {0.25f, 1.5f, -0.5f}))}};
    const MaskPlane once = mask_from_op("tervix.invert_mask", {}, in);
    EXPECT_EQ(std::vector<float>(once.values().begin(), once.values().end()),
              (std::vector<float>{0.75f, -0.5f, 1.5f}));
    const GatheredInputs again{
        {"mask", mask_value(std::make_shared<const MaskPlane>(once.clone()))}};
    const MaskPlane twice = mask_from_op("tervix.invert_mask", {}, again);
    EXPECT_EQ(std::vector<float>(twice.values().begin(), twice.values().end()),
              (std::vector<float>{0.25f, 1.5f, -0.5f}));
    auto img = run_op("tervix.invert_mask", {}, {{"mask", image_value(solid(1, 1, {0, 0, 0, 1}))}});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message(), "required input 'mask' on node 'n' is not connected");
}

TEST(MaskCrop, WindowsAtFullResolution) {
    std::vector<float> ramp(1000 * 6);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000);
    const SharedMask src = mask_of(1000, 6, ramp);
    const GatheredInputs in{{"in", mask_value(src)}};
    const MaskPlane half =
        mask_from_op("tervix.mask_crop", {{"crop_x", num(0.25)}, {"crop_w", num(0.5)}}, in);
    EXPECT_EQ(half.width, 500u);
    EXPECT_EQ(half.height, 6u);
    EXPECT_EQ(mask_at(half, 0, 3), 250.0f);
    EXPECT_EQ(mask_at(half, 499, 3), 749.0f);
    // Width clamped to 1 - 0.9.
    const MaskPlane edge =
        mask_from_op("tervix.mask_crop", {{"crop_x", num(0.9)}, {"crop_w", num(0.5)}}, in);
    EXPECT_EQ(edge.width, 100u);
    // Half a pixel in: halfway between two columns.
    const MaskPlane sub =
        mask_from_op("tervix.mask_crop", {{"crop_x", num(0.0105)}, {"crop_w", num(0.1)}}, in);
    EXPECT_NEAR(mask_at(sub, 0, 0), 10.5f, 1e-3);
    EXPECT_NEAR(mask_at(sub, 5, 0), 15.5f, 1e-3);
    // The window's offset is added to the column before the half pixel: at an offset of 0.012
    // the two orders of the sum round apart.
    const MaskPlane step =
        mask_from_op("tervix.mask_crop", {{"crop_x", num(0.004)}, {"crop_w", num(0.9)}},
                     {{"in", mask_value(mask_of(3, 1, {0.0f, 0.0f, 1.0f}))}});
    ASSERT_EQ(step.width, 3u);
    const float at = (1.0f + 0.004f * 3.0f) + 0.5f;
    EXPECT_EQ(mask_at(step, 1, 0), (at - 0.5f) - 1.0f);
    EXPECT_NE(mask_at(step, 1, 0), (1.0f + (0.004f * 3.0f + 0.5f) - 0.5f) - 1.0f);
    // A tiny width is 0.05 of 10 columns, rounded to 1 (never 0).
    const MaskPlane narrow =
        mask_from_op("tervix.mask_crop", {{"crop_w", num(0.0001)}},
                     {{"in", mask_value(mask_of(10, 1, std::vector<float>(10, 1.0f)))}});
    EXPECT_EQ(narrow.width, 1u);
    // Defaults hand the input on itself.
    auto same = run_op("tervix.mask_crop", {}, in);
    ASSERT_TRUE(same);
    EXPECT_EQ(value_buffer(*same), src.get());
    auto wrong = run_op("tervix.mask_crop", {}, in_only(solid(2, 2, {0, 0, 0, 1})));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, EngineError::Kind::WrongValueType);
    auto missing = run_op("tervix.mask_crop", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::InputNotConnected);
}

TEST(GradientAndRangeMasks, NeedAnImageOnIn) {
    for (std::string_view t : {"tervix.linear_mask", "tervix.radial_mask", "tervix.range_mask",
                               "tervix.hue_range_mask", "tervix.color_range_mask"}) {
        SCOPED_TRACE(std::string(t));
        auto missing = run_op(t, {}, {});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "required input 'in' on node 'n' is not connected");
        auto wrong = run_op(t, {}, {{"in", mask_value(solid_mask(2, 2, 1.0f))}});
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().message(), "input 'in' on node 'n' received the wrong value type");
    }
}

// ---- empty inputs ----

struct EmptyCase {
    std::string_view type;
    std::string_view port;
    bool image_in;
};

TEST(MaskOperations, EmptyInputsGiveValuesOfTheirSize) {
    const EmptyCase cases[] = {
        {"tervix.linear_mask", "in", true},      {"tervix.radial_mask", "in", true},
        {"tervix.range_mask", "in", true},       {"tervix.hue_range_mask", "in", true},
        {"tervix.color_range_mask", "in", true}, {"tervix.invert_mask", "mask", false},
        {"tervix.mask_crop", "in", false},       {"tervix.math", "in", false},
        {"tervix.logic", "in", false},           {"tervix.remap", "in", false},
        {"tervix.compare", "in", false},         {"tervix.measure", "in", true},
        {"tervix.conditional", "in", true},      {"tervix.channel_join", "r", false},
    };
    const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{0, 5}, {5, 0}, {0, 0}};
    for (const EmptyCase& c : cases)
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(std::string(c.type) + " " + std::to_string(w) + " x " + std::to_string(h));
            GatheredInputs in;
            if (c.image_in)
                in.push_back({std::string(c.port), image_value(std::make_shared<const RgbaImage>(
                                                       RgbaImage::create(w, h)))});
            else
                in.push_back({std::string(c.port), mask_value(std::make_shared<const MaskPlane>(
                                                       MaskPlane::create(w, h)))});
            Params p{{"depth_on", flag(true)}, {"smoothing", num(3)}, {"crop_x", num(0.5)}};
            auto r = run_op(c.type, p, in);
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(value_width(*r), w);
            EXPECT_EQ(value_height(*r), h);
        }
}

// ---- values written in full ----

// The gradients, the range masks and the mask tools allocate their result without clearing it:
// on a large plane whose storage is a recycled block still holding NaN (kept by the frame pool),
// every value of the result is a number.
TEST(MaskOperations, WriteEveryValueOfARecycledPlane) {
    constexpr std::uint64_t w = 2048, h = 1024;  // 8 MB of floats, large enough to be kept
    const SharedImage img = solid(w, h, {0.3f, 0.5f, 0.7f, 1.0f});
    MaskPlane ramp = MaskPlane::create_uninit(w, h);
    for (std::uint64_t i = 0; i < ramp.pixel_count(); ++i)
        ramp.data.data()[i] = static_cast<float>(i % 1000) / 1000.0f;
    const NodeValue a = mask_value(std::make_shared<const MaskPlane>(ramp.clone()));
    const NodeValue b = mask_value(std::make_shared<const MaskPlane>(std::move(ramp)));
    const struct {
        std::string_view type;
        Params params;
        bool masks_in;
    } cases[] = {
        {"tervix.linear_mask", {{"angle", num(30)}}, false},
        {"tervix.radial_mask", {{"feather", num(0.5)}}, false},
        {"tervix.radial_mask", {{"shape", text("rectangle")}}, false},
        {"tervix.range_mask", {{"luma_low", num(0.2)}}, false},
        {"tervix.hue_range_mask", {}, false},
        {"tervix.math", {{"op", text("multiply")}}, true},
        {"tervix.logic", {{"op", text("xor")}}, true},
        {"tervix.compare", {{"softness", num(0.2)}}, true},
        {"tervix.compare", {{"op", text("le")}}, true},
        {"tervix.remap", {{"gamma", num(2)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        {
            MaskPlane poisoned = MaskPlane::create_uninit(w, h);
            std::fill(poisoned.data.data(), poisoned.data.data() + poisoned.pixel_count(),
                      std::nanf(""));
        }  // its block goes back to the pool, NaN and all
        GatheredInputs in;
        if (c.masks_in)
            in = {{"in", a}, {"fg", b}};
        else
            in = in_only(img);
        auto r = run_op(c.type, c.params, in);
        ASSERT_TRUE(r) << r.error().message();
        const MaskPlane& m = **as_mask(*r);
        std::uint64_t unset = 0;
        for (float v : m.values()) unset += std::isnan(v) ? 1 : 0;
        EXPECT_EQ(unset, 0u);
    }
}

}  // namespace
}  // namespace tervix::engine::test
