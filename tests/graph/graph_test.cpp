// The edit graph: adding nodes, connecting under the rules in their order, disconnecting.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/graph.h"

namespace tervix::graph {
namespace {

// Builds a node through the engine's registry, so its ports and parameters are the registered
// ones. Callers pass type names the registry knows. The check is an EXPECT because GoogleTest's
// ASSERT macros work only in functions returning void.
Node make(std::string_view type, std::string id) {
    auto node = Node::from_type(engine_node_registry(), type, std::move(id), true);
    EXPECT_TRUE(node) << type;
    return *node;
}

// A node of a test-only type with optional Image inputs of those names and one Image output.
Node pass_node(std::string id, std::vector<std::string> inputs) {
    // The node is filled by hand and never touches the registry, which lets a test pick any port
    // names it needs. The output is always called "out", so no input passed in should use that
    // name if the graph goes to expect_index_matches_scan.
    Node n;
    n.id = std::move(id);
    n.type_id = "test.pass";
    for (auto& name : inputs) n.inputs.push_back({std::move(name), PortKind::Image, true});
    n.outputs = {{"out", PortKind::Image, false}};
    return n;
}

// src (image source) -> exp (exposure) -> out (output), plus mask makers and channel types.
Graph fixture() {
    // Only nodes are added here. The graph comes back with no wires, and each test makes the ones
    // it needs. The ids "blur" and "Blur" differ only in case, so the fixture itself depends on
    // ids being case-sensitive.
    Graph g("edit");
    for (auto [type, id] : std::initializer_list<std::pair<std::string_view, std::string>>{
             {"tervix.image_source", "src"},
             {"tervix.exposure", "exp"},
             {"tervix.output", "out"},
             {"tervix.radial_mask", "radial"},
             {"tervix.luminance_extract", "luma"},
             {"tervix.remap", "remap"},
             {"tervix.invert_mask", "inv"},
             {"tervix.blur", "blur"},
             {"tervix.blur", "Blur"},
             {"tervix.blend", "mix"},
         }) {
        EXPECT_TRUE(g.add_node(make(type, id)));
    }
    return g;
}

// One row of the connect table. The four strings of a wire are from node, from port, to node and
// to port, in the argument order of connect(). Wires in `before` must all be accepted, or the row
// stops the test.
struct ConnectCase {
    std::string_view name;
    std::vector<std::array<std::string_view, 4>> before;  // wires made first
    std::array<std::string_view, 4> wire;
    std::optional<GraphErrorKind> kind;  // none: accepted
    std::string_view message;
};

// The order of the rules is pinned by rows that break two of them at once: the error reported
// shows which check ran first. The order is self connection, from node, to node, from port, to
// port, port kinds, taken input, cycle.
TEST(GraphConnect, AppliesTheRulesInTheirOrder) {
    // Example: with exp -> blur and src -> exp in place, blur -> exp would both close a loop and
    // hit a fed input. The answer must be InputTaken. Without the src wire the same request gets
    // as far as the Cycle answer.
    const std::vector<ConnectCase> cases = {
        {"plain wire", {}, {"src", "out", "exp", "in"}, std::nullopt, ""},
        {"self before lookup",
         {},
         {"ghost", "out", "ghost", "in"},
         GraphErrorKind::SelfConnection,
         "a node cannot connect to itself"},
        {"self on real node",
         {},
         {"exp", "out", "exp", "in"},
         GraphErrorKind::SelfConnection,
         "a node cannot connect to itself"},
        {"missing from node first",
         {},
         {"ghost", "x", "phantom", "y"},
         GraphErrorKind::NodeNotFound,
         "node 'ghost' not found"},
        {"missing to node",
         {},
         {"src", "out", "phantom", "in"},
         GraphErrorKind::NodeNotFound,
         "node 'phantom' not found"},
        {"ids are case-sensitive",
         {},
         {"src", "out", "EXP", "in"},
         GraphErrorKind::NodeNotFound,
         "node 'EXP' not found"},
        {"from port only among inputs",
         {},
         {"exp", "in", "out", "in"},
         GraphErrorKind::PortNotFound,
         "port 'in' not found on node 'exp'"},
        {"both ports missing: from reported",
         {},
         {"src", "nope", "exp", "nada"},
         GraphErrorKind::PortNotFound,
         "port 'nope' not found on node 'src'"},
        {"to port only among outputs",
         {},
         {"src", "out", "exp", "out"},
         GraphErrorKind::PortNotFound,
         "port 'out' not found on node 'exp'"},
        {"port names are case-sensitive",
         {},
         {"src", "Out", "exp", "in"},
         GraphErrorKind::PortNotFound,
         "port 'Out' not found on node 'src'"},
        {"image to mask",
         {},
         {"src", "out", "exp", "mask"},
         GraphErrorKind::KindMismatch,
         "cannot connect Image output to Mask input"},
        {"mask to image",
         {},
         {"radial", "out", "exp", "in"},
         GraphErrorKind::KindMismatch,
         "cannot connect Mask output to Image input"},
        {"channel to image",
         {},
         {"luma", "out", "exp", "in"},
         GraphErrorKind::KindMismatch,
         "cannot connect Channel output to Image input"},
        {"image to a mask-only type",
         {},
         {"src", "out", "remap", "in"},
         GraphErrorKind::KindMismatch,
         "cannot connect Image output to Mask input"},
        {"mask to mask", {}, {"radial", "out", "exp", "mask"}, std::nullopt, ""},
        {"channel to mask", {}, {"luma", "out", "remap", "in"}, std::nullopt, ""},
        {"channel to mask input of a mask type",
         {},
         {"remap", "out", "inv", "mask"},
         std::nullopt,
         ""},
        {"kind checked before the taken input",
         {{"src", "out", "exp", "in"}},
         {"radial", "out", "exp", "in"},
         GraphErrorKind::KindMismatch,
         "cannot connect Mask output to Image input"},
        {"input taken",
         {{"src", "out", "exp", "in"}},
         {"blur", "out", "exp", "in"},
         GraphErrorKind::InputTaken,
         "input 'in' on node 'exp' already has a connection"},
        {"one output feeds several inputs",
         {{"src", "out", "exp", "in"}},
         {"src", "out", "blur", "in"},
         std::nullopt,
         ""},
        {"direct cycle",
         {{"exp", "out", "blur", "in"}},
         {"blur", "out", "exp", "in"},
         GraphErrorKind::Cycle,
         "connection would create a cycle"},
        {"taken input is checked before the cycle",
         {{"exp", "out", "blur", "in"}, {"src", "out", "exp", "in"}},
         {"blur", "out", "exp", "in"},
         GraphErrorKind::InputTaken,
         "input 'in' on node 'exp' already has a connection"},
        {"a source has no inputs",
         {{"src", "out", "exp", "in"}, {"exp", "out", "blur", "in"}, {"blur", "out", "Blur", "in"}},
         {"Blur", "out", "src", "in"},
         GraphErrorKind::PortNotFound,
         "port 'in' not found on node 'src'"},
        {"cycle through three nodes",
         {{"exp", "out", "blur", "in"}, {"blur", "out", "Blur", "in"}},
         {"Blur", "out", "exp", "in"},
         GraphErrorKind::Cycle,
         "connection would create a cycle"},
        {"cycle back through a diamond",
         {{"exp", "out", "blur", "in"},
          {"exp", "out", "Blur", "in"},
          {"blur", "out", "mix", "base"},
          {"Blur", "out", "mix", "blend"}},
         {"mix", "out", "exp", "in"},
         GraphErrorKind::Cycle,
         "connection would create a cycle"},
        {"a diamond joined downstream is no cycle",
         {{"exp", "out", "blur", "in"},
          {"exp", "out", "Blur", "in"},
          {"blur", "out", "mix", "base"},
          {"Blur", "out", "mix", "blend"}},
         {"mix", "out", "out", "in"},
         std::nullopt,
         ""},
        {"second path is no cycle",
         {{"exp", "out", "blur", "in"}, {"blur", "out", "Blur", "in"}},
         {"exp", "out", "out", "in"},
         std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // A new graph for each row keeps wires from one case out of the next, so rows can be added
        // or reordered freely.
        Graph g = fixture();
        // ASSERT rather than EXPECT: if a preparing wire were refused, the wire under test would
        // be judged against the wrong graph.
        for (const auto& w : c.before) ASSERT_TRUE(g.connect(w[0], w[1], w[2], w[3]));
        // A copy, not a reference, since it has to hold the list as it was before the connect
        // below.
        const std::vector<Wire> wires_before = g.wires();
        auto got = g.connect(c.wire[0], c.wire[1], c.wire[2], c.wire[3]);
        if (!c.kind) {
            ASSERT_TRUE(got) << got.error().message();
            // One more wire than before means nothing was replaced, and the next check shows that
            // the new one went to the end of the list. Tests further down rely on that append
            // order when they use back() or an index.
            ASSERT_EQ(g.wires().size(), wires_before.size() + 1);
            EXPECT_EQ(g.wires().back(), (Wire{std::string(c.wire[0]), std::string(c.wire[1]),
                                              std::string(c.wire[2]), std::string(c.wire[3])}));
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, *c.kind);
            // The text is compared in full, so the quoted names show which node or port was blamed
            // when both ends are wrong.
            EXPECT_EQ(got.error().message(), c.message);
            EXPECT_EQ(g.wires(), wires_before);  // a refusal changes nothing
        }
    }
}

// Neither end exists, and the from node is the one named. This also covers a default-constructed
// graph with no nodes to search.
TEST(GraphConnect, EmptyGraphRefusesTheFromNode) {
    Graph g;
    auto got = g.connect("a", "out", "b", "in");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "node 'a' not found");
}

// The refused wire has a valid kind and makes no loop, so the taken input is the only reason to
// refuse it. The lookup then has to give the first wire's source still.
TEST(GraphConnect, SecondWireIntoAnInputLeavesTheFirst) {
    Graph g = fixture();
    ASSERT_TRUE(g.connect("src", "out", "exp", "in"));
    ASSERT_FALSE(g.connect("blur", "out", "exp", "in"));
    const Wire* w = g.wire_into("exp", "in");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->from_node, "src");
    EXPECT_EQ(w->from_port, "out");
    // An input that exists but is not fed answers null, and so does a node id that differs only in
    // case. A null result therefore does not tell the two apart.
    EXPECT_EQ(g.wire_into("exp", "mask"), nullptr);
    EXPECT_EQ(g.wire_into("EXP", "in"), nullptr);
}

TEST(GraphDisconnect, RemovesTheWireAndKeepsTheOrderOfTheRest) {
    Graph g = fixture();
    ASSERT_TRUE(g.connect("src", "out", "exp", "in"));
    ASSERT_TRUE(g.connect("radial", "out", "exp", "mask"));
    ASSERT_TRUE(g.connect("exp", "out", "out", "in"));
    // On success the result carries the removed wire, so a caller can see what had been feeding
    // the input.
    auto removed = g.disconnect_input("exp", "mask");
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (Wire{"radial", "out", "exp", "mask"}));
    ASSERT_EQ(g.wires().size(), 2u);
    // The list was src -> exp, radial -> exp, exp -> out. With the middle wire gone, exp -> out
    // moves from position 2 to position 1, and the order stays.
    EXPECT_EQ(g.wires()[0].to_node, "exp");
    EXPECT_EQ(g.wires()[1].to_node, "out");
    // The input can be fed again, now by another node.
    EXPECT_TRUE(g.connect("remap", "out", "exp", "mask"));
    // The new wire goes to the end, not into the gap the old one left. The remap node has a
    // Channel output, which a Mask input accepts.
    EXPECT_EQ(g.wires().back().from_node, "remap");
}

TEST(GraphDisconnect, RefusesWhereThereIsNoWire) {
    Graph g = fixture();
    ASSERT_TRUE(g.connect("src", "out", "exp", "in"));
    // An unfed input, an unknown node, a port name in the wrong case, and an output port. All four
    // give NoConnection, unlike connect(), which reports a missing node or port with its own kind.
    // The wire leaving src does not count as one into it.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"exp", "mask"}, {"ghost", "in"}, {"exp", "IN"}, {"src", "out"}};
    for (const auto& [node, port] : cases) {
        auto got = g.disconnect_input(node, port);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, GraphErrorKind::NoConnection);
        EXPECT_EQ(got.error().message(), "no connection into '" + std::string(port) +
                                             "' on node '" + std::string(node) + "'");
    }
    // The single wire made at the start survives all the refusals.
    EXPECT_EQ(g.wires().size(), 1u);
}

// The first wire in `wires()` into that input, found by scanning: what the index must agree with.
const Wire* scan_into(const Graph& g, std::string_view node, std::string_view port) {
    // The loop variable has to be a reference: callers compare addresses, so &w must point at the
    // element in the list and not at a local copy.
    for (const Wire& w : g.wires())
        if (w.to_node == node && w.to_port == port) return &w;
    return nullptr;
}

// Every input of every node, plus inputs that do not exist, answers as the scan does, and the
// answer points into the graph's own wire list.
void expect_index_matches_scan(const Graph& g) {
    // Counts the inputs for which the index gives a wire, to be compared with the length of the
    // list at the end.
    std::size_t fed = 0;
    for (const auto& [id, node] : g.nodes()) {
        for (const PortSpec& port : node.inputs) {
            SCOPED_TRACE(id + "." + port.name);
            const Wire* got = g.wire_into(id, port.name);
            // This compares pointers, not wire contents. An equal wire stored somewhere else, such
            // as in another graph, would fail.
            EXPECT_EQ(got, scan_into(g, id, port.name));
            if (got != nullptr) ++fed;
        }
        // Output names and empty names must not be found as inputs. This holds for graphs in which
        // no node has a fed input called "out" or one with an empty name.
        EXPECT_EQ(g.wire_into(id, "out"), nullptr);
        EXPECT_EQ(g.wire_into(id, ""), nullptr);
    }
    // The loop alone cannot see a wire whose target is not an input of some node, or a second wire
    // into the same input. Either one makes the list longer than the count of fed inputs.
    EXPECT_EQ(fed, g.wires().size());  // one wire per fed input, none lost to the index
    EXPECT_EQ(g.wire_into("", ""), nullptr);
}

TEST(GraphWireInto, StaysInStepThroughEveryEdit) {
    // One edit and whether it should succeed. For a disconnect the first two strings of the wire
    // are left empty and are not read.
    struct Step {
        std::string_view name;
        bool connect;  // false: disconnect the input named by wire[2], wire[3]
        std::array<std::string_view, 4> wire;
        bool accepted;
    };
    // The steps act on one shared graph, so their order matters. "cycle refused" sends mix into
    // exp.in, which is free only because the step before it disconnected that input; otherwise the
    // taken input would be reason enough to refuse. Twelve accepted connects and four accepted
    // disconnects leave eight wires at the end.
    const std::vector<Step> steps = {
        {"first wire", true, {"src", "out", "exp", "in"}, true},
        {"mask into the same node", true, {"radial", "out", "exp", "mask"}, true},
        {"chain on", true, {"exp", "out", "blur", "in"}, true},
        {"fan out", true, {"exp", "out", "Blur", "in"}, true},
        {"diamond base", true, {"blur", "out", "mix", "base"}, true},
        {"diamond blend", true, {"Blur", "out", "mix", "blend"}, true},
        {"to the output", true, {"mix", "out", "out", "in"}, true},
        {"taken input refused", true, {"blur", "out", "exp", "in"}, false},
        {"kind mismatch refused", true, {"radial", "out", "blur", "in"}, false},
        {"disconnect the first wire", false, {"", "", "exp", "in"}, true},
        {"cycle refused", true, {"mix", "out", "exp", "in"}, false},
        {"disconnect a middle wire", false, {"", "", "Blur", "in"}, true},
        {"disconnect the last wire", false, {"", "", "out", "in"}, true},
        {"disconnect again refused", false, {"", "", "Blur", "in"}, false},
        {"disconnect of an unknown node refused", false, {"", "", "ghost", "in"}, false},
        {"refeed the first input", true, {"src", "out", "exp", "in"}, true},
        {"refeed the middle input from elsewhere", true, {"src", "out", "Blur", "in"}, true},
        {"mask chain", true, {"luma", "out", "remap", "in"}, true},
        {"mask chain on", true, {"remap", "out", "inv", "mask"}, true},
        {"drop the mask", false, {"", "", "exp", "mask"}, true},
        {"feed it from the chain", true, {"inv", "out", "exp", "mask"}, true},
    };
    Graph g = fixture();
    // The graph without wires is checked too: each lookup gives null and both counts are zero.
    expect_index_matches_scan(g);
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.name));
        // The choice between connect and disconnect is reduced to a bool through has_value(),
        // which gives both branches of the conditional the same type.
        const bool ok = s.connect
                            ? g.connect(s.wire[0], s.wire[1], s.wire[2], s.wire[3]).has_value()
                            : g.disconnect_input(s.wire[2], s.wire[3]).has_value();
        EXPECT_EQ(ok, s.accepted);
        // Runs after refused steps as well, since a refusal must leave the index matching the
        // list. Removing a wire from the front or middle moves the later ones, and their entries
        // have to follow.
        expect_index_matches_scan(g);
        if (s.connect && s.accepted) {
            const Wire* w = g.wire_into(s.wire[2], s.wire[3]);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->from_node, s.wire[0]);
            // The wire just made is the last element itself. It is looked up anew in each step,
            // and no pointer is kept across an edit, because changing the list can move its
            // elements.
            EXPECT_EQ(w, &g.wires().back());
        }
        if (!s.connect && s.accepted) {
            EXPECT_EQ(g.wire_into(s.wire[2], s.wire[3]), nullptr);
        }
    }
}

TEST(GraphWireInto, CopiesAndMovesCarryTheirOwnIndex) {
    Graph g = fixture();
    ASSERT_TRUE(g.connect("src", "out", "exp", "in"));
    ASSERT_TRUE(g.connect("exp", "out", "blur", "in"));
    ASSERT_TRUE(g.connect("blur", "out", "out", "in"));

    // The original is edited only after the copy is made. If the two shared an index, or the
    // copy's entries led to the original's wires, the edits below would show up in the copy's
    // answers.
    Graph copy = g;
    ASSERT_TRUE(g.disconnect_input("exp", "in"));
    ASSERT_TRUE(g.connect("radial", "out", "exp", "mask"));
    // The copy answers from its own wires and still has what the original dropped.
    expect_index_matches_scan(copy);
    ASSERT_NE(copy.wire_into("exp", "in"), nullptr);
    EXPECT_EQ(copy.wire_into("exp", "in")->from_node, "src");
    EXPECT_EQ(copy.wire_into("exp", "mask"), nullptr);
    expect_index_matches_scan(g);

    Graph moved = std::move(copy);
    expect_index_matches_scan(moved);
    // The moved graph holds src -> exp, exp -> blur and blur -> out, so the wire into blur is at
    // position 1 of its own list.
    EXPECT_EQ(moved.wire_into("blur", "in"), &moved.wires()[1]);
    // The source now holds exp -> blur, blur -> out and radial -> exp.mask. The assigned graph
    // must answer for these three, with the mask wire last, and keep nothing from its earlier
    // state.
    copy = g;  // a moved-from graph can be assigned and used again
    expect_index_matches_scan(copy);
    EXPECT_EQ(copy.wire_into("exp", "mask"), &copy.wires().back());
}

// Plain joining of node and port would turn both pairs into "abc", so an index key has to keep the
// boundary between the two names.
TEST(GraphWireInto, NamesThatRunTogetherAreDifferentInputs) {
    // A node "a" with port "bc" and a node "ab" with port "c" must not share an index entry.
    Graph g;
    ASSERT_TRUE(g.add_node(pass_node("s", {})));
    ASSERT_TRUE(g.add_node(pass_node("a", {"bc", "b"})));
    ASSERT_TRUE(g.add_node(pass_node("ab", {"c"})));
    ASSERT_TRUE(g.connect("s", "out", "a", "bc"));
    // Only a.bc is fed at this point. A joined key would return that wire here instead of null.
    EXPECT_EQ(g.wire_into("ab", "c"), nullptr);
    EXPECT_EQ(g.wire_into("a", "b"), nullptr);
    ASSERT_TRUE(g.connect("s", "out", "ab", "c"));
    EXPECT_EQ(g.wire_into("ab", "c"), &g.wires()[1]);
    EXPECT_EQ(g.wire_into("a", "bc"), &g.wires()[0]);
    ASSERT_TRUE(g.disconnect_input("a", "bc"));
    // Removing the first wire shifts the one into ab.c from position 1 to position 0. The index
    // entry has to move with it, and dropping a.bc must not drop ab.c.
    EXPECT_EQ(g.wire_into("ab", "c"), &g.wires()[0]);
    expect_index_matches_scan(g);
}

TEST(GraphConnect, LongChainJoinedBackToFrontFindsTheCycle) {
    // Wires made from the far end first, so every connect walks the whole chain downstream.
    constexpr int kLength = 300;
    Graph g;
    auto id = [](int i) { return "n" + std::to_string(i); };
    for (int i = 0; i <= kLength; ++i) ASSERT_TRUE(g.add_node(pass_node(id(i), {"in", "side"})));
    // The first wire is n299 -> n300 and the last is n0 -> n1.
    for (int i = kLength; i >= 1; --i) ASSERT_TRUE(g.connect(id(i - 1), "out", id(i), "in"));
    // n0 is the one node whose "in" is still free, so the taken-input rule does not answer first
    // and the cycle check has to.
    auto closing = g.connect(id(kLength), "out", id(0), "in");
    ASSERT_FALSE(closing);
    EXPECT_EQ(closing.error().kind, GraphErrorKind::Cycle);
    // Joins n299 back to n150 through its unused side input. n150 already leads to n299, so the
    // loop is found although it covers only part of the chain.
    auto middle = g.connect(id(kLength - 1), "out", id(kLength / 2), "side");
    ASSERT_FALSE(middle);
    EXPECT_EQ(middle.error().kind, GraphErrorKind::Cycle);
    // A shortcut forward is no cycle, and the chain's far end can still feed another side input.
    EXPECT_TRUE(g.connect(id(0), "out", id(kLength), "side"));
    // n150 -> n152 skips one node in the direction of the chain, which adds a second path but no
    // loop.
    EXPECT_TRUE(g.connect(id(kLength / 2), "out", id(kLength / 2 + 2), "side"));
    // The 300 chain wires plus the two shortcuts give 302, so neither refused wire was stored.
    EXPECT_EQ(g.wires().size(), static_cast<std::size_t>(kLength) + 2);
    EXPECT_EQ(g.wire_into(id(kLength), "side")->from_node, id(0));
    EXPECT_EQ(g.wire_into(id(1), "in")->from_node, id(0));
}

TEST(GraphAddNode, RefusesATakenIdAndKeepsThePresentNode) {
    Graph g("edit");
    EXPECT_EQ(g.name(), "edit");
    ASSERT_TRUE(g.add_node(make("tervix.exposure", "n")));
    // A different type under the same id, so the checks after the refusal can tell which of the
    // two nodes the graph holds.
    Node other = make("tervix.blur", "n");
    auto got = g.add_node(other);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "node 'n' already exists");
    EXPECT_EQ(g.node("n")->type_id, "tervix.exposure");
    // Seven is the parameter count of the exposure node made above. The number has to be updated
    // here if that type gains or loses a parameter.
    EXPECT_EQ(g.node("n")->params.size(), 7u);
    // Ids differing in case are different nodes, and the map keeps byte order.
    ASSERT_TRUE(g.add_node(make("tervix.blur", "N")));
    // "N" was added second but comes first, because uppercase letters sort before lowercase ones
    // in byte order.
    EXPECT_EQ(g.nodes().begin()->first, "N");
    EXPECT_EQ(g.node("x"), nullptr);
}

TEST(GraphError, EveryKindHasItsText) {
    // Rows stand in the order of the GraphErrorKind values, from 0 for node_exists to 10 for
    // param_kind_mismatch. A new kind needs its row at the matching position. This is not the
    // order in which connect() checks: SelfConnection is 6 here, yet it is tested first there.
    const std::vector<std::pair<GraphError, std::string_view>> cases = {
        {GraphError::node_exists("a"), "node 'a' already exists"},
        {GraphError::node_not_found("a"), "node 'a' not found"},
        {GraphError::port_not_found("a", "p"), "port 'p' not found on node 'a'"},
        {GraphError::kind_mismatch(PortKind::Channel, PortKind::Image),
         "cannot connect Channel output to Image input"},
        {GraphError::input_taken("a", "p"), "input 'p' on node 'a' already has a connection"},
        {GraphError::cycle(), "connection would create a cycle"},
        {GraphError::self_connection(), "a node cannot connect to itself"},
        {GraphError::no_connection("a", "p"), "no connection into 'p' on node 'a'"},
        {GraphError::unknown_node_type("t"), "unknown node type 't'"},
        {GraphError::unknown_parameter("t", "p"), "unknown parameter 'p' for node type 't'"},
        {GraphError::param_kind_mismatch("p", ParamKind::Bool),
         "parameter 'p' expects a boolean value"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Ties each factory function to the numeric value of its kind, so reordering the enum
        // fails here even when the texts stay the same.
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind), i);
        EXPECT_EQ(cases[i].first.message(), cases[i].second);
    }
}

}  // namespace
}  // namespace tervix::graph
