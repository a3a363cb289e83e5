// tervix-dev read, run as a program: every kind answers its record for a good file and its
// refusal (exit 1) for a bad one; UI graphs built with the test fixtures come back as the back
// end writes them; stack and panorama manifests give the same record from their text and JSON
// forms and survive write -> read byte-identical.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// What one run of the tool gave back. The code starts at -1, a value that no case here expects, so
// an unset outcome cannot pass for success (0) or refusal (1).
struct Outcome {
    int code = -1;
    std::string out;  // standard output and standard error, the final line break dropped
};

// Builds one shell command and runs it. The tool path and the file stand in single quotes, so
// spaces in them survive but a single quote would end the quoting early; the kind goes in bare and
// must be a plain word. `2>&1` folds standard error into the captured text, so a test reads a
// record and a refusal from the same field.
Outcome read_kind(std::string_view kind, const fs::path& file) {
    auto run = test_support::run_shell(std::string("'") + TERVIX_DEV + "' read " +
                                       std::string(kind) + " '" + file.string() + "' 2>&1");
    // Drops one line break and no more: a second one would stay and fail the exact comparison, and
    // the breaks inside a multi-line record, such as window-state's, are kept.
    if (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
    return {run.code, std::move(run.output)};
}

// Writes the bytes as given, replacing an older file of that name, which the manifest test relies
// on when it reuses its two names. The stream closes on return, so the text is complete before the
// tool opens it.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Table-driven: every row writes one file, runs the tool on it once and compares the exit code and
// the whole output. Because the comparison is exact, key order, number form (`1` against `1.0`)
// and filled-in defaults are all part of what a row holds fixed. A new row needs the complete
// text, not a fragment.
TEST(RecordReaders, ReadToolAnswersEveryKindOrItsRefusal) {
    const test_support::TempDir dir("read-tool");
    struct Case {
        std::string_view kind;
        std::string text;
        int code;
        // The record for code 0 or the refusal for code 1. Where a refusal gives a position, the
        // column counts from 1 and points at the last character read: in `[[1,2,3],{"x":1}]` the
        // missing `y` is noticed at the closing brace, column 16.
        std::string want;
    };
    // Good rows show input forms that differ from the output. Window-state's array is read by
    // position, so `[800,600,0,0,40,30,...]` comes back with prev_x 40 and prev_y 30, while the
    // object with its keys reversed is written in that same fixed order. The array ui-graph loses
    // `px_scale` from its params and keeps `k`. Nudged keys come back in text order, so "12"
    // stands before "7". A stack manifest without version or align gets 1 and true.
    const std::vector<Case> cases = {
        {"stack-manifest", "mode: median\nmembers: [a.jpg, b.jpg]\n", 0,
         R"({"version":1,"mode":"median","align":true,"members":["a.jpg","b.jpg"]})"},
        {"stack-manifest", "members: [a.jpg]\n", 1, "bad stack manifest: missing field `mode`"},
        {"stack-manifest", R"({"mode":"hdr","members":["a.jpg","a.jpg"]})", 1,
         R"(bad stack manifest: members item 1: "a.jpg" is named twice)"},
        {"pano-manifest", "members: [../a.jpg]\n", 1,
         R"(bad panorama manifest: members item 0: "../a.jpg" is not a file name of the document's folder)"},
        {"tone-curve", R"({"points":[[0,0],[1,1]],"handles":[null,{"r":[1,2]}]})", 0,
         R"({"name":"","interp":"smooth","points":[[0,0],[1,1]],"handles":[null,{"r":[1,2]}]})"},
        {"tone-curve", R"({"points":[[0,0,0]]})", 1,
         "invalid length 3, expected fewer elements in array"},
        {"chart",
         R"({"id":"u","name":"U","rows":1,"cols":1,"source":"s","patches":[{"name":"x"}]})", 0,
         R"({"id":"u","name":"U","rows":1,"cols":1,"neutrals":[],"skin":[],"patches":[{"name":"x","rgb":[0.46135613,0.46135613,0.46135613],"target":false}]})"},
        {"chart", R"({"id":"u","name":"U","rows":2,"cols":1,"source":"s","patches":[]})", 1,
         "chart u has 0 patches for a 2x1 grid"},
        {"zone-spots", R"([[1,2,3],{"target":0.5,"x":-1,"y":0}])", 0,
         R"([{"x":1.0,"y":2.0,"target":3.0},{"x":-1.0,"y":0.0,"target":0.5}])"},
        {"zone-spots", R"([[1,2,3],{"x":1}])", 1, "missing field `y` at line 1 column 16"},
        {"caption-tasks", R"([{"phrase":"dog","task":"grounding"},["objects"]])", 0,
         R"([{"task":"grounding","phrase":"dog"},{"task":"objects"}])"},
        {"caption-tasks", R"([{"task":"Objects"}])", 1,
         "unknown variant `Objects`, expected one of `caption`, `detailed_caption`, `objects`, "
         "`grounding` at line 1 column 18"},
        {"index-list", "[3, 7]", 0, "[3,7]"},
        {"index-list", "[-1]", 1, "invalid value: integer `-1`, expected usize at line 1 column 3"},
        {"ui-graph", R"({"graph_id":"g","nodes":[]})", 1, "missing field `connections`"},
        {"ui-graph", R"(["g",[["a","t",true,{"px_scale":0.5,"k":1}]],[[["a","out"],["b","in"]]]])",
         0,
         R"({"graph_id":"g","nodes":[{"id":"a","type":"t","enabled":true,"params":{"k":1}}],)"
         R"("connections":[{"from":["a","out"],"to":["b","in"]}]})"},
        {"ui-graph", R"({"graph_id":"g","nodes":[],"connections":[{"from":["a"],"to":["b","i"]}]})",
         1, "invalid length 1, expected a tuple of size 2"},
        {"chart-quad", "[[0,0],[1,0],[1,1],[0,1]]", 0, "[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,1.0]]"},
        {"chart-quad", "[[0,0],[1,0],[1,1]]", 1, "invalid length 3, expected an array of length 4"},
        {"nudged", R"({"7":[0.5,0.25],"12":[1,1]})", 0, R"({"12":[1.0,1.0],"7":[0.5,0.25]})"},
        {"nudged", R"({"7":0.5})", 1,
         "invalid type: floating point `0.5`, expected an array of length 2"},
        {"matte-step", R"(["0f","[]","[]",3,0])", 0,
         R"({"parent":"0f","regions":"[]","strokes":"[]","reach":3,"contrast":0})"},
        {"band-strokes", R"([{"points":[[1,2]],"radius":0.5}])", 0,
         R"([{"points":[[1.0,2.0]],"radius":0.5,"mode":""}])"},
        {"stroke-summaries", "[{}]", 0, R"([{"mode":"","points":[]}])"},
        {"smart-prompts", "[[0.5,0.25,false]]", 0, R"([{"x":0.5,"y":0.25,"positive":false}])"},
        {"prompt-boxes", "[[0,0,1,1]]", 0, "[[0.0,0.0,1.0,1.0]]"},
        {"prompt-boxes", "[[0,0,1]]", 1,
         "invalid length 3, expected an array of length 4 at line 1 column 8"},
        {"dng-warp", R"([0.5,0.5,[[1,-0.02,0,0,0,0]]])", 0,
         R"({"cx":0.5,"cy":0.5,"planes":[[1.0,-0.02,0.0,0.0,0.0,0.0]]})"},
        {"dng-warp", R"({"cx":0.5,"cy":0.5,"planes":[{"kr0":1}]})", 1,
         "invalid type: map, expected an array of length 6 at line 1 column 30"},
        {"bright-spots", R"([{"x":0.5,"y":0.25,"strength":1,"color":[1,0.5,0]}])", 0,
         R"([{"x":0.5,"y":0.25,"strength":1.0,"color":[1.0,0.5,0.0],"size":0.0}])"},
        {"bright-spots", R"([{"x":0.5,"y":0.25,"color":[1,0.5,0]}])", 1,
         "missing field `strength` at line 1 column 37"},
        {"window-state", R"({"main":[800,600,0,0,40,30,true,true,false,false],"x":{"zoom":2,)"
         R"("fullscreen":true,"decorated":true,"visible":false,"maximized":false,"prev_y":2,)"
         R"("prev_x":1,"y":2,"x":1,"height":20,"width":10}})", 0,
         "{\n  \"main\": {\n    \"width\": 800,\n    \"height\": 600,\n    \"x\": 0,\n"
         "    \"y\": 0,\n    \"prev_x\": 40,\n    \"prev_y\": 30,\n    \"maximized\": true,\n"
         "    \"visible\": true,\n    \"decorated\": false,\n    \"fullscreen\": false\n  },\n"
         "  \"x\": {\n    \"width\": 10,\n    \"height\": 20,\n    \"x\": 1,\n    \"y\": 2,\n"
         "    \"prev_x\": 1,\n    \"prev_y\": 2,\n    \"maximized\": false,\n"
         "    \"visible\": false,\n    \"decorated\": true,\n    \"fullscreen\": true\n  }\n}"},
        {"window-state", R"({"main":{"width":8,"height":6,"x":0,"y":0,"maximized":false}})", 1,
         "missing field `prev_x` at line 1 column 60"},
    };
    // Numbers the files, so each row has its own in the shared folder and a file left by one row
    // cannot answer for another.
    int n = 0;
    for (const Case& c : cases) {
        const fs::path file = dir / ("case" + std::to_string(n++));
        write_text(file, c.text);
        const Outcome got = read_kind(c.kind, file);
        // All rows share these two checks, so the kind and input are printed to tell which row
        // failed. EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(got.code, c.code) << c.kind << " " << c.text;
        EXPECT_EQ(got.out, c.want) << c.kind << " " << c.text;
    }
}

// Round trip across two processes: this one writes the graph as JSON, the tool reads it and writes
// it again, and the two texts must match byte for byte.
TEST(RecordReaders, ReadToolGivesTheFixtureGraphsBack) {
    const test_support::TempDir dir("read-graphs");
    // The empty graph covers empty node and connection lists. In the second one, the params of
    // `ev` hold a non-ASCII letter, an escaped line break and escaped quotes; the raw string keeps
    // the backslashes, so these reach the JSON as escapes and must come back spelled the same way.
    const std::vector<UiGraphWire> graphs = {
        ui_graph({}, {}),
        ui_graph({ui_node("src", "tervix.source", R"({"path":"/p/a.jpg"})"),
                  ui_node("ev", "tervix.exposure", R"({"ev":0.5,"note":"é\n\"q\""})", false),
                  ui_node("out", "tervix.output")},
                 {ui_wire("src", "ev"), ui_wire("ev", "out")}),
    };
    int n = 0;
    for (const UiGraphWire& graph : graphs) {
        // This text is both the tool's input and the expected answer, so no second copy of the
        // graph has to be kept in step.
        const std::string text = ui_graph_json(graph);
        const fs::path file = dir / ("g" + std::to_string(n++) + ".json");
        write_text(file, text);
        const Outcome got = read_kind("ui-graph", file);
        EXPECT_EQ(got.code, 0) << got.out;
        EXPECT_EQ(got.out, text);
    }
}

// Compares three paths to one record: the text form through the tool, the JSON form through the
// tool, and the text form read back in this process.
TEST(ManifestForms, TextAndJsonFormsGiveOneRecordAndSurviveWriteThenRead) {
    const test_support::TempDir dir("manifest-forms");
    // 2 and false are not what the reader fills in by itself (version 1 and align true in the
    // table above), so a field lost in writing would show in the answer. The space and the
    // Cyrillic letters put the quoting of member names in the text form to the test.
    const StackManifest stack{2, "median", false, {"DSC_0101.NEF", "two words.jpg", "Фото.jpg"}};
    const PanoManifest pano{1, "cylindrical", false, true, 6, {"a.jpg", "b.jpg"}, true, false};
    // Both forms are made from the same struct. json_form serves twice, as an input file and as
    // the answer expected for either input.
    struct Form {
        std::string_view kind;
        std::string text_form;
        std::string json_form;
    };
    const Form forms[] = {
        {"stack-manifest", stack_manifest_file_text(stack), stack_manifest_json(stack)},
        {"pano-manifest", panorama_recipe_file_text(pano), pano_manifest_json(pano)},
    };
    for (const Form& f : forms) {
        // Adds the kind to each failure message in this pass, since both kinds run through the
        // same checks.
        SCOPED_TRACE(f.kind);
        const fs::path text_file = dir / "text", json_file = dir / "json";
        write_text(text_file, f.text_form);
        // The line break and spaces in front show that the JSON form is still accepted when its
        // brace is not the first byte.
        write_text(json_file, "\n  " + f.json_form);
        const Outcome from_text = read_kind(f.kind, text_file);
        const Outcome from_json = read_kind(f.kind, json_file);
        EXPECT_EQ(from_text.code, 0) << from_text.out;
        EXPECT_EQ(from_text.out, f.json_form);
        EXPECT_EQ(from_json.out, f.json_form);
    }
    // The written text reads back to the same record, whose text is the same bytes.
    auto back = stack_manifest_from_text(stack_manifest_file_text(stack));
    // Must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(stack_manifest_file_text(*back), stack_manifest_file_text(stack));
    auto pano_back = read_pano_manifest(panorama_recipe_file_text(pano));
    ASSERT_TRUE(pano_back);
    EXPECT_EQ(panorama_recipe_file_text(*pano_back), panorama_recipe_file_text(pano));
    // The JSON is compared as well as the text: a field that the text form left out would give
    // equal texts twice, yet differ here.
    EXPECT_EQ(pano_manifest_json(*pano_back), pano_manifest_json(pano));
}

}  // namespace
}  // namespace tervix::app
