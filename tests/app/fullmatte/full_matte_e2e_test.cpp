// Full-resolution mattes through the real program with the mock model store (a luminance
// edge-refinement model) as its model folder: a 6000 x 4000 photograph whose selection has a
// preview matte placed where tervix-dev names it, refined at full size, reported, stored and
// shown by the next preview; the answers without the model, for a node that is not a selection
// and for a missing one; a cancel by token and by a second request.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/buffers.h"
#include "fullmatte/matte_world.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "mock_store_e2e.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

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
using namespace tervix::test_support::matte_world;

// polish_matte_full's arguments: the selection "sel" of `graph` on the photograph `id`.
json on_sel(const json& graph, const std::string& id) {
    return ordered_json_from(R"({"graph": $graph, "imageId": $id, "nodeId": "sel"})",
                             {{"graph", graph}, {"id", id}});
}

// An answer of polish_matte_full that did no work.
json without_work(const std::string& status, const std::string& message) {
    return ordered_json_from(R"({"status": $status, "message": $message, "tiles": 0, "ms": 0,
                                 "width": 0, "height": 0})",
                             {{"status", status}, {"message", message}});
}

// The selection's mask as the preview shows it (raw encoding: the stored values).
tervix::engine::RgbaImage mask_view(PageClient& page, const std::string& id) {
    const auto answer =
        page.call("render_preview",
                  test::json_text_from(
                      R"({"graph": $graph, "imageId": $id, "maskNode": "sel", "rawEncode": true})",
                      {{"graph", selection_graph()}, {"id", id}}),
                  120s);
    EXPECT_TRUE(answer && answer->ok && answer->bytes) << (answer ? answer->error : answer.error());
    if (!answer || !answer->ok || !answer->bytes) return {};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    EXPECT_TRUE(split) << split.error();
    if (!split) return {};
    auto decoded = tervix::io::decode_image_bytes(
        std::span<const std::uint8_t>(split->image.data(), split->image.size()));
    EXPECT_TRUE(decoded) << decoded.error().fmt();
    return decoded ? std::move(*decoded) : tervix::engine::RgbaImage{};
}

// The grey raster scaled to w x h by vips, as values 0..1, row-major.
std::vector<float> scaled_raster(const fs::path& raster, const fs::path& work, std::uint64_t w,
                                 std::uint64_t h) {
    const fs::path out = work / "scaled.png";
    shell("vips thumbnail '" + raster.string() + "' '" + out.string() + "' " + std::to_string(w) +
          " --height " + std::to_string(h) + " --size force --linear");
    const std::string bytes = read_all(out);
    auto decoded = tervix::io::decode_mask_png(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(decoded);
    std::vector<float> values;
    if (!decoded) return values;
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    for (const std::uint8_t b : decoded->bytes) values.push_back(b / 255.0f);
    return values;
}

class FullMatteEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("full-matte-e2e");
        make_land_and_store(dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A program on a copy of the mock store without the named models; the photograph's id, and
    // the preview matte placed where tervix-dev says the selection's matte lies.
    test::RunningProgram start(const std::string& name, const std::vector<std::string>& removed) {
        store_ = test::copy_store_without(*dir_ / "store", work_ / name, removed);
        auto running = test::start_program(TERVIX_EXE, work_ / "home");
        if (!running.page) return running;
        PageClient& page = *running.page;
        page.on_event([this](const tervix::ipc::Event& event) {
            if (event.name == "tervix:progress") progress_.push_back(json::parse(event.payload));
        });
        id_ = test::open_with_store(page, store_, *dir_ / "F")["land.jpg"];
        placed_ = place_preview_matte(work_.path(), *dir_ / "F" / "land.jpg", id_, store_);
        return running;
    }

    json args() const { return on_sel(selection_graph(), id_); }
    fs::path raster_path() const { return placed_.raster; }

    static inline test::TempDir* dir_ = nullptr;
    test::TempDir work_{"full-matte-e2e-run"};
    fs::path store_;
    std::string id_;
    PlacedMatte placed_;
    std::vector<json> progress_;
};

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
    EXPECT_EQ(done["width"], 6000);
    EXPECT_EQ(done["height"], 4000);
    std::printf("polish_matte_full: %s in %lld ms\n", done.dump().c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    // The raster: an 8-bit grey PNG at the photograph's size.
    const fs::path raster = raster_path();
    ASSERT_TRUE(fs::exists(raster)) << raster;
    EXPECT_EQ(shell("vipsheader -f width '" + raster.string() + "'"), "6000\n");
    EXPECT_EQ(shell("vipsheader -f height '" + raster.string() + "'"), "4000\n");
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
                             " tiles in " + std::to_string(done["ms"].get<int>()) +
                             " ms at 6000x4000";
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

TEST_F(FullMatteEndToEnd, StrokesAndABakedChain) {
    auto running = start("baked", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string stroke =
        R"([{"points":[[0.24,0.3],[0.26,0.45]],"radius":0.01,"mode":"matte"},)"
        R"({"points":[[0.5,0.5]],"radius":0.02,"mode":"feather"}])";
    // A selection with drawn strokes is refined around them only.
    json drawn = marquee_selection();
    drawn["strokes"] = stroke;
    const json with_strokes = on_sel(selection_graph(drawn), id_);
    const json refined = ask_json(page, "polish_matte_full", with_strokes);
    EXPECT_EQ(refined["status"], "done") << refined;
    EXPECT_GT(refined["tiles"].get<std::uint64_t>(), 0u);

    // A baked matte of three edits on a first baked matte: the marquee with a stroke, a stroke
    // of another reach (from the matte before it), then new regions with a stroke (the matte
    // before read as the selection's raster).
    const fs::path inputs = store_ / "smartinputs";
    write_preview_matte(inputs / "00000000c0ffee00.png", 2048, 1365);
    const auto recipe = [&](const std::string& id, const json& step) {
        std::ofstream(inputs / (id + ".matte.json")) << step.dump();
    };
    const std::string later =
        R"([{"points":[[0.74,0.5],[0.76,0.6]],"radius":0.01,"mode":"matte"}])";
    recipe("00000000c0ffee01",
           ordered_json_from(R"({"parent": "c0ffee00", "regions": $regions, "strokes": $strokes,
                                 "reach": 50, "contrast": 25})",
                             {{"regions", kRegions}, {"strokes", stroke}}));
    recipe("00000000c0ffee02",
           ordered_json_from(R"({"parent": "+c0ffee01", "regions": "[]", "strokes": $strokes,
                                 "reach": 80, "contrast": 25})",
                             {{"strokes", later}}));
    recipe("00000000c0ffee03",
           ordered_json_from(
               R"({"parent": "C0FFEE02", "regions": $regions, "strokes": $strokes,
                                 "reach": 80, "contrast": 50})",
               {{"regions", R"([{"kind":"marquee","x0":0.3,"y0":0.3,"x1":0.6,"y1":0.6}])"},
                {"strokes", later}}));
    const json chain = json::parse(shell(std::string("'") + TERVIX_DEV + "' fullmatte chain '" +
                                         store_.string() + "' c0ffee03"));
    EXPECT_EQ(chain["base"], "00000000c0ffee00");
    ASSERT_EQ(chain["bands"].size(), 3u) << chain;
    EXPECT_EQ(chain["bands"][1]["from_regions"], false);
    EXPECT_EQ(chain["bands"][2]["from_regions"], true);
    json baked = marquee_selection();
    baked["matte_id"] = "baked:c0ffee03";
    const json args_baked = on_sel(selection_graph(baked), id_);
    const json done = ask_json(page, "polish_matte_full", args_baked);
    EXPECT_EQ(done["status"], "done") << done;
    EXPECT_GT(done["tiles"].get<std::uint64_t>(), 0u);
    const json files =
        json::parse(shell(std::string("'") + TERVIX_DEV + "' fullmatte name c0ffee03"));
    const fs::path raster = inputs / (files["raster"].get<std::string>() + ".png");
    EXPECT_EQ(shell("vipsheader -f width '" + raster.string() + "'"), "6000\n");
    // A baked selection without its raster that still carries strokes waits for them.
    baked["matte_id"] = "baked:c0ffee02";
    baked["strokes"] = later;
    EXPECT_EQ(ask_json(page, "polish_matte_full", on_sel(selection_graph(baked), id_))["status"],
              "wait");
    test::quit_program(running);
}

// Sends polish_matte_full and waits for a tile event of a token other than `earlier` (the events
// of an earlier request may still be queued); the token.
std::string start_and_wait_for_a_tile(PageClient& page, const json& args, std::uint32_t& call,
                                      const std::string& earlier = {}) {
    auto sent = page.send("polish_matte_full", args.dump());
    EXPECT_TRUE(sent);
    call = sent ? *sent : 0;
    for (int i = 0; i < 200; ++i) {
        auto event = page.wait_event("tervix:progress", 120s);
        if (!event) break;
        const json payload = json::parse(event->payload);
        if (payload["message"].get<std::string>().find(": tile ") != std::string::npos &&
            payload["id"] != earlier)
            return payload["id"];
    }
    ADD_FAILURE() << "no tile event";
    return {};
}

TEST_F(FullMatteEndToEnd, CanceledByItsTokenOrByANewerRequest) {
    auto running = start("cancel", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    std::uint32_t first = 0;
    const std::string token = start_and_wait_for_a_tile(page, args(), first);
    ASSERT_TRUE(token.starts_with("matte-")) << token;
    EXPECT_EQ(ask(page, "cancel_operation", ordered_json_from(R"({"id": $id})", {{"id", token}})),
              "null");
    auto answer = page.wait_answer(first, 120s);
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error : answer.error());
    EXPECT_EQ(json::parse(answer->json), without_work("canceled",
                                                      "The full-resolution matte was canceled; the "
                                                      "preview-resolution matte stays"));
    EXPECT_FALSE(fs::exists(raster_path()));

    // A second request for the same selection while the first computes: the first stops, the
    // second finishes.
    std::uint32_t older = 0;
    const std::string computing = start_and_wait_for_a_tile(page, args(), older, token);
    ASSERT_NE(computing, token);
    auto newer = page.send("polish_matte_full", args().dump());
    ASSERT_TRUE(newer);
    auto stopped = page.wait_answer(older, 120s);
    ASSERT_TRUE(stopped && stopped->ok);
    EXPECT_EQ(json::parse(stopped->json)["status"], "canceled");
    auto finished = page.wait_answer(*newer, 300s);
    ASSERT_TRUE(finished && finished->ok) << (finished ? finished->error : finished.error());
    EXPECT_EQ(json::parse(finished->json)["status"], "done") << finished->json;
    EXPECT_TRUE(fs::exists(raster_path()));
    test::quit_program(running);
}

}  // namespace
