// Round trip of a trivial command (build_info) from a page of the real program: page socket ->
// shell -> dispatcher -> answer frame. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PageRoundTripBuildInfo(benchmark::State& state) {
    const tervix::test_support::TempDir home("tervix-bench");
    auto program = tervix::ipc::Program::start({TERVIX_EXE, home.path(), {}});
    if (!program) {
        state.SkipWithError(program.error().c_str());
        return;
    }
    auto page = tervix::ipc::PageClient::connect((*program)->address());
    if (!page) {
        state.SkipWithError(page.error().c_str());
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = (*page)->call("build_info", "{}", std::chrono::seconds(10));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    (void)(*page)->send("quit_app", "{}");
    (*program)->wait_exit(std::chrono::seconds(5));
}
BENCHMARK(BM_PageRoundTripBuildInfo)->Iterations(5000)->UseRealTime();

}  // namespace
