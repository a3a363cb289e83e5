// tervix-dev warp plan|invert, run as a program on warp node parameter files at 6000 x 4000.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

using Outcome = tervix::test_support::ShellOutcome;

class WarpCommand : public ::testing::Test {
protected:
    std::string write(const std::string& params) {
        // The counter gives each call its own file, so parameter sets written while a case table
        // is being built do not overwrite each other.
        const auto path = dir_.path() / ("params" + std::to_string(++files_) + ".json");
        std::ofstream(path) << params;
        return path.string();
    }
    static Outcome run(const std::string& args) {
        // The program path is quoted here, but file paths inside args must bring their own quotes.
        // Error output is merged in, so a failed check can print it.
        return tervix::test_support::run_shell(std::string("'") + TERVIX_DEV + "' warp " + args +
                                               " 2>&1");
    }
    static nlohmann::json line(const Outcome& o) {
        // Shows the program's output before the parse, which throws if that output is not pure
        // JSON.
        EXPECT_EQ(o.code, 0) << o.output;
        return nlohmann::json::parse(o.output);
    }

    tervix::test_support::TempDir dir_{"tervix-warp-command"};
    int files_ = 0;
};

TEST_F(WarpCommand, PlanReportsFoldsOnlyWhereTheFieldFolds) {
    struct Case {
        std::string params;
        bool folds;
    };
    // A 2 x 2 mesh has 3 x 3 nodes, stored as x and y offsets row by row, so the ninth number is
    // the centre's x. Moving it by 0.6 takes it from 0.5 to 1.1, past the right edge node at 1.0,
    // and the field folds.
    const Case cases[] = {
        // A soft bulge.
        {R"({"shapes":"[{\"cx\":0.5,\"cy\":0.5,\"radius\":0.25,\"scale\":1.3,\"feather\":1}]"})",
         false},
        // A 2 x 2 mesh whose centre point moves 0.6 to the right.
        {R"({"cols":2,"rows":2,"mesh":"[0,0,0,0,0,0,0,0,0.6,0,0,0,0,0,0,0,0,0]"})", true},
    };
    for (const Case& c : cases) {
        const nlohmann::json out = line(run("plan '" + write(c.params) + "' 6000 4000"));
        EXPECT_EQ(out["fold_rects"].empty(), !c.folds) << c.params;
        EXPECT_EQ(out["fold_cells"].get<int>() > 0, c.folds);
        // 751 x 501 nodes fit one every 8 pixels with both edges counted: 6000 / 8 + 1 and 4000 /
        // 8 + 1.
        EXPECT_EQ(out["coarse_cols"], 751);
        EXPECT_EQ(out["coarse_rows"], 501);
        EXPECT_EQ(out["coarse_nodes"], 751 * 501);
        EXPECT_EQ(out["regions"].size(), 1u);
        // Runs zero times for the bulge, whose list is empty. Rectangles are in pixels and must
        // stay inside the image.
        for (const auto& r : out["fold_rects"]) {
            EXPECT_GE(r[0].get<double>(), 0.0);
            EXPECT_LE(r[2].get<double>(), 6000.0);
            EXPECT_LE(r[3].get<double>(), 4000.0);
        }
        EXPECT_TRUE(out.contains("build_ms"));
    }
}

TEST_F(WarpCommand, InvertOfAUniformShiftMovesEveryTarget600PixelsLeft) {
    // All four corners of the single cell move by 0.1 of the width, 0.1 * 6000 = 600 pixels, so
    // target 3000 2000 comes from source 2400 2000.
    const std::string params = write(R"({"cols":1,"rows":1,"mesh":"[0.1,0,0.1,0,0.1,0,0.1,0]"})");
    // Includes a fractional target and one outside the image. Sources are not clamped either: 0 0
    // gives -600 0.
    for (const char* at : {"0 0", "3000 2000", "5999 3999", "1234.5 17", "-10 4500"}) {
        const nlohmann::json out = line(run("invert '" + params + "' 6000 4000 " + at));
        const double tx = out["target"][0], ty = out["target"][1];
        EXPECT_NEAR(out["source"][0].get<double>(), tx - 600.0, 0.025) << at;
        EXPECT_NEAR(out["source"][1].get<double>(), ty, 0.025) << at;
        EXPECT_LE(out["residual"].get<double>(), 4e-6);
        EXPECT_EQ(out["solver"], "refine");
    }
}

TEST_F(WarpCommand, BadArgumentsAndFilesAreRefused) {
    const std::string good = write(R"({"cols":2})");
    struct Case {
        std::string args;
        int code;
    };
    // Exit code 2 is for bad arguments, 1 for a parameter file that is absent, cut short or not an
    // object. The last case runs the same good file with valid sizes, so the refusals above it
    // come from the arguments.
    const Case cases[] = {
        {"plan", 2},
        {"plan '" + good + "' 0 10", 2},
        {"plan '" + good + "' 70000 10", 2},
        {"plan '" + good + "' 60000 60000", 2},
        {"plan '" + good + "' 10 x", 2},
        {"invert '" + good + "' 10 10 1 nan", 2},
        {"invert '" + good + "' 10 10 1", 2},
        {"plan '" + (dir_.path() / "none.json").string() + "' 10 10", 1},
        {"plan '" + write("{\"cols\":") + "' 10 10", 1},
        {"plan '" + write("[1,2]") + "' 10 10", 1},
        {"plan '" + good + "' 10 10", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.args).code, c.code) << c.args;
}

}  // namespace
