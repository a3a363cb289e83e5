// The Warp layer bake through the dispatcher on a real photograph, its steps as its mask is wired,
// and the arguments the bakes refuse, in their order.
#include <gtest/gtest.h>

#include <string>

#include "bake_commands_fixture.h"

namespace tervix::app::bake_warp_test {
namespace {

using namespace bake_commands_testing;

TEST_F(BakeCommandsTest, AWarpLayerRendersTwoOrThreeStepsAsItsMaskIsWired) {
    for (const bool masked : {false, true}) {
        const std::string token = next_token("bake");
        const std::string text =
            call("bake_warp_layer",
                 {{"graph", warp_graph(masked)}, {"imageId", "flower"}, {"carrierId", "layer"}});
        ASSERT_FALSE(text.starts_with("ERR")) << text;
        const auto reports = progress_of(token);
        ASSERT_FALSE(reports.empty());
        for (const Json& report : reports) EXPECT_EQ(report["total"], masked ? 6 : 5);
        EXPECT_EQ(reports.back()["message"], "Saving the picture");
        EXPECT_EQ(reports.back()["done"], masked ? 5 : 4);
    }
    EXPECT_EQ(call("bake_warp_layer",
                   {{"graph", mask_graph()}, {"imageId", "flower"}, {"carrierId", "sel"}}),
              "ERR no layer sel");
}

TEST_F(BakeCommandsTest, MissingArgumentsAreRefusedInTheirOrder) {
    EXPECT_TRUE(call("bake_layer_mask", {{"imageId", "flower"}}).starts_with("ERR "));
    const std::string no_wearer = call(
        "bake_layer_mask",
        {{"graph", mask_graph()}, {"imageId", "flower"}, {"selectionId", "sel"}, {"op", "Add"}});
    // The wearer is read before the operation is checked.
    EXPECT_NE(no_wearer, "ERR no such mask operation: Add");
    EXPECT_TRUE(no_wearer.find("wearer") != std::string::npos) << no_wearer;
    EXPECT_TRUE(call("bake_warp_layer", {{"graph", mask_graph()}, {"imageId", "flower"}})
                    .find("carrierId") != std::string::npos);
}

}  // namespace
}  // namespace tervix::app::bake_warp_test
