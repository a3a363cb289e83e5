// The model denoise commands through the real program with the mock model store (an identity
// noise-reduction model) as its model folder: a full-resolution run of a 1000 x 600 photograph
// with its per-tile progress, found again, reported by the status command, and redone when its
// raster was cut short; and a store without the model (previews at two edges and the debug
// lines: denoise_previews_e2e_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "denoise_e2e_fixture.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace denoise_commands_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

using namespace tervix::test_support::denoise_e2e;

TEST_F(DenoiseCommandsEndToEnd, AFullResolutionRunItsStatusAndACutShortRaster) {
    auto running = start("store", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path store = work_ / "store";
    const std::string id = ids_["small.jpg"];
    ASSERT_FALSE(id.empty());
    const json args = test::ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                                              {{"graph", denoise_graph()}, {"id", id}});

    // Nothing computed yet: the size comes from the file's header.
    EXPECT_EQ(call_json(page, "denoise_full_status", args), not_full(1000, 600));

    const json made = call_json(page, "denoise_map", args);
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["work"], "model");
    EXPECT_EQ(made["tiles"], 15);
    EXPECT_EQ(made["width"], 1000);
    EXPECT_EQ(made["height"], 600);
    const std::string version = made["version"].get<std::string>();
    EXPECT_EQ(version.size(), 16u);
    ASSERT_EQ(progress_.size(), 15u);
    for (std::size_t i = 0; i < progress_.size(); ++i) {
        EXPECT_EQ(progress_[i],
                  test::ordered_json_from(
                      R"({"image_id": $id, "done": $done, "total": 15, "full": true})",
                      {{"id", id}, {"done", static_cast<std::uint64_t>(i + 1)}}));
    }

    // The raster is the identity model's answer at full size, in 16 bits, with its record.
    const fs::path raster = store / "smartmasks" / (version + ".png");
    EXPECT_EQ(shell("vipsheader -f width '" + raster.string() + "'"), "1000\n");
    EXPECT_EQ(shell("vipsheader -f format '" + raster.string() + "'"),
              "((VipsBandFormat) VIPS_FORMAT_USHORT)\n");
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(store / "smartmasks")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("denoise-full-") && name.ends_with(".json")) records.push_back(entry);
    }
    ASSERT_EQ(records.size(), 1u);
    const json record = json::parse(shell("cat '" + records[0].string() + "'"));
    EXPECT_EQ(record, test::ordered_json_from(R"({"width": 1000, "height": 600, "bytes": $bytes})",
                                              {{"bytes", size_of(raster)}}));
    // tervix-dev names the same result and record from the file alone.
    const fs::path graph_file = work_ / "denoise.json";
    std::ofstream(graph_file) << denoise_graph().dump();
    const json named =
        json::parse(shell(std::string("'") + TERVIX_DEV + "' smart key '" + graph_file.string() +
                          "' '" + (*dir_ / "F" / "small.jpg").string() + "' dn --id '" + id +
                          "' --vision '" + store.string() + "'"));
    EXPECT_EQ(named["key"], version);
    EXPECT_EQ(named["record"], records[0].string());

    progress_.clear();
    EXPECT_EQ(call_json(page, "denoise_map", args),
              test::ordered_json_from(
                  R"({"version": $version, "work": "cached", "tiles": 0, "width": 1000,
                      "height": 600})",
                  {{"version", version}}));
    EXPECT_TRUE(progress_.empty()) << "a stored result runs no tile";
    const json full = test::ordered_json_from(
        R"({"full": true, "version": $version, "width": 1000, "height": 600})",
        {{"version", version}});
    EXPECT_EQ(call_json(page, "denoise_full_status", args), full);

    // Cut to 32 bytes the raster is no result: the status says so and the model runs again.
    fs::resize_file(raster, 32);
    EXPECT_EQ(call_json(page, "denoise_full_status", args), not_full(1000, 600));
    const json again = call_json(page, "denoise_map", args);
    EXPECT_EQ(again["work"], "model");
    EXPECT_EQ(again["version"], version);
    EXPECT_EQ(progress_.size(), 15u);
    EXPECT_GT(size_of(raster), 32u);
    EXPECT_EQ(call_json(page, "denoise_full_status", args), full);
    test::quit_program(running);
}

TEST_F(DenoiseCommandsEndToEnd, WithoutTheModel) {
    auto running = start("bare", {"scunet_color_real_psnr"});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path store = work_ / "bare";
    const json args =
        test::ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                                {{"graph", denoise_graph()}, {"id", ids_["small.jpg"]}});
    EXPECT_EQ(call(page, "denoise_map", args), "ERR model not installed");
    json preview = args;
    preview["edge"] = 1024;
    EXPECT_EQ(call(page, "denoise_map", preview), "ERR model not installed");
    EXPECT_TRUE(progress_.empty());
    EXPECT_FALSE(fs::exists(store / "smartmasks"));
    // The status computes nothing and needs no model.
    EXPECT_EQ(call_json(page, "denoise_full_status", args), not_full(1000, 600));
    test::quit_program(running);
}

}  // namespace
}  // namespace denoise_commands_e2e_test
