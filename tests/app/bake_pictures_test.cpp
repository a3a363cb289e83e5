// The picture bakes of the vision tools through the dispatcher on a real photograph: a layer
// copy's numbered steps and its cut-out, and the fallback to the preview's size when the full-size
// working set is refused. A Warp layer's bake and the arguments refused in their order:
// bake_warp_test.cpp; the waits for a running matte and for the render gate: bake_waits_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/bake_commands.h"
#include "bake_commands_fixture.h"
#include "engine/memory.h"
#include "support/run_shell.h"

namespace tervix::app::bake_pictures_test {
namespace {

namespace fs = std::filesystem;

using namespace bake_commands_testing;

TEST_F(BakeCommandsTest, ALayerCopyNumbersItsStepsAndWritesTheCutOut) {
    const Json args = {{"graph", mask_graph()},
                       {"imageId", "flower"},
                       {"selectionId", "sel"},
                       {"sourceId", "src"}};
    const std::string token = next_token("bake");
    const std::string text = call("bake_layer_copy", args);
    ASSERT_FALSE(text.starts_with("ERR")) << text;
    const Json file = Json::parse(text);
    EXPECT_TRUE(fs::exists(file["path"].get<std::string>()));
    EXPECT_EQ(fs::path(file["path"].get<std::string>()).parent_path(), vision() / "layercopies");
    // The box around the selected middle half, give or take its edge pixels.
    EXPECT_NEAR(file["width"].get<double>(), kW / 2.0, 2.0);
    EXPECT_NEAR(file["height"].get<double>(), kH / 2.0, 2.0);
    EXPECT_NEAR(file["box"][0].get<double>(), 0.25, 0.01);
    EXPECT_NEAR(file["aspect"].get<double>(), double(kW) / kH, 1e-9);
    EXPECT_EQ(file["bytes"], fs::file_size(file["path"].get<std::string>()));
    std::vector<std::pair<int, std::string>> steps;
    for (const Json& report : progress_of(token)) {
        EXPECT_EQ(report["total"], 5);
        EXPECT_EQ(report["op"], "bake");
        steps.emplace_back(report["done"].get<int>(), report["message"].get<std::string>());
    }
    EXPECT_EQ(steps,
              (std::vector<std::pair<int, std::string>>{{0, "Waiting for the preview to finish"},
                                                        {0, "Reading the photograph at full size"},
                                                        {1, "Rendering the selection at full size"},
                                                        {2, "Rendering the picture at full size"},
                                                        {3, "Cutting out what the layer shows"},
                                                        {4, "Saving the picture"}}));
    // The operation is over once the bake answered.
    EXPECT_FALSE(operation_registry().is_live(token));
    // A carrier that is not in the graph; an empty one, as the editor sends for a copy of the
    // photograph itself, places nothing, as an absent or null one.
    Json carried = args;
    carried["carrierId"] = "ghost";
    EXPECT_EQ(call("bake_layer_copy", carried), "ERR no layer ghost");
    for (const Json& none : {Json(""), Json(nullptr)}) {
        carried["carrierId"] = none;
        EXPECT_EQ(call("bake_layer_copy", carried), text) << none.dump();
    }
}

TEST_F(BakeCommandsTest, ALayerCopyWhoseWorkingSetIsRefusedIsMadeAtThePreviewsSize) {
    // The flower stretched to 4000 x 3000, far above the preview's edge.
    const auto made = test_support::run_shell("vips resize '" + (dir_ / "F" / "a.jpg").string() +
                                              "' '" + (dir_ / "F" / "big.jpg").string() +
                                              "[Q=90]' 7.843138 --vscale 5.639098 2>&1");
    ASSERT_EQ(made.code, 0) << made.output;
    ASSERT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
        enter_photo_path(session, "big", (dir_ / "F" / "big.jpg").string());
    }));
    auto graph = parse_ui_graph_text(mask_graph().dump());
    ASSERT_TRUE(graph);
    const BakeLayerCopyArgs args{*graph, "big", "sel", "src", std::nullopt};
    std::vector<std::string> steps;
    const BakeOperation operation([&](std::string_view, std::uint64_t, std::uint64_t,
                                      std::string_view message) { steps.emplace_back(message); },
                                  layer_copy_render_steps(), layer_bake_later_steps());
    // The decode fits; the full-size working set beside it does not.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(kBudget));
    auto file = bake_layer_copy_blocking(shell_.hooks(), args, operation, RenderGate::Guard{});
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(fs::exists(file->path));
    // The middle half of the preview's 2048 x 1536.
    EXPECT_NEAR(static_cast<double>(file->width), 1024, 2);
    EXPECT_NEAR(static_cast<double>(file->height), 768, 2);
    const std::string log = console();
    EXPECT_NE(log.find("Layer via Copy baked at the preview's size: Not enough memory"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Layer via Copy made at the preview's size"), std::string::npos) << log;
    EXPECT_EQ(steps.back(), "Saving the picture");
}

}  // namespace
}  // namespace tervix::app::bake_pictures_test
