// The chart panel's commands through the dispatcher on a real charts folder (scripted dialogs),
// and the calibration command's argument reading.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/core.h>

#include "app/fake_shell.h"
#include "app/lib/presets/chart_commands.h"
#include "app/shell/dialogs.h"
#include "base/json.h"
#include "engine/charts.h"
#include "support/nlohmann.h"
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

}  // namespace
