// The vision tools' bakes through the dispatcher on a real photograph: the mask operations and
// where they are refused, the waits for a running full-resolution matte (mask bakes wait, picture
// bakes stop on a cancel), the render gate (held for every body and free again on every path,
// waited for with a note and left on a cancel by the picture bakes), the picture bakes' numbered
// steps, the fallback to the preview's size when the full-size working set is refused, and what the
// layer-mask and mask-raster bakes store and register.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/catalog_state.h"
#include "app/fullmatte/files.h"
#include "app/fullmatte/wait.h"
#include "app/lib/export/bake_jobs.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/bake_commands.h"
#include "app/lib/vision/raster_keys.h"
#include "app/progress.h"
#include "app/render_gate.h"
#include "app/session.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "fake_shell.h"
#include "io/encode/png_encode.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::EmittedEvent;
using testing::FakeShell;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const fs::path kPhotos = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "photos";
// The photograph's size: everything here bakes at it.
constexpr std::uint64_t kW = 510;
constexpr std::uint64_t kH = 532;
// A budget that holds a 4000 x 3000 photograph's decode (192 MB) and a preview's bake, but not a
// full-size bake's working set (624 MB) beside the decode.
constexpr std::uint64_t kBudget = 400ull << 20;

Json node(const std::string& id, const std::string& type, Json params = Json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

Json wire(const std::string& from, const std::string& to, const std::string& port = "in") {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

// The middle half of the frame in each direction.
const std::string kMarquee = R"([{"kind":"marquee","x0":0.25,"y0":0.25,"x1":0.75,"y1":0.75}])";

// The photograph, a selection "sel" drawn as a box, a second selection "old" over the left half,
// a brush mask "brush" (its matte id when given) and the output.
Json mask_graph(const std::string& brush_matte = "") {
    Json brush = Json::object();
    if (!brush_matte.empty()) brush["matte_id"] = brush_matte;
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sel", "tervix.selection_mask", {{"regions", kMarquee}}),
              node("old", "tervix.selection_mask",
                   {{"regions", R"([{"kind":"marquee","x0":0,"y0":0,"x1":0.5,"y1":1}])"}}),
              node("bare", "tervix.selection_mask"), node("brush", "tervix.brush_mask", brush),
              node("out", "tervix.output")}},
            {"connections",
             {wire("src", "sel"), wire("src", "old"), wire("src", "bare"), wire("src", "brush"),
              wire("src", "out")}}};
}

// A Warp layer over the photograph, its mask wired when asked.
Json warp_graph(bool masked) {
    Json nodes = {node("src", "tervix.image_source"), node("warp", "tervix.layer_warp"),
                  node("layer", "tervix.blend"), node("out", "tervix.output")};
    Json wires = {wire("src", "layer", "base"), wire("src", "warp"), wire("warp", "layer", "blend"),
                  wire("layer", "out")};
    if (masked) {
        nodes.push_back(node("sel", "tervix.selection_mask", {{"regions", kMarquee}}));
        wires.push_back(wire("src", "sel"));
        wires.push_back(wire("sel", "layer", "mask"));
    }
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}

struct Levels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

Levels read_levels(const fs::path& file) {
    const std::string bytes = base::read_file(file).value_or("");
    auto mask = io::decode_mask_png(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(mask) << file;
    if (!mask) return {};
    return {mask->width, mask->height, std::move(mask->bytes)};
}

// The token the next operation of the process will get.
std::string next_token(std::string_view prefix) {
    const std::string probe = begin_operation("probe");
    end_operation(probe);
    const std::uint64_t n = std::stoull(probe.substr(probe.find('-') + 1));
    return fmt::format("{}-{}", prefix, n + 1);
}

class BakeCommandsTest : public ::testing::Test {
protected:
    BakeCommandsTest() : dir_("bake-commands") {
        shell_.hooks().app_data_dir = [data = dir_ / "data"] { return std::optional(data); };
        shell_.hooks().catalog = std::make_shared<CatalogState>();
        shell_.hooks().session = std::make_shared<SessionState>();
        fs::create_directories(dir_ / "F");
        fs::copy_file(kPhotos / "flower_small.q85_444_non_interleaved.jpg", dir_ / "F" / "a.jpg");
        EXPECT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
            enter_photo_path(session, "flower", (dir_ / "F" / "a.jpg").string());
        }));
    }
    fs::path vision() const { return dir_ / "data" / "vision"; }

    std::string call(const std::string& command, const Json& args) {
        return answer_text(FakeShell::wait(shell_.invoke(command, args.dump())));
    }
    std::string version(const Json& args, const std::string& command = "bake_layer_mask") {
        const std::string text = call(command, args);
        EXPECT_FALSE(text.starts_with("ERR")) << text;
        return text.starts_with("ERR") ? text : Json::parse(text).get<std::string>();
    }
    Json layer_mask(const std::string& selection, Json op, const std::string& wearer = "layer",
                    Json mask = nullptr) {
        Json args = {{"graph", mask_graph()},
                     {"imageId", "flower"},
                     {"selectionId", selection},
                     {"maskId", std::move(mask)}};
        if (!op.is_discarded()) args["op"] = std::move(op);
        args["wearer"] = wearer;
        return args;
    }
    void register_matte(const std::string& key) {
        ASSERT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
            register_full_matte_job(session, key, "matte-0");
        }));
    }
    void forget_matte(const std::string& key) {
        ASSERT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
            forget_full_matte_job(session, key, "matte-0");
        }));
    }
    std::string console() const {
        return base::read_file(dir_ / "data" / "tervix-console.log").value_or("");
    }
    std::vector<Json> progress_of(const std::string& token) {
        std::vector<Json> out;
        for (const EmittedEvent& event : shell_.wait_events(0, 0ms)) {
            if (event.event != "tervix:progress") continue;
            Json payload = Json::parse(event.payload);
            if (payload.value("id", "") == token) out.push_back(std::move(payload));
        }
        return out;
    }
    // Waits until the token has sent a report with that message.
    bool wait_for_report(const std::string& token, const std::string& message) {
        for (int i = 0; i < 250; ++i) {
            for (const Json& report : progress_of(token))
                if (report.value("message", "") == message) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    test_support::TempDir dir_;
    FakeShell shell_;
};

TEST_F(BakeCommandsTest, MaskOperationsAreReadExactlyAndRefusedBeforeAnyWait) {
    // A matte of the selection is running: a refusal must not wait for it.
    register_matte("flower|sel");
    for (const char* op : {"Add", "REPLACE", " add", "", "intersect"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(call("bake_layer_mask", layer_mask("sel", op)),
                  std::string("ERR no such mask operation: ") + op);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << op;
    }
    forget_matte("flower|sel");
    // Null and missing bake as replace; an existing mask plays no part in a replace.
    const std::string replaced = version(layer_mask("sel", "replace"));
    EXPECT_EQ(version(layer_mask("sel", nullptr)), replaced);
    EXPECT_EQ(version(layer_mask("sel", Json(Json::value_t::discarded))), replaced);
    EXPECT_EQ(version(layer_mask("sel", "replace", "layer", "old")), replaced);
    // Baking again with unchanged inputs answers the same version.
    EXPECT_EQ(version(layer_mask("sel", "replace")), replaced);
    EXPECT_EQ(replaced.size(), 16u);
}

TEST_F(BakeCommandsTest, TheNewMaskMeetsTheExistingOneByTheOperation) {
    const auto stored = [&](const std::string& v) {
        return read_levels(smart_input_path(vision(), std::stoull(v, nullptr, 16)));
    };
    const Levels selection = stored(version(layer_mask("sel", "replace")));
    ASSERT_EQ(selection.bytes.size(), kW * kH);
    const Levels old = stored(version(layer_mask("old", "replace")));
    ASSERT_EQ(old.bytes.size(), kW * kH);
    struct Case {
        const char* op;
        Json mask;
        std::uint8_t (*expected)(std::uint8_t selection, std::uint8_t old);
    };
    const Case cases[] = {
        {"add", nullptr, [](std::uint8_t, std::uint8_t) -> std::uint8_t { return 255; }},
        {"subtract", nullptr, [](std::uint8_t s, std::uint8_t) -> std::uint8_t { return 255 - s; }},
        {"add", "old", [](std::uint8_t s, std::uint8_t o) { return std::max(s, o); }},
        {"subtract", "old",
         [](std::uint8_t s, std::uint8_t o) -> std::uint8_t {
             return static_cast<std::uint8_t>(std::lround(o * (255 - s) / 255.0));
         }},
    };
    for (const Case& c : cases) {
        const Levels got = stored(version(layer_mask("sel", c.op, "layer", c.mask)));
        ASSERT_EQ(got.bytes.size(), kW * kH) << c.op;
        std::size_t off = 0;
        for (std::size_t i = 0; i < got.bytes.size(); ++i) {
            if (std::abs(got.bytes[i] - c.expected(selection.bytes[i], old.bytes[i])) > 1) ++off;
        }
        EXPECT_EQ(off, 0u) << c.op << " " << c.mask.dump();
    }
}

TEST_F(BakeCommandsTest, ADrawnSelectionBakesAtThePhotographsSizeAndIsRegisteredWithItsWearer) {
    const std::string v = version(layer_mask("sel", "replace"));
    const std::uint64_t id = std::stoull(v, nullptr, 16);
    // Both rasters are there under the version, the full one at the photograph's size.
    const Levels full = read_levels(full_matte_raster_path(vision(), id));
    EXPECT_EQ(full.width, kW);
    EXPECT_EQ(full.height, kH);
    EXPECT_EQ(read_levels(smart_input_path(vision(), id)).bytes, full.bytes);
    // Inside the box the selection, outside none.
    EXPECT_EQ(full.bytes[(kH / 2) * kW + kW / 2], 255);
    EXPECT_EQ(full.bytes[10 * kW + 10], 0);
    EXPECT_NE(console().find(
                  fmt::format("Mask from selection baked at the photograph's size, {}x{}", kW, kH)),
              std::string::npos);
    auto memo = with_session(shell_.hooks(), [](Session& session) {
        const auto it = session.vision_rasters.find("flower|layer");
        return it == session.vision_rasters.end() ? std::uint64_t{0} : it->second.value;
    });
    ASSERT_TRUE(memo);
    EXPECT_EQ(*memo, id);
    // The full-resolution raster is kept for the renders that plant it.
    auto kept = with_session(shell_.hooks(), [&](Session& session) {
        return std::ranges::any_of(session.full_matte_rasters,
                                   [&](const auto& entry) { return entry.first == id; });
    });
    EXPECT_TRUE(kept && *kept);
    // No temporary stays behind.
    for (const auto& entry : fs::directory_iterator(vision() / "smartinputs"))
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();

    // An empty wearer still answers a version and enters nothing in the memo.
    ASSERT_TRUE(with_session(shell_.hooks(), [](Session& s) { s.vision_rasters.clear(); }));
    EXPECT_EQ(version(layer_mask("sel", "replace", "")), v);
    auto empty = with_session(shell_.hooks(), [](Session& s) { return s.vision_rasters.empty(); });
    EXPECT_TRUE(empty && *empty);
}

TEST_F(BakeCommandsTest, ASelectionWithNothingDrawnBakesAtThePreviewsSize) {
    const std::string v = version(layer_mask("bare", "replace"));
    EXPECT_FALSE(fs::exists(full_matte_raster_path(vision(), std::stoull(v, nullptr, 16))));
    EXPECT_TRUE(fs::exists(smart_input_path(vision(), std::stoull(v, nullptr, 16))));
    EXPECT_EQ(console().find("baked at the photograph's size"), std::string::npos);
}

TEST_F(BakeCommandsTest, ToMaskBakesAtFullSizeOnlyWithAFullResolutionMatteOnDisk) {
    const Json args = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "sel"}};
    // Drawn regions alone do not make a mask raster full size.
    const std::string preview = version(args, "bake_mask_raster");
    EXPECT_FALSE(fs::exists(full_matte_raster_path(vision(), std::stoull(preview, nullptr, 16))));
    EXPECT_EQ(console().find("To Mask baked"), std::string::npos);
    EXPECT_EQ(version(args, "bake_mask_raster"), preview);

    // A brush mask showing a baked matte whose full-resolution raster is on disk.
    const std::string baked = version(layer_mask("sel", "replace", ""));
    const Json brush = {
        {"graph", mask_graph("baked:" + baked)}, {"imageId", "flower"}, {"nodeId", "brush"}};
    const std::string full = version(brush, "bake_mask_raster");
    const Levels stored =
        read_levels(full_matte_raster_path(vision(), std::stoull(full, nullptr, 16)));
    EXPECT_EQ(stored.width, kW);
    EXPECT_EQ(stored.height, kH);
    EXPECT_NE(console().find(fmt::format("To Mask baked at the photograph's size, {}x{}", kW, kH)),
              std::string::npos);
    auto memo = with_session(shell_.hooks(), [](Session& session) {
        return session.vision_rasters.contains("flower|brush");
    });
    EXPECT_TRUE(memo && *memo);
}

TEST_F(BakeCommandsTest, MaskBakesWaitForTheirOwnSelectionsMatteOnly) {
    const Json args = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "sel"}};
    register_matte("flower|old");
    register_matte("other|sel");
    EXPECT_EQ(version(args, "bake_mask_raster").size(), 16u);

    register_matte("flower|sel");
    auto waiting = shell_.invoke("bake_mask_raster", args.dump());
    auto copy = shell_.invoke("bake_layer_mask", layer_mask("sel", "replace").dump());
    EXPECT_EQ(waiting.answer.wait_for(400ms), std::future_status::timeout);
    EXPECT_EQ(copy.answer.wait_for(0ms), std::future_status::timeout);
    forget_matte("flower|sel");
    EXPECT_FALSE(answer_text(FakeShell::wait(waiting)).starts_with("ERR"));
    EXPECT_FALSE(answer_text(FakeShell::wait(copy)).starts_with("ERR"));
}

TEST_F(BakeCommandsTest, MaskBakesTakeTheGateWithoutANoteAndGiveItBackOnEveryPath) {
    const Json good = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "sel"}};
    const Json bad = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "nowhere"}};
    for (const bool fails : {false, true}) {
        const Json& args = fails ? bad : good;
        auto held = render_gate().lock_blocking();
        const std::size_t events = shell_.wait_events(0, 0ms).size();
        auto call = shell_.invoke("bake_mask_raster", args.dump());
        EXPECT_EQ(call.answer.wait_for(300ms), std::future_status::timeout);
        EXPECT_EQ(shell_.wait_events(0, 0ms).size(), events);
        held.reset();
        const std::string answer = answer_text(FakeShell::wait(call));
        EXPECT_EQ(answer.starts_with("ERR"), fails) << answer;
        EXPECT_TRUE(render_gate().try_lock()) << answer;
    }
}

TEST_F(BakeCommandsTest, ALayerCopyNumbersItsStepsAndWritesTheCutOut) {
    const Json args = {{"graph", mask_graph()},
                       {"imageId", "flower"},
                       {"selectionId", "sel"},
                       {"sourceId", "src"}};
    const std::string token = next_token("bake");
    const std::string text = call("bake_layer_copy", args);
    ASSERT_FALSE(text.starts_with("ERR")) << text;
    const Json file = Json::parse(text);
    EXPECT_TRUE(fs::exists(file["path"].get<std::string>()));
    EXPECT_EQ(fs::path(file["path"].get<std::string>()).parent_path(), vision() / "layercopies");
    // The box around the selected middle half, give or take its edge pixels.
    EXPECT_NEAR(file["width"].get<double>(), kW / 2.0, 2.0);
    EXPECT_NEAR(file["height"].get<double>(), kH / 2.0, 2.0);
    EXPECT_NEAR(file["box"][0].get<double>(), 0.25, 0.01);
    EXPECT_NEAR(file["aspect"].get<double>(), double(kW) / kH, 1e-9);
    EXPECT_EQ(file["bytes"], fs::file_size(file["path"].get<std::string>()));
    std::vector<std::pair<int, std::string>> steps;
    for (const Json& report : progress_of(token)) {
        EXPECT_EQ(report["total"], 5);
        EXPECT_EQ(report["op"], "bake");
        steps.emplace_back(report["done"].get<int>(), report["message"].get<std::string>());
    }
    EXPECT_EQ(steps,
              (std::vector<std::pair<int, std::string>>{{0, "Reading the photograph at full size"},
                                                        {1, "Rendering the selection at full size"},
                                                        {2, "Rendering the picture at full size"},
                                                        {3, "Cutting out what the layer shows"},
                                                        {4, "Saving the picture"}}));
    // The operation is over once the bake answered.
    EXPECT_FALSE(operation_registry().is_live(token));
    // A carrier that is not in the graph; an empty one, as the editor sends for a copy of the
    // photograph itself, places nothing, as an absent or null one.
    Json carried = args;
    carried["carrierId"] = "ghost";
    EXPECT_EQ(call("bake_layer_copy", carried), "ERR no layer ghost");
    for (const Json& none : {Json(""), Json(nullptr)}) {
        carried["carrierId"] = none;
        EXPECT_EQ(call("bake_layer_copy", carried), text) << none.dump();
    }
}

TEST_F(BakeCommandsTest, AWarpLayerRendersTwoOrThreeStepsAsItsMaskIsWired) {
    for (const bool masked : {false, true}) {
        const std::string token = next_token("bake");
        const std::string text =
            call("bake_warp_layer",
                 {{"graph", warp_graph(masked)}, {"imageId", "flower"}, {"carrierId", "layer"}});
        ASSERT_FALSE(text.starts_with("ERR")) << text;
        const auto reports = progress_of(token);
        ASSERT_FALSE(reports.empty());
        for (const Json& report : reports) EXPECT_EQ(report["total"], masked ? 6 : 5);
        EXPECT_EQ(reports.back()["message"], "Saving the picture");
        EXPECT_EQ(reports.back()["done"], masked ? 5 : 4);
    }
    EXPECT_EQ(call("bake_warp_layer",
                   {{"graph", mask_graph()}, {"imageId", "flower"}, {"carrierId", "sel"}}),
              "ERR no layer sel");
}

TEST_F(BakeCommandsTest, APictureBakeStopsWaitingForAMatteOnACancel) {
    register_matte("flower|sel");
    const Json args = {{"graph", mask_graph()},
                       {"imageId", "flower"},
                       {"selectionId", "sel"},
                       {"sourceId", "src"}};
    const std::string token = next_token("bake");
    auto call = shell_.invoke("bake_layer_copy", args.dump());
    EXPECT_EQ(call.answer.wait_for(300ms), std::future_status::timeout);
    const auto canceled = std::chrono::steady_clock::now();
    mark_operation_canceled(token);
    ASSERT_EQ(call.answer.wait_for(1s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - canceled, 200ms);
    EXPECT_EQ(answer_text(call.answer.get()), "ERR Bake canceled");
    EXPECT_TRUE(progress_of(token).empty());
    EXPECT_FALSE(fs::exists(vision() / "layercopies"));
    forget_matte("flower|sel");
}

TEST_F(BakeCommandsTest, APictureBakeCanceledWhileWaitingForTheGateLeavesItFree) {
    const Json args = {{"graph", warp_graph(true)}, {"imageId", "flower"}, {"carrierId", "layer"}};
    auto held = render_gate().lock_blocking();
    const std::string token = next_token("bake");
    auto call = shell_.invoke("bake_warp_layer", args.dump());
    ASSERT_TRUE(wait_for_report(token, "Waiting for the preview to finish"));
    const auto reports = progress_of(token);
    EXPECT_EQ(reports.front()["done"], 0);
    EXPECT_EQ(reports.front()["total"], 6);
    EXPECT_EQ(answer_text(
                  FakeShell::wait(shell_.invoke("cancel_operation", Json({{"id", token}}).dump()))),
              "null");
    EXPECT_EQ(answer_text(FakeShell::wait(call)), "ERR Bake canceled");
    held.reset();
    EXPECT_TRUE(render_gate().try_lock());
    EXPECT_FALSE(fs::exists(vision() / "layercopies"));
}

TEST_F(BakeCommandsTest, ALayerCopyWhoseWorkingSetIsRefusedIsMadeAtThePreviewsSize) {
    // The flower stretched to 4000 x 3000, far above the preview's edge.
    const auto made = test_support::run_shell("vips resize '" + (dir_ / "F" / "a.jpg").string() +
                                              "' '" + (dir_ / "F" / "big.jpg").string() +
                                              "[Q=90]' 7.843138 --vscale 5.639098 2>&1");
    ASSERT_EQ(made.code, 0) << made.output;
    ASSERT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
        enter_photo_path(session, "big", (dir_ / "F" / "big.jpg").string());
    }));
    auto graph = parse_ui_graph_text(mask_graph().dump());
    ASSERT_TRUE(graph);
    const BakeLayerCopyArgs args{*graph, "big", "sel", "src", std::nullopt};
    std::vector<std::string> steps;
    const BakeOperation operation([&](std::string_view, std::uint64_t, std::uint64_t,
                                      std::string_view message) { steps.emplace_back(message); },
                                  layer_copy_render_steps(), layer_bake_later_steps());
    // The decode fits; the full-size working set beside it does not.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(kBudget));
    auto file = bake_layer_copy_blocking(shell_.hooks(), args, operation, RenderGate::Guard{});
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(fs::exists(file->path));
    // The middle half of the preview's 2048 x 1536.
    EXPECT_NEAR(static_cast<double>(file->width), 1024, 2);
    EXPECT_NEAR(static_cast<double>(file->height), 768, 2);
    const std::string log = console();
    EXPECT_NE(log.find("Layer via Copy baked at the preview's size: Not enough memory"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Layer via Copy made at the preview's size"), std::string::npos) << log;
    EXPECT_EQ(steps.back(), "Saving the picture");
}

TEST_F(BakeCommandsTest, MissingArgumentsAreRefusedInTheirOrder) {
    EXPECT_TRUE(call("bake_layer_mask", {{"imageId", "flower"}}).starts_with("ERR "));
    const std::string no_wearer = call(
        "bake_layer_mask",
        {{"graph", mask_graph()}, {"imageId", "flower"}, {"selectionId", "sel"}, {"op", "Add"}});
    // The wearer is read before the operation is checked.
    EXPECT_NE(no_wearer, "ERR no such mask operation: Add");
    EXPECT_TRUE(no_wearer.find("wearer") != std::string::npos) << no_wearer;
    EXPECT_TRUE(call("bake_warp_layer", {{"graph", mask_graph()}, {"imageId", "flower"}})
                    .find("carrierId") != std::string::npos);
}

}  // namespace
}  // namespace tervix::app
