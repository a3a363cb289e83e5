// Round trip of a trivial command (build_info) from a page of the real program: page socket ->
// shell -> dispatcher -> answer frame. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>

#include "tervix_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PageRoundTripBuildInfo(benchmark::State& state) {
    const auto home =
        std::filesystem::temp_directory_path() / fmt::format("tervix-bench-{}", ::getpid());
    tervix::testing::TervixProcess program;
    tervix::testing::PageClient page;
    if (!program.start(TERVIX_EXE, home) || !page.connect(program.port(), program.token())) {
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
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_PageRoundTripBuildInfo)->Iterations(5000)->UseRealTime();

}  // namespace
