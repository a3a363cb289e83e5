// The analysis probes through the real program on a 6000 x 4000 JPEG of the flower photograph
// with a 5-node graph (source, exposure, white balance, tone equaliser, output), in one program
// beside previews of the same graph, medians of the runs:
//   preview_ms        the first preview of the graph, invoke to answer (the reference)
//   settled_ms        a preview after a change on the last adjustment
//   sample_ms         warm sample_image at a moving point (bar: 0.1 x preview_ms)
//   lookup_ms         warm curve_lookup "tone" at a moving point (bar: 0.1 x preview_ms)
//   gamut_ms          gamut_report (bar: 2 x preview_ms)
//   region_hit_ms     region_select on a cached segmentation (bar: 5 ms)
//   region_miss_ms    region_select at a new tolerance level (bar: 1 x preview_ms)
//   trace_ms          trace_pixel (bar: 2 x preview_ms)
// and each as a ratio to preview_ms.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "bench/app/page_session.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kMoves = tervix::bench::rounds(9);

std::string graph_json(double temperature) {
    return fmt::format(
        R"({{"graph_id":"g","nodes":[)"
        R"({{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},)"
        R"({{"id":"ex","type":"tervix.exposure","enabled":true,"params":{{"exposure":0.3}}}},)"
        R"({{"id":"tq","type":"tervix.tone_eq","enabled":true,"params":{{"ev_m1":0.5}}}},)"
        R"({{"id":"wb","type":"tervix.white_balance","enabled":true,)"
        R"("params":{{"temperature":{}}}}},)"
        R"({{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],)"
        R"("connections":[{{"from":["src","out"],"to":["ex","in"]}},)"
        R"({{"from":["ex","out"],"to":["tq","in"]}},{{"from":["tq","out"],"to":["wb","in"]}},)"
        R"({{"from":["wb","out"],"to":["out","in"]}}]}})",
        temperature);
}

void BM_Probes(benchmark::State& state) {
    const tervix::test_support::TempDir dir("probes-bench");
    const fs::path photo = dir / "photos" / "flower.jpg";
    fs::create_directories(photo.parent_path());
    const int made = std::system(
        fmt::format("convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize {}x{}! "
                    "-quality 92 '{}'",
                    tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight, photo.string())
            .c_str());
    if (!WIFEXITED(made) || WEXITSTATUS(made) != 0) {
        state.SkipWithError("the fixture could not be made (convert)");
        return;
    }
    const std::string id =
        fmt::format("img_{:012x}", tervix::base::fnv1a64(photo.string()) & 0xffffffffffffull);
    const tervix::test_support::TempDir home("probes-bench-home");
    auto session = tervix::bench::start_page({TERVIX_EXE, home.path(), {}});
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    std::string error;
    const auto timed = [&](const std::string& command, const std::string& args) {
        const auto start = Clock::now();
        auto answer = session->page->call(command, args, 300s);
        const double ms = ms_since(start);
        if (!answer || !answer->ok)
            error = command + ": " + (answer ? answer->error : answer.error());
        return ms;
    };
    (void)timed("open_folder", fmt::format(R"({{"path":"{}"}})", photo.parent_path().string()));
    const std::string graph = graph_json(5200);
    const auto probe = [&](const std::string& extra) {
        return fmt::format(R"({{"imageId":"{}","graph":{},{}}})", id, graph, extra);
    };
    const auto point = [](int i) { return 0.1 + 0.08 * i; };
    for (auto _ : state) {
        const double preview_ms =
            timed("render_preview", fmt::format(R"({{"imageId":"{}","graph":{}}})", id, graph));
        const double settled_ms =
            timed("render_preview",
                  fmt::format(R"({{"imageId":"{}","graph":{}}})", id, graph_json(5600)));
        std::vector<double> sample, lookup, gamut, hit, miss, trace;
        (void)timed("sample_image", probe(R"("x":0.5,"y":0.5,"radius":0.01,"curveNode":null)"));
        (void)timed("curve_lookup", probe(R"("node":"tq","x":0.5,"y":0.5,"kind":"tone")"));
        (void)timed("region_select",
                    fmt::format(R"({{"imageId":"{}","x":0.5,"y":0.5,"tolerance":0.3}})", id));
        for (int i = 0; i < kMoves; ++i) {
            const double x = point(i), y = 1.0 - point(i);
            sample.push_back(
                timed("sample_image",
                      probe(fmt::format(R"("x":{},"y":{},"radius":0.01,"curveNode":null)", x, y))));
            lookup.push_back(
                timed("curve_lookup",
                      probe(fmt::format(R"("node":"tq","x":{},"y":{},"kind":"tone")", x, y))));
            hit.push_back(timed(
                "region_select",
                fmt::format(R"({{"imageId":"{}","x":{},"y":{},"tolerance":0.3}})", id, x, y)));
        }
        for (int i = 0; i < tervix::bench::rounds(3); ++i) {
            gamut.push_back(timed("gamut_report", probe(R"("x":0)")));
            trace.push_back(
                timed("trace_pixel", probe(fmt::format(R"("x":{},"y":0.5)", point(i)))));
            miss.push_back(timed("region_select",
                                 fmt::format(R"({{"imageId":"{}","x":0.5,"y":0.5,"tolerance":{}}})",
                                             id, 0.6 + 0.1 * i)));
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto report = [&](const char* name, const std::vector<double>& runs) {
            state.counters[fmt::format("{}_ms", name)] = median(runs);
            state.counters[fmt::format("{}_ratio", name)] = median(runs) / preview_ms;
        };
        state.counters["preview_ms"] = preview_ms;
        state.counters["settled_ms"] = settled_ms;
        report("sample", sample);
        report("lookup", lookup);
        report("gamut", gamut);
        report("region_hit", hit);
        report("region_miss", miss);
        report("trace", trace);
    }
    (void)session->quit(30s);
}

BENCHMARK(BM_Probes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
