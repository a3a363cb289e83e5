// The recipe chain of a baked matte, walked over real recipe and raster files, and the bands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/fullmatte/chain.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/full_matte_files.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Builds a step with no regions and no strokes, so a test spells out just what matters to it. The
// id is left alone: a recipe gets it from the file it is written to, and the band tests set it by
// hand.
MatteStep step(std::string parent, std::string regions = "[]", std::string strokes = "[]",
               std::uint32_t reach = 50, std::uint32_t contrast = 25) {
    MatteStep s;
    s.parent = std::move(parent);
    s.regions = std::move(regions);
    s.strokes = std::move(strokes);
    s.reach = reach;
    s.contrast = contrast;
    return s;
}

void write_recipe(const fs::path& vision, std::uint64_t id, const MatteStep& s) {
    // A failure here returns from this helper and not from the calling test, which goes on but is
    // marked as failed.
    ASSERT_TRUE(write_matte_recipe(vision, id, s));
}

// Writes any text past the recipe writer, which the tests need for cut-off recipes and for
// rasters. Those hold just "png", so it is their presence that counts in these tests.
void write_raw(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(MatteParent, HexWithinSixtyFourBits) {
    // A plus sign is accepted and a minus is not, nor a 0x prefix or a space. Sixteen f are the
    // largest value; a 1 with sixteen zeros has one digit too many and does not fit.
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"1f", 0x1f},
        {"+1f", 0x1f},
        {"00000000000000001F", 0x1f},  // leading zeros are not significant
        {"ffffffffffffffff", 0xffffffffffffffffull},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"0x1f", std::nullopt},
        {"1 f", std::nullopt},
        {"10000000000000000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_matte_id(c.text), c.value) << c.text;
}

TEST(MatteChainWalk, TwoEditsOnAFirstBakedMatte) {
    TempDir vision("tervix-chain");
    // Written with the later edit first: the order of the steps comes from the parents and not
    // from the files.
    write_recipe(vision.path(), 0x3, step("2", "[]", "[]", 40));
    write_recipe(vision.path(), 0x2, step("+1", "[1]"));
    auto chain = read_matte_recipe_chain(vision.path(), 0x3);
    ASSERT_TRUE(chain);
    // The walk goes from 3 to its parent 2 and on to 1, which has no recipe and so is the base.
    // The steps are then listed the other way round, oldest first, ready to be applied to the
    // base.
    EXPECT_EQ(chain->base_id, 0x1u);
    ASSERT_EQ(chain->steps.size(), 2u);
    EXPECT_EQ(chain->steps[0].id, 0x2u);
    EXPECT_EQ(chain->steps[0].regions, "[1]");
    EXPECT_EQ(chain->steps[1].id, 0x3u);
    EXPECT_EQ(chain->steps[1].reach, 40u);
}

TEST(MatteChainWalk, ChainsThatCannotBeFollowed) {
    TempDir vision("tervix-chain");
    const fs::path v = vision.path();
    // No recipe for the selected matte.
    EXPECT_FALSE(read_matte_recipe_chain(v, 0x9));
    // A circle.
    write_recipe(v, 0xa, step("b"));
    // a leads to b and b back to a, so a walk without a stop would never reach a base.
    write_recipe(v, 0xb, step("a"));
    EXPECT_FALSE(read_matte_recipe_chain(v, 0xa));
    // A parent that does not read.
    write_recipe(v, 0xc, step("0x1f"));
    EXPECT_FALSE(read_matte_recipe_chain(v, 0xc));
    write_recipe(v, 0xd, step(""));
    EXPECT_FALSE(read_matte_recipe_chain(v, 0xd));
    // Longer than 512 steps.
    for (std::uint64_t id = 1000; id < 1000 + 520; ++id) {
        // Sixteen hex digits for 64 bits and the closing NUL.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(id + 1));
        write_recipe(v, id, step(hex));
    }
    // The ids 1000 to 1519 have recipes, each with the next id as parent, so 1520 is the base.
    // From 1000 that makes 520 steps; the start below, 1000 + 520 - 512 = 1008, has exactly 512.
    EXPECT_FALSE(read_matte_recipe_chain(v, 1000));
    // 512 steps on a base without a recipe still read.
    EXPECT_TRUE(read_matte_recipe_chain(v, 1000 + 520 - 512));
}

TEST(MatteChainWalk, StopsAtARasterOrAnUnreadableRecipe) {
    TempDir vision("tervix-chain");
    const fs::path v = vision.path();
    // A chain from 30 over 20 and 10 to 5. Without a raster it would have three steps, so the
    // single step found below shows where the walk stopped.
    write_recipe(v, 0x30, step("20"));
    write_recipe(v, 0x20, step("10"));
    write_recipe(v, 0x10, step("5"));
    // An ancestor with a full-resolution raster is the base even though it has a recipe.
    write_raw(full_matte_raster_path(v, 0x20), "png");
    auto chain = read_matte_recipe_chain(v, 0x30);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->base_id, 0x20u);
    ASSERT_EQ(chain->steps.size(), 1u);
    // The selected matte's own raster does not stop the walk.
    write_raw(full_matte_raster_path(v, 0x30), "png");
    EXPECT_EQ(read_matte_recipe_chain(v, 0x30)->steps.size(), 1u);
    // A recipe that is not a step (or a shortened one) is the base.
    write_raw(matte_recipe_path(v, 0x41), "{\"parent\":\"40\",\"regions\":\"[]\",\"str");
    write_recipe(v, 0x42, step("41"));
    chain = read_matte_recipe_chain(v, 0x42);
    ASSERT_TRUE(chain);
    // The cut-off recipe does not make the chain fail: 41 is taken as the base, as if it had none.
    EXPECT_EQ(chain->base_id, 0x41u);
    EXPECT_EQ(chain->steps.size(), 1u);
    // A folder in a recipe's place reads as no recipe.
    fs::create_directories(matte_recipe_path(v, 0x51));
    write_recipe(v, 0x52, step("51"));
    EXPECT_EQ(read_matte_recipe_chain(v, 0x52)->base_id, 0x51u);
}

TEST(MatteBands, StrokeStepsJoinTheBandBefore) {
    // Three strokes at different points, so they stay distinct when they are gathered into bands.
    const std::string a = R"([{"points":[[0.1,0.1]],"radius":0.01,"mode":"matte"}])";
    const std::string b = R"([{"points":[[0.2,0.2]],"radius":0.01,"mode":"matte"}])";
    const std::string c = R"([{"points":[[0.3,0.3]],"radius":0.01,"mode":"matte"}])";
    // The second step has no regions, the spaces around "[]" notwithstanding, and the same reach
    // as the first. The third has none either but a reach of 70 instead of 50.
    std::vector<MatteStep> steps = {step("", "[{\"r\":1}]", a), step("", " [] ", b),
                                    step("", "", c, 70)};
    for (std::uint64_t i = 0; i < steps.size(); ++i) steps[i].id = i + 1;
    auto bands = group_matte_bands(steps);
    ASSERT_TRUE(bands) << bands.error();
    // Step 2 adds its stroke to the band of step 1. Step 3 cannot, since a band has one reach, and
    // so it opens a second that does not come from regions.
    ASSERT_EQ(bands->size(), 2u);
    const MatteBand& first = (*bands)[0];
    EXPECT_EQ(first.regions, "[{\"r\":1}]");
    EXPECT_EQ(first.strokes.size(), 2u);
    EXPECT_EQ(first.step_ids, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(first.from_regions);
    EXPECT_FALSE(first.no_strokes);
    const MatteBand& second = (*bands)[1];
    EXPECT_EQ(second.step_ids, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(second.reach, 70u);
    EXPECT_FALSE(second.from_regions);
    EXPECT_EQ(second.strokes.size(), 1u);
}

TEST(MatteBands, AStrokeStepAfterAStrokelessBandOpensItsOwn) {
    const std::string a = R"([{"points":[[0.1,0.1]],"radius":0.01,"mode":"matte"}])";
    // Both have the same reach and contrast, so the missing strokes of the first are what keeps
    // the second from joining it.
    std::vector<MatteStep> steps = {step("", "[1]", "[]"), step("", "[]", a)};
    auto bands = group_matte_bands(steps);
    ASSERT_TRUE(bands);
    ASSERT_EQ(bands->size(), 2u);
    EXPECT_TRUE((*bands)[0].no_strokes);
    EXPECT_FALSE((*bands)[1].no_strokes);
    EXPECT_FALSE((*bands)[1].from_regions);
    // A step's bad strokes end the grouping.
    steps.push_back(step("", "[]", "{}"));
    // One step that does not read makes the whole result an error; the two good bands before it
    // are not returned.
    auto bad = group_matte_bands(steps);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("bad strokes: "));
    // No steps give an empty list and not an error.
    EXPECT_TRUE(group_matte_bands({})->empty());
}

}  // namespace
}  // namespace tervix::app
