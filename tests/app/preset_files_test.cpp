// Preset files on real folders: the built-in document against its published tables, the reader's
// refusals in their order, the containment check, and save, export, import, list and trash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/services/preset_files.h"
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
    const char* type;
    const char* name;
    const char* cat;
    int x;
    int y;
    std::vector<const char*> flags;
};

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

json baseline(const std::string& node) {
    json weights = json::object();
    for (const char* prefix : {"texture_", "clarity_", "dehaze_"}) {
        for (const char* band : {"shadows", "midtones", "highlights", "red", "green", "blue"}) {
            weights[std::string(prefix) + band] = 100;
        }
    }
    json p = json::object();
    if (node == "stdcolor") {
        p = {{"temperature", 6500}, {"tint", 0},    {"saturation", 0}, {"vibrance", 0},
             {"texture", 0},        {"clarity", 0}, {"dehaze", 0}};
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
        p = {{"texture", 0}, {"clarity", 22}, {"dehaze", 0}};
        p.update(weights);
    } else if (node == "grain") {
        p = {{"intensity", 14}, {"size", 25}};
        for (const char* k : {"shadows_gain", "midtones_gain", "highlights_gain", "red_gain",
                              "green_gain", "blue_gain"}) {
            p[k] = 100;
        }
    } else if (node == "cbal") {
        p["opacity"] = 100;
        for (const char* band : {"shadows", "midtones", "highlights"}) {
            for (const char* what : {"_lum", "_hue", "_sat"}) p[std::string(band) + what] = 0;
        }
    } else if (node == "bw") {
        p = {{"red", 30}, {"green", 59}, {"blue", 11}, {"amount", 100}};
    }
    return p;
}

struct BuiltinRow {
    const char* category;
    const char* name;
    std::vector<const char*> chain;
    json changes;  // node -> {param: value}
};

const std::vector<BuiltinRow>& builtin_rows() {
    using S = std::vector<const char*>;
    const S plain = {"src", "stdcolor", "exposure", "profile", "output"};
    const S detail = {"src", "stdcolor", "detail", "exposure", "profile", "output"};
    const S grain = {"src", "stdcolor", "exposure", "grain", "profile", "output"};
    const S cbal = {"src", "stdcolor", "cbal", "exposure", "profile", "output"};
    const S cbal_grain = {"src", "stdcolor", "cbal", "exposure", "grain", "profile", "output"};
    const S bw = {"src", "stdcolor", "exposure", "bw", "profile", "output"};
    static const std::vector<BuiltinRow> rows = {
        {"Nature",
         "Meadow",
         detail,
         {{"stdcolor", {{"temperature", 5150}, {"saturation", 10}, {"vibrance", 58}}},
          {"exposure", {{"shadows", 60}}}}},
        {"Nature",
         "Golden Field",
         grain,
         {{"stdcolor", {{"temperature", 6600}, {"tint", 12}, {"vibrance", 46}}},
          {"exposure", {{"highlights", -70}, {"shadows", 60}}},
          {"grain", {{"intensity", 10}}}}},
        {"Nature",
         "Alpine Air",
         detail,
         {{"stdcolor", {{"temperature", 4700}}},
          {"exposure", {{"contrast", 38}, {"whites", 20}}},
          {"detail", {{"clarity", 25}, {"dehaze", 28}}}}},
        {"Nature",
         "Forest Deep",
         cbal,
         {{"stdcolor", {{"temperature", 4950}, {"vibrance", 44}}},
          {"exposure", {{"contrast", 45}, {"blacks", -34}}},
          {"cbal", {{"shadows_hue", 150}, {"shadows_sat", 14}}}}},
        {"Nature",
         "Coastal Light",
         detail,
         {{"stdcolor", {{"temperature", 4850}, {"tint", -6}, {"vibrance", 52}}},
          {"exposure", {{"highlights", -75}}},
          {"detail", {{"clarity", 0}, {"dehaze", 14}}}}},
        {"Vibrance",
         "Punch",
         detail,
         {{"stdcolor", {{"saturation", 16}, {"vibrance", 75}}},
          {"exposure", {{"contrast", 50}}},
          {"detail", {{"clarity", 28}}}}},
        {"Vibrance",
         "Gentle Lift",
         plain,
         {{"stdcolor", {{"vibrance", 52}}}, {"exposure", {{"exposure", 0.4}, {"shadows", 62}}}}},
        {"Vibrance",
         "Market Colors",
         plain,
         {{"stdcolor", {{"temperature", 5750}, {"saturation", 28}, {"vibrance", 58}}},
          {"exposure", {{"contrast", 40}}}}},
        {"Vibrance",
         "Bloom",
         plain,
         {{"stdcolor", {{"tint", 15}, {"vibrance", 64}}},
          {"exposure", {{"highlights", -75}, {"whites", 26}}}}},
        {"Vibrance",
         "Electric Evening",
         cbal,
         {{"stdcolor", {{"temperature", 4500}, {"vibrance", 70}}},
          {"exposure", {{"contrast", 42}}},
          {"cbal", {{"highlights_hue", 200}, {"highlights_sat", 16}}}}},
        {"Cinematic",
         "Teal Hour",
         cbal,
         {{"exposure", {{"contrast", 40}, {"blacks", -32}}},
          {"cbal",
           {{"shadows_hue", 190},
            {"highlights_hue", 35},
            {"shadows_sat", 26},
            {"highlights_sat", 16}}}}},
        {"Cinematic",
         "Night Runner",
         cbal_grain,
         {{"stdcolor", {{"temperature", 4400}, {"saturation", -8}}},
          {"exposure", {{"contrast", 48}, {"blacks", -44}}},
          {"cbal", {{"shadows_hue", 210}, {"shadows_sat", 20}}}}},
        {"Cinematic",
         "Neo Noir",
         cbal_grain,
         {{"stdcolor", {{"saturation", -24}}},
          {"exposure", {{"contrast", 58}, {"blacks", -40}}},
          {"cbal", {{"highlights_hue", 45}, {"highlights_sat", 10}}},
          {"grain", {{"intensity", 16}}}}},
        {"Cinematic",
         "Desert Chrome",
         {"src", "stdcolor", "detail", "cbal", "exposure", "profile", "output"},
         {{"stdcolor", {{"temperature", 6400}}},
          {"exposure", {{"contrast", 42}, {"highlights", -85}}},
          {"detail", {{"clarity", 30}}},
          {"cbal", {{"midtones_hue", 35}, {"midtones_sat", 14}}}}},
        {"Cinematic",
         "Steel Morning",
         cbal,
         {{"stdcolor", {{"temperature", 4600}, {"saturation", -10}}},
          {"exposure", {{"contrast", 38}}},
          {"cbal",
           {{"shadows_hue", 220},
            {"midtones_hue", 210},
            {"shadows_sat", 16},
            {"midtones_sat", 8}}}}},
        {"Black & White", "Silver Classic", bw, {{"exposure", {{"contrast", 44}}}}},
        {"Black & White",
         "High Key",
         bw,
         {{"exposure", {{"exposure", 0.7}, {"contrast", 10}, {"shadows", 75}, {"whites", 28}}}}},
        {"Black & White",
         "Low Key",
         bw,
         {{"exposure", {{"contrast", 55}, {"shadows", 32}, {"blacks", -52}}}}},
        {"Black & White",
         "Newsprint",
         {"src", "stdcolor", "exposure", "bw", "grain", "profile", "output"},
         {{"exposure", {{"contrast", 65}}}, {"grain", {{"intensity", 46}, {"size", 45}}}}},
        {"Black & White",
         "Portrait Silver",
         {"src", "stdcolor", "detail", "exposure", "bw", "profile", "output"},
         {{"exposure", {{"shadows", 58}}},
          {"bw", {{"red", 55}, {"green", 35}, {"blue", 10}}},
          {"detail", {{"clarity", 5}}}}},
        {"Artistic",
         "Faded Memory",
         grain,
         {{"stdcolor", {{"temperature", 6100}, {"saturation", -14}}},
          {"exposure", {{"contrast", 4}, {"highlights", -68}, {"blacks", 24}}},
          {"grain", {{"intensity", 20}}}}},
        {"Artistic",
         "Emberlight",
         cbal,
         {{"stdcolor", {{"temperature", 7200}, {"tint", 17}, {"vibrance", 44}}},
          {"exposure", {{"shadows", 34}}},
          {"cbal", {{"highlights_hue", 30}, {"highlights_sat", 22}}}}},
        {"Artistic",
         "Cyan Dream",
         cbal,
         {{"stdcolor", {{"temperature", 5050}, {"saturation", -4}}},
          {"exposure", {{"contrast", 34}}},
          {"cbal", {{"midtones_hue", 195}, {"midtones_sat", 20}}}}},
        {"Artistic",
         "Cross Wind",
         cbal,
         {{"stdcolor", {{"saturation", 14}}},
          {"exposure", {{"contrast", 44}}},
          {"cbal",
           {{"shadows_hue", 90},
            {"highlights_hue", 300},
            {"shadows_sat", 16},
            {"highlights_sat", 14}}}}},
        {"Artistic",
         "Matte Story",
         grain,
         {{"stdcolor", {{"temperature", 5850}, {"saturation", -8}}},
          {"exposure", {{"contrast", 14}, {"blacks", 26}}}}},
    };
    return rows;
}

// The node record a row's chain and changes give for one node id.
json expected_node(const BuiltinRow& row, const std::string& id) {
    const NodeTemplate& t = templates().at(id);
    auto has = [&](const char* other) {
        return std::find_if(row.chain.begin(), row.chain.end(), [&](const char* c) {
                   return std::string_view(c) == other;
               }) != row.chain.end();
    };
    int y = t.y;
    if (id == "cbal" && has("detail")) y = 220;
    if (id == "grain" && has("bw")) y = 220;
    json node = {{"id", id}, {"type", t.type}, {"name", t.name},  {"cat", t.cat},
                 {"x", t.x}, {"y", y},         {"enabled", true}, {"params", baseline(id)}};
    if (row.changes.contains(id)) node["params"].update(row.changes[id]);
    const bool black_white = std::string_view(row.category) == "Black & White";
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
    ASSERT_EQ(document.size(), rows.size());
    ASSERT_EQ(rows.size(), 25u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const json& record = document[i];
        EXPECT_EQ(record.size(), 2u);
        EXPECT_EQ(record["category"], rows[i].category);
        const json& preset = record["preset"];
        EXPECT_EQ(preset["schema"], 1);
        EXPECT_EQ(preset["name"], rows[i].name);
        std::vector<std::string> order = {"src", "stdcolor", "exposure", "output", "profile"};
        for (const char* id : rows[i].chain) {
            if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
        }
        ASSERT_EQ(preset["nodes"].size(), order.size());
        for (std::size_t n = 0; n < order.size(); ++n) {
            EXPECT_EQ(preset["nodes"][n], expected_node(rows[i], order[n])) << order[n];
        }
        json wires = json::array();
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
    ASSERT_EQ(entries->size(), 25u);
    const auto& rows = builtin_rows();
    const tervix::graph::NodeRegistry& registry = tervix::graph::engine_node_registry();
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const app::PresetEntry& e = (*entries)[i];
        EXPECT_EQ(e.category, rows[i].category);
        EXPECT_EQ(e.name, rows[i].name);
        EXPECT_EQ(e.path, std::to_string(i));
        EXPECT_TRUE(e.builtin);
        auto text = app::read_preset_text("/nonexistent", true, e.path);
        ASSERT_TRUE(text) << text.error();
        const json preset = json::parse(*text);
        EXPECT_EQ(preset["schema"], 1);
        for (const json& node : preset["nodes"]) {
            const auto* type = registry.get(node["type"].get<std::string>());
            ASSERT_NE(type, nullptr) << node["type"];
            for (const auto& [param, value] : node["params"].items()) {
                // The colour-balance records carry the interface's blend opacity, which the
                // engine's colour-balance type does not declare (the parameter transfer drops it).
                if (node["type"] == "tervix.color_balance" && param == "opacity") continue;
                EXPECT_NE(type->param(param), nullptr) << node["type"] << " " << param;
            }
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
        if (c.name) {
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(json::parse(*text)["name"], c.name);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), c.error);
        }
    }
}

// ---- the reader ----

// A preset document around a list of node records.
std::string preset_json(const std::string& nodes, const std::string& extra = "") {
    return R"({)" + extra + R"("name": "Look", "nodes": [)" + nodes + "]}";
}
const std::string kOutputNode = R"({"id": "output", "type": "tervix.output"})";

TEST(PresetReader, RefusalsComeInTheirFixedOrder) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string unknown = R"({"id": "art", "type": "tervix.nope"})";
    const std::vector<Case> cases = {
        {R"({"schema": 2, "nodes": 5})",
         "made by a newer Tervix: update the app to use this preset"},
        {R"({"schema": 7})", "made by a newer Tervix: update the app to use this preset"},
        {"schema: 3\nnodes: nope\n", "made by a newer Tervix: update the app to use this preset"},
        {"[1, 2]", "not a preset file: no nodes"},
        {R"({"name": "x"})", "not a preset file: no nodes"},
        {R"({"nodes": {"a": 1}})", "not a preset file: no nodes"},
        {preset_json(unknown + "," + kOutputNode),
         "uses a node this Tervix does not know: tervix.nope"},
        {preset_json(R"({"id": "sel_doc", "type": "tervix.exposure"})"),
         "carries a node id reserved for the photograph's own state: sel_doc"},
        {preset_json(R"({"id": "x", "type": "tervix.exposure"})"),
         "not a preset file: no output node"},
        {preset_json(R"({"id": "g", "type": "tervix.group"})"),
         "not a preset file: no output node"},
        {preset_json(R"({"id": "e", "type": "tervix.exposure", "params": {"exposure": 1e999}},)" +
                     kOutputNode),
         "not a preset file: numbers must be finite, not infinity or NaN"},
        {"nodes: [a\n", ""},  // the YAML reader's own message after the fixed prefix
        {"{\"nodes\": [", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = app::parse_preset_graph(c.text);
        ASSERT_FALSE(parsed);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.error().starts_with("not a preset file: ")) << parsed.error();
        } else {
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(PresetReader, ReservedIdsAreRefusedAndTheirNeighboursAccepted) {
    for (const char* id :
         {"art", "art_1", "inpaint_", "inpaint_7", "sel_doc", "layer_12_mask", "layer_3_"}) {
        auto parsed = app::parse_preset_graph(preset_json(
            std::string(R"({"id": ")") + id + R"(", "type": "tervix.exposure"},)" + kOutputNode));
        ASSERT_FALSE(parsed) << id;
        EXPECT_EQ(parsed.error(),
                  std::string("carries a node id reserved for the photograph's own state: ") + id);
    }
    for (const char* id :
         {"artwork", "sel_docs", "layer_a_mask", "layer_3", "layer__x", "Art", "xart_1"}) {
        auto parsed = app::parse_preset_graph(preset_json(
            std::string(R"({"id": ")") + id + R"(", "type": "tervix.exposure"},)" + kOutputNode));
        EXPECT_TRUE(parsed) << id << ": " << parsed.error();
    }
}

TEST(PresetReader, SchemaIsNormalisedAndJsonIsFoundBehindWhiteSpace) {
    struct Case {
        std::string extra;
        std::string prefix;
    };
    const Case cases[] = {
        {"", ""},
        {R"("schema": 0, )", "\n\n   \t"},
        {R"("schema": "1", )", ""},
        {R"("schema": -4, )", ""},
        {R"("schema": 1.5, )", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        auto parsed = app::parse_preset_graph(c.prefix + preset_json(kOutputNode, c.extra));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->name, "Look");
        const json doc = json::parse(tervix::json::to_json_text(parsed->document));
        EXPECT_EQ(doc["schema"], 1);
        EXPECT_EQ(doc.begin().key(), "name");  // members stay in byte order
    }
    // Unicode white space also leads to the JSON reader, which takes only ASCII white space.
    auto em_space = app::parse_preset_graph("\xe2\x80\x83" + preset_json(kOutputNode));
    ASSERT_FALSE(em_space);
    EXPECT_TRUE(em_space.error().starts_with("not a preset file: ")) << em_space.error();
    auto unnamed = app::parse_preset_graph(R"({"name": 3, "nodes": [)" + kOutputNode + "]}");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "Preset");
}

TEST(PresetReader, ATypeErrorIsReportedBeforeAReservedIdOfTheSameNode) {
    auto parsed = app::parse_preset_graph(
        preset_json(R"({"id": "art", "type": "tervix.nope"},)" + kOutputNode));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "uses a node this Tervix does not know: tervix.nope");
    // Non-text types and ids are not checked.
    EXPECT_TRUE(app::parse_preset_graph(preset_json(R"({"id": 5, "type": null},)" + kOutputNode)));
}

TEST(PresetReader, AFileOverThePresetLimitIsRefusedBeforeItIsParsed) {
    const std::string big = "{" + std::string(app::kPresetLimits.max_bytes, ' ') + "}";
    auto parsed = app::parse_preset_graph(big);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(),
              "not a preset file: the file is 4096 KB; a preset file may be at "
              "most 4096 KB");
    auto yaml = app::parse_preset_graph("a: 1\n" + std::string(app::kPresetLimits.max_bytes, '#'));
    ASSERT_FALSE(yaml);
    EXPECT_TRUE(yaml.error().starts_with("not a preset file: the file is ")) << yaml.error();
}

// ---- paths ----

TEST(PresetPaths, OnlyEntriesInsideTheFolderAfterLinksAndDotsResolve) {
    const TempDir dir("preset-paths");
    const fs::path presets = dir / "presets";
    write_fixture(presets / "a.tervixpreset", "x");
    write_fixture(dir / "presets2" / "b.tervixpreset", "x");
    write_fixture(dir / "outside.tervixpreset", "x");
    fs::create_symlink(dir / "outside.tervixpreset", presets / "link.tervixpreset");
    fs::create_directory_symlink(dir / "presets2", presets / "sub");
    auto inside = app::resolve_preset_path(presets, presets / "x" / ".." / "a.tervixpreset");
    EXPECT_FALSE(inside);  // "x" does not exist, so the path cannot resolve
    auto direct = app::resolve_preset_path(dir / "." / "presets", presets / "a.tervixpreset");
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(*direct, fs::canonical(presets / "a.tervixpreset"));
    for (const fs::path& bad :
         {presets / ".." / "outside.tervixpreset", presets / "link.tervixpreset",
          presets / "sub" / "b.tervixpreset", dir / "presets2" / "b.tervixpreset", presets,
          presets / "missing.tervixpreset"}) {
        auto refused = app::resolve_preset_path(presets, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "not a preset file");
    }
    EXPECT_FALSE(app::resolve_preset_path(dir / "none", presets / "a.tervixpreset"));
}

// ---- save, export, import, list, trash ----

TEST(PresetSave, TwiceUnderOneNameLeavesOneFileThatRoundTrips) {
    const TempDir dir("preset-save");
    const fs::path presets = dir / "presets";
    const std::string first = preset_json(kOutputNode);
    const std::string second = preset_json(
        R"({"id": "e", "type": "tervix.exposure", "params": {"exposure": 0.25, "note": "a: b"}},)" +
        kOutputNode);
    ASSERT_TRUE(app::save_preset_file(presets, "/Portraits//Warm/", "  My/Look?  ", first));
    auto saved = app::save_preset_file(presets, "/Portraits//Warm/", "  My/Look?  ", second);
    ASSERT_TRUE(saved) << saved.error();
    const fs::path file = presets / "Portraits" / "Warm" / "My_Look_.tervixpreset";
    EXPECT_EQ(*saved, file.string());
    EXPECT_EQ(names_in(presets / "Portraits" / "Warm"),
              std::vector<std::string>{"My_Look_.tervixpreset"});
    const std::string text = fixture_text(file);
    EXPECT_EQ(app::kPresetFileHeader.size(), 186u);
    ASSERT_TRUE(text.starts_with(app::kPresetFileHeader));
    EXPECT_TRUE(text.substr(186).starts_with("schema: 1\nname: Look\nnodes:")) << text;
    auto read = app::read_preset_text(presets, false, file.string());
    ASSERT_TRUE(read) << read.error();
    json expected = json::parse(second);
    expected["schema"] = 1;
    EXPECT_EQ(json::parse(*read), expected);

    ASSERT_TRUE(app::save_preset_file(presets, "", "", first));
    EXPECT_TRUE(fs::is_regular_file(presets / "Preset.tervixpreset"));
    ASSERT_TRUE(app::save_preset_file(presets, "../..", "x", first));
    EXPECT_TRUE(fs::is_regular_file(presets / "__" / "__" / "x.tervixpreset"));
    auto refused = app::save_preset_file(presets, "Bad", "Bad", R"({"schema": 2})");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(presets / "Bad"));
}

TEST(PresetSave, AJsonPresetTheFileFormCannotHoldIsRefusedRatherThanWrittenUnreadable) {
    const TempDir dir("preset-deep");
    const fs::path presets = dir / "presets";
    // JSON nests deeper, and holds longer values, than the preset file's dialect reads back.
    const std::string deep =
        preset_json(R"({"id": "o", "type": "tervix.output", "params": {"x": )" +
                    std::string(30, '[') + std::string(30, ']') + "}}");
    const std::string long_value =
        preset_json(R"({"id": "o", "type": "tervix.output", "note": ")" +
                    std::string(app::kPresetLimits.max_value_bytes + 1, 'v') + "\"}");
    for (const std::string& text : {deep, long_value}) {
        ASSERT_TRUE(app::parse_preset_graph(text));
        auto saved = app::save_preset_file(presets, "Deep", "Deep", text);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().starts_with("not a preset file: ")) << saved.error();
        EXPECT_FALSE(fs::exists(presets / "Deep"));
    }
    write_fixture(dir / "deep.json", deep);
    const std::vector<fs::path> files = {dir / "deep.json"};
    const app::ImportFilesResult imported = app::import_preset_files(presets, files);
    EXPECT_TRUE(imported.imported.empty());
    ASSERT_EQ(imported.failed.size(), 1u);
    EXPECT_TRUE(names_in(presets / "Imported").empty());
}

TEST(PresetExport, BuiltInAndUserPresetsAreWrittenAsPresetFiles) {
    const TempDir dir("preset-export");
    const fs::path presets = dir / "presets";
    ASSERT_TRUE(app::export_preset_file(presets, true, "0", dir / "out" / "meadow.tervixpreset"));
    const std::string text = fixture_text(dir / "out" / "meadow.tervixpreset");
    ASSERT_TRUE(text.starts_with(app::kPresetFileHeader));
    EXPECT_TRUE(text.substr(186).starts_with("schema: 1\n")) << text.substr(0, 300);
    write_fixture(presets / "mine.tervixpreset", preset_json(kOutputNode));
    ASSERT_TRUE(app::export_preset_file(presets, false, (presets / "mine.tervixpreset").string(),
                                        dir / "mine.tervixpreset"));
    EXPECT_TRUE(fixture_text(dir / "mine.tervixpreset").starts_with(app::kPresetFileHeader));
    auto outside = app::export_preset_file(presets, false, (dir / "mine.tervixpreset").string(),
                                           dir / "again.tervixpreset");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "not a preset file");
    EXPECT_FALSE(fs::exists(dir / "again.tervixpreset"));
}

TEST(PresetImport, SameNamesAreNumberedAndABadFileDoesNotStopTheOthers) {
    const TempDir dir("preset-import");
    const fs::path presets = dir / "presets";
    const fs::path src = dir / "chosen";
    write_fixture(src / "one.json", R"({"name": "Warm", "nodes": [)" + kOutputNode + "]}");
    write_fixture(src / "two.tervixpreset", std::string(app::kPresetFileHeader) +
                                                "name: Warm\nnodes:\n  - id: o\n    type: "
                                                "tervix.output\n");
    write_fixture(src / "bad.tervixpreset", "name: x\nnodes: []\n");
    write_fixture(src / "slashes.json", R"({"name": "///", "nodes": [)" + kOutputNode + "]}");
    write_fixture(src / "spaces.json", R"({"name": "   ", "nodes": [)" + kOutputNode + "]}");
    write_fixture(src / "latin1.json", "{\"name\": \"\xe9\"}");
    const std::vector<fs::path> files = {src / "one.json",         src / "bad.tervixpreset",
                                         src / "two.tervixpreset", src / "missing.json",
                                         src / "slashes.json",     src / "spaces.json",
                                         src / "latin1.json"};
    const app::ImportFilesResult result = app::import_preset_files(presets, files);
    EXPECT_EQ(result.imported, (std::vector<std::string>{"Warm", "Warm", "///", "   "}));
    ASSERT_EQ(result.failed.size(), 3u);
    EXPECT_EQ(result.failed[0][0], (src / "bad.tervixpreset").string());
    EXPECT_EQ(result.failed[0][1], "not a preset file: no output node");
    EXPECT_EQ(result.failed[1][0], (src / "missing.json").string());
    EXPECT_EQ(result.failed[2][1], "stream did not contain valid UTF-8");
    const fs::path imported = presets / "Imported";
    EXPECT_EQ(names_in(imported),
              (std::vector<std::string>{"Preset.tervixpreset", "Warm 2.tervixpreset",
                                        "Warm.tervixpreset", "___.tervixpreset"}));
    // A JSON source is written as the program's own text, schema normalised.
    const std::string warm = fixture_text(imported / "Warm.tervixpreset");
    EXPECT_TRUE(warm.starts_with(std::string(app::kPresetFileHeader) + "schema: 1\n")) << warm;
    EXPECT_TRUE(app::import_preset_files(presets, {}).imported.empty());
}

TEST(PresetImport, AnImportFolderThatCannotBeMadeFailsEveryFile) {
    const TempDir dir("preset-import-blocked");
    write_fixture(dir / "presets" / "Imported", "a file where the folder should be");
    write_fixture(dir / "a.json", preset_json(kOutputNode));
    const std::vector<fs::path> files = {dir / "a.json", dir / "b.json"};
    const app::ImportFilesResult result = app::import_preset_files(dir / "presets", files);
    EXPECT_TRUE(result.imported.empty());
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[1][0], (dir / "b.json").string());
}

TEST(PresetList, WalksSubFoldersSkipsTrashAndSortsByCategoryThenName) {
    const TempDir dir("preset-list");
    const fs::path p = dir / "presets";
    for (const char* rel :
         {"b.tervixpreset", "B.tervixpreset", "a.tervixpreset", "Portraits/Soft/x.tervixpreset",
          "Portraits/y.tervixpreset", ".trash/gone.tervixpreset", "Deep/.trash/gone.tervixpreset",
          "UPPER.TERVIXPRESET", "notes.txt", "Deep/z.tervixpreset"}) {
        write_fixture(p / rel, "not even read");
    }
    fs::create_directory_symlink(p, p / "Portraits" / "loop");  // a link back up the tree
    const std::vector<app::PresetEntry> entries = app::list_preset_files(p);
    std::vector<std::string> seen;
    for (const app::PresetEntry& e : entries) {
        EXPECT_FALSE(e.builtin);
        seen.push_back(e.category + "|" + e.name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"|B", "|a", "|b", "Deep|z", "Portraits|y",
                                              "Portraits/Soft|x"}));
    EXPECT_EQ(entries.back().path, (p / "Portraits" / "Soft" / "x.tervixpreset").string());
    EXPECT_TRUE(app::list_preset_files(dir / "none").empty());
}

TEST(PresetTrash, KeepsBothOfTwoSameNamedFilesAndRefusesPathsOutside) {
    const TempDir dir("preset-trash");
    const fs::path p = dir / "presets";
    write_fixture(p / "A" / "Look.tervixpreset", "first");
    write_fixture(p / "B" / "Look.tervixpreset", "second");
    write_fixture(dir / "x", "outside");
    ASSERT_TRUE(app::trash_preset_file(p, p / "A" / "Look.tervixpreset"));
    ASSERT_TRUE(app::trash_preset_file(p, p / "B" / "Look.tervixpreset"));
    EXPECT_EQ(names_in(p / ".trash"),
              (std::vector<std::string>{"Look 2.tervixpreset", "Look.tervixpreset"}));
    EXPECT_EQ(fixture_text(p / ".trash" / "Look.tervixpreset"), "first");
    EXPECT_EQ(fixture_text(p / ".trash" / "Look 2.tervixpreset"), "second");
    for (const fs::path& bad : {p / ".." / "x", fs::path("../x"), p / "A" / "none.tervixpreset"}) {
        auto refused = app::trash_preset_file(p, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "not a preset file");
    }
    EXPECT_EQ(fixture_text(dir / "x"), "outside");
}

}  // namespace
