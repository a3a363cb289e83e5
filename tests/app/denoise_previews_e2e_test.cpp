// The model denoise commands' previews through the real program with the mock model store: two
// edges are two results, and the debug lines name the request, the key and the work.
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

namespace denoise_previews_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

using namespace tervix::test_support::denoise_e2e;

// Drives preview requests through the running program and compares three views of the same work:
// the command's answer, the progress events and the debug log. The first test asks for one
// photograph at two edges and expects separate versions, with a repeat served from the store. The
// second starts the program with debug output on and matches the logged version, size and tile
// count against the answer. Both then ask for the full-resolution status, which a preview must
// leave at "not computed".
TEST_F(DenoiseCommandsEndToEnd, PreviewsAtTwoEdgesAreTwoResults) {
    auto running = start("previews", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path store = work_ / "previews";
    const std::string id = ids_["flower.jpg"];
    ASSERT_FALSE(id.empty());
    json args = test::ordered_json_from(R"({"graph": $graph, "imageId": $id, "edge": 1024})",
                                        {{"graph", denoise_graph()}, {"id", id}});
    const json small = call_json(page, "denoise_map", args);
    EXPECT_EQ(small["work"], "model");
    EXPECT_EQ(small["width"], 1024);
    // The long side becomes the edge and the short side follows: 4000 x 1024 / 6000 = 682.67,
    // rounded to 683.
    EXPECT_EQ(small["height"], 683);
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back()["done"], small["tiles"]);
    EXPECT_EQ(progress_.back()["total"], small["tiles"]);
    EXPECT_EQ(progress_.back()["full"], false);
    // Assigning to members that exist keeps their position, which matters because ordered_json
    // compares objects in member order. Everything but work and tiles must match the first answer,
    // the version included.
    json cached = small;
    cached["work"] = "cached";
    cached["tiles"] = 0;
    EXPECT_EQ(call_json(page, "denoise_map", args), cached);

    args["edge"] = 2048;
    const json large = call_json(page, "denoise_map", args);
    EXPECT_EQ(large["work"], "model");
    EXPECT_EQ(large["width"], 2048);
    EXPECT_NE(large["version"], small["version"]);
    EXPECT_TRUE(fs::exists(store / "smartmasks" / (large["version"].get<std::string>() + ".png")));
    // A preview leaves no full-resolution record: the status reports the file's own size.
    EXPECT_EQ(call_json(page, "denoise_full_status",
                        test::ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                                                {{"graph", denoise_graph()}, {"id", id}})),
              not_full(6000, 4000));

    // Bad arguments are refused before any work.
    args["edge"] = "wide";
    // Uses call() because a refusal is plain text, not JSON. The command in the message is sent
    // again only if the check fails.
    EXPECT_TRUE(call(page, "denoise_map", args).starts_with("ERR "))
        << call(page, "denoise_map", args);
    test::quit_program(running);
}

TEST_F(DenoiseCommandsEndToEnd, DebugLinesNameTheRequestTheKeyAndTheWork) {
    // Starts the program directly because start() passes no environment; open() and store_copy()
    // then do the rest of what start() does.
    auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    open(page, store_copy("logged", {}));
    const std::string id = ids_["small.jpg"];
    (void)test::log_messages(page);
    const json args = test::ordered_json_from(R"({"graph": $graph, "imageId": $id, "edge": 512})",
                                              {{"graph", denoise_graph()}, {"id", id}});
    const json made = call_json(page, "denoise_map", args);
    const std::string version = made["version"].get<std::string>();
    EXPECT_EQ(call_json(page, "denoise_full_status",
                        test::ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                                                {{"graph", denoise_graph()}, {"id", id}}))["full"],
              false);
    std::vector<std::string> lines;
    for (const std::string& line : test::log_messages(page))
        if (line.starts_with("denoise_")) lines.push_back(line);
    // Fatal, since the checks below index four lines: the request, the lookup, the work and the
    // status.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "denoise_map image=" + id + " requested_edge=Some(512)");
    EXPECT_TRUE(lines[1].starts_with("denoise_map edge=Some(512) model=")) << lines[1];
    // The size is the tier of the request: 600 x 512 / 1000 = 307.2, rounded to 307. The store
    // copy is fresh, so no raster is on disk yet.
    EXPECT_NE(lines[1].find(" tier=512x307 version=" + version + " disk_bytes=None hit=false"),
              std::string::npos)
        << lines[1];
    // The text stops at "Some(" because the byte count depends on how the raster was encoded.
    EXPECT_TRUE(lines[2].starts_with(
        "denoise_map version=" + version +
        " work=model tiles=" + std::to_string(made["tiles"].get<int>()) + " persisted_bytes=Some("))
        << lines[2];
    EXPECT_TRUE(lines[3].starts_with("denoise_full_status image=" + id + " model=")) << lines[3];
    // The preview's 512x307 must not show here: without a full result the status gives the
    // photograph's own size.
    EXPECT_TRUE(lines[3].ends_with(" full=false version=None tier=1000x600")) << lines[3];
    test::quit_program(running);
}

}  // namespace
}  // namespace denoise_previews_e2e_test
