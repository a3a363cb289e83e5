// The small scans over the UI graph and the ids of added warp nodes, on graphs built with the
// test fixtures and the engine's registry.
#include "app/lib/graph/ui_graph_scans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/lib/graph/graph_walks.h"
#include "graph/graph.h"
#include "graph/node.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// Gives the ids in a fixed order, so that expected lists do not depend on how the set iterates.
std::vector<std::string> sorted(const TextSet& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::ranges::sort(out);
    return out;
}

// The set starts empty, so equal sizes rule out both missing and extra ids; the two named types
// then show that the entries are the type ids themselves.
TEST(UiGraphScans, NodeTypeIdsAreTheRegistrysKeys) {
    TextSet ids;
    collect_node_type_ids(testing::registry(), ids);
    EXPECT_EQ(ids.size(), testing::registry().types.size());
    EXPECT_TRUE(ids.contains("tervix.exposure"));
    EXPECT_TRUE(ids.contains("tervix.output"));
}

// "heal" is the only inpaint node. It feeds k at in2, m at in and fg, and q at blend, so these
// three are collected, m once despite its two wires. j has its fg wire from an exposure node and
// stays out.
TEST(UiGraphScans, InpaintFedNodesTakeOnlyLayerInputsFromInpaint) {
    const UiGraphWire graph =
        ui_graph({ui_node("heal", "tervix.inpaint"), ui_node("ev", "tervix.exposure"),
                  ui_node("k", "tervix.blend"), ui_node("m", "tervix.merge"),
                  ui_node("j", "tervix.blend"), ui_node("q", "tervix.blend")},
                 {ui_wire("heal", "k", "in2"), ui_wire("heal", "m", "in"), ui_wire("ev", "j", "fg"),
                  ui_wire("heal", "q", "blend"), ui_wire("heal", "m", "fg")});
    TextSet fed;
    collect_inpaint_fed_nodes(graph.connections, graph.nodes, fed);
    EXPECT_EQ(sorted(fed), (std::vector<std::string>{"k", "m", "q"}));
    // One set takes both calls. Without nodes the type of a wire's source cannot be looked up, and
    // without wires nothing is fed, so neither call may add an entry.
    TextSet none;
    collect_inpaint_fed_nodes(graph.connections, {}, none);
    collect_inpaint_fed_nodes({}, graph.nodes, none);
    EXPECT_TRUE(none.empty());
}

// Both __roi nodes have the same type and a similar id, but only __roi1 carries the __spliced
// parameter. It is the parameter that counts, not the id's prefix.
TEST(UiGraphScans, RegionNodesAreSplicedCropsAndTheNamedOnes) {
    const UiGraphWire graph =
        ui_graph({ui_node("__roi1", "tervix.crop_rotate", R"({"__spliced":true})"),
                  ui_node("__roi2", "tervix.crop_rotate"), ui_node("ev", "tervix.exposure"),
                  ui_node("fog", "tervix.fog")});
    TextSet only_spliced;
    collect_region_node_ids(graph.nodes, {}, only_spliced);
    EXPECT_EQ(sorted(only_spliced), (std::vector<std::string>{"__roi1"}));
    TextSet with_named;
    // The named ids are matched against the graph: "fog" is added whatever its type, while
    // "absent" names no node and does not appear.
    collect_region_node_ids(graph.nodes, TextSet{"fog", "absent"}, with_named);
    EXPECT_EQ(sorted(with_named), (std::vector<std::string>{"__roi1", "fog"}));
}

TEST(UiGraphScans, TheLastImageWireThatReachesTheOutputIsPicked) {
    struct Case {
        const char* name;
        UiGraphWire graph;
        std::string want;  // "to-node reaches" of the choice
    };
    // x feeds a and b, as wires 0 and 1. Wires 2 and 3 lead a and b either to the output or into
    // each other's mask input; with both flags false they form a loop, which the walk has to
    // survive.
    auto two_ways = [](bool first_out, bool second_out) {
        return ui_graph({ui_node("x", "tervix.exposure"), ui_node("a", "tervix.exposure"),
                         ui_node("b", "tervix.exposure"), ui_node("out", "tervix.output")},
                        {ui_wire("x", "a"), ui_wire("x", "b"),
                         first_out ? ui_wire("a", "out") : ui_wire("a", "b", "mask"),
                         second_out ? ui_wire("b", "out") : ui_wire("b", "a", "mask")});
    };
    // When both reach the output the later wire, to b, wins. In the second row b leads only into
    // a's mask, and the answer a shows that such a path does not count. When no target reaches it,
    // the last wire is still returned, with the flag false.
    const Case cases[] = {
        {"both reach", two_ways(true, true), "b 1"},
        {"only the first", two_ways(true, false), "a 1"},
        {"neither", two_ways(false, false), "b 0"},
        {"a target that names nothing",
         ui_graph({ui_node("x", "tervix.exposure")}, {ui_wire("x", "ghost")}), "ghost 0"},
    };
    for (const Case& c : cases) {
        // The chosen wire is a pointer into the graph's own connections, so the graph must outlive
        // the choice; `c` is a reference into `cases` for that reason.
        const UiGraphIndex index(c.graph);
        const OutputWireChoice choice = pick_output_wire("x", index, c.graph.connections, {});
        ASSERT_NE(choice.wire, nullptr) << c.name;
        EXPECT_EQ(choice.wire->to_node() + (choice.reaches_output ? " 1" : " 0"), c.want) << c.name;
    }
    // A choice that already reaches the output is kept against later wires that do not.
    const UiGraphWire graph = two_ways(false, false);
    const UiGraphIndex index(graph);
    // The last argument is the choice made so far. Its flag is taken as given: wire 2 does not
    // even start at x, but it is kept because neither of x's wires reaches the output.
    const OutputWireChoice kept =
        pick_output_wire("x", index, graph.connections, {true, &graph.connections[2]});
    EXPECT_EQ(kept.wire, &graph.connections[2]);
}

// Image sources and groups get an entry, the exposure node does not. The repeated id "s" falls on
// one key, which leaves two entries.
TEST(UiGraphScans, SourceNodesShareOneReferencePerId) {
    const UiGraphWire graph =
        ui_graph({ui_node("s", "tervix.image_source"), ui_node("g", "tervix.group"),
                  ui_node("s", "tervix.image_source"), ui_node("ev", "tervix.exposure")});
    // Only the pointer's identity and its use count are checked; the number it holds is never
    // read.
    auto source = std::make_shared<const int>(7);
    std::unordered_map<std::string, std::shared_ptr<const int>> map;
    map_source_nodes(graph.nodes, source, map);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(source.use_count(), 3);  // the caller's and one per entry
    EXPECT_EQ(map.at("s").get(), source.get());
}

// The bare id is tried first, then _1, _2 and so on. For mask L the bare id and _1 are taken,
// giving _2; for beyond L only the bare id is taken, giving _1.
TEST(UiGraphScans, AddedWarpNodesTakeTheFirstFreeNumber) {
    graph::Graph graph;
    for (const char* id : {"__warp_mask_L", "__warp_mask_L_1", "__warp_beyond_L"}) {
        auto node = graph::Node::from_type(testing::registry(), "tervix.exposure", id, false);
        ASSERT_TRUE(node);
        ASSERT_TRUE(graph.add_node(std::move(*node)));
    }
    EXPECT_EQ(free_warp_node_id("__warp_mask_", "L", graph), "__warp_mask_L_2");
    EXPECT_EQ(free_warp_node_id("__warp_beyond_", "L", graph), "__warp_beyond_L_1");
    EXPECT_EQ(free_warp_node_id("__warp_mask_", "M", graph), "__warp_mask_M");
    // The counter is read and advanced by the call: from 1, _1 is taken, so _2 is returned and n
    // becomes 3. The next call yields _3 although _2 was never added to the graph, so ids handed
    // out in a row differ.
    std::uint32_t n = 1;
    EXPECT_EQ(next_warp_mask_id("L", n, graph), "__warp_mask_L_2");
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(next_warp_mask_id("L", n, graph), "__warp_mask_L_3");
    // Set back because the counter belongs to the caller; left at its last value, it would make
    // the search skip the free _1.
    n = 1;
    EXPECT_EQ(next_warp_beyond_id("L", n, graph), "__warp_beyond_L_1");
}

}  // namespace
}  // namespace tervix::app
