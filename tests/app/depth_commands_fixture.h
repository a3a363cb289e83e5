// What the depth command tests share: the graphs they send, the PNG files they read back, and the
// fixture of a program with a photograph and an OpenEXR render listed, a store of mock models and
// calls through the dispatcher.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/buffers.h"
#include "fake_shell.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"

namespace tervix::app::depth_commands_testing {

using Json = nlohmann::ordered_json;

Json node(const std::string& id, const std::string& type, Json params = Json::object());
Json link(const std::string& from, const std::string& to);
// src -> out, with no depth node.
Json plain_graph();
// src -> depth map -> out.
Json depth_graph(Json params);
// The arguments naming a graph and a photograph: {"graph": graph, "imageId": id}.
Json graph_args(const Json& graph, const std::string& id);
// A depth map's answer: {"version": version, "work": work}.
Json depth_answer(const Json& version, const std::string& work);
// depth_graph of the node's parameters given as their JSON text.
Json depth_graph(const char* params);
// The bit depth in a PNG's header chunk.
int png_bit_depth(const std::filesystem::path& file);
engine::RgbaImage decoded(const std::filesystem::path& file);

class DepthCommandsTest : public ::testing::Test {
protected:
    DepthCommandsTest();
    std::filesystem::path base() const;
    std::filesystem::path raster(const Json& version) const;
    void enter(const std::string& id, const std::filesystem::path& path);
    void make_mock_store();
    void remove_model(const std::string& id);

    std::string call(const std::string& command, const Json& args);
    Json call_json(const std::string& command, const Json& args);
    Json depth_map(const Json& graph, const std::string& id = "flower");

    test_support::TempDir dir_;
    testing::FakeShell shell_;
};

}  // namespace tervix::app::depth_commands_testing
