// What the model store command tests share: a program with its own application-data folder, its
// calls through the dispatcher, a store of mock models and the model folders in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"

namespace tervix::app::vision_commands_testing {

using Json = nlohmann::ordered_json;

class VisionCommandsTest : public ::testing::Test {
protected:
    VisionCommandsTest();
    std::filesystem::path base() const;

    std::string call(const std::string& command, const std::string& args = "{}");
    Json call_json(const std::string& command, const std::string& args = "{}");
    // The mock models of tests/vision/make_mock_models.py in the store.
    void make_mock_store();
    std::vector<std::string> model_folders() const;

    test_support::TempDir dir_;
    testing::FakeShell shell_;
};

}  // namespace tervix::app::vision_commands_testing
