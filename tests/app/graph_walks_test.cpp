// Walks over UI graphs: the output, the main chain, image wires, geometry upstream, the geometry
// reach of a mask's users and the splices of region renders.
#include "app/lib/graph/graph_walks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::registry;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

std::string output_of(const UiGraphWire& graph) {
    const UiNode* node = find_output_node(UiGraphIndex(graph));
    return node ? node->id : "none";
}

std::string chain_of(const UiGraphWire& graph) {
    std::string out;
    for (std::string_view id : main_chain_to_output(UiGraphIndex(graph))) {
        out += (out.empty() ? "" : ">") + std::string(id);
    }
    return out;
}

std::string geometry_above(const UiGraphWire& graph, std::string_view id) {
    std::string out;
    for (const UiNode* node : geometry_nodes_above(UiGraphIndex(graph), registry(), id)) {
        out += (out.empty() ? "" : ",") + node->id;
    }
    return out;
}

TEST(OutputNode, OutputTypeThenLastEnteredLeafThenLastNode) {
    const UiGraphWire typed =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("out", "tervix.output"),
                  ui_node("exp", "tervix.exposure")},
                 {ui_wire("src", "exp"), ui_wire("exp", "out")});
    EXPECT_EQ(output_of(typed), "out");
    const UiGraphWire leaf =
        ui_graph({ui_node("a", "tervix.image_source"), ui_node("b", "tervix.exposure"),
                  ui_node("c", "tervix.curves"), ui_node("lone", "tervix.curves")},
                 {ui_wire("a", "b"), ui_wire("b", "c")});
    EXPECT_EQ(output_of(leaf), "c");
    EXPECT_EQ(output_of(ui_graph({ui_node("a", "tervix.exposure"), ui_node("b", "tervix.curves")})),
              "b");
    EXPECT_EQ(output_of(ui_graph({})), "none");
}

TEST(GraphIndex, AnIdTheGraphNeverNamesHasNoWires) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("out", "tervix.output")},
                 {ui_wire("src", "out")});
    const UiGraphIndex index(graph);
    EXPECT_TRUE(index.entering("nowhere").empty());
    EXPECT_TRUE(index.leaving("nowhere").empty());
    EXPECT_EQ(index.first_into("nowhere", "in"), nullptr);
    EXPECT_EQ(index.first_into("out", "in")->from_node(), "src");
}

TEST(MainChain, FollowsTheFirstInWireAndStopsAtARepeat) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("a", "tervix.exposure"),
                  ui_node("b", "tervix.curves"), ui_node("side", "tervix.exposure"),
                  ui_node("out", "tervix.output"), ui_node("m", "tervix.selection_mask")},
                 {ui_wire("src", "a"), ui_wire("a", "b"), ui_wire("side", "b"),
                  ui_wire("m", "b", "mask"), ui_wire("b", "out")});
    EXPECT_EQ(chain_of(graph), "src>a>b>out");
    const UiGraphWire loop =
        ui_graph({ui_node("a", "tervix.exposure"), ui_node("b", "tervix.curves"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("b", "a"), ui_wire("a", "b"), ui_wire("b", "out")});
    EXPECT_EQ(chain_of(loop), "a>b>out");
    EXPECT_EQ(chain_of(ui_graph({})), "");
}

TEST(ImageWires, CarryPixelsByPortAndReceivingType) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("blend", "tervix.blend"),
                  ui_node("exp", "tervix.exposure"), ui_node("tm", "tervix.tone_mask"),
                  ui_node("sel", "tervix.selection_mask")});
    const UiGraphIndex index(graph);
    struct Case {
        UiConnection wire;
        bool image;
    };
    const Case cases[] = {
        {ui_wire("src", "blend", "fg"), true},
        {ui_wire("src", "exp", "fg"), false},
        {ui_wire("src", "image", "exp", "in2"), false},
        {ui_wire("src", "image", "blend", "in2"), true},
        {ui_wire("src", "exp", "base"), true},
        {ui_wire("src", "exp", "image"), true},
        {ui_wire("tm", "exp", "mask"), true},
        {ui_wire("sel", "exp", "mask"), false},
        {ui_wire("src", "depth", "exp", "in"), false},
        {ui_wire("src", "exp", "guide"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_image_wire(index, c.wire), c.image)
            << testing::wires_text(ui_graph({}, {c.wire}));
    }
}

TEST(ImageWires, ReachTheOutputOnlyThroughImageWires) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("sel", "tervix.selection_mask"),
                  ui_node("exp", "tervix.exposure"), ui_node("out", "tervix.output"),
                  ui_node("x", "tervix.curves"), ui_node("y", "tervix.curves")},
                 {ui_wire("src", "exp"), ui_wire("sel", "exp", "mask"), ui_wire("exp", "out"),
                  ui_wire("x", "y"), ui_wire("y", "x")});
    const UiGraphIndex index(graph);
    EXPECT_TRUE(reaches_output(index, "src"));
    EXPECT_TRUE(reaches_output(index, "out"));
    EXPECT_FALSE(reaches_output(index, "sel"));
    EXPECT_FALSE(reaches_output(index, "x"));
    EXPECT_FALSE(reaches_output(index, "missing"));
}

TEST(PortNames, ImagePortNamesAndMaskOffSwitches) {
    for (const char* name : {"in", "fg", "in2", "in3", "base", "blend", "guide", "reference"}) {
        EXPECT_TRUE(is_image_port_name(name)) << name;
    }
    for (const char* name : {"mask", "alpha", "depth", "out", ""}) {
        EXPECT_FALSE(is_image_port_name(name)) << name;
    }
    EXPECT_FALSE(mask_off_param(ui_node("n", "t", R"({"mask_off":0.0})")));
    EXPECT_FALSE(mask_off_param(ui_node("n", "t", R"({"mask_off":"true"})")));
    EXPECT_FALSE(mask_off_param(ui_node("n", "t", "{}")));
    EXPECT_TRUE(mask_off_param(ui_node("n", "t", R"({"mask_off":true})")));
    EXPECT_TRUE(mask_off_param(ui_node("n", "t", R"({"mask_off":-1})")));
}

TEST(GeometryAbove, ListsEnabledGeometryUpstreamFirstThroughImageInputs) {
    const UiGraphWire chain =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("crop", "tervix.crop_rotate"),
                  ui_node("grid", "tervix.grid_warp"), ui_node("exp", "tervix.exposure"),
                  ui_node("q", "tervix.curves"), ui_node("lens", "tervix.lens_correct"),
                  ui_node("sel", "tervix.selection_mask")},
                 {ui_wire("src", "crop"), ui_wire("crop", "grid"), ui_wire("grid", "exp"),
                  ui_wire("exp", "q"), ui_wire("src", "lens"), ui_wire("lens", "sel"),
                  ui_wire("sel", "q", "mask")});
    EXPECT_EQ(geometry_above(chain, "q"), "crop,grid");
    EXPECT_EQ(geometry_above(chain, "grid"), "crop");
    EXPECT_EQ(geometry_above(chain, "sel"), "lens");
    EXPECT_EQ(geometry_above(chain, "src"), "");

    UiGraphWire disabled = chain;
    disabled.nodes[2].enabled = false;
    EXPECT_EQ(geometry_above(disabled, "q"), "crop");

    // A cycle ends at the first repeat and the node itself is never listed.
    const UiGraphWire loop =
        ui_graph({ui_node("c1", "tervix.crop_rotate"), ui_node("c2", "tervix.crop_rotate")},
                 {ui_wire("c1", "c2"), ui_wire("c2", "c1")});
    EXPECT_EQ(geometry_above(loop, "c1"), "c2");
}

TEST(GeometryReach, DecidesWhetherAMasksUsersShareAGeometryNode) {
    // src -> crop -> exp (mask from sel) -> out; sel reads src.
    const UiGraphWire graph = ui_graph(
        {ui_node("src", "tervix.image_source"), ui_node("crop", "tervix.crop_rotate"),
         ui_node("exp", "tervix.exposure"), ui_node("out", "tervix.output"),
         ui_node("sel", "tervix.selection_mask"), ui_node("inv", "tervix.invert_mask"),
         ui_node("curves", "tervix.curves"), ui_node("lone", "tervix.selection_mask"),
         ui_node("into_in", "tervix.selection_mask")},
        {ui_wire("src", "crop"), ui_wire("crop", "exp"), ui_wire("exp", "out"),
         ui_wire("src", "sel"), ui_wire("sel", "inv", "mask"), ui_wire("inv", "exp", "mask"),
         ui_wire("sel", "curves", "mask"), ui_wire("into_in", "curves", "in")});
    const UiGraphIndex index(graph);
    // Through the mask-only invert to the exposure, whose chain holds the crop; but the curves
    // node that also takes sel's mask has no crop above it.
    EXPECT_EQ(geometry_reach(index, registry(), "inv", "crop"), GeometryReach::Reached);
    EXPECT_EQ(geometry_reach(index, registry(), "sel", "crop"), GeometryReach::Blocked);
    EXPECT_EQ(geometry_reach(index, registry(), "lone", "crop"), GeometryReach::Open);
    // A mask entering a main (image) input blocks.
    EXPECT_EQ(geometry_reach(index, registry(), "into_in", "crop"), GeometryReach::Blocked);
    EXPECT_EQ(geometry_reach(index, registry(), "exp", "crop"), GeometryReach::Blocked);
    EXPECT_EQ(geometry_reach(UiGraphIndex(ui_graph({})), registry(), "x", "crop"),
              GeometryReach::Open);
}

TEST(GeometryReach, ASecondPathToTheSameNodeAddsNothing) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("crop", "tervix.crop_rotate"),
                  ui_node("exp", "tervix.exposure"), ui_node("sel", "tervix.selection_mask"),
                  ui_node("a", "tervix.invert_mask"), ui_node("b", "tervix.morphology"),
                  ui_node("both", "tervix.logic")},
                 {ui_wire("src", "crop"), ui_wire("crop", "exp"), ui_wire("sel", "a", "mask"),
                  ui_wire("sel", "b", "in"), ui_wire("a", "both", "in"), ui_wire("b", "both", "fg"),
                  ui_wire("both", "exp", "mask")});
    EXPECT_EQ(geometry_reach(UiGraphIndex(graph), registry(), "sel", "crop"),
              GeometryReach::Reached);
}

TEST(RegionSplices, SplicedCropsAndMaskTargets) {
    struct Case {
        const char* id;
        const char* type;
        const char* params;
        bool spliced;
    };
    const Case cases[] = {
        {"__roi7", "tervix.crop_rotate", R"({"__spliced":true})", true},
        {"__roi", "tervix.crop_rotate", R"({"__spliced":true})", true},
        {"__roi_m3", "tervix.mask_crop", R"({"__spliced":true})", true},
        {"__roi_m", "tervix.mask_crop", R"({"__spliced":true})", false},
        {"__roi_m3", "tervix.crop_rotate", R"({"__spliced":true})", false},
        {"__roi7", "tervix.crop_rotate", R"({"__spliced":false})", false},
        {"__roi7", "tervix.crop_rotate", R"({"__spliced":1})", false},
        {"__roi7", "tervix.crop_rotate", R"({"__spliced":"true"})", false},
        {"__roi7x", "tervix.crop_rotate", R"({"__spliced":true})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_roi_spliced_node(ui_node(c.id, c.type, c.params)), c.spliced)
            << c.id << " " << c.type << " " << c.params;
    }

    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"),
                  ui_node("__roi1", "tervix.crop_rotate", R"({"__spliced":true})"),
                  ui_node("a", "tervix.exposure"), ui_node("b", "tervix.curves"),
                  ui_node("dof", "tervix.dof"), ui_node("depthsrc", "tervix.exposure"),
                  ui_node("__roi2", "tervix.crop_rotate", R"({"__spliced":true})"),
                  ui_node("sel", "tervix.selection_mask"),
                  ui_node("__roi_m1", "tervix.mask_crop", R"({"__spliced":1})"),
                  ui_node("__roi_m2", "tervix.mask_crop", R"({"__spliced":true})")},
                 {ui_wire("src", "__roi1"), ui_wire("__roi1", "a"), ui_wire("a", "b"),
                  ui_wire("__roi2", "depthsrc"), ui_wire("depthsrc", "dof", "depth"),
                  ui_wire("sel", "__roi_m1"), ui_wire("sel", "__roi_m2")});
    const UiGraphIndex index(graph);
    EXPECT_TRUE(roi_crop_node(index, "b"));
    EXPECT_TRUE(roi_crop_node(index, "__roi1"));
    EXPECT_FALSE(roi_crop_node(index, "dof"));
    EXPECT_FALSE(roi_crop_node(index, "src"));
    EXPECT_EQ(spliced_roi_mask_target(index, "sel"), "__roi_m2");
    EXPECT_EQ(spliced_roi_mask_target(index, "a"), std::nullopt);
}

TEST(RegionSplices, DepthConsumersAndUnsplicedIds) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"),
                  ui_node("__roi1", "tervix.crop_rotate", R"({"__spliced":true})"),
                  ui_node("a", "tervix.exposure"), ui_node("dof", "tervix.dof"),
                  ui_node("cropped_dof", "tervix.dof"), ui_node("plain_dof", "tervix.dof"),
                  ui_node("depthsrc", "tervix.exposure"), ui_node("flat", "tervix.exposure")},
                 {ui_wire("src", "__roi1"), ui_wire("__roi1", "a"), ui_wire("a", "depthsrc"),
                  ui_wire("src", "flat"),
                  // Depth from below the crop into a node that is not: taken.
                  ui_wire("src", "dof"), ui_wire("depthsrc", "dof", "depth"),
                  // The same into a node that is itself below the crop: left.
                  ui_wire("a", "cropped_dof"), ui_wire("depthsrc", "cropped_dof", "depth"),
                  // Depth from a node the crop never reaches: left.
                  ui_wire("src", "plain_dof"), ui_wire("flat", "plain_dof", "depth")});
    EXPECT_EQ(collect_roi_depth_consumer_ids(graph, graph.nodes),
              (std::vector<std::string>{"dof"}));
    // Only the listed nodes are asked about.
    EXPECT_TRUE(collect_roi_depth_consumer_ids(graph, std::span(graph.nodes).first(3)).empty());
    const UiGraphWire unwired{"g", graph.nodes, {}};
    EXPECT_TRUE(collect_roi_depth_consumer_ids(unwired, unwired.nodes).empty());

    std::vector<const UiNode*> listed;
    for (const UiNode& node : graph.nodes) listed.push_back(&node);
    EXPECT_EQ(collect_unspliced_node_ids(listed),
              (std::vector<std::string>{"src", "a", "dof", "cropped_dof", "plain_dof", "depthsrc",
                                        "flat"}));
    EXPECT_TRUE(collect_unspliced_node_ids({}).empty());
}

TEST(WirePorts, SideInputsAreTheFlaggedPortsOfKnownTypes) {
    const UiGraphWire graph =
        ui_graph({ui_node("exp", "tervix.exposure"), ui_node("odd", "tervix.nope")});
    const UiGraphIndex index(graph);
    EXPECT_TRUE(wire_port_unflagged(index, registry(), ui_wire("x", "exp", "in")));
    EXPECT_FALSE(wire_port_unflagged(index, registry(), ui_wire("x", "exp", "mask")));
    EXPECT_TRUE(wire_port_unflagged(index, registry(), ui_wire("x", "exp", "unlisted")));
    EXPECT_TRUE(wire_port_unflagged(index, registry(), ui_wire("x", "odd", "mask")));
    EXPECT_TRUE(wire_port_unflagged(index, registry(), ui_wire("x", "missing", "mask")));
}

TEST(WirePorts, ConnectionsLeavingAndEnteringANode) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("exp", "tervix.exposure"),
                  ui_node("m", "tervix.exposure"), ui_node("out", "tervix.output")},
                 {ui_wire("src", "exp"), ui_wire("m", "exp", "mask"), ui_wire("src", "m"),
                  ui_wire("exp", "out"), ui_wire("Src", "out", "odd")});
    const UiGraphIndex index(graph);
    const auto positions = [&](const std::vector<const UiConnection*>& wires) {
        std::vector<std::size_t> at;
        for (const UiConnection* wire : wires) at.push_back(wire - graph.connections.data());
        return at;
    };
    EXPECT_EQ(positions(connections_from_node(graph.connections, "src")),
              (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(connections_from_node(graph.connections, "out").empty());
    // The mask wire enters a side input and is left out.
    EXPECT_EQ(positions(wires_into_node(graph.connections, "exp", index, registry())),
              std::vector<std::size_t>{0});
    // An output node's unlisted port counts as unflagged.
    EXPECT_EQ(positions(wires_into_node(graph.connections, "out", index, registry())),
              (std::vector<std::size_t>{3, 4}));
    EXPECT_TRUE(wires_into_node({}, "exp", index, registry()).empty());
}

}  // namespace
}  // namespace tervix::app
