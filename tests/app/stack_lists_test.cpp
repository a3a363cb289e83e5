// The member lists of stack and panorama documents and of the layer export, on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lib/stacks/stack_lists.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

TEST(StackLists, MissingAndReadableMembers) {
    test_support::TempDir dir("tervix-stack-lists");
    for (const char* name : {"a.jpg", "c.jpg", "d.EXR", "e.tif"}) std::ofstream(dir / name) << "x";
    const std::vector<std::string> members = {"a.jpg", "b.jpg", "c.jpg", "d.EXR", "e.tif"};
    EXPECT_EQ(collect_missing_member_names(dir.path(), members),
              (std::vector<std::string>{"b.jpg"}));
    EXPECT_EQ(collect_readable_stack_members(dir.path(), members),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "e.tif"}));
    // An absolute member stands for itself whatever the folder.
    const std::vector<std::string> absolute = {(dir / "a.jpg").string(), "a.jpg"};
    EXPECT_EQ(collect_missing_member_names("/nowhere", absolute),
              (std::vector<std::string>{"a.jpg"}));
    EXPECT_TRUE(collect_missing_member_names(dir.path(), {}).empty());
    EXPECT_TRUE(collect_readable_stack_members(dir.path(), {}).empty());
}

TEST(StackLists, FileNamesOfPaths) {
    const std::vector<std::string> paths = {"/photos/a.jpg", "/", "/photos/..", "b.tif",
                                            "/x/\xff.jpg"};
    EXPECT_EQ(collect_file_names(paths),
              (std::vector<std::string>{"a.jpg", "b.tif", "\xef\xbf\xbd.jpg"}));
    EXPECT_TRUE(collect_file_names({}).empty());
}

TEST(StackLists, EnabledExportLayerNodes) {
    std::vector<UiNode> nodes(5);
    nodes[0] = {"1", "tervix.export_layer", true, {}};
    nodes[1] = {"2", "tervix.export_layer", false, {}};
    nodes[2] = {"3", "tervix.export_layers", true, {}};
    nodes[3] = {"4", "Tervix.export_layer", true, {}};
    nodes[4] = {"5", "tervix.export_layer", true, {}};
    const auto taken = collect_enabled_export_layer_nodes(nodes);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]->id, "1");
    EXPECT_EQ(taken[1]->id, "5");
}

TEST(StackLists, ChannelPlaneOfWholeGroups) {
    const std::vector<float> samples = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(collect_channel_plane(samples, 1), (std::vector<float>{1, 5}));
    EXPECT_EQ(collect_channel_plane(samples, 3), (std::vector<float>{3, 7}));
    EXPECT_TRUE(collect_channel_plane({}, 0).empty());
}

}  // namespace
}  // namespace tervix::app
