// The graph argument of the render commands and the normaliser's four passes.
#include "app/lib/graph/graph_arg.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_write.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;
using testing::wires_text;

// Runs a payload through the argument lookup and the parser and folds either result into one
// string, so a test can compare success and failure alike. A success reports just the node count,
// which leaves ids and wires unchecked here. The command is a parameter because the error text
// quotes it.
std::string graph_arg_outcome(const std::string& payload, std::string command = "render_preview") {
    CallMessage message;
    message.command = std::move(command);
    message.payload.data = payload;
    auto graph = parse_graph_arg(argument(message, "graph"));
    if (!graph) return "ERR " + graph.error();
    return "ok " + std::to_string(graph->nodes.size());
}

TEST(GraphArgument, ReadsObjectsAndThreeFieldArraysOnly) {
    const std::string graph = R"({"graph_id":"g","nodes":[],"connections":[]})";
    // The command name is part of the error text, so this prefix fits the checks that use the
    // default command. The bake_lut check further down spells out its whole message instead.
    const std::string prefix = "ERR invalid args `graph` for command `render_preview`: ";
    EXPECT_EQ(graph_arg_outcome(R"({"graph":)" + graph + "}"), "ok 0");
    EXPECT_EQ(graph_arg_outcome(R"({"graph":["g",[],[]]})"), "ok 0");
    // The payload holds a valid graph as a quoted, escaped string. It must be refused rather than
    // parsed a second time, and the error quotes the string in the same escaped form, hence the
    // same helper on both sides.
    EXPECT_EQ(graph_arg_outcome(R"({"graph":)" + json::json_string_literal(graph) + "}"),
              prefix + "invalid type: string " + json::json_string_literal(graph) +
                  ", expected struct UiGraphWire");
    // The array form is positional: graph id, nodes, connections. A fourth element and a missing
    // third one are both errors, and each has its own wording.
    EXPECT_EQ(graph_arg_outcome(R"({"graph":["g",[],[],[]]})"),
              prefix + "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(graph_arg_outcome(R"({"graph":["g",[]]})"),
              prefix + "invalid length 2, expected struct UiGraphWire with 3 elements");
    EXPECT_EQ(graph_arg_outcome(R"({"graph":{"graph_id":"g","nodes":[]}})"),
              prefix + "missing field `connections`");
    EXPECT_EQ(graph_arg_outcome(R"({"graph":null})"),
              prefix + "invalid type: null, expected struct UiGraphWire");
    // Here the key is absent altogether. That reads differently from the null case above, which is
    // reported as a wrong type.
    EXPECT_EQ(graph_arg_outcome(R"({"imageId":"a"})", "bake_lut"),
              "ERR invalid args `graph` for command `bake_lut`: command bake_lut missing required "
              "key graph");
}

TEST(GraphArgument, AnOptionalGraphMayBeLeftOutOrNull) {
    for (const char* payload : {R"({})", R"({"graph":null})"}) {
        CallMessage message;
        message.command = "load_thumbnail";
        message.payload.data = std::string(payload);
        auto graph = parse_optional_graph_arg(argument(message, "graph"));
        // Two layers are checked: the outer result says that parsing succeeded, the inner optional
        // says that there is no graph. Dereferencing the outer one is valid only after this
        // assertion.
        ASSERT_TRUE(graph) << payload;
        EXPECT_FALSE(*graph) << payload;
    }
    CallMessage message;
    message.command = "load_thumbnail";
    // Optional covers an absent key and null, not a value of the wrong type. A string still fails,
    // with the same wording as for a required graph.
    message.payload.data = std::string(R"({"graph":"text"})");
    auto graph = parse_optional_graph_arg(argument(message, "graph"));
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error(),
              "invalid args `graph` for command `load_thumbnail`: invalid type: string \"text\", "
              "expected struct UiGraphWire");
}

TEST(GraphArgument, IsNormalisedBeforeAnyoneSeesIt) {
    const std::string graph =
        R"({"graph":{"graph_id":"g","nodes":[)"
        R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}},)"
        R"({"id":"crop","type":"tervix.crop_rotate","enabled":true,"params":{}},)"
        R"({"id":"lens","type":"tervix.lens_correct","enabled":true,"params":{}},)"
        R"({"id":"out","type":"tervix.output","enabled":true,"params":{}}],"connections":[)"
        R"({"from":["src","out"],"to":["crop","in"]},{"from":["crop","out"],"to":["lens","in"]},)"
        R"({"from":["lens","out"],"to":["out","in"]}]}})";
    CallMessage message;
    message.command = "render_preview";
    message.payload.data = graph;
    auto read = parse_graph_arg(argument(message, "graph"));
    ASSERT_TRUE(read) << read.error();
    // The input chain is src, crop, lens, out, and the parser hands it back as src, lens, crop,
    // out without a separate call to the normaliser. The wires are rewritten in place, so the text
    // lists them in their original order.
    EXPECT_EQ(wires_text(*read), "src.out>lens.in lens.out>crop.in crop.out>out.in");
}

// ---- pass 1: gradient maps ----

// Positions count every node, and only exact gradient-map types that pass the test are taken.
TEST(GraphNormalize, GradientMapPositionsCountEveryNode) {
    const std::vector<UiNode> nodes = {
        ui_node("a", "tervix.exposure"),       ui_node("g1", "tervix.gradient_map"),
        ui_node("b", "tervix.gradient"),       ui_node("g2", "tervix.gradient_map"),
        ui_node("c", "tervix.gradient_map_x"), ui_node("g3", "tervix.gradient_map")};
    // The nodes at 2 and 4 pass the predicate but are skipped for their type, one name being
    // shorter and the other longer than the wanted one. They still take up an index, which gives
    // 1, 3, 5.
    EXPECT_EQ(collect_gradient_map_positions(nodes, [](const UiNode&) { return true; }),
              (std::vector<std::size_t>{1, 3, 5}));
    // Rejecting g2 drops its index and does not renumber the later ones: g3 stays at 5.
    EXPECT_EQ(collect_gradient_map_positions(nodes,
                                             [](const UiNode& node) { return node.id != "g2"; }),
              (std::vector<std::size_t>{1, 5}));
    EXPECT_TRUE(collect_gradient_map_positions(std::span<const UiNode>(), [](const UiNode&) {
                    return true;
                }).empty());
}

// The smallest graph that pass 1 rewrites: src feeds both the gradient map and the blend's "in",
// and the map feeds "in2". The tests below address the map as node 1 and the wires as 0, 1 and 2,
// so the order of both lists must not change.
UiGraphWire gradient_layer(std::string_view params = "{}") {
    return ui_graph({ui_node("src", "tervix.image_source"),
                     ui_node("gm", "tervix.gradient_map", params), ui_node("bl", "tervix.blend")},
                    {ui_wire("src", "gm"), ui_wire("src", "bl", "in"), ui_wire("gm", "bl", "in2")});
}

TEST(NormaliseGradientMaps, AGradientMapOverItsOwnInputBecomesAToneGradient) {
    // Empty params exercise the defaults: black, #808080 and white stops, the middle one at 50,
    // and full alpha. The comparisons are on text, so 50.0 and 50 are different results, and
    // number formatting is part of what is pinned.
    const UiGraphWire normal = normalize_ui_graph(gradient_layer());
    const UiNode& node = normal.nodes[1];
    EXPECT_EQ(node.type, "tervix.gradient");
    EXPECT_EQ(json::to_json_text(node.params),
              R"({"alpha_a":100.0,"alpha_b":100.0,"angle":0,"color_a":"#000000",)"
              R"("color_b":"#ffffff","midpoint":50,"shape":"tone","stops":")"
              R"([{\"alpha\":100.0,\"color\":\"#000000\",\"mid\":50,\"pos\":0},)"
              R"({\"alpha\":100.0,\"color\":\"#808080\",\"mid\":50,\"pos\":50.0},)"
              R"({\"alpha\":100.0,\"color\":\"#ffffff\",\"mid\":50,\"pos\":100}]"})");
    // "stops" is itself JSON stored inside a string. The dump above shows it with escaped quotes;
    // reading the parameter as text gives the plain array.
    EXPECT_EQ(param_text_value(node.params, "stops"),
              R"([{"alpha":100.0,"color":"#000000","mid":50,"pos":0},)"
              R"({"alpha":100.0,"color":"#808080","mid":50,"pos":50.0},)"
              R"({"alpha":100.0,"color":"#ffffff","mid":50,"pos":100}])");
}

TEST(NormaliseGradientMaps, ClampsTheMidpointAndAmountAndKeepsAnEmptyMiddleColour) {
    // Midpoint 120 becomes 99.0, which keeps the middle stop below the last one at 100, and amount
    // -5 becomes alpha 0.0 on each stop. The number given for color_hi is not text, so the default
    // white is used, while the empty color_mid counts as given and does not turn into #808080.
    const UiGraphWire normal = normalize_ui_graph(gradient_layer(
        R"({"midpoint":120,"amount":-5,"color_mid":"","color_lo":"#102030","color_hi":7})"));
    const UiNode& node = normal.nodes[1];
    EXPECT_EQ(param_text_value(node.params, "stops"),
              R"([{"alpha":0.0,"color":"#102030","mid":50,"pos":0},)"
              R"({"alpha":0.0,"color":"","mid":50,"pos":99.0},)"
              R"({"alpha":0.0,"color":"#ffffff","mid":50,"pos":100}])");
    // The clamped amount also reaches the top-level alpha, not just the stops.
    EXPECT_EQ(json::to_json_text(*ui_param(node.params, "alpha_b")), "0.0");
    EXPECT_EQ(param_text_value(node.params, "color_a"), "#102030");
}

// Each variant breaks one condition of the rewrite: a single outgoing wire, entry at the blend's
// "in2", no wired mask, and the same source for the map and the blend's base.
TEST(NormaliseGradientMaps, OtherGradientMapsStayAsTheyAre) {
    std::vector<UiGraphWire> unchanged;
    unchanged.push_back(gradient_layer());  // two outgoing wires
    unchanged.back().connections.push_back(ui_wire("gm", "bl", "mask"));
    unchanged.push_back(gradient_layer());  // enters the blend at "in"
    // Wires 1 and 2 swap their ports, so the map becomes the base and the photograph enters at
    // "in2".
    unchanged.back().connections[1] = ui_wire("src", "bl", "in2");
    unchanged.back().connections[2] = ui_wire("gm", "bl", "in");
    unchanged.push_back(gradient_layer());  // its own mask is wired
    unchanged.back().nodes.push_back(ui_node("sel", "tervix.selection_mask"));
    unchanged.back().connections.push_back(ui_wire("sel", "gm", "mask"));
    unchanged.push_back(gradient_layer());  // fed by another node than the blend's base
    unchanged.back().nodes.push_back(ui_node("other", "tervix.exposure"));
    // Replaces the map's input wire. The blend's "in" still comes from src, so the two inputs no
    // longer match.
    unchanged.back().connections[0] = ui_wire("other", "gm");
    for (const UiGraphWire& graph : unchanged) {
        const UiGraphWire normal = normalize_ui_graph(graph);
        EXPECT_EQ(normal.nodes[1].type, "tervix.gradient_map") << wires_text(graph);
        EXPECT_EQ(json::to_json_text(normal.nodes[1].params), "{}") << wires_text(graph);
    }
}

// ---- pass 2: art masks ----

TEST(NormaliseArtMasks, SelectionsOfArtLayersBecomeBrushMasks) {
    // The first three selections are converted. The blend l1 takes an inpaint node at "fg" and its
    // mask gets both invert flags false; l2 has no such wire and l3 has no node at all, and their
    // masks get true.
    const UiGraphWire normal = normalize_ui_graph(
        ui_graph({ui_node("art_m_l1", "tervix.selection_mask",
                          R"({"regions":"[1]","depth_on":true,"depth_band":false,"feather":3})"),
                  ui_node("art_m_l2", "tervix.selection_mask",
                          R"({"source":"sam","matte_id":"","regions":"[2]"})"),
                  ui_node("art_m_l3", "tervix.selection_mask",
                          R"({"source":"sam","matte_id":"baked:1f","depth_gamma":2})"),
                  ui_node("art_m", "tervix.selection_mask", R"({"regions":"[3]"})"),
                  ui_node("m_l4", "tervix.selection_mask", R"({"regions":"[4]"})"),
                  ui_node("inp", "tervix.inpaint"), ui_node("l1", "tervix.blend"),
                  ui_node("l2", "tervix.blend")},
                 {ui_wire("inp", "l1", "fg")}));
    const auto& nodes = normal.nodes;
    EXPECT_EQ(nodes[0].type, "tervix.brush_mask");
    // The depth settings stay at the top level, while feather and regions move into
    // base_selection, which is JSON held as a string.
    EXPECT_EQ(json::to_json_text(nodes[0].params),
              R"({"base_invert":false,"base_selection":"{\"feather\":3,\"regions\":\"[1]\"}",)"
              R"("depth_band":false,"depth_on":true,"invert":false,"strokes":"[]"})");
    // A source without a matte id: no base selection.
    EXPECT_EQ(json::to_json_text(nodes[1].params),
              R"({"base_invert":true,"invert":true,"matte_id":"","source":"sam","strokes":"[]"})");
    // With a matte id present, base_selection carries that id alone. The id and the source also
    // remain at the top level, next to depth_gamma.
    EXPECT_EQ(json::to_json_text(nodes[2].params),
              R"({"base_invert":true,"base_selection":"{\"matte_id\":\"baked:1f\"}",)"
              R"("depth_gamma":2,"invert":true,"matte_id":"baked:1f","source":"sam",)"
              R"("strokes":"[]"})");
    // Nodes 3 and 4 are art_m, which has no layer part after it, and m_l4, which lacks the art
    // prefix. Neither id matches, so both keep their type.
    for (std::size_t i : {3u, 4u}) {
        EXPECT_EQ(nodes[i].type, "tervix.selection_mask") << nodes[i].id;
    }
}

// ---- pass 3: lens before crop ----

TEST(NormaliseLensAndCrop, LensCorrectionMovesAheadOfCrop) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("crop", "tervix.crop_rotate"),
                  ui_node("lens", "tervix.lens_correct"), ui_node("out", "tervix.output"),
                  ui_node("side", "tervix.exposure")},
                 {ui_wire("src", "crop"), ui_wire("crop", "lens"), ui_wire("lens", "out"),
                  ui_wire("lens", "side")});
    // Both wires that left the lens now leave the crop, so a side branch gets the same picture as
    // the output.
    EXPECT_EQ(wires_text(normalize_ui_graph(graph)),
              "src.out>lens.in lens.out>crop.in crop.out>out.in crop.out>side.in");
    // Without the src wire the crop has no input to hand to the lens, and the pair keeps its
    // order.
    UiGraphWire unfed = graph;
    unfed.connections.erase(unfed.connections.begin());
    EXPECT_EQ(wires_text(normalize_ui_graph(unfed)),
              "crop.out>lens.in lens.out>out.in lens.out>side.in");
}

// ---- pass 4: mask frames ----

TEST(NormaliseMaskFrames, MaskNodesReadTheGeometryFrameOfTheirUsers) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("crop", "tervix.crop_rotate"),
                  ui_node("exp", "tervix.exposure"), ui_node("sel", "tervix.selection_mask"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("src", "crop"), ui_wire("crop", "exp"), ui_wire("sel", "exp", "mask"),
                  ui_wire("src", "sel"), ui_wire("exp", "out")});
    // exp uses sel as its mask and sits behind the crop, so the input of sel moves from src to
    // crop. The other wires are untouched.
    EXPECT_EQ(wires_text(normalize_ui_graph(graph)),
              "src.out>crop.in crop.out>exp.in sel.out>exp.mask crop.out>sel.in exp.out>out.in");

    // A disabled crop does not count as geometry, so sel keeps reading src.
    UiGraphWire disabled = graph;
    disabled.nodes[1].enabled = false;
    EXPECT_EQ(wires_text(normalize_ui_graph(disabled)), wires_text(graph));

    // A mask nobody uses inside the graph (previewed alone) reads the last geometry node.
    UiGraphWire alone = graph;
    // Wire 2 is the one from sel to the mask port of exp.
    alone.connections.erase(alone.connections.begin() + 2);
    EXPECT_EQ(wires_text(normalize_ui_graph(alone)),
              "src.out>crop.in crop.out>exp.in crop.out>sel.in exp.out>out.in");

    // A node that takes the picture itself stays on the photograph.
    UiGraphWire image_user = graph;
    // curves reads src directly, just as sel does, but it is not a mask node, so its wire must
    // survive the pass unchanged.
    image_user.nodes.push_back(ui_node("curves", "tervix.curves"));
    image_user.connections.push_back(ui_wire("src", "curves"));
    EXPECT_EQ(wires_text(normalize_ui_graph(image_user)),
              "src.out>crop.in crop.out>exp.in sel.out>exp.mask crop.out>sel.in exp.out>out.in "
              "src.out>curves.in");
}

// In the first graph early lies between lens and crop. Pointing its mask at the crop would close a
// loop: sel, early, crop, sel.
TEST(NormaliseMaskFrames, LaterGeometryIsPreferredWhenEveryUserHasIt) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("lens", "tervix.lens_correct"),
                  ui_node("crop", "tervix.crop_rotate"), ui_node("early", "tervix.exposure"),
                  ui_node("late", "tervix.exposure"), ui_node("sel", "tervix.selection_mask"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("src", "lens"), ui_wire("lens", "early"), ui_wire("early", "crop"),
                  ui_wire("crop", "late"), ui_wire("late", "out"), ui_wire("lens", "sel"),
                  ui_wire("sel", "early", "mask")});
    // sel feeds a node above the crop only: it reads the lens frame, where it already is.
    EXPECT_EQ(wires_text(normalize_ui_graph(graph)), wires_text(graph));
    UiGraphWire later = graph;
    // The last wire now makes late the user of the mask, and wire 5 puts sel back on the
    // photograph. late has both lens and crop ahead of it, and the crop, being the later one, is
    // chosen.
    later.connections.back() = ui_wire("sel", "late", "mask");
    later.connections[5] = ui_wire("src", "sel");
    EXPECT_EQ(wires_text(normalize_ui_graph(later)),
              "src.out>lens.in lens.out>early.in early.out>crop.in crop.out>late.in "
              "late.out>out.in crop.out>sel.in sel.out>late.mask");
}

// ---- stored graph text ----

TEST(GraphText, ARenderMemberIsReadFirstThenTheWholeDocument) {
    const auto wrapped = parse_ui_graph_text(
        R"({"render":{"graph_id":"inner","nodes":[],"connections":[]},"other":1})");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->graph_id, "inner");
    // A "render" member that is not a graph does not end the attempt; the document around it is
    // tried next. The check after this one fails because neither level holds a graph.
    const auto whole =
        parse_ui_graph_text(R"({"render":5,"graph_id":"whole","nodes":[],"connections":[]})");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->graph_id, "whole");
    EXPECT_FALSE(parse_ui_graph_text(R"({"render":5})"));
    EXPECT_FALSE(parse_ui_graph_text("not json"));
    // Normalised like an argument.
    const auto normal = parse_ui_graph_text(
        R"({"graph_id":"g","nodes":[{"id":"c","type":"tervix.crop_rotate","enabled":true,)"
        R"("params":{}},{"id":"l","type":"tervix.lens_correct","enabled":true,"params":{}},)"
        R"({"id":"s","type":"tervix.image_source","enabled":true,"params":{}}],)"
        R"("connections":[{"from":["s","out"],"to":["c","in"]},{"from":["c","out"],)"
        R"("to":["l","in"]}]})");
    // The source is listed last among the nodes and the lens has no consumer, yet the swap still
    // happens: s to c to l becomes s to l to c.
    ASSERT_TRUE(normal);
    EXPECT_EQ(wires_text(*normal), "s.out>l.in l.out>c.in");
}

}  // namespace
}  // namespace tervix::app
