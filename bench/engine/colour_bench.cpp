// The colour operations on a 6000 x 4000 picture. Items are pixels, so items per second / 1e6 is
// MP/s.
//
// - Recolour (hue and saturation curves, smoothing 50) and the colour grade against libvips'
//   scRGB -> Lab -> scRGB round trip of the same picture, in memory, on the same number of
//   threads (counter ratio_vs_vips): the peer does the same colour-space work a pixel.
// - The colour checker, paper print, view transform (sigmoid and AgX) and chromatic adaptation
//   against copying the same 384 MB into a new image on the pool, both timed in the same
//   iterations (counter ratio_vs_copy).
// - Sampling a 24-patch chart under a quad and fitting it, in milliseconds.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <vips/vips.h>

#include <chrono>

#include "against_copy.h"
#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/charts.h"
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

const SharedImage& picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

// scRGB -> Lab -> scRGB of the RGBA floats (alpha carried as an extra band); false on a refusal.
bool vips_lab_round_trip(const RgbaImage& src) {
    const std::size_t bytes = src.data.size() * sizeof(float);
    VipsImage* raw = vips_image_new_from_memory(src.data.data(), bytes, static_cast<int>(src.width),
                                                static_cast<int>(src.height), 4, VIPS_FORMAT_FLOAT);
    if (!raw) return false;
    VipsImage* in = nullptr;
    const bool tagged =
        vips_copy(raw, &in, "interpretation", VIPS_INTERPRETATION_scRGB, nullptr) == 0;
    g_object_unref(raw);
    if (!tagged) return false;
    VipsImage* lab = nullptr;
    const bool to_lab = vips_colourspace(in, &lab, VIPS_INTERPRETATION_LAB, nullptr) == 0;
    g_object_unref(in);
    if (!to_lab) return false;
    VipsImage* back = nullptr;
    const bool to_rgb = vips_colourspace(lab, &back, VIPS_INTERPRETATION_scRGB, nullptr) == 0;
    g_object_unref(lab);
    if (!to_rgb) return false;
    return bench::vips_compute_to_memory(back);
}

// The operation and the vips round trip one after the other in the same iterations.
void against_vips_lab(benchmark::State& state, const graph::Node& node) {
    MemoryBudgetOverride use(big_budget());
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    vips_concurrency_set(threads_of(state));
    vips_cache_set_max(0);
    const SharedImage& src = picture();
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    double op_seconds = 0.0, vips_seconds = 0.0;
    with_threads(state, [&] {
        for (auto _ : state) {
            auto start = Clock::now();
            if (!vips_lab_round_trip(*src)) state.SkipWithError("vips_colourspace failed");
            vips_seconds += seconds_since(start);
            start = Clock::now();
            run_op(state, node, inputs);
            op_seconds += seconds_since(start);
        }
    });
    state.counters["ratio_vs_vips"] = op_seconds / vips_seconds;
    state.counters["op_ms"] = 1e3 * op_seconds / static_cast<double>(state.iterations());
    state.counters["vips_ms"] = 1e3 * vips_seconds / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_Recolor(benchmark::State& state) {
    against_vips_lab(
        state,
        catalogue_node("tervix.recolor",
                       {{"smoothing", P::Number(50)},
                        {"curves", P::Text(R"({"hue_hue":[{"x":30,"y":12},{"x":200,"y":-10}],)"
                                           R"("hue_sat":[{"x":60,"y":25},{"x":240,"y":-30}]})")}}));
}
BENCHMARK(BM_Recolor)
    ->ArgNames({"unused", "threads"})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ColorGrade(benchmark::State& state) {
    against_vips_lab(state, catalogue_node("tervix.color_grade", {{"hue_shift", P::Number(10)},
                                                                  {"saturation", P::Number(20)},
                                                                  {"vibrance", P::Number(30)},
                                                                  {"exposure", P::Number(0.3)}}));
}
BENCHMARK(BM_ColorGrade)
    ->ArgNames({"unused", "threads"})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr const char* kCopyPairedNames[] = {"color_checker", "paper", "view_sigmoid", "view_agx",
                                            "chromatic_adapt"};

graph::Node copy_paired_node(std::int64_t which) {
    switch (which) {
        case 0:
            return catalogue_node("tervix.color_checker", {{"m00", P::Number(1.1)},
                                                           {"m01", P::Number(-0.05)},
                                                           {"m12", P::Number(0.04)},
                                                           {"exposure", P::Number(0.3)}});
        case 1:
            return catalogue_node("tervix.paper", {{"grade", P::Number(3)},
                                                   {"toner", P::Text("split")},
                                                   {"toning", P::Number(60)},
                                                   {"base", P::Number(20)}});
        case 2:
            return catalogue_node("tervix.view_transform", {{"exposure_ev", P::Number(0.5)}});
        case 3:
            return catalogue_node("tervix.view_transform", {{"mode", P::Text("agx")}});
        default:
            return catalogue_node("tervix.chromatic_adapt", {{"illuminant", P::Text("a")}});
    }
}

void BM_AgainstCopy(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = picture();
    const graph::Node node = copy_paired_node(state.range(0));
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    state.SetLabel(kCopyPairedNames[state.range(0)]);
    bench::Spent op, copy;
    with_threads(state, [&] {
        const bench::WarmOutputs warm(*src);
        for (auto _ : state) {
            bench::timed(copy, [&] { bench::copy_on_pool(*src); });
            bench::timed(op, [&] { run_op(state, node, inputs); });
        }
    });
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_AgainstCopy)
    ->ArgNames({"op", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChartSampleFit(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = picture();
    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    const ChartQuad quad{{{0.2, 0.25}, {0.8, 0.22}, {0.82, 0.75}, {0.18, 0.78}}};
    for (auto _ : state) {
        const auto samples = sample_chart(chart, *src, quad, {}, 40);
        if (!samples) {
            state.SkipWithError(samples.error().c_str());
            break;
        }
        const auto fit = fit_white_balance(chart, *samples, false);
        benchmark::DoNotOptimize(fit);
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_ChartSampleFit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::engine
