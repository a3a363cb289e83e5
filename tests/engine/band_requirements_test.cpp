// The band facts of the operations: rows of context, crop row mapping, placed blends, carried
// state and wide-blur prepasses.
#include "engine/band_requirements.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "banded_fixtures.h"
#include "engine/band_plan.h"
#include "engine/band_state.h"

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

// ---- rows of context ----

struct RowsCase {
    // Becomes the suffix of the generated test name, so it has to be unique within the table and
    // made of letters, digits and underscores, or GoogleTest rejects the suite.
    std::string name;
    std::string_view type;
    graph::ParamMap params;
    std::uint64_t w;
    std::uint64_t h;
    std::optional<std::uint64_t> rows;  // none: renders whole
};

class ContextRowsOf : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ContextRowsOf, Operation) {
    // Each row of the table is a test of its own, so a failing operation is reported by name and
    // does not hide the rows after it.
    const RowsCase& c = GetParam();
    const auto rows = op_band_requirement(node_of(c.type, "n", c.params), c.w, c.h);
    // Rows that expect a whole render leave here, because there is no expected count to
    // dereference further down.
    if (!c.rows) {
        // The streamed value is evaluated when the check fails, and then rows does hold a value,
        // so the dereference is valid and prints the unexpected halo.
        EXPECT_FALSE(rows) << rows->above;
        return;
    }
    // A fatal check, since the two comparisons below dereference the result.
    ASSERT_TRUE(rows);
    // One expected count serves both sides: every operation in the table needs as many rows above
    // a band as below it.
    EXPECT_EQ(rows->above, *c.rows);
    EXPECT_EQ(rows->below, *c.rows);
}

// Fields are name, operation, parameters, frame width and height, expected rows. An ordinary blur
// needs 2.5 rows per pixel of radius: 12 gives 30, and 4 at px_scale 2 counts as 8 and gives 20.
// Radius 30 would be wide with k = 5, but 4k = 20 does not fit a 16 by 16 frame, so that row falls
// back to 2.5 x 30 = 75. The morphology limits on 4000 by 3000 are the diagonal, 5000, for the
// round shape and the longer side, 4000, for the square one, so radius 4500 passes as round and
// renders whole as square.
const RowsCase kRowsCases[] = {
    // A wide blur runs on a prepass reduced k = 5 times and needs k + 1 rows.
    {"BlurRadius30Wide", "tervix.blur", params_of({{"radius", 30}}), 4000, 3000, 6},
    {"BlurRadius30OnATinyFrameIsNotWide", "tervix.blur", params_of({{"radius", 30}}), 16, 16, 75},
    {"BlurRadius12IsNotWide", "tervix.blur", params_of({{"radius", 12}}), 4000, 3000, 30},
    {"BlurScaledByPxScale", "tervix.blur", params_of({{"radius", 4}, {"px_scale", 2}}), 4000, 3000,
     20},
    {"BlurRadius0", "tervix.blur", params_of({{"radius", 0}}), 4000, 3000, 0},
    {"MotionBlurAlongRows", "tervix.blur",
     with_text(params_of({{"radius", 10}, {"angle", 0}}), "kind", "motion"), 4000, 3000, 1},
    {"MotionBlurAcrossRows", "tervix.blur",
     with_text(params_of({{"radius", 10}, {"angle", 90}}), "kind", "motion"), 4000, 3000, 11},
    {"BoxBlur", "tervix.blur", with_text(params_of({{"radius", 7.4}}), "kind", "box"), 4000, 3000,
     7},
    {"SharpenDefaults", "tervix.sharpen", {}, 4000, 3000, 6},
    {"NlmDenoise", "tervix.nlm_denoise", {}, 4000, 3000, 5},
    {"HotPixel", "tervix.hot_pixel", {}, 4000, 3000, 1},
    {"Merge", "tervix.merge", {}, 4000, 3000, 0},
    {"DenoiseStrength50", "tervix.denoise", params_of({{"strength", 50}}), 4000, 3000, 5},
    {"DofWithoutAperture", "tervix.dof", params_of({{"aperture", 0}}), 4000, 3000, 0},
    {"DofWithARegionOfInterest", "tervix.dof", params_of({{"aperture", 50}, {"roi_w", 0.5}}), 4000,
     3000, std::nullopt},
    {"GrainSwitchedOffEvenWithARegion", "tervix.grain",
     params_of({{"intensity", 0}, {"roi_x", 0.25}}), 4000, 3000, 0},
    {"GrainWithARegion", "tervix.grain", params_of({{"intensity", 0.5}, {"roi_x", 0.25}}), 4000,
     3000, std::nullopt},
    {"GrainWithARegionOfFullHeightRendersWhole", "tervix.grain",
     params_of({{"intensity", 0.5}, {"roi_w", 0.5}}), 4000, 3000, std::nullopt},
    // Grain size 25 / 45 + 0.35 = 0.906 px: ceil(2.5 x 0.906) + 1 = 4, and one row more.
    {"NoiseDefaults", "tervix.noise", {}, 4000, 3000, 5},
    {"NoiseWithARegion", "tervix.noise", params_of({{"roi_h", 0.5}}), 4000, 3000, std::nullopt},
    {"MorphologyReachingTheDiagonal", "tervix.morphology", params_of({{"radius", 5000}}), 4000,
     3000, std::nullopt},
    {"MorphologySquareLimitIsTheLongerSide", "tervix.morphology",
     with_text(params_of({{"radius", 4500}}), "shape", "square"), 4000, 3000, std::nullopt},
    {"MorphologyRoundWithinTheDiagonal", "tervix.morphology", params_of({{"radius", 4500}}), 4000,
     3000, 4500},
    {"MorphologyCloseDoubles", "tervix.morphology",
     with_text(params_of({{"radius", 3}}), "mode", "close"), 4000, 3000, 6},
    // (0.028 x 0.5 + 0.004) x 3000 = 54 px: 2 x 54 + 2.
    {"ToneEqDefaultSmoothing", "tervix.tone_eq", {}, 4000, 3000, 110},
    // floor(0.006 x 3000) = 18: 2 x 18 + 2, whatever the settings read of the neighbourhood.
    {"BlackWhiteHueCurve", "tervix.black_white",
     with_text(params_of({{"amount", 80}}), "hue_curve",
               R"([{"x":60,"y":0.5},{"x":220,"y":-0.7}])"),
     4000, 3000, 38},
    {"BlackWhiteChannelWeightsOnly", "tervix.black_white", params_of({{"amount", 80}}), 4000, 3000,
     38},
    {"BlackWhiteDefaults", "tervix.black_white", {}, 4000, 3000, 38},
    // The highest active band is "medium": round(max(0.008791209 x 3000, 2) x sqrt 3) = 46.
    {"DetailEqMediumBand", "tervix.detail_eq", params_of({{"fine", 10}, {"medium", -5}}), 4000,
     3000, 94},
    {"DetailEqAllZero", "tervix.detail_eq", {}, 4000, 3000, 0},
    // texture: round(max(0.00293 x 3000, 1) x sqrt 3) = 15: 2 x 15 + 2.
    {"DetailTexture", "tervix.detail", params_of({{"texture", 20}}), 4000, 3000, 32},
    {"DetailNothingOn", "tervix.detail", {}, 4000, 3000, 0},
    {"StandardColorPointwise", "tervix.standard_color", params_of({{"exposure", 1}}), 4000, 3000,
     0},
    {"StandardColorWithClarity", "tervix.standard_color", params_of({{"clarity", 30}}), 4000, 3000,
     2 * 76 + 2},
    {"ClarityLocalContrast", "tervix.clarity", params_of({{"local_contrast", 30}}), 4000, 3000,
     2 * 209 + 2},
    {"PerPixelExposure", "tervix.exposure", params_of({{"exposure", 1}}), 4000, 3000, 0},
    {"DistanceFieldRendersWhole", "tervix.distance_field", {}, 4000, 3000, std::nullopt},
    {"SourcesRenderWhole", "tervix.image_source", {}, 4000, 3000, std::nullopt},
    {"UnlistedPlacementRendersWhole", "tervix.grid_warp", {}, 4000, 3000, std::nullopt},
    {"LensCorrectionThatChangesNothing", "tervix.lens_correct", {}, 4000, 3000, 0},
    {"LensCorrectionWithDistortion", "tervix.lens_correct", params_of({{"distortion", 20}}), 4000,
     3000, std::nullopt},
    {"BlendWithoutPlacement", "tervix.blend", {}, 4000, 3000, 0},
    {"BlendFitPlace", "tervix.blend", with_text({}, "fit", "place"), 4000, 3000, std::nullopt},
    {"BlendWithAWarpPlacement", "tervix.blend",
     params_of({{"warp_bw", 1}, {"warp_bh", 1}, {"warp_x1", 0.9}}), 4000, 3000, std::nullopt},
    {"BlendWithAClipPlacement", "tervix.blend",
     with_text({}, "clip_place",
               "stretch; 0.1, 0.1, 0.5, 0.5, 0.1, 0.1, 0.6, 0.1, 0.6, 0.6, 0.1, 0.6"),
     4000, 3000, std::nullopt},
    // A clip text that names no placement leaves the clip layer stretched over the frame.
    {"BlendWithAnUnreadableClipPlacement", "tervix.blend", with_text({}, "clip_place", "{\"x\":1}"),
     4000, 3000, 0},
    // A plain box drawn at another aspect stays a box once adjusted to the frame's aspect.
    {"BlendWithABoxDrawnAtAnotherAspect", "tervix.blend",
     params_of({{"warp_bx", 0.1},
                {"warp_by", 0.1},
                {"warp_bw", 0.5},
                {"warp_bh", 0.5},
                {"warp_aspect", 1}}),
     4000, 3000, 0},
    {"BlendWithAQuadDrawnAtAnotherAspect", "tervix.blend",
     params_of({{"warp_bw", 1}, {"warp_bh", 1}, {"warp_x1", 0.9}, {"warp_aspect", 1}}), 4000, 3000,
     std::nullopt},
    {"EdgeFieldScale2", "tervix.edge_field", params_of({{"scale", 2}}), 4000, 3000, 7},
    {"GuidedFilterRadius8", "tervix.guided_filter", {}, 4000, 3000, 20},
    {"MedianRadius2", "tervix.median", {}, 4000, 3000, 2},
    {"MeasureSmoothing", "tervix.measure", params_of({{"smoothing", 4.6}}), 4000, 3000, 7},
    {"RecolorChangingNothing", "tervix.recolor", {}, 4000, 3000, 0},
    // floor(0.02 x 3000 x 0.5) = 30 rows of smoothing, and two more.
    {"RecolorHueCurve", "tervix.recolor",
     with_text({}, "curves", R"({"hue_sat":[{"x":0,"y":10},{"x":90,"y":20}]})"), 4000, 3000, 32},
    // The surround reads 15 % of the short side: 450 rows, and two more.
    {"RecolorSurroundCurve", "tervix.recolor",
     with_text({}, "curves", R"({"around_sat":[{"x":0,"y":10},{"x":90,"y":20}]})"), 4000, 3000,
     452},
    {"SmartMaskFeather", "tervix.smart_mask", params_of({{"feather", 10}}), 4000, 3000, 3 * 18 + 2},
    {"SmartMaskWithAKeyRegion", "tervix.smart_mask",
     with_text({}, "regions", R"([{"kind":"key","x":0.5,"y":0.5,"tolerance":0.1}])"), 4000, 3000,
     std::nullopt},
    {"SelectionMaskGrow", "tervix.selection_mask", params_of({{"grow", 1}}), 4000, 3000, 154},
    {"PaintCloneOffset", "tervix.clone",
     with_text({}, "strokes", R"([{"points":[[0.5,0.5]],"radius":0.01,"src_dy":0.1}])"), 4000, 3000,
     302},
    {"PaintCloneHealing", "tervix.clone",
     with_text(params_of({}), "strokes",
               R"([{"points":[[0.5,0.5]],"radius":0.01,"src_dy":0.1,"heal":true}])"),
     4000, 3000, std::nullopt},
};

// The generator turns each row's name into the test name; without it the tests would be numbered
// and would shift whenever a row is inserted.
INSTANTIATE_TEST_SUITE_P(Table, ContextRowsOf, ::testing::ValuesIn(kRowsCases),
                         [](const auto& info) { return info.param.name; });

// The list includes the distance field, which renders whole in the table above when enabled, to
// show that the disabled flag is decided before the operation's own rule.
TEST(ContextRows, DisabledNodesNeedNoneWhateverTheirOperation) {
    for (std::string_view type : {"tervix.distance_field", "tervix.blur", "tervix.inpaint"}) {
        graph::Node n = node_of(type, "n", params_of({{"radius", 30}}));
        n.enabled = false;
        // Zero rows is a different answer from no value: a disabled node can still run in bands,
        // while an empty result would force a whole render and would not compare equal here.
        EXPECT_EQ(op_band_requirement(n, 4000, 3000), (ContextRows{0, 0})) << type;
    }
}

// Exercises the rule behind the blur rows of the table directly. Arguments are width, height and
// radius in pixels.
TEST(ContextRows, BlurHaloRowsRule) {
    // The wide case: k = 5 for radius 30, and the halo is k + 1 = 6 rows, far below the 75 that
    // the ordinary rule asks for.
    EXPECT_EQ(blur_halo_rows(4000, 3000, 30.0f), 6u);
    EXPECT_EQ(blur_halo_rows(19, 3000, 30.0f), 75u);  // 4k = 20 > 19
    EXPECT_EQ(blur_halo_rows(4000, 3000, 12.0f), 30u);
    EXPECT_EQ(blur_halo_rows(4000, 3000, 0.0f), 0u);
    // The halo of such a radius does not fit 64 bits. It has to saturate, because converting an
    // out-of-range float to an integer is undefined behaviour in C++.
    EXPECT_EQ(blur_halo_rows(4000, 3000, 1e30f), std::numeric_limits<std::uint64_t>::max());
}

// The flags say which bands are active, and the second argument is the frame length that the band
// radii scale with.
TEST(ContextRows, DetailBandHalo) {
    // With no band active there is no halo at all, which the callers can tell apart from a halo of
    // some rows. The all-zero rows of the table end up at 0.
    EXPECT_FALSE(detail_band_halo({}, 3000.0f));
    EXPECT_EQ(detail_band_halo({true, false, false}, 100.0f), 2u);  // least radius 1: round(1.73)
    // The widest active band decides and the halos are not summed. The result equals the 209 that
    // the table uses for local contrast, where the operation needs 2 x 209 + 2 rows.
    EXPECT_EQ(detail_band_halo({true, true, true}, 3000.0f), 209u);
}

// A band holds just a slice of the frame, so radii that scale with the frame must come from the
// full frame's size. Otherwise the smoothing would change with the band height.
TEST(ContextRows, FrameSizeReadersUseTheBandFrameWhenOneIsSet) {
    const graph::Node n = node_of("tervix.tone_eq", "n");
    // No band frame is set yet, so the arguments count: (0.028 x 0.5 + 0.004) x 3000 = 54.
    EXPECT_EQ(tone_eq_halo_px(n.params, 4000, 3000), 54u);
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this line,
    // before the next check runs.
    BandFrameGuard frame(BandFrame{1000, 500, 40, 10});
    // The arguments are the same as before, but the size now comes from the band frame: 0.018 x
    // 500 = 9.
    EXPECT_EQ(tone_eq_halo_px(n.params, 4000, 3000), 9u);
}

// This is the test that makes grain, noise and depth of field render whole in the table as soon as
// a region is given.
TEST(ContextRows, RegionOfInterestIsAnyRoiParameterOffItsDefault) {
    EXPECT_FALSE(has_roi({}));
    // Writing the defaults out explicitly, offset 0 and extent 1, must count the same as leaving
    // the parameters away.
    EXPECT_FALSE(has_roi(params_of({{"roi_x", 0}, {"roi_w", 1}})));
    EXPECT_TRUE(has_roi(params_of({{"roi_h", 0.5}})));
    EXPECT_TRUE(has_roi(params_of({{"roi_y", 0.1}})));
}

// ---- crops ----

struct CropCase {
    std::string name;
    graph::ParamMap params;
    // First and end are output rows of the crop as a half-open range, so 10 and 20 stand for the
    // ten rows 10 to 19.
    std::uint64_t first;
    std::uint64_t end;
    // The input rows needed for those output rows, or none where the crop has no mapping from rows
    // to rows.
    std::optional<RowRange> rows;
};

class CropRowMap : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropRowMap, OutputRowsToInputRows) {
    const CropCase& c = GetParam();
    // The table is worked out for an input of 1500 by 1000. Changing this size invalidates its
    // expected ranges.
    const CropMap crop = crop_map_of(c.params, 1500, 1000);
    EXPECT_EQ(crop_row_map(crop, c.first, c.end), c.rows);
}

// An offset adds to the rows: 0.25 x 1000 = 250, so 10 to 20 becomes 260 to 270. A half turn or a
// vertical flip mirrors them, first' = 1000 - end and end' = 1000 - first, so 0 to 100 becomes 900
// to 1000, and doing both cancels out. After a quarter turn an output row is an input column,
// which touches every input row, so there is no range.
const CropCase kCropCases[] = {
    {"OffsetCrop", params_of({{"crop_y", 0.25}, {"crop_h", 0.5}}), 10, 20, RowRange{260, 270}},
    {"IdentityCrop", {}, 10, 20, RowRange{10, 20}},
    {"HalfTurn", params_of({{"turn", 2}}), 0, 100, RowRange{900, 1000}},
    {"HalfTurnFlippedBack", params_of({{"turn", 2}, {"flip_v", 1}}), 0, 100, RowRange{0, 100}},
    {"FlipOnly", params_of({{"flip_v", 1}}), 0, 100, RowRange{900, 1000}},
    {"QuarterTurn", params_of({{"turn", 1}}), 0, 100, std::nullopt},
    {"ThreeQuarterTurn", params_of({{"turn", -1}}), 0, 100, std::nullopt},
    // 1500 wide, rotated 10 degrees about the centre: row 500 reads source rows 369.8 to 630.2
    // (half the width times the sine either way), plus one row above and three below.
    {"Rotated", params_of({{"angle", 10}}), 500, 501, RowRange{368, 633}},
};

INSTANTIATE_TEST_SUITE_P(Table, CropRowMap, ::testing::ValuesIn(kCropCases),
                         [](const auto& info) { return info.param.name; });

TEST(CropRecord, RectangleIsClampedAndSized) {
    // A crop starting at 0.2 has 0.8 of the width left, so the requested 0.9 is cut to 0.8, or 800
    // of 1000 pixels.
    const CropMap a = crop_map_of(params_of({{"crop_x", 0.2}, {"crop_w", 0.9}}), 1000, 800);
    // Compared with a tolerance of a few float steps, because 0.2 and 0.8 have no exact binary
    // form.
    EXPECT_FLOAT_EQ(a.crop_w, 0.8f);
    EXPECT_EQ(a.out_w, 800u);
    // The lower limit: a width of 0.01 is raised to 0.05, which gives 50 pixels instead of 10.
    const CropMap b = crop_map_of(params_of({{"crop_w", 0.01}}), 1000, 800);
    EXPECT_FLOAT_EQ(b.crop_w, 0.05f);
    EXPECT_EQ(b.out_w, 50u);
    // An odd number of quarter turns swaps the sides, so 1000 by 800 becomes 800 by 1000 before
    // the rectangle is applied.
    const CropMap turned = crop_map_of(params_of({{"turn", 3}}), 1000, 800);
    EXPECT_EQ(turned.rot_w, 800u);
    EXPECT_EQ(turned.rot_h, 1000u);
    EXPECT_EQ(crop_output_width(turned), 800u);
}

// ---- placed blends ----

TEST(PlacedBlend, AWholeSmallerLayerWithoutWarpIsPlaced) {
    const graph::Node blend = node_of("tervix.blend", "b");
    // Each edge is a port name with the width, height and channels of what arrives there. The
    // blend layer may be smaller than the frame.
    const PlacedEdge placed[] = {{"base", {4000, 3000, 4}}, {"blend", {2000, 1500, 4}}};
    EXPECT_TRUE(blend_is_placed(blend, placed, 4000, 3000));

    // The base has to match the frame exactly; here the height fits and the width does not.
    const PlacedEdge wrong_base[] = {{"base", {2000, 3000, 4}}};
    EXPECT_FALSE(blend_is_placed(blend, wrong_base, 4000, 3000));
    // The second input has the frame's size, so it is the unknown port name alone that rules the
    // blend out.
    const PlacedEdge other_port[] = {{"base", {4000, 3000, 4}}, {"extra", {4000, 3000, 4}}};
    EXPECT_FALSE(blend_is_placed(blend, other_port, 4000, 3000));

    // The box covers the whole frame, but the corner value 0.7 pulls it out of shape into a quad.
    const graph::Node warped =
        node_of("tervix.blend", "w", params_of({{"warp_bw", 1}, {"warp_bh", 1}, {"warp_y2", 0.7}}));
    EXPECT_FALSE(blend_is_placed(warped, placed, 4000, 3000));
    graph::Node content_placed = warped;
    // With this flag the same quad no longer keeps the blend from being placed, so the flag takes
    // precedence over the warp parameters.
    content_placed.params.insert_or_assign("content_placed", ParamValue::Bool(true));
    EXPECT_TRUE(blend_is_placed(content_placed, placed, 4000, 3000));
    // Without edges there is nothing that contradicts placement, so the answer is yes.
    EXPECT_TRUE(blend_is_placed(blend, {}, 4000, 3000));
}

// A clip layer is placed with its own placement: only one that warps it into a quad keeps the
// blend from being placed, and a box drawn at another frame aspect is adjusted first.
TEST(PlacedBlend, ClipPlacementsAndBoxesDrawnAtAnotherAspect) {
    const PlacedEdge edges[] = {
        {"base", {4000, 3000, 4}}, {"blend", {2000, 1500, 4}}, {"clip", {1000, 1000, 4}}};
    // After the mode come the box as x, y, width, height and then four corners. Here the corners
    // are those of the box, from 0.1 to 0.1 + 0.5 = 0.6 both ways, so nothing is warped.
    const graph::Node boxed =
        node_of("tervix.blend", "b",
                with_text({}, "clip_place",
                          "fit; 0.1, 0.1, 0.5, 0.5, 0.1, 0.1, 0.6, 0.1, 0.6, 0.6, 0.1, 0.6"));
    EXPECT_TRUE(blend_is_placed(boxed, edges, 4000, 3000));
    // The second corner is (0.9, 0.1) where the full-frame box has (1, 0), which makes this a real
    // quad.
    const graph::Node quad =
        node_of("tervix.blend", "q",
                with_text({}, "clip_place", "fit; 0, 0, 1, 1, 0, 0, 0.9, 0.1, 1, 1, 0, 1"));
    EXPECT_FALSE(blend_is_placed(quad, edges, 4000, 3000));
    // Text that cannot be parsed counts as no placement, not as a reason to refuse.
    const graph::Node unreadable = node_of("tervix.blend", "u", with_text({}, "clip_place", "x"));
    EXPECT_TRUE(blend_is_placed(unreadable, edges, 4000, 3000));

    // The box was drawn for a square frame and is used on a 4:3 one. Adjusting it scales whole
    // sides, so the corners still form a box.
    const graph::Node aspect = node_of("tervix.blend", "a",
                                       params_of({{"warp_bx", 0.1},
                                                  {"warp_by", 0.1},
                                                  {"warp_bw", 0.5},
                                                  {"warp_bh", 0.5},
                                                  {"warp_aspect", 1}}));
    EXPECT_TRUE(blend_is_placed(aspect, edges, 4000, 3000));
}

// ---- carried state and prepasses ----

TEST(CarriedState, WidthsByOperation) {
    // The width is looked up by operation name alone, so a node's parameters cannot change it.
    EXPECT_EQ(carried_state_width("tervix.tone_eq"), 4u);
    EXPECT_EQ(carried_state_width("tervix.black_white"), 25u);
    EXPECT_EQ(carried_state_width("tervix.detail_eq"), 5u);
    EXPECT_EQ(carried_state_width("tervix.guided_filter"), 66u);
    // Zero is how an operation without carried state answers.
    EXPECT_EQ(carried_state_width("tervix.exposure"), 0u);
}

TEST(WideBlur, PlanesAndPrepassBytes) {
    EXPECT_EQ(wide_blur_count(node_of("tervix.blur", "b")), 2u);
    EXPECT_EQ(wide_blur_count(node_of("tervix.halation", "h")), 4u);
    // Whether depth of field has a wide blur depends on its parameters: none by default, and the
    // glow adds one in the next check.
    EXPECT_EQ(wide_blur_count(node_of("tervix.dof", "d")), 0u);
    EXPECT_EQ(wide_blur_count(node_of("tervix.dof", "d", params_of({{"glow", 10}}))), 1u);
    EXPECT_EQ(wide_blur_count(node_of("tervix.exposure", "e")), 0u);

    // K = 10: 400 x 300 blocks of 8 x 2 planes of floats.
    EXPECT_EQ(wide_blur_prepass_bytes(node_of("tervix.blur", "b", params_of({{"radius", 60}})),
                                      4000, 3000),
              7680000u);
    // At these settings no prepass is needed, which is reported as zero bytes and not as an error.
    EXPECT_EQ(wide_blur_prepass_bytes(node_of("tervix.skin_soften", "s",
                                              params_of({{"softening", 8}, {"detail_back", 4}})),
                                      4000, 3000),
              0u);
    EXPECT_EQ(
        wide_blur_prepass_bytes(node_of("tervix.blur", "b", params_of({{"radius", 60}})), 4000, 30),
        0u);  // 4k = 40 > 30: not wide
    // Radius 13 is just past 12, which is not wide, and reduces by 2. Each side is then 2 to the
    // power 61, and their product no longer fits 64 bits, so the size must be refused and not wrap
    // to a small number.
    auto huge = wide_blur_prepass_bytes(node_of("tervix.blur", "b", params_of({{"radius", 13}})),
                                        1ull << 62, 1ull << 62);
    // Fatal, because the error may be read only if there is no value.
    ASSERT_FALSE(huge);
    // The 16 channels are the 8 x 2 planes of the byte count above.
    EXPECT_EQ(huge.error().message(),
              "Cannot allocate 2305843009213693952 by 2305843009213693952, 16 channels: the image "
              "dimensions exceed addressable memory");
}

TEST(QuarterTurns, RoundedAndReducedByTheLowBits) {
    EXPECT_EQ(read_quarter_turns({}), 0u);
    // Fractions round to the nearest turn first, so 1.4 is one quarter turn.
    EXPECT_EQ(read_quarter_turns(params_of({{"turn", 1.4}})), 1u);
    // Keeping the two low bits maps negative turns correctly in two's complement: -1 becomes 3,
    // and 6 becomes 2 in the next check.
    EXPECT_EQ(read_quarter_turns(params_of({{"turn", -1}})), 3u);
    EXPECT_EQ(read_quarter_turns(params_of({{"turn", 6}})), 2u);
    // Flips are numbers read as switches with the threshold at 0.5, which itself counts as on.
    EXPECT_TRUE(read_flips(params_of({{"flip_h", 0.5}})).h);
    EXPECT_FALSE(read_flips(params_of({{"flip_v", 0.49}})).v);
}

}  // namespace
}  // namespace tervix::engine::test
