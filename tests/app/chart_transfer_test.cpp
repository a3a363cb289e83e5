// The chart panel's import and export through scripted dialogs on a real charts folder, and the
// calibration command's argument reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/chart_commands_fixture.h"
#include "app/shell/dialogs.h"
#include "engine/charts.h"
#include "support/nlohmann.h"

namespace {

namespace engine = tervix::engine;
namespace fs = std::filesystem;
using nlohmann::json;
using tervix::app::chart_commands_testing::chart_text;
using tervix::app::chart_commands_testing::ChartShell;
using tervix::app::chart_commands_testing::read_file;
using tervix::app::chart_commands_testing::write_file;

// Drives chart_import and chart_export with queued dialog answers on a real folder, and compares
// both the command's answer and the bytes on disk. The steps build on each other: the card
// imported in the middle is the user chart exported later. The second test feeds chart_calibrate
// one bad argument at a time and looks for that argument's name in the refusal.
TEST(ChartCommands, ImportAndExportGoThroughTheDialog) {
    ChartShell t;
    // Cancelled dialogs.
    t.dialogs.push(std::nullopt);
    EXPECT_EQ(t.call("chart_import"), R"({"imported":[],"failed":[]})");
    t.dialogs.push(std::nullopt);
    EXPECT_EQ(t.call("chart_export", {{"id", "spydercheckr-24"}, {"name", "Spyder / 24"}}), "null");
    const auto asked = t.dialogs.requests();
    // Stops the test here when a dialog was not asked for, because both requests are indexed next.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, tervix::shell::DialogKind::OpenFiles);
    EXPECT_EQ(asked[1].kind, tervix::shell::DialogKind::SaveFile);
    // The slash of "Spyder / 24" becomes an underscore, since in a path it would split the name
    // into a folder and a file.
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
    // Each failure is itself an array, and its first element is the file name without the folder.
    EXPECT_EQ(failed["failed"][0][0], "gone.json");

    // A built-in chart exports its embedded text exactly; a user chart its stored text.
    const fs::path out = t.dir / "out" / "deep" / "spyder.json";
    // No step of this test makes out/deep, so the export has to cope with a destination folder
    // that may not exist yet.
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

TEST(ChartCalibrate, ArgumentsAreReadInOrderAndTheQuadNeedsFourPairs) {
    ChartShell t;
    const json graph = json::parse(
        R"({"graph_id":"g","nodes":[{"id":"src","type":"tervix.image_source","enabled":true,"params":{}}],"connections":[]})");
    // With this brace form nlohmann makes an object out of pairs that start with a string, and an
    // array out of the number pairs in quad.
    json args = {{"graph", graph},
                 {"imageId", "1"},
                 {"chartId", "colorchecker-classic"},
                 {"quad", {{0, 0}, {1, 0}, {1, 1}}},
                 {"nudged", json::object()},
                 {"excluded", json::array()},
                 {"setWb", true}};
    // Braces and parentheses differ here: json{-1} is an array holding -1, while json("yes") is a
    // plain string.
    for (const auto& [key, value, needle] :
         {std::tuple{"quad", json{{0, 0}, {1, 0}, {1, 1}}, "`quad`"},
          {"quad", json{{0, 0}, {1, 0}, {1, 1}, {0, "x"}}, "`quad`"},
          {"nudged", json{{"x", {0.5, 0.5}}}, "`nudged`"},
          {"excluded", json{-1}, "`excluded`"},
          {"setWb", json("yes"), "`setWb`"}}) {
        json bad = args;
        // The shared arguments hold a quad of three corners, which would be refused in place of
        // the argument under test. A good quad goes in first, and the case's own value after it,
        // so that the two quad cases still replace it.
        bad["quad"] = json{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        bad[key] = value;
        const std::string answer = t.call("chart_calibrate", bad);
        EXPECT_NE(answer.find(needle), std::string::npos) << key << ": " << answer;
        EXPECT_EQ(answer.substr(0, 4), "ERR ") << key;
    }
}

}  // namespace
