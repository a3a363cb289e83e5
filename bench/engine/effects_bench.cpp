// The effects on a 6000 x 4000 RGBA float photograph-like picture in memory, on all threads unless
// said otherwise.
//
// - BM_Grain/standard, /cinema: film grain (intensity 50, size 25) with its field generated in
//   every iteration (the region's left edge moves by a pixel in every iteration of every run, so
//   no cache answers), against
//   libvips' vips_gaussnoise + vips_gaussblur (sigma 0.9, float precision) + vips_add on the same
//   picture, alternating in the same iterations (ratio_vs_vips).
// - BM_Vignette: vignette -60 against a pooled copy (ratio_vs_copy, cpu_ratio_vs_copy).
// - BM_Flare/threads: 16 bright spots with 4 ghosts (core glow and veil), in megapixels a second
//   (mp_s); threads 0 is the machine's.
// - BM_Halation: halation with bloom against vips_gaussblur of the RGBA picture at the halo's wide
//   sigma (ratio_vs_vips).
// - BM_BrightSpots: the bright-spot detection, in ms.
// - BM_NoiseLevel: the noise estimate against a pooled copy.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <string>

#include "against_copy.h"
#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/flare_spots.h"
#include "engine/noise_level.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;

const SharedImage& picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

// The grain's peer: fresh Gaussian noise blurred by 0.9 px and added to the picture.
bool vips_grain(const RgbaImage& src) {
    const std::size_t bytes = src.values().size() * sizeof(float);
    VipsImage* in = vips_image_new_from_memory(src.data.data(), bytes, static_cast<int>(kWidth),
                                               static_cast<int>(kHeight), 4, VIPS_FORMAT_FLOAT);
    VipsImage *noise = nullptr, *blurred = nullptr, *sum = nullptr;
    bool ok = in && vips_gaussnoise(&noise, static_cast<int>(kWidth), static_cast<int>(kHeight),
                                    "sigma", 0.35, "mean", 0.0, nullptr) == 0;
    ok =
        ok && vips_gaussblur(noise, &blurred, 0.9, "precision", VIPS_PRECISION_FLOAT, nullptr) == 0;
    ok = ok && vips_add(in, blurred, &sum, nullptr) == 0;
    if (blurred) g_object_unref(blurred);
    if (noise) g_object_unref(noise);
    if (in) g_object_unref(in);
    return ok && bench::vips_compute_to_memory(sum);
}

void BM_Grain(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    bench::start_vips_with_pool_threads();
    const SharedImage& src = picture();
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    const char* pattern = state.range(0) == 0 ? "standard" : "cinema";
    double op_seconds = 0.0, vips_seconds = 0.0;
    // One count for every run of both patterns: the layers and fields are cached by origin, so a
    // run that began at an origin another run used would find the other's layers.
    static std::int64_t shift = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!vips_grain(*src)) {
            state.SkipWithError("the vips peer failed");
            break;
        }
        vips_seconds += seconds_since(start);
        const graph::Node node = catalogue_node(
            "tervix.grain", {{"intensity", P::Number(50)},
                             {"pattern", P::Text(pattern)},
                             {"roi_x", P::Number(static_cast<double>(++shift) / kWidth)}});
        start = std::chrono::steady_clock::now();
        if (!run_op(state, node, inputs)) break;
        op_seconds += seconds_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_vips"] = op_seconds / vips_seconds;
    state.counters["op_ms"] = 1e3 * op_seconds / n;
    state.counters["vips_ms"] = 1e3 * vips_seconds / n;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Grain)
    ->ArgName("cinema")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

template <class Fn>
void against_copy(benchmark::State& state, Fn&& fn) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = picture();
    bench::Spent op, copy;
    const bench::WarmOutputs warm(*src);
    for (auto _ : state) {
        bench::timed(copy, [&] { bench::copy_on_pool(*src); });
        bool ok = true;
        bench::timed(op, [&] { ok = fn(*src); });
        if (!ok) break;
    }
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Vignette(benchmark::State& state) {
    const graph::Node node = catalogue_node("tervix.vignette", {{"vignette", P::Number(-60)}});
    const GatheredInputs inputs{{"in", NodeValue{picture()}}};
    against_copy(state, [&](const RgbaImage&) { return run_op(state, node, inputs); });
}
BENCHMARK(BM_Vignette)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string sixteen_spots() {
    std::string s = "[";
    for (int i = 0; i < 16; ++i) {
        if (i) s += ",";
        s += R"({"x":)" + std::to_string(0.05 + 0.055 * i) + R"(,"y":)" +
             std::to_string(0.2 + 0.04 * (i % 5)) + R"(,"strength":)" +
             std::to_string(1.0 / (1 + i)) + R"(,"color":[1,0.8,0.6]})";
    }
    return s + "]";
}

void BM_Flare(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const graph::Node node = catalogue_node(
        "tervix.flare",
        {{"bright", P::Number(1)}, {"spots", P::Text(sixteen_spots())}, {"ghosts", P::Number(4)}});
    const GatheredInputs inputs{{"in", NodeValue{picture()}}};
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        with_threads(state, [&] { ok = run_op(state, node, inputs); });
        if (!ok) break;
        seconds += seconds_since(start);
    }
    state.counters["mp_s"] =
        static_cast<double>(kPixels) * static_cast<double>(state.iterations()) / seconds / 1e6;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Flare)
    ->ArgNames({"spots", "threads"})
    ->Args({16, 0})
    ->Args({16, 4})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Halation(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    bench::start_vips_with_pool_threads();
    const SharedImage& src = picture();
    const graph::Node node =
        catalogue_node("tervix.halation", {{"threshold", P::Number(30)}, {"bloom", P::Number(30)}});
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    const double wide = 0.04 * static_cast<double>(kHeight);
    double op_seconds = 0.0, vips_seconds = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!bench::vips_gaussblur_in_memory(src->data.data(), static_cast<int>(kWidth),
                                             static_cast<int>(kHeight), 4, wide)) {
            state.SkipWithError("the vips peer failed");
            break;
        }
        vips_seconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        if (!run_op(state, node, inputs)) break;
        op_seconds += seconds_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_vips"] = op_seconds / vips_seconds;
    state.counters["op_ms"] = 1e3 * op_seconds / n;
    state.counters["vips_ms"] = 1e3 * vips_seconds / n;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Halation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrightSpots(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const RgbaImage& src = *picture();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto spots = detect_bright_spots(src, SpotOptions{});
        benchmark::DoNotOptimize(spots);
        seconds += seconds_since(start);
    }
    state.counters["spots_ms"] = 1e3 * seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BrightSpots)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoiseLevel(benchmark::State& state) {
    against_copy(state, [](const RgbaImage& src) {
        benchmark::DoNotOptimize(estimate_noise_levels(src));
        return true;
    });
}
BENCHMARK(BM_NoiseLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::engine
