// The UI graph readers over parsed values: one table of accepted and refused documents read in
// place, consuming and from whole text, each answering the same record or the same message.
#include "app/lib/graph/ui_graph_read.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json_write.h"

namespace tervix::app {
namespace {

// Turns a read result into one string, so that accepted and refused reads compare through the same
// EXPECT_EQ: "ERR " with the error's text, or "ok " followed by the graph written back as JSON.
template <class T>
std::string outcome(const json::JsonResult<T>& read) {
    if (!read) return "ERR " + read.error().text();
    // The branch has to be settled at compile time: ui_graph_json takes a graph, so an ordinary if
    // would not compile when T is a node, a list or a parameter map.
    if constexpr (std::is_same_v<T, UiGraphWire>) {
        return "ok " + ui_graph_json(*read);
    } else {
        // Other record types answer a bare "ok", which says nothing of their content; tests that
        // accept such a part check its fields themselves.
        return "ok";
    }
}

// A text that does not parse is reported here and replaced by a default value, so the test goes on
// instead of dereferencing an empty result.
json::JsonValue parsed(std::string_view text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::JsonValue{};
}

// The outcome of one document in the three entry points, which must agree; the in-place reader
// must leave the value as it was.
std::string read_all_modes(std::string_view text) {
    // The kind of argument selects the entry point: this const value goes to the in-place reader,
    // a moved value to the consuming one and a string_view to the one that parses first.
    const json::JsonValue value = parsed(text);
    // Taken before the first read, because only a text from before the call can show that the
    // in-place reader changed nothing.
    const std::string before = json::to_json_text(value);
    const std::string in_place = outcome(read_ui_graph(value));
    EXPECT_EQ(json::to_json_text(value), before) << text;
    // The consuming reader may empty its argument, so it gets a copy of its own. Moving from the
    // const `value` would not do, as a const object cannot bind to a non-const rvalue reference.
    json::JsonValue copy = value;
    const std::string consumed = outcome(read_ui_graph(std::move(copy)));
    const std::string whole = outcome(read_ui_graph(text));
    // The in-place outcome is the measure for the other two. Since both are held against it here,
    // a caller that compares the returned string with its expectation has covered all three.
    EXPECT_EQ(in_place, consumed) << text;
    EXPECT_EQ(in_place, whole) << text;
    return in_place;
}

// Serves as input and as expected output, so it must stay in the writer's own form: this member
// order and no blanks.
constexpr std::string_view kEmpty = R"({"graph_id":"g","nodes":[],"connections":[]})";

// The text goes in unchecked, so a caller may pass several nodes parted by commas, or something
// that is no node. The wire list is empty, which leaves the nodes as the only source of a refusal.
std::string with_node(std::string_view node) {
    return R"({"graph_id":"g","nodes":[)" + std::string(node) + R"(],"connections":[]})";
}

// The counterpart for wires. The node list stays empty although the wires name nodes, because the
// readers do not check that a wire's ends exist.
std::string with_wire(std::string_view wire) {
    return R"({"graph_id":"g","nodes":[],"connections":[)" + std::string(wire) + "]}";
}

// `outcome` is the complete string expected from outcome(), compared exactly, so an accepted row
// spells out the written graph and a refused one the full message.
struct Case {
    std::string text;
    std::string outcome;
};

TEST(RecordReaders, UiGraphsReadAlikeInPlaceConsumingAndFromText) {
    // Written as the writer would write it, since it is used both inside input documents and
    // inside the expected text.
    const std::string node_a = R"({"id":"a","type":"tervix.exposure","enabled":true,"params":{}})";
    const std::string wire_ab = R"({"from":["a","out"],"to":["b","in"]})";
    // The wire ends at "b", a node this graph does not have, and the graph is accepted all the
    // same.
    const std::string graph_ab =
        R"({"graph_id":"g","nodes":[)" + node_a + R"(],"connections":[)" + wire_ab + "]}";
    // Array lengths fail in two ways: too few elements name the wanted count, too many only say
    // "fewer elements". For the key order, take nodes 1, graph_id 2, connections 3: "connections"
    // sorts first, so the message names 3; without it "graph_id" is next and the message names 2.
    const Case cases[] = {
        {std::string(kEmpty), "ok " + std::string(kEmpty)},
        // Members the back end does not read are passed over, wherever they stand.
        {R"({"schema_version":1,"graph_id":"g","nodes":[{"id":"a","type":"tervix.exposure",
            "enabled":true,"params":{},"label":"E","x":1,"y":2}],
            "connections":[{"from":["a","out"],"to":["b","in"],"z":null}]})",
         "ok " + graph_ab},
        // Positional forms of all three records read the same records.
        {R"(["g",[["a","tervix.exposure",true,{}]],[[["a","out"],["b","in"]]]])", "ok " + graph_ab},
        {R"({"graph_id":"","nodes":[],"connections":[]})",
         R"(ok {"graph_id":"","nodes":[],"connections":[]})"},
        // Texts are taken as they are: no trimming, duplicates and unknown types accepted.
        {with_node(R"({"id":" a ","type":"","enabled":false,"params":{}},)"
                   R"({"id":" a ","type":"x","enabled":true,"params":{}})"),
         R"(ok {"graph_id":"g","nodes":[{"id":" a ","type":"","enabled":false,"params":{}},)"
         R"({"id":" a ","type":"x","enabled":true,"params":{}}],"connections":[]})"},
        // The reserved region keys go; every other parameter stays as sent, nested included.
        {with_node(R"({"id":"a","type":"t","enabled":true,"params":{"px_scale":0.5,"roi_x":1,)"
                   R"("roi_y":1,"roi_w":1,"roi_h":1,"depth_roi_x":0,"depth_roi_y":0,)"
                   R"("depth_roi_w":1,"depth_roi_h":1,"roi":[1,{"px_scale":2}],"z":null}})"),
         R"(ok {"graph_id":"g","nodes":[{"id":"a","type":"t","enabled":true,)"
         R"("params":{"roi":[1,{"px_scale":2}],"z":null}}],"connections":[]})"},
        // Refusals: the graph value itself.
        {R"("{\"graph_id\":\"g\"}")",
         R"(ERR invalid type: string "{\"graph_id\":\"g\"}", expected struct UiGraphWire)"},
        {"null", "ERR invalid type: null, expected struct UiGraphWire"},
        {"true", "ERR invalid type: boolean `true`, expected struct UiGraphWire"},
        {"-3", "ERR invalid type: integer `-3`, expected struct UiGraphWire"},
        {"1.5", "ERR invalid type: floating point `1.5`, expected struct UiGraphWire"},
        {"[]", "ERR invalid length 0, expected struct UiGraphWire with 3 elements"},
        {R"(["g",[]])", "ERR invalid length 2, expected struct UiGraphWire with 3 elements"},
        {R"(["g",[],[],[]])", "ERR invalid length 4, expected fewer elements in array"},
        {R"({"graph_id":"g","nodes":[]})", "ERR missing field `connections`"},
        {R"({"nodes":[],"connections":[]})", "ERR missing field `graph_id`"},
        {R"({"graph_id":null,"nodes":[],"connections":[]})",
         "ERR invalid type: null, expected a string"},
        {R"({"graph_id":"g","nodes":{},"connections":[]})",
         "ERR invalid type: map, expected a sequence"},
        // Members are met in the byte order of their keys; a wrong kind comes before a missing
        // member.
        {R"({"nodes":1,"graph_id":2,"connections":3})",
         "ERR invalid type: integer `3`, expected a sequence"},
        {R"({"nodes":1,"graph_id":2})", "ERR invalid type: integer `2`, expected a string"},
        {R"({"nodes":1})", "ERR invalid type: integer `1`, expected a sequence"},
        // Nodes.
        {with_node(R"({"id":"a","type":"t","params":{}})"), "ERR missing field `enabled`"},
        {with_node(R"({"id":"a","type":"t","enabled":1,"params":{}})"),
         "ERR invalid type: integer `1`, expected a boolean"},
        {with_node(R"({"id":"a","type":"t","enabled":null,"params":{}})"),
         "ERR invalid type: null, expected a boolean"},
        {with_node(R"({"id":"a","type":"t","enabled":true})"), "ERR missing field `params`"},
        {with_node(R"({"id":"a","type":"t","enabled":true,"params":[]})"),
         "ERR invalid type: sequence, expected a map"},
        {with_node(R"({"id":"a","type":"t","enabled":true,"params":null})"),
         "ERR invalid type: null, expected a map"},
        {with_node(R"({"id":7,"type":"t","enabled":true,"params":{}})"),
         "ERR invalid type: integer `7`, expected a string"},
        {with_node(R"(["a","t"])"), "ERR invalid length 2, expected struct UiNode with 4 elements"},
        {with_node(R"(["a","t",true,{},0])"),
         "ERR invalid length 5, expected fewer elements in array"},
        {with_node(R"("a")"), R"(ERR invalid type: string "a", expected struct UiNode)"},
        // The first refused node ends the list, later faults unseen.
        {with_node(node_a + R"(,{"id":"b"},5)"), "ERR missing field `type`"},
        // Wires and wire ends.
        {with_wire(R"({"from":"a","to":["b","in"]})"),
         R"(ERR invalid type: string "a", expected a tuple of size 2)"},
        {with_wire(R"({"from":["a"],"to":["b","in"]})"),
         "ERR invalid length 1, expected a tuple of size 2"},
        {with_wire(R"({"from":[],"to":["b","in"]})"),
         "ERR invalid length 0, expected a tuple of size 2"},
        {with_wire(R"({"from":["a","out","x"],"to":["b","in"]})"),
         "ERR invalid length 3, expected fewer elements in array"},
        {with_wire(R"({"from":["a",1],"to":["b","in"]})"),
         "ERR invalid type: integer `1`, expected a string"},
        {with_wire(R"({"from":["a","out"]})"), "ERR missing field `to`"},
        {with_wire(R"([["a","out"]])"),
         "ERR invalid length 1, expected struct UiConnection with 2 elements"},
        {with_wire("null"), "ERR invalid type: null, expected struct UiConnection"},
        {with_wire(R"({"From":["a","out"],"to":["b","in"]})"), "ERR missing field `from`"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // text tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(read_all_modes(c.text), c.outcome) << c.text;
}

// Calls the part readers directly, with no graph around them. The named const node is read in
// place, while the temporaries passed further down can be consumed.
TEST(RecordReaders, UiGraphPartsReadOnTheirOwn) {
    // Positional order is id, type, enabled, params. The reserved key roi_h is dropped in this
    // form too, which leaves only "k".
    const json::JsonValue node = parsed(R"(["a","t",false,{"roi_h":1,"k":"v"}])");
    auto read = read_ui_node(node);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->id, "a");
    EXPECT_FALSE(read->enabled);
    EXPECT_EQ(json::to_json_text(read->params), R"({"k":"v"})");
    // Even an empty object is refused where a list is wanted.
    EXPECT_EQ(outcome(read_ui_nodes(parsed("{}"))), "ERR invalid type: map, expected a sequence");
    // The list itself is accepted here; the message comes from its element and passes through
    // unchanged.
    EXPECT_EQ(outcome(read_ui_connections(parsed("[1]"))),
              "ERR invalid type: integer `1`, expected struct UiConnection");
    // Unlike the records, parameters have no positional form, so an array is refused even when it
    // is empty.
    EXPECT_EQ(outcome(read_ui_node_params(parsed("[]"))),
              "ERR invalid type: sequence, expected a map");
    auto end = read_wire_end(parsed(R"(["n","out"])"));
    ASSERT_TRUE(end);
    // A wire end is indexed as a pair: 0 is the node, 1 the port.
    EXPECT_EQ((*end)[1], "out");
    // "to" stands before "from" in this text; members are matched by name, so the ends do not
    // swap.
    auto moved = read_ui_connection(parsed(R"({"to":["b","in"],"from":["a","out"]})"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->from_node(), "a");
    EXPECT_EQ(moved->to_port(), "in");
}

// The node also lacks "type" and "params", yet the repeated "id" is what gets reported: a
// duplicate is found while the members are walked and so comes before any missing field.
TEST(RecordReaders, AMemberGivenTwiceInABuiltValueIsRefused) {
    // A parsed value cannot repeat a key; one assembled by hand can.
    json::JsonValue::Object members;
    // emplace_back appends without looking for an equal key, which is how two "id" members can
    // stand side by side.
    members.emplace_back("enabled", json::JsonValue{true});
    members.emplace_back("id", json::JsonValue{std::string("a")});
    members.emplace_back("id", json::JsonValue{std::string("b")});
    const json::JsonValue node{std::move(members)};
    EXPECT_EQ(outcome(read_ui_node(node)), "ERR duplicate field `id`");
    json::JsonValue copy = node;
    EXPECT_EQ(outcome(read_ui_node(std::move(copy))), "ERR duplicate field `id`");
}

// Covers the scalars whose description is easiest to get wrong: escapes and a control character in
// a string, minus zero, a large exponent, and the largest unsigned and smallest signed 64-bit
// integers.
TEST(RecordReaders, ValueDescriptionsMatchTheTextReaders) {
    // The text reader's own message for each scalar is the value reader's too.
    for (std::string_view text : {R"("tab\there \"q\" \\ é \u0001")", "0", "-0", "1e300",
                                  "18446744073709551615", "-9223372036854775808", "false"}) {
        json::JsonReader reader(text);
        const std::string from_text = reader.invalid_type("x").message;
        // Both sides are given the same expectation "x", so a difference can only lie in how the
        // value is described.
        EXPECT_EQ(invalid_type_of(parsed(text), "x").message, from_text) << text;
    }
}

}  // namespace
}  // namespace tervix::app
