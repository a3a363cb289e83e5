// tervix-dev recipe read|write, run as a program: a hand-edited recipe checked from the shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;

struct Outcome {
    int code = -1;
    std::string out;  // standard output and standard error
};

Outcome run_dev(const std::string& args) {
    auto run =
        tervix::test_support::run_shell(std::string("'") + TERVIX_DEV + "' " + args + " 2>&1");
    return {run.code, std::move(run.output)};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const fs::path kFixtures = fs::path(TERVIX_TESTDATA_DIR) / "app" / "recipes";

TEST(RecipeRead, TheToolPrintsTheDocumentOrTheLineOfTheFault) {
    const TempDir dir("recipe-tool-read");
    const Outcome read =
        run_dev("recipe read '" + (kFixtures / "glow.tervixrecipe").string() + "'");
    EXPECT_EQ(read.code, 0) << read.out;
    EXPECT_TRUE(read.out.starts_with(R"({"category":"Portrait","controls":[)")) << read.out;

    const Outcome lines =
        run_dev("recipe read '" + (kFixtures / "glow.tervixrecipe").string() + "' --lines");
    EXPECT_EQ(lines.code, 0);
    EXPECT_NE(lines.out.find(R"("nodes.blur.params.radius":17)"), std::string::npos) << lines.out;

    const fs::path bad = dir / "bad.tervixrecipe";
    std::ofstream(bad) << "tervix_recipe: 1\nname: G\nnodes:\n  blur:\n    type: t\n"
                          "    params:\n      radius: .inf\noutput: blur\n";
    const Outcome refused = run_dev("recipe read '" + bad.string() + "'");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "line 7: radius must be a finite number, not infinity or NaN\n");
}

TEST(RecipeWrite, TheToolWritesWhatTheToolRead) {
    const TempDir dir("recipe-tool-write");
    const fs::path doc = dir / "glow.json";
    const Outcome read =
        run_dev("recipe read '" + (kFixtures / "glow.tervixrecipe").string() + "'");
    ASSERT_EQ(read.code, 0);
    std::ofstream(doc) << read.out;
    const Outcome written = run_dev("recipe write '" + doc.string() + "'");
    EXPECT_EQ(written.code, 0);
    EXPECT_EQ(written.out, read_file(kFixtures / "glow.layout"));

    std::ofstream(dir / "empty.json") << R"({"name":"G","output":"b","nodes":[]})";
    const Outcome refused = run_dev("recipe write '" + (dir / "empty.json").string() + "'");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(
        refused.out,
        "Tervix wrote a recipe it cannot read back (line 10: nodes should list each node by a "
        "short name, then its fields); nothing was saved\n");
}

}  // namespace
