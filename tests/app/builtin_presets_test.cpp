// The built-in presets document against the tables it was made from: the twenty-five presets, their
// order, each read as a preset the registry knows, and the index texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/presets/preset_files.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "graph/node.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using nlohmann::json;
using tervix::test_support::fixture_text;
using tervix::test_support::names_in;
using tervix::test_support::TempDir;
using tervix::test_support::write_fixture;

// ---- the built-in presets against the tables they were made from ----

struct NodeTemplate {
    // The engine's name for the node type, and the string the second test looks up in the node
    // registry. The short ids used throughout this file, such as "cbal", are the keys of the table
    // below.
    const char* type;
    const char* name;
    const char* cat;
    // Position of the node. The table uses columns 200 apart and rows 98 apart, and two pairs of
    // entries share one position, which expected_node sorts out.
    int x;
    int y;
    // Each name here becomes a key set to true on the node record. A flag the type lacks must be
    // left out altogether, since a key holding false would not compare equal to a missing key.
    std::vector<const char*> flags;
};

// Templates keyed by node id, built on the first call and shared afterwards. Lookups go through
// at(), so an id in a chain that has no entry here throws and fails the test instead of yielding a
// blank node.
const std::map<std::string, NodeTemplate>& templates() {
    static const std::map<std::string, NodeTemplate> table = {
        {"src", {"tervix.image_source", "Image Source", "source", 24, 24, {"hasOut"}}},
        {"stdcolor",
         {"tervix.standard_color",
          "Standard Color",
          "color",
          224,
          24,
          {"hasIn", "hasOut", "maskIn"}}},
        {"exposure",
         {"tervix.exposure", "Exposure", "color", 424, 24, {"hasIn", "hasOut", "maskIn"}}},
        {"profile", {"tervix.tone_profile", "Tone Profile", "color", 624, 24, {"hasIn", "hasOut"}}},
        {"output", {"tervix.output", "Output", "utility", 824, 24, {"hasIn"}}},
        {"detail", {"tervix.detail", "Detail", "detail", 224, 122, {"hasIn", "hasOut"}}},
        {"cbal", {"tervix.color_balance", "Color Balance", "color", 224, 122, {"hasIn", "hasOut"}}},
        {"bw", {"tervix.black_white", "Black & White", "color", 424, 122, {"hasIn", "hasOut"}}},
        {"grain", {"tervix.grain", "Grain", "detail", 424, 122, {"hasIn", "hasOut"}}},
    };
    return table;
}

// Gives the full parameter set a node has before a preset's changes are laid over it. Whole
// records are compared, so a parameter missing from here fails the test for each preset that uses
// the node. Integers are fine even where the document writes a fraction, because the JSON
// comparison treats 100 and 100.0 as equal.
json baseline(const std::string& node) {
    // Three prefixes times six bands give 18 weights, from "texture_shadows" to "dehaze_blue".
    // Both stdcolor and detail take the whole set.
    json weights = json::object();
    for (const char* prefix : {"texture_", "clarity_", "dehaze_"}) {
        for (const char* band : {"shadows", "midtones", "highlights", "red", "green", "blue"}) {
            weights[std::string(prefix) + band] = 100;
        }
    }
    // Starts as an empty object, not null, because src and output match no branch below and their
    // records carry "params": {}.
    json p = json::object();
    if (node == "stdcolor") {
        p = {{"temperature", 6500}, {"tint", 0},    {"saturation", 0}, {"vibrance", 0},
             {"texture", 0},        {"clarity", 0}, {"dehaze", 0}};
        // Adds the weights to the seven values above, so stdcolor ends with 25 parameters.
        p.update(weights);
    } else if (node == "exposure") {
        for (const char* k : {"exposure", "contrast", "color_contrast", "highlights", "shadows",
                              "whites", "blacks"}) {
            p[k] = 0;
        }
    } else if (node == "profile") {
        p = {{"contrast", 100},
             {"colorfulness", 0},
             {"baseline_ev", 1.3},
             {"shadow_toe", 50},
             {"highlight_rolloff", 25}};
    } else if (node == "detail") {
        // Clarity starts at 22, not 0. Meadow names no detail change and so expects 22, while
        // Coastal Light has to state its 0 explicitly.
        p = {{"texture", 0}, {"clarity", 22}, {"dehaze", 0}};
        p.update(weights);
    } else if (node == "grain") {
        // A grain node is active at 14 unless a row says otherwise: Night Runner and Matte Story
        // list no grain change and expect 14 with size 25.
        p = {{"intensity", 14}, {"size", 25}};
        for (const char* k : {"shadows_gain", "midtones_gain", "highlights_gain", "red_gain",
                              "green_gain", "blue_gain"}) {
            p[k] = 100;
        }
    } else if (node == "cbal") {
        // Opacity is part of the stored record, though the registry test below has to skip it.
        p["opacity"] = 100;
        for (const char* band : {"shadows", "midtones", "highlights"}) {
            for (const char* what : {"_lum", "_hue", "_sat"}) p[std::string(band) + what] = 0;
        }
    } else if (node == "bw") {
        // The three channel shares add up to 100. Portrait Silver replaces them with 55, 35 and
        // 10, which keeps that sum, and leaves amount alone.
        p = {{"red", 30}, {"green", 59}, {"blue", 11}, {"amount", 100}};
    }
    return p;
}

// One preset in compact form. expected_node expands it to full node records, and the first test
// derives the node order and the wires from its chain.
struct BuiltinRow {
    const char* category;
    const char* name;
    // Node ids in the order the image passes through them. This is the wiring order, which differs
    // from the order the nodes are stored in.
    std::vector<const char*> chain;
    // Holds just the departures from baseline(). An entry is read when its node id comes up in the
    // chain, so one filed under an id outside the chain would have no effect on the expected
    // records.
    json changes;  // node -> {param: value}
};

// The order of the rows is part of what is tested: a row's position is the index its preset is
// listed and read by. Inserting a row shifts the ones after it, and the expected names in the
// index test at the end must then move too.
const std::vector<BuiltinRow>& builtin_rows() {
    using S = std::vector<const char*>;
    // Chains used by several rows get a name; the three that occur once are spelled out in their
    // rows. Whatever the chain, it starts at src and ends with profile and output.
    const S plain = {"src", "stdcolor", "exposure", "profile", "output"};
    const S detail = {"src", "stdcolor", "detail", "exposure", "profile", "output"};
    const S grain = {"src", "stdcolor", "exposure", "grain", "profile", "output"};
    const S cbal = {"src", "stdcolor", "cbal", "exposure", "profile", "output"};
    const S cbal_grain = {"src", "stdcolor", "cbal", "exposure", "grain", "profile", "output"};
    const S bw = {"src", "stdcolor", "exposure", "bw", "profile", "output"};
    static const std::vector<BuiltinRow> rows = {
        {"Nature", "Meadow", detail, json::parse(R"({
             "stdcolor": {"temperature": 5150, "saturation": 10, "vibrance": 58},
             "exposure": {"shadows": 60}})")},
        {"Nature", "Golden Field", grain, json::parse(R"({
             "stdcolor": {"temperature": 6600, "tint": 12, "vibrance": 46},
             "exposure": {"highlights": -70, "shadows": 60},
             "grain": {"intensity": 10}})")},
        {"Nature", "Alpine Air", detail, json::parse(R"({
             "stdcolor": {"temperature": 4700},
             "exposure": {"contrast": 38, "whites": 20},
             "detail": {"clarity": 25, "dehaze": 28}})")},
        {"Nature", "Forest Deep", cbal, json::parse(R"({
             "stdcolor": {"temperature": 4950, "vibrance": 44},
             "exposure": {"contrast": 45, "blacks": -34},
             "cbal": {"shadows_hue": 150, "shadows_sat": 14}})")},
        {"Nature", "Coastal Light", detail, json::parse(R"({
             "stdcolor": {"temperature": 4850, "tint": -6, "vibrance": 52},
             "exposure": {"highlights": -75},
             "detail": {"clarity": 0, "dehaze": 14}})")},
        {"Vibrance", "Punch", detail, json::parse(R"({
             "stdcolor": {"saturation": 16, "vibrance": 75},
             "exposure": {"contrast": 50},
             "detail": {"clarity": 28}})")},
        {"Vibrance", "Gentle Lift", plain, json::parse(R"({
             "stdcolor": {"vibrance": 52},
             "exposure": {"exposure": 0.4, "shadows": 62}})")},
        {"Vibrance", "Market Colors", plain, json::parse(R"({
             "stdcolor": {"temperature": 5750, "saturation": 28, "vibrance": 58},
             "exposure": {"contrast": 40}})")},
        {"Vibrance", "Bloom", plain, json::parse(R"({
             "stdcolor": {"tint": 15, "vibrance": 64},
             "exposure": {"highlights": -75, "whites": 26}})")},
        {"Vibrance", "Electric Evening", cbal, json::parse(R"({
             "stdcolor": {"temperature": 4500, "vibrance": 70},
             "exposure": {"contrast": 42},
             "cbal": {"highlights_hue": 200, "highlights_sat": 16}})")},
        {"Cinematic", "Teal Hour", cbal, json::parse(R"({
             "exposure": {"contrast": 40, "blacks": -32},
             "cbal": {"shadows_hue": 190, "highlights_hue": 35,
                      "shadows_sat": 26, "highlights_sat": 16}})")},
        {"Cinematic", "Night Runner", cbal_grain, json::parse(R"({
             "stdcolor": {"temperature": 4400, "saturation": -8},
             "exposure": {"contrast": 48, "blacks": -44},
             "cbal": {"shadows_hue": 210, "shadows_sat": 20}})")},
        {"Cinematic", "Neo Noir", cbal_grain, json::parse(R"({
             "stdcolor": {"saturation": -24},
             "exposure": {"contrast": 58, "blacks": -40},
             "cbal": {"highlights_hue": 45, "highlights_sat": 10},
             "grain": {"intensity": 16}})")},
        {"Cinematic",
         "Desert Chrome",
         {"src", "stdcolor", "detail", "cbal", "exposure", "profile", "output"},
         json::parse(R"({
             "stdcolor": {"temperature": 6400},
             "exposure": {"contrast": 42, "highlights": -85},
             "detail": {"clarity": 30},
             "cbal": {"midtones_hue": 35, "midtones_sat": 14}})")},
        {"Cinematic", "Steel Morning", cbal, json::parse(R"({
             "stdcolor": {"temperature": 4600, "saturation": -10},
             "exposure": {"contrast": 38},
             "cbal": {"shadows_hue": 220, "midtones_hue": 210,
                      "shadows_sat": 16, "midtones_sat": 8}})")},
        {"Black & White", "Silver Classic", bw, json::parse(R"({
             "exposure": {"contrast": 44}})")},
        {"Black & White", "High Key", bw, json::parse(R"({
             "exposure": {"exposure": 0.7, "contrast": 10, "shadows": 75, "whites": 28}})")},
        {"Black & White", "Low Key", bw, json::parse(R"({
             "exposure": {"contrast": 55, "shadows": 32, "blacks": -52}})")},
        {"Black & White",
         "Newsprint",
         {"src", "stdcolor", "exposure", "bw", "grain", "profile", "output"},
         json::parse(R"({
             "exposure": {"contrast": 65},
             "grain": {"intensity": 46, "size": 45}})")},
        {"Black & White",
         "Portrait Silver",
         {"src", "stdcolor", "detail", "exposure", "bw", "profile", "output"},
         json::parse(R"({
             "exposure": {"shadows": 58},
             "bw": {"red": 55, "green": 35, "blue": 10},
             "detail": {"clarity": 5}})")},
        {"Artistic", "Faded Memory", grain, json::parse(R"({
             "stdcolor": {"temperature": 6100, "saturation": -14},
             "exposure": {"contrast": 4, "highlights": -68, "blacks": 24},
             "grain": {"intensity": 20}})")},
        {"Artistic", "Emberlight", cbal, json::parse(R"({
             "stdcolor": {"temperature": 7200, "tint": 17, "vibrance": 44},
             "exposure": {"shadows": 34},
             "cbal": {"highlights_hue": 30, "highlights_sat": 22}})")},
        {"Artistic", "Cyan Dream", cbal, json::parse(R"({
             "stdcolor": {"temperature": 5050, "saturation": -4},
             "exposure": {"contrast": 34},
             "cbal": {"midtones_hue": 195, "midtones_sat": 20}})")},
        {"Artistic", "Cross Wind", cbal, json::parse(R"({
             "stdcolor": {"saturation": 14},
             "exposure": {"contrast": 44},
             "cbal": {"shadows_hue": 90, "highlights_hue": 300,
                      "shadows_sat": 16, "highlights_sat": 14}})")},
        {"Artistic", "Matte Story", grain, json::parse(R"({
             "stdcolor": {"temperature": 5850, "saturation": -8},
             "exposure": {"contrast": 14, "blacks": 26}})")},
    };
    return rows;
}

// The node record a row's chain and changes give for one node id.
json expected_node(const BuiltinRow& row, const std::string& id) {
    // The chain matters here as well as the id, since a node's place can depend on which other
    // nodes are present.
    const NodeTemplate& t = templates().at(id);
    // Compares through string_view because the ids are char pointers, and a plain == would compare
    // addresses instead of text.
    auto has = [&](const char* other) {
        return std::find_if(row.chain.begin(), row.chain.end(), [&](const char* c) {
                   return std::string_view(c) == other;
               }) != row.chain.end();
    };
    // Detail and cbal share the template position (224, 122), and bw and grain share (424, 122).
    // When both of a pair are in the chain, cbal or grain moves down one row to 220 and its
    // partner stays. Desert Chrome triggers the first rule and Newsprint the second.
    int y = t.y;
    if (id == "cbal" && has("detail")) y = 220;
    if (id == "grain" && has("bw")) y = 220;
    json node = {{"id", id}, {"type", t.type}, {"name", t.name},  {"cat", t.cat},
                 {"x", t.x}, {"y", y},         {"enabled", true}, {"params", baseline(id)}};
    // Overwrites the named parameters and keeps the rest: Meadow's stdcolor goes from 6500 to 5150
    // in temperature while tint stays 0. The contains() check is required because the row is
    // const, and indexing a const JSON object with a missing key is undefined.
    if (row.changes.contains(id)) node["params"].update(row.changes[id]);
    const bool black_white = std::string_view(row.category) == "Black & White";
    // A missing textParams and an empty one are different records, so the cases must be kept
    // apart. Profile carries its mode; src and output have no key, nor does stdcolor in the Black
    // & White category; the others hold an empty object. In Silver Classic, exposure and bw
    // therefore get {} but stdcolor gets nothing.
    if (id == "profile") {
        node["textParams"] = {{"mode", "standard"}};
    } else if (id != "src" && id != "output" && !(id == "stdcolor" && black_white)) {
        node["textParams"] = json::object();
    }
    for (const char* flag : t.flags) node[flag] = true;
    if (id == "output") node["badge"] = "JPEG";
    return node;
}

TEST(BuiltinPresets, TheDocumentHoldsTheTwentyFivePresetsOfTheTables) {
    const json document = json::parse(app::builtin_preset_document());
    const auto& rows = builtin_rows();
    // Stops the test on a mismatch, because the loop indexes the document by row number.
    ASSERT_EQ(document.size(), rows.size());
    // Pins the count itself, so that dropping a preset from both the table and the document still
    // fails.
    ASSERT_EQ(rows.size(), 25u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const json& record = document[i];
        // Exactly category and preset, so an additional key in a record is caught.
        EXPECT_EQ(record.size(), 2u);
        EXPECT_EQ(record["category"], rows[i].category);
        const json& preset = record["preset"];
        EXPECT_EQ(preset["schema"], 1);
        EXPECT_EQ(preset["name"], rows[i].name);
        // Nodes are stored with the five common ones first, output ahead of profile, and the
        // extras after them in chain order. Newsprint's chain src, stdcolor, exposure, bw, grain,
        // profile, output is thus stored as src, stdcolor, exposure, output, profile, bw, grain.
        std::vector<std::string> order = {"src", "stdcolor", "exposure", "output", "profile"};
        for (const char* id : rows[i].chain) {
            if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
        }
        ASSERT_EQ(preset["nodes"].size(), order.size());
        for (std::size_t n = 0; n < order.size(); ++n) {
            // Compares entire objects: key order does not matter, but a missing or surplus key
            // does.
            EXPECT_EQ(preset["nodes"][n], expected_node(rows[i], order[n])) << order[n];
        }
        json wires = json::array();
        // Links each node to its successor, so the five-node plain chain gives four wires. Wires
        // are an array, hence their order counts. Writing w + 1 on the left avoids the unsigned
        // wrap that size() - 1 would have on an empty chain.
        for (std::size_t w = 0; w + 1 < rows[i].chain.size(); ++w) {
            wires.push_back({{"from", rows[i].chain[w]},
                             {"to", rows[i].chain[w + 1]},
                             {"toPort", "in"},
                             {"kind", "image"}});
        }
        EXPECT_EQ(preset["wires"], wires);
    }
}

TEST(BuiltinPresets, ListInDocumentOrderAndEachReadsAsAPresetTheRegistryKnows) {
    auto entries = app::list_builtin_presets();
    ASSERT_TRUE(entries) << entries.error();
    // Must hold before the loop, which uses the same index into the rows.
    ASSERT_EQ(entries->size(), 25u);
    const auto& rows = builtin_rows();
    const tervix::graph::NodeRegistry& registry = tervix::graph::engine_node_registry();
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const app::PresetEntry& e = (*entries)[i];
        EXPECT_EQ(e.category, rows[i].category);
        EXPECT_EQ(e.name, rows[i].name);
        // For a built-in, the path is its position as plain decimal text, and that text is what
        // the read below takes back.
        EXPECT_EQ(e.path, std::to_string(i));
        EXPECT_TRUE(e.builtin);
        // The first argument is a path that is not expected to exist, so the read has to succeed
        // from the index alone.
        auto text = app::read_preset_text("/nonexistent", true, e.path);
        ASSERT_TRUE(text) << text.error();
        // The text is the inner preset object, with schema, name and nodes at the top level; the
        // category from the document record is not around it.
        const json preset = json::parse(*text);
        EXPECT_EQ(preset["schema"], 1);
        for (const json& node : preset["nodes"]) {
            const auto* type = registry.get(node["type"].get<std::string>());
            // An unknown type ends the test here, before the null pointer could be used for the
            // parameter lookups.
            ASSERT_NE(type, nullptr) << node["type"];
            for (const auto& [param, value] : node["params"].items()) {
                // The colour-balance records carry the interface's blend opacity, which the
                // engine's colour-balance type does not declare (the parameter transfer drops it).
                if (node["type"] == "tervix.color_balance" && param == "opacity") continue;
                // Checks that the name is declared by the type; the values are covered by the
                // first test.
                EXPECT_NE(type->param(param), nullptr) << node["type"] << " " << param;
            }
            // Some nodes have no textParams, and a const JSON object must not be indexed by a
            // missing key. Empty ones pass through the loop without a check, leaving profile's
            // mode as the entry that is looked up.
            if (node.contains("textParams")) {
                for (const auto& [param, value] : node["textParams"].items()) {
                    EXPECT_NE(type->param(param), nullptr) << node["type"] << " " << param;
                }
            }
        }
    }
}

TEST(BuiltinPresets, IndexTextsReadOrAreRefused) {
    struct Case {
        const char* path;
        const char* name;   // the preset read, or null
        const char* error;  // else the refusal
    };
    // Signs and padding: "+3" and "03" both mean index 3, the fourth row, while a minus, a leading
    // space, trailing letters or a lone sign are refused. At the upper end, 18446744073709551616
    // is 2^64 and does not fit 64 bits, so it is a bad index. One less does fit and is merely out
    // of range, like 25, the first index past the last preset.
    const Case cases[] = {
        {"+3", "Forest Deep", nullptr},
        {"03", "Forest Deep", nullptr},
        {"0", "Meadow", nullptr},
        {"24", "Matte Story", nullptr},
        {"3a", nullptr, "bad builtin index"},
        {"-3", nullptr, "bad builtin index"},
        {"+", nullptr, "bad builtin index"},
        {"-", nullptr, "bad builtin index"},
        {"", nullptr, "bad builtin index"},
        {" 3", nullptr, "bad builtin index"},
        {"18446744073709551616", nullptr, "bad builtin index"},
        {"18446744073709551615", nullptr, "no such preset"},
        {"25", nullptr, "no such preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto text = app::read_preset_text("/nonexistent", true, c.path);
        // Each case sets either name or error, and the null one selects the branch.
        if (c.name) {
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(json::parse(*text)["name"], c.name);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), c.error);
        }
    }
}

}  // namespace
