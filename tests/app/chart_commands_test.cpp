// The chart panel's commands through the dispatcher on a real charts folder (scripted dialogs),
// and the calibration: a chart picture made with a known colour matrix, white balance and exposure
// is fitted back to them, with the refusals of the render and the fit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/fake_shell.h"
#include "app/lib/presets/chart_calibrate.h"
#include "app/lib/presets/chart_commands.h"
#include "app/shell/dialogs.h"
#include "base/json.h"
#include "engine/charts.h"
#include "support/chart_picture.h"
#include "support/temp_dir.h"

namespace {

namespace app = tervix::app;
namespace engine = tervix::engine;
namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using tervix::app::testing::answer_text;
using tervix::app::testing::FakeShell;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A two-patch chart: a white neutral and a red.
std::string chart_text(std::string_view id, std::string_view name) {
    return fmt::format(
        R"({{"id":{},"name":{},"rows":1,"cols":2,"source":"test card","neutrals":[0],)"
        R"("patches":[{{"name":"white","lab":[95,0,0]}},{{"name":"red","lab":[50,60,40]}}]}})",
        json(std::string(id)).dump(), json(std::string(name)).dump());
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

struct ChartShell {
    ts::TempDir dir{"chart-commands"};
    fs::path data = dir / "data";
    fs::path charts = data / "presets" / "charts";
    FakeShell shell;
    tervix::shell::ScriptedDialogs dialogs;
    ChartShell() {
        shell.hooks().app_data_dir = [d = data] { return std::optional<fs::path>(d); };
        shell.hooks().pick_path = dialogs.ops();
        shell.hooks().pick_paths = dialogs.many_ops();
    }
    std::string call(const std::string& command, const json& args = json::object()) {
        return answer_text(FakeShell::wait(shell.invoke(command, args.dump())));
    }
    json call_json(const std::string& command, const json& args = json::object()) {
        return json::parse(call(command, args), nullptr, false);
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const json& chart : call_json("chart_defs")) ids.push_back(chart["id"]);
        return ids;
    }
};

const std::vector<std::string> kBuiltinIds = {
    "colorchecker-classic",  "colorchecker-classic-pre-2014",
    "colorchecker-passport", "colorchecker-passport-pre-2014",
    "colorchecker-sg",       "spydercheckr-24",
    "spydercheckr-48"};

TEST(ChartCommands, DefsListTheBuiltInChartsFirstThenUserChartsByTheBytesOfTheirNames) {
    ChartShell t;
    EXPECT_EQ(t.listed_ids(), kBuiltinIds);  // no charts folder yet

    for (const auto& [id, name] :
         {std::pair{"b", "beta"}, {"a", "Alpha"}, {"z", "Zeta"}, {"l", "alpha"}}) {
        ASSERT_EQ(t.call("chart_save", {{"json", chart_text(id, name)}}).substr(0, 7), R"({"id":")")
            << id;
    }
    // Neither an upper-case extension nor a file claiming a built-in id is a user chart.
    write_file(t.charts / "x.JSON", chart_text("x", "X upper"));
    write_file(t.charts / "fake.json", chart_text("spydercheckr-24", "Fake"));
    write_file(t.charts / "broken.json", "{\"id\":");
    std::vector<std::string> expected = kBuiltinIds;
    for (const char* id : {"a", "z", "l", "b"}) expected.push_back(id);
    EXPECT_EQ(t.listed_ids(), expected);

    const auto defs = nlohmann::ordered_json::parse(t.call("chart_defs"));
    const auto& classic = defs[0];
    EXPECT_EQ(classic["rows"], 4);
    EXPECT_EQ(classic["cols"], 6);
    ASSERT_EQ(classic["patches"].size(), 24u);
    EXPECT_EQ(classic["patches"][0]["target"], true);
    const auto& mine = defs[7];
    EXPECT_EQ(mine.dump().substr(0, 44), R"({"id":"a","name":"Alpha","rows":1,"cols":2,")");
    EXPECT_EQ(mine["neutrals"], json::array({0}));
    // White L* 95 shows as 0.943 in sRGB.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mine["patches"][0]["rgb"][c].get<double>(), 0.943, 0.01);
}

TEST(ChartCommands, SaveStoresTheTextExactlyUnderTheSanitizedIdAndRefusesBuiltInIds) {
    ChartShell t;
    EXPECT_EQ(t.call("chart_save", {{"json", chart_text("colorchecker-classic", "Mine")}}),
              "ERR colorchecker-classic is a built-in chart: pick another name");
    EXPECT_FALSE(fs::exists(t.charts / "colorchecker-classic.json"));

    const struct {
        const char* id;
        const char* file;
    } names[] = {{"a/b: c", "a_b_ c.json"},
                 {"   ", "Preset.json"},
                 {"custom-my-card", "custom-my-card.json"}};
    for (const auto& n : names) {
        const std::string text = "  " + chart_text(n.id, "Card") + "\n";
        const json saved = t.call_json("chart_save", {{"json", text}});
        ASSERT_TRUE(saved.is_object()) << n.id;
        EXPECT_EQ(saved["id"], n.id);
        EXPECT_EQ(read_file(t.charts / n.file), text) << n.id;
    }
    // The same stem again replaces the file.
    const json again = t.call_json("chart_save", {{"json", chart_text("a/b: c", "Second")}});
    EXPECT_EQ(again["name"], "Second");
    EXPECT_EQ(read_file(t.charts / "a_b_ c.json"), chart_text("a/b: c", "Second"));

    for (const auto& [text, error] : {
             std::pair{std::string("{"), std::string("chart file does not parse: ")},
             {R"({"id":"x","name":"x","rows":1,"cols":1,"source":""})",
              "chart file has no patches"},
             {R"({"id":"x","name":"x","rows":2,"cols":2,"source":"","patches":[{"name":"a"}]})",
              "chart x has 1 patches for a 2x2 grid"},
         }) {
        const std::string answer = t.call("chart_save", {{"json", text}});
        EXPECT_EQ(answer.substr(0, 4 + error.size()), "ERR " + error) << text;
    }
    EXPECT_EQ(t.call("chart_save", {{"json", 7}}).substr(0, 4), "ERR ");
    EXPECT_EQ(files_in(t.charts),
              (std::set<std::string>{"a_b_ c.json", "Preset.json", "custom-my-card.json"}));
}

TEST(ChartCommands, ImportAndExportGoThroughTheDialog) {
    ChartShell t;
    // Cancelled dialogs.
    t.dialogs.push(std::nullopt);
    EXPECT_EQ(t.call("chart_import"), R"({"imported":[],"failed":[]})");
    t.dialogs.push(std::nullopt);
    EXPECT_EQ(t.call("chart_export", {{"id", "spydercheckr-24"}, {"name", "Spyder / 24"}}), "null");
    const auto asked = t.dialogs.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, tervix::shell::DialogKind::OpenFiles);
    EXPECT_EQ(asked[1].kind, tervix::shell::DialogKind::SaveFile);
    EXPECT_EQ(asked[1].default_path, "Spyder _ 24.json");
    for (const auto& request : asked) {
        ASSERT_EQ(request.filters.size(), 1u);
        EXPECT_EQ(request.filters[0].name, "Tervix chart");
        EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"json"});
    }

    // A good file imports and lists; a missing one is reported with its name.
    const fs::path good = t.dir / "in" / "card.json";
    write_file(good, chart_text("card-1", "Studio card"));
    t.dialogs.push(good.string());
    EXPECT_EQ(t.call("chart_import"), R"({"imported":["Studio card"],"failed":[]})");
    EXPECT_EQ(read_file(t.charts / "card-1.json"), chart_text("card-1", "Studio card"));
    EXPECT_EQ(t.listed_ids().back(), "card-1");
    t.dialogs.push((t.dir / "in" / "gone.json").string());
    const json failed = t.call_json("chart_import");
    EXPECT_EQ(failed["imported"], json::array());
    ASSERT_EQ(failed["failed"].size(), 1u);
    EXPECT_EQ(failed["failed"][0][0], "gone.json");

    // A built-in chart exports its embedded text exactly; a user chart its stored text.
    const fs::path out = t.dir / "out" / "deep" / "spyder.json";
    t.dialogs.push(out.string());
    EXPECT_EQ(t.call("chart_export", {{"id", "spydercheckr-24"}, {"name", "Spyder"}}),
              json(out.string()).dump());
    EXPECT_EQ(read_file(out), std::string(*engine::builtin_chart_text("spydercheckr-24")));
    const fs::path mine = t.dir / "out" / "mine.json";
    t.dialogs.push(mine.string());
    EXPECT_EQ(t.call("chart_export", {{"id", "card-1"}, {"name", "Studio card"}}),
              json(mine.string()).dump());
    EXPECT_EQ(read_file(mine), chart_text("card-1", "Studio card"));
    // An id no chart has is told only after the destination was picked, and nothing is written.
    const fs::path none = t.dir / "out" / "none.json";
    t.dialogs.push(none.string());
    EXPECT_EQ(t.call("chart_export", {{"id", "nope"}, {"name", "Nope"}}),
              "ERR no chart named nope");
    EXPECT_FALSE(fs::exists(none));
}

TEST(ChartCommands, ThePaletteAnswersItsEntriesWithTheirKeysInOrder) {
    ChartShell t;
    const std::string answer = t.call("chart_palette", json(nullptr));
    const auto palette = nlohmann::ordered_json::parse(answer, nullptr, false);
    ASSERT_TRUE(palette.is_array()) << answer;
    ASSERT_FALSE(palette.empty());
    std::vector<std::string> keys;
    for (const auto& [key, value] : palette[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "name", "lab", "rgb", "neutral", "chart"}));
}

TEST(ChartCalibrate, ArgumentsAreReadInOrderAndTheQuadNeedsFourPairs) {
    ChartShell t;
    const json graph = json::parse(
        R"({"graph_id":"g","nodes":[{"id":"src","type":"tervix.image_source","enabled":true,"params":{}}],"connections":[]})");
    json args = {{"graph", graph},
                 {"imageId", "1"},
                 {"chartId", "colorchecker-classic"},
                 {"quad", {{0, 0}, {1, 0}, {1, 1}}},
                 {"nudged", json::object()},
                 {"excluded", json::array()},
                 {"setWb", true}};
    for (const auto& [key, value, needle] :
         {std::tuple{"quad", json{{0, 0}, {1, 0}, {1, 1}}, "`quad`"},
          {"quad", json{{0, 0}, {1, 0}, {1, 1}, {0, "x"}}, "`quad`"},
          {"nudged", json{{"x", {0.5, 0.5}}}, "`nudged`"},
          {"excluded", json{-1}, "`excluded`"},
          {"setWb", json("yes"), "`setWb`"}}) {
        json bad = args;
        bad["quad"] = json{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        bad[key] = value;
        const std::string answer = t.call("chart_calibrate", bad);
        EXPECT_NE(answer.find(needle), std::string::npos) << key << ": " << answer;
        EXPECT_EQ(answer.substr(0, 4), "ERR ") << key;
    }
}

// ---- the fit ----

const ts::ChartTruth kTruth{
    {1.20, -0.15, -0.05, -0.10, 1.15, -0.05, -0.02, -0.18, 1.20}, 5200.0, 12.0, 0.6};

// The classic chart with its greys made exactly grey (same luminance): the white balance a
// picture of it was made with is then exactly what the fit can find.
engine::ChartSpec true_grey_chart() {
    engine::ChartSpec chart = *engine::builtin_chart("colorchecker-classic");
    for (const std::uint64_t index : chart.neutrals) {
        engine::PatchSpec& patch = chart.patches[index];
        const double y = engine::chart_luminance(patch.rgb);
        patch.rgb = {y, y, y};
        patch.lab = engine::linear_rgb_to_lab(patch.rgb);
    }
    return chart;
}

app::CalibrationArgs plain_args(bool set_wb) {
    app::CalibrationArgs args;
    args.quad = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    args.set_wb = set_wb;
    return args;
}

TEST(ChartCalibrate, FindsTheMatrixWhiteBalanceAndExposureThePictureWasMadeWith) {
    const auto chart = std::optional(true_grey_chart());
    const engine::RgbaImage picture = ts::chart_picture(*chart, kTruth, 24);
    const std::array<float, 3> gains = engine::wb_gains(kTruth.temperature, kTruth.tint);

    for (const bool set_wb : {true, false}) {
        SCOPED_TRACE(set_wb ? "white balance to the node" : "white balance in the matrix");
        auto result = app::calibrate_picture(*chart, picture, plain_args(set_wb), 40.0);
        ASSERT_TRUE(result) << result.error();
        const engine::ChartFit& fit = result->fit;
        EXPECT_NEAR(fit.temperature, kTruth.temperature, 1.0);
        EXPECT_NEAR(fit.tint, kTruth.tint, 0.05);
        EXPECT_NEAR(fit.exposure, kTruth.exposure, 0.02);
        EXPECT_EQ(fit.wb_in_matrix, !set_wb);
        EXPECT_FALSE(fit.matrix_is_identity);
        for (int k = 0; k < 9; ++k) {
            // The matrix works on the picture before the white balance: with the balance left
            // to the Color node it is the truth seen through the gains, G^-1 M G; in the matrix
            // it is M G.
            const double want = set_wb ? kTruth.matrix[k] * gains[k % 3] / gains[k / 3]
                                       : kTruth.matrix[k] * gains[k % 3];
            EXPECT_NEAR(fit.matrix[k], want, 0.005 * std::abs(want) + 1e-4) << k;
        }
        EXPECT_LT(fit.mean_de, 0.05);
        EXPECT_EQ(fit.note, fmt::format("fitted on {} patches", fit.fitted));
        EXPECT_EQ(result->patches.size(), 24u);
    }
}

TEST(ChartCalibrate, ExclusionsAndNudgesOutsideTheChartChangeNothing) {
    const auto chart = engine::builtin_chart("colorchecker-classic");
    ASSERT_TRUE(chart);
    const engine::RgbaImage picture = ts::chart_picture(*chart, kTruth, 24);
    auto base = app::calibrate_picture(*chart, picture, plain_args(true), 40.0);
    ASSERT_TRUE(base) << base.error();

    app::CalibrationArgs outside = plain_args(true);
    outside.excluded = {24, 1000};
    outside.nudged[99] = {0.5, 0.5};
    auto same = app::calibrate_picture(*chart, picture, outside, 40.0);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->fit.matrix, base->fit.matrix);
    EXPECT_EQ(same->fit.fitted, base->fit.fitted);

    // Striking out a colour patch leaves it out of the report; striking out every neutral leaves
    // nothing to balance on.
    app::CalibrationArgs one = plain_args(true);
    one.excluded = {0};
    auto fewer = app::calibrate_picture(*chart, picture, one, 40.0);
    ASSERT_TRUE(fewer) << fewer.error();
    EXPECT_EQ(fewer->patches.size(), 23u);
    EXPECT_EQ(fewer->fit.fitted + 1, base->fit.fitted);
    app::CalibrationArgs greys = plain_args(true);
    greys.excluded = chart->neutrals;
    auto refused = app::calibrate_picture(*chart, picture, greys, 40.0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no usable neutral patches: cannot fit white balance");

    // Only neutrals and two colours: balance and exposure, no matrix.
    app::CalibrationArgs sparse = plain_args(true);
    for (std::uint64_t i = 2; i < 18; ++i) sparse.excluded.push_back(i);
    auto partial = app::calibrate_picture(*chart, picture, sparse, 40.0);
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_TRUE(partial->fit.matrix_is_identity);
    EXPECT_EQ(partial->fit.note.substr(0, 5), "only ");
    EXPECT_NEAR(partial->fit.exposure, kTruth.exposure, 0.02);

    // A degenerate quad samples nothing.
    app::CalibrationArgs line = plain_args(true);
    line.quad = {{{0, 0}, {0.5, 0.5}, {1, 1}, {0.25, 0.25}}};
    auto flat = app::calibrate_picture(*chart, picture, line, 40.0);
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error(), "no usable neutral patches: cannot fit white balance");
}

// ---- the Color Checker's input ----

app::UiGraphWire graph_of(const std::string& text) {
    auto graph = app::read_ui_graph(text);
    EXPECT_TRUE(graph) << (graph ? std::string() : graph.error().text());
    return graph ? *graph : app::UiGraphWire{};
}

TEST(ChartCalibrate, RendersWhatTheColorCheckerReceivesOrSaysWhyNot) {
    engine::SourceTable sources;
    sources.insert_or_assign(
        "src",
        engine::RegisteredSource{std::make_shared<const engine::RgbaImage>(
                                     engine::RgbaImage::filled(8, 8, {0.25f, 0.5f, 0.75f, 1})),
                                 7});
    const std::string nodes =
        R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}},)"
        R"({"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":1}},)";
    const auto graph = [&](std::string_view checker, std::string_view wires) {
        return graph_of(fmt::format(R"({{"graph_id":"g","nodes":[{}{}],"connections":[{}]}})",
                                    nodes, checker, wires));
    };
    const std::string on =
        R"({"id":"cc","type":"tervix.color_checker","enabled":true,"params":{}})";
    const std::string off =
        R"({"id":"cc","type":"tervix.color_checker","enabled":false,"params":{}})";
    const std::string wired =
        R"({"from":["src","out"],"to":["exp","in"]},{"from":["exp","out"],"to":["cc","in"]})";

    auto picture = app::render_color_checker_input(graph(on, wired), sources);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_NEAR((*picture)->data[0], 0.5f, 1e-5f);  // one stop up
    EXPECT_NEAR((*picture)->data[2], 1.5f, 1e-5f);

    // An unwired image input is fed from the photograph, so only a graph without one leaves the
    // Color Checker with nothing to read.
    const struct {
        app::UiGraphWire graph;
        std::string error;
    } refusals[] = {
        {graph(off, wired), "switch the Color Checker on first"},
        {graph_of(fmt::format(R"({{"graph_id":"g","nodes":[{}],"connections":[]}})", on)),
         "the Color Checker has no input"},
    };
    for (const auto& r : refusals) {
        auto refused = app::render_color_checker_input(r.graph, sources);
        ASSERT_FALSE(refused) << r.error;
        EXPECT_EQ(refused.error(), r.error);
    }
}

TEST(ChartCalibrate, TheSampleSizeComesFromTheFirstColorCheckerEnabledOrNot) {
    const struct {
        std::string params;
        double size;
    } cases[] = {{"{}", 40.0},
                 {R"({"sample":25})", 25.0},
                 {R"({"sample":-3})", -3.0},
                 {R"({"sample":12.5})", 12.5},
                 {R"({"sample":"big"})", 40.0}};
    for (const auto& c : cases) {
        const auto graph = graph_of(fmt::format(
            R"({{"graph_id":"g","nodes":[{{"id":"a","type":"tervix.color_checker","enabled":false,"params":{}}},)"
            R"({{"id":"b","type":"tervix.color_checker","enabled":true,"params":{{"sample":70}}}}],"connections":[]}})",
            c.params));
        EXPECT_EQ(app::chart_sample_size(graph), c.size) << c.params;
    }
}

}  // namespace
