// The node types (graph::types): their counts, shapes, shared groups and registry behaviour (the
// tables of selected types and parameters are in types_table_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graph/node.h"
#include "node_types_fixture.h"

namespace tervix::graph {
namespace {

using types_testing::registry;
using types_testing::type;

// Checks rules that hold across the whole registry, then the parameter groups that several types
// share. The loops over types read the fixture's registry, which is built once and is const; tests
// that need to change something build a registry of their own. Parameters are sorted into four
// shapes by shape_of, and both the counts and the rules for bounds, options and defaults rest on
// that sorting. Shared groups are checked by comparing whole parameter specifications at known
// positions, so the order of parameters within a type matters.
std::vector<std::string> param_names(const NodeType& t) {
    std::vector<std::string> names;
    for (const auto& p : t.params) names.push_back(p.name);
    return names;
}

// Rejects just the letters A to Z. Digits, signs and non-ASCII bytes pass, so "35mm" and "#5aa0ff"
// count as lower case.
bool is_lower(std::string_view s) {
    return std::ranges::none_of(s, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Splits the Text kind in two, because ParamKind does not tell a free text from a choice.
enum class Shape { Number, Boolean, Text, Choice };

Shape shape_of(const ParamSpec& p) {
    switch (p.kind()) {
        case ParamKind::Number:
            return Shape::Number;
        case ParamKind::Bool:
            return Shape::Boolean;
        case ParamKind::Text:
            // The option list decides: a choice that lost its options would be counted as free
            // text, and its default would no longer be looked up among them.
            return p.options.empty() ? Shape::Text : Shape::Choice;
    }
    // Reached just for a kind outside the three cases. With no default label in the switch,
    // compilers can still warn when a new kind is left out.
    return Shape::Text;
}

TEST(NodeTypes, Holds112TypesAnd750ParametersByShape) {
    EXPECT_EQ(registry().types.size(), 112u);
    std::map<Shape, int> shapes;
    int total = 0;
    for (const auto& [id, t] : registry().types) {
        for (const auto& p : t.params) {
            // A shape seen for the first time starts from 0, since operator[] creates the entry.
            ++shapes[shape_of(p)];
            ++total;
        }
    }
    // The four shapes must add up to the total: 551 + 99 + 50 + 50 = 750. A new parameter
    // therefore changes two numbers here, the total and the count of its shape.
    EXPECT_EQ(total, 750);
    EXPECT_EQ(shapes[Shape::Number], 551);
    EXPECT_EQ(shapes[Shape::Text], 99);
    EXPECT_EQ(shapes[Shape::Choice], 50);
    EXPECT_EQ(shapes[Shape::Boolean], 50);
}

TEST(NodeTypes, ElevenChoicesAreStrict) {
    // Pairs the name with its type id, since names such as mode and op are strict in several types
    // and would merge into one entry without it.
    std::set<std::pair<std::string, std::string>> strict;
    for (const auto& [id, t] : registry().types) {
        for (const auto& p : t.params) {
            if (p.strict) strict.emplace(id, p.name);
        }
    }
    const std::set<std::pair<std::string, std::string>> expected = {
        {"tervix.morphology", "mode"},
        {"tervix.alpha_association", "mode"},
        {"tervix.smart_mask", "mode"},
        {"tervix.color_transform", "from"},
        {"tervix.color_transform", "to"},
        {"tervix.compare", "op"},
        {"tervix.logic", "op"},
        {"tervix.math", "op"},
        {"tervix.key_light", "normals"},
        {"tervix.inpaint", "hole"},
        {"tervix.luma_chroma_split", "part"},
    };
    // Comparing whole sets fails for a choice that became strict as well as for one that stopped
    // being strict.
    EXPECT_EQ(strict, expected);
}

TEST(NodeTypes, EveryParameterHasOneOfTheFourShapes) {
    for (const auto& [id, t] : registry().types) {
        // The key of the map and the id inside the type are given separately on insertion, so
        // nothing but this check ties them together.
        EXPECT_EQ(t.id, id);
        EXPECT_EQ(t.version, 1u) << id;
        EXPECT_TRUE(id.starts_with("tervix.")) << id;
        std::set<std::string> names;
        for (const auto& p : t.params) {
            SCOPED_TRACE(id + " " + p.name);
            // insert reports false for a name already present. A repeated name would matter beyond
            // this test: default_params keeps the later row, so a node would have fewer values
            // than its type has parameters.
            EXPECT_TRUE(names.insert(p.name).second) << "repeated name";
            switch (shape_of(p)) {
                case Shape::Number: {
                    // Both bounds must be set before the comparisons read them, so a missing one
                    // ends the test.
                    ASSERT_TRUE(p.min && p.max);
                    double d = *p.default_value.as_number();
                    // The default may lie on a bound: white in tervix.levels has both the default
                    // and the maximum 1.
                    EXPECT_LE(*p.min, d);
                    EXPECT_LE(d, *p.max);
                    EXPECT_FALSE(p.strict);
                    break;
                }
                case Shape::Boolean:
                case Shape::Text:
                    EXPECT_FALSE(p.min || p.max);
                    EXPECT_FALSE(p.strict);
                    // Booleans share this branch but hold no text, so the default is read as text
                    // just for the Text kind.
                    if (p.kind() == ParamKind::Text) {
                        EXPECT_TRUE(is_lower(*p.default_value.as_text()));
                    }
                    break;
                case Shape::Choice: {
                    EXPECT_FALSE(p.min || p.max);
                    const std::string& d = *p.default_value.as_text();
                    // ParamSpec::choice accepts a default that is not among its options, so this
                    // is where a mistyped default of a registered type is caught.
                    EXPECT_NE(std::ranges::find(p.options, d), p.options.end()) << d;
                    for (const auto& o : p.options) EXPECT_TRUE(is_lower(o)) << o;
                    break;
                }
            }
        }
        // The set of names starts afresh for each side, so an input and an output may have the
        // same name but two inputs may not.
        for (const auto* ports : {&t.inputs, &t.outputs}) {
            std::set<std::string> port_names;
            for (const auto& port : *ports) EXPECT_TRUE(port_names.insert(port.name).second) << id;
        }
        for (const auto& out : t.outputs) EXPECT_FALSE(out.optional) << id;
    }
}

TEST(NodeTypes, ColorDefaultsAreLowerCaseHex) {
    int colors = 0;
    for (const auto& [id, t] : registry().types) {
        for (const auto& p : t.params) {
            const std::string* text = p.default_value.as_text();
            // A leading # is what marks a text as a colour here, whatever the parameter is called.
            if (!text || !text->starts_with('#')) continue;
            ++colors;
            // Seven characters are the # and six digits. The search below starts at index 1 to
            // step over the #, and a capital such as the A in #5AA0FF would be found as a wrong
            // character.
            EXPECT_EQ(text->size(), 7u) << id << " " << p.name;
            EXPECT_EQ(text->find_first_not_of("0123456789abcdef", 1), std::string::npos) << *text;
        }
    }
    // Without this the test would pass even if no default began with #.
    EXPECT_GT(colors, 0);
}

TEST(NodeTypes, IdsIterateInByteOrderAndLookUpExactly) {
    std::vector<std::string> ids;
    for (const auto& [id, t] : registry().types) ids.push_back(id);
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    EXPECT_EQ(ids.front(), "tervix.alpha_association");
    // Gives the index of the id in iteration order; an id that is not found gives ids.size().
    auto pos = [&](std::string_view id) { return std::ranges::find(ids, id) - ids.begin(); };
    EXPECT_LT(pos("tervix.alpha_association"), pos("tervix.black_white"));
    // A prefix sorts before the longer id.
    EXPECT_LT(pos("tervix.layer_warp"), pos("tervix.layer_warp_mask"));

    EXPECT_NE(registry().get("tervix.exposure"), nullptr);
    EXPECT_EQ(registry().get("tervix.Exposure"), nullptr);
    EXPECT_EQ(registry().get("exposure"), nullptr);
    // The trailing space makes this another id, because lookups do not trim.
    EXPECT_EQ(registry().get("tervix.exposure "), nullptr);
}

TEST(NodeTypes, OnlyFourTypesOutputAChannelAndNoneTakesOne) {
    std::set<std::string> channel_out;
    for (const auto& [id, t] : registry().types) {
        for (const auto& in : t.inputs) EXPECT_NE(in.kind, PortKind::Channel) << id;
        for (const auto& out : t.outputs) {
            if (out.kind == PortKind::Channel) channel_out.insert(id);
        }
    }
    EXPECT_EQ(channel_out, (std::set<std::string>{"tervix.luminance_extract", "tervix.math",
                                                  "tervix.measure", "tervix.remap"}));
}

TEST(NodeTypes, SharedGroupsAreIdenticalWhereverTheyRecur) {
    const std::vector<std::string> gating = {
        "depth_on",     "depth_invert",     "depth_black",      "depth_white",
        "depth_gamma",  "depth_black_soft", "depth_white_soft", "depth_band",
        "depth_center", "depth_range",      "depth_band_soft"};
    // (type, index of the group's first parameter)
    const std::vector<std::pair<std::string_view, std::size_t>> carriers = {
        {"tervix.range_mask", 0},     {"tervix.selection_mask", 0}, {"tervix.radial_mask", 0},
        {"tervix.linear_mask", 0},    {"tervix.matte_mask", 0},     {"tervix.smart_mask", 0},
        {"tervix.hue_range_mask", 4}, {"tervix.brush_mask", 5},
    };
    // Serves as the reference copy of the group, which starts at index 0 of this type.
    const NodeType& first = type("tervix.range_mask");
    for (const auto& [id, at] : carriers) {
        const NodeType& t = type(id);
        // Keeps the indexing below within the list: brush_mask has its group at index 5, so it
        // needs at least 5 + 11 = 16 parameters.
        ASSERT_GE(t.params.size(), at + gating.size()) << id;
        for (std::size_t i = 0; i < gating.size(); ++i) {
            EXPECT_EQ(t.params[at + i].name, gating[i]) << id;
            // Compares the whole specification, so a copy with the right name but another default
            // or range fails.
            EXPECT_EQ(t.params[at + i], first.params[i]) << id;
        }
    }
    // The depth levels group (the five middle rows) closes the depth effects.
    for (std::string_view id : {"tervix.depth_map", "tervix.fog", "tervix.key_light"}) {
        const NodeType& t = type(id);
        ASSERT_GE(t.params.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            // Rows 2 to 6 of the group, from depth_black to depth_white_soft, must be the last
            // five parameters. With the 11 parameters of depth_map, they sit at indexes 6 to 10.
            EXPECT_EQ(t.params[t.params.size() - 5 + i], first.params[2 + i]) << id;
        }
    }
}

TEST(NodeTypes, WarpListsAreEqualButSeparate) {
    // A registry of its own, because the test changes a default below and the shared one must stay
    // as it was built.
    NodeRegistry r = build_node_registry();
    NodeType& warp = r.types.at("tervix.layer_warp");
    NodeType& warp_mask = r.types.at("tervix.layer_warp_mask");
    EXPECT_EQ(warp.params, warp_params());
    EXPECT_EQ(warp_mask.params, warp_params());
    EXPECT_EQ(param_names(warp),
              (std::vector<std::string>{"cols", "rows", "cols_u", "rows_v", "mesh", "lattice",
                                        "shapes", "edges", "space", "room", "kind"}));
    warp.params[0].default_value = ParamValue::Number(9);
    // The other warp still has its first default of 4 after the change to 9, which shows that the
    // two types do not share one list.
    EXPECT_EQ(*warp_mask.params[0].default_value.as_number(), 4.0);

    // The simpler warps carry the same rows.
    const NodeType& grid = type("tervix.grid_warp");
    const NodeType& shape = type("tervix.shape_warp");
    auto list = warp_params();
    // The indexes follow the names listed above: grid_warp takes the first six rows and edges at
    // 7, while shape_warp takes shapes at 6 and edges at 7. Inserting a row into warp_params
    // shifts them.
    EXPECT_EQ(grid.params, (std::vector<ParamSpec>{list[0], list[1], list[2], list[3], list[4],
                                                   list[5], list[7]}));
    EXPECT_EQ(shape.params, (std::vector<ParamSpec>{list[6], list[7]}));
    EXPECT_EQ(layer_warp_params(), list);
    for (const auto& p : list) EXPECT_FALSE(p.strict);
}

TEST(NodeTypes, ChromaKeysBeginWithTheKeyColor) {
    EXPECT_EQ(param_names(type("tervix.chroma_key")),
              (std::vector<std::string>{"key_r", "key_g", "key_b", "tolerance", "softness"}));
    EXPECT_EQ(param_names(type("tervix.chroma_key_despill")),
              (std::vector<std::string>{"key_r", "key_g", "key_b", "spill"}));
    auto key = key_color_params();
    ASSERT_EQ(key.size(), 3u);
    EXPECT_EQ(*key[1].default_value.as_number(), 0.694);
    EXPECT_EQ(*key[2].default_value.as_number(), 0.251);
    for (std::string_view id : {"tervix.chroma_key", "tervix.chroma_key_despill"}) {
        const NodeType& t = type(id);
        // Compares as many rows as key holds, so the type needs at least three parameters; the
        // name lists above expect five and four.
        EXPECT_TRUE(std::equal(key.begin(), key.end(), t.params.begin())) << id;
    }
}

TEST(NodeTypes, ShadowAndGlowShareTheirFirstFourParameters) {
    const NodeType& shadow = type("tervix.fx_shadow");
    const NodeType& glow = type("tervix.fx_glow");
    EXPECT_EQ(param_names(shadow),
              (std::vector<std::string>{"size", "opacity", "color", "inner", "distance", "angle"}));
    // Fixes the number of rows compared below. The shadow has six parameters and goes on with
    // distance and angle, so the comparison covers just its beginning.
    ASSERT_EQ(glow.params.size(), 4u);
    EXPECT_TRUE(std::equal(glow.params.begin(), glow.params.end(), shadow.params.begin()));
}

TEST(NodeTypes, EveryBuildIsEqualAndTheEngineCopyIsBuiltOnce) {
    EXPECT_EQ(build_node_registry(), registry());
    std::vector<const NodeRegistry*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask for the registry at once, and all must get the same address. Each writes
    // to a slot of its own, so the vector needs no lock, and the joins come before the slots are
    // read.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &engine_node_registry(); });
    for (auto& t : threads) t.join();
    for (const auto* r : seen) EXPECT_EQ(r, &engine_node_registry());
    // The engine's registry and the fixture's are separate objects, so this compares their
    // contents and not their addresses.
    EXPECT_EQ(engine_node_registry(), registry());
}

TEST(NodeTypes, InsertReplacesAndHandsBackTheOldType) {
    NodeRegistry r;
    // The first insertion has nothing to replace and returns an empty result. The second one under
    // the same id returns the type labelled "first" and leaves a single entry labelled "second".
    EXPECT_FALSE(r.insert("tervix.a", NodeType{.id = "tervix.a", .label = "first"}));
    auto old = r.insert("tervix.a", NodeType{.id = "tervix.a", .label = "second"});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->label, "first");
    EXPECT_EQ(r.get("tervix.a")->label, "second");
    EXPECT_EQ(r.types.size(), 1u);
}

}  // namespace
}  // namespace tervix::graph
