// The model store commands through the dispatcher, on real folders: the status of the eleven
// models (a fresh store, then a store of mock models) and their removal. Downloads:
// vision_downloads_test.cpp; the store's move and the file probes: vision_files_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/file_passes.h"
#include "app/lib/vision/model_status.h"
#include "base/fs.h"
#include "fake_shell.h"
#include "support/file_server.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/catalog.h"
#include "vision/florence_answer.h"
#include "vision/segment.h"
#include "vision/store.h"
#include "vision_commands_fixture.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

using namespace vision_commands_testing;

// Every model has a mock: the folders of a mock store, sorted.
const std::vector<std::string> kMocked = {"birefnet_dynamic",
                                          "birefnet_lite",
                                          "depth_anything_3_mono_large",
                                          "depth_anything_v2_small",
                                          "florence_2_base",
                                          "lama",
                                          "mobile_sam",
                                          "moge_2_vits_normal",
                                          "sam2_1_hiera_tiny",
                                          "scunet_color_real_psnr",
                                          "vitmatte"};

TEST_F(VisionCommandsTest, StatusOfAFreshStoreThenOfMockModels) {
    const Json fresh = call_json("smart_model_status");
    std::vector<std::string> keys;
    for (const auto& [key, value] : fresh.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"sam", "samLegacy", "matte", "lite", "fill", "refine",
                                        "depth", "depthDa3", "normals", "denoise", "florence"}));
    EXPECT_EQ(fresh["sam"]["id"], "sam2_1_hiera_tiny");
    EXPECT_EQ(fresh["sam"]["bytes"], 155'610'424u);
    EXPECT_EQ(fresh["florence"]["bytes"], 970'082'648u);
    EXPECT_EQ(fresh["fill"]["label"], "LaMa (inpainting)");
    EXPECT_EQ(fresh["fill"]["version"], "2024.03");
    std::vector<std::string> fields;
    for (const auto& [key, value] : fresh["sam"].items()) fields.push_back(key);
    EXPECT_EQ(fields, (std::vector<std::string>{"id", "installed", "label", "license", "url",
                                                "bytes", "version"}));
    for (const auto& [key, value] : fresh.items()) EXPECT_EQ(value["installed"], false) << key;

    make_mock_store();
    EXPECT_EQ(model_folders(), kMocked);
    const Json mocked = call_json("smart_model_status");
    for (const auto& [key, value] : mocked.items()) EXPECT_EQ(value["installed"], true) << key;
    // A file that no longer matches its pin: that model alone is not installed.
    std::ofstream(base() / "models" / "lama" / "lama_fp32.onnx", std::ios::app) << "x";
    const Json damaged = call_json("smart_model_status");
    for (const auto& [key, value] : damaged.items()) {
        EXPECT_EQ(value["installed"], key != "fill") << key;
    }
}

TEST_F(VisionCommandsTest, RemoveOneThenAll) {
    make_mock_store();
    EXPECT_EQ(call("smart_model_remove", R"({"model": "vitmatte"})"), "null");
    std::vector<std::string> left = kMocked;
    std::erase(left, "vitmatte");
    EXPECT_EQ(model_folders(), left);
    // A model that is not installed: success, nothing changes.
    EXPECT_EQ(call("smart_model_remove", R"({"model": "vitmatte"})"), "null");
    EXPECT_EQ(model_folders(), left);
    // Any text that is not a catalogue id removes every model, as no model does.
    EXPECT_EQ(call("smart_model_remove", R"({"model": "VITMATTE"})"), "null");
    EXPECT_TRUE(model_folders().empty());
    make_mock_store();
    EXPECT_EQ(call("smart_model_remove", R"({"model": null})"), "null");
    EXPECT_TRUE(model_folders().empty());
    EXPECT_EQ(call("smart_model_remove", R"({"model": 3})")
                  .rfind("ERR invalid args `model` for command `smart_model_remove`: ", 0),
              0u);
}

}  // namespace
}  // namespace tervix::app
