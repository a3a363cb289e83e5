// The selection mask through its operation row, with synthetic rasters standing in for the
// model-made mattes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../banded_fixtures.h"
#include "../executor_fixtures.h"
#include "engine/band_state.h"
#include "engine/banded.h"
#include "engine/dispatch.h"
#include "engine/executor.h"
#include "engine/mask_kernels.h"
#include "engine/memory.h"
#include "engine/ops/masks.h"
#include "engine/ops/selection.h"
#include "engine/ops/smart.h"
#include "ops_test_util.h"
#include "selection_test_util.h"

namespace tervix::engine::test {
namespace {

// ---- selection mask ----

TEST(SelectionMask, EmptySelectionAndInvert) {
    const MaskPlane none = mask_from_op("tervix.selection_mask", {}, in_only(kGrey));
    for (float v : none.data) ASSERT_EQ(v, 0.0f);
    const MaskPlane all =
        mask_from_op("tervix.selection_mask", {{"invert", flag(true)}}, in_only(kGrey));
    for (float v : all.data) ASSERT_EQ(v, 1.0f);
}

TEST(SelectionMask, RawAndBakedMattes) {
    const SharedImage raster = solid(8, 6, {0.5f, 0, 0, 1});
    const std::string box = R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1}])";
    // A raw matte replaces the regions and is stretched by contrast 25 (0.5 stays 0.5).
    const MaskPlane raw =
        mask_from_op("tervix.selection_mask", {{"regions", text(box)}}, with_raster(kGrey, raster));
    EXPECT_FLOAT_EQ(mask_at(raw, 3, 3), 0.5f);
    const MaskPlane hard = mask_from_op("tervix.selection_mask", {{"matte_contrast", num(100)}},
                                        with_raster(kGrey, raster));
    EXPECT_EQ(mask_at(hard, 3, 3), 1.0f);
    // A baked matte stays as it is and the regions are drawn over it.
    const MaskPlane baked = mask_from_op(
        "tervix.selection_mask", {{"regions", text(kLeftBox)}, {"matte_id", text("baked:7")}},
        with_raster(kGrey, raster));
    EXPECT_FLOAT_EQ(mask_at(baked, 30, 3), 0.5f);
    EXPECT_EQ(mask_at(baked, 3, 3), 1.0f);
    // A mask on "raster" is no matte.
    const GatheredInputs masked{{"in", image_value(kGrey)},
                                {"raster", mask_value(solid_mask(40, 30, 1.0f))}};
    const MaskPlane regions =
        mask_from_op("tervix.selection_mask", {{"regions", text(kLeftBox)}}, masked);
    EXPECT_EQ(mask_at(regions, 30, 3), 0.0f);
    EXPECT_EQ(mask_at(regions, 3, 3), 1.0f);
}

TEST(SelectionMask, RefinementsChangeTheEdge) {
    const std::string box = R"([{"kind":"marquee","x0":0.25,"y0":0.2,"x1":0.75,"y1":0.8}])";
    const SharedImage in = solid(200, 100, {0.3f, 0.3f, 0.3f, 1.0f});
    const MaskPlane plain =
        mask_from_op("tervix.selection_mask", {{"regions", text(box)}}, in_only(in));
    EXPECT_EQ(mask_at(plain, 49, 50), 0.0f);
    EXPECT_EQ(mask_at(plain, 50, 50), 1.0f);
    // grow 0.1 on a short side of 100: 0.5 px; grow 1: 5 px.
    const MaskPlane grown = mask_from_op("tervix.selection_mask",
                                         {{"regions", text(box)}, {"grow", num(1)}}, in_only(in));
    EXPECT_EQ(mask_at(grown, 46, 50), 1.0f);
    EXPECT_EQ(mask_at(grown, 43, 50), 0.0f);
    const MaskPlane shrunk = mask_from_op("tervix.selection_mask",
                                          {{"regions", text(box)}, {"grow", num(-1)}}, in_only(in));
    EXPECT_EQ(mask_at(shrunk, 53, 50), 0.0f);
    EXPECT_EQ(mask_at(shrunk, 56, 50), 1.0f);
    // Feather softens the edge; antialias false hardens it again, a text "false" does not.
    const MaskPlane soft = mask_from_op(
        "tervix.selection_mask", {{"regions", text(box)}, {"feather", num(0.5)}}, in_only(in));
    EXPECT_GT(mask_at(soft, 49, 50), 0.0f);
    EXPECT_LT(mask_at(soft, 49, 50), 1.0f);
    const MaskPlane text_false = mask_from_op(
        "tervix.selection_mask",
        {{"regions", text(box)}, {"feather", num(0.5)}, {"antialias", text("false")}}, in_only(in));
    EXPECT_EQ(mask_at(text_false, 49, 50), mask_at(soft, 49, 50));
    const MaskPlane hard = mask_from_op(
        "tervix.selection_mask",
        {{"regions", text(box)}, {"feather", num(0.5)}, {"antialias", flag(false)}}, in_only(in));
    for (float v : hard.data) ASSERT_TRUE(v == 0.0f || v == 1.0f);
    // Ramp 100 (pivot 0.1, slope 8): soft values from 0.1625 become 1, values to 0.0375 become 0.
    const MaskPlane ramped = mask_from_op(
        "tervix.selection_mask",
        {{"regions", text(box)}, {"feather", num(0.5)}, {"ramp", num(100)}}, in_only(in));
    for (std::uint64_t x = 40; x < 60; ++x) {
        const float s = mask_at(soft, x, 50);
        if (s > 0.0f && s <= 0.0375f) {
            EXPECT_EQ(mask_at(ramped, x, 50), 0.0f) << x;
        }
        if (s >= 0.1625f) {
            EXPECT_EQ(mask_at(ramped, x, 50), 1.0f) << x;
        }
    }
    // Smoothing cuts the corners.
    const MaskPlane smooth = mask_from_op(
        "tervix.selection_mask", {{"regions", text(box)}, {"smooth", num(1)}}, in_only(in));
    EXPECT_EQ(mask_at(smooth, 50, 20), 0.0f);
    EXPECT_EQ(mask_at(smooth, 100, 50), 1.0f);
}

TEST(SelectionMask, RadiiAreMeasuredInTheWholeFrame) {
    // A 60 x 40 window of a 4000 x 3000 frame (short side 3000): feather 0.01 is a box blur of
    // radius round(1.5) = 2, smooth 0.01 a smoothing of radius round(0.9) = 1, grow 0.1 15 pixels.
    const std::string box =
        R"([{"kind":"marquee","x0":0.0025,"y0":0.0025,"x1":0.01,"y1":0.01}])";  // 10..40 x 7.5..30
    const Params frame = {{"frame_w", num(4000)},
                          {"frame_h", num(3000)},
                          {"canvas_w", num(60)},
                          {"canvas_h", num(40)},
                          {"regions", text(box)}};
    const auto values = [](const MaskPlane& m) {
        return std::vector<float>(m.data.begin(), m.data.end());
    };
    const auto with = [&](std::string key, double v) {
        Params p = frame;
        p.push_back({std::move(key), num(v)});
        return mask_from_op("tervix.selection_mask", p, in_only(kGrey));
    };
    const MaskPlane plain = mask_from_op("tervix.selection_mask", frame, in_only(kGrey));
    MaskPlane blurred = plain.clone();
    box_blur_twice(blurred.values(), 60, 40, 2);
    EXPECT_EQ(values(with("feather", 0.01)), values(blurred));
    MaskPlane smoothed = plain.clone();
    smooth_selection(smoothed.values(), 60, 40, 1);
    EXPECT_EQ(values(with("smooth", 0.01)), values(smoothed));
    MaskPlane grown = plain.clone();
    grow_selection(grown.values(), 60, 40, 3000.0f * (0.1f * 0.05f));  // 15 px
    EXPECT_EQ(values(with("grow", 0.1)), values(grown));
}

TEST(SelectionMask, GuidedFeatherFollowsThePicture) {
    // Left half dark, right half bright; the selection ends at 0.6. The guided feather keeps the
    // selection's values within 0..1 and softens it (it is not the hard box any more).
    RgbaImage img = RgbaImage::create(60, 20);
    for (std::uint64_t y = 0; y < 20; ++y)
        for (std::uint64_t x = 0; x < 60; ++x) {
            const float v = x < 30 ? 0.05f : 0.9f;
            float* p = img.row(y) + 4 * x;
            p[0] = p[1] = p[2] = v;
            p[3] = 1.0f;
        }
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const Params p = {{"regions", text(R"([{"kind":"marquee","x0":0,"y0":0,"x1":0.6,"y1":1}])")},
                      {"feather", num(1)}};
    Params guided = p;
    guided.push_back({"feather_guided", flag(true)});
    const MaskPlane g = mask_from_op("tervix.selection_mask", guided, in_only(in));
    const MaskPlane plain = mask_from_op("tervix.selection_mask", {p[0]}, in_only(in));
    bool changed = false;
    for (std::size_t i = 0; i < g.data.size(); ++i) {
        ASSERT_TRUE(g.data[i] >= 0.0f && g.data[i] <= 1.0f) << i;
        changed = changed || g.data[i] != plain.data[i];
    }
    EXPECT_TRUE(changed);
    EXPECT_GT(mask_at(g, 5, 10), 0.9f);  // deep inside the dark, selected half
}

TEST(SelectionMask, InvertThenTheDepthGate) {
    // The inverted empty selection is 1; the gate then weighs it by nearness (1 - depth).
    GatheredInputs inputs = in_only(kGrey);
    inputs.push_back({"depth", mask_value(solid_mask(40, 30, 0.25f))});
    const MaskPlane m = mask_from_op("tervix.selection_mask",
                                     {{"invert", flag(true)}, {"depth_on", num(1)}}, inputs);
    for (float v : m.data) ASSERT_FLOAT_EQ(v, 0.75f);
}

TEST(SelectionMask, PolishStrokes) {
    const SharedImage in = solid(100, 100, {0.3f, 0.3f, 0.3f, 1.0f});
    const std::string strokes = R"([{"points":[[0.75,0.5]],"radius":0.1,"mode":"foreground"},)"
                                R"({"points":[[0.25,0.5]],"radius":0.1,"mode":"background"},)"
                                R"({"points":[[0.5,0.1]],"radius":0.1,"mode":"sideways"}])";
    const MaskPlane m =
        mask_from_op("tervix.selection_mask",
                     {{"regions", text(kLeftBox)}, {"strokes", text(strokes)}}, in_only(in));
    EXPECT_EQ(mask_at(m, 75, 50), 1.0f);
    EXPECT_EQ(mask_at(m, 25, 50), 0.0f);
    EXPECT_EQ(mask_at(m, 10, 10), 1.0f);
    EXPECT_EQ(mask_at(m, 52, 10), 0.0f);
    const MaskPlane feathered = mask_from_op(
        "tervix.selection_mask",
        {{"regions", text(kLeftBox)},
         {"strokes", text(R"([{"points":[[0.5,0.5]],"radius":0.1,"mode":"feather"}])")}},
        in_only(in));
    EXPECT_GT(mask_at(feathered, 51, 50), 0.0f);
    EXPECT_EQ(mask_at(feathered, 51, 90), 0.0f);
}

TEST(SelectionMask, WindowsOfALargerFrame) {
    // A 200 x 100 window at (-50, -20) of a 100 x 60 frame: a box reaches over the whole window,
    // an ellipse only inside the frame.
    const Params frame = {{"frame_w", num(100)},  {"frame_h", num(60)},   {"frame_x0", num(-50)},
                          {"frame_y0", num(-20)}, {"canvas_w", num(200)}, {"canvas_h", num(100)}};
    Params box = frame;
    box.push_back({"regions", text(R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1}])")});
    const MaskPlane b = mask_from_op("tervix.selection_mask", box, in_only(kGrey));
    ASSERT_EQ(b.width, 200u);
    for (float v : b.data) ASSERT_EQ(v, 1.0f);
    Params ellipse = frame;
    ellipse.push_back(
        {"regions", text(R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1,"shape":"ellipse"}])")});
    const MaskPlane e = mask_from_op("tervix.selection_mask", ellipse, in_only(kGrey));
    EXPECT_EQ(mask_at(e, 0, 0), 0.0f);
    EXPECT_EQ(mask_at(e, 100, 50), 1.0f);
    // Margins of 40 and 25 on 1000 x 800: 1080 x 850, the frame's corner at (40, 25).
    const MaskPlane corner = mask_from_op(
        "tervix.selection_mask",
        {{"frame_w", num(1000)},
         {"frame_h", num(800)},
         {"frame_x0", num(-40)},
         {"frame_y0", num(-25)},
         {"canvas_w", num(1080)},
         {"canvas_h", num(850)},
         {"regions",
          text(R"([{"kind":"path","points":[[0,0],[0.002,0],[0.002,0.002],[0,0.002]]}])")}},
        in_only(solid(1000, 800, {0, 0, 0, 1})));
    ASSERT_EQ(corner.width, 1080u);
    ASSERT_EQ(corner.height, 850u);
    EXPECT_EQ(mask_at(corner, 40, 25), 1.0f);
    EXPECT_EQ(mask_at(corner, 39, 25), 0.0f);
    EXPECT_EQ(mask_at(corner, 40, 24), 0.0f);
}

TEST(SelectionMask, BandRowsEqualTheFullFrame) {
    // A band of rows 100..155 of a 400 x 300 frame, without frame parameters: the band frame
    // places the regions.
    const Params p = {
        {"regions",
         text(R"([{"kind":"path","points":[[0.1,0.1],[0.9,0.3],[0.4,0.9]]},)"
              R"({"kind":"marquee","x0":0.2,"y0":0.3,"x1":0.6,"y1":0.5,"shape":"ellipse"}])")}};
    const MaskPlane whole =
        mask_from_op("tervix.selection_mask", p, in_only(solid(400, 300, {0, 0, 0, 1})));
    BandFrame band;
    band.width = 400;
    band.height = 300;
    band.row_offset = 100;
    band.rows = 56;
    const BandFrameGuard guard(band);
    const MaskPlane banded =
        mask_from_op("tervix.selection_mask", p, in_only(solid(400, 56, {0, 0, 0, 1})));
    ASSERT_EQ(banded.data.size(), 400u * 56u);
    for (std::uint64_t i = 0; i < banded.data.size(); ++i)
        ASSERT_EQ(banded.data[i], whole.data[100 * 400 + i]) << i;
}

TEST(SelectionMask, Errors) {
    auto bad = run_op("tervix.selection_mask", {{"regions", text("[{")}}, in_only(kGrey));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, EngineError::Kind::InvalidParam);
    EXPECT_TRUE(bad.error().detail.starts_with("bad selection JSON: ")) << bad.error().detail;
    auto strokes = run_op("tervix.selection_mask", {{"strokes", text("nope")}}, in_only(kGrey));
    ASSERT_FALSE(strokes);
    EXPECT_TRUE(strokes.error().detail.starts_with("bad polish JSON: ")) << strokes.error().detail;
    auto no_in = run_op("tervix.selection_mask", {}, {});
    ASSERT_FALSE(no_in);
    EXPECT_EQ(no_in.error().kind, EngineError::Kind::InputNotConnected);
}

TEST(SelectionMask, OversizedWorkEndsWithTheMemoryError) {
    const SharedImage in = solid(700, 700, {0.2f, 0.2f, 0.2f, 1.0f});  // 7.8 MB
    auto budget = MemoryBudget::create(6ull << 20);  // the mask fits, not its working planes
    MemoryBudgetOverride use(budget);
    auto out = run_op("tervix.selection_mask", {{"regions", text(kLeftBox)}, {"grow", num(0.1)}},
                      in_only(in));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, EngineError::Kind::Memory);
    EXPECT_EQ(budget->reserved_bytes(), 0u);
    // The polish strokes are read after the regions are drawn, grown and smoothed: the planes
    // that cannot be had are said first.
    auto both = run_op("tervix.selection_mask",
                       {{"regions", text(kLeftBox)}, {"strokes", text("nope")}}, in_only(in));
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind, EngineError::Kind::Memory);
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

TEST(SelectionMask, PlacementBeyondAWarp) {
    // "beyond_warp" of another kind: the normal size. A text the warp cannot read: 0 x 0.
    const MaskPlane normal =
        mask_from_op("tervix.selection_mask", {{"beyond_warp", num(1)}}, in_only(kGrey));
    EXPECT_EQ(normal.width, 40u);
    const MaskPlane none =
        mask_from_op("tervix.selection_mask", {{"beyond_warp", text("{")}}, in_only(kGrey));
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(none.height, 0u);
    // A warp moving the picture right takes content from left of the frame: a larger canvas
    // with the frame in its middle, on which a box touching the edges reaches over the margins.
    const std::string warp =
        R"({"kind":"grid","cols":1,"rows":1,"mesh":"[0.1,0,0.1,0,0.1,0,0.1,0]"})";
    const MaskPlane placed =
        mask_from_op("tervix.selection_mask",
                     {{"beyond_warp", text(warp)},
                      {"regions", text(R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1}])")}},
                     in_only(kGrey));
    ASSERT_GT(placed.width, 40u);
    for (float v : placed.data) ASSERT_EQ(v, 1.0f);
    // A key region reads the picture: the padded picture gives the canvas its size, and its edge
    // pixels repeat into the margins.
    const MaskPlane keyed =
        mask_from_op("tervix.selection_mask",
                     {{"beyond_warp", text(warp)},
                      {"regions", text(R"([{"kind":"key","x":0.5,"y":0.5,"tolerance":0.1}])")}},
                     in_only(kGrey));
    EXPECT_EQ(keyed.width, placed.width);
    EXPECT_EQ(keyed.height, placed.height);
    for (float v : keyed.data) ASSERT_EQ(v, 1.0f);
}

TEST(SelectionMask, CanvasSize) {
    struct Case {
        Params params;
        std::pair<std::uint64_t, std::uint64_t> want;
    };
    const std::vector<Case> cases = {
        {{{"canvas_w", num(1920.7)}, {"canvas_h", num(1080)}}, {1920, 1080}},
        {{{"canvas_w", num(0.5)}, {"canvas_h", num(1080)}}, {40, 30}},
        {{{"canvas_w", num(100)}, {"canvas_h", text("80")}}, {40, 30}},
        {{}, {40, 30}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ops::mask_canvas_size(bare_node("tervix.selection_mask", c.params).params, 40, 30),
            c.want);
}

TEST(SelectionMask, HaloRows) {
    struct Case {
        const char* name;
        Params params;
        std::optional<std::uint64_t> want;
    };
    const std::vector<Case> cases = {
        {"grow, smooth and feather 0.1",
         {{"grow", num(0.1)}, {"smooth", num(0.1)}, {"feather", num(0.1)}},
         67},
        {"nothing", {}, 0},
        {"a feather stroke",
         {{"strokes", text(R"([{"points":[[0.5,0.5]],"radius":0.01,"mode":"feather"}])")}},
         2 * 30 + 1},
        {"a key region",
         {{"regions", text(R"([{"kind":"key","x":0,"y":0,"tolerance":0.1}])")}},
         std::nullopt},
        {"guided feather", {{"feather_guided", flag(true)}}, std::nullopt},
        {"a contrast window",
         {{"regions", text(R"([{"kind":"range","channel":"contrast","lo":0.1,"hi":1}])")}},
         std::nullopt},
        {"a luma window",
         {{"regions", text(R"([{"kind":"range","lo":0.1,"hi":1}])")}, {"feather", num(0.01)}},
         2 * 2 + 1},
        {"frame parameters", {{"frame_w", text("x")}}, std::nullopt},
        {"bad strokes", {{"strokes", text("[")}}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ops::selection_mask_halo(bare_node("tervix.selection_mask", c.params), 4000, 3000),
            c.want)
            << c.name;
}

}  // namespace
}  // namespace tervix::engine::test
