// The chart panel's commands through the dispatcher on a real charts folder: the chart list, the
// save and the palette.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/chart_commands_fixture.h"
#include "support/nlohmann.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::app::chart_commands_testing::chart_text;
using tervix::app::chart_commands_testing::ChartShell;
using tervix::app::chart_commands_testing::files_in;
using tervix::app::chart_commands_testing::kBuiltinIds;
using tervix::app::chart_commands_testing::read_file;
using tervix::app::chart_commands_testing::write_file;

TEST(ChartCommands, DefsListTheBuiltInChartsFirstThenUserChartsByTheBytesOfTheirNames) {
    ChartShell t;
    EXPECT_EQ(t.listed_ids(), kBuiltinIds);  // no charts folder yet

    // Saved in the order b, a, z, l, which is neither the order of the ids nor that of the names,
    // so the list has to sort them itself.
    for (const auto& [id, name] :
         {std::pair{"b", "beta"}, {"a", "Alpha"}, {"z", "Zeta"}, {"l", "alpha"}}) {
        ASSERT_EQ(t.call("chart_save", {{"json", chart_text(id, name)}}).substr(0, 7), R"({"id":")")
            << id;
    }
    // Neither an upper-case extension nor a file claiming a built-in id is a user chart.
    write_file(t.charts / "x.JSON", chart_text("x", "X upper"));
    write_file(t.charts / "fake.json", chart_text("spydercheckr-24", "Fake"));
    // A truncated file must drop out of the list without making the whole command fail.
    write_file(t.charts / "broken.json", "{\"id\":");
    std::vector<std::string> expected = kBuiltinIds;
    // Upper-case letters come before lower-case ones in byte order, so Alpha, Zeta, alpha, beta
    // gives the ids a, z, l, b. A case-blind sort would put alpha ahead of Zeta.
    for (const char* id : {"a", "z", "l", "b"}) expected.push_back(id);
    EXPECT_EQ(t.listed_ids(), expected);

    // An ordered parse keeps the keys as the answer wrote them; plain json would sort them and the
    // prefix check on the user chart below would fail.
    const auto defs = nlohmann::ordered_json::parse(t.call("chart_defs"));
    const auto& classic = defs[0];
    EXPECT_EQ(classic["rows"], 4);
    EXPECT_EQ(classic["cols"], 6);
    ASSERT_EQ(classic["patches"].size(), 24u);
    EXPECT_EQ(classic["patches"][0]["target"], true);
    // Seven built-in charts take the indexes 0 to 6, so 7 is the first user chart, Alpha.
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

    // Slash and colon turn into underscores while the inner space stays, and an id of blanks falls
    // back to Preset. The answer still carries the id as it was sent; the change touches the file
    // name alone.
    const struct {
        const char* id;
        const char* file;
    } names[] = {{"a/b: c", "a_b_ c.json"},
                 {"   ", "Preset.json"},
                 {"custom-my-card", "custom-my-card.json"}};
    for (const auto& n : names) {
        // The padding around the JSON would be lost if the chart were parsed and written out
        // again, so equality shows that the text itself is stored.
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

    // Each refusal is compared as a prefix, since the parser may add its own detail after "does
    // not parse: ". The last text declares 2x2, which needs four patches, but has one.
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
    // A number where the chart text belongs is answered with an error as well.
    EXPECT_EQ(t.call("chart_save", {{"json", 7}}).substr(0, 4), "ERR ");
    // Four saves succeeded but the second a/b: c reused its file, which leaves three; the refused
    // texts left nothing behind.
    EXPECT_EQ(files_in(t.charts),
              (std::set<std::string>{"a_b_ c.json", "Preset.json", "custom-my-card.json"}));
}

TEST(ChartCommands, ThePaletteAnswersItsEntriesWithTheirKeysInOrder) {
    ChartShell t;
    // The palette takes no arguments, so null is accepted in place of an object.
    const std::string answer = t.call("chart_palette", json(nullptr));
    const auto palette = nlohmann::ordered_json::parse(answer, nullptr, false);
    ASSERT_TRUE(palette.is_array()) << answer;
    ASSERT_FALSE(palette.empty());
    std::vector<std::string> keys;
    // The ordered parse matters here too: the expected list is in answer order, not alphabetical.
    for (const auto& [key, value] : palette[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "name", "lab", "rgb", "neutral", "chart"}));
}

}  // namespace
