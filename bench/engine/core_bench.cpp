// Engine core benchmarks: reservations, buffer allocation, downscaling, the noise/grain rules and
// a blur kernel far wider than its frame. Pixel benchmarks report pixels per second
// ("items_per_second") at 1 thread and on all threads.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <thread>

#include "bench/smoke.h"
#include "engine/buffers.h"
#include "engine/downscale.h"
#include "engine/gaussian_blur.h"
#include "engine/memory.h"
#include "engine/pixel_rules.h"

namespace tervix::engine {
namespace {

constexpr std::uint64_t MiB = kMiB;
// The picture: 6000 x 4000 (a smoke run's is smaller), and the long side it is fitted to.
const std::uint64_t kW = tervix::bench::kPhotoWidth, kH = tervix::bench::kPhotoHeight;
const std::uint64_t kFitEdge = tervix::bench::full_or_smoke<std::uint64_t>(2048, 160);

// Runs fn in an arena of state.range(0) threads (0: all the machine's threads).
template <class Fn>
void in_arena(benchmark::State& state, Fn&& fn) {
    const int threads = static_cast<int>(state.range(0));
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute(fn);
}

// A reservation the innermost scope already covers: one scope lock and a stack push.
void BM_ReserveFastPath(benchmark::State& state) {
    auto budget = MemoryBudget::create(1ull << 40);
    MemoryBudgetOverride use(budget);
    (void)reserve_memory(1024 * MiB, "render");
    for (auto _ : state) {
        auto r = reserve_memory(64 * MiB, "stage");
        benchmark::DoNotOptimize(r);
        leave_memory_scope();
    }
    leave_memory_scope();
}
BENCHMARK(BM_ReserveFastPath);

// Opening a scope and growing it once: budget lock and the walk over range(0) retained buffers.
void BM_ReserveGrowingPath(benchmark::State& state) {
    auto budget = MemoryBudget::create(1ull << 40);
    MemoryBudgetOverride use(budget);
    std::vector<std::shared_ptr<const MaskPlane>> kept;
    for (int i = 0; i < state.range(0); ++i) {
        kept.push_back(std::make_shared<const MaskPlane>(MaskPlane::create(16, 16)));
        budget->retain_mask(kept.back());
    }
    for (auto _ : state) {
        auto a = reserve_memory(64 * MiB, "render");
        auto b = reserve_memory(128 * MiB, "render");
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        leave_memory_scope();
        leave_memory_scope();
    }
}
BENCHMARK(BM_ReserveGrowingPath)->Arg(0)->Arg(64);

// RgbaImage::create(6000, 4000): 384 MB, zero pages from the allocator.
void BM_RgbaImageCreate6000x4000(benchmark::State& state) {
    for (auto _ : state) {
        RgbaImage img = RgbaImage::create(kW, kH);
        benchmark::DoNotOptimize(img.data.data());
    }
}
BENCHMARK(BM_RgbaImageCreate6000x4000)->Unit(benchmark::kMicrosecond);

// The same, with one write per 4 KiB page: what the first use of the zeroed pages costs.
void BM_RgbaImageCreateAndTouch6000x4000(benchmark::State& state) {
    for (auto _ : state) {
        RgbaImage img = RgbaImage::create(kW, kH);
        for (std::size_t i = 0; i < img.data.size(); i += 1024) img.data[i] = 1.0f;
        benchmark::DoNotOptimize(img.data.data());
    }
}
BENCHMARK(BM_RgbaImageCreateAndTouch6000x4000)->Unit(benchmark::kMillisecond);

RgbaImage test_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t i = 0; i < img.data.size(); ++i)
        img.data[i] = static_cast<float>((i * 2654435761u) % 4096) / 4096.0f;
    return img;
}

// 6000 x 4000 (24 MP) to a 2048 long side.
void BM_Downscale24MPTo2048(benchmark::State& state) {
    const RgbaImage src = test_image(kW, kH);
    in_arena(state, [&] {
        for (auto _ : state) {
            RgbaImage out = fit_to_long_side(src, kFitEdge);
            benchmark::DoNotOptimize(out.data.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Downscale24MPTo2048)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoisePlane(benchmark::State& state) {
    const bool color = state.range(1) != 0;
    in_arena(state, [&] {
        for (auto _ : state) {
            RgbaImage n = noise_plane(kW, kH, 0, 0, 42, color);
            benchmark::DoNotOptimize(n.data.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_NoisePlane)
    ->ArgNames({"threads", "color"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GrainApply(benchmark::State& state) {
    const RgbaImage src = test_image(kW, kH);
    const RgbaImage noise = noise_plane(kW, kH, 0, 0, 42, true);
    GrainSettings g;
    g.intensity = 0.2f;
    in_arena(state, [&] {
        for (auto _ : state) {
            RgbaImage out = apply_grain(src, noise, g);
            benchmark::DoNotOptimize(out.data.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GrainApply)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Five million taps a side (sigma 2e6) on a 6 x 6 picture: the taps fold into the frame's edge
// pixels, so the blur costs the frame, not the kernel (summing them one by one took seconds).
// "ratio_to_bar" is the time against the 2 s bar.
void BM_GaussianBlurKernelFarWiderThanTheFrame(benchmark::State& state) {
    RgbaImage img = RgbaImage::create(6, 6);
    const std::span<float> values = img.values();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7) / 7;
    for (auto _ : state) {
        RgbaImage out = gaussian_blur_rgba(img, 2.0e6f, true);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.counters["ratio_to_bar"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GaussianBlurKernelFarWiderThanTheFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervix::engine
