// The full-resolution matte's waits and strokes, timed alone; each reports its milliseconds and
// their ratio to the bar, with the load average:
//   BM_FullMatteWaitCancel        a bake waiting for a running matte, from its cancel until the
//                                 wait returns (the wait asks every 50 ms; bar 200 ms)
//   BM_StrokeCoverageFarSegment   the band of a segment two thousand frames long across a
//                                 100 x 100 frame: only the stamps near the frame are visited
//                                 (bar 5 s)
//   BM_StrokeBandFarPoints        the polish band of segments between points far outside a
//                                 200 x 100 plane (bar 2 s)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/fullmatte/strokes.h"
#include "app/lib/frame/progress.h"
#include "app/lib/library/full_matte_wait.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/matte_commands.h"
#include "bench/bar.h"
#include "bench/smoke.h"
#include "bench/timing.h"

namespace {

using namespace tervix::app;
using Clock = std::chrono::steady_clock;

void BM_FullMatteWaitCancel(benchmark::State& state) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    std::vector<double> ms;
    for (auto _ : state) {
        const std::string bake = begin_operation("bake");
        const std::string matte = begin_operation("matte");
        (void)with_session(app, [&](Session& s) { register_matte_job_step(s, "1|sel", matte); });
        std::atomic<std::int64_t> canceled_at{0};
        std::thread cancel([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            canceled_at = Clock::now().time_since_epoch().count();
            mark_operation_canceled(bake);
        });
        (void)wait_for_full_matte(bake, app, "1|sel", kFullMattePoll);
        const auto returned = Clock::now().time_since_epoch().count();
        cancel.join();
        ms.push_back(std::chrono::duration<double, std::milli>(
                         Clock::duration(returned - canceled_at.load()))
                         .count());
        state.SetIterationTime(ms.back() / 1e3);
        (void)with_session(app, [&](Session& s) { finish_matte_job_step(s, "1|sel", matte); });
        end_operation(bake);
        end_operation(matte);
    }
    tervix::bench::report_against_bar(state, ms, 200);
    state.counters["ratio_to_poll"] =
        tervix::bench::median(ms) / static_cast<double>(kFullMattePoll.count());
}

// Times each call of `band` (a stroke band) and reports the median against `bar_ms`.
template <class Band>
void time_band(benchmark::State& state, Band&& band, double bar_ms) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(band());
        ms.push_back(tervix::bench::ms_since(start));
    }
    tervix::bench::report_against_bar(state, ms, bar_ms);
}

void BM_StrokeCoverageFarSegment(benchmark::State& state) {
    const std::vector<BandStroke> far = {
        BandStroke{{{-1000.0f, 0.5f}, {1000.0f, 0.5f}}, 0.05f, "matte"}};
    time_band(
        state, [&] { return rasterize_band_strokes(far, 100, 100); }, 5'000);
}

void BM_StrokeBandFarPoints(benchmark::State& state) {
    const std::vector<BandStroke> far = {{{{-1e30f, 0.5f}, {1e30f, 0.5f}}, 0.0f, ""},
                                         {{{5e20f, 5e20f}, {6e20f, 6e20f}}, 0.0f, ""}};
    time_band(
        state, [&] { return stroke_band_plane(far, 200, 100); }, 2'000);
}

BENCHMARK(BM_FullMatteWaitCancel)
    ->Iterations(tervix::bench::rounds(10))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeCoverageFarSegment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeBandFarPoints)->Unit(benchmark::kMillisecond);

}  // namespace
