// Depth as a render input through the real program: the depth-map node's card in the graph view
// once a render kept its plane, also below a crop, and the geometry the model saw as listed and
// skipped by `tervix-dev`.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "depth_inputs_e2e_fixture.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "io/image_decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/card_bytes.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace depth_cards_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;
using tervix::depth_inputs_e2e::call;
using tervix::depth_inputs_e2e::count_containing;
using tervix::depth_inputs_e2e::depth_graph;
using tervix::depth_inputs_e2e::depth_view;
using tervix::depth_inputs_e2e::is_grey;
using tervix::depth_inputs_e2e::DepthInputsEndToEnd;
using tervix::depth_inputs_e2e::link;
using tervix::depth_inputs_e2e::log_lines;
using tervix::depth_inputs_e2e::node;
using tervix::depth_inputs_e2e::open_photo;
using tervix::depth_inputs_e2e::Shown;
using tervix::depth_inputs_e2e::tool_output;
using tervix::depth_inputs_e2e::write_ramp;

TEST_F(DepthInputsEndToEnd, ADepthMapNodesCardShowsThePlaneARenderKept) {
    PageClient* started = start_on_flower();
    ASSERT_NE(started, nullptr);
    PageClient& page = *started;
    const std::string& id = flower_;
    const json graph = depth_graph(json::object());
    const auto cards = [&](const json& ids) {
        return json::parse(call(page, "node_thumbs",
                                {{"graph", graph}, {"imageId", id}, {"nodeIds", ids}, {"edge", 64}}));
    };

    // No plane yet: the depth-map node's card is its own output, the photograph passed through.
    const json before = cards({"dm", "src"});
    ASSERT_TRUE(before.contains("dm") && before.contains("src")) << before.dump().substr(0, 200);
    EXPECT_EQ(before["dm"], before["src"]);

    // Once the depth tools have stored a raster, the cards read it as the preview does and the
    // card is that plane shown inverted, exactly as the tool makes it; the other cards stay as
    // they were, an id asked twice is answered once, and a preview keeps the same plane.
    const fs::path graph_file = work_ / "cards.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, graph.dump()));
    const fs::path raster = depth_key_of(id, graph_file)["raster"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));
    std::string card = tool_output({TERVIX_DEV, "depth", "card", raster.string(), "--edge", "64"});
    ASSERT_TRUE(card.ends_with("\n"));
    card.pop_back();
    EXPECT_EQ(cards({"dm"})["dm"], card);
    const Shown shown = depth_view(page, id, graph);
    ASSERT_EQ(shown.error, "");
    EXPECT_EQ(shown.mime, "image/jpeg");
    EXPECT_TRUE(is_grey(shown.picture)) << "the depth";
    const json after = cards({"dm", "src", "dm"});
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after["dm"], card);
    EXPECT_NE(after["dm"], before["dm"]);
    EXPECT_EQ(after["src"], before["src"]);
    test::quit_program(running_);
}

// The picture of a card.
tervix::engine::RgbaImage card_picture(const json& card) {
    const std::vector<std::uint8_t> bytes =
        test::card_bytes(card.is_string() ? card.get<std::string>() : std::string());
    auto decoded = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded);
    return decoded ? std::move(*decoded) : tervix::engine::RgbaImage{};
}

TEST_F(DepthInputsEndToEnd, TheGeometryTheModelSawIsListedAndSkippedByTheTool) {
    const fs::path jpeg = work_ / "F" / "flower.jpg";
    const auto run_key = [&](const json& graph) {
        const fs::path file = work_ / "g.json";
        EXPECT_TRUE(tervix::base::write_file_atomic(file, graph.dump()));
        return json::parse(tool_output({TERVIX_DEV, "depth", "key", file.string(), jpeg.string()}));
    };
    // src -> crop -> [warp] -> depth map.
    const auto above = [](bool warp) {
        json graph = depth_graph(json::object());
        graph["nodes"].push_back(node("crop", "tervix.crop_rotate", {{"crop_w", 0.5}}));
        graph["connections"][0] = link("src", "out", "crop", "in");
        if (warp) {
            graph["nodes"].push_back(node("warp", "tervix.grid_warp"));
            graph["connections"].push_back(link("crop", "out", "warp", "in"));
            graph["connections"].push_back(link("warp", "out", "dm", "in"));
        } else {
            graph["connections"].push_back(link("crop", "out", "dm", "in"));
        }
        return graph;
    };
    EXPECT_EQ(run_key(above(false))["geometry_seen"], json::array());
    const json warped = above(true);
    EXPECT_EQ(run_key(warped)["geometry_seen"], json::array({"crop", "warp"}));

    const fs::path raster = work_ / "ramp.png";
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));
    const fs::path graph_file = work_ / "warped.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, warped.dump()));
    const auto plant = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {TERVIX_DEV,
                                         "plant",
                                         graph_file.string(),
                                         raster.string(),
                                         (work_ / "out.pfm").string(),
                                         "--key",
                                         "dm@depth"};
        args.insert(args.end(), extra.begin(), extra.end());
        return json::parse(tool_output(std::move(args)));
    };
    EXPECT_EQ(plant({})["changed"], true);
    const json skipped = plant({"--skip", "crop,warp"});
    EXPECT_EQ(skipped["changed"], false);
    EXPECT_EQ(skipped["width"], 64);
}

TEST_F(DepthInputsEndToEnd, NodeCardsOfADepthMapBelowACrop) {
    auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_photo(page, work_ / "F", "flower.jpg");
    ASSERT_FALSE(id.empty());
    // src -> crop to the left half -> depth map -> out, the depth into an Export Layer's mask.
    json graph = depth_graph(json::object());
    graph["nodes"].push_back(node("crop", "tervix.crop_rotate", {{"crop_w", 0.5}}));
    graph["connections"][0] = link("src", "out", "crop", "in");
    graph["connections"].push_back(link("crop", "out", "dm", "in"));
    const fs::path graph_file = work_ / "graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, graph.dump()));
    const fs::path vision = work_ / "home" / "data" / "com.zorvane.tervix" / "vision";
    const json key = json::parse(tool_output({TERVIX_DEV, "depth", "key", graph_file.string(),
                                              (work_ / "F" / "flower.jpg").string(), "--id", id,
                                              "--vision", vision.string()}));
    const fs::path raster = key["raster"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));

    // The preview first: its results serve the cards of the nodes below the depth map.
    const auto preview =
        page.call("render_preview", json{{"graph", graph}, {"imageId", id}}.dump(), 120s);
    ASSERT_TRUE(preview && preview->ok) << (preview ? preview->error : preview.error());
    (void)log_lines(page);
    const json cards = json::parse(
        call(page, "node_thumbs", {{"graph", graph}, {"imageId", id}, {"nodeIds", {"dm", "out"}}}));
    ASSERT_TRUE(cards.is_object()) << cards;
    ASSERT_TRUE(cards.contains("dm"));
    // The depth map's card is the plane its model made for the cropped picture (the raster,
    // which the crop the model saw does not cut again), shown inverted as the depth tool shows it.
    std::string card = tool_output({TERVIX_DEV, "depth", "card", raster.string(), "--edge", "160"});
    ASSERT_TRUE(card.ends_with("\n"));
    card.pop_back();
    EXPECT_EQ(cards["dm"], card);
    const tervix::engine::RgbaImage shown = card_picture(cards["dm"]);
    EXPECT_EQ(shown.width, 64u);
    ASSERT_EQ(shown.height, 48u);
    EXPECT_GT(shown.pixel(1, 24)[0], 0.9f) << "near, at the ramp's dark end";
    EXPECT_LT(shown.pixel(62, 24)[0], 0.2f) << "far, at its bright end";
    ASSERT_TRUE(cards.contains("out"));
    EXPECT_EQ(
        count_containing(log_lines(page), "node cards: 1 from the cache, 0 rendered, 1 depth"), 1u)
        << "the output's result is the preview's";
    test::quit_program(running);
}

}  // namespace
}  // namespace depth_cards_e2e_test
