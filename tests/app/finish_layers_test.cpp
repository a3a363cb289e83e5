// The finish node lookups of the layer export: its blend settings from the UI's graph and its
// placement from the engine graph, as tables of parameters in and answers out.
#include "app/lib/graph/finish_layers.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace tervix::app {
namespace {

// Both tests run tables of parameters through a lookup by node id. blend_node turns JSON text into
// UI nodes, which finish_layer_settings receives as a list to search and as the layer. The
// placement test puts one node into an engine graph and asks placed_image_layer about it through
// settings in which just the id is set. Either lookup gives an empty answer when the id is not
// found.
UiNode blend_node(std::string id, std::string_view params) {
    UiNode node;
    node.id = std::move(id);
    node.type = "tervix.blend";
    node.params = json::parse_json_value(params).value();
    return node;
}

// A missing or wrongly typed value falls back to "normal", no group and 100, so the text "50" is
// no opacity. A value of the right type passes unchecked: an empty mode stays empty, and 250 and
// -12 are not clamped. The group is read from the layer, so the finish node's own is ignored.
TEST(FinishLayers, SettingsFromTheUiGraph) {
    const struct {
        std::string_view finish_params;
        std::string_view layer_params;
        std::string_view mode;
        std::string_view group;
        float opacity;
    } cases[] = {
        {R"({})", R"({})", "normal", "", 100},
        {R"({"mode":"multiply","opacity":40})", R"({"group":"Sky"})", "multiply", "Sky", 40},
        {R"({"mode":3,"opacity":"50"})", R"({})", "normal", "", 100},
        {R"({"mode":"","opacity":250})", R"({"group":7})", "", "", 250},
        {R"({"opacity":0.1,"group":"finish's own"})", R"({})", "normal", "", 0.1f},
        {R"({"opacity":-12})", R"({})", "normal", "", -12},
    };
    for (const auto& c : cases) {
        // Two nodes share the id "f"; the first one answers, even where its mode is unusable and
        // falls back.
        const std::vector<UiNode> nodes = {blend_node("a", "{}"), blend_node("f", c.finish_params),
                                           blend_node("f", R"({"mode":"second"})")};
        const UiNode layer = blend_node("layer", c.layer_params);
        auto settings = finish_layer_settings(nodes, layer, "f");
        ASSERT_TRUE(settings) << c.finish_params;
        EXPECT_EQ(settings->node_id, "f");
        EXPECT_EQ(settings->mode, c.mode) << c.finish_params;
        EXPECT_EQ(settings->group, c.group) << c.layer_params;
        // The comparison is exact, so the 0.1 case needs the parsed number rounded to float.
        EXPECT_EQ(settings->opacity, c.opacity) << c.finish_params;
    }
    EXPECT_FALSE(finish_layer_settings({}, blend_node("layer", "{}"), "f"));
}

// A node counts as placed when fit is exactly "place" and content_placed is not a non-zero number,
// or when warp_bw is a usable non-zero number whatever fit says.
TEST(FinishLayers, PlacementFromTheEngineGraph) {
    using graph::ParamValue;
    // NaN works against placement in both roles: as content_placed it counts as set, as warp_bw it
    // does not.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        graph::ParamMap params;
        bool placed;
    } cases[] = {
        {{{"fit", ParamValue::Text("place")}}, true},
        {{{"fit", ParamValue::Text("place")}, {"content_placed", ParamValue::Number(1)}}, false},
        {{{"fit", ParamValue::Text("place")}, {"content_placed", ParamValue::Number(0)}}, true},
        {{{"fit", ParamValue::Text("place")}, {"content_placed", ParamValue::Number(nan)}}, false},
        {{{"fit", ParamValue::Text("place")}, {"content_placed", ParamValue::Bool(true)}}, true},
        {{{"fit", ParamValue::Text("Place")}, {"warp_bw", ParamValue::Number(0)}}, false},
        {{{"fit", ParamValue::Text("stretch")}, {"warp_bw", ParamValue::Number(0.5)}}, true},
        {{{"warp_bw", ParamValue::Number(nan)}}, false},
        {{{"warp_bw", ParamValue::Text("0.5")}}, false},
        {{{"opacity", ParamValue::Number(50)}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        graph::Graph g;
        graph::Node node;
        node.id = "f";
        node.type_id = "tervix.blend";
        node.params = c.params;
        ASSERT_TRUE(g.add_node(node));
        FinishLayerSettings finish;
        finish.node_id = "f";
        auto placed = placed_image_layer(g, finish);
        EXPECT_EQ(placed.has_value(), c.placed) << c.params.size();
        if (placed) {
            EXPECT_EQ(placed->node_id, "f");
            // The parameters come back whole, including ones that did not decide the answer.
            EXPECT_EQ(placed->params, c.params);
        }
    }
    FinishLayerSettings elsewhere;
    elsewhere.node_id = "not-in-the-engine-graph";
    EXPECT_FALSE(placed_image_layer(graph::Graph{}, elsewhere));
}

}  // namespace
}  // namespace tervix::app
