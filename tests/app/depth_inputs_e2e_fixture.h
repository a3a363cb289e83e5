// What the depth-input end-to-end tests share: the render with its depth pass, the graphs they
// send, the depth view's answer, a stored depth ramp, reads of float TIFFs and log lines, and a
// program on a profile of its own with the photographs' folder open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/buffers.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace tervix::depth_inputs_e2e {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::json;
using tervix::ipc::PageClient;

inline constexpr std::uint64_t kWidth = 300;

inline constexpr std::uint64_t kHeight = 200;

std::string call(PageClient& page, std::string_view command, const json& args);

std::string tool_output(std::vector<std::string> args);

// The flower picture at 300 x 200 in R, G, B and a layer "depth" whose Z rises from 2 at the
// left to 8 at the right, written by tervix-dev.
void write_render(const fs::path& dir, const fs::path& out);

json node(const std::string& id, const std::string& type, json params = json::object());

json link(const std::string& from, const std::string& from_port, const std::string& to,
          const std::string& to_port);

// src -> depth map -> out, the depth port into an Export Layer's mask.
json depth_graph(json depth_params);

struct Shown {
    std::string error;
    std::string mime;
    tervix::engine::RgbaImage picture;
    json frame;
    json roi;
};

// The depth view of the photograph; `extra` adds request arguments (a 1:1 region, for one).
Shown depth_view(PageClient& page, const std::string& id, const json& graph,
                 const json& extra = json::object());

// True when every pixel's red, green and blue lie within 0.02 of each other: the depth view,
// not the photograph.
bool is_grey(const tervix::engine::RgbaImage& picture);

// The stored 8-bit code of a value shown through the raw mask encoding.
double code_of(float value);

std::vector<std::string> log_lines(PageClient& page);

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view text);

std::string open_photo(PageClient& page, const fs::path& folder, const std::string& name);

fs::path smart_mask_of(const fs::path& vision, const json& key);

// A one-sample 32-bit float TIFF's values, row by row; empty when it is not one.
std::vector<float> float_tiff(const fs::path& path, std::uint32_t& width, std::uint32_t& height);

// A 64 x 48 depth raster rising from 0 at the left to 1 at the right, as the depth tools store it.
void write_ramp(const fs::path& raster);

class DepthInputsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    // The model store's folder of the program's profile.
    fs::path vision() const;
    // What `tervix-dev depth key` prints for a graph file over the flower photograph.
    json depth_key_of(const std::string& id, const fs::path& graph_file) const;
    // The program started on the fixture's profile with the photographs' folder open; null (after
    // a test failure) when it did not start or the flower photograph is not listed.
    PageClient* start_on_flower();

    test::TempDir work_{"depth-inputs-e2e"};
    test::RunningProgram running_;
    std::string flower_;
};

}  // namespace tervix::depth_inputs_e2e
