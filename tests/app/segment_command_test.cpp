// tervix-dev segment IN X Y [--cells C], run as a program on a photograph.
#include <gtest/gtest.h>

#include <string>

#include "support/nlohmann.h"
#include "support/run_shell.h"

namespace {

using Outcome = tervix::test_support::ShellOutcome;

Outcome run(const std::string& args) {
    return tervix::test_support::run_shell(std::string("'") + TERVIX_DEV + "' segment " + args +
                                           " 2>&1");
}

const std::string kPhoto =
    std::string(TERVIX_TEST_DATA) + "/photos/flower_small.q85_444_non_interleaved.jpg";

TEST(SegmentCommand, PrintsTheLabelsAndTheGridOfTheClickedRegion) {
    const Outcome o = run("'" + kPhoto + "' 0.5 0.5 --cells 40");
    ASSERT_EQ(o.code, 0) << o.output;
    const nlohmann::json out = nlohmann::json::parse(o.output);
    EXPECT_LE(std::max(out["width"].get<int>(), out["height"].get<int>()), 320);
    EXPECT_GT(out["labels"].get<int>(), 1);
    EXPECT_EQ(out["cells"], 40);
    const auto grid = out["grid"].get<std::vector<int>>();
    ASSERT_EQ(grid.size(), 1600u);
    EXPECT_GT(grid[20 * 40 + 20], 0);  // the clicked cell holds the clicked region
    // The grid size is held to 32..512.
    const nlohmann::json small =
        nlohmann::json::parse(run("'" + kPhoto + "' 0 0 --cells 2").output);
    EXPECT_EQ(small["cells"], 32);
}

TEST(SegmentCommand, BadArgumentsAndFiles) {
    EXPECT_EQ(run("").code, 2);
    EXPECT_EQ(run("'" + kPhoto + "' x 0.5").code, 2);
    EXPECT_EQ(run("'" + kPhoto + "' 0.5 0.5 --grid 9").code, 2);
    EXPECT_EQ(run("/nonexistent.png 0.5 0.5").code, 1);
}

}  // namespace
