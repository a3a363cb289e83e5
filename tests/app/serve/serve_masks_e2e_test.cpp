// `tervix serve` as a process over a collection the real program made: smart masks that no render
// has stored yet (a subject matte and a click segmentation) are computed by the store's models
// before each member renders and written to the store, a mask whose model the store lacks or
// whose model does not load is left out (the member is served without it, not skipped), and a
// later run without any model finds the stored masks. Each shared picture, fetched
// through the printed link, is the program's own export of the same graph once the masks are
// stored (the program's export computes no masks: before the share ran it exports another
// picture).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/serve/serve_masks_fixture.h"
#include "app/serve/share_client.h"
#include "base/fs.h"
#include "export_e2e_fixture.h"
#include "io/decode.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/text_match.h"

namespace {
namespace serve_masks_e2e_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::export_e2e::run_tool;
using tervix::export_e2e::TempDir;
using namespace std::chrono_literals;
using namespace tervix::test_support::serve_masks;
using tervix::test_support::json_from;

TEST(ServeCli, SmartMasksAreComputedStoredAndServedAsTheProgramExportsThem) {
    TempDir work("serve-masks-e2e");
    const fs::path photos = work / "photos";
    fs::create_directories(photos);
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        // 600 x 400 and darkened, so that two stops more do not clip.
        const auto made = run_tool({"convert", flower.string(), "-resize", "600x400!", "+level",
                                    "0,45%", (photos / name).string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
    const fs::path home = work / "home";
    const fs::path store = home / "data" / "com.zorvane.tervix" / "vision";
    const fs::path mock_models =
        fs::path(TERVIX_TEST_DATA).parent_path() / "vision" / "make_mock_models.py";
    const auto mocked =
        run_tool({"/usr/bin/python3", mock_models.string(), "store", store.string()});
    ASSERT_EQ(mocked.exit_code, 0) << mocked.output;
    // The store lacks the smaller segmentation model, and the smaller matte model does not load.
    fs::remove_all(store / "models" / "mobile_sam");
    const fs::path broken = store / "models" / "birefnet_lite" / "model.onnx";
    const std::string garbage(static_cast<std::size_t>(fs::file_size(broken)), 'x');
    ASSERT_TRUE(tervix::base::write_file_atomic(broken, garbage));

    // a: a subject matte; b: a click segmentation; c: a click on the model the store lacks; d: a
    // subject matte of the model that does not load.
    std::map<std::string, std::string> ids;
    std::map<std::string, json> graphs;
    const fs::path before = work / "before";
    {
        auto running = tervix::export_e2e::start_program(home);
        ASSERT_TRUE(running.page);
        PageClient& page = *running.page;
        ids = open_folder(page, photos);
        ASSERT_EQ(ids.size(), 4u);
        graphs[ids["a.jpg"]] =
            masked_graph(json_from(R"({"mode": "subject", "model": "birefnet_dynamic"})"));
        graphs[ids["b.jpg"]] = masked_graph(click_params("sam2_1_hiera_tiny"));
        graphs[ids["c.jpg"]] = masked_graph(click_params("mobile_sam"));
        graphs[ids["d.jpg"]] =
            masked_graph(json_from(R"({"mode": "subject", "model": "birefnet_lite"})"));
        EXPECT_EQ(call(page, "create_collection", json_from(R"({"name": "Trip"})")), "1");
        std::uint64_t revision = 0;
        for (const auto& [id, graph] : graphs) {
            EXPECT_EQ(call(page, "add_to_collection",
                           json_from(R"({"collectionId": 1, "imageId": $id})", {{"id", id}})),
                      "1");
            const json document =
                json_from(R"({"nodes": [], "wires": [], "render": $graph})", {{"graph", graph}});
            EXPECT_EQ(
                call(page, "save_ui_graph",
                     json_from(R"({"imageId": $id, "data": $data, "revision": $revision})",
                               {{"id", id}, {"data", document.dump()}, {"revision", ++revision}})),
                "null");
        }
        const fs::path dest = before / "a.webp";
        EXPECT_EQ(call(page, "export_to",
                       json_from(R"({"graph": $graph, "imageId": $id, "dest": $dest,
                                     "format": "webp", "quality": $quality})",
                                 {{"graph", graphs[ids["a.jpg"]]},
                                  {"id", ids["a.jpg"]},
                                  {"dest", dest},
                                  {"quality", kServeQuality}})),
                  json(dest.string()).dump());
        tervix::export_e2e::quit_program(running);
    }
    // Where each mask is stored for later renders.
    std::map<std::string, fs::path> masks;
    for (const auto& [name, id] : ids) {
        const fs::path file = work / (name + ".graph.json");
        ASSERT_TRUE(tervix::base::write_file_atomic(file, graphs[id].dump()));
        const auto key =
            run_tool({TERVIX_DEV, "smart", "key", file.string(), (photos / name).string(), "sm",
                      "--id", id, "--vision", store.string()});
        ASSERT_EQ(key.exit_code, 0) << key.output;
        masks[name] = json::parse(key.output)["smartmasks"].get<std::string>();
        ASSERT_FALSE(fs::exists(masks[name])) << name;
    }
    const std::vector<std::string> order = {ids["a.jpg"], ids["b.jpg"], ids["c.jpg"], ids["d.jpg"]};

    const ServeRun first = serve_collection(home, work / "cache", order);
    const std::string all = fmt::format("{}", fmt::join(first.lines, "\n"));
    ASSERT_GE(first.lines.size(), 5u) << all;
    EXPECT_EQ(first.lines[0], "Rendering \"trip\"...");
    EXPECT_EQ(first.lines[1], "  [1/4] a.jpg");
    EXPECT_EQ(first.lines[2], "  [2/4] b.jpg");
    EXPECT_EQ(first.lines[3], "  [3/4] c.jpg");
    EXPECT_EQ(first.lines[4], "  [4/4] d.jpg");
    EXPECT_EQ(all.find("skipped"), std::string::npos) << all;
    EXPECT_EQ(all.find("no saved edits"), std::string::npos) << all;
    EXPECT_NE(all.find("Serving \"Trip\" (4 photos)"), std::string::npos) << all;
    ASSERT_EQ(first.pictures.size(), 4u) << all;
    EXPECT_TRUE(fs::exists(masks["a.jpg"])) << "the subject matte is stored";
    EXPECT_TRUE(fs::exists(masks["b.jpg"])) << "the segmentation is stored";
    EXPECT_FALSE(fs::exists(masks["c.jpg"])) << "no model, no mask";
    EXPECT_FALSE(fs::exists(masks["d.jpg"])) << "a model that fails makes no mask";

    // The program's export reads the stored masks: its pictures are the shared ones.
    const auto exported = program_exports(home, work / "program", graphs);
    for (const std::string& id : order) {
        const Picture& shared = first.pictures.at(id);
        ASSERT_EQ(shared.width, 600u) << id;
        ASSERT_EQ(shared.height, 400u) << id;
        EXPECT_TRUE(shared == exported.at(id))
            << id << " is served as the program exports it, not within "
            << largest_difference(shared, exported.at(id));
    }
    const Picture unmasked = decoded_file(before / "a.webp");
    ASSERT_EQ(unmasked.width, 600u);
    EXPECT_FALSE(unmasked == first.pictures.at(ids["a.jpg"])) << "the subject matte shapes a";

    // Without any model the next run finds the stored masks and writes none.
    const auto written = fs::last_write_time(masks["a.jpg"]);
    fs::remove_all(store / "models");
    const ServeRun second = serve_collection(home, work / "cache", order);
    ASSERT_EQ(second.pictures.size(), 4u) << fmt::format("{}", fmt::join(second.lines, "\n"));
    for (const std::string& id : order)
        EXPECT_TRUE(second.pictures.at(id) == first.pictures.at(id))
            << id << ": " << largest_difference(second.pictures.at(id), first.pictures.at(id));
    EXPECT_EQ(fs::last_write_time(masks["a.jpg"]), written);
}

}  // namespace serve_masks_e2e_test
}  // namespace
