// The depth tools' rasters through the dispatcher on real files and the mock models: histograms of
// flat rasters, the subject matte with the model that is installed and a memory refusal that
// drops the matting model taken out, surface normals as a 16-bit PNG, and the raster writer that
// never leaves a partial file under a key.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/model_status.h"
#include "base/fs.h"
#include "depth_commands_fixture.h"
#include "engine/memory.h"
#include "fake_shell.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/catalog.h"

namespace tervix::app::depth_rasters_test {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

using namespace depth_commands_testing;

TEST_F(DepthCommandsTest, HistogramsOfFlatRasters) {
    // A flat raster placed under the key of the graph: white is nearest (bin 0), black farthest,
    // and the middle of bin 32 in between.
    struct Case {
        float value;
        std::size_t bin;
    };
    const Case cases[] = {{1.0f, 0}, {0.0f, 63}, {1.0f - 32.5f / 64.0f, 32}};
    const fs::path file = base() / "smartmasks" / "90d59e7d9135fb5f.png";
    fs::create_directories(file.parent_path());
    for (const Case& c : cases) {
        const auto png = io::encode_png16_display(
            engine::RgbaImage::filled(8, 6, {c.value, c.value, c.value, 1.0f}));
        ASSERT_TRUE(png);
        ASSERT_TRUE(write_raster_file(file, *png));
        const Json bins = call_json("depth_histogram",
                                    test_support::ordered_json_from(
                                        R"({"graph": $graph, "imageId": "flower", "raw": true})",
                                        {{"graph", plain_graph()}}));
        ASSERT_EQ(bins.size(), 64u);
        for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(bins[i], i == c.bin ? 1.0 : 0.0) << c.value;
    }
    // A depth node that nothing feeds keeps the key of the defaults but brings its levels, which
    // the histogram passes through unless raw.
    Json levelled = plain_graph();
    levelled["nodes"].push_back(node("dm", "tervix.depth_map",
                                     test_support::ordered_json_from(R"({"depth_white": 0.25})")));
    const Json args = graph_args(levelled, "flower");
    const Json through = call_json("depth_histogram", args);
    ASSERT_EQ(through.size(), 64u);
    EXPECT_EQ(through[32], 0.0) << "the raster moved by the levels";
    Json raw = args;
    raw["raw"] = true;
    EXPECT_EQ(call_json("depth_histogram", raw)[32], 1.0);
}

TEST_F(DepthCommandsTest, TheSubjectMatteWithTheInstalledModel) {
    make_mock_store();
    remove_model("birefnet_dynamic");
    const Json args = graph_args(plain_graph(), "flower");
    const Json made = call_json("depth_subject", args);
    EXPECT_EQ(made, depth_answer("f89da42152a2af0b", "model"));
    EXPECT_EQ(png_bit_depth(raster(made["version"])), 8);
    const engine::RgbaImage matte = decoded(raster(made["version"]));
    EXPECT_EQ(std::max(matte.width, matte.height), 532u);
    EXPECT_EQ(call_json("depth_subject", args)["work"], "cached");
    // The model stays loaded for the next subject request.
    auto held = with_session(shell_.hooks(),
                             [](Session& session) { return session.matting_model != nullptr; });
    ASSERT_TRUE(held);
    EXPECT_TRUE(*held);
    // The depth view finds the matte made for a graph whose depth node reads the photograph.
    const Json fed = depth_graph(Json::object());
    auto graph = read_ui_graph(fed.dump());
    ASSERT_TRUE(graph);
    EXPECT_FALSE(load_subject_matte(shell_.hooks(), *graph, "flower", base()));
    const Json fed_matte = call_json("depth_subject", graph_args(fed, "flower"));
    EXPECT_NE(fed_matte["version"], made["version"]) << "the depth input enters the key";
    const auto shown = load_subject_matte(shell_.hooks(), *graph, "flower", base());
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)->width, matte.width);
    remove_model("birefnet_lite");
    EXPECT_EQ(call("depth_subject", args), "ERR model not installed");
}

TEST_F(DepthCommandsTest, AMemoryRefusalDropsTheMattingModelTakenOut) {
    make_mock_store();
    const Json args = graph_args(plain_graph(), "flower");
    const Json made = call_json("depth_subject", args);
    ASSERT_EQ(made["work"], "model");
    fs::remove(raster(made["version"]));
    const auto held = [&] {
        auto found = with_session(
            shell_.hooks(), [](Session& session) { return session.matting_model != nullptr; });
        return found && *found;
    };
    ASSERT_TRUE(held());
    const vision::ModelSource* model = vision::find_model_source("birefnet_dynamic");
    ASSERT_NE(model, nullptr);
    auto graph = read_ui_graph(plain_graph().dump());
    ASSERT_TRUE(graph);
    {
        // A budget too small for the model's working buffers, on this thread only; the preview
        // comes from the session's cache.
        engine::replace_budget_override(engine::MemoryBudget::create(1 << 20));
        const auto refused =
            depth_subject_blocking(shell_.hooks(), *graph, "flower", base(), *model);
        engine::replace_budget_override(nullptr);
        ASSERT_FALSE(refused);
        EXPECT_NE(
            refused.error().find("Not enough memory for subject matte model and working buffers"),
            std::string::npos)
            << refused.error();
    }
    EXPECT_FALSE(held()) << "the model taken out is not put back";
    EXPECT_FALSE(fs::exists(raster(made["version"])));
    EXPECT_EQ(call_json("depth_subject", args), made) << "opened again, and the same matte";
    EXPECT_TRUE(held());
}

TEST_F(DepthCommandsTest, ASubjectMatteIsFinishedWhileTheModelLockIsStillHeld) {
    make_mock_store();
    const vision::ModelSource* model = vision::find_model_source("birefnet_dynamic");
    ASSERT_NE(model, nullptr);
    const vision::HwcRgbImage pixels{std::vector<float>(64 * 48 * 3, 128.0f), 64, 48};
    // Another thread tries the lock while the matte is being finished.
    const auto free_elsewhere = [] {
        return std::async(std::launch::async,
                          [] {
                              const bool got = vision_model_lock().try_lock();
                              if (got) vision_model_lock().unlock();
                              return got;
                          })
            .get();
    };
    std::optional<bool> free_while_finishing;
    auto matte = session_matte(
        shell_.hooks(), base(), *model, pixels,
        [](bool) { return reserve_bytes(std::uint64_t{1} << 20, "subject matte check"); },
        AfterFailedRun::PutBack,
        [&](const std::vector<float>& values) -> std::expected<void, std::string> {
            EXPECT_EQ(values.size(), 64u * 48u);
            free_while_finishing = free_elsewhere();
            return {};
        });
    ASSERT_TRUE(matte) << matte.error();
    ASSERT_TRUE(free_while_finishing.has_value());
    EXPECT_FALSE(*free_while_finishing);
    EXPECT_TRUE(free_elsewhere()) << "the lock is let go once the matte is finished";
    // A finish that fails answers its own text.
    auto refused = session_matte(
        shell_.hooks(), base(), *model, pixels,
        [](bool) { return reserve_bytes(std::uint64_t{1} << 20, "subject matte check"); },
        AfterFailedRun::PutBack,
        [](const std::vector<float>&) -> std::expected<void, std::string> {
            return std::unexpected(std::string("subject matte persist failed: disk full"));
        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "subject matte persist failed: disk full");
}

TEST_F(DepthCommandsTest, SurfaceNormalsAsA16BitPng) {
    make_mock_store();
    const Json args = graph_args(plain_graph(), "flower");
    const Json made = call_json("surface_normals", args);
    EXPECT_EQ(made["work"], "model");
    EXPECT_EQ(png_bit_depth(raster(made["version"])), 16);
    const engine::RgbaImage normals = decoded(raster(made["version"]));
    ASSERT_GT(normals.width, 0u);
    EXPECT_EQ(normals.pixel(0, 0)[3], 1.0f);
    // The graph's operations do not enter the key.
    Json graded = plain_graph();
    graded["nodes"].push_back(
        node("ex", "tervix.exposure", test_support::ordered_json_from(R"({"exposure": 1.0})")));
    graded["connections"] = Json::array({link("src", "ex"), link("ex", "out")});
    EXPECT_EQ(call_json("surface_normals", graph_args(graded, "flower")),
              depth_answer(made["version"], "cached"));
    // A damaged file under the key is made again.
    std::ofstream(raster(made["version"]), std::ios::trunc).flush();
    EXPECT_EQ(call_json("surface_normals", args)["work"], "model");
    EXPECT_EQ(png_bit_depth(raster(made["version"])), 16);
    remove_model("moge_2_vits_normal");
    fs::remove(raster(made["version"]));
    EXPECT_EQ(call("surface_normals", args), "ERR model not installed");
}

TEST(RasterFiles, AWriteReplacesTheFileWholeAndLeavesNoTemporary) {
    const test_support::TempDir dir("raster-files");
    const fs::path file = dir / "smartmasks" / "0000000000000001.png";
    const std::vector<std::uint8_t> first(1000, 7);
    const std::vector<std::uint8_t> second(10, 9);
    ASSERT_TRUE(write_raster_file(file, first));
    ASSERT_TRUE(write_raster_file(file, second));
    EXPECT_EQ(base::read_file(file).value_or(""), std::string(10, '\x09'));
    std::size_t names = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        (void)entry;
        ++names;
    }
    EXPECT_EQ(names, 1u);
    // A folder under the key's name: the failure names it, nothing is left beside it.
    const fs::path taken = dir / "smartmasks" / "0000000000000002.png";
    fs::create_directories(taken / "inside");
    EXPECT_FALSE(write_raster_file(taken, first));
    names = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        (void)entry;
        ++names;
    }
    EXPECT_EQ(names, 2u);
}

}  // namespace
}  // namespace tervix::app::depth_rasters_test
