// The retouching commands through the real program with the mock model store as its model
// folder (the inpainting mock answers 1 - image, the edge-refinement mock the luminance): an
// inpainting fill of a painted square stored as the mock's answer inside the square and the
// photograph elsewhere, answered the same way twice, with its refusals; and a selection polished
// twice to the same key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mock_store_e2e.h"
#include "retouch_commands_e2e_fixture.h"
#include "support/nlohmann.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using tervix::app::retouch_e2e_testing::fnv_hex;
using tervix::app::retouch_e2e_testing::gradient;
using tervix::app::retouch_e2e_testing::inpaint_graph;
using tervix::app::retouch_e2e_testing::kHeight;
using tervix::app::retouch_e2e_testing::kNothing;
using tervix::app::retouch_e2e_testing::kSquare;
using tervix::app::retouch_e2e_testing::kWidth;
using tervix::app::retouch_e2e_testing::lines_with;
using tervix::app::retouch_e2e_testing::link;
using tervix::app::retouch_e2e_testing::node;
using tervix::app::retouch_e2e_testing::Pixels;
using tervix::app::retouch_e2e_testing::polish_graph;
using tervix::app::retouch_e2e_testing::read_pixels;
using tervix::app::retouch_e2e_testing::RetouchCommandsEndToEnd;

// call returns the raw answer text, which is how refusals beginning with ERR are compared;
// call_json gives the answer as JSON.
constexpr auto call = &test::ask;
constexpr auto call_json = &test::ask_json;
using test::drain_log;
using test::shell;

// Checks one fill against the gradient formula pixel by pixel, then sends changed copies of the
// same request, so that each refusal can be traced to what was changed.
TEST_F(RetouchCommandsEndToEnd, AFilledSquareIsTheModelsAnswerInsideAndThePhotographOutside) {
    auto running = start("store", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // On a map, [] adds an empty string for an unknown name, so the next line catches a picture
    // that was not listed.
    const std::string id = ids_["gradient.png"];
    ASSERT_FALSE(id.empty());
    const json args = {{"graph", inpaint_graph(kSquare, true)},
                       {"imageId", id},
                       {"nodeId", "inp"},
                       {"maskNode", nullptr}};
    const json fill = call_json(page, "inpaint_fill", args);
    ASSERT_TRUE(fill.is_string()) << fill;
    const std::string fill_id = fill.get<std::string>();
    EXPECT_EQ(fill_id.size(), 16u);
    // Read before any other fill is asked for, so exactly one line is expected.
    const auto lines = lines_with(drain_log(page), "inpaint_fill image=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("gate=held"), std::string::npos) << lines[0];

    // The stored picture: 255 - v well inside the square, the photograph well outside it.
    const fs::path raster = store_ / "smartinputs" / (fnv_hex(fill_id) + ".png");
    // The file is named by the hash of the fill's id, not by the id itself.
    ASSERT_TRUE(fs::exists(raster)) << raster;
    const Pixels stored = read_pixels(raster);
    ASSERT_EQ(stored.width, kWidth);
    ASSERT_EQ(stored.height, kHeight);
    // Only the largest error of each zone is kept, so a bad raster gives one failure per zone and
    // not thousands.
    int worst_inside = 0;
    int worst_outside = 0;
    for (int y = 0; y < kHeight; y += 3) {
        for (int x = 0; x < kWidth; x += 3) {
            // The square covers x 400 to 600 and y 240 to 360. Pixels within about 5 of its edge
            // belong to neither zone: (402, 300) is not judged, so blending at the edge does not
            // fail the test.
            const bool inside = x > 405 && x < 595 && y > 245 && y < 355;
            const bool outside = x < 395 || x > 605 || y < 235 || y > 365;
            for (int c = 0; c < 3; ++c) {
                const int v = gradient(x, y, c);
                // At (501, 300) red is 40 + 75 = 115, so 140 is expected. Blue is 128 everywhere
                // and its inverse 127, so red and green have to carry the proof.
                if (inside)
                    worst_inside = std::max(worst_inside, std::abs(stored.at(x, y, c) - (255 - v)));
                if (outside)
                    worst_outside = std::max(worst_outside, std::abs(stored.at(x, y, c) - v));
            }
        }
    }
    EXPECT_LE(worst_inside, 4);
    EXPECT_LE(worst_outside, 2);

    // The same inputs answer the same id; the node named as the mask serves as well as the wire.
    EXPECT_EQ(call_json(page, "inpaint_fill", args), fill);
    json named = args;
    // sel is still in this graph but unwired, so the name alone supplies the mask.
    named["graph"] = inpaint_graph(kSquare, false);
    named["maskNode"] = "sel";
    EXPECT_EQ(call_json(page, "inpaint_fill", named), fill);

    // The refusals.
    named["maskNode"] = "no-such-node";
    // The graph in named has no mask wire, so an unknown name leaves the node without any mask.
    EXPECT_EQ(call(page, "inpaint_fill", named),
              "ERR wire a mask into the Inpaint node: the mask IS the hole");
    json empty = args;
    // Here the wire exists but the selection has no area: an empty mask has its own refusal,
    // distinct from a missing one.
    empty["graph"] = inpaint_graph(kNothing, true);
    EXPECT_EQ(call(page, "inpaint_fill", empty),
              "ERR the mask selects nothing: there is no hole to fill");
    json unfed = args;
    // Both links from src are gone while the mask stays wired, so the refusal concerns the image
    // port.
    unfed["graph"]["connections"] = {link("sel", "inp", "mask"), link("inp", "out")};
    EXPECT_EQ(call(page, "inpaint_fill", unfed), "ERR the Inpaint node has no image input");
    json masked = args;
    // The image port now receives the selection, which is a mask and not a picture.
    masked["graph"]["connections"] = {link("src", "sel"), link("sel", "inp"),
                                      link("sel", "inp", "mask"), link("inp", "out")};
    EXPECT_EQ(call(page, "inpaint_fill", masked), "ERR the image feed is not an image");
    test::quit_program(running);
}

// The key is both the answer and the name of the raster in smartmasks. All steps up to the second
// start share one store, and some build on rasters that earlier ones left there.
TEST_F(RetouchCommandsEndToEnd, APolishedSelectionKeepsItsKeyAndAMissingModelIsRefused) {
    auto running = start("polish", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = ids_["gradient.png"];
    const json args = {{"graph", polish_graph()}, {"imageId", id}, {"nodeId", "sel"}};
    const json key = call_json(page, "polish_matte", args);
    ASSERT_TRUE(key.is_string()) << key;
    EXPECT_EQ(key.get<std::string>().size(), 16u);
    EXPECT_TRUE(fs::exists(store_ / "smartmasks" / (key.get<std::string>() + ".png")));
    EXPECT_EQ(call_json(page, "polish_matte", args), key);
    // tervix-dev names the same key from the graph alone.
    const fs::path graph_file = work_.path() / "polish.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it.
    std::ofstream(graph_file) << polish_graph().dump();
    // The tool gets the page's image id and store, so that it derives the key from the same
    // inputs.
    const json named =
        json::parse(shell(std::string("'") + TERVIX_DEV + "' smart key '" + graph_file.string() +
                          "' '" + (*dir_ / "F" / "gradient.png").string() + "' sel --id '" + id +
                          "' --vision '" + store_.string() + "'"));
    EXPECT_EQ(named["polish"], key);
    // The repeated request is logged as well, and the tool adds no line, hence two. The gate is
    // checked on the first line only.
    const auto lines = lines_with(drain_log(page), "polish_matte image=");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("gate=free"), std::string::npos) << lines[0];

    // Polishing the baked matte again records the step beside the new raster.
    json baked = args;
    baked["graph"]["nodes"][1]["params"]["matte_id"] = "baked:" + key.get<std::string>();
    const json rebaked = call_json(page, "polish_matte", baked);
    ASSERT_TRUE(rebaked.is_string()) << rebaked;
    EXPECT_NE(rebaked, key);
    EXPECT_TRUE(fs::exists(store_ / "smartmasks" / (rebaked.get<std::string>() + ".png")));
    const fs::path step = store_ / "smartinputs" / (rebaked.get<std::string>() + ".matte.json");
    ASSERT_TRUE(fs::exists(step));
    // The graph sets no strokes, reach or contrast, so those three are values the program filled
    // in. Comparing ordered_json compares the key order too.
    EXPECT_EQ(json::parse(shell("cat '" + step.string() + "'")), json({{"parent", key},
                                                                       {"regions", kSquare},
                                                                       {"strokes", "[]"},
                                                                       {"reach", 50},
                                                                       {"contrast", 25}}));

    // Strokes change the key; a strokes text that does not read is refused.
    json stroked = args;
    stroked["graph"]["nodes"][1]["params"]["strokes"] =
        R"([{"points":[[0.4,0.5],[0.6,0.5]],"radius":0.05,"mode":"matte"}])";
    const json stroked_key = call_json(page, "polish_matte", stroked);
    ASSERT_TRUE(stroked_key.is_string()) << stroked_key;
    EXPECT_NE(stroked_key, key);
    // Here points is text where a list belongs. Only the start of the refusal is compared, so the
    // detail after it may vary.
    stroked["graph"]["nodes"][1]["params"]["strokes"] = R"([{"points":"no"}])";
    EXPECT_TRUE(call(page, "polish_matte", stroked).starts_with("ERR bad strokes: "));

    // Under a crop the polish covers the cropped frame; outside it the selection keeps its
    // previous raster (the whole picture selected, white).
    json whole = args;
    whole["graph"]["nodes"][1]["params"]["regions"] =
        R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1}])";
    // This has to run before the cropped request: it makes the white raster that remains visible
    // outside the crop.
    const json white = call_json(page, "polish_matte", whole);
    ASSERT_TRUE(white.is_string()) << white;
    json cropped = args;
    // The crop keeps the right half, x 500 to 1000 at full height. sel then reads the crop, so its
    // square is measured in that frame: x from 500 + 0.4 * 500 = 700 to 500 + 0.6 * 500 = 800,
    // with y still 240 to 360.
    cropped["graph"]["nodes"].push_back(
        node("crop", "tervix.crop_rotate", {{"crop_x", 0.5}, {"crop_w", 0.5}}));
    cropped["graph"]["connections"] = {link("src", "crop"), link("crop", "sel"),
                                       link("crop", "out")};
    const json under_crop = call_json(page, "polish_matte", cropped);
    ASSERT_TRUE(under_crop.is_string()) << under_crop;
    const Pixels mapped =
        read_pixels(store_ / "smartmasks" / (under_crop.get<std::string>() + ".png"));
    // The raster is as wide as the whole picture, not the 500 columns of the crop, so the points
    // below are picture coordinates.
    ASSERT_EQ(mapped.width, kWidth);
    EXPECT_EQ(mapped.at(100, 300, 0), 255) << "outside the crop: the previous raster";
    EXPECT_EQ(mapped.at(900, 50, 0), 0) << "inside the crop, outside the square";
    EXPECT_EQ(mapped.at(750, 300, 0), 255) << "the square's middle in the cropped frame";

    json missing = args;
    missing["nodeId"] = "nope";
    EXPECT_EQ(call(page, "polish_matte", missing), "ERR the selection is not in the graph");
    json empty = args;
    // A marquee is present but has no area, and that counts as an empty selection.
    empty["graph"]["nodes"][1]["params"]["regions"] = kNothing;
    EXPECT_EQ(call(page, "polish_matte", empty),
              "ERR the selection is empty: make one before refining");
    test::quit_program(running);

    // start points store_ at the new copy, so checks on the first store have to come before this
    // line. The image id in args is still the one from the first program.
    auto bare = start("bare", {"vitmatte", "lama"});
    ASSERT_TRUE(bare.page);
    EXPECT_EQ(call(*bare.page, "polish_matte", args), "ERR model not installed");
    EXPECT_EQ(call(*bare.page, "inpaint_fill",
                   {{"graph", inpaint_graph(kSquare, true)}, {"imageId", id}, {"nodeId", "inp"}}),
              "ERR model not installed");
    // The refused requests left no raster folder behind. The first program's masks cannot appear
    // here, since this copy was made from the suite's store.
    EXPECT_FALSE(fs::exists(store_ / "smartmasks"));
    test::quit_program(bare);
}

}  // namespace
