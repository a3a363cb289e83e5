// The UI graph record as read from JSON, the parameter readers with their defaults and clamping,
// the default-edit test of stored graphs and the readable-image test.
#include "app/lib/graph/ui_graph.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json_write.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::ui_node;

// Reports counts instead of content, which is enough to tell an accepted document from a refused
// one; the round trip below compares the content.
std::string read_outcome(std::string_view text) {
    auto graph = read_ui_graph(text);
    if (!graph) return "ERR " + graph.error().text();
    return "ok " + std::to_string(graph->nodes.size()) + " nodes, " +
           std::to_string(graph->connections.size()) + " wires";
}

TEST(UiGraphRecord, ReadsObjectAndArrayFormsAndRefusesMissingFields) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // The trailing comma's position counts from 1 and points past the comma: it is character 27 of
    // that text, and the closing brace, where the fault shows, is character 28.
    const Case cases[] = {
        {R"({"graph_id":"g","nodes":[],"connections":[]})", "ok 0 nodes, 0 wires"},
        // Keys the back end does not read are passed over.
        {R"({"schema_version":1,"graph_id":"g","nodes":[{"id":"a","type":"tervix.exposure",
            "enabled":true,"params":{},"label":"E","x":1,"y":2}],
            "connections":[{"from":["a","out"],"to":["b","in"]}]})",
         "ok 1 nodes, 1 wires"},
        {R"(["g",[],[]])", "ok 0 nodes, 0 wires"},
        {R"({"graph_id":"g","nodes":[]})", "ERR missing field `connections`"},
        // The text's own faults keep their place in it; the record's faults name the field.
        {R"({"graph_id":"g","nodes":[],})", "ERR trailing comma at line 1 column 28"},
        {R"(["g",[],[],[]])", "ERR invalid length 4, expected fewer elements in array"},
        {R"(["g",[]])",
         "ERR invalid length 2, expected struct UiGraphWire with 3 elements"},
        {R"({"graph_id":"g","nodes":[{"id":"a","type":"t","enabled":true}],"connections":[]})",
         "ERR missing field `params`"},
        {R"({"graph_id":"g","nodes":[{"id":"a","type":"t","enabled":1,"params":{}}],
            "connections":[]})",
         "ERR invalid type: integer `1`, expected a boolean"},
        {R"({"graph_id":"g","nodes":[{"id":"a","type":"t","enabled":true,"params":[]}],
            "connections":[]})",
         "ERR invalid type: sequence, expected a map"},
        {R"({"graph_id":"g","nodes":[],"connections":[{"from":["a"],"to":["b","in"]}]})",
         "ERR invalid length 1, expected a tuple of size 2"},
        {R"("{\"graph_id\":\"g\"}")",
         "ERR invalid type: string \"{\\\"graph_id\\\":\\\"g\\\"}\", expected struct UiGraphWire"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_outcome(c.text), c.outcome) << c.text;
}

// Equality holds byte for byte only because the text is already in the writer's form: no blanks,
// members in the writer's order and parameters sorted by name. The escaped quote, the fraction and
// the false flag must survive both directions.
TEST(UiGraphRecord, WritesBackWhatItRead) {
    const std::string text =
        R"({"graph_id":"g","nodes":[{"id":"a","type":"tervix.exposure","enabled":false,)"
        R"("params":{"exposure":1.5,"name":"x\"y","on":true}}],)"
        R"("connections":[{"from":["a","out"],"to":["b","in"]}]})";
    auto graph = read_ui_graph(text);
    ASSERT_TRUE(graph) << graph.error().text();
    EXPECT_EQ(ui_graph_json(*graph), text);
}

// The names are set as b, a, c, so the sorted result shows that each new one is put in its place.
// Setting "a" again replaces its value, here an integer by a fraction, and adds no second member.
TEST(UiGraphRecord, ParameterMapsStayInNameOrder) {
    json::JsonValue params{json::JsonValue::Object{}};
    set_ui_param(params, "b", json_text("2"));
    set_ui_param(params, "a", json_unsigned(1));
    set_ui_param(params, "c", json_bool(true));
    set_ui_param(params, "a", json_float(1.5));
    EXPECT_EQ(json::to_json_text(params), R"({"a":1.5,"b":"2","c":true})");
    erase_ui_param(params, "b");
    // Erasing a name that is not there leaves the map as it is.
    erase_ui_param(params, "missing");
    EXPECT_EQ(json::to_json_text(params), R"({"a":1.5,"c":true})");
}

// One parameter text with the results of three readers, each of which looks only at its own key.
struct NumberReaderCase {
    const char* params;
    int turn;
    int reach;
    int contrast;
};

// A missing value, or one that is not a number, gives the default: 0 turns, reach 50, contrast 25.
// Reach and contrast are clamped to 0 to 100, while turns wrap into 0 to 3.
TEST(UiParamReaders, TurnsAndMatteNumbersRoundClampAndDefault) {
    // Halves round away from zero: 1.5 turns become 2, and -2.5 becomes -3, which wraps to 1.
    // Likewise -1 wraps to 3 and 6 to 2. 1e300 lies beyond any integer type and still has to give
    // a turn in range; 3 is the remainder by four of a largest signed integer.
    const NumberReaderCase cases[] = {
        {R"({"turn":1.5,"matte_reach":49.5})", 2, 50, 25},
        {R"({"turn":-1,"matte_reach":250,"matte_contrast":-7})", 3, 100, 0},
        {R"({"turn":6,"matte_reach":-3,"matte_contrast":99.4})", 2, 0, 99},
        {R"({"turn":"1","matte_reach":"9"})", 0, 50, 25},
        {R"({"turn":-2.5,"matte_reach":null})", 1, 50, 25},
        {R"({"turn":1e300})", 3, 50, 25},
        {R"({})", 0, 50, 25},
    };
    for (const auto& c : cases) {
        const UiNode node = ui_node("n", "tervix.crop_rotate", c.params);
        EXPECT_EQ(crop_turn_param(node), c.turn) << c.params;
        EXPECT_EQ(matte_reach_param(node), c.reach) << c.params;
        EXPECT_EQ(matte_contrast_param(node), c.contrast) << c.params;
    }
}

// The text is handed on without being parsed, so an empty one stays empty. "[]" stands in only
// when the key is absent or its value is not text.
TEST(UiParamReaders, SelectionRegionsAreTheTextOrNone) {
    const struct {
        const char* params;
        const char* regions;
    } cases[] = {
        {R"({"regions":"[{\"x\":0.1}]"})", R"([{"x":0.1}])"},
        {"{}", "[]"},
        {R"({"Regions":"[1]"})", "[]"},  // the key is exact
        {R"({"regions":2})", "[]"},
        {R"({"regions":true})", "[]"},
        {R"({"regions":["a"]})", "[]"},
        {R"({"regions":""})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selection_regions_text(ui_node("s", "tervix.selection_mask", c.params)),
                  c.regions)
            << c.params;
}

// After the prefix come hexadecimal digits in either case, with one optional plus sign: 1F is 1 *
// 16 + 15 = 31. Sixteen significant digits fill 64 bits; a seventeenth overflows and gives no id
// instead of a wrapped one.
TEST(UiParamReaders, MatteIdsAreBakedHexNumbers) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"baked:ff", 255},
        {"baked:+1F", 31},
        {"baked:ffffffffffffffff", 0xffffffffffffffffull},
        {"baked:00000000000000001", 1},  // leading zeros are not significant
        {"baked:", std::nullopt},
        {"baked:+", std::nullopt},
        {"baked:-1", std::nullopt},
        {"bake:12", std::nullopt},
        {"baked:10000000000000000", std::nullopt},  // 17 significant digits
        {"baked:1g", std::nullopt},
    };
    for (const Case& c : cases) {
        // Plain concatenation yields valid JSON here because none of the texts holds a quote or a
        // backslash; a new row must keep to that or escape them.
        const UiNode node =
            ui_node("m", "tervix.selection_mask", std::string(R"({"matte_id":")") + c.text + "\"}");
        EXPECT_EQ(matte_id_param(node), c.id) << c.text;
    }
    // A JSON number is no id, even though 255 is what "baked:ff" stands for.
    EXPECT_EQ(matte_id_param(ui_node("m", "tervix.selection_mask", R"({"matte_id":255})")),
              std::nullopt);
}

// The parameter is a text that itself holds a JSON array, so a real array is refused. Blanks
// around the inner array do no harm, but a single element that is not text empties the whole list,
// not just its own place.
TEST(UiParamReaders, NamesAreAJsonArrayOfTexts) {
    auto names = [](const char* params) {
        return names_param(ui_node("n", "tervix.smart_mask", params));
    };
    EXPECT_EQ(names(R"({"names":" [\"sky\", \"tree\"] "})"),
              (std::vector<std::string>{"sky", "tree"}));
    EXPECT_TRUE(names(R"({"names":"[\"sky\", 3]"})").empty());
    EXPECT_TRUE(names(R"({"names":"sky"})").empty());
    EXPECT_TRUE(names(R"({"names":["sky"]})").empty());
    EXPECT_TRUE(names(R"({})").empty());
}

TEST(UiParamReaders, TextsLayersAndDrawnContent) {
    const UiNode node = ui_node("n", "tervix.brush_mask",
                                R"({"layer":" \u00a0 Background 2\t","count":3,
                                    "strokes":"[ ]","regions":" [] ","empty":""})");
    EXPECT_EQ(layer_param(node), "Background 2");
    EXPECT_EQ(node_text_param(node, "count"), "");
    // The default replaces a value that is not text; on the next line an empty text counts as
    // given and wins over it.
    EXPECT_EQ(param_text_or_default(node.params, "count", "#808080"), "#808080");
    EXPECT_EQ(param_text_or_default(node.params, "empty", "#808080"), "");
    // Only the ends are trimmed: a bracket, a blank and a bracket is content.
    EXPECT_TRUE(has_drawn_content(node, "strokes"));
    // Trimming turns this one into a bare "[]", which counts as nothing drawn, just like an empty
    // or missing text.
    EXPECT_FALSE(has_drawn_content(node, "regions"));
    EXPECT_FALSE(has_drawn_content(node, "empty"));
    EXPECT_FALSE(has_drawn_content(node, "missing"));
    // A switch also accepts numbers, on for anything but zero. Text is off, even when it spells
    // "true".
    EXPECT_TRUE(param_switch(ui_node("n", "t", R"({"s":2})").params, "s"));
    EXPECT_FALSE(param_switch(ui_node("n", "t", R"({"s":0.0})").params, "s"));
    EXPECT_FALSE(param_switch(ui_node("n", "t", R"({"s":"true"})").params, "s"));
}

// The selection is JSON text inside a parameter, and its "regions" is text once more, hence the
// double escaping. The result is a new selection node that takes its id and enabled flag from the
// brush mask; the brush is disabled here so that the copied flag shows.
TEST(UiParamReaders, BaseSelectionsOfBrushMasksOnly) {
    const auto base = base_selection_param(
        ui_node("b", "tervix.brush_mask", R"({"base_selection":"{\"regions\":\"[1]\"}"})", false));
    ASSERT_TRUE(base);
    EXPECT_EQ(base->id, "b");
    EXPECT_EQ(base->type, "tervix.selection_mask");
    EXPECT_FALSE(base->enabled);
    EXPECT_EQ(json::to_json_text(base->params), R"({"regions":"[1]"})");

    const auto empty =
        base_selection_param(ui_node("b", "tervix.brush_mask", R"({"base_selection":"{}"})"));
    // An empty object is a selection without parameters, which is different from having no
    // selection.
    ASSERT_TRUE(empty);
    EXPECT_EQ(json::to_json_text(empty->params), "{}");

    // No selection comes from a text holding a list, an empty text, broken JSON, an object that is
    // not wrapped in text, or an absent key.
    for (const char* params : {R"({"base_selection":"[]"})", R"({"base_selection":""})",
                               R"({"base_selection":"{"})", R"({"base_selection":{}})", "{}"}) {
        EXPECT_FALSE(base_selection_param(ui_node("b", "tervix.brush_mask", params))) << params;
    }
    // The same parameter on another node type is ignored.
    EXPECT_FALSE(
        base_selection_param(ui_node("s", "tervix.selection_mask", R"({"base_selection":"{}"})")));
}

TEST(UiParamReaders, MaskNodesHaveContentWhenTheyDraw) {
    // "based" has no strokes of its own and counts through its base selection's regions. "other"
    // has strokes, but a radial mask is not a type for which they are considered. The two nodes
    // called "strokes" would give different answers, so the expected true also proves that the
    // first match decides.
    const UiNode nodes[] = {
        ui_node("strokes", "tervix.brush_mask", R"({"strokes":"[{\"x\":1}]"})"),
        ui_node("based", "tervix.brush_mask",
                R"({"strokes":"[]","base_selection":"{\"regions\":\"[1]\"}"})"),
        ui_node("bare", "tervix.brush_mask", R"({"strokes":" [] "})"),
        ui_node("regions", "tervix.selection_mask", R"({"regions":"[1]"})"),
        ui_node("none", "tervix.selection_mask", R"({"regions":"[]","strokes":""})"),
        ui_node("other", "tervix.radial_mask", R"({"strokes":"[1]"})"),
        ui_node("strokes", "tervix.selection_mask", "{}"),  // a later duplicate is never asked
    };
    // An id that no node carries answers false, just as a mask without content does.
    const std::pair<const char*, bool> expected[] = {
        {"strokes", true}, {"based", true},  {"bare", false},    {"regions", true},
        {"none", false},   {"other", false}, {"missing", false},
    };
    for (const auto& [id, has] : expected) {
        EXPECT_EQ(mask_node_has_content(nodes, id), has) << id;
    }
}

TEST(StoredGraphs, OnlyTheThreeDefaultValuesDecideWhetherAGraphIsUntouched) {
    // The contrast of 9 and the node "other" are there to be ignored: only exposure 0.62,
    // temperature 5480 and grain_amount 14, each in its own node, are compared.
    const std::string defaults =
        R"({"nodes":[{"id":"exposure","params":{"exposure":0.62,"contrast":9}},)"
        R"({"id":"stdcolor","params":{"temperature":5480}},{"id":"grain","params":{"grain_amount":14.0}},)"
        R"({"id":"other","params":{"x":1}}]})";
    EXPECT_TRUE(graph_has_only_defaults(defaults));
    // Replaces the first occurrence only, and `from` must occur in the text: otherwise find
    // returns npos and replace throws. The quotes in "grain" with its closing mark keep the search
    // from matching grain_amount.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string text = defaults;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A difference of 0.0000001 already counts as an edit. The lines below show that a missing
    // node, a number given as text and a missing parameter count as well, and that a text which
    // cannot be read is not taken for an untouched graph.
    EXPECT_FALSE(graph_has_only_defaults(with("0.62", "0.6200001")));
    EXPECT_FALSE(graph_has_only_defaults(with("\"grain\"", "\"grain2\"")));
    EXPECT_FALSE(graph_has_only_defaults(with("5480", "\"5480\"")));
    EXPECT_FALSE(graph_has_only_defaults(with("{\"temperature\":5480}", "{}")));
    EXPECT_FALSE(graph_has_only_defaults(R"({"nodes":{}})"));
    EXPECT_FALSE(graph_has_only_defaults("not json"));
}

TEST(StoredGraphs, ReadableImageFilesDecodeToAPicture) {
    const test_support::TempDir dir("tervix-readable");
    const auto empty = dir.path() / "empty.png";
    const auto text = dir.path() / "notes.txt";
    // Opening and closing at once leaves a file of zero bytes, so the .png name has no content
    // behind it.
    std::ofstream(empty).close();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is tested.
    std::ofstream(text) << "not a picture\n";
    EXPECT_FALSE(is_readable_image_file(empty));
    EXPECT_FALSE(is_readable_image_file(text));
    EXPECT_FALSE(is_readable_image_file(dir.path() / "missing.png"));
    // A directory exists but is no image file, so existence alone must not be enough.
    EXPECT_FALSE(is_readable_image_file(dir.path()));
    EXPECT_TRUE(is_readable_image_file(std::filesystem::path(TERVIX_TESTDATA_DIR) / "io" /
                                       "png_displayp3_8x8.png"));
}

}  // namespace
}  // namespace tervix::app
