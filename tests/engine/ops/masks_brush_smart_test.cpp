// The brush, smart and matte masks, the inpaint placement and planted rasters through their
// operation rows, with synthetic rasters standing in for the model-made mattes.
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

// ---- brush mask ----

TEST(BrushMask, PaintEraseAndBases) {
    const SharedImage in = solid(100, 100, {0.3f, 0.3f, 0.3f, 1.0f});
    const std::string paint = R"([{"points":[[0.5,0.5]],"radius":0.1,"hardness":1}])";
    const MaskPlane painted =
        mask_from_op("tervix.brush_mask", {{"strokes", text(paint)}}, in_only(in));
    EXPECT_EQ(mask_at(painted, 50, 50), 1.0f);
    EXPECT_EQ(mask_at(painted, 10, 10), 0.0f);
    // Erase on an all-1 base (base_invert without a base) clears under the stroke.
    const std::string erase = R"([{"points":[[0.5,0.5]],"radius":0.1,"hardness":1,"erase":true}])";
    const MaskPlane erased = mask_from_op(
        "tervix.brush_mask", {{"strokes", text(erase)}, {"base_invert", flag(true)}}, in_only(in));
    EXPECT_EQ(mask_at(erased, 50, 50), 0.0f);
    EXPECT_EQ(mask_at(erased, 10, 10), 1.0f);
    // A base selection from "base." keys; painting adds to it.
    const MaskPlane based =
        mask_from_op("tervix.brush_mask",
                     {{"strokes", text(paint)}, {"base.regions", text(kLeftBox)}}, in_only(in));
    EXPECT_EQ(mask_at(based, 10, 10), 1.0f);
    EXPECT_EQ(mask_at(based, 90, 10), 0.0f);
    EXPECT_EQ(mask_at(based, 55, 50), 1.0f);
    // No strokes, no base, depth on: all 1 before the gate (no depth wired: stays 1).
    const MaskPlane depth_only =
        mask_from_op("tervix.brush_mask", {{"depth_on", num(1)}}, in_only(in));
    for (float v : depth_only.data) ASSERT_EQ(v, 1.0f);
    // A soften stroke with flow 0 changes nothing; radius 0 is no error.
    const MaskPlane soft0 = mask_from_op(
        "tervix.brush_mask",
        {{"strokes", text(R"([{"points":[[0.5,0.5]],"radius":0.2,"blend":true,"flow":0}])")},
         {"base.regions", text(kLeftBox)}},
        in_only(in));
    EXPECT_EQ(mask_at(soft0, 49, 50), 1.0f);
    EXPECT_EQ(mask_at(soft0, 50, 50), 0.0f);
    const MaskPlane soft1 = mask_from_op(
        "tervix.brush_mask",
        {{"strokes", text(R"([{"points":[[0.5,0.5]],"radius":0.2,"blend":true,"hardness":1}])")},
         {"base.regions", text(kLeftBox)}},
        in_only(in));
    EXPECT_GT(mask_at(soft1, 50, 50), 0.0f);
    EXPECT_LT(mask_at(soft1, 49, 50), 1.0f);
    const MaskPlane tiny =
        mask_from_op("tervix.brush_mask",
                     {{"strokes", text(R"([{"points":[[0.5,0.5]],"radius":0}])")}}, in_only(in));
    EXPECT_LT(mask_at(tiny, 50, 50), 0.01f);
}

TEST(BrushMask, NonFiniteStrokeInput) {
    const SharedImage in = solid(20, 20, {0.3f, 0.3f, 0.3f, 1.0f});
    // 1e40 narrows to infinity: the point is dropped, the radius held finite.
    const MaskPlane m = mask_from_op(
        "tervix.brush_mask",
        {{"strokes", text(R"([{"points":[[1e40,0.5],[0.5,0.5]],"radius":1e40,"hardness":1}])")}},
        in_only(in));
    for (float v : m.data) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    const MaskPlane blend =
        mask_from_op("tervix.brush_mask",
                     {{"strokes", text(R"([{"points":[[0.5,0.5]],"radius":0.1,"blend":true}])")},
                      {"canvas_w", num(1)},
                      {"canvas_h", num(1)}},
                     in_only(in));
    EXPECT_EQ(blend.width, 1u);
}

TEST(BrushMask, Errors) {
    auto bad = run_op("tervix.brush_mask", {{"strokes", text("[1]")}}, in_only(kGrey));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().detail.starts_with("bad stroke JSON: ")) << bad.error().detail;
    auto sized = run_op(
        "tervix.brush_mask",
        {{"base.regions", text(kLeftBox)}, {"base.canvas_w", num(10)}, {"base.canvas_h", num(10)}},
        in_only(kGrey));
    ASSERT_FALSE(sized);
    EXPECT_EQ(sized.error().kind, EngineError::Kind::MismatchedDimensions);
}

TEST(BrushMask, BaseNodeAndHalo) {
    const graph::Node n = bare_node("tervix.brush_mask", {{"base.regions", text(kLeftBox)},
                                                          {"base.frame_w", num(5)},
                                                          {"frame_w", num(9)},
                                                          {"roi_x", num(0.1)},
                                                          {"strokes", text("[]")}});
    const auto base = ops::base_selection_node(n);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->type_id, "tervix.selection_mask");
    EXPECT_EQ(base->params.size(), 3u);
    EXPECT_EQ(*base->params.at("frame_w").as_number(), 9.0);
    EXPECT_TRUE(base->params.contains("roi_x"));
    EXPECT_FALSE(
        ops::base_selection_node(bare_node("tervix.brush_mask", {{"strokes", text("[]")}})));
    EXPECT_EQ(ops::brush_mask_halo(bare_node("tervix.brush_mask", {}), 4000, 3000), 0u);
    EXPECT_EQ(
        ops::brush_mask_halo(bare_node("tervix.brush_mask", {{"base.grow", num(0.1)}}), 4000, 3000),
        18u + 1u);
    EXPECT_FALSE(ops::brush_mask_halo(
        bare_node("tervix.brush_mask",
                  {{"strokes", text(R"([{"points":[[0.5,0.5]],"radius":0.1,"blend":true}])")}}),
        4000, 3000));
}

// ---- smart and matte masks, inpaint ----

TEST(SmartMask, ThresholdExpandAndFeather) {
    const SharedImage in = solid(100, 80, {0, 0, 0, 1});
    const SharedImage faint = solid(10, 8, {0.06f, 0, 0, 1});
    // threshold 0 uses t = 0.05: 0.06 is just above it.
    const MaskPlane low =
        mask_from_op("tervix.smart_mask", {{"threshold", num(0)}}, with_raster(in, faint));
    EXPECT_NEAR(mask_at(low, 5, 5), 0.5f + 0.15f, 0.01f);
    const MaskPlane high =
        mask_from_op("tervix.smart_mask", {{"threshold", num(100)}}, with_raster(in, faint));
    EXPECT_EQ(mask_at(high, 5, 5), 0.0f);
    // expand grows the half raster, a negative expand shrinks it.
    const SharedImage half = half_raster(100, 80);
    const MaskPlane base = mask_from_op("tervix.smart_mask", {}, with_raster(in, half));
    const MaskPlane grown =
        mask_from_op("tervix.smart_mask", {{"expand", num(50)}}, with_raster(in, half));
    const MaskPlane shrunk =
        mask_from_op("tervix.smart_mask", {{"expand", num(-50)}}, with_raster(in, half));
    EXPECT_EQ(mask_at(base, 52, 40), 0.0f);
    EXPECT_GT(mask_at(grown, 52, 40), 0.5f);
    EXPECT_LT(mask_at(shrunk, 47, 40), 0.5f);
    const MaskPlane feathered =
        mask_from_op("tervix.smart_mask", {{"feather", num(20)}}, with_raster(in, half));
    EXPECT_GT(mask_at(feathered, 50, 40), 0.0f);
    EXPECT_LT(mask_at(feathered, 49, 40), 1.0f);
    // Without a raster, invert selects everything whatever the regions drew.
    const MaskPlane inv = mask_from_op(
        "tervix.smart_mask", {{"invert", flag(true)}, {"regions", text(kLeftBox)}}, in_only(in));
    for (float v : inv.data) ASSERT_EQ(v, 1.0f);
}

TEST(SmartMask, PixelRadii) {
    EXPECT_EQ(
        ops::matte_expand_px(bare_node("tervix.smart_mask", {{"expand", num(100)}}), 1000, 800),
        64u);
    EXPECT_EQ(
        ops::matte_expand_px(bare_node("tervix.smart_mask", {{"expand", num(-100)}}), 1000, 800),
        64u);
    EXPECT_EQ(
        ops::matte_feather_px(bare_node("tervix.smart_mask", {{"feather", num(0.1)}}), 200, 100),
        1u);
    EXPECT_EQ(
        ops::matte_feather_px(bare_node("tervix.matte_mask", {{"feather", num(500)}}), 200, 100),
        6u);
}

TEST(MatteMask, PlacementRegionsAndInvert) {
    const SharedImage in = solid(40, 30, {0, 0, 0, 1});
    const MaskPlane placed =
        mask_from_op("tervix.matte_mask", {}, with_raster(in, half_raster(4, 3)));
    EXPECT_EQ(mask_at(placed, 2, 10), 1.0f);
    EXPECT_EQ(mask_at(placed, 38, 10), 0.0f);
    const MaskPlane inv = mask_from_op(
        "tervix.matte_mask", {{"invert", flag(true)}, {"regions", text(kLeftBox)}}, in_only(in));
    EXPECT_EQ(mask_at(inv, 5, 5), 0.0f);
    EXPECT_EQ(mask_at(inv, 35, 5), 1.0f);
    auto bad = run_op("tervix.matte_mask", {{"regions", text("x")}}, in_only(in));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().param, "regions");
}

TEST(Inpaint, HoleAndRasterPlacement) {
    const SharedImage in = solid(40, 30, {0.1f, 0.1f, 0.1f, 1});
    const SharedImage fill = solid(40, 30, {0.9f, 0.8f, 0.7f, 1});
    const auto image_of = [](const OpResult& r) -> SharedImage {
        if (!r) return nullptr;
        const SharedImage* i = as_image(*r);
        return i ? *i : nullptr;
    };
    // No hole: "in" itself. A layer hole with a frame-sized raster: the raster itself.
    EXPECT_EQ(image_of(run_op("tervix.inpaint", {}, with_raster(in, fill))), in);
    EXPECT_EQ(image_of(run_op("tervix.inpaint", {{"hole", text("layer")}}, with_raster(in, fill))),
              fill);
    GatheredInputs wired = with_raster(in, fill);
    wired.push_back({"mask", mask_value(solid_mask(40, 30, 1.0f))});
    EXPECT_EQ(image_of(run_op("tervix.inpaint", {}, wired)), fill);
    // Another size is resampled onto the frame.
    const SharedImage small = solid(4, 3, {0.5f, 0.5f, 0.5f, 1});
    const SharedImage resized =
        image_of(run_op("tervix.inpaint", {{"hole", text("layer")}}, with_raster(in, small)));
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 40u);
    EXPECT_FLOAT_EQ(resized->row(29)[4 * 39], 0.5f);
    // In a band of a frame-sized raster: that band's rows.
    RgbaImage rows = RgbaImage::create(40, 30);
    for (std::uint64_t y = 0; y < 30; ++y) rows.row(y)[0] = static_cast<float>(y);
    const SharedImage tall = std::make_shared<const RgbaImage>(std::move(rows));
    BandFrame band;
    band.width = 40;
    band.height = 30;
    band.row_offset = 12;
    band.rows = 5;
    const BandFrameGuard guard(band);
    const SharedImage cut = image_of(run_op("tervix.inpaint", {{"hole", text("layer")}},
                                            with_raster(solid(40, 5, {0, 0, 0, 1}), tall)));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->height, 5u);
    EXPECT_EQ(cut->row(0)[0], 12.0f);
}

// ---- banded renders with a planted raster ----

// A synthetic raster of another size than the frame: a soft diagonal in red, colours in G, B.
SharedImage synthetic_raster(std::uint64_t w, std::uint64_t h) {
    RgbaImage r = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float* p = r.row(y) + 4 * x;
            const float d = (static_cast<float>(x) / w - static_cast<float>(y) / h) * 3.0f + 0.5f;
            p[0] = std::clamp(d, 0.0f, 1.0f);
            p[1] = static_cast<float>(x % 7) / 7.0f;
            p[2] = static_cast<float>(y % 5) / 5.0f;
            p[3] = 1.0f;
        }
    return std::make_shared<const RgbaImage>(std::move(r));
}

struct PlantedCase {
    const char* name;
    std::string_view type;
    graph::ParamMap params;
    std::uint64_t raster_w;
    std::uint64_t raster_h;
};

TEST(PlantedRasters, BandedEqualsFullFrame) {
    constexpr std::uint64_t kW = 160, kH = 123;
    const std::vector<PlantedCase> cases = {
        {"smart", "tervix.smart_mask",
         params_of({{"threshold", 40}, {"expand", 30}, {"feather", 10}}), 41, 29},
        {"smart shrinking", "tervix.smart_mask", params_of({{"expand", -20}, {"invert", 1}}), 200,
         150},
        {"matte", "tervix.matte_mask", params_of({{"feather", 15}}), 37, 53},
        {"inpaint resampled", "tervix.inpaint",
         graph::ParamMap{{"hole", graph::ParamValue::Text("layer")}}, 50, 40},
        {"inpaint of the frame's size", "tervix.inpaint",
         graph::ParamMap{{"hole", graph::ParamValue::Text("layer")}}, kW, kH},
        {"selection matte", "tervix.selection_mask",
         params_of({{"matte_contrast", 40}, {"grow", 0.02}, {"feather", 0.03}}), 61, 47},
        {"baked selection", "tervix.selection_mask",
         with_text(params_of({{"feather", 0.02}}), "matte_id", "baked:one"), 90, 70},
        {"baked brush", "tervix.brush_mask",
         with_text(with_text({}, "matte_id", "baked:two"), "strokes",
                   R"([{"points":[[0.2,0.3],[0.7,0.6]],"radius":0.05,"hardness":0.5}])"),
         45, 80},
    };
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.name);
        graph::Graph g;
        add_after(g, node_of("tervix.image_source", "src"), "");
        graph::ParamMap params = c.params;
        params.insert_or_assign(
            "regions",
            graph::ParamValue::Text(
                R"([{"kind":"marquee","x0":0.1,"y0":0.6,"x1":0.4,"y1":0.9,"op":"subtract"}])"));
        add_after(g, node_of(c.type, "op", params), "src");
        SourceTable sources;
        sources["src"] = RegisteredSource{synthetic_image(kW, kH), 1, false};
        sources["op"] = RegisteredSource{synthetic_raster(c.raster_w, c.raster_h), 2, false};
        Executor ex;
        auto full = render_graph(ex, g, "op", sources);
        ASSERT_TRUE(full) << full.error().message();
        for (std::uint64_t rows : {1u, 7u, 32u, 50u}) {
            BandCollector collector;
            const std::vector<std::string> outputs{"op"};
            auto report = render_banded(g, outputs, sources, rows, collector.sink());
            ASSERT_TRUE(report) << report.error().message();
            // The operation reads its band's rows of the raster: it is banded, not whole.
            EXPECT_EQ(report->whole_nodes, std::vector<std::string>{}) << "bands of " << rows;
            EXPECT_TRUE(same_pixels(full->value, collector.value(0))) << "bands of " << rows;
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
