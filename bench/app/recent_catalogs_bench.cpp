// The recent catalogs' availability checks when every check is stuck (a file system that never
// answers): how soon the listing answers with its rows unknown, against its budget (250 ms; bar
// 300 ms), and how soon a second listing answers once the eight check threads are all taken
// (bar 100 ms). Milliseconds, ratios and the load average; the stuck checks are let go after each
// round.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/lib/catalog/recent_catalog_list.h"
#include "bench/bar.h"
#include "bench/smoke.h"
#include "bench/timing.h"

namespace {

using namespace tervix::app;
using Clock = std::chrono::steady_clock;

struct Gate {
    std::mutex mutex;
    std::condition_variable open_cv;
    bool open = false;
};

void BM_RecentChecksStuck(benchmark::State& state) {
    std::vector<double> stuck_ms, full_ms;
    for (auto _ : state) {
        while (running_recent_checks() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto gate = std::make_shared<Gate>();
        auto stuck = [gate](const std::string&) {
            std::unique_lock lock(gate->mutex);
            gate->open_cv.wait(lock, [&] { return gate->open; });
            return std::pair(true, false);
        };
        auto rows = recent_rows_of({"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h", "/i"}, 40);
        auto start = Clock::now();
        check_recent_availability(rows, stuck);
        stuck_ms.push_back(tervix::bench::ms_since(start));
        auto more = recent_rows_of({"/x"}, 40);
        start = Clock::now();
        check_recent_availability(more, [](const std::string&) { return std::pair(true, true); });
        full_ms.push_back(tervix::bench::ms_since(start));
        state.SetIterationTime((stuck_ms.back() + full_ms.back()) / 1e3);
        {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->open_cv.notify_all();
    }
    const double stuck = tervix::bench::median(stuck_ms);
    const double full = tervix::bench::median(full_ms);
    state.counters["stuck_ms"] = stuck;
    state.counters["stuck_ratio_to_budget"] =
        stuck / static_cast<double>(kRecentCheckBudget.count());
    state.counters["stuck_ratio_to_bar"] = stuck / 300.0;
    state.counters["taken_ms"] = full;
    state.counters["taken_ratio_to_bar"] = full / 100.0;
    state.counters["load"] = tervix::bench::load_average();
}

BENCHMARK(BM_RecentChecksStuck)
    ->Iterations(tervix::bench::rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
