// tervix-dev preset and docs, run as a program on real folders: the checks a person runs from the
// shell give the same answers as the C++ steps.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::test_support::TempDir;
using tervix::test_support::write_fixture;

// The exit code starts at -1, which the checks here never expect, so an unfilled result cannot
// pass for a success.
struct Outcome {
    int code = -1;
    json answer;
};

// Single quotes make the shell take the path literally, spaces included. The path must not contain
// a single quote itself.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The arguments go to the shell as they are, so callers quote their own paths. Error output is
// dropped to keep the JSON on standard output clean, and parsing runs with exceptions off: output
// that is not JSON gives a discarded value, which then fails the comparison.
Outcome run_dev(const std::string& args) {
    auto run = tervix::test_support::run_shell(std::string("'") + TERVIX_DEV + "' " + args +
                                               " 2>/dev/null");
    return {run.code, json::parse(run.output, nullptr, false)};
}

TEST(PresetTool, ListsBuiltInsThenTheFolderAndSavesReadsImportsAndTrashes) {
    const TempDir dir("preset-tool");
    const fs::path presets = dir / "presets";
    const Outcome builtins = run_dev("preset list");
    ASSERT_EQ(builtins.code, 0);
    ASSERT_EQ(builtins.answer.size(), 25u);
    // A built-in's path is its index as text, the same value that "preset read" takes in the loop
    // below.
    EXPECT_EQ(builtins.answer[0],
              json({{"category", "Nature"}, {"name", "Meadow"}, {"path", "0"}, {"builtin", true}}));
    for (int i = 0; i < 25; ++i) {
        const Outcome read = run_dev("preset read " + std::to_string(i));
        ASSERT_EQ(read.code, 0) << i;
        EXPECT_EQ(read.answer["schema"], 1);
    }

    write_fixture(dir / "one.json",
                  R"({"name": "Warm", "nodes": [{"id": "o", "type": "tervix.output"}]})");
    // The extra member "x" tells the two documents apart. Reading 2 back after both saves proves
    // that the second replaced the first.
    write_fixture(dir / "two.json",
                  R"({"name": "Warm", "nodes": [{"id": "o", "type": "tervix.output"}], "x": 2})");
    ASSERT_EQ(
        run_dev("preset save " + quoted(presets) + " Looks Mine " + quoted(dir / "one.json")).code,
        0);
    const Outcome saved =
        run_dev("preset save " + quoted(presets) + " Looks Mine " + quoted(dir / "two.json"));
    ASSERT_EQ(saved.code, 0);
    const fs::path file = presets / "Looks" / "Mine.tervixpreset";
    EXPECT_EQ(saved.answer, file.string());
    const Outcome again = run_dev("preset read " + quoted(file) + " --dir " + quoted(presets));
    ASSERT_EQ(again.code, 0);
    EXPECT_EQ(again.answer["x"], 2);

    const Outcome imported = run_dev("preset import " + quoted(presets) + " " +
                                     quoted(dir / "one.json") + " " + quoted(dir / "two.json"));
    ASSERT_EQ(imported.code, 0);
    EXPECT_EQ(imported.answer["imported"], json({"Warm", "Warm"}));
    EXPECT_TRUE(fs::exists(presets / "Imported" / "Warm 2.tervixpreset"));
    const Outcome listed = run_dev("preset list --dir " + quoted(presets));
    // The 25 built-ins come first, then three files: two named Warm under Imported and Mine under
    // Looks. Imported sorts before Looks, so index 25 is the first import and index 27 is Mine.
    ASSERT_EQ(listed.answer.size(), 28u);
    EXPECT_EQ(listed.answer[25]["category"], "Imported");
    EXPECT_EQ(listed.answer[25]["builtin"], false);
    EXPECT_EQ(listed.answer[27]["path"], file.string());

    // The file exists, but the ".." step leads out of the presets folder. The refusal arrives as
    // JSON on standard output together with exit code 1.
    const Outcome outside =
        run_dev("preset trash " + quoted(presets) + " " + quoted(presets / ".." / "one.json"));
    EXPECT_EQ(outside.code, 1);
    EXPECT_EQ(outside.answer, json({{"error", "not a preset file"}}));
    EXPECT_TRUE(fs::exists(dir / "one.json"));
    EXPECT_EQ(run_dev("preset trash " + quoted(presets) + " " + quoted(file)).code, 0);
    EXPECT_TRUE(fs::exists(presets / ".trash" / "Mine.tervixpreset"));
}

TEST(DocsTool, ListsPagesAndChecksPagePaths) {
    const TempDir dir("docs-tool");
    write_fixture(dir / "a.md", "# Alpha\n");
    write_fixture(dir / "sub" / "b.md", "text\n");
    write_fixture(dir / "notes.txt", "x");
    const Outcome listed = run_dev("docs list " + quoted(dir.path()));
    ASSERT_EQ(listed.code, 0);
    // A page's title is its heading text; a page without one falls back to its relative path. The
    // .txt file is not listed.
    EXPECT_EQ(listed.answer, json::parse(R"([{"file":"a.md","title":"Alpha"},)"
                                         R"({"file":"sub/b.md","title":"sub/b.md"}])"));
    // Only the plain relative path passes. The others try a climb, a backslash, an absolute path,
    // an empty part and a "." step. The single quotes keep the shell from consuming the backslash.
    const Outcome checked = run_dev("docs check guide/a.md ../a.md 'a\\b.md' /a.md a//b.md ./a.md");
    EXPECT_EQ(checked.answer, json({true, false, false, false, false, false}));
}

}  // namespace
