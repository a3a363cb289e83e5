// The preview road's 1:1 regions without the program: clamping, the insertion point, the planned
// graph and the visible frame. The region source cache, the head-hash key and the per-key locks:
// preview_region_caches_test.cpp; the region's growth: preview_growth_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "base/fnv.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "preview_regions_fixture.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {
namespace preview_regions_test {

using namespace std::chrono_literals;
using namespace preview_regions_testing;

// ---- 1:1 regions ----

const UiNode* find_node(const UiGraphWire& graph, std::string_view id) {
    // The result points into the graph's own node list, so it must not outlive the graph or a
    // change to that list. An id that is not there gives null.
    for (const UiNode& node : graph.nodes)
        if (node.id == id) return &node;
    return nullptr;
}

// Each list goes through clamp_requested_region first, and region_nearly_whole then judges the
// clamped rectangle, not the requested one. Lists of three or five numbers give no region at all.
TEST(PreviewRegions, RequestedRegionsAreClampedAndNearlyWholeOnesRefused) {
    struct Case {
        std::vector<double> roi;
        std::optional<std::array<double, 4>> clamped;
        bool nearly_whole;
    };
    // In the second case x rises from -1 to 0, y drops from 0.97 to 0.95 to leave room for the
    // smallest side, w grows from 0.01 to 0.05, and h shrinks from 0.5 to the 0.05 left below y.
    // NaN ends at the lower bound, 0 for an origin and 0.05 for a side. A region of 0.975 by 0.975
    // covers about 0.951 of the frame and counts as nearly whole; 1.0 by 0.94 does not.
    const Case cases[] = {
        {{0.5, 0.5, 0.6, 0.6}, std::array{0.5, 0.5, 0.5, 0.5}, false},
        {{-1, 0.97, 0.01, 0.5}, std::array{0.0, 0.95, 0.05, 0.05}, false},
        {{0, 0, 0.99, 0.99}, std::array{0.0, 0.0, 0.99, 0.99}, true},
        {{0, 0, 0.975, 0.975}, std::array{0.0, 0.0, 0.975, 0.975}, true},
        {{0, 0, 1.0, 0.94}, std::array{0.0, 0.0, 1.0, 0.94}, false},
        {{NAN, 0.1, NAN, 0.2}, std::array{0.0, 0.1, 0.05, 0.2}, false},
        {{0.1, 0.1, 0.5}, std::nullopt, false},
        {{0.1, 0.1, 0.5, 0.5, 0.5}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto clamped = clamp_requested_region(c.roi);
        // Stopping on a mismatch here keeps the later lines from reading an optional that holds
        // nothing.
        ASSERT_EQ(clamped.has_value(), c.clamped.has_value()) << c.roi.size();
        if (!clamped) continue;
        const std::array got{clamped->x, clamped->y, clamped->w, clamped->h};
        // The tolerance is needed because a side cut at the frame's edge comes from a subtraction:
        // 1 - 0.95 is not exactly 0.05 in binary.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.clamped)[i], 1e-12) << i;
        EXPECT_EQ(region_nearly_whole(*clamped), c.nearly_whole) << c.roi[2];
    }
}

// The expected numbers are positions in the graph's connection list, which follows the order of
// the wire texts, so reordering the wires of a case changes its answer.
TEST(PreviewRegions, TheCropGoesBelowTheLowestGeometryNodeOfTheMainChain) {
    struct Case {
        std::string what;
        UiGraphWire graph;
        std::optional<std::uint32_t> insertion;
    };
    // In the loop case the walk climbs from o over wire 2 to b, over wire 0 to a, and over wire 1
    // back to b. Since b was already visited it stops there, and wire 1 is the topmost one
    // reached.
    const Case cases[] = {
        {"no geometry: the topmost wire",
         ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"}), 0},
        {"the wire leaving the crop",
         ui_graph({"s:image_source", "c:crop_rotate", "e:exposure", "o:output"},
                  {"s>c.in", "c>e.in", "e>o.in"}),
         1},
        {"a merge's input is passed over",
         ui_graph({"s:image_source", "m:merge", "o:output"}, {"s>m.base", "m>o.in"}), 1},
        {"all into merges: the wire into the output",
         ui_graph({"s:image_source", "m:merge", "n:merge", "o:output"},
                  {"s>m.base", "m>n.base", "n>o.in"}),
         2},
        {"an output without a main input", ui_graph({"s:image_source", "o:output"}, {"s>o.mask"}),
         std::nullopt},
        {"no nodes", ui_graph({}, {}), std::nullopt},
        {"a loop ends the walk",
         ui_graph({"a:exposure", "b:exposure", "o:output"}, {"a>b.in", "b>a.in", "b>o.in"}), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(region_insertion_connection(c.graph), c.insertion) << c.what;
}

TEST(PreviewRegions, ThePlannedGraphCropsTheMainChainAndItsMasks) {
    // The unconnected node "__roi" occupies that id on purpose, so the planner has to pick another
    // one for its crop. The mask node k branches off s above c, which makes its mask cover the
    // uncropped frame.
    UiGraphWire graph = ui_graph({"s:image_source", "g:grain", "c:crop_rotate", "e:exposure",
                                  "k:luminance_range_mask", "o:output", "__roi:exposure"},
                                 {"s>g.in", "g>c.in", "c>e.in", "s>k.in", "k>e.mask", "e>o.in"});
    const UiGraphWire before = graph;
    // The crop counts for itself and everything below it, through any port.
    const std::pair<std::string, bool> upstream[] = {{"c", true},  {"e", true},  {"o", true},
                                                     {"k", false}, {"g", false}, {"nope", false}};
    // The answer depends on the wires above a node: k and g hang on s alone and get false, and so
    // does an id that is not in the graph.
    for (const auto& [id, above] : upstream) EXPECT_EQ(has_crop_upstream(graph, id), above) << id;
    const RegionRect requested{0.25, 0.5, 0.25, 0.25};
    const auto plan = plan_region_render(graph, requested);
    ASSERT_TRUE(plan);
    // Planning works on its own copy. Comparing the JSON of both graphs catches a change to any
    // node, parameter or wire that the JSON carries.
    EXPECT_EQ(ui_graph_json(graph), ui_graph_json(before));

    // The crop takes the next free id and feeds the exposure.
    const UiNode* crop = find_node(plan->graph, "__roi1");
    // This has to stop the test on null, because the following lines read through the pointer.
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->type, "tervix.crop_rotate");
    EXPECT_TRUE(is_roi_spliced_node(*crop));
    EXPECT_EQ(param_number(crop->params, "crop_y"), 0.5);
    EXPECT_EQ(param_number(crop->params, "angle"), 0.0);
    const UiGraphIndex index(plan->graph);
    // The wire from c to e is now split in two, c to "__roi1" and "__roi1" to e, so the region is
    // measured on the frame that c leaves.
    EXPECT_EQ(index.first_into("e", "in")->from_node(), "__roi1");
    EXPECT_EQ(index.first_into("__roi1", "in")->from_node(), "c");
    // The whole-frame mask meets the cropped picture through a mask crop.
    EXPECT_EQ(index.first_into("e", "mask")->from_node(), "__roi_m0");
    // The mask crop sits between k and the mask port of e. Without it, a mask of the whole frame
    // would meet a picture of the region only.
    EXPECT_EQ(index.first_into("__roi_m0", "in")->from_node(), "k");
    EXPECT_EQ(spliced_roi_mask_target(index, "k"), "__roi_m0");
    // A position-aware node above the crop still learns the region.
    EXPECT_EQ(param_number(find_node(plan->graph, "g")->params, "roi_x"), 0.25);

    // Refreshing writes the snapped region into the spliced nodes and the position-aware ones.
    UiGraphWire copy = plan->graph;
    // The four numbers are x, y, w and h. Each check below reads a different one, so a mix-up
    // between them would show.
    refresh_region_params(copy, {0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(param_number(find_node(copy, "__roi1")->params, "crop_h"), 0.4);
    EXPECT_EQ(param_number(find_node(copy, "__roi_m0")->params, "crop_x"), 0.1);
    EXPECT_EQ(param_number(find_node(copy, "g")->params, "roi_w"), 0.3);
    // The exposure is neither a spliced crop nor position-aware, so the refresh must add no region
    // parameter to it.
    EXPECT_EQ(param_number(find_node(copy, "e")->params, "crop_x"), std::nullopt);
}

TEST(PreviewRegions, GraphsThatNeedTheWholeFrameAreNotPlanned) {
    const RegionRect requested{0.25, 0.25, 0.5, 0.5};
    struct Case {
        std::string what;
        UiGraphWire graph;
        bool planned;
    };
    // What matters is where a node stands relative to the inserted crop. A blur above it still
    // reads the whole frame, while one below would miss the neighbours outside the region. In the
    // blend case f joins below the crop, so its picture would arrive uncropped, and the plan is
    // refused.
    const Case cases[] = {
        {"a per-pixel chain",
         ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"}), true},
        {"a blur below the crop",
         ui_graph({"s:image_source", "e:exposure", "b:blur", "o:output"},
                  {"s>e.in", "e>b.in", "b>o.in"}),
         false},
        {"a blur above the crop",
         ui_graph({"s:image_source", "b:blur", "c:crop_rotate", "e:exposure", "o:output"},
                  {"s>b.in", "b>c.in", "c>e.in", "e>o.in"}),
         true},
        {"a second picture below the crop",
         ui_graph({"s:image_source", "f:file", "c:crop_rotate", "m:blend", "o:output"},
                  {"s>c.in", "c>m.base", "f>m.blend", "m>o.in"}),
         false},
        {"no output input", ui_graph({"s:image_source", "o:output"}, {"s>o.mask"}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan_region_render(c.graph, requested).has_value(), c.planned) << c.what;

    // A layer warp below the crop needs the whole frame only when it moves something.
    struct Warp {
        // The name is also data: the loop expects layer_warp_moves to be true exactly when it
        // starts with "a moving", so renaming a case can change what is tested.
        std::string what;
        bool enabled;
        std::string mesh;
        std::string shapes;
        bool planned;
    };
    const Warp warps[] = {
        {"a still mesh", true, "[0,0,0,0,0,0,0,0]", "", true},
        {"a moving mesh", true, "[0,0,0,0,0,0,0.1,0]", "", false},
        {"a moving mesh switched off", false, "[0,0,0,0,0,0,0.1,0]", "", true},
        {"no mesh and no shapes", true, "", "", true},
    };
    for (const Warp& w : warps) {
        UiGraphWire graph =
            ui_graph({"s:image_source", "c:crop_rotate", "w:layer_warp", "o:output"},
                     {"s>c.in", "c>w.in", "w>o.in"});
        // Index 2 is "w", the third node text. The reference stays valid because nothing is added
        // to the node list afterwards.
        UiNode& warp = graph.nodes[2];
        warp.enabled = w.enabled;
        set_ui_param(warp.params, "kind", json_text("grid"));
        set_ui_param(warp.params, "cols", json_float(1));
        set_ui_param(warp.params, "rows", json_float(1));
        set_ui_param(warp.params, "mesh", json_text(w.mesh));
        // Every node read as reading its own pixel: only the warp's own refusal decides.
        const NodeReach own_pixel = [](const UiNode&) { return std::optional<std::uint64_t>(0); };
        // The switched-off mesh still counts as moving here, yet its graph is planned below.
        // Whether the node is enabled is thus decided by the planner, not by layer_warp_moves.
        EXPECT_EQ(layer_warp_moves(warp), w.what.starts_with("a moving")) << w.what;
        EXPECT_EQ(plan_region_render(graph, requested, FrameSize{400, 300}, own_pixel).has_value(),
                  w.planned)
            << w.what;
    }
}

TEST(PreviewRegions, TheVisibleFrameFollowsTheCropsAboveTheRegion) {
    UiGraphWire graph = ui_graph({"s:image_source", "c:crop_rotate", "e:exposure", "o:output"},
                                 {"s>c.in", "c>e.in", "e>o.in"});
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    // The turn swaps the sides before the crop applies: 6000 x 4000 becomes 4000 x 6000, and half
    // the width leaves 2000 x 6000. Cropping first would give 4000 x 3000 instead.
    set_ui_param(graph.nodes[1].params, "turn", json_unsigned(1));
    set_ui_param(graph.nodes[1].params, "crop_w", json_float(0.5));
    EXPECT_EQ(region_frame_size(graph, registry, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{2000, 6000}));
    // At a node the frame is what the crops above it leave; the node's own crop is not counted.
    EXPECT_EQ(frame_size_at_node(graph, registry, "e", 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{2000, 6000}));
    EXPECT_EQ(frame_size_at_node(graph, registry, "c", 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{6000, 4000}));
    // A disabled crop neither turns nor cuts, so the frame is back to the full source size.
    graph.nodes[1].enabled = false;
    EXPECT_EQ(region_frame_size(graph, registry, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>{6000, 4000}));
    // Snapping: whole pixels of the frame, as fractions again.
    const RegionRect snapped = snap_region({0.1234, 0.5, 0.25, 0.25}, 1000, 10);
    // On a frame 1000 wide, 0.1234 is 123.4 pixels and snaps to 123, or 0.123.
    EXPECT_DOUBLE_EQ(snapped.x, 0.123);
    // On a frame 10 high, 0.25 is 2.5 rows and becomes 3, or 0.3. Rounding the half to the even
    // number would give 0.2.
    EXPECT_DOUBLE_EQ(snapped.h, 0.3);
}

}  // namespace preview_regions_test
}  // namespace
}  // namespace tervix::app
