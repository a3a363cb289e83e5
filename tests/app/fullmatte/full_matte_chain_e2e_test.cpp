// Full-resolution mattes through the real program with the mock model store: a selection with
// drawn strokes, a baked chain of mattes, and a cancel by token and by a second request.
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

namespace full_matte_chain_e2e_test {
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
    EXPECT_EQ(shell("vipsheader -f width '" + raster.string() + "'"),
              std::to_string(kLandWidth) + "\n");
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
}  // namespace full_matte_chain_e2e_test
