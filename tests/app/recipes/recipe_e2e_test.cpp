// The recipe commands through tools/tervix-ipc against the real program with a fresh home: an
// empty list, an import answered by the page's dialog, the listing, paths from outside refused,
// two saves of one name and a trash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Reads in binary so the import can be compared byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs tervix-ipc on the script; one JSON value per output line.
std::vector<Json> run_script(const fs::path& folder, const fs::path& home,
                             const std::string& script) {
    // The unnamed stream is closed at the end of this statement, so the whole script is on disk
    // before the program starts.
    std::ofstream(folder / "script.txt") << script;
    // Standard error is thrown away because each captured line is parsed as JSON; a log line among
    // them would make the parse throw.
    const std::string command = std::string("'") + TERVIX_IPC + "' --exe '" + TERVIX_EXE +
                                "' --home '" + home.string() + "' '" +
                                (folder / "script.txt").string() + "' 2>/dev/null";
    auto ran = tervix::test_support::run_shell(command);
    std::vector<Json> lines;
    std::istringstream in(ran.output);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

TEST(RecipeFolder, TheCommandsThroughTheProgram) {
    const tervix::test_support::TempDir dir("recipe-e2e");
    const fs::path home = dir / "home";
    const fs::path recipes = home / "data" / "com.zorvane.tervix" / "recipes";
    const fs::path fixture =
        fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "app" / "recipes" / "glow.tervixrecipe";
    const Json doc = {{"name", "Glow"},
                      {"output", "blur"},
                      {"nodes", Json::array({{{"id", "blur"}, {"type", "tervix.blur"}}})}};
    // dump() without an indent gives a single line, which the script needs, as it holds one
    // command per line.
    const std::string save =
        "call recipe_save " + Json{{"category", "Personal"}, {"doc", doc}}.dump();
    // The import is sent, not called, so that the next line can answer the dialog it is waiting
    // on. Send, dialog and wait together give one output line, the import's answer.
    const std::string script =
        "call recipe_list\n"
        "send recipe_import\n"
        "dialog " +
        fixture.string() +
        "\n"
        "wait 1\n"
        "call recipe_list\n"
        "call recipe_rename {\"path\":\"/etc/passwd\",\"name\":\"x\"}\n"
        "call recipe_rename {\"path\":\"../x.tervixrecipe\",\"name\":\"x\"}\n" +
        save + "\n" + save + "\n" + "call recipe_trash " +
        Json{{"path", (recipes / "Personal" / "Glow 2.tervixrecipe").string()}}.dump() + "\n" +
        "call recipe_list\n";
    const auto lines = run_script(dir.path(), home, script);
    // Nine answered commands and the final exit code make ten lines. The check must stop the test,
    // since the lines are indexed below without a bounds check.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0]["result"], Json::array());

    // The target comes from the recipe's contents, not from the picked name: glow.tervixrecipe
    // lands as Portrait/Glow.
    const fs::path imported = recipes / "Portrait" / "Glow.tervixrecipe";
    EXPECT_EQ(lines[1]["result"]["imported"], Json::array({imported.string()}));
    EXPECT_EQ(lines[1]["result"]["failed"], Json::array());
    EXPECT_EQ(read_file(imported), read_file(fixture));
    ASSERT_EQ(lines[2]["result"].size(), 1u);
    EXPECT_EQ(lines[2]["result"][0]["category"], "Portrait");
    EXPECT_EQ(lines[2]["result"][0]["parsed"]["doc"]["name"], "Glow");

    EXPECT_EQ(lines[3]["error"], "not a recipe file");
    EXPECT_EQ(lines[4]["error"], "not a recipe file");
    // The same save runs twice; the first takes Glow, the second finds it taken and gets `Glow 2`.
    EXPECT_EQ(lines[5]["result"], (recipes / "Personal" / "Glow.tervixrecipe").string());
    EXPECT_EQ(lines[6]["result"], (recipes / "Personal" / "Glow 2.tervixrecipe").string());
    EXPECT_EQ(lines[7]["result"],
              (recipes / ".trash" / "Personal" / "Glow 2.tervixrecipe").string());
    std::vector<std::string> listed;
    // The trashed `Glow 2` is gone from the listing, and Personal sorts before Portrait although
    // the import came first.
    for (const Json& entry : lines[8]["result"]) listed.push_back(entry["path"]);
    EXPECT_EQ(listed,
              (std::vector<std::string>{(recipes / "Personal" / "Glow.tervixrecipe").string(),
                                        imported.string()}));
    EXPECT_EQ(lines[9]["exit_code"], 0);
}

}  // namespace
