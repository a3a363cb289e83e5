// Paint and clone, heal, the layer styles and the gradient operations on a 6000 x 4000 RGBA float
// photograph-like picture in memory, on all threads unless said otherwise.
//
// - BM_Paint: ten colour strokes of radius 60 px and one clone stroke, against a pooled copy of
//   the picture in the same iterations (counters ratio_vs_copy, the ratio of the medians of the
//   alternating rounds, and cpu_ratio_vs_copy), with the load average before and after.
// - BM_Heal: the heal patch of a 1000 x 1000 box (an 800 px disc rebuilt) on one thread, in ms
//   of the wall clock and of the thread's processor time, with the load average. The program heals
//   stroke after stroke in a session: the timed heals follow a first one, timed apart
//   (heal_first_ms), whose working memory the later ones find mapped.
// - BM_Shadow/size: the drop shadow against libvips' vips_gaussblur of the RGBA picture at
//   sigma = size / 2, float precision, alternating in the same iterations (ratio_vs_vips, the
//   ratio of the medians of the rounds), with the load average.
// - BM_StyleAgainstCopy: the console (three bands, smoothing 50), the two overlays, the gradient,
//   the fill and the gradient map against a pooled copy.
// - BM_ConsoleOneThread: the console of BM_StyleAgainstCopy/0 on one thread, in ms of the thread's
//   processor time (console_cpu_ms), with the load average.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "against_copy.h"
#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/frame_pool.h"
#include "engine/heal.h"
#include "engine/masks/brush_tip.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

// The allocator as the application sets it up at start-up, so that the planes an operation frees
// and takes again call after call stay mapped as they do there.
[[maybe_unused]] const bool kAllocatorKept = keep_freed_heap_memory();

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;

const SharedImage& picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The one-minute load average, or -1.
double load_average() {
    double load[1] = {-1.0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// Times the operation against a pooled copy, alternating in the same iterations: the counters of
// bench::set_copy_counters, with ratio_vs_copy the median of the operation's rounds over the
// median of the copy's, and the load average before and after.
void against_copy(benchmark::State& state, const graph::Node& node) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = picture();
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    bench::Spent op, copy;
    std::vector<double> op_rounds, copy_rounds;
    const double load_before = load_average();
    const bench::WarmOutputs warm(*src);
    for (auto _ : state) {
        const double copy_before = copy.wall, op_before = op.wall;
        bench::timed(copy, [&] { bench::copy_on_pool(*src); });
        bool ok = true;
        bench::timed(op, [&] { ok = run_op(state, node, inputs); });
        if (!ok) break;
        copy_rounds.push_back(copy.wall - copy_before);
        op_rounds.push_back(op.wall - op_before);
    }
    bench::set_copy_counters(state, op, copy);
    state.counters["ratio_vs_copy"] = median(op_rounds) / std::max(median(copy_rounds), 1e-12);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
    state.SetItemsProcessed(state.iterations() * kPixels);
}

std::string paint_strokes() {
    std::string s = "[";
    for (int i = 0; i < 10; ++i) {
        const double y = 0.08 + 0.085 * i;
        s += R"({"points":[[0.1,)" + std::to_string(y) + "],[0.9," + std::to_string(y + 0.05) +
             R"(]],"radius":0.015,"hardness":0.7,"color":"#ff8040","flow":0.8},)";
    }
    s += R"({"points":[[0.3,0.4],[0.5,0.6]],"radius":0.015,"src_dx":0.2,"src_dy":0.05}])";
    return s;
}

void BM_Paint(benchmark::State& state) {
    against_copy(state, catalogue_node("tervix.paint", {{"strokes", P::Text(paint_strokes())}}));
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Heal(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const RgbaImage& img = *picture();
    // The hole marks of the box alone, as a stroke draws them; the box, the disc and the source
    // offset scale with the picture (a smoke run's is small).
    const double scale = static_cast<double>(kWidth) / 6000.0;
    const std::uint64_t side = 1000 * kWidth / 6000;
    const std::uint64_t left = 2500 * kWidth / 6000, top = 1500 * kHeight / 4000;
    const PixelRect box{left, top, left + side - 1, top + side - 1};
    MaskPlane hole = MaskPlane::create(side, side);
    const double cx = 3000.0 * scale, cy = 2000.0 * scale, radius = 400.0 * scale;
    for (std::uint64_t y = box.first_row; y <= box.last_row; ++y)
        for (std::uint64_t x = box.first_col; x <= box.last_col; ++x) {
            const double dx = static_cast<double>(x) - cx, dy = static_cast<double>(y) - cy;
            if (dx * dx + dy * dy < radius * radius)
                hole.row(y - box.first_row)[x - box.first_col] = 1.0f;
        }
    tbb::task_arena one(1);
    double seconds = 0.0, cpu = 0.0;
    const double load_before = load_average();
    // As the paint operation calls it: the stroke's box, the coverage's extent.
    const auto heal = [&] {
        one.execute([&] {
            const double cpu0 = thread_cpu_seconds();
            auto patch = build_heal_patch_in_box(img, box, hole, static_cast<float>(1200.0 * scale),
                                                 static_cast<float>(-300.0 * scale), 0, 0);
            if (!patch) state.SkipWithError("no heal patch was built");
            benchmark::DoNotOptimize(patch);
            cpu += thread_cpu_seconds() - cpu0;
        });
    };
    static double first_ms = [&] {
        const auto start = std::chrono::steady_clock::now();
        heal();
        return 1e3 * seconds_since(start);
    }();
    cpu = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        heal();
        seconds += seconds_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["heal_first_ms"] = first_ms;
    state.counters["heal_ms"] = 1e3 * seconds / n;
    // The processor time of the solving thread: what a busy machine does not stretch.
    state.counters["heal_cpu_ms"] = 1e3 * cpu / n;
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}
BENCHMARK(BM_Heal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Shadow(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const double size = static_cast<double>(state.range(0));
    vips_concurrency_set(tbb::this_task_arena::max_concurrency());
    vips_cache_set_max(0);
    const SharedImage& src = picture();
    const graph::Node node = catalogue_node(
        "tervix.fx_shadow", {{"size", P::Number(size)}, {"distance", P::Number(10)}});
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    double op_seconds = 0.0, vips_seconds = 0.0;
    std::vector<double> op_rounds, vips_rounds;
    const double load_before = load_average();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!bench::vips_gaussblur_in_memory(src->data.data(), static_cast<int>(kWidth),
                                             static_cast<int>(kHeight), 4, size / 2.0)) {
            state.SkipWithError("the vips peer failed");
            break;
        }
        vips_rounds.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        if (!run_op(state, node, inputs)) break;
        op_rounds.push_back(seconds_since(start));
        vips_seconds += vips_rounds.back();
        op_seconds += op_rounds.back();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_vips"] = median(op_rounds) / std::max(median(vips_rounds), 1e-12);
    state.counters["op_ms"] = 1e3 * op_seconds / n;
    state.counters["vips_ms"] = 1e3 * vips_seconds / n;
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Shadow)
    ->ArgName("size")
    ->Arg(12)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StyleAgainstCopy(benchmark::State& state) {
    graph::Node node;
    switch (state.range(0)) {
        case 0:
            state.SetLabel("color_console");
            node = catalogue_node(
                "tervix.color_console",
                {{"smoothing", P::Number(50)},
                 {"bands", P::Text(R"([{"id":"r","sat":-30},{"id":"g","hue":10,"lum":0.3},)"
                                   R"({"id":"b","wheel":[0.2,0.1],"vib":40}])")}});
            break;
        case 1:
            state.SetLabel("fx_color_overlay");
            node = catalogue_node("tervix.fx_color_overlay",
                                  {{"color", P::Text("#3366cc")}, {"opacity", P::Number(60)}});
            break;
        case 2:
            state.SetLabel("fx_gradient_overlay");
            node = catalogue_node("tervix.fx_gradient_overlay",
                                  {{"angle", P::Number(30)}, {"opacity", P::Number(70)}});
            break;
        case 3:
            state.SetLabel("gradient radial");
            node = catalogue_node("tervix.gradient", {{"shape", P::Text("radial")}});
            break;
        case 4:
            state.SetLabel("fill");
            node = catalogue_node("tervix.fill", {{"color", P::Text("#804020")}});
            break;
        default:
            state.SetLabel("gradient_map");
            node = catalogue_node("tervix.gradient_map", {{"midpoint", P::Number(40)}});
            break;
    }
    against_copy(state, node);
}
BENCHMARK(BM_StyleAgainstCopy)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console of BM_StyleAgainstCopy/0 on one thread: its processor time (console_cpu_ms), which a
// busy machine stretches far less than the wall clock of all threads, for comparing builds.
void BM_ConsoleOneThread(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = picture();
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    const graph::Node node = catalogue_node(
        "tervix.color_console",
        {{"smoothing", P::Number(50)},
         {"bands", P::Text(R"([{"id":"r","sat":-30},{"id":"g","hue":10,"lum":0.3},)"
                           R"({"id":"b","wheel":[0.2,0.1],"vib":40}])")}});
    tbb::task_arena one(1);
    double cpu = 0.0;
    const double load_before = load_average();
    for (auto _ : state) {
        bool ok = true;
        one.execute([&] {
            const double cpu0 = thread_cpu_seconds();
            ok = run_op(state, node, inputs);
            cpu += thread_cpu_seconds() - cpu0;
        });
        if (!ok) break;
    }
    state.counters["console_cpu_ms"] = 1e3 * cpu / static_cast<double>(state.iterations());
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_ConsoleOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::engine
