// The editor preview through the real program (browser mode, a fresh HOME, driven with the
// tervix-ipc client) on a 6000 x 4000 JPEG made from the flower photograph: the envelope's header
// and picture, exposure doubling the linear light, the tiers, the session caches seen through the
// debug lines, the source identity following the file, cancel tokens, the memory ladder under a
// capped budget, mask nodes, and the console log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fnv.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
namespace io_test = tervix::io::test;
using Env = std::vector<std::pair<std::string, std::string>>;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

// A 6000 x 4000 JPEG of the flower photograph darkened so that no channel passes sRGB 180: twice
// its linear light still fits below 1.
fs::path big_flower(const test::TempDir& dir) {
    const fs::path folder = dir / "photos";
    fs::create_directories(folder);
    const fs::path out = folder / "flower.jpg";
    const auto made = io_test::run_tool(
        {"convert", (io_test::kJxlTestdata / "flower/flower.png").string(), "-resize", "6000x4000!",
         "+level", "0,70%", "-quality", "92", out.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return out;
}

std::string image_key(const fs::path& path) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

// A UI node and a wire.
json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}
json wire(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

// source -> [white balance ->] exposure -> output.
json exposure_graph(double ev, std::optional<double> temperature = std::nullopt) {
    json nodes = json::array({node("src", "tervix.image_source")});
    json wires = json::array();
    std::string last = "src";
    if (temperature) {
        nodes.push_back(node("wb", "tervix.white_balance", {{"temperature", *temperature}}));
        wires.push_back(wire("src", "wb"));
        last = "wb";
    }
    nodes.push_back(node("exp", "tervix.exposure", {{"exposure", ev}}));
    nodes.push_back(node("out", "tervix.output"));
    wires.push_back(wire(last, "exp"));
    wires.push_back(wire("exp", "out"));
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}

struct Preview {
    std::string error;  // empty on success
    json header;
    std::vector<std::string> keys;
    std::vector<std::uint8_t> image;
};

Preview read_answer(const std::expected<tervix::ipc::Answer, std::string>& answer) {
    Preview preview;
    if (!answer) return {"NO ANSWER " + answer.error(), {}, {}, {}};
    if (!answer->ok) return {answer->error, {}, {}, {}};
    if (!answer->bytes) return {"not binary: " + answer->json, {}, {}, {}};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    if (!split) return {"not an envelope: " + split.error(), {}, {}, {}};
    EXPECT_EQ(std::string(answer->bytes->begin(), answer->bytes->begin() + 4), "TPRV");
    preview.header = json::parse(split->header);
    for (const auto& item : preview.header.items()) preview.keys.push_back(item.key());
    preview.image.assign(split->image.begin(), split->image.end());
    return preview;
}

Preview render(PageClient& page, json args) {
    return read_answer(page.call("render_preview", args.dump(), 120s));
}

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double linear_mean = 0;
};

Picture decode(const std::vector<std::uint8_t>& bytes) {
    auto decoded = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().fmt());
    if (!decoded) return {};
    double sum = 0;
    const std::uint64_t pixels = decoded->width * decoded->height;
    // The bytes' sRGB codes, decoded to linear light.
    for (std::uint64_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) sum += tervix::io::srgb_decode_value(decoded->data[i * 4 + c]);
    }
    return {decoded->width, decoded->height, sum / static_cast<double>(pixels * 3)};
}

// The debug lines sent so far, in order.
std::vector<std::string> drain_log(PageClient& page) {
    std::vector<std::string> lines;
    for (;;) {
        auto event = page.wait_event("tervix:log", 200ms);
        if (!event) return lines;
        lines.push_back(json::parse(event->payload).value("message", ""));
    }
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines)
        if (line.starts_with(prefix)) return true;
    return false;
}

struct PreviewProgram {
    test::TempDir dir{"preview-e2e"};
    fs::path photo = big_flower(dir);
    std::string id = image_key(photo);
    test::RunningProgram running;

    explicit PreviewProgram(Env env) {
        running = test::start_program(TERVIX_EXE, dir / "home", std::move(env));
        if (!running.page) return;
        const std::string listed = test::call(
            *running.page, "open_folder", json{{"path", photo.parent_path().string()}}.dump(), 30s);
        EXPECT_NE(listed.find(id), std::string::npos) << listed;
    }
    PageClient& page() { return *running.page; }
    json args(json graph) const { return {{"graph", std::move(graph)}, {"imageId", id}}; }
    fs::path console_log() const {
        return dir / "home" / "data" / "com.zorvane.tervix" / "tervix-console.log";
    }
    void quit() {
        ASSERT_TRUE(running.page->send("quit_app", "{}"));
        auto report = running.program->wait_exit(30s);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->code, 0);
    }
};

TEST(PreviewEndToEnd, ExposureDoublesTheLightOfTheEnvelopedPreviewAndTiersFollowTheEdges) {
    PreviewProgram session(Env{{"TERVIX_DEBUG", "1"}});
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
    PreviewProgram session(Env{});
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
    json running = session.args(exposure_graph(1));
    running["previewEdge"] = 4096;
    running["cancelToken"] = "t1";
    const auto first = page.send("render_preview", running.dump());
    ASSERT_TRUE(first);
    // Commands start in any order: the first registers its token well before the second comes.
    std::this_thread::sleep_for(300ms);
    json same = session.args(exposure_graph(0));
    same["cancelToken"] = "t1";
    EXPECT_EQ(read_answer(page.call("render_preview", same.dump(), 60s)).error,
              "render token already in use");
    json queued = session.args(exposure_graph(0));
    queued["cancelToken"] = "t2";
    const auto second = page.send("render_preview", queued.dump());
    ASSERT_TRUE(second);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test::call(page, "cancel_render", R"({"token":"t2"})"), "null");
    EXPECT_EQ(read_answer(page.wait_answer(*first, 120s)).error, "");
    EXPECT_EQ(read_answer(page.wait_answer(*second, 120s)).error, "render canceled");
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

TEST(PreviewEndToEnd, OneToOneRegionsRenderOnlyTheRegionOfTheVisibleFrame) {
    PreviewProgram session(Env{});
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
         {6000, 4000},
         {3000, 2000}},
        {"measured after a crop above the region",
         chain_graph({half_crop, exposure}),
         {0.5, 0.5, 0.25, 0.25},
         {0.5, 0.5, 0.25, 0.25},
         {3000, 4000},
         {750, 1000}},
        {"clamped to the frame",
         chain_graph({exposure}),
         {0.9, -1, 0.5, 0.1},
         {0.9, 0.0, 0.1, 0.1},
         {6000, 4000},
         {600, 400}},
        {"three values render the whole frame",
         chain_graph({exposure}),
         {0.1, 0.1, 0.5},
         {0, 0, 1, 1},
         {6000, 4000},
         {6000, 4000}},
        {"nearly the whole frame",
         chain_graph({exposure}),
         {0, 0, 0.975, 0.975},
         {0, 0, 1, 1},
         {6000, 4000},
         {6000, 4000}},
        {"a spatial node of unknown reach below the crop needs the whole frame",
         chain_graph({exposure, black_white}),
         {0.25, 0.25, 0.5, 0.5},
         {0, 0, 1, 1},
         {6000, 4000},
         {6000, 4000}},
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
    EXPECT_EQ(grown.header["frame"], json({6000, 4000}));
    auto grown_picture = tervix::io::decode_image_bytes(grown.image);
    ASSERT_TRUE(grown_picture);
    EXPECT_EQ(grown_picture->width, static_cast<std::uint64_t>(std::lround(edge(2) * 6000)));
    EXPECT_EQ(grown_picture->height, static_cast<std::uint64_t>(std::lround(edge(3) * 4000)));

    // The region's pixels are those of the whole frame at the same place.
    json args = session.args(chain_graph({exposure}));
    args["fullRes"] = true;
    args["roi"] = {0.25, 0.25, 0.5, 0.5};
    const Preview region = render(page, args);
    ASSERT_EQ(region.error, "");
    auto part = tervix::io::decode_image_bytes(region.image);
    ASSERT_TRUE(part);
    const double region_mean = linear_mean_of(*part, 0, 0, 3000, 2000);
    EXPECT_NEAR(region_mean / linear_mean_of(*whole, 1500, 1000, 3000, 2000), 1.0, 0.01);
    EXPECT_GT(std::abs(region_mean / linear_mean_of(*whole, 0, 0, 3000, 2000) - 1.0), 0.02);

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
    PreviewProgram session(Env{{"TERVIX_DEBUG", "1"}});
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
    EXPECT_EQ(answer_of(page.call("warm_full_source", warm.dump(), 60s)), "false");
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
    (void)test::call(page, "open_folder", json{{"path", others.string()}}.dump(), 30s);
    fs::remove(others / "gone.jpg");
    for (const fs::path& path : {others / "trip.PANO", others / "gone.jpg"}) {
        const json args{{"imageId", image_key(path)}, {"graph", exposure_graph(0)}};
        EXPECT_EQ(answer_of(page.call("warm_full_source", args.dump(), 60s)), "false") << path;
    }

    // Without a running share nothing is rendered or written.
    json update = session.args(exposure_graph(1));
    update["makeLive"] = true;
    EXPECT_EQ(answer_of(page.call("serve_update", update.dump(), 60s)), "false");
    for (const auto& entry : fs::recursive_directory_iterator(session.dir / "home"))
        EXPECT_NE(entry.path().extension(), ".webp") << entry.path();
    session.quit();
}
