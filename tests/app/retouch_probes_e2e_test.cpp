// The retouching commands through the real program with the mock model store as its model
// folder: a picture with three bright discs giving three flare spots, from the cache the second
// time; and the image-layer probe of files and catalog photographs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mock_store_e2e.h"
#include "retouch_commands_e2e_fixture.h"
#include "support/nlohmann.h"
#include "tervix-ipc/client.h"

namespace {
namespace retouch_probes_e2e_test {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using tervix::app::retouch_e2e_testing::flare_graph;
using tervix::app::retouch_e2e_testing::gradient;
using tervix::app::retouch_e2e_testing::kHeight;
using tervix::app::retouch_e2e_testing::kSquare;
using tervix::app::retouch_e2e_testing::kWidth;
using tervix::app::retouch_e2e_testing::lines_with;
using tervix::app::retouch_e2e_testing::link;
using tervix::app::retouch_e2e_testing::node;
using tervix::app::retouch_e2e_testing::RetouchCommandsEndToEnd;
using tervix::app::retouch_e2e_testing::write_png;

// The tests start the program, send it commands as a page would and judge it by its answers and
// log lines. One asker returns the raw text, which suits "ERR" answers compared whole; the other
// returns parsed JSON. The flare command refuses with such an error, whereas the layer probe still
// answers with an object, giving zero sizes and the reason in "missing". Each test starts its own
// run under its own name, takes image ids from the fixture or from a folder it opens, and quits
// the program at the end.
constexpr auto call = &test::ask;
constexpr auto call_json = &test::ask_json;
using test::drain_log;
using test::shell;

TEST_F(RetouchCommandsEndToEnd, ThreeLampsAreThreeSpotsAndTheSecondAskIsCached) {
    auto running = start("flare", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = ids_["lamps.png"];
    const json args = {{"graph", flare_graph(true)}, {"imageId", id}, {"nodeId", "flare"}};
    const json spots = call_json(page, "flare_spots", args);
    ASSERT_TRUE(spots.is_array()) << spots;
    ASSERT_EQ(spots.size(), 3u);
    std::vector<std::pair<double, double>> places;
    for (const auto& spot : spots) {
        EXPECT_EQ(spot.size(), 5u);
        EXPECT_EQ(spot["color"].size(), 3u);
        places.emplace_back(spot["x"].get<double>(), spot["y"].get<double>());
    }
    // Sorting by x makes the check independent of the order in which the spots are returned.
    std::ranges::sort(places);
    // Places are fractions of the picture's width and height, so the tolerance of 0.02 is two per
    // cent of a side.
    const double expected[3][2] = {{0.2, 0.25}, {0.45, 0.75}, {0.7, 1.0 / 3.0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(places[i].first, expected[i][0], 0.02) << i;
        EXPECT_NEAR(places[i].second, expected[i][1], 0.02) << i;
    }
    // The same arguments must give the same answer in full; the log then shows that the second one
    // came from the cache.
    EXPECT_EQ(call_json(page, "flare_spots", args), spots);
    // Read before any other flare request is sent, so exactly these two asks are in the log, in
    // order.
    const auto lines = lines_with(drain_log(page), "flare_spots image=");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("work=detected"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("work=cached"), std::string::npos) << lines[1];

    // One spot asked for: another key, one spot.
    json one = args;
    // Node 1 is the flare node. Changing the copy leaves args as it was for the cases below.
    one["graph"]["nodes"][1]["params"]["spot_count"] = 1;
    EXPECT_EQ(call_json(page, "flare_spots", one).size(), 1u);

    // "src" is in the graph but is no flare node, and "nope" is not in it at all; both get the
    // same refusal.
    json other = args;
    other["nodeId"] = "src";
    EXPECT_EQ(call(page, "flare_spots", other), "ERR no flare node");
    other["nodeId"] = "nope";
    EXPECT_EQ(call(page, "flare_spots", other), "ERR no flare node");
    json unwired = args;
    unwired["graph"] = flare_graph(false);
    EXPECT_EQ(call(page, "flare_spots", unwired), "ERR the flare node is not wired");
    json masked = args;
    masked["graph"]["nodes"].push_back(
        node("sel", "tervix.selection_mask", {{"regions", kSquare}}));
    // The whole list is replaced, so the flare's only input is the selection, which yields a mask
    // and not a picture.
    masked["graph"]["connections"] = {link("src", "sel"), link("sel", "flare"),
                                      link("flare", "out")};
    EXPECT_EQ(call(page, "flare_spots", masked), "ERR the flare's input is not a picture");
    test::quit_program(running);
}

TEST_F(RetouchCommandsEndToEnd, TheLayerProbeSizesFilesAndCatalogPhotographs) {
    auto running = start("probe", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // Sends the path and the image id every time, so each case shows which of the two its kind
    // reads.
    const auto probe = [&](const std::string& kind, const std::string& path,
                           const std::string& image) {
        return call_json(page, "image_layer_probe",
                         {{"kind", kind}, {"path", path}, {"layer", ""}, {"image", image}});
    };
    const std::string file = (*dir_ / "F" / "gradient.png").string();
    // These objects keep their key order and compare by it, so the answer must list width, height
    // and missing in this order.
    EXPECT_EQ(probe("file", file, ""),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    // A path of blanks counts as no path and gets a different reason from a file that is not
    // there.
    EXPECT_EQ(probe("file", "  ", ""),
              json({{"width", 0}, {"height", 0}, {"missing", "No file chosen yet."}}));
    EXPECT_EQ(probe("file", file + ".gone", ""),
              json({{"width", 0},
                    {"height", 0},
                    {"missing", "The file is missing. It was at " + file + ".gone"}}));
    // A catalog photograph rendered at a 1024-pixel long edge at most.
    EXPECT_EQ(probe("catalog", "", ids_["gradient.png"]),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    EXPECT_EQ(probe("catalog", "", " "),
              json({{"width", 0}, {"height", 0}, {"missing", "No photograph chosen yet."}}));
    // An id that is not blank but unknown gets its own reason, unlike the blank one above.
    EXPECT_EQ(probe("catalog", "", "no-such-photo"),
              json({{"width", 0},
                    {"height", 0},
                    {"missing", "That photograph is no longer in this catalog."}}));
    test::quit_program(running);
}

TEST_F(RetouchCommandsEndToEnd, TheLayerProbeSaysWhyACatalogPhotographCannotBeALayer) {
    auto running = start("probe-refusals", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path folder = work_.path() / "P";
    fs::create_directories(folder);
    fs::copy_file(*dir_ / "F" / "gradient.png", folder / "moved.png");
    fs::copy_file(*dir_ / "F" / "gradient.png", folder / "folder.png");
    // A valid picture of a single pixel: it can be listed but yields no rendered layer.
    write_png(folder / "dot.png", 1, 1, [](int, int, int) { return 200; });
    { std::ofstream(folder / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not a picture"; }
    // The folder is opened while all four files are still in place, so each gets an id; the damage
    // to two of them comes afterwards.
    const json listing = call_json(page, "open_folder", {{"path", folder.string()}});
    std::map<std::string, std::string> ids;
    for (const auto& image : listing["images"]) ids[image["name"]] = image["id"];
    // broken.png is counted too: it is listed although only its signature is that of a PNG.
    ASSERT_EQ(ids.size(), 4u);
    fs::remove(folder / "moved.png");
    fs::remove(folder / "folder.png");
    // The file has to be removed first, because a directory cannot be created where a file of that
    // name exists.
    fs::create_directories(folder / "folder.png");

    const auto catalog = [&](const std::string& image) {
        return call_json(page, "image_layer_probe",
                         {{"kind", "catalog"}, {"path", ""}, {"layer", ""}, {"image", image}});
    };
    const auto refused = [](const std::string& text) {
        return json({{"width", 0}, {"height", 0}, {"missing", text}});
    };
    // The catalog still knows the removed file, so the reason can give both its name and its old
    // path.
    EXPECT_EQ(catalog(ids["moved.png"]), refused("The photograph moved.png is missing. It was at " +
                                                 (folder / "moved.png").string()));
    // Something is at the path, only not a picture: it is not missing, it will not render.
    const json folder_at_path = catalog(" " + ids["folder.png"] + "\t");
    // The id was sent with a space before it and a tab after it, and the photograph is still
    // found.
    EXPECT_EQ(folder_at_path["width"], 0);
    ASSERT_TRUE(folder_at_path["missing"].is_string()) << folder_at_path;
    // Only the start is compared, since the rest is the detail of the failed read.
    EXPECT_TRUE(folder_at_path["missing"].get<std::string>().starts_with(
        "The photograph folder.png will not render: "))
        << folder_at_path;
    EXPECT_EQ(catalog(ids["dot.png"]), refused("The photograph dot.png rendered nothing."));
    const json broken = catalog(ids["broken.png"]);
    EXPECT_EQ(broken["width"], 0);
    EXPECT_EQ(broken["height"], 0);
    ASSERT_TRUE(broken["missing"].is_string()) << broken;
    const std::string text = broken["missing"].get<std::string>();
    EXPECT_TRUE(text.starts_with("The photograph broken.png will not render: ")) << text;
    // The text must be longer than the fixed part, so some detail of the failure has to follow it.
    EXPECT_GT(text.size(), std::string("The photograph broken.png will not render: ").size());

    // Only the exact kind "catalog" names a photograph; any other is a file.
    const std::string file = (*dir_ / "F" / "gradient.png").string();
    // The image id is a valid one on purpose: if "Catalog" were taken for "catalog", the empty
    // path would give a size and not a refusal.
    const auto other_kind = [&](const std::string& kind, const std::string& path) {
        return call_json(
            page, "image_layer_probe",
            {{"kind", kind}, {"path", path}, {"layer", ""}, {"image", ids_["gradient.png"]}});
    };
    EXPECT_EQ(other_kind("Catalog", ""), refused("No file chosen yet."));
    EXPECT_EQ(other_kind("Catalog", file),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    // A directory given as a file counts as missing, whereas a directory in a photograph's place
    // is reported above as something that will not render.
    EXPECT_EQ(other_kind("file", folder.string()),
              refused("The file is missing. It was at " + folder.string()));
    // The program answers the next command after every refusal.
    EXPECT_EQ(catalog(ids_["gradient.png"]),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    test::quit_program(running);
}

}  // namespace retouch_probes_e2e_test
}  // namespace
