// What the probes' end-to-end tests share (see probes_e2e_fixture.h), compiled once for them.
#include "probes_e2e_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "base/fnv.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/wait.h"

namespace probes_e2e {

namespace io_test = tervix::io::test;

// Paints flat patches into a PPM, has vips turn it into a PNG, opens that PNG's folder in the
// running program and checks the program's answers. One patch table gives both the painted pixels
// and the expected readings, so changing a patch moves both together. Constructing a Program makes
// the folder; start() then launches the program on it, and ask() needs the page that start()
// obtained. sample() goes through ask(), and expect_linear() judges what comes back.
std::vector<Patch> chart_patches() {
    std::vector<Patch> patches;
    for (int i = 0; i <= 10; ++i) {
        // Halves round away from zero: step 1 is 25.5 and becomes 26, step 5 is 127.5 and becomes
        // 128.
        const auto v = static_cast<std::uint8_t>(std::lround(255.0 * i / 10.0));
        // The eleventh step ends at 11 * 272 = 2992, so the last eight columns keep the ground
        // colour.
        patches.push_back({i * 272, 0, std::min(kWidth, (i + 1) * 272), 600, v, v, v});
    }
    // The header picks these three by index 11, 12 and 13, so their order and the ramp's length
    // must hold.
    patches.push_back({200, 800, 1000, 1400, 255, 0, 0});       // red
    patches.push_back({1200, 800, 2000, 1400, 128, 128, 128});  // mid grey
    patches.push_back({2200, 800, 2800, 1400, 50, 100, 200});   // blue
    return patches;
}

double linear(std::uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double centre_x(const Patch& p) {
    return (p.x0 + p.x1) / 2.0 / kWidth;
}
double centre_y(const Patch& p) {
    return (p.y0 + p.y1) / 2.0 / kHeight;
}

std::string image_key(const fs::path& path) {
    // The mask keeps 48 bits, which is exactly the twelve hex digits of the format.
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

json node(const std::string& id, const std::string& type, json params, bool enabled) {
    return {{"id", id}, {"type", type}, {"enabled", enabled}, {"params", std::move(params)}};
}
json wire(const std::string& from, const std::string& to, const std::string& port) {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}
json chain(std::vector<json> nodes) {
    json wires = json::array();
    // Starting at 1 leaves an empty list or a single node without wires.
    for (std::size_t i = 1; i < nodes.size(); ++i)
        wires.push_back(wire(nodes[i - 1]["id"], nodes[i]["id"]));
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}
json exposure_graph(double ev) {
    return chain({node("src", "tervix.image_source"),
                  node("ex", "tervix.exposure", {{"exposure", ev}}), node("out", "tervix.output")});
}

Program::Program(bool with_chart) {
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
    // Closing flushes the buffered pixels before vips opens the file.
    out.close();
    const auto made = io_test::run_tool({"vips", "copy", ppm.string(), chart.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
}
bool Program::start(std::vector<std::pair<std::string, std::string>> env) {
    env.emplace_back("TERVIX_DEBUG", "1");
    running = test::start_program(TERVIX_EXE, dir / "home", std::move(env));
    // page() dereferences this pointer, so it has to be checked before the call below.
    if (!running.page) return false;
    const std::string listed =
        test::call(page(), "open_folder", json{{"path", photos.string()}}.dump(),
                   tervix::test_support::kHangLimit);
    return listed.starts_with("{");
}
json Program::ask(const std::string& command, json args) {
    if (!args.contains("imageId")) args["imageId"] = chart_id;
    const std::string answer = test::call(page(), command, args.dump(), 120s);
    // Failure text is not JSON, so it skips the parser and comes back as a JSON string that tests
    // can compare directly.
    if (answer.starts_with("ERR ") || answer.starts_with("NO ANSWER")) return answer;
    return json::parse(answer);
}

std::vector<std::string> debug_lines(PageClient& page) {
    std::vector<std::string> lines;
    // Each line restarts the 200 ms wait, so the loop ends at the first quiet gap.
    while (auto event = page.wait_event("tervix:log", 200ms))
        lines.push_back(json::parse(event->payload).value("message", ""));
    return lines;
}

json sample(Program& program, const json& graph, const Patch& at, json extra) {
    json args = {{"graph", graph}, {"x", centre_x(at)},    {"y", centre_y(at)},
                 {"radius", 0.01}, {"curveNode", nullptr}, {"inputPort", "in"}};
    // Keys in `extra` replace the defaults above, such as "inputPort" going from "in" to "out".
    args.update(extra);
    return program.ask("sample_image", args);
}

void expect_linear(const json& reading, const Patch& patch, double gain) {
    // This leaves the helper alone, not the calling test, and keeps an error string from being
    // indexed below.
    ASSERT_TRUE(reading.is_object()) << reading;
    EXPECT_NEAR(reading["r"].get<double>(), std::min(1.0, gain * linear(patch.r)), gain / 255.0);
    EXPECT_NEAR(reading["g"].get<double>(), std::min(1.0, gain * linear(patch.g)), gain / 255.0);
    EXPECT_NEAR(reading["b"].get<double>(), std::min(1.0, gain * linear(patch.b)), gain / 255.0);
}

}  // namespace probes_e2e
