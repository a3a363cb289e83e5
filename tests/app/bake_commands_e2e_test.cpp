// The vision tools' bakes through the real program on a 6000 x 4000 flower photograph: a drawn
// selection baked into a layer's mask at the photograph's size, that mask baked again as a brush
// mask's raster ("To Mask"), the pixels under the selection copied into a layer file, a Warp
// layer baked into a plain picture, the picture bakes' progress and a cancel through
// cancel_operation, a mask bake waiting for the full-resolution matte of its own node (and only
// of its own), and a program killed while a mask raster is written leaving nothing under the
// raster's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mock_store_e2e.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace bake_commands_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

// Builds node graphs as JSON, sends them with bake commands to the real program, and measures the
// files it writes with the vips and tiffinfo tools. A mask bake answers with a 16-character
// version, from which smart_input and full_raster work out the names of the preview and the
// full-size raster. A picture bake answers with a path and its size. The photograph and the mock
// store are made once for the suite, and each test works on its own copy of the store. Progress
// events wait in the client until they are read, so a test drains old ones before it looks at
// those of a new bake.
constexpr auto call = &test::ask;
using test::shell;

using test::ordered_json_from;

// The $ names stand unquoted in the template because each value brings its own JSON form: a string
// its quotes, params its braces.
json node(const std::string& id, const std::string& type, const json& params = json::object()) {
    return ordered_json_from(R"({"id": $id, "type": $type, "enabled": true, "params": $params})",
                             {{"id", id}, {"type", type}, {"params", params}});
}

// The source port is "out" in every wire; only the input port varies, as with "base", "blend" and
// "mask" on a blend node.
json wire(const std::string& from, const std::string& to, const std::string& port = "in") {
    return ordered_json_from(R"({"from": [$from, "out"], "to": [$to, $port]})",
                             {{"from", from}, {"to", to}, {"port", port}});
}

const std::string kMarquee = R"([{"kind":"marquee","x0":0.25,"y0":0.25,"x1":0.75,"y1":0.75}])";

// The photograph, a selection drawn as the middle half, a brush mask showing `matte` and a Warp
// layer over the photograph whose mask is the selection.
json graph(const std::string& matte = "") {
    // The brush params are already JSON, and verbatim puts them in as an object instead of a
    // quoted string. With matte "abc" they become {"matte_id": "baked:abc"}; with an empty one the
    // key is left out altogether.
    const auto brush = test::JsonPiece::verbatim(
        matte.empty()
            ? "{}"
            : test::json_text_from(R"({"matte_id": $matte})", {{"matte", "baked:" + matte}}));
    // Keep "sel" second in the list: the matte test replaces its params through nodes[1].
    return ordered_json_from(R"({"graph_id": "g",
        "nodes": [
          {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
          {"id": "sel", "type": "tervix.selection_mask", "enabled": true,
           "params": {"regions": $marquee}},
          {"id": "brush", "type": "tervix.brush_mask", "enabled": true, "params": $brush},
          {"id": "warp", "type": "tervix.layer_warp", "enabled": true, "params": {}},
          {"id": "layer", "type": "tervix.blend", "enabled": true, "params": {}},
          {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [
          {"from": ["src", "out"], "to": ["sel", "in"]},
          {"from": ["src", "out"], "to": ["brush", "in"]},
          {"from": ["src", "out"], "to": ["layer", "base"]},
          {"from": ["src", "out"], "to": ["warp", "in"]},
          {"from": ["warp", "out"], "to": ["layer", "blend"]},
          {"from": ["sel", "out"], "to": ["layer", "mask"]},
          {"from": ["layer", "out"], "to": ["out", "in"]}]})",
                             {{"marquee", kMarquee}, {"brush", brush}});
}

// Each tool's output keeps its line end, so a 6000 x 4000 file reads as "6000\nx4000\n" in the
// comparisons.
std::string size_of(const fs::path& file) {
    return shell("vipsheader -f width '" + file.string() + "'") + "x" +
           shell("vipsheader -f height '" + file.string() + "'");
}

// The preview carries the version itself as its name, while the full-size raster beside it carries
// a hash of it.
std::string smart_input(const fs::path& store, const std::string& version) {
    return (store / "smartinputs" / (version + ".png")).string();
}

// The full-resolution raster's name of a version: FNV-1a 64 of "fullres|<version>".
std::string full_raster(const fs::path& store, const std::string& version) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : "fullres|" + version) {
        // Without the cast, a byte above 127 could be sign-extended and flip the upper bits of the
        // hash as well.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    // Sixteen hex digits and the closing zero. The format pads with zeros on the left, so a small
    // hash still gives a name of full length.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return (store / "smartinputs" / (std::string(hex) + ".png")).string();
}

// Takes events until 50 ms pass without one, and treats that gap as the end. Called after a bake
// has answered, it collects that bake's reports; called before one, it throws away what earlier
// work left behind.
std::vector<json> progress_events(PageClient& page) {
    std::vector<json> events;
    for (;;) {
        auto event = page.wait_event("tervix:progress", 50ms);
        if (!event) return events;
        events.push_back(json::parse(event->payload));
    }
}

// Parsing an ERR answer would throw, so the text is tested first. A failure comes back with its
// message behind a prefix, which makes it longer than 16 characters: the size checks then fail and
// print the reason.
std::string unquoted(const std::string& answer) {
    return json::accept(answer) && json::parse(answer).is_string()
               ? json::parse(answer).get<std::string>()
               : "not a version: " + answer;
}

// Holds one costly folder for the whole suite and one cheap folder for each test. GoogleTest makes
// a new fixture object per test, so work_, with its HOME and store copy, starts empty every time,
// while dir_ is static and stays until the last test has ended. Tests should only read from dir_.
class BakeCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("bake-commands-e2e");
        test::make_flower_and_store(dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Opens the shared folder F with the given store and picks the flower's id out of the result
    // by file name.
    std::string open(PageClient& page, const fs::path& store) {
        return test::open_with_store(page, store, *dir_ / "F")["flower.jpg"];
    }
    fs::path console() const {
        return work_ / "home" / "data" / "com.zorvane.tervix" / "tervix-console.log";
    }

    // A program whose model folder is a copy of the mock store named `name`; the flower's id.
    test::RunningProgram start(const std::string& name, fs::path& store, std::string& id) {
        // The bakes write into their store, so each program gets a copy and the shared one stays
        // as it was made.
        store = test::copy_store_without(*dir_ / "store", work_ / name, {});
        auto running = test::start_program(TERVIX_EXE, work_ / "home");
        // If the program did not start, id stays empty and the caller's check of running.page
        // reports it.
        if (running.page) id = open(*running.page, store);
        return running;
    }

    // A pointer, because the folder is made in SetUpTestSuite and must be deleted in
    // TearDownTestSuite, not at some point during program exit.
    static inline test::TempDir* dir_ = nullptr;
    test::TempDir work_{"bake-commands-e2e-run"};
};

TEST_F(BakeCommandsEndToEnd, TheFourBakesWriteFullSizeResults) {
    fs::path store;
    std::string id;
    auto running = start("store", store, id);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_FALSE(id.empty());

    // The selection into a layer's mask: at the photograph's size, its preview at 2048.
    const json mask_args =
        ordered_json_from(R"({"graph": $graph, "imageId": $id, "selectionId": "sel",
        "maskId": null, "op": "replace", "wearer": "layer"})",
                          {{"graph", graph()}, {"id", id}});
    const std::string mask = unquoted(call(page, "bake_layer_mask", mask_args));
    ASSERT_EQ(mask.size(), 16u) << mask;
    EXPECT_EQ(size_of(full_raster(store, mask)), "6000\nx4000\n");
    // The long side is 2048 and the short one follows: 2048 * 4000 / 6000 = 1365.3, so 1365.
    EXPECT_EQ(size_of(smart_input(store, mask)), "2048\nx1365\n");
    // A quarter of the frame at 255, the rest 0.
    EXPECT_NEAR(std::stod(shell("vips avg '" + full_raster(store, mask) + "'")), 63.75, 0.2);
    // The same request must answer the same version, so repeating a bake does not produce a second
    // mask.
    EXPECT_EQ(unquoted(call(page, "bake_layer_mask", mask_args)), mask);
    // Operation names are matched by case. An unknown one is refused rather than treated as
    // "replace".
    json added = mask_args;
    added["op"] = "Add";
    EXPECT_EQ(call(page, "bake_layer_mask", added), "ERR no such mask operation: Add");

    // That mask as a brush mask's pixels: baked again at full size, as its matte is.
    const std::string raster =
        unquoted(call(page, "bake_mask_raster",
                      ordered_json_from(R"({"graph": $graph, "imageId": $id, "nodeId": "brush"})",
                                        {{"graph", graph(mask)}, {"id", id}})));
    ASSERT_EQ(raster.size(), 16u) << raster;
    EXPECT_EQ(size_of(full_raster(store, raster)), "6000\nx4000\n");
    // Two bakes ran by now, each with its own line. The search looks anywhere in the log, so other
    // lines in between do no harm.
    const std::string log = shell("cat '" + console().string() + "'");
    EXPECT_NE(log.find("Mask from selection baked at the photograph's size, 6000x4000"),
              std::string::npos);
    EXPECT_NE(log.find("To Mask baked at the photograph's size, 6000x4000"), std::string::npos);

    // The pixels under the selection as a layer file, with its numbered steps.
    (void)progress_events(page);
    const std::string copied =
        call(page, "bake_layer_copy",
             ordered_json_from(R"({"graph": $graph, "imageId": $id, "selectionId": "sel",
                                   "sourceId": "src", "carrierId": null})",
                               {{"graph", graph()}, {"id", id}}));
    // An ERR answer is not JSON; checking first prints it instead of throwing from parse.
    ASSERT_TRUE(json::accept(copied)) << copied;
    const json copy = json::parse(copied);
    // Half of 6000 and half of 4000, with two pixels of slack for how the edges of the selection
    // are rounded.
    EXPECT_NEAR(copy["width"].get<double>(), 3000, 2);
    EXPECT_NEAR(copy["height"].get<double>(), 2000, 2);
    EXPECT_EQ(fs::path(copy["path"].get<std::string>()).parent_path(), store / "layercopies");
    // The slack ends here: the file must have exactly the size that the answer states.
    EXPECT_EQ(size_of(copy["path"].get<std::string>()),
              std::to_string(copy["width"].get<int>()) + "\nx" +
                  std::to_string(copy["height"].get<int>()) + "\n");
    EXPECT_NE(shell("tiffinfo '" + copy["path"].get<std::string>() + "'")
                  .find("Tervix Layer via Copy; display-referred, unassociated alpha"),
              std::string::npos);
    std::vector<std::pair<int, std::string>> steps;
    // Old events were drained just before the call, so these belong to the copy alone. The count
    // stops at 4 of 5: the end is told by the answer, not by a last report.
    for (const json& event : progress_events(page)) {
        EXPECT_EQ(event["total"], 5);
        steps.emplace_back(event["done"].get<int>(), event["message"].get<std::string>());
    }
    // Waiting and reading both report 0, since no step is finished until the photograph has been
    // read.
    EXPECT_EQ(steps,
              (std::vector<std::pair<int, std::string>>{{0, "Waiting for the preview to finish"},
                                                        {0, "Reading the photograph at full size"},
                                                        {1, "Rendering the selection at full size"},
                                                        {2, "Rendering the picture at full size"},
                                                        {3, "Cutting out what the layer shows"},
                                                        {4, "Saving the picture"}}));

    // The Warp layer as a plain picture: cut to its mask, so the middle half again.
    const std::string warped =
        call(page, "bake_warp_layer",
             ordered_json_from(R"({"graph": $graph, "imageId": $id, "carrierId": "layer"})",
                               {{"graph", graph()}, {"id", id}}));
    ASSERT_TRUE(json::accept(warped)) << warped;
    const json warp = json::parse(warped);
    EXPECT_NEAR(warp["width"].get<double>(), 3000, 2);
    EXPECT_NEAR(warp["height"].get<double>(), 2000, 2);
    // 3000 / 2000 is 1.5. The tolerance is much tighter than for the sizes: 3001 x 2000 would
    // already give 1.5005 and fail.
    EXPECT_NEAR(warp["aspect"].get<double>(), 1.5, 1e-9);
    EXPECT_NE(shell("tiffinfo '" + warp["path"].get<std::string>() + "'")
                  .find("Tervix Bake Warp; display-referred, unassociated alpha"),
              std::string::npos);
    const auto events = progress_events(page);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(events.empty());
    for (const json& event : events) EXPECT_EQ(event["total"], 6);

    // A cancel while the photograph is read ends the bake with nothing new written.
    const auto before =
        std::distance(fs::directory_iterator(store / "layercopies"), fs::directory_iterator());
    // A new exposure node becomes the source, so this is not the request that was answered above.
    json other = graph();
    other["nodes"].push_back(
        node("exp", "tervix.exposure", ordered_json_from(R"({"exposure": 1.0})")));
    other["connections"].push_back(wire("src", "exp"));
    auto sent =
        page.send("bake_layer_copy", test::json_text_from(R"({"graph": $graph, "imageId": $id,
                                                   "selectionId": "sel", "sourceId": "exp"})",
                                                          {{"graph", other}, {"id", id}}));
    ASSERT_TRUE(sent);
    // The queue was drained after the Warp bake, so the first event is from this one and carries
    // its token. A done of 0 shows that the cancel is sent before any step has finished.
    auto first = page.wait_event("tervix:progress", test::kHangLimit);
    ASSERT_TRUE(first) << first.error();
    const json event = json::parse(first->payload);
    EXPECT_EQ(event["done"], 0);
    EXPECT_EQ(
        call(page, "cancel_operation", ordered_json_from(R"({"id": $id})", {{"id", event["id"]}})),
        "null");
    // The bake itself answers the cancel with an error; the "null" above belongs to
    // cancel_operation.
    auto answer = page.wait_answer(*sent, 120s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "Bake canceled");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(store / "layercopies"), fs::directory_iterator()),
        before);
    test::quit_program(running);
}

TEST_F(BakeCommandsEndToEnd, AMaskBakeWaitsForARunningFullResolutionMatteOfItsNodeOnly) {
    fs::path store;
    std::string id;
    auto running = start("matte", store, id);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // Two selections with a smart matte each: the preview matte of "sel" placed where it is
    // looked for, mid-grey inside its box.
    json matted = graph();
    for (const char* name : {"sel", "other"}) {
        const json params =
            ordered_json_from(R"({"regions": $marquee, "strokes": "[]", "matte_id": "smart"})",
                              {{"marquee", kMarquee}});
        // "sel" is already in the graph and only changes its params; "other" has to be added and
        // wired to the photograph. Apart from that the two are alike, so any difference in waiting
        // comes from the node's id.
        if (std::string(name) == "sel") {
            matted["nodes"][1]["params"] = params;
        } else {
            matted["nodes"].push_back(node(name, "tervix.selection_mask", params));
            matted["connections"].push_back(wire("src", name));
        }
    }
    // The stream is a temporary that closes at the end of its statement, so the tool started next
    // reads a complete file.
    const fs::path graph_file = work_ / "matted.json";
    std::ofstream(graph_file) << matted.dump();
    // The developer tool is asked where the program will look for the preview matte, so the test
    // does not repeat how that name is built.
    const json named =
        json::parse(shell(std::string("'") + TERVIX_DEV + "' smart key '" + graph_file.string() +
                          "' '" + (*dir_ / "F" / "flower.jpg").string() + "' sel --id '" + id +
                          "' --vision '" + store.string() + "'"));
    const fs::path preview = named["smartinputs"].get<std::string>();
    fs::create_directories(preview.parent_path());
    shell("vips black '" + (work_ / "black.v").string() + "' 2048 1365");
    // Each pixel becomes 0 * 1 + 128 = 128. vips linear would otherwise give floating-point
    // pixels; --uchar keeps them at 8 bits.
    shell("vips linear '" + (work_ / "black.v").string() + "' '" + preview.string() +
          "' 1 128 --uchar");

    (void)progress_events(page);
    auto polish =
        page.send("polish_matte_full",
                  test::json_text_from(R"({"graph": $graph, "imageId": $id, "nodeId": "sel"})",
                                       {{"graph", matted}, {"id", id}}));
    ASSERT_TRUE(polish);
    auto started = page.wait_event("tervix:progress", test::kHangLimit);
    ASSERT_TRUE(started) << started.error();
    // Seeing the matte's own report first proves that it is running before either mask bake is
    // sent.
    ASSERT_EQ(json::parse(started->payload)["op"], "matte");
    // Only sent, not awaited: its answer can't come before the matte is done, and the test still
    // has to bake the other node.
    auto own =
        page.send("bake_mask_raster",
                  test::json_text_from(R"({"graph": $graph, "imageId": $id, "nodeId": "sel"})",
                                       {{"graph", matted}, {"id", id}}));
    const std::string other =
        unquoted(call(page, "bake_mask_raster",
                      ordered_json_from(R"({"graph": $graph, "imageId": $id, "nodeId": "other"})",
                                        {{"graph", matted}, {"id", id}})));
    EXPECT_EQ(other.size(), 16u) << other;
    // A wait of 0 ms only looks whether the answer is there. It must not be, since the other
    // node's bake has returned while the matte was still being worked on.
    EXPECT_FALSE(page.wait_answer(*polish, 0ms)) << "another node's bake did not wait";
    auto done = page.wait_answer(*polish, 300s);
    ASSERT_TRUE(done && done->ok);
    EXPECT_EQ(json::parse(done->json)["status"], "done") << done->json;
    auto baked = page.wait_answer(*own, 120s);
    // Two kinds of failure are printed here: an answer that reports an error, or no answer within
    // the time.
    ASSERT_TRUE(baked && baked->ok) << (baked ? baked->error : baked.error());
    // The bake ran after the matte was stored: it found the full-resolution matte and baked at
    // the photograph's size.
    const std::string version = unquoted(baked->json);
    EXPECT_EQ(size_of(full_raster(store, version)), "6000\nx4000\n");
    test::quit_program(running);
}

TEST_F(BakeCommandsEndToEnd, AKillDuringAMaskRasterWriteLeavesNothingUnderItsName) {
    // start() is not used, because the program of this test is started and killed inside
    // call_killed_at_raster_write.
    const fs::path store = test::copy_store_without(*dir_ / "store", work_ / "killed", {});
    const json args = ordered_json_from(R"({"graph": $graph, "imageId": "", "selectionId": "sel",
        "maskId": null, "op": "replace", "wearer": "layer"})",
                                        {{"graph", graph()}});
    test::call_killed_at_raster_write(TERVIX_EXE, work_ / "home", store, *dir_ / "F",
                                      "bake_layer_mask", args, "matte-raster-staged");
    test::expect_only_a_temporary(store / "smartinputs");

    // The same HOME and store as the killed program had, so the second one meets whatever was left
    // behind.
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    json again = args;
    again["imageId"] = open(*running.page, store);
    const std::string version = unquoted(call(*running.page, "bake_layer_mask", again));
    ASSERT_EQ(version.size(), 16u) << version;
    // The next write cleared the dead writer's temporary: the two rasters of the version remain.
    std::vector<std::string> expected = {fs::path(full_raster(store, version)).filename(),
                                         version + ".png"};
    // Which of the two hex names comes first depends on the hash, so the list is sorted before it
    // is compared with the folder.
    std::ranges::sort(expected);
    EXPECT_EQ(test::names_in(store / "smartinputs"), expected);
    test::quit_program(running);
}

}  // namespace
}  // namespace bake_commands_e2e_test
