// Batch mode's API methods and export, called in process against a real catalog, real JPEG
// files and a real graphs folder.
#include "app/batch/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "app/api/views.h"
#include "app/batch/export.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/export/export_stream.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "engine/memory.h"
#include "engine/noise_level.h"
#include "graph/graph.h"
#include "graph/node.h"
#include "io/image_decode.h"
#include "support/process_ids.h"
#include "support/temp_dir.h"

namespace tervix::app::batch {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;
using test_support::ended_process_id;

// Turns JSON text into a value for the helpers below. The function returns a value, so it cannot
// use an ASSERT macro: bad text is recorded as a failure and an empty JsonValue comes back, and
// the test runs on with that.
JsonValue parse(std::string_view text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : JsonValue{};
}

// Folds both outcomes of a call into one string, so a single EXPECT_EQ can check an answer or a
// refusal. The "error: " in the expected texts is added here; the method's own message starts
// after it.
std::string text_of(const ApiResult& result) {
    return result ? json::to_json_text(*result) : "error: " + result.error();
}

// Gives each test its own temporary folder, a catalog with four photographs and a fresh
// BatchState, so edits, ratings and poisoned locks cannot leak from one test to the next. No graph
// files are written here: a test that needs a saved graph creates the graphs folder and the file
// itself, before it selects the photograph.
class BatchDispatch : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so the tests may use state_
    // without a null check.
    void SetUp() override {
        fs::create_directories(dir_ / "photos");
        auto catalog = catalog::Catalog::open(dir_ / "catalog.sqlite");
        ASSERT_TRUE(catalog.has_value());
        const fs::path sample = fs::path(TERVIX_TESTDATA_DIR) / "orientation" / "jpg_o1.jpg";
        // The four names share one JPEG's bytes, and the names carry the differences. IMG_1.CR2
        // has a RAW extension over JPEG data, and its stem equals that of img_1.jpg except for
        // case, which makes the two collide on export. CON is a reserved device name on Windows,
        // so an export has to rename it.
        for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
                 {"a", "IMG_1.CR2"}, {"b", "img_1.jpg"}, {"c", "CON.jpg"}, {"d", "beach.jpg"}}) {
            fs::copy_file(sample, dir_ / "photos" / name);
            ASSERT_TRUE(catalog->insert_image(id, dir_ / "photos" / name, std::nullopt));
        }
        // The catalog is moved into the state, so from here on a test reaches it through
        // state_->catalog.lock() and not through a handle of its own.
        state_ = std::make_unique<BatchState>(dir_ / "graphs", dir_.path(), std::move(*catalog));
    }

    // Takes the parameters as JSON text, because the cases are easiest to read that way. The
    // default is an empty object, which is how the tests ask what a method does when nothing is
    // passed.
    ApiResult call(std::string_view method, std::string_view params = "{}") {
        return batch_dispatch(*state_, std::string(method), parse(params));
    }
    // The body is pasted in unquoted, so it may be any JSON value: command("7") sends
    // {"command":7}, which lets a test send a command that is not even an object.
    ApiResult command(std::string_view body) {
        return call("graph.command", fmt::format("{{\"command\":{}}}", body));
    }

    // Declared before state_ on purpose: members are destroyed in reverse order, so the state and
    // the catalog file it holds open go first and the folder after them.
    test_support::TempDir dir_{"tervix-batch-methods"};
    std::unique_ptr<BatchState> state_;
};

// Walks through the answers with nothing selected, then selects a photograph and checks what
// changes. Whole answers are compared as text, so an added, missing or renamed key fails too.
TEST_F(BatchDispatch, BeforeAnyPhotographIsOpen) {
    const std::string ping = R"({"app":"tervix","mode":"batch","tervix":1})";
    EXPECT_EQ(text_of(call("app.ping")), ping);
    EXPECT_EQ(text_of(call("app.state")), R"({"imageId":null,"imageName":null,"mode":"batch"})");
    EXPECT_EQ(text_of(call("graph.get")), "error: no image open; call tervix.open_image(id) first");
    EXPECT_EQ(text_of(call("graph.save")), "error: no image open; nothing to save");
    // Here the parameters have no "command" at all. That is told apart from a command that is
    // present but has no usable type, which is checked a few lines down.
    EXPECT_EQ(text_of(call("graph.command")), "error: no command");
    // set_param is a command batch mode knows, so the refusal is about the missing photograph.
    // "connect" below is refused for its name, although no photograph is open there either.
    EXPECT_EQ(text_of(command(R"({"type":"set_param","id":"x","param":"p","value":1})")),
              "error: no image open; call tervix.open_image(id) first");
    EXPECT_EQ(text_of(call("stack.create")),
              "error: \"stack.create\" is not available in batch mode; it needs the app open");
    EXPECT_EQ(text_of(command(R"({"type":"connect"})")),
              "error: command \"connect\" is not available in batch mode; it needs the app open");
    // A command that is no object counts as one with an empty type, so it ends in the same refusal
    // as an unknown name, with "" in the place of the name.
    EXPECT_EQ(text_of(command("7")),
              "error: command \"\" is not available in batch mode; it needs the app open");
    EXPECT_EQ(text_of(command(R"({"type":"select_image"})")), "error: select_image needs an id");
    // The wording for an unknown id is left open; what matters is that it fails and, as the next
    // check shows, that the failed selection opens nothing.
    EXPECT_TRUE(text_of(command(R"({"type":"select_image","id":"zz"})")).starts_with("error: "));
    EXPECT_EQ(text_of(call("app.state")), R"({"imageId":null,"imageName":null,"mode":"batch"})");
    ASSERT_TRUE(command(R"({"type":"select_image","id":"d"})"));
    EXPECT_EQ(text_of(call("app.ping")), ping);
    EXPECT_EQ(text_of(call("app.state")),
              R"({"imageId":"d","imageName":"beach.jpg","mode":"batch"})");
    auto registry = call("registry.nodes");
    ASSERT_TRUE(registry);
    // find gives a pointer that may be null, so it is tested before if_array is called on it.
    EXPECT_TRUE(registry->find("nodes") && registry->find("nodes")->if_array());
}

// Calls batch_model_store_folder directly, with the catalog's lock held throughout, and rewrites
// the settings between calls. Whatever cannot give a folder name ends at the "vision" folder under
// the application's data.
TEST_F(BatchDispatch, TheModelStoreIsTheFolderTheCatalogsSettingsName) {
    const fs::path app_data = dir_ / "data";
    // No catalog at all is a valid argument and gives the default folder.
    EXPECT_EQ(batch_model_store_folder(nullptr, app_data), app_data / "vision");
    auto catalog = state_->catalog.lock();
    ASSERT_TRUE(catalog);
    // The first star opens the lock's result and the second reaches the catalog behind the guard.
    // The reference is good only while the guard lives, which here is to the end of the test.
    catalog::Catalog& open = **catalog;
    EXPECT_EQ(batch_model_store_folder(&open, app_data), app_data / "vision") << "no settings";
    // Outer spaces are trimmed and inner ones kept: "  /models here " gives "/models here". A name
    // of spaces alone counts as not set, as do settings without the key and settings that are not
    // JSON.
    for (const auto& [settings, folder] : std::vector<std::pair<std::string, fs::path>>{
             {R"({"prefs":{"modelStoreDir":"  /models here "}})", "/models here"},
             {R"({"prefs":{"modelStoreDir":"   "}})", app_data / "vision"},
             {R"({"prefs":{"zoom":2}})", app_data / "vision"},
             {"not json", app_data / "vision"}}) {
        // Each round overwrites the same key, so the order of the cases does not matter.
        ASSERT_TRUE(open.set_meta("ui_settings", settings));
        EXPECT_EQ(batch_model_store_folder(&open, app_data), folder) << settings;
    }
}

// The window's starting graph, for a JPEG and for a camera RAW: what a first edit changes and
// graph.save writes.
TEST_F(BatchDispatch, APhotographWithoutStoredGraphStartsAsTheWindowStartsIt) {
    // The answer names the opened id. A failure here ends the test, since the lines below read the
    // open photograph's graph.
    ASSERT_EQ(text_of(command(R"({"type":"select_image","id":"d"})")), R"({"open":"d"})");
    auto graph = call("graph.get");
    ASSERT_TRUE(graph);
    // Looks a node up by id and returns its enabled flag as JSON text. A missing node gives "no
    // node", which equals neither "true" nor "false" and so shows up clearly in the failure.
    const auto enabled_of = [&](std::string_view id) {
        for (const JsonValue& node : *graph->find("nodes")->if_array()) {
            if (*node.find("id")->if_string() == id) return json::to_json_text(*node.find("enabled"));
        }
        return std::string("no node");
    };
    // Five nodes with the four wires checked below are what a single unbranched chain has.
    EXPECT_EQ(graph->find("nodes")->if_array()->size(), 5u);
    EXPECT_EQ(enabled_of("profile"), "false") << "a JPEG is rendered already";
    EXPECT_EQ(graph->find("wires")->if_array()->size(), 4u);
    // A photograph with no stored graph still lists one take, and that take is the active one, so
    // a script need not treat the case apart.
    EXPECT_EQ(
        text_of(call("takes.list")),
        R"({"active":"take_1","imageId":"d","takes":[{"id":"take_1","name":"Take 1","note":null}]})");
    std::optional<UiGraphWire> ui;
    {
        // The render graph is copied out inside this block so that the session's guard is gone
        // before the next call: methods such as graph.get take the same lock.
        auto session = state_->session.lock();
        ASSERT_TRUE(session);
        ui = document_render_graph((**session)->document);
    }
    ASSERT_TRUE(ui.has_value());
    // The graph's id is made from the photograph's id and "_ui", here "d" and "_ui".
    EXPECT_EQ(ui->graph_id, "d_ui");
    auto engine = build_engine_graph(*ui, graph::engine_node_registry());
    ASSERT_TRUE(engine) << engine.error();
    const graph::Wire* into = engine->wire_into("output", "in");
    ASSERT_NE(into, nullptr) << "the output must be fed";
    // The output is fed by the profile node even though that node is switched off for this JPEG: a
    // disabled node keeps its place in the wiring.
    EXPECT_EQ(into->from_node, "profile");
    EXPECT_EQ(text_of(command(R"({"type":"set_param","id":"exposure","param":"exposure","value":1})")),
              R"({"dispatched":"set_param"})");
    // Saves after a first edit of a photograph that had no graph file, so the file checked next
    // can only come from this run.
    EXPECT_EQ(text_of(call("graph.save")), R"({"saved":"d"})");
    EXPECT_TRUE(fs::exists(dir_ / "graphs" / "d.json"));

    // "a" holds the same JPEG bytes as "d" and differs by its .CR2 name. That its profile is
    // enabled shows that the choice is made from the file name and not from the content.
    ASSERT_TRUE(command(R"({"type":"select_image","id":"a"})"));
    graph = call("graph.get");
    ASSERT_TRUE(graph);
    EXPECT_EQ(enabled_of("profile"), "true") << "a camera RAW is developed";
    // The extension is compared without regard to case, and it has to be an extension: the bare
    // name "jpg" has no dot and does not count.
    EXPECT_TRUE(is_rendered_picture_name("x.TIF"));
    EXPECT_FALSE(is_rendered_picture_name("x.CR2"));
    EXPECT_FALSE(is_rendered_picture_name("jpg"));
}

TEST_F(BatchDispatch, PreviewQualityIsBroughtIntoRange) {
    ASSERT_EQ(text_of(command(R"({"type":"select_image","id":"d"})")), R"({"open":"d"})");
    // One value above the range, one below it and one that is no number. None of them is refused;
    // each still yields a preview.
    for (std::string_view quality : {"300", "0", "\"x\""}) {
        auto preview = call("render.preview", fmt::format("{{\"quality\":{}}}", quality));
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(json::to_json_text(*preview->find("format")), "\"jpeg\"");
        EXPECT_EQ(json::to_json_text(*preview->find("width")), "240");
        EXPECT_EQ(json::to_json_text(*preview->find("height")), "160");
        // The leading bytes of a JPEG give this prefix in base64, so the check covers the data
        // itself and not just the "jpeg" label.
        EXPECT_TRUE(preview->find("base64")->if_string()->starts_with("/9j/"));
    }
}

// The levels come from the decoded source, before any node of the graph: a strong exposure in
// the saved graph changes the preview and leaves the estimate as it was.
TEST_F(BatchDispatch, NoiseIsMeasuredOnTheSourceBeforeTheGraph) {
    EXPECT_EQ(text_of(call("noise.estimate")),
              "error: no image open; call tervix.open_image(id) first");
    fs::create_directories(dir_ / "graphs");
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before a selection reads it. The embedded render graph runs source, exposure of 3,
    // output, while the outer node list stays empty.
    std::ofstream(dir_ / "graphs" / "b.json")
        << R"({"nodes":[],"wires":[],"render":{"graph_id":"g","nodes":[)"
           R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}},)"
           R"({"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":3}},)"
           R"({"id":"out","type":"tervix.output","enabled":true,"params":{}}],"connections":[)"
           R"({"from":["src","out"],"to":["exp","in"]},{"from":["exp","out"],"to":["out","in"]}]}})";
    // A saved graph whose nodes are a string and which has no "render" part. Selecting the
    // photograph still works; the refusal comes when a method needs the graph.
    std::ofstream(dir_ / "graphs" / "c.json") << R"({"nodes":"old","wires":[]})";
    // The catalog keeps its entry for "a" while the file is gone, which sets up the missing
    // original at the end of the test.
    fs::remove(dir_ / "photos" / "IMG_1.CR2");

    // The expected levels come from the same estimator, run on the file directly. One decode
    // serves both rounds, because "b" is a byte copy of "d".
    auto decoded = io::decode_image_default(dir_ / "photos" / "beach.jpg");
    ASSERT_TRUE(decoded.has_value());
    const engine::NoiseLevels want = engine::estimate_noise_levels(*decoded);
    // With levels of zero, the comparisons below could pass for an estimate that measured nothing.
    ASSERT_GT(want.luma, 0.0f);
    ASSERT_GT(want.chroma, 0.0f);
    std::set<std::string> previews;
    // "d" has no saved graph and "b" has the strong exposure. Equal levels for both, with
    // different previews, are what prove that the estimate does not pass through the graph.
    for (std::string_view id : {"d", "b"}) {
        ASSERT_TRUE(command(fmt::format(R"({{"type":"select_image","id":"{}"}})", id))) << id;
        auto levels = call("noise.estimate");
        ASSERT_TRUE(levels) << id << ": " << levels.error();
        ASSERT_TRUE(levels->if_object());
        EXPECT_EQ(levels->if_object()->size(), 2u) << text_of(levels);
        const JsonValue* luma = levels->find("luma_sigma");
        const JsonValue* chroma = levels->find("chroma_sigma");
        // Each pointer is checked before it is used, so an answer of the wrong shape fails with
        // its text and does not crash the test.
        ASSERT_TRUE(luma && luma->if_number() && chroma && chroma->if_number()) << text_of(levels);
        // The answer carries the number as a double while the estimator works in float, so the
        // value is narrowed before the comparison.
        EXPECT_FLOAT_EQ(static_cast<float>(luma->if_number()->as_f64()), want.luma) << id;
        EXPECT_FLOAT_EQ(static_cast<float>(chroma->if_number()->as_f64()), want.chroma) << id;
        auto preview = call("render.preview");
        ASSERT_TRUE(preview) << preview.error();
        previews.insert(*preview->find("base64")->if_string());
    }
    EXPECT_EQ(previews.size(), 2u) << "the exposure must change the rendered picture";

    ASSERT_TRUE(command(R"({"type":"select_image","id":"c"})"));
    EXPECT_EQ(text_of(call("noise.estimate")),
              "error: this image's saved graph predates the embedded render graph");
    // Selecting works without the original on disk; the file is missed once its pixels are needed.
    // The error names the file, and "a" stays the open photograph afterwards.
    ASSERT_TRUE(command(R"({"type":"select_image","id":"a"})"));
    const std::string missing = text_of(call("noise.estimate"));
    EXPECT_TRUE(missing.starts_with("error: ")) << missing;
    EXPECT_NE(missing.find("IMG_1.CR2"), std::string::npos) << missing;
    EXPECT_EQ(text_of(call("app.state")),
              R"({"imageId":"a","imageName":"IMG_1.CR2","mode":"batch"})");
}

TEST_F(BatchDispatch, ParameterEditsKeepTheHardMinimumAndFindNodesInBothLists) {
    // A node type with a parameter held at 0 from below.
    std::string type, param;
    // Searches the registry for a suitable parameter, so the test does not depend on one node
    // type. The parameter needs a hard minimum and a maximum under 500, so that 500 lies above its
    // range; type.empty() keeps the first match.
    for (const auto& [id, node_type] : graph::engine_node_registry().types) {
        for (const auto& spec : node_type.params) {
            if (spec.hard_min() && spec.max && *spec.max < 500 && type.empty()) {
                type = id;
                param = spec.name;
            }
        }
    }
    // Without a match the edits below would be aimed at an empty type and name.
    ASSERT_FALSE(type.empty());
    // Node "n1" is in the outer list and in the render list, "r2" and "bad" in the render list
    // alone. "r2" has no params, so an edit must create them; the params of "bad" are a number,
    // which no edit can be written into. The doubled braces are fmt's escape for single ones.
    const std::string document = fmt::format(
        R"({{"nodes":[{{"id":"n1","type":"{0}","enabled":true,"params":{{}}}}],"wires":[],)"
        R"("render":{{"graph_id":"g","nodes":[{{"id":"n1","type":"{0}","enabled":true,"params":{{}}}},)"
        R"({{"id":"r2","type":"{0}","enabled":true}},{{"id":"bad","type":"{0}","params":3}}],"connections":[]}},)"
        R"("versions":[{{"id":"t1","name":"One","nodes":[],"wires":[]}}],"activeVersion":"t1"}})",
        type);
    fs::create_directories(dir_ / "graphs");
    std::ofstream(dir_ / "graphs" / "d.json") << document;
    ASSERT_TRUE(command(R"({"type":"select_image","id":"d"})"));
    // The file's "versions" and "activeVersion" are what the API lists as takes and the active
    // take; a missing note is answered as null.
    EXPECT_EQ(text_of(call("takes.list")),
              R"({"active":"t1","imageId":"d","takes":[{"id":"t1","name":"One","note":null}]})");
    // The value is pasted in unquoted, so the caller decides which kind of JSON value is sent.
    const auto set = [&](std::string_view node, std::string_view value) {
        return text_of(command(fmt::format(
            R"({{"type":"set_param","id":"{}","param":"{}","value":{}}})", node, param, value)));
    };
    // Accepted, not refused: -3 is raised to the hard minimum and stored as 0, as the graph read
    // back below shows.
    EXPECT_EQ(set("n1", "-3"), R"({"dispatched":"set_param"})");
    // The maximum does not bind as the minimum does: 500 lies above it and is stored unchanged.
    EXPECT_EQ(set("r2", "500"), R"({"dispatched":"set_param"})");
    EXPECT_EQ(set("zz", "1"), "error: no node \"zz\" in this graph");
    EXPECT_EQ(text_of(command(R"({"type":"set_param","id":"n1","param":"nosuchparam","value":1})")),
              "error: node \"n1\" has no parameter \"nosuchparam\"");
    // The name is checked before the kind of the value: the text "x" gets the same refusal as the
    // number 1 did.
    EXPECT_EQ(text_of(command(R"({"type":"set_param","id":"n1","param":"nosuchparam","value":"x"})")),
              "error: node \"n1\" has no parameter \"nosuchparam\"");
    EXPECT_TRUE(set("bad", "1").starts_with("error: ")) << set("bad", "1");
    EXPECT_EQ(text_of(command(R"({"type":"set_param","id":"n1","param":"p"})")),
              "error: set_param needs a value");
    EXPECT_EQ(text_of(command(R"({"type":"set_enabled","id":"r2","enabled":false})")),
              R"({"dispatched":"set_enabled"})");
    auto graph = call("graph.get");
    ASSERT_TRUE(graph);
    // The nodes are compared as text. Keys are written in alphabetical order, so "id" and "params"
    // stand next to each other and one search string ties the value to its node.
    const std::string nodes = json::to_json_text(*graph->find("nodes"));
    EXPECT_NE(nodes.find(fmt::format(R"("id":"n1","params":{{"{}":0}})", param)), std::string::npos)
        << nodes;
    // One fragment covers two edits of "r2": the switch to disabled and the params object that did
    // not exist before.
    EXPECT_NE(nodes.find(fmt::format(R"("enabled":false,"id":"r2","params":{{"{}":500}})", param)),
              std::string::npos)
        << nodes;
    // The refused edit left the odd params of "bad" as they were.
    EXPECT_NE(nodes.find(R"("params":3)"), std::string::npos) << nodes;
    // Saved: the file holds the edits and the catalog marks the photograph edited.
    EXPECT_EQ(text_of(call("graph.save")), R"({"saved":"d"})");
    // Reads the file back from disk, so this checks what was saved and not what the session holds.
    std::ifstream saved(dir_ / "graphs" / "d.json");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find(fmt::format("\"{}\":500", param)), std::string::npos);
    auto catalog = state_->catalog.lock();
    ASSERT_TRUE(catalog);
    EXPECT_TRUE((*catalog)->image_by_id("d")->edited);
}

TEST_F(BatchDispatch, ParametersUnderTheirOlderNamesMeetTheDeclarationTheyHaveNow) {
    // "sharpening" of a Sharpen node is its "amount" (held at 0 from below); "noise" of a
    // Standard color node has no declaration any more, so nothing holds it.
    const std::string document =
        R"({"nodes":[{"id":"s","type":"tervix.sharpen","enabled":true,"params":{}},)"
        R"({"id":"c","type":"tervix.standard_color","enabled":true,"params":{}}],"wires":[]})";
    fs::create_directories(dir_ / "graphs");
    std::ofstream(dir_ / "graphs" / "d.json") << document;
    ASSERT_TRUE(command(R"({"type":"select_image","id":"d"})"));
    // Every edit sends -3, so the stored number tells whether a minimum was applied under the name
    // the edit used.
    const auto set = [&](std::string_view node, std::string_view param) {
        return text_of(command(fmt::format(
            R"({{"type":"set_param","id":"{}","param":"{}","value":-3}})", node, param)));
    };
    EXPECT_EQ(set("s", "sharpening"), R"({"dispatched":"set_param"})");
    EXPECT_EQ(set("s", "threshold"), R"({"dispatched":"set_param"})");
    // A retired parameter is none of the type's any more.
    EXPECT_EQ(set("c", "noise"), "error: node \"c\" has no parameter \"noise\"");
    auto graph = call("graph.get");
    ASSERT_TRUE(graph);
    const std::string nodes = json::to_json_text(*graph->find("nodes"));
    // The exact object matters: "amount" holds the raised 0 and no "sharpening" key is left beside
    // it. "threshold" is a current name and is held at 0 in the same way.
    EXPECT_NE(nodes.find(R"("params":{"amount":0,"threshold":0})"), std::string::npos) << nodes;
    // The refused edit wrote nothing, so the params are still empty.
    EXPECT_NE(nodes.find(R"("id":"c","params":{})"), std::string::npos) << nodes;
}

// A number set under an older name lands on the parameter's name of now, so it is the value the
// built graph uses: left under the older name beside the current one, the current one won.
TEST_F(BatchDispatch, ANumberSetUnderAnOlderNameIsTheValueTheGraphIsBuiltWith) {
    // The starting values 20, 30 and 10 differ from every number set below, so a built value that
    // matches must come from the edit.
    const std::string document =
        R"({"graph_id":"g","nodes":[{"id":"g","type":"tervix.grain","enabled":true,)"
        R"("params":{"intensity":20,"size":30}},)"
        R"({"id":"s","type":"tervix.sharpen","enabled":true,"params":{"amount":10}}],)"
        R"("connections":[]})";
    fs::create_directories(dir_ / "graphs");
    std::ofstream(dir_ / "graphs" / "d.json") << document;
    ASSERT_TRUE(command(R"({"type":"select_image","id":"d"})"));
    // param is the name the edit uses, stored_as the key the number must end up under, and built
    // the number the engine's node must hold.
    struct Case {
        std::string node, param, value, stored_as;
        double built;
    };
    // The cases run in order on one open document, so the edits add up: "intensity" is 70 after
    // the first case and 75 after the last.
    const Case cases[] = {
        {"g", "grain_amount", "70", "intensity", 70},
        {"g", "grain_size", "2", "size", 2},
        {"s", "sharpening", "40", "amount", 40},
        {"g", "intensity", "75", "intensity", 75},  // the current name as before
    };
    for (const Case& c : cases) {
        // Adds the parameter's name to any failure in this round, including those of checks that
        // print no message of their own.
        SCOPED_TRACE(c.param);
        EXPECT_EQ(text_of(command(fmt::format(R"({{"type":"set_param","id":"{}","param":"{}",)"
                                              R"("value":{}}})",
                                              c.node, c.param, c.value))),
                  R"({"dispatched":"set_param"})");
        std::optional<UiGraphWire> ui;
        {
            // Reads the session's own document under its lock. The block ends before the next
            // round, whose command has to reach the session again.
            auto session = state_->session.lock();
            ASSERT_TRUE(session);
            const JsonValue* nodes = (**session)->document.find("nodes");
            ASSERT_NE(nodes, nullptr);
            for (const JsonValue& node : *nodes->if_array()) {
                if (*node.find("id")->if_string() != c.node) continue;
                const JsonValue* params = node.find("params");
                // Both sides are compared as truth values: for "grain_amount" the key must be
                // absent, while for "intensity", which is its own stored name, it must be present.
                EXPECT_EQ(params->find(c.param) != nullptr, c.param == c.stored_as)
                    << json::to_json_text(*params);
                ASSERT_NE(params->find(c.stored_as), nullptr);
                EXPECT_EQ(json::to_json_text(*params->find(c.stored_as)), c.value);
            }
            ui = document_render_graph((**session)->document);
        }
        ASSERT_TRUE(ui.has_value());
        // The second half of the check: a number stored correctly counts for nothing unless the
        // graph built for rendering holds it too.
        auto engine = build_engine_graph(*ui, graph::engine_node_registry());
        ASSERT_TRUE(engine) << engine.error();
        const graph::Node* built = engine->node(c.node);
        ASSERT_NE(built, nullptr);
        const auto param = built->params.find(c.stored_as);
        // Checked before the iterator is used, since the end iterator must not be dereferenced.
        ASSERT_NE(param, built->params.end());
        ASSERT_TRUE(param->second.as_number());
        EXPECT_EQ(*param->second.as_number(), c.built);
    }
}

TEST_F(BatchDispatch, RatingsAndFlagsWriteTheCatalogAtOnce) {
    // stars and flag are the JSON texts that catalog.images must give for photograph "a" after the
    // command has run.
    struct Case {
        std::string command;
        std::string stars;
        std::string flag;
    };
    // The order matters, because each case starts from what the one before left. In the first, the
    // 3 among the ids is skipped and the strings are rated. 0.0 counts as the whole number 0. A
    // flag of "Pick" or no flag at all clears the flag, which is visible because "pick" or
    // "reject" was set just before.
    const Case cases[] = {
        {R"({"type":"set_rating","ids":["a",3,"b"],"stars":5})", "5", "\"\""},
        {R"({"type":"set_rating","ids":["a"],"stars":0.0})", "0", "\"\""},
        {R"({"type":"set_flag","ids":["a"],"flag":"pick"})", "0", "\"pick\""},
        {R"({"type":"set_flag","ids":["a"],"flag":"Pick"})", "0", "\"\""},
        {R"({"type":"set_flag","ids":["a"],"flag":"reject"})", "0", "\"reject\""},
        {R"({"type":"set_flag","ids":["a"]})", "0", "\"\""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(command(c.command)) << c.command;
        auto images = call("catalog.images");
        ASSERT_TRUE(images);
        const JsonValue* a = nullptr;
        // The answer is not ordered by id, so photograph "a" is searched for. The pointer refers
        // into images, which lives to the end of the round.
        for (const JsonValue& item : *images->if_array()) {
            if (*item.find("id")->if_string() == "a") a = &item;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(json::to_json_text(*a->find("stars")), c.stars) << c.command;
        EXPECT_EQ(json::to_json_text(*a->find("flag")), c.flag) << c.command;
    }
    // The unknown id makes the command fail, but "a" comes before it in the list and has been
    // rated by then. The last line of the test relies on this.
    EXPECT_TRUE(text_of(command(R"({"type":"set_rating","ids":["a","nope"],"stars":2})"))
                    .starts_with("error: "));
    // Stars that are no whole number from 0 to 5, and no photographs, are refused; nothing changes.
    for (const char* refused :
         {R"({"type":"set_rating","ids":["a"],"stars":9})", R"({"type":"set_rating","ids":["a"],"stars":-1})",
          R"({"type":"set_rating","ids":["a"],"stars":2.5})",
          R"({"type":"set_rating","ids":["a"],"stars":18446744073709551616})",
          R"({"type":"set_rating","ids":["a"],"stars":"3"})", R"({"type":"set_rating","ids":["a"]})",
          R"({"type":"set_rating","ids":[],"stars":3})", R"({"type":"set_rating","ids":"a","stars":3})",
          R"({"type":"set_rating","ids":[7],"stars":3})"}) {
        // All of these share one text. 18446744073709551616 is 2 to the power of 64, so a
        // conversion that wrapped around would read it as 0 stars and accept it. A list holding
        // only the number 7 has no usable id left and counts as empty.
        EXPECT_EQ(text_of(command(refused)), "error: " + std::string(kSetRatingText)) << refused;
    }
    EXPECT_EQ(text_of(command(R"({"type":"set_flag","flag":"pick"})")),
              "error: " + std::string(kSetFlagIdsText));
    auto catalog = state_->catalog.lock();
    ASSERT_TRUE(catalog);
    // Still the 2 from the partly failed command: what was written before the failure stays, and
    // none of the refused commands changed it.
    EXPECT_EQ((*catalog)->image_by_id("a")->rating, 2);
}

// The two item functions are called with records built by hand, so the exact JSON can be checked
// without preparing a matching catalog.
TEST_F(BatchDispatch, CollectionsListTheirCountsAndLooks) {
    {
        auto catalog = state_->catalog.lock();
        ASSERT_TRUE(catalog);
        EXPECT_TRUE((*catalog)->list_collections().has_value());
    }
    auto collections = call("catalog.collections");
    ASSERT_TRUE(collections) << collections.error();
    EXPECT_TRUE(collections->if_array());
    // The look's own text is not passed on: that it is present becomes "hasLook":true. A count of
    // 0 is written out and not left off.
    catalog::CollectionSummary summary{7, "Beach", std::string("g1"), 0};
    EXPECT_EQ(json::to_json_text(collection_item(summary)),
              R"({"count":0,"hasLook":true,"id":7,"name":"Beach"})");
    // An image whose flag was never set is listed with an empty string, and the keywords keep the
    // order in which they are given.
    catalog::CatalogImage image;
    image.id = "x";
    image.file_name = "x.jpg";
    image.path = "/p/x.jpg";
    image.rating = 3;
    EXPECT_EQ(json::to_json_text(catalog_image_item(image, {"sea", "sun"})),
              R"({"flag":"","id":"x","keywords":["sea","sun"],"name":"x.jpg","path":"/p/x.jpg",)"
              R"("stars":3})");
}

// A script reads each photograph's keywords, and the photographs of a keyword or a collection,
// from the catalog itself.
TEST_F(BatchDispatch, ScriptsReadKeywordsAndCollectionMembers) {
    // The catalog hands out the collection's id, so it is kept for the parameters built after the
    // lock is released. catalog.images needs that same lock.
    std::int64_t beach = 0;
    {
        auto catalog = state_->catalog.lock();
        ASSERT_TRUE(catalog);
        // Set as "sea", "dunes" and expected below as "dunes", "sea": the keywords come back
        // sorted.
        ASSERT_TRUE((*catalog)->set_keywords("a", {"sea", "dunes"}));
        ASSERT_TRUE((*catalog)->set_keywords("d", {"sea"}));
        auto made = (*catalog)->create_collection("Beach");
        ASSERT_TRUE(made);
        beach = *made;
        ASSERT_TRUE((*catalog)->add_to_collection(beach, "b"));
        ASSERT_TRUE((*catalog)->add_to_collection(beach, "d"));
    }
    // Reduces an answer to one line of ids with their keywords, each followed by a space, such as
    // d["sea"] with a space after it. An error becomes text too, so refusals fit into the same
    // table.
    const auto listed = [&](const std::string& params) {
        auto images = call("catalog.images", params);
        if (!images) return "error: " + images.error();
        // In id order (the answer keeps the catalog's order of names).
        std::set<std::string> items;
        for (const JsonValue& item : *images->if_array()) {
            items.insert(*item.find("id")->if_string() +
                         json::to_json_text(*item.find("keywords")) + " ");
        }
        std::string out;
        for (const std::string& item : items) out += item;
        return out;
    };
    struct Case {
        std::string params;
        std::string listed;
    };
    // Keyword and collection together narrow the list to photographs that meet both: "b" and "d"
    // are in the collection, and just "d" has "sea". An unknown keyword or collection gives an
    // empty list and no error, null counts as not given, and a value of the wrong kind is refused.
    const Case cases[] = {
        {"{}", R"(a["dunes","sea"] b[] c[] d["sea"] )"},
        {R"({"keyword":"sea"})", R"(a["dunes","sea"] d["sea"] )"},
        {R"({"keyword":"sky"})", ""},
        {fmt::format(R"({{"collection":{}}})", beach), R"(b[] d["sea"] )"},
        {fmt::format(R"({{"collection":{},"keyword":"sea"}})", beach), R"(d["sea"] )"},
        {R"({"collection":9999})", ""},
        {R"({"collection":null,"keyword":null})", R"(a["dunes","sea"] b[] c[] d["sea"] )"},
        {R"({"keyword":5})", "error: catalog.images: keyword must be a text"},
        {R"({"collection":"Beach"})",
         "error: catalog.images: collection must be a collection's id (a whole number)"},
        {R"({"collection":1.5})",
         "error: catalog.images: collection must be a collection's id (a whole number)"},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(c.params), c.listed) << c.params;
}

TEST_F(BatchDispatch, ExportRefusesBadCallsBeforeTouchingAnything) {
    struct Case {
        std::string params;
        std::string expected;
    };
    const std::string out = (dir_ / "out").string();
    const Case cases[] = {
        {"{}", "error: export.run needs { dir }"},
        {R"({"dir":""})", "error: export.run needs { dir }"},
        {fmt::format(R"({{"dir":"{}","format":"jpg"}})", out),
         "error: export.run: format must be one of jpeg, webp, png, png16, tiff, tiff32, dng, exr "
         "(got \"jpg\")"},
        {fmt::format(R"({{"dir":"{}"}})", out),
         "error: no image open; pass ids or call tervix.open_image(id) first"},
        {fmt::format(R"({{"dir":"{}","ids":[]}})", out), R"({"failed":[],"written":[]})"},
        {fmt::format(R"({{"dir":"{}\u0000/x","ids":["a"]}})", out),
         "error: export.run: a path or file name cannot hold a NUL byte (\\u0000)"},
        {fmt::format(R"({{"dir":"{}","ids":["a"],"template":"{{name}}\u0000.x"}})", out),
         "error: export.run: a path or file name cannot hold a NUL byte (\\u0000)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(call("export.run", c.params)), c.expected) << c.params;
    // Not even the successful call with an empty list created the folder.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A method that unwinds while it holds one of the run's locks leaves it poisoned; every later
// method that needs that lock refuses with its own short text, and the other lock still serves.
TEST_F(BatchDispatch, APoisonedLockRefusesWithItsOwnText) {
    const std::string out = (dir_ / "out").string();
    // Takes either mutex, whatever its type. The throw has to happen while held is alive, since it
    // is the guard's destruction during unwinding that marks the lock; the exception itself ends
    // here.
    const auto poison = [](auto& mutex) {
        try {
            auto held = mutex.lock();
            ASSERT_TRUE(held.has_value());
            throw std::runtime_error("a method failed half way");
        } catch (const std::runtime_error&) {
        }
    };
    poison(state_->session);
    struct Case {
        std::string method;
        std::string params;
        std::string expected;
    };
    // export.run is given no ids here, so it has to ask the session for the open photograph and
    // meets the poisoned lock.
    const Case session_cases[] = {
        {"app.state", "{}", "error: session poisoned"},
        {"graph.get", "{}", "error: session poisoned"},
        {"export.run", fmt::format(R"({{"dir":"{}"}})", out), "error: session poisoned"},
    };
    for (const Case& c : session_cases)
        EXPECT_EQ(text_of(call(c.method, c.params)), c.expected) << c.method;
    EXPECT_TRUE(call("catalog.collections").has_value()) << "the catalog lock is not poisoned";

    poison(state_->catalog);
    // With ids given, the export does not need the session, which is still poisoned at this point.
    // The catalog's refusal is then reported for the photograph and not for the whole call, under
    // the id, as no file name could be looked up.
    const Case catalog_cases[] = {
        {"catalog.images", "{}", "error: catalog poisoned"},
        {"catalog.collections", "{}", "error: catalog poisoned"},
        {"export.run", fmt::format(R"({{"dir":"{}","ids":["a"]}})", out),
         R"({"failed":[{"error":"catalog poisoned","name":"a"}],"written":[]})"},
    };
    for (const Case& c : catalog_cases)
        EXPECT_EQ(text_of(call(c.method, c.params)), c.expected) << c.method;
}

TEST_F(BatchDispatch, ExportNamesEveryFileAndCollectsFailures) {
    // Some odd input in one call: the folder ends in a slash, 7 is no id and is skipped, and a
    // format that is no text falls back to JPEG, as the .jpg names below show.
    const std::string params = fmt::format(
        R"({{"dir":"{}/","ids":["a","b","zz","c","d",7],"format":5,"template":"{{name}}"}})",
        (dir_ / "out").string());
    auto result = call("export.run", params);
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> written;
    for (const JsonValue& path : *result->find("written")->if_array()) {
        written.push_back(fs::path(*path.if_string()).filename().string());
    }
    // IMG_1.CR2 is a JPEG under another name here: it decodes, and img_1 takes "-2".
    EXPECT_EQ(written,
              (std::vector<std::string>{"IMG_1.jpg", "img_1-2.jpg", "_CON.jpg", "beach.jpg"}));
    // One failure and not two: the 7 was dropped from the list, while "zz" is a proper text that
    // the catalog does not know, so it is reported under its id.
    const auto& failed = *result->find("failed")->if_array();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(*failed[0].find("name")->if_string(), "zz");
    EXPECT_TRUE(failed[0].find("error")->if_string()->starts_with("not in this catalog: "));
    // A missing original fails that photograph only.
    fs::remove(dir_ / "photos" / "beach.jpg");
    auto again = call("export.run",
                      fmt::format(R"({{"dir":"{}","ids":["d","c"],"template":"{{n}}_{{date}}"}})",
                                  (dir_ / "out2").string()));
    ASSERT_TRUE(again);
    EXPECT_EQ(text_of(again).find("the original is missing or moved: ") != std::string::npos, true);
    ASSERT_EQ(again->find("written")->if_array()->size(), 1u);
    // {n} is the place in the requested list and not a count of written files: "c" is second after
    // the failed "d" and gets 2. {date} is no known token and stays in the name as it is.
    EXPECT_EQ(fs::path(*again->find("written")->if_array()->at(0).if_string()).filename(),
              "2_{date}.jpg");
}

// The folder a batch export writes to is remembered, so that the temporary of a file a kill
// interrupted is found by the program's next start; a run that writes nothing remembers nothing.
TEST_F(BatchDispatch, ExportRemembersItsFolderForTheNextStartsCleaning) {
    // The space in the folder's name checks that the remembered path survives storage whole.
    const fs::path out = dir_ / "batch out";
    ASSERT_TRUE(call("export.run", fmt::format(R"({{"dir":"{}/","ids":[]}})", out.string())));
    EXPECT_TRUE(remembered_export_folders(dir_.path()).empty());
    ASSERT_TRUE(call("export.run", fmt::format(R"({{"dir":"{}/","ids":["b"]}})", out.string())));
    // The calls passed the folder with a slash at its end, and it is remembered without one.
    EXPECT_EQ(remembered_export_folders(dir_.path()), (std::vector<fs::path>{out}));
    // A temporary a killed run left there is the start-up pass's to remove; the export stays.
    const fs::path stale =
        out / fmt::format("img_1.jpg.{}-1700000000000000000-1.tmp", ended_process_id());
    // The name carries the id of a process that has ended, so it stands for a writer that can no
    // longer finish the file.
    std::ofstream(stale) << "half a file";
    // Gets just the data folder and has to find the export folder through the remembered list. The
    // count of 1 shows that the finished img_1.jpg was not taken for a temporary.
    EXPECT_EQ(remove_stale_program_temporaries(dir_.path()), 1u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(out / "img_1.jpg"));
}

// While a preview or an export that renders whole (a 32-bit float file) renders, the decoded
// photograph counts against the thread's memory budget, so the render sees what is really left
// (and goes banded or refuses in time).
TEST_F(BatchDispatch, PreviewAndExportHoldTheirSourceInTheMemoryBudget) {
    ASSERT_TRUE(command(R"({"type":"select_image","id":"d"})"));
    // The export names no ids, so it works on the photograph selected above, as the preview does.
    const std::pair<std::string, std::string> calls[] = {
        {"render.preview", "{}"},
        {"export.run", fmt::format(R"({{"dir":"{}","format":"tiff32"}})", (dir_ / "out").string())},
    };
    for (const auto& [method, params] : calls) {
        // A fresh budget of 1 GiB for each call, so an entry held by the preview cannot satisfy
        // the check for the export. The shift is done on a 64-bit value.
        auto budget = engine::MemoryBudget::create(std::uint64_t{1} << 30);
        // Puts the budget in force for this scope. It has to be in place before the call, or the
        // source would be counted elsewhere and the check would see nothing.
        const engine::MemoryBudgetOverride guard(budget);
        auto result = call(method, params);
        ASSERT_TRUE(result) << method << ": " << result.error();
        EXPECT_GE(budget->retained_entries(), 1u) << method;
    }
}

// The photograph is opened as the program's export opens it: a file with rows on demand streams
// its export in bands where the format allows, and a format the bands cannot write renders whole.
// The streamed file is the one the whole road writes.
TEST_F(BatchDispatch, ExportStreamsWhereTheProgramsExportStreams) {
    struct Case {
        std::string_view format;
        std::string_view mode;
    };
    // An empty mode stands for a photograph rendered whole; of the four formats that is the 32-bit
    // float one.
    const Case cases[] = {{"jpeg", kStreamedRenderMode},
                          {"png16", kStreamedRenderMode},
                          {"tiff", kStreamedRenderMode},
                          {"tiff32", ""}};
    for (const Case& c : cases) {
        // The note outlives a call, so it is cleared first; otherwise a round could read the mode
        // the round before left.
        export_render_note() = {};
        auto budget = engine::MemoryBudget::create(std::uint64_t{1} << 30);
        const engine::MemoryBudgetOverride guard(budget);
        // Each format writes to a folder of its own name. The file in "png16" is read again at the
        // end of the test.
        auto run = call("export.run", fmt::format(R"({{"dir":"{}","ids":["d"],"format":"{}"}})",
                                                  (dir_ / c.format).string(), c.format));
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(json::to_json_text(*run->find("failed")), "[]") << c.format;
        EXPECT_EQ(export_render_note().mode, c.mode) << c.format;
        // Streamed from the file's rows, the photograph was never decoded whole.
        if (!c.mode.empty()) {
            EXPECT_EQ(budget->retained_entries(), 0u) << c.format;
        }
    }
    // A matte in effect needs the whole picture: the same file, rendered whole.
    export_render_note() = {};
    // Same photograph and same format as the streamed case, so the road taken is the difference
    // between the two files that are compared.
    auto whole = call("export.run", fmt::format(R"({{"dir":"{}","ids":["d"],"format":"png16",
                                                   "matte":true}})",
                                                (dir_ / "whole").string()));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(export_render_note().mode, "");
    auto streamed = base::read_file(dir_ / "png16" / "beach.png");
    auto rendered_whole = base::read_file(dir_ / "whole" / "beach.png");
    ASSERT_TRUE(streamed && rendered_whole);
    // Compared byte for byte, so a seam between two bands or a differing header would fail.
    EXPECT_TRUE(*streamed == *rendered_whole) << "the streamed file is the whole road's";
}

// A Catalog node shows the other photograph through its saved edits in the preview and in the
// export; one naming a photograph the catalog lacks, or whose file is gone, shows the transparent
// placeholder, and the render still succeeds.
TEST_F(BatchDispatch, CatalogNodesShowTheCatalogsOtherPhotographs) {
    fs::create_directories(dir_ / "graphs");
    // Wraps the nodes and connections in a saved graph with an embedded render graph. Opening the
    // stream truncates the file, so a second call for the same id replaces the graph.
    const auto write_graph = [&](const std::string& id, std::string_view nodes,
                                 std::string_view connections) {
        std::ofstream(dir_ / "graphs" / (id + ".json"))
            << R"({"nodes":[],"wires":[],"render":{"graph_id":"g","nodes":[)" << nodes
            << R"(],"connections":[)" << connections << "]}}";
    };
    // The source and output nodes that both graphs share. There is no comma at the end, so
    // whatever is appended has to begin with one.
    constexpr std::string_view kSource =
        R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}},)"
        R"({"id":"out","type":"tervix.output","enabled":true,"params":{}})";
    write_graph(
        "b",
        std::string(kSource) +
            R"(,{"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":-1}})",
        R"({"from":["src","out"],"to":["exp","in"]},{"from":["exp","out"],"to":["out","in"]})");
    // Rewrites the graph of "d" so that its output is fed by the Catalog node alone. The source
    // node is left unwired, so the rendered picture shows nothing of "d" itself.
    const auto showing = [&](std::string_view shown, std::string_view mode) {
        write_graph("d",
                    std::string(kSource) +
                        fmt::format(R"(,{{"id":"c","type":"tervix.catalog","enabled":true,)"
                                    R"("params":{{"image":"{}","mode":"{}"}}}})",
                                    shown, mode),
                    R"({"from":["c","out"],"to":["out","in"]})");
    };
    // Averages red, green and blue over the picture and skips every fourth value, the alpha: 8
    // values are 2 pixels and 6 colour samples. A file that does not decode also returns 0.0, but
    // it records a failure first, so it cannot pass for the placeholder.
    const auto mean_of = [](const fs::path& file) {
        auto decoded = io::decode_image_default(file);
        EXPECT_TRUE(decoded.has_value()) << file;
        if (!decoded) return 0.0;
        double sum = 0;
        for (std::size_t i = 0; i < decoded->data.size(); i += 4)
            sum += decoded->data[i] + decoded->data[i + 1] + decoded->data[i + 2];
        return sum / static_cast<double>(decoded->data.size() / 4 * 3);
    };
    struct Case {
        std::string shown;
        std::string mode;
        std::string dir;
    };
    // The same photograph without and with its saved edits, then an id the catalog does not have.
    // The third member names the export folder and the entry in means.
    const std::vector<Case> cases = {
        {"b", "shot", "shot"}, {"b", "developed", "developed"}, {"zz", "developed", "unknown"}};
    std::set<std::string> previews;
    std::map<std::string, double> means;
    for (const Case& c : cases) {
        showing(c.shown, c.mode);
        // Selecting "d" again is what brings the graph just rewritten on disk into the session;
        // the preview renders from there.
        ASSERT_TRUE(command(R"({"type":"select_image","id":"d"})"));
        auto preview = call("render.preview");
        ASSERT_TRUE(preview) << c.dir << ": " << preview.error();
        previews.insert(*preview->find("base64")->if_string());
        auto run = call("export.run", fmt::format(R"({{"dir":"{}","ids":["d"],"format":"png"}})",
                                                  (dir_ / c.dir).string()));
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(json::to_json_text(*run->find("failed")), "[]") << c.dir;
        means[c.dir] = mean_of(dir_ / c.dir / "beach.png");
    }
    EXPECT_EQ(previews.size(), cases.size()) << "the preview follows the Catalog node";
    // Keeps the ratio below meaningful: with a picture close to black, the two means could hardly
    // be told apart.
    ASSERT_GT(means["shot"], 0.02);
    // The bound is loose on purpose and asks for a clear darkening, not an exact factor: a mean of
    // 0.40 for the shot would need the developed one to be under 0.34.
    EXPECT_LT(means["developed"], 0.85 * means["shot"]) << "one stop down through b's saved edits";
    EXPECT_EQ(means["unknown"], 0.0) << "the placeholder";
    // The other photograph's file is gone: the placeholder, not a failure.
    showing("b", "developed");
    // Unlike "zz", photograph "b" keeps its catalog entry and its saved graph; just the pixels
    // cannot be read.
    fs::remove(dir_ / "photos" / "img_1.jpg");
    auto run = call("export.run", fmt::format(R"({{"dir":"{}","ids":["d"],"format":"png"}})",
                                              (dir_ / "gone").string()));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(json::to_json_text(*run->find("failed")), "[]");
    EXPECT_EQ(mean_of(dir_ / "gone" / "beach.png"), 0.0);
}

TEST(BatchDispatchViews, TakesCopyTheirMembersWhateverTheirKind) {
    // Exactly id, name and note are copied, with whatever kind of value they hold. A missing one
    // becomes null, other members such as "x" are dropped, and an element that is no object gives
    // three nulls.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"t1"})", R"({"id":"t1","name":null,"note":null})"},
        {R"({"id":2,"name":"Two","note":"n","x":1})", R"({"id":2,"name":"Two","note":"n"})"},
        {"5", R"({"id":null,"name":null,"note":null})"},
        {R"({"name":[1],"note":{"a":true}})", R"({"id":null,"name":[1],"note":{"a":true}})"},
    };
    for (const auto& [element, expected] : cases) {
        EXPECT_EQ(json::to_json_text(take_item(parse(element))), expected) << element;
    }
}

TEST(BatchDispatchExportIds, OnlyTheStringsOfTheList) {
    const JsonValue ids = parse(R"(["a", 7, null, "b", ["c"], {"d": 1}, "", "a"])");
    // Keeps the order, the repeated "a" and the empty string. A nested list or object is passed
    // over whole: the "c" inside the list is not picked up.
    EXPECT_EQ(collect_string_values(*ids.if_array()),
              (std::vector<std::string>{"a", "b", "", "a"}));
    EXPECT_TRUE(collect_string_values({}).empty());
}

TEST(BatchDispatchExportNames, TemplateTokens) {
    // The fields are, in order, the file name, the place in the run, the number of photographs,
    // the stars and the flag.
    struct Case {
        std::string tmpl;
        NameFields fields;
        std::string expected;
    };
    // {n} is padded with zeros to the width of the total: 7 of 12 gives "07" and 1 of 3 gives "1".
    // {name} drops what follows the last dot, so "archive.tar.gz" keeps ".tar" and ".hidden"
    // leaves nothing. Unknown, empty or unclosed braces are copied as they stand.
    const Case cases[] = {
        {"{n}_{name}", {"beach.jpg", 1, 3, 0, "none"}, "1_beach"},
        {"{n}_{name}", {"beach.jpg", 7, 12, 0, "none"}, "07_beach"},
        {"{n}", {"x", 10, 10, 0, "none"}, "10"},
        {"{name}", {"archive.tar.gz", 1, 1, 0, "none"}, "archive.tar"},
        {"{name}", {"README", 1, 1, 0, "none"}, "README"},
        {"[{name}]", {".hidden", 1, 1, 0, "none"}, "[]"},
        {"{stars}-{flag}", {"a.jpg", 1, 1, 4, "pick"}, "4-pick"},
        {"{date} {} {na-me} {name", {"a.jpg", 1, 1, 0, "none"}, "{date} {} {na-me} {name"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_name_template(c.tmpl, c.fields), c.expected) << c.tmpl;
}

TEST(BatchDispatchExportNames, SafeAndUniqueFileNames) {
    // Shared by all the cases, so their order is part of the test: a name counts as taken once an
    // earlier case has received it.
    std::set<std::string> used;
    // "A_B_C_D" meets the earlier "a_b_c_d" and gets "-2", since names that differ in case alone
    // would be one file on some systems. "..." and "" are both left empty, hence "untitled" and
    // "untitled-2". "com10" is no reserved device name and stays, and 130 characters are cut to
    // 120.
    const std::pair<std::string, std::string> cases[] = {
        {"a/b:c*d", "a_b_c_d"},
        {"A_B_C_D", "A_B_C_D-2"},
        {"name. . ", "name"},
        {"con", "_con"},
        {"LPT9", "_LPT9"},
        {"com10", "com10"},
        {"...", "untitled"},
        {"", "untitled-2"},
        {std::string(130, 'x'), std::string(120, 'x')},
        {"tab\there", "tab_here"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(unique_file_name(given, used), expected) << given;
    // The argument is a format's name and not an extension: "tiff32" maps to "tif", while "tif"
    // itself names no format and gives nothing.
    EXPECT_EQ(batch_export_extension("tiff32"), "tif");
    EXPECT_EQ(batch_export_extension("tif"), std::nullopt);
}

}  // namespace
}  // namespace tervix::app::batch
