// Node creation from the catalogue, the parameter check and the JSON form of parameter maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/node.h"

namespace tervix::graph {
namespace {

// Takes node types from the registry to nodes, checks single values and writes parameter maps as
// JSON. Nodes are built by type id and start with the defaults of that type; check_param looks at
// one value at a time, and params_json turns a finished map into text. The registry is read
// through a const reference, so no test here changes what another one sees. Node creation and
// check_param return results that hold either a value or an error, so the tests assert on the
// result before they read from it. Expected values and messages are written out in full, so a
// changed default, wording or number format shows up here.
const NodeRegistry& engine_registry() {
    return engine_node_registry();
}

TEST(NodeFromType, StartsWithTheDefaultsInNameOrder) {
    auto node = Node::from_type(engine_registry(), "tervix.exposure", "n1", true);
    ASSERT_TRUE(node) << node.error().message();
    EXPECT_EQ(node->id, "n1");
    EXPECT_EQ(node->type_id, "tervix.exposure");
    EXPECT_EQ(node->label, "Exposure");
    EXPECT_EQ(node->version, 1u);
    EXPECT_TRUE(node->enabled);
    EXPECT_TRUE(node->creation_flag);
    std::vector<std::string> names;
    for (const auto& [name, value] : node->params) {
        names.push_back(name);
        // Comparing with a single value works because all seven defaults of this type are the
        // number 0; a new parameter with another default would fail here.
        EXPECT_EQ(value, ParamValue::Number(0)) << name;
    }
    // The map iterates by name, so this list is alphabetical and says nothing about the order in
    // which the type declares its parameters.
    EXPECT_EQ(names, (std::vector<std::string>{"blacks", "color_contrast", "contrast", "exposure",
                                               "highlights", "shadows", "whites"}));
    const NodeType* type = engine_registry().get("tervix.exposure");
    EXPECT_EQ(node->inputs, type->inputs);
    EXPECT_EQ(node->outputs, type->outputs);
    // Asserted rather than expected, because the next line reads through the pointer.
    ASSERT_NE(node->input_port("mask"), nullptr);
    EXPECT_TRUE(node->input_port("mask")->optional);
    EXPECT_EQ(node->input_port("out"), nullptr);  // outputs do not count as inputs
}

TEST(NodeFromType, EveryTypeGivesOneValuePerParameter) {
    for (const auto& [id, type] : engine_registry().types) {
        auto node = Node::from_type(engine_registry(), id, "x", false);
        ASSERT_TRUE(node) << id;
        EXPECT_FALSE(node->creation_flag);
        // Equal sizes together with the lookups below show that the map holds the declared names
        // and no others. A type that declared one name twice would fail here, since the map keeps
        // one entry where the list has two.
        ASSERT_EQ(node->params.size(), type.params.size()) << id;
        for (const auto& spec : type.params) {
            EXPECT_EQ(node->params.at(spec.name), spec.default_value) << id << " " << spec.name;
        }
    }
    // A type without parameters still writes an object, so readers of the text get an empty map
    // and not an error.
    auto lift = Node::from_type(engine_registry(), "tervix.lift", "l", true);
    ASSERT_TRUE(lift);
    EXPECT_TRUE(lift->params.empty());
    EXPECT_EQ(lift->params_json(), "{}");
}

TEST(NodeFromType, RefusesAnUnknownType) {
    // Ids match by their exact spelling: a capital letter or a left-out prefix makes an id
    // unknown, and the message quotes the id as it was given.
    for (std::string_view id : {"tervix.nope", "tervix.Exposure", "exposure", ""}) {
        auto node = Node::from_type(engine_registry(), id, "n", true);
        ASSERT_FALSE(node) << id;
        EXPECT_EQ(node.error().kind, GraphErrorKind::UnknownNodeType);
        EXPECT_EQ(node.error().message(), "unknown node type '" + std::string(id) + "'");
    }
}

TEST(DefaultParams, ALaterDeclarationOfTheSameNameWins) {
    // The name b is declared with 1 and then with 2, so three rows give two entries and b holds 2.
    // The entry a comes first although it was declared second, because the map sorts by name.
    std::vector<ParamSpec> specs = {ParamSpec::number("b", 1, 0, 5), ParamSpec::text("a", "x"),
                                    ParamSpec::number("b", 2, 0, 5)};
    ParamMap params = default_params(specs);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("b"), ParamValue::Number(2));
    EXPECT_EQ(params.begin()->first, "a");
}

TEST(ParamSpecConstructors, BuildTheirShapes) {
    constexpr std::string_view kOptions[] = {"one", "two"};
    ParamSpec c = ParamSpec::choice("mode", "three", kOptions);  // default need not be an option
    EXPECT_EQ(c.default_value, ParamValue::Text("three"));
    EXPECT_EQ(c.options, (std::vector<std::string>{"one", "two"}));
    // The bounds are optional values, so this asks whether a bound is set and not whether it
    // differs from zero: a minimum of 0 would fail too.
    EXPECT_FALSE(c.min || c.max || c.strict);
    ParamSpec t = ParamSpec::text("points", "[]");
    EXPECT_EQ(t.default_value, ParamValue::Text("[]"));
    EXPECT_TRUE(t.options.empty());
    EXPECT_FALSE(t.min || t.max || t.strict);
    // A number with the lower bound 0 has a hard minimum. One with the lower bound -1 has none,
    // and neither has a text. The check_param cases below rest on this difference.
    EXPECT_TRUE(ParamSpec::number("a", 0, 0, 1).hard_min());
    EXPECT_FALSE(ParamSpec::number("a", 0, -1, 1).hard_min());
    EXPECT_FALSE(ParamSpec::text("a", "").hard_min());
}

// An accepted value: type and param pick the parameter, value goes in, and stored is what must
// come back. The two differ just where the hard minimum raised the value.
struct CheckCase {
    std::string_view type;
    std::string_view param;
    ParamValue value;
    ParamValue stored;
};

TEST(CheckParam, HoldsOnlyTheHardMinimum) {
    // A value below the hard minimum is raised and not refused: amount -20 and negative infinity
    // both come back as 0. Contrast has no hard minimum and keeps -20, as m00 keeps -5. Values
    // above zero pass unchanged, such as 500 for amount or 0.05 for radius.
    const std::vector<CheckCase> cases = {
        {"tervix.sharpen", "amount", ParamValue::Number(-20), ParamValue::Number(0)},
        {"tervix.sharpen", "amount", ParamValue::Number(500), ParamValue::Number(500)},
        {"tervix.exposure", "contrast", ParamValue::Number(-20), ParamValue::Number(-20)},
        {"tervix.white_balance", "temperature", ParamValue::Number(1000), ParamValue::Number(1000)},
        {"tervix.white_balance", "temperature", ParamValue::Number(-1), ParamValue::Number(0)},
        {"tervix.sharpen", "radius", ParamValue::Number(0.05), ParamValue::Number(0.05)},
        {"tervix.layer_warp", "room", ParamValue::Number(-3), ParamValue::Number(0)},
        {"tervix.color_checker", "m00", ParamValue::Number(-5), ParamValue::Number(-5)},
        {"tervix.sharpen", "amount", ParamValue::Number(-0.0), ParamValue::Number(-0.0)},
        {"tervix.sharpen", "amount", ParamValue::Number(-INFINITY), ParamValue::Number(0)},
        {"tervix.grain", "color_grain", ParamValue::Bool(true), ParamValue::Bool(true)},
        // Choices are not compared with their options here.
        {"tervix.image_source", "sharpening", ParamValue::Text("HIGH"), ParamValue::Text("HIGH")},
        {"tervix.morphology", "mode", ParamValue::Text("melt"), ParamValue::Text("melt")},
    };
    for (const auto& c : cases) {
        auto got = engine_registry().check_param(c.type, c.param, c.value);
        ASSERT_TRUE(got) << c.type << " " << c.param << ": " << got.error().message();
        EXPECT_EQ(*got, c.stored) << c.type << " " << c.param;
    }
    // NaN is not equal to itself, so it cannot be a row of the table above, which compares for
    // equality. It is accepted, and it stays NaN instead of becoming the minimum.
    auto nan = engine_registry().check_param(
        "tervix.sharpen", "amount", ParamValue::Number(std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan->as_number()));
}

// A refused value with the kind of error and its whole message, so a change in the wording alone
// also fails.
struct RefusalCase {
    std::string_view type;
    std::string_view param;
    ParamValue value;
    GraphErrorKind kind;
    std::string_view message;
};

TEST(CheckParam, RefusalsNameWhatWasWrong) {
    // Values are not converted between kinds: the text "1" is no number, and the number 1 is no
    // boolean. The last row misspells the type while the parameter name is a real one, and the
    // error is about the type.
    const std::vector<RefusalCase> cases = {
        {"tervix.exposure", "exposure", ParamValue::Text("1"), GraphErrorKind::ParamKindMismatch,
         "parameter 'exposure' expects a number value"},
        {"tervix.curves", "points", ParamValue::Number(1), GraphErrorKind::ParamKindMismatch,
         "parameter 'points' expects a text value"},
        {"tervix.grain", "color_grain", ParamValue::Number(1), GraphErrorKind::ParamKindMismatch,
         "parameter 'color_grain' expects a boolean value"},
        {"tervix.exposure", "Exposure", ParamValue::Number(1), GraphErrorKind::UnknownParameter,
         "unknown parameter 'Exposure' for node type 'tervix.exposure'"},
        {"tervix.exposure", "gain", ParamValue::Number(1), GraphErrorKind::UnknownParameter,
         "unknown parameter 'gain' for node type 'tervix.exposure'"},
        {"tervix.exposur", "exposure", ParamValue::Number(1), GraphErrorKind::UnknownNodeType,
         "unknown node type 'tervix.exposur'"},
    };
    for (const auto& c : cases) {
        auto got = engine_registry().check_param(c.type, c.param, c.value);
        ASSERT_FALSE(got) << c.message;
        EXPECT_EQ(got.error().kind, c.kind);
        EXPECT_EQ(got.error().message(), c.message);
    }
}

struct JsonCase {
    ParamMap params;
    std::string_view json;
};

TEST(ParamsJson, WritesCompactObjectsInNameOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Whole numbers are written without a decimal point, so 4.0 gives 4, while 1/3 keeps sixteen
    // digits. NaN and the infinities become null, which parse_param_map refuses, so a map holding
    // one of them cannot be read back. Names sort by byte value, which puts B before _ and _
    // before a.
    const std::vector<JsonCase> cases = {
        {{}, "{}"},
        {{{"b", ParamValue::Number(1)},
          {"a", ParamValue::Bool(true)},
          {"c", ParamValue::Text("x")}},
         R"({"a":true,"b":1,"c":"x"})"},
        {{{"n", ParamValue::Number(4)}}, R"({"n":4})"},
        {{{"n", ParamValue::Number(-2.5)}}, R"({"n":-2.5})"},
        {{{"n", ParamValue::Number(0.1)}}, R"({"n":0.1})"},
        {{{"n", ParamValue::Number(1.0 / 3.0)}}, R"({"n":0.3333333333333333})"},
        {{{"n", ParamValue::Number(1e21)}}, R"({"n":1e+21})"},
        {{{"n", ParamValue::Number(nan)}}, R"({"n":null})"},
        {{{"n", ParamValue::Number(INFINITY)}}, R"({"n":null})"},
        {{{"n", ParamValue::Number(-INFINITY)}}, R"({"n":null})"},
        {{{"f", ParamValue::Bool(false)}}, R"({"f":false})"},
        {{{"t", ParamValue::Text("a\"b\\c\nd\t\x01 é")}},
         "{\"t\":\"a\\\"b\\\\c\\nd\\t\\u0001 é\"}"},
        {{{"B", ParamValue::Number(1)}, {"a", ParamValue::Number(2)}, {"_", ParamValue::Number(3)}},
         R"({"B":1,"_":3,"a":2})"},
    };
    for (const auto& c : cases) EXPECT_EQ(params_json(c.params), c.json);
}

TEST(ParamsJson, EqualMapsWriteEqualText) {
    // The two nodes differ in id and creation flag, yet their texts must match, because the text
    // depends on the parameters alone.
    auto a = Node::from_type(engine_registry(), "tervix.flare", "a", true);
    auto b = Node::from_type(engine_registry(), "tervix.flare", "b", false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->params_json(), b->params_json());
    // The lookup throws if the type has no size parameter, and the last check needs a default
    // other than 7.
    b->params.at("size") = ParamValue::Number(7);
    EXPECT_NE(a->params_json(), b->params_json());
}

}  // namespace
}  // namespace tervix::graph
