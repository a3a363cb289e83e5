// The single-layer operations on a 6000 x 4000 RGBA float photograph-like picture in memory, on
// all threads.
// Items are pixels, so items per second / 1e6 is MP/s.
//
// - "tervix.blur" (Gaussian, premultiplied, alpha blurred too) at radius 8 (the exact blur) and
//   50 (the reduced blur) against libvips' vips_gaussblur of the same four-band float picture at
//   the same sigma, float precision, computed into memory on the same number of threads, the two
//   alternating in the same iterations (counter ratio_vs_vips). vips cuts its mask where the
//   Gaussian falls below 0.2 of a unit (its default), a shorter mask than our 2.5 sigma.
// - "tervix.median_mask" at radius 20 (percentile 50) on the picture's luma as a mask against
//   vips_rank of a 41 x 41 window (its median) of the same float plane, alternating in the same
//   iterations (counter ratio_vs_vips). vips ranks a square window, ours a disc of the same width.
// - High pass, sharpening (both roads), skin softening and the chroma key, in MP/s.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "graph/node.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;

using Clock = std::chrono::steady_clock;

const SharedImage& layers_picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

// The picture's Rec.709 luma clamped to [0, 1], as a mask.
const SharedMask& layers_mask() {
    static const SharedMask m = [] {
        const RgbaImage& img = *layers_picture();
        MaskPlane plane = MaskPlane::create(kWidth, kHeight);
        for (std::uint64_t i = 0; i < kPixels; ++i) {
            const float* p = img.data.data() + 4 * i;
            plane.data[i] =
                std::clamp(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2], 0.0f, 1.0f);
        }
        return std::make_shared<const MaskPlane>(std::move(plane));
    }();
    return m;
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

// Times the operation and the vips peer (false when vips refuses) alternately in the same
// iterations and sets the counters.
template <class Peer>
void against_vips(benchmark::State& state, const graph::Node& node, const GatheredInputs& inputs,
                  Peer peer) {
    MemoryBudgetOverride use(big_budget());
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const int threads = tbb::this_task_arena::max_concurrency();
    vips_concurrency_set(threads);
    vips_cache_set_max(0);
    double op_seconds = 0.0, vips_seconds = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!peer()) {
            state.SkipWithError("the vips peer failed");
            break;
        }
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

void BM_BlurAgainstVips(benchmark::State& state) {
    const double sigma = static_cast<double>(state.range(0));
    const SharedImage& src = layers_picture();
    const graph::Node node = catalogue_node("tervix.blur", {{"radius", P::Number(sigma)}});
    against_vips(state, node, {{"in", NodeValue{src}}}, [&] {
        return bench::vips_gaussblur_in_memory(src->data.data(), static_cast<int>(kWidth),
                                               static_cast<int>(kHeight), 4, sigma);
    });
}
BENCHMARK(BM_BlurAgainstVips)
    ->ArgName("sigma")
    ->Arg(8)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MedianMaskAgainstVips(benchmark::State& state) {
    const SharedMask& mask = layers_mask();
    const graph::Node node = catalogue_node("tervix.median_mask", {{"radius", P::Number(20)}});
    constexpr int kWindow = 41;
    against_vips(state, node, {{"in", NodeValue{mask}}}, [&] {
        VipsImage* in = vips_image_new_from_memory(mask->data.data(), kPixels * sizeof(float),
                                                   static_cast<int>(kWidth),
                                                   static_cast<int>(kHeight), 1, VIPS_FORMAT_FLOAT);
        VipsImage* out = nullptr;
        const bool ranked =
            in && vips_rank(in, &out, kWindow, kWindow, kWindow * kWindow / 2, nullptr) == 0;
        if (in) g_object_unref(in);
        return ranked && bench::vips_compute_to_memory(out);
    });
}
BENCHMARK(BM_MedianMaskAgainstVips)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        case 3:
            state.SetLabel("skin_soften 8/4");
            node = catalogue_node("tervix.skin_soften", {});
            break;
        default:
            state.SetLabel("chroma_key");
            node = catalogue_node("tervix.chroma_key", {});
            break;
    }
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    for (auto _ : state)
        if (!run_layer_op(state, node, inputs)) break;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LayerFilters)
    ->ArgName("filter")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tervix::engine
