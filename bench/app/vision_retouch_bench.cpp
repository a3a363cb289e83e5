// The model noise reduction at full resolution through the dispatcher, with the mock models of
// tests/vision/make_mock_models.py as the model store (an identity noise-reduction model) and a
// 6000 x 4000 JPEG, in alternating rounds; medians reported with the load average:
//   denoise_ms     denoise_map without an edge on a fresh session: the whole decode, the model
//                  over every tile with their blending, the 16-bit PNG written and the record
//   vips_ms        vips colourspace of the JPEG to rgb16, saved as a 16-bit PNG (one whole process)
//   denoise_ratio  denoise_ms / vips_ms (bar 4)
//   tiles          the tiles of one run
//   load           the one-minute load average at the end
// and the flare tool's bright spots of the same photograph's 2048-pixel preview:
//   flare_cold_ms  flare_spots with the spot cache emptied (the preview already opened, as in the
//                  editor): the picture rendered at preview scale and the spots detected
//   flare_cached_ms flare_spots asked again: the key made and the list found in the cache
//   vips_ms        vips reducing the 2048-pixel preview to the 640-pixel working picture (one
//                  whole process)
//   flare_ratio    flare_cold_ms / vips_ms (bar: flare_cold_ms at most 100)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/vision/flare_commands.h"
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

const int kRounds = tervix::bench::rounds(5);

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

constexpr std::string_view kFlareArgs =
    R"({"graph":{"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"flare","type":"tervix.flare","enabled":true,"params":{}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
      "connections":[{"from":["src","out"],"to":["flare","in"]},
        {"from":["flare","out"],"to":["out","in"]}]},"imageId":"photo","nodeId":"flare"})";

void BM_FlareSpots(benchmark::State& state) {
    tervix::test_support::TempDir dir{"vision-retouch-flare-bench"};
    const fs::path photo = dir / "photo.jpg";
    const fs::path preview = dir / "preview.png";
    if (!tervix::bench::write_photo_and_mock_store(photo, dir / "data" / "vision") ||
        tervix::bench::run_quiet({"vips", "thumbnail", photo.string(), preview.string(), "2048"}) !=
            0) {
        state.SkipWithError("the photograph or its preview could not be made");
        return;
    }
    const std::vector<std::string> reduce = {"vips", "thumbnail", preview.string(),
                                             (dir / "working.png").string(), "640"};
    const auto hooks = tervix::bench::photo_hooks(dir / "data", "photo", photo);
    const auto handler = app::make_invoke_handler(hooks);
    // The editor has the preview open already.
    if (const std::string first = invoke(handler, "flare_spots", std::string(kFlareArgs));
        first.starts_with("ERR")) {
        state.SkipWithError(("flare_spots: " + first).c_str());
        return;
    }
    std::vector<double> cold;
    std::vector<double> cached;
    std::vector<double> peer;
    for (auto _ : state) {
        for (int round = 0; round < kRounds * 2; ++round) {
            app::clear_flare_cache();
            auto start = Clock::now();
            const std::string spots = invoke(handler, "flare_spots", std::string(kFlareArgs));
            cold.push_back(ms_since(start));
            start = Clock::now();
            if (invoke(handler, "flare_spots", std::string(kFlareArgs)) != spots)
                state.SkipWithError("the cached spots differ");
            cached.push_back(ms_since(start));
            start = Clock::now();
            if (tervix::bench::run_quiet(reduce) != 0) state.SkipWithError("vips failed");
            peer.push_back(ms_since(start));
        }
    }
    double load[1] = {0};
    (void)getloadavg(load, 1);
    state.counters["flare_cold_ms"] = median(cold);
    state.counters["flare_cached_ms"] = median(cached);
    state.counters["vips_ms"] = median(peer);
    state.counters["flare_ratio"] = median(cold) / median(peer);
    state.counters["load"] = load[0];
}

BENCHMARK(BM_FlareSpots)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
