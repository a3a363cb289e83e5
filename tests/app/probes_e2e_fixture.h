// What the probes' end-to-end tests share: a 3000 x 2000 test chart that vips writes from flat
// patches of known sRGB values (a 10 % grey ramp, a mid grey, a saturated red and a blue patch
// on a dark ground), the running program with that chart's folder open, and small graph makers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace probes_e2e {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
namespace io_test = tervix::io::test;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

struct Patch {
    int x0, y0, x1, y1;
    std::uint8_t r, g, b;
};
// The grey ramp's eleven steps (0 %, 10 %, ... 100 %) across the top, then the big patches.
inline std::vector<Patch> chart_patches() {
    std::vector<Patch> patches;
    for (int i = 0; i <= 10; ++i) {
        const auto v = static_cast<std::uint8_t>(std::lround(255.0 * i / 10.0));
        patches.push_back({i * 272, 0, std::min(kWidth, (i + 1) * 272), 600, v, v, v});
    }
    patches.push_back({200, 800, 1000, 1400, 255, 0, 0});       // red
    patches.push_back({1200, 800, 2000, 1400, 128, 128, 128});  // mid grey
    patches.push_back({2200, 800, 2800, 1400, 50, 100, 200});   // blue
    return patches;
}
inline const Patch kRed = chart_patches()[11];
inline const Patch kGrey = chart_patches()[12];
inline const Patch kBlue = chart_patches()[13];

inline double linear(std::uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
inline double centre_x(const Patch& p) {
    return (p.x0 + p.x1) / 2.0 / kWidth;
}
inline double centre_y(const Patch& p) {
    return (p.y0 + p.y1) / 2.0 / kHeight;
}

inline std::string image_key(const fs::path& path) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

inline json node(const std::string& id, const std::string& type, json params = json::object(),
                 bool enabled = true) {
    return {{"id", id}, {"type", type}, {"enabled", enabled}, {"params", std::move(params)}};
}
inline json wire(const std::string& from, const std::string& to, const std::string& port = "in") {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}
inline json chain(std::vector<json> nodes) {
    json wires = json::array();
    for (std::size_t i = 1; i < nodes.size(); ++i)
        wires.push_back(wire(nodes[i - 1]["id"], nodes[i]["id"]));
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}
inline json exposure_graph(double ev) {
    return chain({node("src", "tervix.image_source"),
                  node("ex", "tervix.exposure", {{"exposure", ev}}), node("out", "tervix.output")});
}

struct Program {
    test::TempDir dir{"probes-e2e"};
    fs::path photos = dir / "photos";
    fs::path chart = photos / "chart.png";
    std::string chart_id = image_key(chart);
    test::RunningProgram running;

    // Without `with_chart` the folder starts empty.
    explicit Program(bool with_chart = true) {
        fs::create_directories(photos);
        if (!with_chart) return;
        // The chart's pixels as a binary PPM, written to PNG by vips.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3, 30);
        for (const Patch& p : chart_patches()) {
            for (int y = p.y0; y < p.y1; ++y) {
                for (int x = p.x0; x < p.x1; ++x) {
                    std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                    px[0] = p.r;
                    px[1] = p.g;
                    px[2] = p.b;
                }
            }
        }
        const fs::path ppm = dir / "chart.ppm";
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        out.write(reinterpret_cast<const char*>(pixels.data()),
                  static_cast<std::streamsize>(pixels.size()));
        out.close();
        const auto made = io_test::run_tool({"vips", "copy", ppm.string(), chart.string()});
        EXPECT_EQ(made.exit_code, 0) << made.output;
    }
    bool start() {
        running = test::start_program(TERVIX_EXE, dir / "home", {{"TERVIX_DEBUG", "1"}});
        if (!running.page) return false;
        const std::string listed =
            test::call(page(), "open_folder", json{{"path", photos.string()}}.dump(), 30s);
        return listed.starts_with("{");
    }
    PageClient& page() { return *running.page; }
    // The answer as JSON, or the failure's text as a JSON string prefixed "ERR ".
    json ask(const std::string& command, json args) {
        if (!args.contains("imageId")) args["imageId"] = chart_id;
        const std::string answer = test::call(page(), command, args.dump(), 120s);
        if (answer.starts_with("ERR ") || answer.starts_with("NO ANSWER")) return answer;
        return json::parse(answer);
    }
};

inline std::vector<std::string> debug_lines(PageClient& page) {
    std::vector<std::string> lines;
    while (auto event = page.wait_event("tervix:log", 200ms))
        lines.push_back(json::parse(event->payload).value("message", ""));
    return lines;
}

inline json sample(Program& program, const json& graph, const Patch& at,
                   json extra = json::object()) {
    json args = {{"graph", graph}, {"x", centre_x(at)},    {"y", centre_y(at)},
                 {"radius", 0.01}, {"curveNode", nullptr}, {"inputPort", "in"}};
    args.update(extra);
    return program.ask("sample_image", args);
}

inline void expect_linear(const json& reading, const Patch& patch, double gain) {
    ASSERT_TRUE(reading.is_object()) << reading;
    EXPECT_NEAR(reading["r"].get<double>(), std::min(1.0, gain * linear(patch.r)), gain / 255.0);
    EXPECT_NEAR(reading["g"].get<double>(), std::min(1.0, gain * linear(patch.g)), gain / 255.0);
    EXPECT_NEAR(reading["b"].get<double>(), std::min(1.0, gain * linear(patch.b)), gain / 255.0);
}

}  // namespace probes_e2e
