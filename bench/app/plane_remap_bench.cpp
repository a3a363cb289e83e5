// A 24 MP plane made in the cropped and quarter-turned frame carried back onto the 6000 x 4000
// full frame (crop_rotate_geometry, rows on the parallel pool), against `vips affine` of the same
// plane with the same matrix and output area (the whole process, its .v input and output), in
// alternating rounds; medians of 5 reported with the load average:
//   remap_ms     crop_rotate_geometry, call to answer
//   vips_ms      vips affine of the plane to a .v file
//   ratio        remap_ms / vips_ms (bar 1.3)
//   remap_cpu_ms, vips_cpu_ms, cpu_ratio: the same in processor time
//   load         the one-minute load average at the start
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/preview/planted_geometry.h"
#include "bench/app/bench_graphs.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::children_cpu_ms;
using tervix::bench::median;
using tervix::bench::ms_since;
using tervix::bench::process_cpu_ms;
using tervix::bench::run_shell;
using tervix::bench::ui_node;
namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(5);
// Every size a tenth in a smoke run.
const std::uint64_t kDown = tervix::bench::full_or_smoke<std::uint64_t>(1, 10);
const std::uint64_t kFrameW = 6000 / kDown;
const std::uint64_t kFrameH = 4000 / kDown;
// A quarter turn makes the frame 4000 x 6000; the crop keeps 3200 x 4800 of it from (400, 600).
const std::uint64_t kPlaneW = 3200 / kDown;
const std::uint64_t kPlaneH = 4800 / kDown;
const double kCropX = 400.0 / static_cast<double>(kDown);
const double kCropY = 600.0 / static_cast<double>(kDown);

app::UiConnection wire(std::string from, std::string to) {
    return app::UiConnection{{std::move(from), "out"}, {std::move(to), "in"}};
}

app::UiGraphWire turned_crop_graph() {
    app::UiGraphWire graph;
    graph.graph_id = "g";
    graph.nodes = {ui_node("src", "tervix.image_source", "{}"),
                   ui_node("crop", "tervix.crop_rotate",
                           R"({"turn":1,"crop_x":0.1,"crop_y":0.1,"crop_w":0.8,"crop_h":0.8})"),
                   ui_node("use", "tervix.exposure", "{}"), ui_node("out", "tervix.output", "{}")};
    graph.connections = {wire("src", "crop"), wire("crop", "use"), wire("use", "out")};
    return graph;
}

void BM_PlaneRemap(benchmark::State& state) {
    tervix::test_support::TempDir dir{"plane-remap"};
    std::vector<float> plane(kPlaneW * kPlaneH);
    for (std::uint64_t y = 0; y < kPlaneH; ++y)
        for (std::uint64_t x = 0; x < kPlaneW; ++x)
            plane[y * kPlaneW + x] = 0.5f + 0.5f * std::sin(0.01f * static_cast<float>(x + 2 * y));
    // The same values as a one-band float image in vips's raw form, then its own format.
    const fs::path raw = dir / "plane.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(plane.data()),
                  static_cast<std::streamsize>(plane.size() * sizeof(float)));
    }
    const fs::path native = dir / "plane.v";
    if (run_shell(fmt::format("vips rawload '{}' '{}' {} {} 1 --format float", raw.string(),
                              native.string(), kPlaneW, kPlaneH)) != 0) {
        state.SkipWithError("vips rawload failed");
        return;
    }
    // The plane's pixel (u, v) lies at the full frame's (v + 600, 4000 - (u + 400)): the inverse
    // of the quarter turn and the crop, over the whole 6000 x 4000 frame.
    const std::string vips = fmt::format(
        "vips affine '{}' '{}' '0 1 -1 0' --interpolate bilinear --odx {} --ody {} "
        "--oarea '0 0 {} {}'",
        native.string(), (dir / "full.v").string(), kCropY, kFrameH - kCropX, kFrameW, kFrameH);
    const app::UiGraphWire graph = turned_crop_graph();
    double load = 0;
    if (getloadavg(&load, 1) == 1) state.counters["load"] = load;

    std::vector<double> own;
    std::vector<double> own_cpu;
    std::vector<double> external;
    std::vector<double> external_cpu;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            auto start = Clock::now();
            const double children = children_cpu_ms();
            if (run_shell(vips) != 0) state.SkipWithError("vips failed");
            external.push_back(ms_since(start));
            external_cpu.push_back(children_cpu_ms() - children);
            start = Clock::now();
            const double cpu = process_cpu_ms();
            auto out = app::crop_rotate_geometry(graph, "use", plane, kPlaneW, kPlaneH, kFrameW,
                                                 kFrameH, nullptr);
            own.push_back(ms_since(start));
            own_cpu.push_back(process_cpu_ms() - cpu);
            if (!out) state.SkipWithError(out.error().c_str());
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["remap_ms"] = median(own);
    state.counters["vips_ms"] = median(external);
    state.counters["ratio"] = median(own) / median(external);
    state.counters["remap_cpu_ms"] = median(own_cpu);
    state.counters["vips_cpu_ms"] = median(external_cpu);
    state.counters["cpu_ratio"] = median(own_cpu) / median(external_cpu);
}
BENCHMARK(BM_PlaneRemap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
