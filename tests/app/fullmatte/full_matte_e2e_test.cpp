// Full-resolution mattes through the real program with the mock model store (a luminance
// edge-refinement model) as its model folder: a photograph larger than its preview whose selection
// has a preview matte placed where tervix-dev names it, refined at full size, reported, stored and
// shown by the next preview; the answers without the model, for a node that is not a selection
// and for a missing one (strokes, baked chains and cancels: full_matte_chain_e2e_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fullmatte/full_matte_e2e_fixture.h"
#include "mock_store_e2e.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "tervix-ipc/client.h"

namespace full_matte_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

using test::ask;
using test::ask_json;
using test::ordered_json_from;
using test::shell;
using namespace tervix::test_support::full_matte_e2e;

TEST_F(FullMatteEndToEnd, RefinedStoredAndShownByThePreview) {
    auto running = start("store", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const auto started = std::chrono::steady_clock::now();
    const json done = ask_json(page, "polish_matte_full", args());
    ASSERT_TRUE(done.is_object()) << done;
    EXPECT_EQ(done["status"], "done") << done;
    EXPECT_EQ(done["message"], "");
    EXPECT_GT(done["tiles"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(done["width"], kLandWidth);
    EXPECT_EQ(done["height"], kLandHeight);
    std::printf("polish_matte_full: %s in %lld ms\n", done.dump().c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    // The raster: an 8-bit grey PNG at the photograph's size.
    const fs::path raster = raster_path();
    ASSERT_TRUE(fs::exists(raster)) << raster;
    EXPECT_EQ(shell("vipsheader -f width '" + raster.string() + "'"),
              std::to_string(kLandWidth) + "\n");
    EXPECT_EQ(shell("vipsheader -f height '" + raster.string() + "'"),
              std::to_string(kLandHeight) + "\n");
    EXPECT_EQ(shell("vipsheader -f bands '" + raster.string() + "'"), "1\n");
    EXPECT_EQ(shell("vipsheader -f format '" + raster.string() + "'"),
              "((VipsBandFormat) VIPS_FORMAT_UCHAR)\n");
    // Progress under the token: the reading step, then the tiles.
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.front()["op"], "matte");
    EXPECT_EQ(progress_.front()["message"],
              "Reading the photograph at full resolution for the matte");
    EXPECT_TRUE(progress_.back()["message"].get<std::string>().starts_with(
        "Refining the matte at full resolution: tile "))
        << progress_.back();
    const std::string console =
        read_all(work_ / "home" / "data" / "com.zorvane.tervix" / "tervix-console.log");
    const std::string line = "full-resolution matte: " + std::to_string(done["tiles"].get<int>()) +
                             " tiles in " + std::to_string(done["ms"].get<int>()) + " ms at " +
                             std::to_string(kLandWidth) + "x" + std::to_string(kLandHeight);
    EXPECT_NE(console.find(line), std::string::npos) << console;

    // Again: nothing to do.
    const json again = ask_json(page, "polish_matte_full", args());
    EXPECT_EQ(again, without_work("done", "already at full resolution"));

    // The preview now shows the full-resolution raster scaled to its size, not the preview
    // matte: the two agree within 2/255 away from the matte's edges, and the soft disc shows
    // what the refinement made of it.
    const tervix::engine::RgbaImage shown = mask_view(page, id_);
    ASSERT_GT(shown.width, 0u);
    const std::vector<float> expected =
        scaled_raster(raster, work_.path(), shown.width, shown.height);
    ASSERT_EQ(expected.size(), shown.width * shown.height);
    std::uint64_t off = 0;
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        if (std::abs(shown.data[i * 4] - expected[i]) > 2.0f / 255.0f) ++off;
    }
    EXPECT_LT(off, expected.size() / 100) << off << " of " << expected.size();
    const std::uint64_t cx = shown.width * 85 / 100;
    const std::uint64_t cy = shown.height / 2;
    EXPECT_NEAR(shown.pixel(cx, cy)[0], expected[cy * shown.width + cx], 2.0f / 255.0f);
    test::quit_program(running);
}

TEST_F(FullMatteEndToEnd, AnswersWithoutWork) {
    auto running = start("nomodel", {"vitmatte"});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // Without the model: the preview matte stays, and nothing was decoded.
    EXPECT_EQ(ask_json(page, "polish_matte_full", args()),
              without_work("kept",
                           "The full-resolution matte needs the matting model, which is not "
                           "installed, so the preview-resolution matte stays"));
    EXPECT_TRUE(progress_.empty());
    // Not a selection; no such node.
    json other = args();
    other["nodeId"] = "src";
    EXPECT_EQ(ask_json(page, "polish_matte_full", other)["status"], "none");
    other["nodeId"] = "nothing";
    EXPECT_EQ(ask(page, "polish_matte_full", other), "ERR the selection is not in the graph");
    // A cancel with nothing running.
    EXPECT_EQ(ask(page, "polish_matte_full_cancel",
                  ordered_json_from(R"({"imageId": $id, "nodeId": "sel"})", {{"id", id_}})),
              "false");
    EXPECT_FALSE(fs::exists(raster_path()));
    test::quit_program(running);
}

}  // namespace
}  // namespace full_matte_e2e_test
