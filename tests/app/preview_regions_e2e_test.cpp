// The editor preview's one-to-one regions, the full-resolution warm-up and the share update
// through the real program on a JPEG of the flower photograph.
#include "app/preview_e2e_fixture.h"
#include "support/wait.h"

namespace {

using namespace tervix::preview_e2e;

// source -> [given nodes, in order] -> output.
json chain_graph(const std::vector<json>& middle) {
    json nodes = json::array({node("src", "tervix.image_source")});
    json wires = json::array();
    std::string last = "src";
    for (const json& item : middle) {
        nodes.push_back(item);
        wires.push_back(wire(last, item["id"]));
        last = item["id"];
    }
    nodes.push_back(node("out", "tervix.output"));
    wires.push_back(wire(last, "out"));
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}

// The linear mean of a rectangle of a decoded picture.
double linear_mean_of(const tervix::engine::RgbaImage& picture, std::uint64_t x0, std::uint64_t y0,
                      std::uint64_t width, std::uint64_t height) {
    double sum = 0;
    for (std::uint64_t y = y0; y < y0 + height; ++y) {
        for (std::uint64_t x = x0; x < x0 + width; ++x) {
            for (int c = 0; c < 3; ++c)
                sum += tervix::io::srgb_decode_value(picture.data[(y * picture.width + x) * 4 + c]);
        }
    }
    return sum / static_cast<double>(width * height * 3);
}

// The regions' photograph: a frame larger than the 2048 x 1365 view, and small enough to render
// whole at 1:1 several times.
constexpr PhotoSize kPhoto{2400, 1600};
constexpr std::uint64_t kW = kPhoto.width;
constexpr std::uint64_t kH = kPhoto.height;

TEST(PreviewEndToEnd, OneToOneRegionsRenderOnlyTheRegionOfTheVisibleFrame) {
    PreviewProgram session(Env{}, kPhoto);
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    const json exposure = node("exp", "tervix.exposure", {{"exposure", 1}});
    const json half_crop =
        node("crop", "tervix.crop_rotate", {{"crop_x", 0.0}, {"crop_y", 0.0}, {"crop_w", 0.5}});
    const json clarity = node("clarity", "tervix.clarity", {{"clarity", 20}});
    const json black_white = node("bw", "tervix.black_white", {{"amount", 100}});
    struct Case {
        std::string what;
        json graph;
        json roi;
        std::array<double, 4> answered_roi;
        std::array<std::uint64_t, 2> frame;
        std::array<std::uint64_t, 2> picture;
    };
    const Case cases[] = {
        {"a quarter of the frame",
         chain_graph({exposure}),
         {0.25, 0.25, 0.5, 0.5},
         {0.25, 0.25, 0.5, 0.5},
         {kW, kH},
         {kW / 2, kH / 2}},
        {"measured after a crop above the region",
         chain_graph({half_crop, exposure}),
         {0.5, 0.5, 0.25, 0.25},
         {0.5, 0.5, 0.25, 0.25},
         {kW / 2, kH},
         {kW / 8, kH / 4}},
        {"clamped to the frame",
         chain_graph({exposure}),
         {0.9, -1, 0.5, 0.1},
         {0.9, 0.0, 0.1, 0.1},
         {kW, kH},
         {kW / 10, kH / 10}},
        {"three values render the whole frame",
         chain_graph({exposure}),
         {0.1, 0.1, 0.5},
         {0, 0, 1, 1},
         {kW, kH},
         {kW, kH}},
        {"nearly the whole frame",
         chain_graph({exposure}),
         {0, 0, 0.975, 0.975},
         {0, 0, 1, 1},
         {kW, kH},
         {kW, kH}},
        {"a spatial node of unknown reach below the crop needs the whole frame",
         chain_graph({exposure, black_white}),
         {0.25, 0.25, 0.5, 0.5},
         {0, 0, 1, 1},
         {kW, kH},
         {kW, kH}},
    };
    std::optional<tervix::engine::RgbaImage> whole;
    const auto ask_region = [&](const json& graph, const json& roi) {
        json args = session.args(graph);
        args["fullRes"] = true;
        args["roi"] = roi;
        return render(page, args);
    };
    for (const Case& c : cases) {
        const Preview preview = ask_region(c.graph, c.roi);
        ASSERT_EQ(preview.error, "") << c.what;
        ASSERT_TRUE(preview.header["roi"].is_array()) << c.what;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(preview.header["roi"][i].get<double>(), c.answered_roi[i], 1e-6) << c.what;
        EXPECT_EQ(preview.header["frame"], json(c.frame)) << c.what;
        auto decoded = tervix::io::decode_image_bytes(preview.image);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->width, c.picture[0]) << c.what;
        EXPECT_EQ(decoded->height, c.picture[1]) << c.what;
        if (c.what == "three values render the whole frame") whole = std::move(*decoded);
    }
    ASSERT_TRUE(whole);

    // A spatial node of known reach below the crop grows the region by that reach on every side.
    const Preview grown = ask_region(chain_graph({exposure, clarity}), {0.25, 0.25, 0.5, 0.5});
    ASSERT_EQ(grown.error, "");
    ASSERT_TRUE(grown.header["roi"].is_array());
    const auto edge = [&](std::size_t i) { return grown.header["roi"][i].get<double>(); };
    EXPECT_LT(edge(0), 0.25);
    EXPECT_GT(edge(0), 0.2);
    EXPECT_LT(edge(1), 0.25);
    EXPECT_GT(edge(0) + edge(2), 0.75);
    EXPECT_GT(edge(1) + edge(3), 0.75);
    EXPECT_LT(edge(2), 0.6);
    EXPECT_EQ(grown.header["frame"], json({kW, kH}));
    auto grown_picture = tervix::io::decode_image_bytes(grown.image);
    ASSERT_TRUE(grown_picture);
    EXPECT_EQ(grown_picture->width, static_cast<std::uint64_t>(std::lround(edge(2) * kW)));
    EXPECT_EQ(grown_picture->height, static_cast<std::uint64_t>(std::lround(edge(3) * kH)));

    // The region's pixels are those of the whole frame at the same place.
    json args = session.args(chain_graph({exposure}));
    args["fullRes"] = true;
    args["roi"] = {0.25, 0.25, 0.5, 0.5};
    const Preview region = render(page, args);
    ASSERT_EQ(region.error, "");
    auto part = tervix::io::decode_image_bytes(region.image);
    ASSERT_TRUE(part);
    const double region_mean = linear_mean_of(*part, 0, 0, kW / 2, kH / 2);
    EXPECT_NEAR(region_mean / linear_mean_of(*whole, kW / 4, kH / 4, kW / 2, kH / 2), 1.0, 0.01);
    EXPECT_GT(std::abs(region_mean / linear_mean_of(*whole, 0, 0, kW / 2, kH / 2) - 1.0), 0.02);

    // Without a region a 1:1 answer names no part of the frame.
    args.erase("roi");
    const Preview full = render(page, args);
    ASSERT_EQ(full.error, "");
    EXPECT_TRUE(full.header["roi"].is_null());
    EXPECT_TRUE(full.header["frame"].is_null());
    session.quit();
}

}  // namespace

// The full-resolution warm-up and the share update through the program's commands.
TEST(PreviewEndToEnd, WarmUpFillsTheFullDecodeAndShareUpdateNeedsAShare) {
    PreviewProgram session(Env{{"TERVIX_DEBUG", "1"}}, kPhoto);
    ASSERT_TRUE(session.running.page);
    PageClient& page = session.page();
    const auto answer_of = [](const std::expected<tervix::ipc::Answer, std::string>& answer) {
        if (!answer) return "NO ANSWER " + answer.error();
        return answer->ok ? answer->json : "ERROR " + answer->error;
    };
    const json warm = session.args(exposure_graph(0));

    // One warm-up at a time: of two calls at once, the one that finds the other decoding answers
    // false at once (whichever the program takes first decodes).
    const auto first = page.send("warm_full_source", warm.dump());
    const auto second = page.send("warm_full_source", warm.dump());
    ASSERT_TRUE(first && second);
    const std::string one = answer_of(page.wait_answer(*first, 120s));
    const std::string other = answer_of(page.wait_answer(*second, 120s));
    EXPECT_TRUE((one == "true" && other == "false") || (one == "false" && other == "true"))
        << one << " " << other;
    // Warmed already: nothing to decode, and the next 1:1 render finds the decode.
    EXPECT_EQ(
        answer_of(page.call("warm_full_source", warm.dump(), tervix::test_support::kHangLimit)),
        "false");
    (void)drain_log(page);
    json region = session.args(exposure_graph(0.5));
    region["fullRes"] = true;
    region["roi"] = json::array({0.25, 0.25, 0.5, 0.5});
    ASSERT_EQ(render(page, region).error, "");
    EXPECT_TRUE(has_line(drain_log(page), "decoded cache HIT full " + session.id));

    // A panorama document and a photograph gone from disk answer false, not a failure.
    const fs::path others = session.dir / "others";
    fs::create_directories(others);
    fs::copy_file(session.photo, others / "trip.PANO");
    fs::copy_file(session.photo, others / "gone.jpg");
    (void)test::call(page, "open_folder", json{{"path", others.string()}}.dump(),
                     tervix::test_support::kHangLimit);
    fs::remove(others / "gone.jpg");
    for (const fs::path& path : {others / "trip.PANO", others / "gone.jpg"}) {
        const json args{{"imageId", image_key(path)}, {"graph", exposure_graph(0)}};
        EXPECT_EQ(
            answer_of(page.call("warm_full_source", args.dump(), tervix::test_support::kHangLimit)),
            "false")
            << path;
    }

    // Without a running share nothing is rendered or written.
    json update = session.args(exposure_graph(1));
    update["makeLive"] = true;
    EXPECT_EQ(answer_of(page.call("serve_update", update.dump(), tervix::test_support::kHangLimit)),
              "false");
    for (const auto& entry : fs::recursive_directory_iterator(session.dir / "home"))
        EXPECT_NE(entry.path().extension(), ".webp") << entry.path();
    session.quit();
}
