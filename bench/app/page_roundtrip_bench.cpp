// Round trip of a trivial command (build_info) from a page of the real program: page socket ->
// shell -> dispatcher -> answer frame. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/page_socket.h"
#include "support/temp_dir.h"
#include "support/tervix_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PageRoundTripBuildInfo(benchmark::State& state) {
    const tervix::test_support::TempDir home("tervix-bench");
    tervix::test_support::TervixProcess program;
    const bool started = program.start(TERVIX_EXE, home.path());
    tervix::test_support::PageSocket page(program.port());
    if (!started || page.hello(program.token(), "main").value("t", "") != "ready") {
        state.SkipWithError("the program did not start");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = page.invoke("build_info");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    page.send({{"t", "invoke"},
               {"id", 1u << 30},
               {"cmd", "quit_app"},
               {"args", nlohmann::json::object()}});
    program.wait_exit(std::chrono::seconds(5));
}
BENCHMARK(BM_PageRoundTripBuildInfo)->Iterations(5000)->UseRealTime();

}  // namespace
