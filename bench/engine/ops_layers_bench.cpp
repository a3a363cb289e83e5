// The single-layer operations on a 6000 x 4000 RGBA float photograph-like picture in memory, on
// all threads.
// Items are pixels, so items per second / 1e6 is MP/s.
//
// - "tervix.blur" (Gaussian, premultiplied, alpha blurred too) at radius 8 (the exact blur) and
//   50 (the reduced blur) against libvips' vips_gaussblur of the same four-band float picture at
//   the same sigma, float precision, computed into memory on the same number of threads, the two
//   alternating in the same iterations (counter ratio_vs_vips). vips cuts its mask where the
//   Gaussian falls below 0.2 of a unit (its default), a shorter mask than our 2.5 sigma.
// - High pass, sharpening (both roads) and skin softening, in MP/s.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "bench_picture.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "graph/node.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

constexpr std::uint64_t kWidth = 6000, kHeight = 4000;
constexpr std::uint64_t kPixels = kWidth * kHeight;

using Clock = std::chrono::steady_clock;

const SharedImage& layers_picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

bool run_layer_op(benchmark::State& state, const graph::Node& node, const GatheredInputs& in) {
    auto out = dispatch_op(node, in);
    if (!out) {
        state.SkipWithError(out.error().message().c_str());
        return false;
    }
    benchmark::DoNotOptimize(out);
    return true;
}

void BM_BlurAgainstVips(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const int threads = tbb::this_task_arena::max_concurrency();
    vips_concurrency_set(threads);
    vips_cache_set_max(0);
    const double sigma = static_cast<double>(state.range(0));
    const SharedImage& src = layers_picture();
    const graph::Node node = catalogue_node("tervix.blur", {{"radius", P::Number(sigma)}});
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    double op_seconds = 0.0, vips_seconds = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!bench::vips_gaussblur_in_memory(src->data.data(), static_cast<int>(kWidth),
                                             static_cast<int>(kHeight), 4, sigma))
            state.SkipWithError("vips_gaussblur failed");
        vips_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        if (!run_layer_op(state, node, inputs)) break;
        op_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_vips"] = op_seconds / vips_seconds;
    state.counters["op_ms"] = 1e3 * op_seconds / n;
    state.counters["vips_ms"] = 1e3 * vips_seconds / n;
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_BlurAgainstVips)
    ->ArgName("sigma")
    ->Arg(8)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LayerFilters(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = layers_picture();
    graph::Node node;
    switch (state.range(0)) {
        case 0:
            state.SetLabel("high_pass r3");
            node = catalogue_node("tervix.high_pass", {{"radius", P::Number(3)}});
            break;
        case 1:
            state.SetLabel("sharpening vivid r3");
            node = catalogue_node("tervix.sharpening", {{"radius", P::Number(3)}});
            break;
        case 2:
            state.SetLabel("sharpening hipass r3");
            node = catalogue_node("tervix.sharpening",
                                  {{"radius", P::Number(3)}, {"mode", P::Text("hipass")}});
            break;
        default:
            state.SetLabel("skin_soften 8/4");
            node = catalogue_node("tervix.skin_soften", {});
            break;
    }
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    for (auto _ : state)
        if (!run_layer_op(state, node, inputs)) break;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LayerFilters)
    ->ArgName("filter")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tervix::engine
