#pragma once
// Helpers of the editor preview's end-to-end tests: the real program in browser mode with a fresh
// HOME, driven with the tervix-ipc client, on a 6000 x 4000 JPEG made from the flower photograph,
// and the preview envelope's header and picture read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "tervix-ipc/client.h"

namespace tervix::preview_e2e {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
namespace io_test = tervix::io::test;
using Env = std::vector<std::pair<std::string, std::string>>;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

// A 6000 x 4000 JPEG of the flower photograph darkened so that no channel passes sRGB 180: twice
// its linear light still fits below 1.
inline fs::path big_flower(const test::TempDir& dir) {
    const fs::path folder = dir / "photos";
    fs::create_directories(folder);
    const fs::path out = folder / "flower.jpg";
    const auto made = io_test::run_tool(
        {"convert", (io_test::kJxlTestdata / "flower/flower.png").string(), "-resize", "6000x4000!",
         "+level", "0,70%", "-quality", "92", out.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return out;
}

inline std::string image_key(const fs::path& path) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

// A UI node and a wire.
inline json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}
inline json wire(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

// source -> [white balance ->] exposure -> output.
inline json exposure_graph(double ev, std::optional<double> temperature = std::nullopt) {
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

inline Preview read_answer(const std::expected<tervix::ipc::Answer, std::string>& answer) {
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

inline Preview render(PageClient& page, json args) {
    return read_answer(page.call("render_preview", args.dump(), 120s));
}

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double linear_mean = 0;
};

inline Picture decode(const std::vector<std::uint8_t>& bytes) {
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
inline std::vector<std::string> drain_log(PageClient& page) {
    std::vector<std::string> lines;
    for (;;) {
        auto event = page.wait_event("tervix:log", 200ms);
        if (!event) return lines;
        lines.push_back(json::parse(event->payload).value("message", ""));
    }
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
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

}  // namespace tervix::preview_e2e
