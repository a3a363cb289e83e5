// User chart files on real folders: save, export, list, find (built-in charts first) and import,
// against a small table of built-in chart texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/lib/presets/chart_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::test_support::fixture_text;
using tervix::test_support::names_in;
using tervix::test_support::TempDir;
using tervix::test_support::write_fixture;

// One row with as many columns as patches, so the grid size agrees with the patch count. The id
// and name are pasted in without escaping and must not contain quotes or backslashes.
std::string chart_text(const std::string& id, const std::string& name, int patches = 2) {
    std::string list;
    for (int i = 0; i < patches; ++i) {
        if (i) list += ",";
        list += R"({"name": "p)" + std::to_string(i) + R"(", "lab": [50, 0, 0]})";
    }
    return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "rows": 1, "cols": )" +
           std::to_string(patches) + R"(, "source": "test", "patches": [)" + list + "]}";
}

// Built-in charts as a lookup, the way the engine's table is handed in.
const tervix::engine::BuiltinChartText& builtins() {
    // Static, because the lookup returns views into these strings and callers may hold them after
    // it returns. The transparent comparison lets find take a string_view without building a
    // string.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"colorchecker-classic", chart_text("colorchecker-classic", "Classic")},
        {"colorchecker-passport",
         R"({"id": "colorchecker-passport", "name": "Passport", "rows": 0, "cols": 0,
             "source": "shares the classic values", "alias": "colorchecker-classic"})"},
        {"spydercheckr-24", chart_text("spydercheckr-24", "Spyder", 3)},
    };
    // The lambda needs no capture, as the table has static storage. An unknown id gives nullopt,
    // which is how a chart is told to be not built in.
    static const tervix::engine::BuiltinChartText lookup =
        [](std::string_view id) -> std::optional<std::string_view> {
        auto it = table.find(id);
        if (it == table.end()) return std::nullopt;
        return std::string_view(it->second);
    };
    return lookup;
}

TEST(ChartFiles, SaveListFindAndExportAUserChart) {
    const TempDir dir("charts");
    const fs::path charts = dir / "presets" / "charts";
    const std::string text = chart_text("my chart?", "Mine");
    auto saved = app::save_chart_file(charts, text, builtins());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->name, "Mine");
    // The question mark is replaced in the file name only; the id inside the file keeps it, and
    // the lookups below go by that id.
    EXPECT_EQ(names_in(charts), std::vector<std::string>{"my chart_.json"});
    EXPECT_EQ(fixture_text(charts / "my chart_.json"), text);  // stored unchanged

    const auto listed = app::list_user_charts(charts, builtins());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "my chart?");
    auto found = app::find_chart(charts, "my chart?", builtins());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Mine");
    // Ids match in full: leaving off the question mark finds nothing.
    EXPECT_FALSE(app::find_chart(charts, "my chart", builtins()));

    // The folders out and out/a do not exist yet, so the export has to create them.
    ASSERT_TRUE(
        app::export_chart_file(charts, "my chart?", dir / "out" / "a" / "mine.json", builtins()));
    EXPECT_EQ(fixture_text(dir / "out" / "a" / "mine.json"), text);
    // No file in the charts folder has this id; the exported text comes from the built-in lookup.
    ASSERT_TRUE(app::export_chart_file(charts, "spydercheckr-24", dir / "spyder.json", builtins()));
    EXPECT_EQ(fixture_text(dir / "spyder.json"), *builtins()("spydercheckr-24"));
    auto unknown = app::export_chart_file(charts, "never saved", dir / "x.json", builtins());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no chart named never saved");
    EXPECT_FALSE(fs::exists(dir / "x.json"));

    write_fixture(charts / "broken.json", "{ not json");
    // A file that does not parse has no id to match, yet asking for its stem reports the parse
    // error instead of "no chart named". The message starts with the destination path, not with
    // that of the broken file.
    auto broken = app::export_chart_file(charts, "broken", dir / "b.json", builtins());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with((dir / "b.json").string() + ": ")) << broken.error();
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
    // The text is checked before anything is written, so a failed export leaves no file at the
    // destination.
    EXPECT_FALSE(fs::exists(dir / "b.json"));
}

TEST(ChartFiles, BuiltInIdsAreReservedAndNeverShadowed) {
    const TempDir dir("charts-builtin");
    const fs::path charts = dir / "charts";
    auto refused =
        app::save_chart_file(charts, chart_text("colorchecker-classic", "Fake"), builtins());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "colorchecker-classic is a built-in chart: pick another name");
    // The refusal comes before the charts folder is created, so a rejected save leaves no trace on
    // disk.
    EXPECT_FALSE(fs::exists(charts));
    // A file placed by hand with a built-in id is neither listed nor found.
    write_fixture(charts / "fake.json", chart_text("colorchecker-classic", "Fake"));
    // The extension is matched with its case, so .JSON is passed over.
    write_fixture(charts / "upper.JSON", chart_text("upper", "Upper"));
    // Subfolders are not searched.
    write_fixture(charts / "sub" / "deep.json", chart_text("deep", "Deep"));
    // Swapping the opening brace for a bracket leaves a closing brace that does not match, so the
    // text is no longer JSON.
    write_fixture(charts / "bad.json", chart_text("bad", "Bad", 1).replace(0, 1, "["));
    // Two files share the id twin, and B is written first so that creation order cannot explain
    // the result. Both are listed; a lookup by id gives Twin A.
    write_fixture(charts / "b.json", chart_text("twin", "Twin B"));
    write_fixture(charts / "a.json", chart_text("twin", "Twin A"));
    // The alias takes two steps, from mine to the passport and from there to the classic chart.
    // The result has the classic chart's 2 patches, not the 1 that this file's own rows and cols
    // would give.
    write_fixture(charts / "alias.json",
                  R"({"id": "mine", "name": "Aliased", "rows": 1, "cols": 1, "source": "x",
                      "alias": "colorchecker-passport"})");
    std::vector<std::string> names;
    for (const auto& chart : app::list_user_charts(charts, builtins())) {
        names.push_back(chart.name);
    }
    // Sorted by name, with the fake, upper, deep and bad charts absent.
    EXPECT_EQ(names, (std::vector<std::string>{"Aliased", "Twin A", "Twin B"}));
    auto classic = app::find_chart(charts, "colorchecker-classic", builtins());
    ASSERT_TRUE(classic);
    EXPECT_EQ(classic->name, "Classic");
    auto twin = app::find_chart(charts, "twin", builtins());
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->name, "Twin A");
    auto aliased = app::find_chart(charts, "mine", builtins());
    ASSERT_TRUE(aliased);
    EXPECT_EQ(aliased->patches->size(), 2u);  // the classic grid through the passport alias
    // Ids are compared with their case, for built-in charts as well.
    EXPECT_FALSE(app::find_chart(charts, "COLORCHECKER-CLASSIC", builtins()));
    // A missing folder counts as having no user charts, not as an error.
    EXPECT_TRUE(app::list_user_charts(dir / "none", builtins()).empty());
}

TEST(ChartFiles, AnImportOfANonChartFileFailsAloneWhileTheOthersImport) {
    const TempDir dir("charts-import");
    const fs::path charts = dir / "charts";
    write_fixture(dir / "in" / "one.json", chart_text("one", "One"));
    // The byte 0xff cannot occur in UTF-8, so this file fails on its encoding before any JSON is
    // read.
    write_fixture(dir / "in" / "photo.jpg", "\xff\xd8\xff\xe0 not a chart");
    // Valid JSON without a chart's fields is reported with the same "does not parse" message as
    // broken text.
    write_fixture(dir / "in" / "notes.json", R"({"hello": "world"})");
    write_fixture(dir / "in" / "builtin.json", chart_text("spydercheckr-24", "Mine"));
    write_fixture(dir / "in" / "two.json", chart_text("two", "Two", 3));
    // The good files stand first and last, so Two is imported only if the loop carries on past the
    // four failures between them.
    const std::vector<fs::path> files = {dir / "in" / "one.json",     dir / "in" / "photo.jpg",
                                         dir / "in" / "notes.json",   dir / "in" / "builtin.json",
                                         dir / "in" / "missing.json", dir / "in" / "two.json"};
    const app::ImportFilesResult result = app::import_chart_files(charts, files, builtins());
    // Imported charts are reported by their names, not their ids or files. Failures are pairs of
    // file name and reason, in the order the files were given.
    EXPECT_EQ(result.imported, (std::vector<std::string>{"One", "Two"}));
    ASSERT_EQ(result.failed.size(), 4u);
    EXPECT_EQ(result.failed[0][0], "photo.jpg");
    EXPECT_EQ(result.failed[0][1], "stream did not contain valid UTF-8");
    EXPECT_EQ(result.failed[1][0], "notes.json");
    EXPECT_TRUE(result.failed[1][1].starts_with("chart file does not parse: "))
        << result.failed[1][1];
    // An import refuses a built-in id with the same message as a save.
    EXPECT_EQ(result.failed[2][1], "spydercheckr-24 is a built-in chart: pick another name");
    EXPECT_EQ(result.failed[3][0], "missing.json");
    // The folder holds just the two imported charts; none of the four failures left a file there.
    EXPECT_EQ(names_in(charts), (std::vector<std::string>{"one.json", "two.json"}));
}

}  // namespace
