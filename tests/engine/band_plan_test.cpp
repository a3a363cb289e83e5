// The band plan: order, sizes, roles, band wires, carried nodes and wide blurs.
#include "engine/band_plan.h"

#include <gtest/gtest.h>

#include "banded_fixtures.h"

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

// A graph with its sources; streamed ones are registered while planning.
struct PlanGraph : SourcedGraph {
    // The streamed sources are registered only until this call returns. A test can therefore
    // change the graph or its sources and plan again, and an earlier plan does not follow such
    // changes.
    std::expected<BandPlan, EngineError> plan(std::vector<std::string> outputs,
                                              const TextMap<NodeDims>& fixed = {},
                                              const NodeIdSet& full = {}) {
        BandSourcesGuard registered(streamed);
        return plan_bands(graph, outputs, sources, fixed, full);
    }
};

// The plan keeps its per-node data in parallel lists that share the index given by find. The
// lookup is dereferenced unchecked, so the id must be part of the plan.
BandRole role_of(const BandPlan& plan, std::string_view id) {
    return plan.roles[*plan.find(id)];
}
NodeDims dims_of(const BandPlan& plan, std::string_view id) {
    return plan.dims[*plan.find(id)];
}
// Comparing a role with this constant also checks that it asks for no rows of context, which a
// comparison of the kind alone would not.
constexpr BandRole kFull{BandRoleKind::Full};

TEST(BandPlan, ASourceOutputIsStreamedWholeOrMissing) {
    PlanGraph g;
    g.streamed_source("s", 400, 300);
    auto plan = g.plan({"s"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->order, std::vector<std::string>{"s"});
    EXPECT_EQ(role_of(*plan, "s").kind, BandRoleKind::Source);
    EXPECT_EQ(dims_of(*plan, "s"), (NodeDims{400, 300, 4}));

    // With the streamed reader gone, the same name is answered by a raster already in memory,
    // which has the whole-frame role and brings its own size.
    g.streamed.clear();
    g.sources["s"] = RegisteredSource{synthetic_image(40, 30), 1, false};
    plan = g.plan({"s"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "s"), kFull);
    EXPECT_EQ(dims_of(*plan, "s"), (NodeDims{40, 30, 4}));

    // With neither a reader nor a raster the plan fails, and the message names the source node.
    g.sources.clear();
    plan = g.plan({"s"});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "no source image registered for source node 's'");
}

TEST(BandPlan, OrderPutsInputsFirstAndFollowsExportLayerPorts) {
    PlanGraph g;
    g.image_source("src", 40, 30);
    add_after(g.graph, node_of("tervix.exposure", "a"), "src");
    add_after(g.graph, node_of("tervix.luminance_extract", "l"), "src");
    // This wire makes l an input of a, so l has to come before a in the order although it was
    // added to the graph later.
    ASSERT_TRUE(g.graph.connect("l", "out", "a", "mask"));
    add_after(g.graph, node_of("tervix.export_layer", "x"), "a", "image");
    // The output node is added unwired and joined by hand, because the export layer gives its
    // result on a port named "image" and not "out".
    add_after(g.graph, node_of("tervix.output", "o"), "");
    ASSERT_TRUE(g.graph.connect("x", "image", "o", "in"));
    auto plan = g.plan({"o"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->order, (std::vector<std::string>{"src", "l", "a", "x", "o"}));
    EXPECT_EQ(dims_of(*plan, "l"), (NodeDims{40, 30, 1}));
    EXPECT_EQ(dims_of(*plan, "o"), (NodeDims{40, 30, 4}));
    EXPECT_EQ(role_of(*plan, "a"), halo_role(0));
    // Input edges hold the port name and the index of the node feeding it. The image is edge 0 and
    // the mask edge 1.
    ASSERT_EQ(plan->inputs[*plan->find("a")].size(), 2u);
    EXPECT_EQ(plan->inputs[*plan->find("a")][1], (InputEdge{"mask", *plan->find("l")}));

    // An unknown output id is an error, not an empty plan.
    auto missing = g.plan({"nobody"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "node 'nobody' not found in graph");
}

// Without an input there is no size to take over, so the plan falls back to one pixel of four
// channels. The node is accepted, unlike the exposure in the next test, whose input is required.
TEST(BandPlan, NodesWithoutALinkedInputRenderWholeAtOnePixel) {
    PlanGraph g;
    add_after(g.graph, node_of("tervix.morphology", "m"), "");
    auto plan = g.plan({"m"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "m"), kFull);
    EXPECT_EQ(dims_of(*plan, "m"), (NodeDims{1, 1, 4}));
}

TEST(BandPlan, AnUnconnectedRequiredInputFailsEvenWhenDisabled) {
    PlanGraph g;
    graph::Node n = node_of("tervix.exposure", "e");
    // Switching the node off does not excuse the missing wire: the plan is refused just the same.
    n.enabled = false;
    add_after(g.graph, std::move(n), "");
    auto plan = g.plan({"e"});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), "required input 'in' on node 'e' is not connected");
}

TEST(BandPlan, ASmallerLayerIsPlacedOnTheBandedBaseAndReadWhole) {
    PlanGraph g;
    g.streamed_source("base", 4000, 3000);
    // The layer is half the base in both directions, so it is placed at its own size and the
    // result keeps the 4000 by 3000 of the base.
    g.streamed_source("layer", 2000, 1500);
    add_after(g.graph, node_of("tervix.blend", "b"), "base", "base");
    ASSERT_TRUE(g.graph.connect("layer", "out", "b", "blend"));
    auto plan = g.plan({"b"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "b").kind, BandRoleKind::PlacedBlend);
    EXPECT_EQ(role_of(*plan, "base").kind, BandRoleKind::Source);
    // The role follows what the reader needs: this source is streamed like the base, yet it counts
    // as a whole frame because the blend wants it complete.
    EXPECT_EQ(role_of(*plan, "layer"), kFull);  // read whole for the blend
    EXPECT_EQ(dims_of(*plan, "b"), (NodeDims{4000, 3000, 4}));

    // A layer that must be warped renders the blend whole.
    for (auto& [name, value] : params_of({{"warp_bw", 0.5}, {"warp_bh", 0.5}, {"warp_x1", 0.7}}))
        g.graph.node_mut("b")->params.insert_or_assign(name, value);
    plan = g.plan({"b"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "b"), kFull);
}

TEST(BandPlan, AQuarterTurnedCropReadsAWholeInput) {
    PlanGraph g;
    g.streamed_source("src", 400, 300);
    add_after(g.graph, node_of("tervix.exposure", "e"), "src");
    // After a quarter turn an output row is a column of the input, so even a narrow band touches
    // every input row. That is why e has to be whole, and why 400 by 300 becomes 300 by 400.
    add_after(g.graph, node_of("tervix.crop_rotate", "c", params_of({{"turn", 1}})), "e");
    auto plan = g.plan({"c"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "c").kind, BandRoleKind::Crop);
    EXPECT_EQ(role_of(*plan, "e"), kFull);
    // Only the direct input of the crop is held whole. Exposure can still fill its frame from rows
    // of the source.
    EXPECT_EQ(role_of(*plan, "src").kind, BandRoleKind::Source);
    EXPECT_EQ(dims_of(*plan, "c"), (NodeDims{300, 400, 4}));
    ASSERT_TRUE(plan->crops[*plan->find("c")]);
    EXPECT_EQ(plan->crops[*plan->find("c")]->turns, 1u);
}

TEST(BandPlan, AWarpOfAStreamedSourceReadsThatSourceWhole) {
    PlanGraph g;
    g.streamed_source("src", 400, 300);
    add_after(g.graph, node_of("tervix.transform", "t"), "src");
    auto plan = g.plan({"t"});
    ASSERT_TRUE(plan);
    // The warp itself still runs in bands. It is its input that must be complete, since an output
    // row may draw on input rows far away.
    EXPECT_EQ(role_of(*plan, "t").kind, BandRoleKind::WarpOfFull);
    EXPECT_EQ(role_of(*plan, "src"), kFull);

    // With a mask weight below 1 the warp takes its own rows of context (none: whole).
    g.graph.node_mut("t")->params.insert_or_assign("mask_weight", ParamValue::Number(0.5));
    plan = g.plan({"t"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "t"), kFull);
    // The two roles have changed places: the warp is now whole, and the source goes back to being
    // read by rows.
    EXPECT_EQ(role_of(*plan, "src").kind, BandRoleKind::Source);
}

TEST(BandPlan, FixedSizesAndTheFullFrameSetOverrideRoles) {
    PlanGraph g;
    g.streamed_source("src", 400, 300);
    add_after(g.graph, node_of("tervix.exposure", "e"), "src");
    add_after(g.graph, node_of("tervix.levels", "l"), "e");
    // The fixed size alone makes e whole, as it is not in the full-frame set, while l is whole
    // because the set names it. l takes its 20 by 10 from the fixed size of e, not from the 400 by
    // 300 source.
    auto plan = g.plan({"l"}, {{"e", NodeDims{20, 10, 4}}}, {"l"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "e"), kFull);
    EXPECT_EQ(dims_of(*plan, "e"), (NodeDims{20, 10, 4}));
    EXPECT_EQ(role_of(*plan, "l"), kFull);
    EXPECT_EQ(dims_of(*plan, "l"), (NodeDims{20, 10, 4}));
}

TEST(BandPlan, ADepthWireIntoDofIsASideInputListedAsADepthLink) {
    PlanGraph g;
    g.streamed_source("src", 400, 300);
    add_after(g.graph, node_of("tervix.depth_map", "d"), "src");
    add_after(g.graph, node_of("tervix.dof", "f", params_of({{"aperture", 40}})), "src");
    // The wire joins two ports that are both called "depth", hence the repeated name in the link
    // checked below.
    ASSERT_TRUE(g.graph.connect("d", "depth", "f", "depth"));
    auto plan = g.plan({"f"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "f"), kFull);
    const auto& links = plan->depth_links[*plan->find("f")];
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], (DepthLink{"depth", "d", "depth"}));
    // As d has no place in the plan, whoever renders f has to get the depth plane through the
    // listed link.
    EXPECT_FALSE(plan->find("d"));  // the depth wire is not followed
}

TEST(BandPlan, RegisteredSidePlanesRenderTheirReadersWhole) {
    PlanGraph g;
    g.streamed_source("src", 400, 300);
    add_after(g.graph, node_of("tervix.black_white", "bw"), "src");
    auto plan = g.plan({"bw"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "bw").kind, BandRoleKind::Halo);
    EXPECT_TRUE(plan->carried[*plan->find("bw")]);
    // The raster is registered under the id of the node that reads it, in the same table as the
    // source images.
    g.sources["bw"] = RegisteredSource{synthetic_image(4, 4), 3, false};  // a planted raster
    plan = g.plan({"bw"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "bw"), kFull);
}

// The masks, the inpaint and the model denoise read their band's rows of a planted raster: a
// registered one leaves them banded.
TEST(BandPlan, PlantedRastersReadByRowsKeepTheirReadersBanded) {
    for (std::string_view type : {"tervix.selection_mask", "tervix.smart_mask", "tervix.matte_mask",
                                  "tervix.inpaint", "tervix.model_denoise"}) {
        // A fresh graph for each type keeps one type's raster and node out of the next plan.
        PlanGraph g;
        g.streamed_source("src", 400, 300);
        add_after(g.graph, node_of(type, "op"), "src");
        g.sources["op"] = RegisteredSource{synthetic_image(4, 4), 3, false};
        auto plan = g.plan({"op"});
        ASSERT_TRUE(plan) << type;
        // Only the kind is compared, because the rows of context are not what this test is about.
        EXPECT_EQ(role_of(*plan, "op").kind, BandRoleKind::Halo) << type;
    }
}

TEST(BandPlan, CarriedNodesWideBlursAndContextCappedAtTheHeight) {
    PlanGraph g;
    // The frame is only 100 rows high so that the cap on context shows.
    g.streamed_source("src", 4000, 100);
    add_after(g.graph, node_of("tervix.tone_eq", "t"), "src");
    add_after(g.graph, node_of("tervix.blur", "wide", params_of({{"radius", 60}})), "t");
    add_after(g.graph, node_of("tervix.blur", "narrow", params_of({{"radius", 5}})), "wide");
    add_after(g.graph, node_of("tervix.fx_glow", "glow", params_of({{"size", 2}})), "narrow");
    add_after(g.graph, node_of("tervix.blur", "huge", params_of({{"radius", 1000}})), "glow");
    auto plan = g.plan({"huge"});
    ASSERT_TRUE(plan);
    // Turns an id into the index shared by the plan's lists.
    const auto at = [&](std::string_view id) { return *plan->find(id); };
    EXPECT_TRUE(plan->carried[at("t")]);
    EXPECT_FALSE(plan->carried[at("wide")]);
    EXPECT_TRUE(plan->wide_blurs[at("wide")]);     // K = 10 fits 100 rows
    EXPECT_FALSE(plan->wide_blurs[at("narrow")]);  // no wide radius: no prepass bytes
    EXPECT_TRUE(plan->wide_blurs[at("glow")]);     // layer styles always run their prepass
    // A wide blur asks for far fewer rows than its radius: 60 needs 11, one more than the K of 10
    // noted above.
    EXPECT_EQ(role_of(*plan, "wide"), halo_role(11));
    EXPECT_EQ(role_of(*plan, "huge"), halo_role(100));  // 2500 rows of context, capped at 100
}

// The smoothings of the tone and detail equalisers keep what they read above a band in their
// running sums: banded, they read rows below the band alone. A region computed afresh still
// reads rows on both sides, and so does a blur in a band.
TEST(BandPlan, SmoothingsThatKeepTheirRowsReadNoContextAbove) {
    PlanGraph g;
    g.streamed_source("src", 3000, 2000);
    add_after(g.graph, node_of("tervix.tone_eq", "t", params_of({{"smoothing", 50}})), "src");
    add_after(g.graph, node_of("tervix.detail_eq", "d", params_of({{"medium", 10}})), "t");
    add_after(g.graph, node_of("tervix.blur", "b", params_of({{"radius", 5}})), "d");
    auto plan = g.plan({"b"});
    ASSERT_TRUE(plan) << plan.error().message();
    for (const std::string_view id : {"t", "d"}) {
        const graph::Node& node = *g.graph.node(id);
        // Asks the operation itself what a region computed afresh needs, for comparison with the
        // role in the plan, which keeps the rows below and drops those above to 0.
        const auto context = op_band_requirement(node, 3000, 2000);
        ASSERT_TRUE(context) << id;
        // Without this check a node that needed no context would pass the comparison below and
        // prove nothing.
        EXPECT_GT(context->above, 0u) << id;
        EXPECT_EQ(context->above, context->below) << id;
        EXPECT_EQ(role_of(*plan, id), (BandRole{BandRoleKind::Halo, 0, context->below})) << id;
    }
    const auto blur = op_band_requirement(*g.graph.node("b"), 3000, 2000);
    ASSERT_TRUE(blur);
    ASSERT_GT(blur->above, 0u);
    // The blur keeps the same number of rows above and below, as it has no running sums to stand
    // in for those above.
    EXPECT_EQ(role_of(*plan, "b"), halo_role(blur->above));
}

TEST(BandPlan, DisabledNodesBandWithoutContext) {
    PlanGraph g;
    g.streamed_source("src", 400, 300);
    add_after(g.graph, node_of("tervix.luminance_extract", "l"), "src");
    graph::Node off = node_of("tervix.distance_field", "d");
    // A disabled distance field needs no rows around its band and takes the one-channel size of l.
    // Once enabled it has to see the whole frame, as the second plan shows.
    off.enabled = false;
    add_after(g.graph, std::move(off), "l");
    auto plan = g.plan({"d"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "d"), halo_role(0));
    EXPECT_EQ(dims_of(*plan, "d"), (NodeDims{400, 300, 1}));
    g.graph.node_mut("d")->enabled = true;
    plan = g.plan({"d"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(role_of(*plan, "d"), kFull);
}

TEST(BandPlan, BandedPlanAnswersTheOutputsSize) {
    PlanGraph g;
    g.image_source("src", 40, 30);
    add_after(g.graph, node_of("tervix.crop_rotate", "c", params_of({{"crop_w", 0.5}})), "src");
    // Called directly and not through the helper, so no streamed source is registered and the
    // source has to be a raster. Half the crop width turns 40 into 20 and leaves the 30 rows
    // alone.
    auto dims = banded_plan(g.graph, "c", g.sources);
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, (NodeDims{20, 30, 4}));
}

TEST(SliceValueRows, SharesExactRowsAndCopiesOthers) {
    const NodeValue v = make_image_value(RgbaImage::filled(3, 5, {1, 2, 3, 4}));
    // The value holds rows 10 to 15, end excluded. Asking for exactly these shares the buffer,
    // while rows 12 to 14 are copied into a new one two rows high.
    auto same = slice_value_rows(v, 10, 10, 15);
    ASSERT_TRUE(same);
    EXPECT_EQ(value_buffer(*same), value_buffer(v));
    auto part = slice_value_rows(v, 10, 12, 14);
    ASSERT_TRUE(part);
    EXPECT_NE(value_buffer(*part), value_buffer(v));
    EXPECT_EQ(value_height(*part), 2u);
    EXPECT_EQ(value_width(*part), 3u);
    // Row 9 lies before the first row held, and an end of 16 is one past the last. Both get an
    // empty answer, not a shortened slice.
    EXPECT_FALSE(slice_value_rows(v, 10, 9, 12));
    EXPECT_FALSE(slice_value_rows(v, 10, 12, 16));

    MaskPlane m = MaskPlane::create(2, 3);
    // In a mask two values wide, element 4 is the first value of row 2, so it must come out as
    // element 0 of the slice.
    m.data[4] = 7.0f;
    auto mask_rows = slice_value_rows(make_mask_value(std::move(m)), 0, 2, 3);
    ASSERT_TRUE(mask_rows && as_mask(*mask_rows));
    EXPECT_EQ((*as_mask(*mask_rows))->data[0], 7.0f);
}

}  // namespace
}  // namespace tervix::engine::test
