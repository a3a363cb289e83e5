// The editor preview through the real program on a JPEG of the flower photograph: the
// envelope's header and picture, exposure doubling the linear light, the tiers, the session caches
// seen through the debug lines, the source identity following the file, cancel tokens, the memory
// ladder under a capped budget (a picture beyond it told in plain words), mask nodes, and the
// console log lines.
#include "app/preview_e2e_fixture.h"
#include "io/io_data.h"
#include "support/wait.h"

namespace {

using namespace tervix::preview_e2e;

TEST(PreviewEndToEnd, ExposureDoublesTheLightOfTheEnvelopedPreviewAndTiersFollowTheEdges) {
    // Wider than the largest tier, 4096.
    PreviewProgram session(Env{{"TERVIX_DEBUG", "1"}}, PhotoSize{4200, 2800});
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();

    const Preview plain = render(page, session.args(exposure_graph(0)));
    ASSERT_EQ(plain.error, "");
    const Preview brighter = render(page, session.args(exposure_graph(1)));
    ASSERT_EQ(brighter.error, "");
    EXPECT_EQ(brighter.keys, (std::vector<std::string>{"source_identity", "mime", "ms", "image_id",
                                                       "backend", "roi", "frame"}));
    EXPECT_EQ(brighter.header["mime"], "image/jpeg");
    EXPECT_EQ(brighter.header["image_id"], session.id);
    EXPECT_EQ(brighter.header["backend"], "cpu");
    EXPECT_TRUE(brighter.header["roi"].is_null());
    EXPECT_TRUE(brighter.header["frame"].is_null());
    EXPECT_TRUE(
        brighter.header["source_identity"].get<std::string>().starts_with(session.id + "|"));
    const Picture dark = decode(plain.image);
    const Picture light = decode(brighter.image);
    EXPECT_EQ(light.width, 2048u);
    EXPECT_EQ(light.height, 1365u);
    ASSERT_GT(dark.linear_mean, 0.01);
    EXPECT_NEAR(light.linear_mean / dark.linear_mean, 2.0, 0.03);

    struct Tier {
        json extra;
        std::uint64_t long_side;
    };
    const Tier tiers[] = {
        {{{"previewEdge", 100}}, 512},
        {{{"previewEdge", 9000}}, 4096},
        {{{"fast", true}}, 1024},
        {{{"fast", true}, {"gesturePreviewEdge", 3000}, {"previewEdge", 1024}}, 1024},
    };
    for (const Tier& tier : tiers) {
        json args = session.args(exposure_graph(1));
        args.update(tier.extra);
        const Preview preview = render(page, args);
        ASSERT_EQ(preview.error, "") << tier.extra;
        const Picture picture = decode(preview.image);
        EXPECT_EQ(std::max(picture.width, picture.height), tier.long_side) << tier.extra;
    }

    // The gesture tier is kept in the session.
    drain_log(page);
    json fast = session.args(exposure_graph(1));
    fast["fast"] = true;
    ASSERT_EQ(render(page, fast).error, "");
    EXPECT_TRUE(has_line(drain_log(page), "decoded cache HIT fast@1024 " + session.id));

    // A change of the last node re-runs only what follows the change.
    ASSERT_EQ(render(page, session.args(exposure_graph(0.5, 5000))).error, "");
    drain_log(page);
    ASSERT_EQ(render(page, session.args(exposure_graph(0.7, 5000))).error, "");
    const auto lines = drain_log(page);
    EXPECT_FALSE(has_line(lines, "decoded cache MISS"));
    bool seen = false;
    for (const auto& line : lines) {
        const auto groups = test::full_match_groups(
            line, R"(executor: (\d+) node executions total, (\d+) cache hits this render)");
        if (!groups) continue;
        seen = true;
        EXPECT_GE(std::stoull((*groups)[2]), 1u) << line;
    }
    EXPECT_TRUE(seen);

    // Touching the file changes the source identity.
    const std::string before = brighter.header["source_identity"];
    fs::last_write_time(session.photo, fs::last_write_time(session.photo) + 5s);
    const Preview touched = render(page, session.args(exposure_graph(1)));
    ASSERT_EQ(touched.error, "");
    EXPECT_NE(touched.header["source_identity"], before);
    session.quit();
}

TEST(PreviewEndToEnd, MaskNodesAndTheConsoleLog) {
    PreviewProgram session(Env{}, PhotoSize{2400, 1600});
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    json graph = exposure_graph(0);
    graph["nodes"].push_back(node("rad", "tervix.luminance_range_mask", {{"low", 0.1}}));
    graph["connections"].push_back(wire("src", "rad"));

    json args = session.args(graph);
    args["maskNode"] = "nope";
    EXPECT_EQ(render(page, args).error, "mask node nope is not in the serialized graph");
    args["maskNode"] = "rad";
    const Preview mask = render(page, args);
    ASSERT_EQ(mask.error, "");
    EXPECT_EQ(mask.header["mime"], "image/png");
    const Preview plain = render(page, session.args(graph));
    ASSERT_EQ(plain.error, "");
    session.quit();

    std::ifstream in(session.console_log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string start = "render start image=" + session.id + " full=None roi=false mask=None";
    const std::string done =
        R"(\[[^\]]+\] \S+ render done image=)" + session.id + R"( ms=\d+ backend=cpu)";
    bool started = false;
    bool finished = false;
    for (const auto& line : lines) {
        if (line.ends_with(start)) started = true;
        if (started && test::full_match(line, done)) finished = true;
    }
    EXPECT_TRUE(started && finished);
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
        return line.ends_with("render start image=" + session.id +
                              R"( full=None roi=false mask=Some("rad"))");
    }));
}

TEST(PreviewEndToEnd, TokensOfRunningAndQueuedRenders) {
    PreviewProgram session(Env{});
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    const auto limit = tervix::test_support::kHangLimit;
    // Sends two renders under one token and answers the one that registered it: commands start
    // in any order, so either may; the other is refused at once.
    const auto one_of_two = [&](const json& args) -> std::uint32_t {
        const auto a = page.send("render_preview", args.dump());
        const auto b = page.send("render_preview", args.dump());
        if (!a || !b) {
            ADD_FAILURE() << "a render was not sent";
            return 0;
        }
        const std::array<std::uint32_t, 2> both{*a, *b};
        auto refused = page.wait_first_answer(both, limit);
        if (!refused) {
            ADD_FAILURE() << refused.error();
            return 0;
        }
        EXPECT_EQ(read_answer(refused->second).error, "render token already in use");
        return refused->first == *a ? *b : *a;
    };
    // A large render runs under t1; a small one under t2 waits for the gate behind it and is
    // cancelled by its token there, leaving the running one alone.
    json running = session.args(exposure_graph(1));
    running["previewEdge"] = 4096;
    running["cancelToken"] = "t1";
    const std::uint32_t first = one_of_two(running);
    json queued = session.args(exposure_graph(0));
    queued["cancelToken"] = "t2";
    const std::uint32_t second = one_of_two(queued);
    ASSERT_TRUE(first != 0 && second != 0);
    EXPECT_EQ(test::call(page, "cancel_render", R"({"token":"t2"})"), "null");
    EXPECT_EQ(read_answer(page.wait_answer(first, limit)).error, "");
    EXPECT_EQ(read_answer(page.wait_answer(second, limit)).error, "render canceled");
    session.quit();
}

TEST(PreviewEndToEnd, ACappedBudgetReducesThePreviewWithOneNotice) {
    // 100 MiB: the 2048 render's working memory is refused, the 1024 one fits.
    PreviewProgram session(Env{{"TERVIX_MEMORY_LIMIT_MB", "100"}});
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    const Preview first = render(page, session.args(exposure_graph(1)));
    ASSERT_EQ(first.error, "");
    const std::string notice = first.header.value("memory_notice", "");
    EXPECT_TRUE(notice.starts_with("Preview reduced to 1024 pixels because Not enough memory for "))
        << notice;
    EXPECT_TRUE(notice.ends_with(": " + session.photo.string())) << notice;
    EXPECT_FALSE(first.header.contains("source_identity"));
    EXPECT_EQ(std::max(decode(first.image).width, decode(first.image).height), 1024u);

    const Preview second = render(page, session.args(exposure_graph(1)));
    ASSERT_EQ(second.error, "");
    EXPECT_FALSE(second.header.contains("memory_notice"));
    EXPECT_FALSE(second.header.contains("source_identity"));
    session.quit();
}

// A picture no budget holds: under 100 MiB the 1:1 view of the 6000 x 4000 photograph (1.4 GB of
// floats whole, refused in the words of a picture beyond memory) still falls back to a reduced
// preview; a HEIF file claiming 30000 x 30000 pixels, which its library decodes whole at any
// preview size, is refused in those words, without the advice to close other images.
TEST(PreviewEndToEnd, APictureBeyondTheWholeBudgetIsToldWhatTheFileClaims) {
    PreviewProgram session(Env{{"TERVIX_MEMORY_LIMIT_MB", "100"}});
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    const std::string claims = "more than this computer's memory can hold (opening it takes about ";
    const std::string can_use = " MiB, and Tervix can use 100 MiB in all); if the picture is real, "
                                "save a smaller copy of it in another program and open that: ";
    json full = session.args(exposure_graph(1));
    full["fullRes"] = true;
    const Preview reduced = render(page, full);
    ASSERT_EQ(reduced.error, "");
    const std::string notice = reduced.header.value("memory_notice", "");
    EXPECT_TRUE(notice.starts_with("The 1:1 view does not fit in memory, so this is a ")) << notice;
    EXPECT_LE(std::max(decode(reduced.image).width, decode(reduced.image).height), 4096u);

    const fs::path heif = session.photo.parent_path() / "claim.heic";
    {
        const auto bytes = io_test::heif_claiming(
            io_test::read_bytes(io_test::kIoData / "heic_p3_small.heic"), 30000, 30000);
        std::ofstream(heif, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    const std::string listed = test::call(page, "open_folder",
                                          json{{"path", heif.parent_path().string()}}.dump(),
                                          tervix::test_support::kHangLimit);
    ASSERT_NE(listed.find(image_key(heif)), std::string::npos) << listed;
    json claim = session.args(exposure_graph(1));
    claim["imageId"] = image_key(heif);
    const Preview refused = render(page, claim);
    EXPECT_TRUE(refused.error.starts_with("the file claims a picture of 30000 x 30000 pixels, " +
                                          claims))
        << refused.error;
    EXPECT_TRUE(refused.error.ends_with(can_use + heif.string())) << refused.error;
    EXPECT_EQ(refused.error.find("Close other images"), std::string::npos) << refused.error;
    session.quit();
}

}  // namespace
