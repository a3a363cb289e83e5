// The layer bakes' graph checks: the Warp layer's plan and its refusals, and the graph of a
// layer-mask bake with its matte decision (its masks brought back onto the source's pixels are in
// bake_mask_planes_test.cpp, the Warp cutout's bake and the layer-file cache in
// bake_cutout_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/lib/export/bake_layers.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/planted_geometry.h"
#include "bakes_fixture.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "io/encode/tiff_encode.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

using bakes_testing::graph_of;
using bakes_testing::Nodes;
using bakes_testing::Wire;

// Each entry is an id, a node type and the node's parameters as JSON text. The wires are left to
// each test, since the plan depends on how these same nodes are connected.
const Nodes kBase = {{"src", "tervix.image_source", ""},
                     {"warp", "tervix.layer_warp", ""},
                     {"layer", "tervix.blend", ""},
                     {"out", "tervix.output", ""}};

// Takes the first list by value, so the shared `kBase` stays as it is. The additions go at the end
// and ids are not checked for duplicates.
Nodes with(Nodes nodes, const Nodes& more) {
    nodes.insert(nodes.end(), more.begin(), more.end());
    return nodes;
}

TEST(WarpBakePlan, TheLayersBelowTheWarpAndTheMaskAreRendered) {
    // A wire reads from, to, input name. The source feeds both the layer's base and the warp, so
    // the picture below the layer and the warped one share an origin.
    const std::vector<Wire> plain = {{"src", "layer", "base"},
                                     {"src", "warp", "in"},
                                     {"warp", "layer", "blend"},
                                     {"layer", "out", "in"}};
    auto plan = warp_bake_plan(graph_of(kBase, plain), "layer");
    ASSERT_TRUE(plan) << plan.error();
    // The order carries meaning: first what lies below the layer, then what is blended onto it.
    EXPECT_EQ(*plan, (std::vector<std::string>{"src", "warp"}));

    std::vector<Wire> masked = plain;
    masked.push_back({"sel", "layer", "mask"});
    // The same graph with one wire more, from a selection to the layer's mask. The plan gains a
    // third entry whose id ends in the id of the layer.
    plan = warp_bake_plan(graph_of(with(kBase, {{"sel", "tervix.selection_mask", ""}}), masked),
                          "layer");
    ASSERT_TRUE(plan) << plan.error();
    // The mask travels with the warp: the layer's mask is the node the graph adds for that.
    EXPECT_EQ(*plan, (std::vector<std::string>{"src", "warp", "__warp_mask_layer"}));

    // Through a glow and a blur.
    const Nodes styled = with(kBase, {{"glow", "tervix.fx_glow", ""}, {"soft", "tervix.blur", ""}});
    // Glow and blur sit between the warp and the layer. The plan must name "soft", the last node
    // before the blend, because naming "warp" would lose both effects from the bake.
    const std::vector<Wire> through = {{"src", "layer", "base"},   {"src", "warp", "in"},
                                       {"warp", "glow", "in"},     {"glow", "soft", "in"},
                                       {"soft", "layer", "blend"}, {"layer", "out", "in"}};
    plan = warp_bake_plan(graph_of(styled, through), "layer");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, (std::vector<std::string>{"src", "soft"}));
}

TEST(WarpBakePlan, RefusalsNameWhatIsWrong) {
    struct Case {
        Nodes nodes;
        std::vector<Wire> wires;
        std::string layer;
        std::string error;
    };
    const std::vector<Wire> plain = {{"src", "layer", "base"},
                                     {"src", "warp", "in"},
                                     {"warp", "layer", "blend"},
                                     {"layer", "out", "in"}};
    // The wiring is the one accepted above and only the `space` parameter differs, so the refusal
    // can come from nothing else.
    const Nodes picture_space = {{"src", "tervix.image_source", ""},
                                 {"warp", "tervix.layer_warp", R"({"space":"picture"})"},
                                 {"layer", "tervix.blend", ""},
                                 {"out", "tervix.output", ""}};
    // An id that exists but is no blend, "warp", gets the same text as an id that does not exist.
    // Further down, an exposure or a second blend between warp and layer is refused, although glow
    // and blur in that place are let through.
    const std::vector<Case> cases = {
        {kBase, plain, "nothing", "no layer nothing"},
        {kBase, plain, "warp", "no layer warp"},
        // Without a photograph nothing is put below an unwired layer.
        {{{"warp", "tervix.layer_warp", ""},
          {"layer", "tervix.blend", ""},
          {"out", "tervix.output", ""}},
         {{"warp", "layer", "blend"}, {"layer", "out", "in"}},
         "layer",
         "the Warp layer has nothing below it"},
        {kBase,
         {{"src", "layer", "base"}, {"layer", "out", "in"}},
         "layer",
         "the Warp layer has no warp"},
        {picture_space, plain, "layer", "Bake Warp works on a Warp layer"},
        {with(kBase, {{"exp", "tervix.exposure", ""}}),
         {{"src", "layer", "base"},
          {"src", "warp", "in"},
          {"warp", "exp", "in"},
          {"exp", "layer", "blend"},
          {"layer", "out", "in"}},
         "layer",
         "Bake Warp works on a Warp layer"},
        {with(kBase, {{"other", "tervix.blend", ""}}),
         {{"src", "layer", "base"},
          {"src", "other", "base"},
          {"warp", "other", "blend"},
          {"src", "warp", "in"},
          {"other", "layer", "blend"},
          {"layer", "out", "in"}},
         "layer",
         "Bake Warp works on a Warp layer"},
        // A blur left unwired reads the photograph, which is no warp.
        {with(kBase, {{"soft", "tervix.blur", ""}}),
         {{"src", "layer", "base"}, {"soft", "layer", "blend"}, {"layer", "out", "in"}},
         "layer",
         "Bake Warp works on a Warp layer"},
    };
    // The full text is compared, so a graph refused for another reason than the one it was built
    // for fails its case.
    for (const Case& c : cases) {
        auto plan = warp_bake_plan(graph_of(c.nodes, c.wires), c.layer);
        ASSERT_FALSE(plan) << c.error;
        EXPECT_EQ(plan.error(), c.error);
    }
}

TEST(LayerMaskBakeGraph, TheMaskLosesItsDepthAndTheMatteIsFoundOrPainted) {
    // "sel" holds an empty region list padded with blanks, which must count as nothing painted.
    // "painted" has one stroke. "brush" keeps its one region two levels down, as JSON text inside
    // a string inside another string, hence the layers of escapes.
    const Nodes nodes = {
        {"src", "tervix.image_source", ""},
        {"sel", "tervix.selection_mask", R"({"regions":" [] "})"},
        {"painted", "tervix.selection_mask", R"({"strokes":"[{\"x\":1}]"})"},
        {"brush", "tervix.brush_mask",
         R"({"base_selection":"{\"regions\":\"[{\\\"r\\\":1}]\"}","depth_on":true})"},
        {"out", "tervix.output", ""}};
    // The selections are left unwired; the bake is given them by id.
    const UiGraphWire graph = graph_of(nodes, {{"src", "out", "in"}});
    const MatteFinder none = [](const UiGraphWire&, std::string_view) { return false; };
    const MatteFinder sel_only = [](const UiGraphWire&, std::string_view id) {
        return id == "sel";
    };
    struct Case {
        std::string selection;
        std::optional<std::string> mask;
        const MatteFinder* finder;
        bool has_matte;
    };
    // "sel" with the first finder has no region and no found matte, so the answer is false; the
    // second finder turns it true. "painted" is true by its own stroke although nothing is found.
    // A mask can supply the matte as well: "brush" does so by its nested region, while the id
    // "missing" adds nothing and raises no error.
    const std::vector<Case> cases = {
        {"sel", std::nullopt, &none, false},    {"sel", std::nullopt, &sel_only, true},
        {"painted", std::nullopt, &none, true}, {"sel", "brush", &none, true},
        {"sel", "missing", &none, false},       {"sel", "painted", &none, true},
    };
    for (const Case& c : cases) {
        const auto baked = layer_mask_bake_graph(graph, c.selection, c.mask, *c.finder);
        EXPECT_EQ(baked.has_matte, c.has_matte) << c.selection << " " << c.mask.value_or("-");
        // Nodes are neither added nor removed, and the loop below relies on their keeping their
        // order, since it pairs them by index.
        ASSERT_EQ(baked.graph.nodes.size(), graph.nodes.size());
        for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
            const UiNode& node = baked.graph.nodes[i];
            // The check for a mask comes first because the case may have none to read.
            const bool is_mask = c.mask && node.id == *c.mask;
            if (is_mask) {
                EXPECT_FALSE(param_switch(node.params, "depth_on")) << node.id;
                // The switch must be present and off, not just absent. This also covers "painted",
                // which had no such parameter to begin with.
                EXPECT_NE(ui_param(node.params, "depth_on"), nullptr);
            } else {
                // Comparing the whole parameter set as text catches any change to a node that is
                // not the mask, the selection included.
                EXPECT_EQ(json::to_json_text(node.params),
                          json::to_json_text(graph.nodes[i].params))
                    << "unchanged: " << node.id;
            }
        }
    }
}

}  // namespace
}  // namespace tervix::app
