// The model noise reduction at full resolution through the dispatcher, with the mock models of
// tests/vision/make_mock_models.py as the model store (an identity noise-reduction model) and a
// 6000 x 4000 JPEG, in alternating rounds; medians reported with the load average:
//   denoise_ms     denoise_map without an edge on a fresh session: the whole decode, the model
//                  over every tile with their blending, the 16-bit PNG written and the record
//   vips_ms        vips colourspace of the JPEG to rgb16, saved as a 16-bit PNG (one whole process)
//   denoise_ratio  denoise_ms / vips_ms (bar 4)
//   tiles          the tiles of one run
//   load           the one-minute load average at the end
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
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::invoke;
using tervix::bench::median;
using tervix::bench::ms_since;
namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

constexpr std::string_view kDenoiseArgs =
    R"({"graph":{"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"dn","type":"tervix.model_denoise","enabled":true,"params":{}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
      "connections":[{"from":["src","out"],"to":["dn","in"]},
        {"from":["dn","out"],"to":["out","in"]}]},"imageId":"photo"})";

void BM_FullResolutionDenoise(benchmark::State& state) {
    tervix::test_support::TempDir dir{"vision-retouch-bench"};
    const fs::path photo = dir / "photo.jpg";
    const fs::path vision = dir / "data" / "vision";
    if (!tervix::bench::write_photo_and_mock_store(photo, vision)) {
        state.SkipWithError("the photograph or the mock store could not be made");
        return;
    }
    // The 16-bit PNG of the JPEG in one vips process. (vips 8.14's "copy in.jpg
    // out.png[bitdepth=16]" crashes on a 24 MP 8-bit picture; widening to rgb16 first writes the
    // same kind of file.)
    const std::vector<std::string> copy = {"vips", "colourspace", photo.string(),
                                           (dir / "peer.png").string(), "rgb16"};
    std::vector<double> denoise;
    std::vector<double> peer;
    double tiles = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Nothing stored: every round runs the model.
            std::error_code ec;
            fs::remove_all(vision / "smartmasks", ec);
            const auto hooks = tervix::bench::photo_hooks(dir / "data", "photo", photo);
            const auto handler = app::make_invoke_handler(hooks);
            auto start = Clock::now();
            const std::string made = invoke(handler, "denoise_map", std::string(kDenoiseArgs));
            denoise.push_back(ms_since(start));
            if (made.find("\"model\"") == std::string::npos) {
                state.SkipWithError(("denoise_map: " + made).c_str());
                return;
            }
            const auto at = made.find("\"tiles\":");
            if (at != std::string::npos) tiles = std::stod(made.substr(at + 8));
            start = Clock::now();
            if (tervix::bench::run_quiet(copy) != 0) state.SkipWithError("vips failed");
            peer.push_back(ms_since(start));
        }
    }
    double load[1] = {0};
    (void)getloadavg(load, 1);
    state.counters["denoise_ms"] = median(denoise);
    state.counters["vips_ms"] = median(peer);
    state.counters["denoise_ratio"] = median(denoise) / median(peer);
    state.counters["tiles"] = tiles;
    state.counters["load"] = load[0];
}

BENCHMARK(BM_FullResolutionDenoise)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
