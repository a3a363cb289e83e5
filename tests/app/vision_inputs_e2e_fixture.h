// What the vision inputs' end-to-end tests share: the photograph enlarged to 3000 x 2000 in a
// folder of the suite, a run's home, the smart keys `tervix-dev smart key` gives, PNG writes and
// the graph pieces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/fs.h"
#include "export_e2e_fixture.h"
#include "io/encode/png_encode.h"
#include "support/nlohmann.h"

namespace tervix::vision_inputs_e2e {

namespace fs = std::filesystem;
using json = nlohmann::json;
using export_e2e::run_tool;
using export_e2e::TempDir;

// Larger than the mask (1600 x 1067), so that every export enlarges it.
inline constexpr std::uint32_t kWidth = 3000;
// The two axes scale by slightly different factors: 3000 / 1600 is 1.875, while 2000 / 1067 is
// about 1.8744. Code that maps an export pixel back to the mask has to scale x and y separately.
inline constexpr std::uint32_t kHeight = 2000;

// A fatal assertion in here returns from this helper alone, so the calling test carries on after a
// failed encode or write, with the failure recorded.
inline void write_png(const fs::path& path, const tervix::engine::RgbaImage& image, bool sixteen) {
    const auto png = sixteen ? tervix::io::encode_png16_display(image)
                             : tervix::io::encode_png8_display(image);
    ASSERT_TRUE(png);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
}

inline json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

// The source port is fixed to "out"; the target port is "in" unless named, as in link("sm", "out",
// "alpha").
inline json link(const std::string& from, const std::string& to, const std::string& port = "in") {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

class VisionInputsEndToEnd : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the slow enlargement is shared. Tests read
    // the picture through dir_ and write under work_ instead.
    static void SetUpTestSuite() {
        dir_ = new TempDir("vision-inputs-e2e");
        fs::create_directories(*dir_ / "F");
        // The flower photograph enlarged to kWidth x kHeight.
        const fs::path flower =
            fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
        // vips takes scale factors, not a size: 3000 / 510 across and 2000 / 532 down, so the
        // photograph is stretched as well as enlarged. The "[Q=92]" suffix is a save option for
        // vips, not part of the file name.
        const auto run = run_tool({"vips", "resize", flower.string(),
                                   (*dir_ / "F" / "flower.jpg").string() + "[Q=92]",
                                   fmt::format("{}", kWidth / 510.0), "--vscale",
                                   fmt::format("{}", kHeight / 532.0)});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // vipsheader ends its output with a line break, so the first four characters are compared;
        // that fits a four-digit kWidth.
        ASSERT_EQ(run_tool({"vipsheader", "-f", "width", (*dir_ / "F" / "flower.jpg").string()})
                      .output.substr(0, 4),
                  std::to_string(kWidth));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    fs::path vision() const { return home_ / "data" / "com.zorvane.tervix" / "vision"; }
    // The graph goes through a file named after the node, so a second call for the same node id
    // overwrites the first file. The folder passed with --vision decides where the returned paths
    // point.
    json smart_key(const json& graph, const std::string& id, const std::string& node_id) {
        const fs::path file = work_ / (node_id + ".json");
        EXPECT_TRUE(tervix::base::write_file_atomic(file, graph.dump()));
        const auto run = run_tool({TERVIX_DEV, "smart", "key", file.string(),
                                   (*dir_ / "F" / "flower.jpg").string(), node_id, "--id", id,
                                   "--vision", vision().string()});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        // With exceptions off, unreadable output gives a discarded json value instead of a throw.
        return json::parse(run.output, nullptr, false);
    }
    json export_args(const json& graph, const std::string& id, const fs::path& dest) {
        return {{"graph", graph}, {"imageId", id},  {"dest", dest.string()},
                {"format", "png"}, {"quality", 90}, {"matte", true}};
    }

    // Static because the suite's set-up and tear-down run without a test object.
    static inline TempDir* dir_ = nullptr;
    TempDir work_{"vision-inputs-e2e-work"};
    // Built from work_, so it has to stay declared after it.
    fs::path home_ = work_ / "home";
};

}  // namespace tervix::vision_inputs_e2e
