// The depth tools' commands through the dispatcher, with the mock models of
// tests/vision/make_mock_models.py as the model store and a 6000 x 4000 photograph (its preview
// 2048 x 1365), in alternating rounds; medians reported with the load average:
//   cached_ms     depth_map answered from the stored raster (bar 5 ms)
//   refine_ms     depth_map after a change of edges: the stored unrefined 2048 x 1365 depth read,
//                 stretched, refined against the picture and written as a 16-bit PNG
//   vips_ms       vips gaussblur sigma 8 of the same unrefined raster, then vips pngsave of it at
//                 16 bits (two whole processes)
//   refine_ratio  refine_ms / vips_ms (bar 2)
//   load          the one-minute load average at the end
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/app/dispatch_hooks.h"
#include "bench/app/peer_processes.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::invoke;
using tervix::bench::median;
using tervix::bench::ms_since;
namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(7);
const int kCachedCalls = tervix::bench::rounds(20);

std::string depth_args(const std::string& id, int edges) {
    return fmt::format(
        R"({{"graph":{{"graph_id":"g","nodes":[
        {{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},
        {{"id":"dm","type":"tervix.depth_map","enabled":true,"params":{{"edges":{}}}}},
        {{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],
      "connections":[{{"from":["src","out"],"to":["dm","in"]}},
        {{"from":["dm","out"],"to":["out","in"]}}]}},"imageId":"{}"}})",
        edges, id);
}

void BM_DepthCommands(benchmark::State& state) {
    tervix::test_support::TempDir dir{"vision-commands-bench"};
    const fs::path photo = dir / "photo.jpg";
    const fs::path vision = dir / "data" / "vision";
    if (!tervix::bench::write_photo_and_mock_store(photo, vision)) {
        state.SkipWithError("the photograph or the mock store could not be made");
        return;
    }
    auto hooks = tervix::bench::photo_hooks(dir / "data", "photo", photo);
    const auto handler = app::make_invoke_handler(hooks);

    // The model's answer once, then its refinements.
    const std::string first = invoke(handler, "depth_map", depth_args("photo", 0));
    if (first.find("\"model\"") == std::string::npos) {
        state.SkipWithError(("depth_map: " + first).c_str());
        return;
    }
    const std::string version = first.substr(first.find(":\"") + 2, 16);
    const fs::path raw = vision / "smartmasks" / (version + ".png");
    const std::string blurred = (dir / "blur.v").string();
    const std::vector<std::string> blur = {"vips", "gaussblur", raw.string(), blurred, "8"};
    const std::vector<std::string> save = {
        "vips", "pngsave", blurred, (dir / "blur.png").string(), "--bitdepth", "16"};

    std::vector<double> cached;
    std::vector<double> refine;
    std::vector<double> peer;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // A new edges value each round: its raster is not on disk, the unrefined one is.
            const std::string args = depth_args("photo", 10 + round * 10);
            auto start = Clock::now();
            const std::string refined = invoke(handler, "depth_map", args);
            refine.push_back(ms_since(start));
            if (refined.find("\"refine\"") == std::string::npos)
                state.SkipWithError(("refine: " + refined).c_str());
            start = Clock::now();
            if (tervix::bench::run_quiet(blur) != 0 || tervix::bench::run_quiet(save) != 0)
                state.SkipWithError("vips failed");
            peer.push_back(ms_since(start));
            for (int call = 0; call < kCachedCalls; ++call) {
                start = Clock::now();
                const std::string hit = invoke(handler, "depth_map", args);
                cached.push_back(ms_since(start));
                if (hit.find("\"cached\"") == std::string::npos)
                    state.SkipWithError(("cached: " + hit).c_str());
            }
        }
    }
    double load[1] = {0};
    (void)getloadavg(load, 1);
    state.counters["cached_ms"] = median(cached);
    state.counters["refine_ms"] = median(refine);
    state.counters["vips_ms"] = median(peer);
    state.counters["refine_ratio"] = median(refine) / median(peer);
    state.counters["load"] = load[0];
}

BENCHMARK(BM_DepthCommands)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
