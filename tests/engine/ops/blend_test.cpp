// Blend modes, the blend and merge operations and the coverage of a blend node: the nineteen
// modes on pairs of values (negatives and NaN included), the compositing and adjustment
// formulas, opacity, clip and mask, placed layers in a band, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/band_state.h"
#include "engine/ops/blend.h"
#include "engine/placement.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ChannelCase {
    const char* mode;
    float cb, cs, want;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.mode << "(" << c.cb << ", " << c.cs << ")";
}

class BlendChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(BlendChannel, FollowsTheModesFormula) {
    const ChannelCase& c = GetParam();
    const BlendMode mode = blend_mode_from_name(c.mode);
    const float got = blend_channel(mode, c.cb, c.cs);
    if (std::isnan(c.want))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_NEAR(got, c.want, 1e-6f);
    // The whole-colour blend agrees with the channel blend for the separable modes.
    const auto rgb = blend_pixel(mode, {c.cb, c.cb, c.cb}, {c.cs, c.cs, c.cs});
    if (!std::isnan(c.want)) {
        EXPECT_NEAR(rgb[1], c.want, 1e-6f);
    }
}

// Values worked by hand from each formula. Nothing is clamped unless the formula says so; min
// and max pass over a NaN operand (so colour burn and dodge, whose min(1, NaN) is 1, stay finite).
const ChannelCase kChannelCases[] = {
    {"normal", 0.3f, 0.6f, 0.6f},
    {"multiply", 0.3f, 0.6f, 0.18f},
    {"screen", 0.3f, 0.6f, 0.72f},
    {"add", 0.3f, 0.6f, 0.9f},
    {"overlay", 0.3f, 0.6f, 0.36f},
    {"hard_light", 0.3f, 0.6f, 0.44f},
    {"vivid_light", 0.3f, 0.6f, 0.375f},
    {"linear_light", 0.3f, 0.6f, 0.5f},
    {"soft_light", 0.3f, 0.6f, 0.34954452f},
    {"darken", 0.3f, 0.6f, 0.3f},
    {"lighten", 0.3f, 0.6f, 0.6f},
    {"difference", 0.3f, 0.6f, 0.3f},
    {"exclusion", 0.3f, 0.6f, 0.54f},
    {"color_burn", 0.3f, 0.6f, 0.0f},
    {"color_dodge", 0.3f, 0.6f, 0.75f},
    {"multiply", 0.8f, 0.2f, 0.16f},
    {"screen", 0.8f, 0.2f, 0.84f},
    {"add", 0.8f, 0.7f, 1.5f},
    {"overlay", 0.8f, 0.2f, 0.68f},
    {"hard_light", 0.8f, 0.2f, 0.32f},
    {"vivid_light", 0.8f, 0.2f, 0.5f},
    {"vivid_light", 0.3f, 0.5f, 0.3f},
    {"vivid_light", 0.7f, 0.0f, 0.0f},
    {"vivid_light", 0.2f, 1.0f, 1.0f},
    {"linear_light", 0.8f, 0.2f, 0.2f},
    {"soft_light", 0.8f, 0.2f, 0.704f},
    {"darken", 0.8f, 0.2f, 0.2f},
    {"lighten", 0.8f, 0.2f, 0.8f},
    {"difference", 0.8f, 0.2f, 0.6f},
    {"exclusion", 0.8f, 0.2f, 0.68f},
    {"color_burn", 0.8f, 0.2f, 0.0f},
    {"color_burn", 1.0f, 0.0f, 0.0f},
    {"color_dodge", 0.8f, 0.2f, 1.0f},
    {"color_dodge", 0.0f, 1.0f, 1.0f},
    // Negatives and values above 1.
    {"multiply", -0.5f, 1.5f, -0.75f},
    {"screen", -0.5f, 1.5f, 1.75f},
    {"overlay", -0.5f, 1.5f, -1.5f},
    {"hard_light", -0.5f, 1.5f, 2.5f},
    {"vivid_light", -0.5f, 1.5f, 1.0f},
    {"vivid_light", 0.4f, -0.2f, 0.0f},
    {"linear_light", -0.5f, 1.5f, 1.5f},
    {"soft_light", -0.5f, 1.5f, -13.5f},
    {"darken", -0.5f, 1.5f, -0.5f},
    {"lighten", -0.5f, 1.5f, 1.5f},
    {"difference", -0.5f, 1.5f, 2.0f},
    {"exclusion", -0.5f, 1.5f, 2.5f},
    {"color_burn", 0.4f, -0.2f, 0.0f},
    {"color_dodge", 0.4f, -0.2f, 0.4f / 1.2f},
    // NaN operands.
    {"normal", 0.3f, kNaN, kNaN},
    {"multiply", 0.3f, kNaN, kNaN},
    {"hard_light", 0.3f, kNaN, kNaN},
    {"overlay", kNaN, 0.4f, kNaN},
    {"darken", 0.3f, kNaN, 0.3f},
    {"darken", kNaN, 0.4f, 0.4f},
    {"lighten", 0.3f, kNaN, 0.3f},
    {"vivid_light", 0.3f, kNaN, 1.0f},
    {"color_burn", 0.3f, kNaN, 0.0f},
    {"color_dodge", 0.3f, kNaN, 1.0f},
    {"color_dodge", kNaN, 0.4f, 1.0f},
    // Names are exact.
    {"Multiply", 0.3f, 0.6f, 0.6f},
    {"multiply ", 0.3f, 0.6f, 0.6f},
    {"", 0.3f, 0.6f, 0.6f},
};

INSTANTIATE_TEST_SUITE_P(Modes, BlendChannel, ::testing::ValuesIn(kChannelCases));

TEST(BlendModes, NamesMapToCodesInOrder) {
    const auto names = blend_mode_names();
    ASSERT_EQ(names.size(), 19u);
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(static_cast<std::size_t>(blend_mode_from_name(names[k])), k) << names[k];
}

void expect_rgb(const std::array<float, 3>& got, const std::array<float, 3>& want) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6f) << k;
}

TEST(BlendModes, WholeColourModes) {
    const std::array<float, 3> base{0.8f, 0.4f, 0.2f};  // Lum 0.498
    const std::array<float, 3> grey{0.5f, 0.5f, 0.5f};
    expect_rgb(blend_pixel(BlendMode::Luminosity, base, grey), {0.802f, 0.402f, 0.202f});
    expect_rgb(blend_pixel(BlendMode::Hue, base, grey), {0.498f, 0.498f, 0.498f});
    expect_rgb(blend_pixel(BlendMode::Saturation, base, grey), {0.498f, 0.498f, 0.498f});
    // Colour: red at a grey's luma, clipped toward its luma above 1.
    expect_rgb(blend_pixel(BlendMode::Color, grey, {1.0f, 0.0f, 0.0f}),
               {1.0f, 0.5f - 0.3f * 0.5f / 0.7f, 0.5f - 0.3f * 0.5f / 0.7f});
    // Hue takes the layer's hue at the base's saturation and luma.
    const auto hue = blend_pixel(BlendMode::Hue, base, {0.1f, 0.2f, 0.9f});
    EXPECT_GT(hue[2], hue[1]);
    EXPECT_GT(hue[1], hue[0]);
    EXPECT_NEAR(0.3f * hue[0] + 0.59f * hue[1] + 0.11f * hue[2], 0.498f, 1e-6f);
    // A negative channel is pulled toward the luma up to 0.
    const auto clipped = blend_pixel(BlendMode::Luminosity, {0.9f, 0.1f, 0.0f}, {0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(std::min({clipped[0], clipped[1], clipped[2]}), 0.0f, 1e-6f);
}

// ---- the blend operation ----

GatheredInputs layered(SharedImage base, SharedImage layer) {
    return {{"base", image_value(std::move(base))}, {"blend", image_value(std::move(layer))}};
}

RgbaPixel blended(const Params& params, RgbaPixel b, RgbaPixel l,
                  std::vector<InputEntry> extra = {}) {
    GatheredInputs in = layered(solid(4, 3, b), solid(4, 3, l));
    in.insert(in.end(), extra.begin(), extra.end());
    const SharedImage out = run_image(type_node("tervix.blend", params), in);
    return out->pixel(1, 1);
}

void expect_pixel(const RgbaPixel& got, const RgbaPixel& want) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6f) << "channel " << k;
}

TEST(Blend, NormalCompositing) {
    const RgbaPixel b{0.2f, 0.4f, 0.6f, 1.0f};
    const RgbaPixel l{0.8f, 0.6f, 0.0f, 0.5f};
    // Opaque base, half-transparent layer at opacity 80: b + (l - b) x 0.5 x 0.8.
    expect_pixel(blended({{"opacity", num(80)}}, b, l),
                 {0.2f + 0.6f * 0.4f, 0.4f + 0.2f * 0.4f, 0.6f - 0.6f * 0.4f, 1.0f});
    // Opacity 150 acts as 100; -10 as 0, which keeps the colour and clamps alpha.
    expect_pixel(blended({{"opacity", num(150)}}, b, l), blended({{"opacity", num(100)}}, b, l));
    expect_pixel(blended({{"opacity", num(-10)}}, {0.2f, 0.4f, 0.6f, 1.4f}, l),
                 {0.2f, 0.4f, 0.6f, 1.0f});
    // A transparent base under a transparent layer: nothing.
    expect_pixel(blended({}, {0.2f, 0.4f, 0.6f, 0.0f}, {0.8f, 0.6f, 0.0f, 0.0f}), {0, 0, 0, 0});
    // Over a half-transparent base the layer's own colour enters by the base's transparency.
    const RgbaPixel half_base{0.2f, 0.4f, 0.6f, 0.5f};
    const RgbaPixel got =
        blended({{"mode", text("multiply")}}, half_base, {0.5f, 0.5f, 0.5f, 1.0f});
    const float alpha = 1.0f;  // s = 1
    EXPECT_NEAR(got[3], alpha, 1e-6f);
    EXPECT_NEAR(got[0], (0.1f * 0.5f + 0.5f * 0.5f) / alpha, 1e-6f);
}

TEST(Blend, MaskAndClipLimitTheLayer) {
    const RgbaPixel b{0.2f, 0.2f, 0.2f, 1.0f};
    const RgbaPixel l{1.0f, 1.0f, 1.0f, 1.0f};
    const InputEntry mask{"mask", mask_value(std::make_shared<const MaskPlane>([] {
                              MaskPlane m = MaskPlane::create(4, 3);
                              std::fill(m.data.begin(), m.data.end(), 0.25f);
                              return m;
                          }()))};
    expect_pixel(blended({}, b, l, {mask}), {0.4f, 0.4f, 0.4f, 1.0f});
    // A baked mask is not applied again in normal compositing, but is in adjustment mode.
    expect_pixel(blended({{"mask_baked", flag(true)}}, b, l, {mask}), {1, 1, 1, 1});
    expect_pixel(blended({{"mask_baked", num(1)}, {"adjustment", flag(true)}}, b, l, {mask}),
                 {0.4f, 0.4f, 0.4f, 1.0f});
    // A clip picture's alpha limits the layer; a clip that is a mask is ignored.
    const InputEntry clip{"clip", image_value(solid(8, 6, {0, 0, 0, 0.5f}))};
    expect_pixel(blended({}, b, l, {clip}), {0.6f, 0.6f, 0.6f, 1.0f});
    const InputEntry clip_mask{"clip", mask.value};
    expect_pixel(blended({}, b, l, {clip_mask}), {1, 1, 1, 1});
}

TEST(Blend, AdjustmentLayers) {
    const RgbaPixel b{0.2f, 0.4f, 0.6f, 0.8f};
    const RgbaPixel l{0.5f, 0.5f, 0.5f, 0.1f};  // the layer's alpha is not used
    // b + (B(b, l) - b) x opacity; alpha kept.
    expect_pixel(blended({{"adjustment", flag(true)}, {"opacity", num(50)}}, b, l),
                 {0.35f, 0.45f, 0.55f, 0.8f});
    // Measured against the clip layer: b + (B(C, l) - C) x k / b.alpha.
    const InputEntry clip{"clip", image_value(solid(4, 3, {0.1f, 0.1f, 0.1f, 1.0f}))};
    expect_pixel(
        blended(
            {{"adjustment", flag(true)}, {"adjustment_delta", flag(true)}, {"mode", text("add")}},
            b, l, {clip}),
        {0.2f + 0.5f / 0.8f, 0.4f + 0.5f / 0.8f, 0.6f + 0.5f / 0.8f, 0.8f});
    // Without a clip input the plain formula applies.
    expect_pixel(blended({{"adjustment", flag(true)}, {"adjustment_delta", flag(true)}}, b, l),
                 {0.5f, 0.5f, 0.5f, 0.8f});
}

TEST(Blend, WithoutALayerTheBaseIsShared) {
    const SharedImage base = solid(4, 3, {0.1f, 0.2f, 0.3f, 1.0f});
    auto out = dispatch_op(type_node("tervix.blend"), {{"base", image_value(base)}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*as_image(*out), base);
    auto wrong = dispatch_op(
        type_node("tervix.blend"),
        {{"base", image_value(base)},
         {"blend", mask_value(std::make_shared<const MaskPlane>(MaskPlane::create(4, 3)))}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "input 'blend' on node 'n' received the wrong value type");
    auto missing = dispatch_op(type_node("tervix.blend"), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "required input 'base' on node 'n' is not connected");
}

// A placed blend evaluated for a band (the frame's rows r0 .. r0 + n - 1, base cut to them)
// gives those rows of the whole-frame blend.
TEST(Blend, PlacedBandsAreRowsOfTheWholeFrame) {
    const SharedImage base = textured_picture(50, 40, 4);
    const SharedImage layer = textured_picture(13, 9, 5);
    const Params quad{{"fit", text("fill")},     {"warp_bx", num(0.1)}, {"warp_by", num(0.2)},
                      {"warp_bw", num(0.7)},     {"warp_bh", num(0.6)}, {"warp_x1", num(0.9)},
                      {"mode", text("overlay")}, {"opacity", num(70)}};
    for (const Params& p : {Params{}, Params{{"fit", text("none")}}, quad}) {
        const graph::Node node = type_node("tervix.blend", p);
        const SharedImage whole = run_image(node, layered(base, layer));
        for (auto [r0, n] : {std::pair<std::uint64_t, std::uint64_t>{0, 13}, {13, 27}}) {
            RgbaImage rows = RgbaImage::create(50, n);
            std::copy(base->row(r0), base->row(r0 + n), rows.row(0));
            BandFrameGuard band(BandFrame{50, 40, r0, n, true, false});
            const SharedImage part =
                run_image(node, layered(std::make_shared<const RgbaImage>(std::move(rows)), layer));
            ASSERT_EQ(part->height, n);
            EXPECT_TRUE(std::equal(part->row(0), part->row(0) + n * 50 * 4, whole->row(r0)))
                << "rows from " << r0;
        }
    }
}

TEST(Merge, ForegroundFittedOverTheBase) {
    const SharedImage base = solid(6, 4, {0.2f, 0.2f, 0.2f, 1.0f});
    const auto merged = [&](const Params& p, RgbaPixel fg) {
        return run_image(type_node("tervix.merge", p),
                         {{"base", image_value(base)}, {"fg", image_value(solid(3, 2, fg))}})
            ->pixel(2, 2);
    };
    // Alpha 2 at opacity 100 is clamped to 1: the foreground replaces the base.
    expect_pixel(merged({}, {0.9f, 0.8f, 0.7f, 2.0f}), {0.9f, 0.8f, 0.7f, 1.0f});
    expect_pixel(merged({{"opacity", num(50)}}, {1.0f, 1.0f, 1.0f, 1.0f}),
                 {0.6f, 0.6f, 0.6f, 1.0f});
    auto wrong = dispatch_op(
        type_node("tervix.merge"),
        {{"base", image_value(base)},
         {"fg", mask_value(std::make_shared<const MaskPlane>(MaskPlane::create(4, 3)))}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "input 'fg' on node 'n' received the wrong value type");
}

TEST(CompositeOverBase, CoverageIsOpacityClipAndMask) {
    const SharedImage base = solid(4, 2, {0.1f, 0.1f, 0.1f, 1.0f});
    MaskPlane m = MaskPlane::create(4, 2);
    for (std::uint64_t i = 0; i < 8; ++i) m.data[i] = static_cast<float>(i) / 4.0f - 0.5f;
    const GatheredInputs inputs{
        {"base", image_value(base)},
        {"blend", image_value(solid(4, 2, {1, 1, 1, 0.1f}))},
        {"clip", image_value(solid(4, 2, {0, 0, 0, 0.5f}))},
        {"mask", mask_value(std::make_shared<const MaskPlane>(std::move(m)))}};
    const auto coverage = composite_over_base(
        type_node("tervix.blend", {{"opacity", num(80)}, {"mask_baked", flag(true)}}), inputs);
    ASSERT_TRUE(coverage);
    // 0.8 x 0.5 x the mask clamped to [0, 1]; the layer's alpha and "mask_baked" play no part.
    const float want[8] = {0, 0, 0, 0.1f, 0.2f, 0.3f, 0.4f, 0.4f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(coverage->data[i], want[i], 1e-6f) << i;
}

}  // namespace
}  // namespace tervix::engine::test
