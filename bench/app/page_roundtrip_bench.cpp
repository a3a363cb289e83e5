// Round trip of a trivial command (build_info) from a page of the real program: page socket ->
// shell -> dispatcher -> answer frame. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/app/page_session.h"
#include "bench/smoke.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PageRoundTripBuildInfo(benchmark::State& state) {
    const tervix::test_support::TempDir home("tervix-bench");
    auto session = tervix::bench::start_page({TERVIX_EXE, home.path(), {}});
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = session->page->call("build_info", "{}", std::chrono::seconds(10));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    (void)session->quit(std::chrono::seconds(5));
}
BENCHMARK(BM_PageRoundTripBuildInfo)->Iterations(tervix::bench::rounds(5000))->UseRealTime();

}  // namespace
