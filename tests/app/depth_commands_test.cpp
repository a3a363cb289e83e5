// The depth tools through the dispatcher on real files and the mock models: depth maps made by
// the model, found again, refined from the stored unrefined depth and forgotten; an OpenEXR
// render's own depth pass standing in for the model; the depth under a point and the histogram.
// The subject matte, surface normals and the raster writer: depth_rasters_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/vision/depth_commands.h"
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

namespace tervix::app::depth_commands_test {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

using namespace depth_commands_testing;

TEST_F(DepthCommandsTest, KeysAreTheFnvOfTheirTexts) {
    // "depth|flower|depth_anything_v2_small|16": the defaults carry no settings suffix.
    EXPECT_EQ(raster_key_hex(depth_cache_key("flower", DepthMapSettings{}, std::nullopt)),
              "90d59e7d9135fb5f");
    DepthMapSettings da3;
    da3.depth_anything_3 = true;
    da3.size = 504;
    // "depth|flower|depth_anything_3_mono_large|16|e0f0n0x0s504".
    EXPECT_EQ(raster_key_hex(depth_cache_key("flower", da3, std::nullopt)), "866378f1dd40d881");
    DepthMapSettings refined;
    refined.edges = 20;
    refined.near_clip = 5;
    refined.size = 700;
    // "depth|flower|depth_anything_v2_small|16|e20f0n5x0s700".
    EXPECT_EQ(raster_key_hex(depth_cache_key("flower", refined, std::nullopt)), "323840616488161f");
    // "depthsubject|flower|birefnet_lite".
    EXPECT_EQ(raster_key_hex(depth_subject_key("flower", std::nullopt, "birefnet_lite")),
              "f89da42152a2af0b");
    EXPECT_EQ(depth_stamp_name("flower", 0xab), "flower|00000000000000ab");
}

TEST_F(DepthCommandsTest, ModelThenCachedThenRefineThenForgotten) {
    make_mock_store();
    // Without a depth node: the first model's defaults, its key pinned above.
    const Json first = depth_map(plain_graph());
    EXPECT_EQ(first, depth_answer("90d59e7d9135fb5f", "model"));
    ASSERT_TRUE(fs::exists(raster(first["version"])));
    EXPECT_EQ(png_bit_depth(raster(first["version"])), 16);
    const engine::RgbaImage map = decoded(raster(first["version"]));
    EXPECT_EQ(std::max(map.width, map.height), 532u) << "the preview's size: the photograph fits";
    EXPECT_EQ(depth_map(plain_graph()), depth_answer("90d59e7d9135fb5f", "cached"));

    // A depth node fed by the photograph: its input's identity enters the key.
    const Json fed = depth_map(depth_graph(Json::object()));
    EXPECT_EQ(fed["work"], "model");
    EXPECT_NE(fed["version"], first["version"]);
    // Only a refinement changes: the stored unrefined depth is refined, the model does not run.
    const Json edged = depth_map(depth_graph(R"({"edges": 40, "near_clip": 5})"));
    EXPECT_EQ(edged["work"], "refine");
    EXPECT_NE(edged["version"], fed["version"]);
    EXPECT_EQ(depth_map(depth_graph(R"({"edges": 40, "near_clip": 5})"))["work"], "cached");
    // Another size needs the model.
    const Json sized = depth_map(depth_graph(R"({"size": 700})"));
    EXPECT_EQ(sized["work"], "model");

    // Forgetting the refined settings deletes their raster and the unrefined one; another
    // refinement then runs the model again.
    EXPECT_EQ(
        call("depth_forget", graph_args(depth_graph(R"({"edges": 40, "near_clip": 5})"), "flower")),
        "null");
    EXPECT_FALSE(fs::exists(raster(edged["version"])));
    EXPECT_FALSE(fs::exists(raster(fed["version"])));
    EXPECT_TRUE(fs::exists(raster(sized["version"]))) << "other settings' rasters stay";
    EXPECT_EQ(depth_map(depth_graph(R"({"edges": 40, "near_clip": 5})"))["work"], "model");
    EXPECT_EQ(depth_map(depth_graph(R"({"edges": 10})"))["work"], "refine");
    // Forgetting what never existed answers null.
    EXPECT_EQ(call("depth_forget", graph_args(plain_graph(), "nothing")), "null");
}

TEST_F(DepthCommandsTest, AFailedRasterWriteAnswersItsReasonAfterThePersistText) {
    make_mock_store();
    // A file where the rasters' folder belongs: the folder cannot be made, and the command
    // answers "depth raster persist failed: " with the file system's reason alone, no file
    // name (neither the folder's nor the writer's temporary's) written into it.
    const fs::path folder = raster(Json("90d59e7d9135fb5f")).parent_path();
    fs::create_directories(folder.parent_path());
    ASSERT_TRUE(base::write_file_atomic(folder, "not a folder"));
    std::error_code reason;
    fs::create_directories(folder, reason);
    ASSERT_TRUE(reason);
    const std::string text = call("depth_map", graph_args(plain_graph(), "flower"));
    EXPECT_EQ(text, "ERR depth raster persist failed: " + reason.message());
    // The normals go through the cache writer of the denoise rasters, with their own text.
    const std::string normals = call("surface_normals", graph_args(plain_graph(), "flower"));
    EXPECT_TRUE(normals.starts_with("ERR normals raster persist failed: ")) << normals;
}

TEST_F(DepthCommandsTest, TheDepthModelMustBeInstalledUnlessThePhotographBringsItsDepth) {
    make_mock_store();
    remove_model("depth_anything_v2_small");
    EXPECT_EQ(call("depth_map", graph_args(plain_graph(), "flower")), "ERR model not installed");
    // The second model is installed and chosen by the node.
    EXPECT_EQ(depth_map(depth_graph(R"({"model": "da3_mono_large"})"))["work"], "model");
    remove_model("depth_anything_3_mono_large");
    // The render's own depth pass: read again once, then found.
    const Json graph = depth_graph(Json::object());
    const Json file = depth_map(graph, "render");
    EXPECT_EQ(file["work"], "file");
    EXPECT_EQ(depth_map(graph, "render"), depth_answer(file["version"], "cached"));
    // A refinement reuses the unrefined pass it stored, and still says where the depth came from.
    EXPECT_EQ(depth_map(depth_graph(R"({"edges": 30})"), "render")["work"], "file");
    EXPECT_EQ(depth_map(depth_graph(R"({"edges": 50})"), "render")["work"], "file");
    EXPECT_EQ(depth_map(depth_graph(R"({"edges": 50})"), "render")["work"], "cached");
    // After a restart the session no longer knows which pass the stored raster came from: the
    // pass is read once more before the raster counts as found.
    shell_.hooks().session = std::make_shared<SessionState>();
    enter("render", dir_ / "F" / "rgbaz.exr");
    EXPECT_EQ(depth_map(graph, "render"), depth_answer(file["version"], "file"));
    EXPECT_EQ(depth_map(graph, "render")["work"], "cached");
}

TEST_F(DepthCommandsTest, TheDepthAtAPointAndTheHistogram) {
    make_mock_store();
    const Json graph = plain_graph();
    const Json probe = test_support::ordered_json_from(
        R"({"graph": $graph, "imageId": "flower", "x": 0.5, "y": 0.5})", {{"graph", graph}});
    EXPECT_EQ(call("depth_at", probe),
              "ERR Depth has not been computed for this photograph yet: move a depth dial first");
    EXPECT_EQ(call("depth_histogram", graph_args(graph, "flower")), "null");

    const Json made = depth_map(graph);
    const engine::RgbaImage map = decoded(raster(made["version"]));
    ASSERT_GT(map.width, 64u);
    const auto at = [&](double x, double y, std::optional<int> patch) {
        Json args = test_support::ordered_json_from(
            R"({"graph": $graph, "imageId": "flower", "x": $x, "y": $y})",
            {{"graph", graph}, {"x", x}, {"y", y}});
        if (patch) args["patch"] = *patch;
        return call_json("depth_at", args).get<float>();
    };
    const std::uint64_t mid_x = static_cast<std::uint64_t>(std::lround(0.5 * (map.width - 1)));
    const std::uint64_t mid_y = static_cast<std::uint64_t>(std::lround(0.5 * (map.height - 1)));
    EXPECT_EQ(at(0.5, 0.5, std::nullopt), map.pixel(mid_x, mid_y)[0]);
    // Outside the picture reads its edge; x = 1 is the last column.
    EXPECT_EQ(at(-3.0, 0.5, std::nullopt), map.pixel(0, mid_y)[0]);
    EXPECT_EQ(at(1.0, 0.0, std::nullopt), map.pixel(map.width - 1, 0)[0]);
    // The window's half-width stops at 32.
    EXPECT_EQ(at(0.5, 0.5, 1000), at(0.5, 0.5, 32));
    EXPECT_EQ(at(0.5, 0.5, 0), at(0.5, 0.5, std::nullopt));
    std::vector<float> window;
    for (std::uint64_t y = mid_y - 2; y <= mid_y + 2; ++y)
        for (std::uint64_t x = mid_x - 2; x <= mid_x + 2; ++x) window.push_back(map.pixel(x, y)[0]);
    std::ranges::sort(window);
    EXPECT_EQ(at(0.5, 0.5, 2), window[window.size() / 2]);

    const Json bins = call_json("depth_histogram", graph_args(graph, "flower"));
    ASSERT_EQ(bins.size(), 64u);
    float most = 0;
    for (const auto& b : bins) most = std::max(most, b.get<float>());
    EXPECT_EQ(most, 1.0f);

    // After forgetting, the session's copy no longer counts and the file is gone.
    EXPECT_EQ(call("depth_forget", graph_args(graph, "flower")), "null");
    EXPECT_EQ(call("depth_at", probe),
              "ERR Depth has not been computed for this photograph yet: move a depth dial first");
    EXPECT_EQ(call("depth_histogram", graph_args(graph, "flower")), "null");

    // A file that is not a picture is the decoder's failure, not "not computed".
    fs::create_directories(raster(made["version"]).parent_path());
    std::ofstream(raster(made["version"])) << "not a png";
    const std::string broken = call("depth_at", probe);
    EXPECT_TRUE(broken.starts_with("ERR ")) << broken;
    EXPECT_EQ(broken.find("Depth has not been computed"), std::string::npos) << broken;
    EXPECT_EQ(call("depth_histogram", graph_args(graph, "flower")), "null");
}

}  // namespace
}  // namespace tervix::app::depth_commands_test
