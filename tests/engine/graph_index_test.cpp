#include "engine/graph_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cache_key.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

using graph::PortKind;

// A graph with every kind of input: evaluated wires (one shared by two readers, one through an
// export layer's "image" port), an optional input left unwired, a required one left unwired, a
// planted mask from a depth map's "depth" port, and a node nothing reads. Two of its nodes are
// wired in the reverse of their id order, and wires are connected out of node order.
graph::Graph mixed_graph() {
    graph::Graph g = gain_chain(2);  // src -> n1 -> n2
    (void)g.add_node(catalog_node("tervix.depth_map", "d"));
    (void)g.add_node(catalog_node("tervix.export_layer", "L"));
    (void)g.add_node(make_node("join", "test.gain",
                               {{"in", PortKind::Image, false},
                                {"base", PortKind::Image, true},
                                {"mask", PortKind::Mask, true},
                                {"extra", PortKind::Image, true}},
                               {{"out", PortKind::Image, false}}));
    (void)g.add_node(make_node("a_top", "test.gain",
                               {{"in", PortKind::Image, false}, {"base", PortKind::Image, true}},
                               {{"out", PortKind::Image, false}}));
    (void)g.add_node(make_node("starved", "test.gain", {{"in", PortKind::Image, false}},
                               {{"out", PortKind::Image, false}}));
    (void)g.add_node(gain_node("unread", 2.0));
    EXPECT_TRUE(g.connect("join", "out", "a_top", "in"));
    EXPECT_TRUE(g.connect("n1", "out", "L", "image"));
    EXPECT_TRUE(g.connect("n2", "out", "join", "in"));
    EXPECT_TRUE(g.connect("L", "image", "join", "base"));
    EXPECT_TRUE(g.connect("d", "depth", "join", "mask"));
    EXPECT_TRUE(g.connect("n1", "out", "unread", "in"));
    return g;
}

TEST(GraphIndex, AnswersTheGraphsWireAndProducerForEveryInput) {
    const graph::Graph g = mixed_graph();
    for (const char* root : {"a_top", "join", "src", "starved"}) {
        const GraphIndex index = index_graph(g, root);
        ASSERT_NE(index.root, kNoNode) << root;
        EXPECT_EQ(index.ids[index.root], root);
        ASSERT_EQ(node_count(index), g.nodes().size()) << root;
        for (const auto& [id, node] : g.nodes()) {
            const NodeNumber n = find_node_number(index, id);
            ASSERT_NE(n, kNoNode) << id;
            EXPECT_EQ(index.nodes[n], &node) << id;
            const auto inputs = node_inputs(index, n);
            ASSERT_EQ(inputs.size(), node.inputs.size()) << id;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const std::string& port = node.inputs[i].name;
                const graph::Wire* wire = g.wire_into(id, port);
                EXPECT_EQ(inputs[i].port, &node.inputs[i]) << id << "." << port;
                EXPECT_EQ(inputs[i].wire, wire) << id << "." << port;
                if (!wire) {
                    EXPECT_EQ(inputs[i].producer, kNoNode) << id << "." << port;
                    EXPECT_FALSE(inputs[i].evaluated) << id << "." << port;
                    continue;
                }
                ASSERT_NE(inputs[i].producer, kNoNode) << id << "." << port;
                EXPECT_EQ(index.ids[inputs[i].producer], wire->from_node) << id << "." << port;
                EXPECT_EQ(inputs[i].evaluated, is_evaluated_wire(g, *wire)) << id << "." << port;
            }
        }
    }
}

TEST(GraphIndex, KindsOfInputsOfOneNode) {
    const graph::Graph g = mixed_graph();
    const GraphIndex index = index_graph(g, "a_top");
    const NodeNumber join = find_node_number(index, "join");
    ASSERT_NE(join, kNoNode);
    const auto inputs = node_inputs(index, join);
    ASSERT_EQ(inputs.size(), 4u);
    // in: evaluated from n2; base: the export layer's evaluated image; mask: planted; extra: none.
    EXPECT_EQ(index.ids[inputs[0].producer], "n2");
    EXPECT_TRUE(inputs[0].evaluated);
    EXPECT_EQ(index.ids[inputs[1].producer], "L");
    EXPECT_TRUE(inputs[1].evaluated);
    EXPECT_EQ(index.ids[inputs[2].producer], "d");
    EXPECT_FALSE(inputs[2].evaluated);
    EXPECT_EQ(inputs[3].wire, nullptr);
    EXPECT_EQ(find_indexed_input(index, join, "mask"), &inputs[2]);
    EXPECT_EQ(find_indexed_input(index, join, "nothing"), nullptr);
}

TEST(GraphIndex, PendingReadsCountTheEvaluatedWiresTheOutputReaches) {
    const graph::Graph g = mixed_graph();
    const GraphIndex index = index_graph(g, "a_top");
    const auto reads = [&](const char* id) {
        return index.pending_reads[find_node_number(index, id)];
    };
    // n1 is read by n2 and by the layer (its read by "unread" is not reached); the planted depth
    // map is not read as a value; the output itself is read by nothing.
    EXPECT_EQ(reads("n1"), 2u);
    EXPECT_EQ(reads("n2"), 1u);
    EXPECT_EQ(reads("L"), 1u);
    EXPECT_EQ(reads("join"), 1u);
    EXPECT_EQ(reads("src"), 1u);
    EXPECT_EQ(reads("d"), 0u);
    EXPECT_EQ(reads("unread"), 0u);
    EXPECT_EQ(reads("a_top"), 0u);

    const auto counts = count_pending_consumers(g, "a_top");
    EXPECT_EQ(counts.size(), 5u);
    for (const auto& [id, count] : counts) EXPECT_EQ(count, reads(id.c_str())) << id;
}

TEST(GraphIndex, AnOutputTheGraphLacksIsANullNodeUnderItsId) {
    const graph::Graph g = mixed_graph();
    const std::string missing = "no-such-node";
    const GraphIndex index = index_graph(g, missing);
    ASSERT_EQ(node_count(index), g.nodes().size() + 1);
    EXPECT_EQ(index.nodes[index.root], nullptr);
    EXPECT_EQ(index.ids[index.root], missing);
    EXPECT_TRUE(node_inputs(index, index.root).empty());
    EXPECT_EQ(find_node_number(index, missing), index.root);
    EXPECT_EQ(find_node_number(index, "elsewhere"), kNoNode);
    // The key walk over it names the node.
    IndexedKeys keys = no_keys_yet(index);
    auto key = indexed_node_key(index, index.root, {}, keys);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, EngineError::Kind::NodeNotFound);
}

TEST(GraphIndex, AnEmptyGraph) {
    const graph::Graph g;
    const GraphIndex index = index_graph(g, "x");
    ASSERT_EQ(node_count(index), 1u);
    EXPECT_EQ(index.nodes[index.root], nullptr);
    EXPECT_EQ(index.pending_reads[index.root], 0u);
}

}  // namespace
}  // namespace tervix::engine::test
