// Planted rasters through the geometry on a 6000 x 4000 plane of the flower photograph's
// luminance, against `vips affine` turning the same plane by 3 degrees (the whole process), in
// alternating runs; medians reported:
//   first_ms     align_planted_rasters through lens correction and a 3-degree crop_rotate
//   vips_ms      vips affine of the plane (its values in a .v file) to a .v file
//   ratio        first_ms / vips_ms (bar 1.5)
//   cached_ms    the same alignment again, from the cache (bar 1 ms)
//   first_cpu_ms, vips_cpu_ms, cpu_ratio: the same in processor time (fairer on a loaded machine)
// and the 1:1 region render of about 3.7 Mpx with the full decode warmed (bar 150 ms):
//   region_ms    render_executor of the region, invoke to answer, in process
//   load_1min    the one-minute load average at the end
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/library/session.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/warm_up.h"
#include "bench/app/bench_graphs.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::children_cpu_ms;
using tervix::bench::median;
using tervix::bench::ms_since;
using tervix::bench::process_cpu_ms;
namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

const int kRuns = tervix::bench::rounds(7);

using tervix::bench::run_shell;
using tervix::bench::ui_node;

app::UiConnection wire(std::string from, std::string to) {
    return app::UiConnection{{std::move(from), "out"}, {std::move(to), "in"}};
}

app::UiGraphWire geometry_graph() {
    app::UiGraphWire graph;
    graph.graph_id = "g";
    graph.nodes = {ui_node("src", "tervix.image_source", "{}"),
                   ui_node("lens", "tervix.lens_correct", R"({"distortion":25})"),
                   ui_node("crop", "tervix.crop_rotate",
                        R"({"angle":3,"crop_x":0.05,"crop_y":0.05,"crop_w":0.9,"crop_h":0.9})"),
                   ui_node("use", "tervix.exposure", R"({"exposure":0.3})"),
                   ui_node("out", "tervix.output", "{}")};
    graph.connections = {wire("src", "lens"), wire("lens", "crop"), wire("crop", "use"),
                         wire("use", "out")};
    return graph;
}

void BM_PlantedGeometry(benchmark::State& state) {
    tervix::test_support::TempDir dir{"planted-geometry"};
    const fs::path plane = dir / "plane.png";
    const fs::path photo = dir / "flower.jpg";
    if (run_shell(fmt::format("convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize "
                              "{}x{}! -colorspace Gray -depth 16 '{}'",
                              tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight,
                              plane.string())) != 0 ||
        run_shell(fmt::format("convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize "
                              "{}x{}! -quality 92 '{}'",
                              tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight,
                              photo.string())) != 0) {
        state.SkipWithError("convert failed");
        return;
    }
    auto decoded = tervix::io::decode_image(plane, tervix::io::ImageDecodeOptions{});
    if (!decoded) {
        state.SkipWithError("decode failed");
        return;
    }
    const auto raster = std::make_shared<const tervix::engine::RgbaImage>(std::move(*decoded));
    const app::UiGraphWire graph = geometry_graph();
    const std::vector<std::string> keys = {"use@mask"};
    const app::PlantFrame frame{raster->width, raster->height};
    // The plane in vips's own uncompressed format, so its run is the affine alone; sin and cos
    // of 3 degrees.
    const fs::path native = dir / "plane.v";
    if (run_shell(fmt::format("vips copy '{}' '{}'", plane.string(), native.string())) != 0) {
        state.SkipWithError("vips copy failed");
        return;
    }
    const std::string vips = fmt::format(
        "vips affine '{}' '{}' '0.99863 -0.052336 0.052336 0.99863' --interpolate bilinear",
        native.string(), (dir / "turned.v").string());

    std::vector<double> first;
    std::vector<double> cached;
    std::vector<double> external;
    std::vector<double> first_cpu;
    std::vector<double> external_cpu;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            auto start = Clock::now();
            const double children = children_cpu_ms();
            if (run_shell(vips) != 0) state.SkipWithError("vips failed");
            external.push_back(ms_since(start));
            external_cpu.push_back(children_cpu_ms() - children);
            app::PlantedGeometryCache cache;
            const app::PlantedGeometrySection section =
                [&cache](const std::function<void(app::PlantedGeometryCache&)>& body) {
                    body(cache);
                    return true;
                };
            app::SourceValueMap planted;
            planted["use@mask"] = {raster, 7, false};
            start = Clock::now();
            const double own = process_cpu_ms();
            app::align_planted_rasters(graph, planted, keys, section, frame, {});
            first.push_back(ms_since(start));
            first_cpu.push_back(process_cpu_ms() - own);
            app::SourceValueMap again;
            again["use@mask"] = {raster, 7, false};
            start = Clock::now();
            app::align_planted_rasters(graph, again, keys, section, frame, {});
            cached.push_back(ms_since(start));
        }
    }
    state.counters["first_ms"] = median(first);
    state.counters["vips_ms"] = median(external);
    state.counters["ratio"] = median(first) / median(external);
    state.counters["cached_ms"] = median(cached);
    state.counters["first_cpu_ms"] = median(first_cpu);
    state.counters["vips_cpu_ms"] = median(external_cpu);
    state.counters["cpu_ratio"] = median(first_cpu) / median(external_cpu);

    // The 1:1 region with the full decode warmed.
    app::AppHooks hooks;
    hooks.session = std::make_shared<app::SessionState>();
    {
        auto guard = hooks.session->session.lock();
        (*guard)->photo_path_table["img"] = app::PhotoPathEntry{photo.string(), false};
    }
    (void)app::warm_full_source_blocking(hooks, "img", {}, app::FullSourceWarmUp::claim());
    app::PreviewRequest request;
    request.graph = graph;
    request.graph.nodes.erase(request.graph.nodes.begin() + 1, request.graph.nodes.begin() + 3);
    request.graph.connections = {wire("src", "use"), wire("use", "out")};
    request.image_id = "img";
    request.full_res = true;
    std::vector<double> region;
    for (int i = 0; i < kRuns; ++i) {
        // Each render another region of 2400 x 1560 pixels (3.74 Mpx).
        request.roi = std::vector<double>{0.1 + 0.02 * i, 0.2, 0.4, 0.39};
        const auto start = Clock::now();
        auto rendered = app::render_executor(hooks, request);
        if (!rendered) state.SkipWithError(rendered.error().c_str());
        region.push_back(ms_since(start));
    }
    state.counters["region_ms"] = median(region);
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_PlantedGeometry)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
