// The engine graph built from UI graphs: node types, carried and implicit parameters, mapped and
// dropped wires, fed image inputs, refusals, the warp-mask splice and the UI's own graph files.
#include "app/lib/graph/engine_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "app/lib/graph/graph_arg.h"
#include "base/fs.h"
#include "graph/param.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::registry;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// Builds engine graphs from small hand-made UI graphs and compares what comes out as plain text.
// Most tests go through one helper that builds with the shared test registry; when a build fails
// it records the error without stopping the test and hands back a graph named "failed". Wires and
// parameters are then flattened to strings, so an expectation is one literal. The refusal test and
// the last one call the builder directly, as they look at the result before unwrapping it. The
// range and warp tests share two fixtures that they patch by position, so the order of nodes and
// connections inside those fixtures matters.
graph::Graph built(const UiGraphWire& ui) {
    auto graph = build_engine_graph(ui, registry());
    EXPECT_TRUE(graph) << (graph ? "" : graph.error());
    return graph ? std::move(*graph) : graph::Graph("failed");
}

// Writes a wire as "a.out>c.in", sorts the texts and joins them with single spaces. Sorting makes
// the expected literals independent of the order in which the builder adds wires, so a literal has
// to list its wires in text order. Comparing the whole string also catches a wire too many, not
// just a missing one. A graph without wires gives an empty string.
std::string wire_set(const graph::Graph& graph) {
    std::vector<std::string> wires;
    for (const graph::Wire& w : graph.wires()) {
        wires.push_back(w.from_node + "." + w.from_port + ">" + w.to_node + "." + w.to_port);
    }
    std::ranges::sort(wires);
    std::string out;
    for (const auto& w : wires) out += (out.empty() ? "" : " ") + w;
    return out;
}

// A parameter of a built node as JSON ("absent" when it has none).
std::string param(const graph::Graph& graph, std::string_view node, std::string_view key) {
    const graph::Node* n = graph.node(node);
    // A wrong node id answers "no node" and not "absent", so a check that a parameter is missing
    // cannot pass because of a mistyped id.
    if (n == nullptr) return "no node";
    auto it = n->params.find(key);
    if (it == n->params.end()) return "absent";
    // The single entry goes through the engine's own JSON writer with its name, so the text shows
    // the kind of value as well: a flag reads {"mask_off":true}, a number {"luma_low":0.2} and a
    // text is quoted.
    return graph::params_json(graph::ParamMap{{it->first, it->second}});
}

// With no nodes there is nothing to feed or splice, yet the build must still succeed and carry the
// UI graph's name over.
TEST(EngineGraph, AnEmptyGraphKeepsItsName) {
    const graph::Graph graph = built(ui_graph({}, {}, "img_1_ui"));
    EXPECT_EQ(graph.name(), "img_1_ui");
    EXPECT_TRUE(graph.nodes().empty());
}

// The error texts are compared in full, so rewording a message in the builder or in the parameter
// checks means changing this table too.
TEST(EngineGraph, RefusalsEndTheBuildWithTheirText) {
    struct Case {
        UiGraphWire graph;
        const char* error;
    };
    // The second case shows that an id counts as taken even when the two nodes differ in type. In
    // the last case base_selection is JSON inside a JSON text: its inner "regions" is the number
    // 1, and the refusal names that inner parameter plainly, without the "base." prefix it carries
    // on a built node.
    const Case cases[] = {
        {ui_graph({ui_node("a", "tervix.nope")}), "unknown node type 'tervix.nope'"},
        {ui_graph({ui_node("a", "tervix.exposure"), ui_node("a", "tervix.curves")}),
         "node 'a' already exists"},
        {ui_graph({ui_node("c", "tervix.curves", R"({"points":3})")}),
         "parameter 'points' expects a text value"},
        {ui_graph({ui_node("b", "tervix.brush_mask", R"({"base_selection":"{\"regions\":1}"})")}),
         "parameter 'regions' expects a text value"},
    };
    for (const Case& c : cases) {
        auto graph = build_engine_graph(c.graph, registry());
        ASSERT_FALSE(graph) << c.error;
        EXPECT_EQ(graph.error(), c.error);
    }
}

TEST(EngineGraph, SubstitutedTypesBuildAsTheirEngineTypes) {
    // The qualifier is disabled and has one parameter that its engine type knows and one that it
    // does not. The group is there to become an image source, next to a real one that sorts after
    // it.
    const graph::Graph graph =
        built(ui_graph({ui_node("q", "tervix.qualifier", R"({"luma_low":0.2,"mode":"x"})", false),
                        ui_node("a_group", "tervix.group"), ui_node("z_src", "tervix.image_source"),
                        ui_node("exp", "tervix.exposure")}));
    EXPECT_EQ(graph.node("q")->type_id, "tervix.range_mask");
    EXPECT_FALSE(graph.node("q")->enabled);
    EXPECT_EQ(param(graph, "q", "luma_low"), R"({"luma_low":0.2})");
    // The UI node gave no luma_high, so the 1 is filled in by the build. The unknown "mode" below
    // is dropped without refusing the graph.
    EXPECT_EQ(param(graph, "q", "luma_high"), R"({"luma_high":1})");
    EXPECT_EQ(param(graph, "q", "mode"), "absent");
    EXPECT_EQ(graph.node("a_group")->type_id, "tervix.image_source");
    // The group sorts first, so it feeds the unfed image inputs.
    EXPECT_EQ(wire_set(graph), "a_group.out>exp.in a_group.out>q.in");
}

// The port name on a UI wire has no fixed meaning of its own; the type that receives the wire
// decides. "fg" ends at fg on a merge, at blend on a blend, at reference on to_scene and at guide
// on a guided filter. Several UI names may lead to one engine port, as "in2" and "fg" do here.
TEST(EngineGraph, PortsAreMappedByTheReceivingUiType) {
    struct Case {
        const char* type;
        const char* ui_port;
        const char* engine_port;
    };
    const Case cases[] = {
        {"tervix.merge", "in", "base"},
        {"tervix.merge", "in2", "fg"},
        {"tervix.merge", "fg", "fg"},
        {"tervix.blend", "in", "base"},
        {"tervix.blend", "in2", "blend"},
        {"tervix.blend", "fg", "blend"},
        {"tervix.to_scene", "fg", "reference"},
        {"tervix.to_scene", "in2", "reference"},
        {"tervix.guided_filter", "fg", "guide"},
        {"tervix.guided_filter", "in2", "guide"},
        {"tervix.luma_chroma_join", "in2", "chroma"},
        {"tervix.luma_chroma_join", "fg", "chroma"},
        {"tervix.export_layer", "in", "image"},
        {"tervix.exposure", "in", "in"},
    };
    // The graph holds no image source, so nothing is fed implicitly and the mapped wire must be
    // the whole wire set.
    for (const Case& c : cases) {
        const graph::Graph graph =
            built(ui_graph({ui_node("a", "tervix.exposure"), ui_node("b", c.type)},
                           {ui_wire("a", "b", c.ui_port)}));
        EXPECT_EQ(wire_set(graph), std::string("a.out>b.") + c.engine_port) << c.type;
    }
    // These receivers are wired from a morphology node instead of an exposure, because the ports
    // under test take masks. Note that "mask" lands on x, target or field, depending on the
    // receiver, and that invert_mask takes its "in" at mask.
    const Case mask_cases[] = {
        {"tervix.channel_join", "in", "r"},
        {"tervix.channel_join", "in2", "g"},
        {"tervix.channel_join", "fg", "g"},
        {"tervix.channel_join", "in3", "b"},
        {"tervix.displacement_map", "mask", "x"},
        {"tervix.displacement_map", "alpha", "y"},
        {"tervix.guided_filter_mask", "mask", "target"},
        {"tervix.edge_field", "mask", "field"},
        {"tervix.invert_mask", "in", "mask"},
    };
    for (const Case& c : mask_cases) {
        const graph::Graph graph =
            built(ui_graph({ui_node("m", "tervix.morphology"), ui_node("b", c.type)},
                           {ui_wire("m", "b", c.ui_port)}));
        EXPECT_EQ(wire_set(graph), std::string("m.out>b.") + c.engine_port) << c.type;
    }
}

// Wires are judged in the order listed. a>c takes the input of c, so b>c comes too late. The next
// three fail on an unknown node, on a node wired to itself and on an unknown output port. c>a
// would close a loop with a>c. c>b is kept, and it forms no loop precisely because b>c was dropped
// before it.
TEST(EngineGraph, RefusedWiresAreDroppedAndTheFirstWireIntoAnInputWins) {
    const graph::Graph graph = built(
        ui_graph({ui_node("a", "tervix.exposure"), ui_node("b", "tervix.exposure"),
                  ui_node("c", "tervix.curves")},
                 {ui_wire("a", "c"), ui_wire("b", "c"), ui_wire("a", "missing"), ui_wire("c", "c"),
                  ui_wire("a", "nope", "c", "in"), ui_wire("c", "a"), ui_wire("c", "b")}));
    EXPECT_EQ(wire_set(graph), "a.out>c.in c.out>b.in");
}

TEST(EngineGraph, EmptyBrushMasksAreNotWiredIntoMasks) {
    struct Case {
        const char* params;
        const char* receiver;
        bool wired;
    };
    // What counts as empty is narrow. Blanks around "[]" are ignored, but "[ ]" with a blank
    // inside is taken as strokes. A matte id or a switched-on invert or base_invert makes a brush
    // without strokes worth wiring; an empty source, the text "yes" for invert or a depth_on of 0
    // does not. The last row shows that the receiver matters as well: a blend keeps its wire from
    // an empty brush.
    const Case cases[] = {
        {R"({})", "tervix.exposure", false},
        {R"({"strokes":" [] "})", "tervix.exposure", false},
        {R"({"strokes":"[ ]"})", "tervix.exposure", true},
        {R"({"strokes":"[]","matte_id":"baked:1"})", "tervix.exposure", true},
        {R"({"strokes":"[]","source":""})", "tervix.exposure", false},
        {R"({"strokes":"[]","invert":1})", "tervix.exposure", true},
        {R"({"strokes":"[]","invert":"yes","depth_on":0})", "tervix.exposure", false},
        {R"({"strokes":"[]","base_invert":true})", "tervix.exposure", true},
        {R"({})", "tervix.blend", true},
    };
    for (const Case& c : cases) {
        const graph::Graph graph = built(
            ui_graph({ui_node("brush", "tervix.brush_mask", c.params), ui_node("r", c.receiver)},
                     {ui_wire("brush", "r", "mask")}));
        // A dropped mask leaves the input without a wire, which wire_into reports as null. The
        // build itself still succeeds.
        EXPECT_EQ(graph.wire_into("r", "mask") != nullptr, c.wired)
            << c.params << " " << c.receiver;
    }
}

// Of two sources, src does all the feeding and src2 stays unwired. "fed" keeps the wire it already
// has, the blend gets its base but not its second image, and the mask crop gets nothing. The
// selection mask does take an image, so it is fed like the exposure.
TEST(EngineGraph, UnfedImageInputsAreFedFromTheFirstImageSource) {
    const graph::Graph graph = built(
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("src2", "tervix.image_source"),
                  ui_node("exp", "tervix.exposure"), ui_node("fed", "tervix.curves"),
                  ui_node("blend", "tervix.blend"), ui_node("crop", "tervix.mask_crop"),
                  ui_node("sel", "tervix.selection_mask")},
                 {ui_wire("exp", "fed")}));
    EXPECT_EQ(wire_set(graph), "exp.out>fed.in src.out>blend.base src.out>exp.in src.out>sel.in");
}

TEST(EngineGraph, BaseSelectionsMaskOffAndDisabledNodes) {
    // The base selection is JSON held in a text parameter, hence the doubled escapes. Its entries
    // are expected on the brush itself under a "base." prefix.
    const graph::Graph graph = built(ui_graph(
        {ui_node("b", "tervix.brush_mask",
                 R"({"strokes":"[]","base_selection":"{\"regions\":\"[1]\",\"feather\":4}"})"),
         ui_node("e", "tervix.exposure", R"({"mask_off":1})", false),
         ui_node("f", "tervix.exposure", R"({"mask_off":0})")}));
    EXPECT_EQ(param(graph, "b", "base.regions"), R"({"base.regions":"[1]"})");
    // Every parameter of the selection the brush starts from, defaults included.
    const graph::Node* brush = graph.node("b");
    const auto selection = registry().get("tervix.selection_mask");
    // Counting the prefixed names and comparing with the defaults of the selection type shows that
    // the two entries given here are completed to the full set, with nothing extra. A parameter
    // added to that type is covered without touching the test.
    std::size_t based = 0;
    for (const auto& [name, value] : brush->params) based += name.starts_with("base.") ? 1 : 0;
    EXPECT_EQ(based, graph::default_params(selection->params).size());
    // The number 1 from the UI arrives as a true flag, and being disabled does not stop that. A 0
    // writes no parameter at all, as the last check shows.
    EXPECT_EQ(param(graph, "e", "mask_off"), R"({"mask_off":true})");
    EXPECT_FALSE(graph.node("e")->enabled);
    EXPECT_EQ(param(graph, "f", "mask_off"), "absent");
}

TEST(EngineGraph, LayerOpacityWeighsTheLayerAndEveryNodeSharingItsMask) {
    // layer_3_adj gets its mask from sel through two crops, while "same" and "cropped" are wired
    // to sel directly. All three count as sharing one mask, so the layer's opacity of 40 has to
    // reach them as well. other_port takes its mask from the depth map and must stay untouched.
    const UiGraphWire ui =
        ui_graph({ui_node("sel", "tervix.selection_mask"), ui_node("mc1", "tervix.mask_crop"),
                  ui_node("mc2", "tervix.mask_crop"),
                  ui_node("layer_3_adj", "tervix.exposure", R"({"opacity":40})"),
                  ui_node("same", "tervix.curves"), ui_node("cropped", "tervix.curves"),
                  ui_node("other_port", "tervix.curves"), ui_node("full", "tervix.exposure"),
                  ui_node("layer_4_adj", "tervix.exposure", R"({"opacity":150})"),
                  ui_node("layer_5_adj", "tervix.exposure", R"({"opacity":-20})"),
                  ui_node("layer_adj", "tervix.exposure", R"({"opacity":40})"),
                  ui_node("layer__adj", "tervix.exposure", R"({"opacity":40})"),
                  ui_node("layer_3a_adj", "tervix.exposure", R"({"opacity":40})"),
                  ui_node("layer_6_adj", "tervix.exposure", R"({"opacity":"40"})"),
                  ui_node("dm", "tervix.depth_map")},
                 {ui_wire("sel", "mc1"), ui_wire("mc1", "mc2"),
                  ui_wire("mc2", "layer_3_adj", "mask"), ui_wire("sel", "same", "mask"),
                  ui_wire("sel", "cropped", "mask"), ui_wire("dm", "depth", "other_port", "mask")});
    const graph::Graph graph = built(ui);
    EXPECT_EQ(param(graph, "layer_3_adj", "mask_weight"), R"({"mask_weight":0.4})");
    EXPECT_EQ(param(graph, "same", "mask_weight"), R"({"mask_weight":0.4})");
    EXPECT_EQ(param(graph, "cropped", "mask_weight"), R"({"mask_weight":0.4})");
    EXPECT_EQ(param(graph, "other_port", "mask_weight"), "absent");
    // Opacity is a percentage limited to 0 to 100. 150 counts as full, and full opacity is written
    // as no weight at all; -20 becomes 0, which is written.
    EXPECT_EQ(param(graph, "layer_4_adj", "mask_weight"), "absent");
    EXPECT_EQ(param(graph, "layer_5_adj", "mask_weight"), R"({"mask_weight":0})");
    // "full" has no opacity. The next three have 40 but ids that do not fit the layer pattern.
    // layer_6_adj fits the pattern, but its opacity is the text "40" and not a number.
    for (const char* id : {"full", "layer_adj", "layer__adj", "layer_3a_adj", "layer_6_adj"}) {
        EXPECT_EQ(param(graph, id, "mask_weight"), "absent") << id;
    }
    const UiGraphIndex index(ui);
    // The search walks back through both crops to the selection. The answer includes the output
    // port, so masks from two ports of one node are different sources. A node with no mask wire
    // gives nullopt.
    EXPECT_EQ(mask_source_of(index, "layer_3_adj"), (PortRef{"sel", "out"}));
    EXPECT_EQ(mask_source_of(index, "other_port"), (PortRef{"dm", "depth"}));
    EXPECT_EQ(mask_source_of(index, "full"), std::nullopt);
}

// The whole id has to match: at least one digit, nothing but digits between the two fixed parts,
// and nothing before or after them. The opacity rule depends on this, since an id accepted by
// mistake would start passing its opacity on as a mask weight.
TEST(EngineGraph, LayerIdsAreLayerDigitsAdj) {
    for (const char* id : {"layer_3_adj", "layer_0_adj", "layer_12345_adj"}) {
        EXPECT_TRUE(is_layer_adjustment_id(id)) << id;
    }
    for (const char* id : {"layer_adj", "layer__adj", "layer_3a_adj", "layer_3_adjx",
                           "xlayer_3_adj", "layer_-3_adj"}) {
        EXPECT_FALSE(is_layer_adjustment_id(id)) << id;
    }
}

// grain -> exposure +1.5 -> masked exposure +3 -> disabled exposure +2 -> tone profile 0.5 -> out
UiGraphWire range_chain(std::string_view between = {}) {
    // Tests patch this graph by position: node 1 is the grain and connection 5 is e3>tp. Keep both
    // places when adding to the lists.
    UiGraphWire ui =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("grain", "tervix.grain"),
                  ui_node("e1", "tervix.exposure", R"({"exposure":1.5})"),
                  ui_node("e2", "tervix.exposure", R"({"exposure":3})"),
                  ui_node("e3", "tervix.exposure", R"({"exposure":2})", false),
                  ui_node("tp", "tervix.tone_profile", R"({"baseline_ev":0.5})"),
                  ui_node("out", "tervix.output"), ui_node("sel", "tervix.selection_mask")},
                 {ui_wire("src", "grain"), ui_wire("grain", "e1"), ui_wire("e1", "e2"),
                  ui_wire("sel", "e2", "mask"), ui_wire("e2", "e3"), ui_wire("e3", "tp"),
                  ui_wire("tp", "out")});
    // Puts one more node between e3 and the tone profile: connection 5 is turned to the new node,
    // and a new wire leads on from there to the profile.
    if (!between.empty()) {
        ui.nodes.push_back(ui_node("disp", std::string(between)));
        ui.connections[5] = ui_wire("e3", "disp");
        ui.connections.push_back(ui_wire("disp", "tp"));
    }
    return ui;
}

TEST(EngineGraph, RangeExposureSumsTheExposureBeforeTheDisplayTransform) {
    // 1.5 from e1 plus 0.5 from the tone profile gives 2. The masked +3 and the disabled +2 do not
    // count. With to_display in front of the profile the sum ends there, which leaves 1.5.
    EXPECT_EQ(param(built(range_chain()), "grain", "range_ev"), R"({"range_ev":2})");
    EXPECT_EQ(param(built(range_chain("tervix.to_display")), "grain", "range_ev"),
              R"({"range_ev":1.5})");
    EXPECT_EQ(param(built(range_chain()), "e1", "range_ev"), "absent");

    // 12 + 8 would be 20, but the range is capped at 16.
    const graph::Graph big = built(ui_graph(
        {ui_node("d", "tervix.detail"), ui_node("e1", "tervix.exposure", R"({"exposure":12})"),
         ui_node("e2", "tervix.exposure", R"({"exposure":8})"), ui_node("out", "tervix.output")},
        {ui_wire("d", "e1"), ui_wire("e1", "e2"), ui_wire("e2", "out")}));
    EXPECT_EQ(param(big, "d", "range_ev"), R"({"range_ev":16})");
    // No path at all still writes 0.
    EXPECT_EQ(param(built(ui_graph({ui_node("t", "tervix.tone_mask")})), "t", "range_ev"),
              R"({"range_ev":0})");
    // The node's own range comes first; the exposure downstream is added to it.
    EXPECT_EQ(param(built(ui_graph({ui_node("t", "tervix.tone_mask", R"({"range_ev":3})")})), "t",
                    "range_ev"),
              R"({"range_ev":3})");
    // Node 1 is the grain. Its own -0.5 plus the 2 found downstream gives 1.5; an own value of 15
    // would make 17 and is capped at 16, so the cap applies after the addition.
    UiGraphWire own = range_chain();
    own.nodes[1] = ui_node("grain", "tervix.grain", R"({"range_ev":-0.5})");
    EXPECT_EQ(param(built(own), "grain", "range_ev"), R"({"range_ev":1.5})");
    own.nodes[1] = ui_node("grain", "tervix.grain", R"({"range_ev":15})");
    EXPECT_EQ(param(built(own), "grain", "range_ev"), R"({"range_ev":16})");
}

TEST(EngineGraph, RangeExposureFollowsTheBranchThatReachesTheOutput) {
    // The split tone feeds a (+1) and b (+2). A branch that must not reach the output is led to a
    // dead end for a and simply left open for b.
    auto branches = [](bool first_reaches, bool second_reaches) {
        UiGraphWire ui =
            ui_graph({ui_node("sp", "tervix.split_tone"),
                      ui_node("a", "tervix.exposure", R"({"exposure":1})"),
                      ui_node("b", "tervix.exposure", R"({"exposure":2})"),
                      ui_node("out", "tervix.output"), ui_node("dead", "tervix.curves")},
                     {ui_wire("sp", "a"), ui_wire("sp", "b")});
        ui.connections.push_back(ui_wire("a", first_reaches ? "out" : "dead"));
        if (second_reaches) ui.connections.push_back(ui_wire("b", "out", "in"));
        return param(built(ui), "sp", "range_ev");
    };
    EXPECT_EQ(branches(false, true), R"({"range_ev":2})");
    EXPECT_EQ(branches(true, false), R"({"range_ev":1})");
    // With both branches wired to the output the answer is 2 and not 1 + 2 = 3: parallel branches
    // are not added up. With neither reaching it there is still an answer, again 2.
    EXPECT_EQ(branches(true, true), R"({"range_ev":2})");
    EXPECT_EQ(branches(false, false), R"({"range_ev":2})");
}

// ---- the warp-mask splice ----

// A blend whose layer comes from a layer warp through a glow and a blur, with a mask on the blend.
UiGraphWire warped_layer(std::string_view mask_type = "tervix.brush_mask",
                         std::string_view space = "frame", std::string_view mask_port = "out") {
    // Positions matter here too: node 3 is the blur and connection 2 is glow>blur, and a later
    // test replaces both. The warp is three steps away from the blend, so the splice has to search
    // back through the effects to find it.
    return ui_graph({ui_node("src", "tervix.image_source"),
                     ui_node("warp", "tervix.layer_warp",
                             std::string(R"({"cols":6,"space":")") + std::string(space) + "\"}"),
                     ui_node("glow", "tervix.fx_glow"), ui_node("blur", "tervix.blur"),
                     ui_node("b7", "tervix.blend"),
                     ui_node("m", std::string(mask_type), R"({"strokes":"[1]"})"),
                     ui_node("out", "tervix.output")},
                    {ui_wire("src", "warp"), ui_wire("warp", "glow"), ui_wire("glow", "blur"),
                     ui_wire("src", "b7", "in"), ui_wire("blur", "b7", "in2"),
                     ui_wire("m", std::string(mask_port), "b7", "mask"), ui_wire("src", "m"),
                     ui_wire("b7", "out")});
}

TEST(WarpMaskSplice, MasksOfAWarpedLayerFollowTheWarp) {
    const graph::Graph graph = built(warped_layer());
    // The blend no longer takes its mask from m directly. m goes into the new warp-mask node,
    // whose output feeds b7.mask, and also into the weight input of the warp. The copy of the
    // mask, __warp_beyond_b7, reads the same image as m and enters the warp-mask node at "beyond".
    EXPECT_EQ(wire_set(graph),
              "__warp_beyond_b7.out>__warp_mask_b7.beyond __warp_mask_b7.out>b7.mask "
              "b7.out>out.in blur.out>b7.blend glow.out>blur.in m.out>__warp_mask_b7.in "
              "m.out>warp.weight "
              "src.out>__warp_beyond_b7.in src.out>b7.base src.out>m.in src.out>warp.in "
              "warp.out>glow.in");
    const graph::Node* mask = graph.node("__warp_mask_b7");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->type_id, "tervix.layer_warp_mask");
    // The warp-mask node must carry exactly the warp's parameters, defaults included, or the mask
    // would be bent differently from the layer it belongs to.
    EXPECT_EQ(mask->params, graph.node("warp")->params);
    EXPECT_EQ(param(graph, "__warp_beyond_b7", "planted_as"), R"({"planted_as":"m"})");
    // The copy holds the warp's parameters as one JSON text, not as separate parameters, so the
    // expected value is serialized twice: the inner map first, then the map around it.
    EXPECT_EQ(param(graph, "__warp_beyond_b7", "beyond_warp"),
              graph::params_json({{"beyond_warp", graph::ParamValue::Text(graph::params_json(
                                                      graph.node("warp")->params))}}));
    EXPECT_EQ(graph.node("__warp_beyond_b7")->type_id, "tervix.brush_mask");
}

TEST(WarpMaskSplice, OnlyLayersFromAFrameWarpAreSpliced) {
    // With the space set to "picture" the graph must come out with no added nodes and no weight
    // wire, even though the chain from warp to blend is the same.
    const std::string plain = wire_set(built(warped_layer("tervix.brush_mask", "picture")));
    EXPECT_EQ(plain.find("__warp"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("warp.weight"), std::string::npos) << plain;

    // A range mask gets the warp-mask node but no copy; so does a mask from another port.
    const graph::Graph range = built(warped_layer("tervix.range_mask"));
    EXPECT_NE(range.node("__warp_mask_b7"), nullptr);
    EXPECT_EQ(range.node("__warp_beyond_b7"), nullptr);
    const graph::Graph file = built(warped_layer("tervix.file", "frame", "mask"));
    EXPECT_NE(file.node("__warp_mask_b7"), nullptr);
    EXPECT_EQ(file.node("__warp_beyond_b7"), nullptr);

    // A chain through a blend that is no layer-effect shape stops there.
    UiGraphWire through_blend = warped_layer();
    // Node 3 keeps its id but becomes a blend, and the glow now enters it as the layer. The search
    // from b7 back to the warp meets this blend and must give up.
    through_blend.nodes[3] = ui_node("blur", "tervix.blend");
    through_blend.connections[2] = ui_wire("glow", "blur", "in2");
    EXPECT_EQ(built(through_blend).node("__warp_mask_b7"), nullptr);
    // The same blend under an id starting with "__fx_shape_" lets the search through, so it is the
    // id and not the type that tells the two apart. Wires refer to nodes by id, which is why both
    // of their ends are renamed below.
    through_blend.nodes[3].id = "__fx_shape_1";
    for (auto& wire : through_blend.connections) {
        if (wire.to[0] == "blur") wire.to[0] = "__fx_shape_1";
        if (wire.from[0] == "blur") wire.from[0] = "__fx_shape_1";
    }
    EXPECT_NE(built(through_blend).node("__warp_mask_b7"), nullptr);
}

TEST(WarpMaskSplice, KeepsAWiredWeightAndNamesEachBlendsNodesFreshly) {
    UiGraphWire ui = warped_layer();
    ui.nodes.push_back(ui_node("w8", "tervix.selection_mask"));
    // The warp's weight input is taken before the splice runs, so m must not be wired into it; w8
    // has to stay.
    ui.connections.push_back(ui_wire("w8", "warp", "weight"));
    // A second blend over the same warp, and an existing node under the first choice of id.
    ui.nodes.push_back(ui_node("b9", "tervix.blend"));
    ui.nodes.push_back(ui_node("__warp_mask_b7", "tervix.curves"));
    // Both __warp_mask_b7 and __warp_mask_b7_1 are in use now, so the splice must move on to
    // __warp_mask_b7_2 and wire that one into the blend, not the curves node that happens to have
    // the first name.
    ui.nodes.push_back(ui_node("__warp_mask_b7_1", "tervix.curves"));
    ui.connections.push_back(ui_wire("warp", "b9", "in2"));
    ui.connections.push_back(ui_wire("m", "b9", "mask"));
    const graph::Graph graph = built(ui);
    EXPECT_EQ(graph.wire_into("warp", "weight")->from_node, "w8");
    ASSERT_NE(graph.node("__warp_mask_b7_2"), nullptr);
    EXPECT_EQ(graph.node("__warp_mask_b7_2")->type_id, "tervix.layer_warp_mask");
    EXPECT_EQ(graph.wire_into("b7", "mask")->from_node, "__warp_mask_b7_2");
    // The second blend gets nodes of its own named after itself, although it shares both the warp
    // and the mask m with the first. Its name is free, so no number is added.
    EXPECT_EQ(graph.wire_into("b9", "mask")->from_node, "__warp_mask_b9");
    EXPECT_NE(graph.node("__warp_beyond_b9"), nullptr);
}

// ---- the UI's own graph files ----

TEST(EngineGraph, EveryGraphTheUiWritesBuilds) {
    // Takes the files through the full path: read the text, parse it, normalize it, then build.
    // The builder is given the normalized graph, so the node counts below are compared with that
    // and not with the file.
    const std::filesystem::path folder = std::filesystem::path(TERVIX_TESTDATA_DIR) / "ui-graphs";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        ++files;
        const auto text = base::read_file(entry.path());
        ASSERT_TRUE(text) << entry.path();
        auto ui = read_ui_graph(*text);
        ASSERT_TRUE(ui) << entry.path() << ": " << ui.error().text();
        const UiGraphWire normal = normalize_ui_graph(std::move(*ui));
        auto graph = build_engine_graph(normal, registry());
        ASSERT_TRUE(graph) << entry.path() << ": " << graph.error();
        // The build may add nodes, as the warp splice does, but the result must not have fewer
        // than the UI graph.
        EXPECT_GE(graph->nodes().size(), normal.nodes.size()) << entry.path();
        EXPECT_FALSE(graph->wires().empty()) << entry.path();
    }
    // Without this floor, a folder holding no JSON files would let the test pass without building
    // anything.
    EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace tervix::app
