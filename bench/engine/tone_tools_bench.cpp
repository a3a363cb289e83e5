// The tone tools on a 6000 x 4000 picture. Items are pixels, so items per second / 1e6 is MP/s.
//
// - Per-pixel tools against copying the same 384 MB into a new image on the pool, both timed in
//   the same iterations (counter ratio_vs_copy): curves (five smooth curves, and with Bezier
//   handles), split tone, tone profile (custom curve, and a film stock), channel extract and the
//   colour node without detail.
// - The tone equaliser at its default smoothing against libvips' vips_gaussblur of a one-band
//   float plane of the same size, in memory, on the same number of threads, at sigma = the
//   equaliser's radius / sqrt(3) (counter ratio_vs_vips).
// - Black and white on its full path (filter, film, hue curve) with its local colour computed each
//   time, the detail equaliser with five bands, a blend of a smaller layer placed on a quad and
//   the detail node's texture, clarity and dehaze, on all threads and on eight, each beside the
//   same pooled copy (ratio_vs_copy; op_ms is the figure at 24 MP).
// Every render's result is checked: a refusal or an image of another size ends the benchmark.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "against_copy.h"
#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/ops/black_white.h"
#include "engine/ops/tone_eq.h"
#include "engine/parallel.h"
#include "graph/node.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;

using Clock = std::chrono::steady_clock;
using P = graph::ParamValue;

const SharedImage& picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

// The per-pixel tools, with settings that make each do its whole work.
constexpr const char* kPointwiseNames[] = {
    "curves_smooth",      "curves_bezier",         "split_tone",     "tone_profile_custom",
    "tone_profile_film",  "channel_extract",       "standard_color", "curves_hue",
    "curves_one_channel", "tone_profile_standard",
};

graph::Node pointwise_node(std::int64_t which) {
    switch (which) {
        case 0:
            return catalogue_node(
                "tervix.curves",
                {{"points",
                  P::Text(
                      R"({"interp":"smooth","rgb":[[0,0.03],[0.3,0.27],[0.7,0.76],[1,0.97]],)"
                      R"("r":[[0,0],[0.5,0.52],[1,1]],"g":[[0,0.01],[0.5,0.49],[1,0.99]],)"
                      R"("b":[[0,0.02],[0.5,0.47],[1,0.96]],"luma":[[0,0],[0.4,0.42],[1,1]]})")}});
        case 1:
            // Handles shape the curves under the tangent interpolation only.
            return catalogue_node(
                "tervix.curves",
                {{"points",
                  P::Text(
                      R"({"interp":"tangent","rgb":[[0,0.03],[0.5,0.55],[1,0.97]],)"
                      R"("rgb_h":[null,{"l":[-0.15,-0.1],"r":[0.15,0.12]},null],)"
                      R"("luma":[[0,0],[0.4,0.42],[1,1]],)"
                      R"("luma_h":[{"r":[0.1,0.05]},{"l":[-0.1,-0.1],"r":[0.2,0.15]},null]})")}});
        case 2:
            return catalogue_node("tervix.split_tone", {{"shadow_hue", P::Number(220)},
                                                        {"shadow_sat", P::Number(40)},
                                                        {"highlight_hue", P::Number(40)},
                                                        {"highlight_sat", P::Number(30)},
                                                        {"balance", P::Number(10)}});
        case 3:
            return catalogue_node(
                "tervix.tone_profile",
                {{"mode", P::Text("custom")},
                 {"contrast", P::Number(80)},
                 {"curve", P::Text(R"({"name":"c","interp":"smooth","points":)"
                                   R"([[-8,0],[-3,0.12],[0,0.5],[3,0.9],[8,1]]})")}});
        case 4:
            return catalogue_node("tervix.tone_profile", {{"film", P::Text("hp5")},
                                                          {"contrast", P::Number(60)},
                                                          {"highlight_rolloff", P::Number(30)}});
        case 5:
            return catalogue_node("tervix.channel_extract", {{"channel", P::Text("G")}});
        case 7:
            return catalogue_node(
                "tervix.curves",
                {{"rgb_mode", P::Text("hue")},
                 {"points", P::Text(R"({"interp":"smooth","rgb":[[0,0.03],[0.3,0.27],[0.7,0.76],)"
                                    R"([1,0.97]]})")}});
        case 8:
            return catalogue_node(
                "tervix.curves",
                {{"points", P::Text(R"({"interp":"smooth","g":[[0,0.01],[0.5,0.45],[1,0.99]]})")}});
        case 9:
            return catalogue_node("tervix.tone_profile", {{"contrast", P::Number(60)},
                                                          {"highlight_rolloff", P::Number(30)},
                                                          {"shadow_toe", P::Number(20)}});
        default:
            return catalogue_node("tervix.standard_color", {{"temperature", P::Number(4800)},
                                                            {"tint", P::Number(10)},
                                                            {"saturation", P::Number(20)},
                                                            {"vibrance", P::Number(25)}});
    }
}

// The operation on its inputs, its result checked: an image of the picture's size whose first
// pixel is finite. False (the benchmark ended with the reason) otherwise.
bool run_image_op(benchmark::State& state, const graph::Node& node, const GatheredInputs& inputs,
                  const RgbaImage& like) {
    auto out = dispatch_op(node, inputs);
    if (!out) {
        state.SkipWithError(out.error().message().c_str());
        return false;
    }
    const SharedImage* image = as_image(*out);
    if (!image || (*image)->width != like.width || (*image)->height != like.height ||
        !std::isfinite((*image)->data[0])) {
        state.SkipWithError("the operation did not give an image of the picture's size");
        return false;
    }
    benchmark::DoNotOptimize(out);
    return true;
}

void BM_PointwiseAgainstCopy(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = picture();
    const graph::Node node = pointwise_node(state.range(0));
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    state.SetLabel(kPointwiseNames[state.range(0)]);
    bench::Spent op, copy;
    with_threads(state, [&] {
        const bench::WarmOutputs warm(*src);
        for (auto _ : state) {
            bench::timed(copy, [&] { bench::copy_on_pool(*src); });
            bool made = false;
            bench::timed(op, [&] { made = run_image_op(state, node, inputs, *src); });
            if (!made) break;
        }
    });
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_PointwiseAgainstCopy)
    ->ArgNames({"tool", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ToneEqAgainstVipsBlur(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    vips_concurrency_set(threads_of(state));
    vips_cache_set_max(0);
    const SharedImage& src = picture();
    const graph::Node node = catalogue_node(
        "tervix.tone_eq",
        {{"ev_m2", P::Number(0.8)}, {"ev_0", P::Number(-0.3)}, {"ev_p2", P::Number(-0.6)}});
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    const double radius =
        static_cast<double>(tone_eq_smoothing_radius(node.params, kWidth, kHeight));
    const double sigma = radius / std::sqrt(3.0);
    std::vector<float> plane(kPixels);
    for (std::uint64_t i = 0; i < kPixels; ++i) plane[i] = src->data[4 * i + 1];
    double op_seconds = 0.0, vips_seconds = 0.0;
    with_threads(state, [&] {
        for (auto _ : state) {
            auto start = Clock::now();
            if (!bench::vips_gaussblur_in_memory(plane.data(), static_cast<int>(kWidth),
                                                 static_cast<int>(kHeight), 1, sigma))
                state.SkipWithError("vips_gaussblur failed");
            vips_seconds += seconds_since(start);
            start = Clock::now();
            run_op(state, node, inputs);
            op_seconds += seconds_since(start);
        }
    });
    state.counters["ratio_vs_vips"] = op_seconds / vips_seconds;
    state.counters["op_ms"] = 1e3 * op_seconds / static_cast<double>(state.iterations());
    state.counters["vips_ms"] = 1e3 * vips_seconds / static_cast<double>(state.iterations());
    state.counters["sigma"] = sigma;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_ToneEqAgainstVipsBlur)
    ->ArgNames({"unused", "threads"})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Black and white's full path, the detail equaliser's five bands, a quad-placed blend and the
// texture, clarity and dehaze of the detail node.
void BM_AreaTools(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const SharedImage& src = picture();
    static const SharedImage layer = make_picture(kWidth / 2, kHeight / 2);
    graph::Node node;
    GatheredInputs inputs{{"in", NodeValue{src}}};
    switch (state.range(0)) {
        case 0:
            state.SetLabel("black_white");
            node = catalogue_node(
                "tervix.black_white",
                {{"amount", P::Number(100)},
                 {"filter", P::Text("w25")},
                 {"film", P::Text("hp5")},
                 {"hue_curve", P::Text(R"([{"x":60,"y":0.5},{"x":220,"y":-0.7}])")}});
            break;
        case 1:
            state.SetLabel("detail_eq");
            node = catalogue_node("tervix.detail_eq", {{"fine", P::Number(30)},
                                                       {"small", P::Number(20)},
                                                       {"medium", P::Number(-20)},
                                                       {"large", P::Number(25)},
                                                       {"broad", P::Number(15)}});
            break;
        case 3:
            state.SetLabel("detail");
            node = catalogue_node("tervix.detail", {{"texture", P::Number(30)},
                                                    {"clarity", P::Number(20)},
                                                    {"dehaze", P::Number(15)}});
            break;
        default:
            state.SetLabel("blend_on_quad");
            node = catalogue_node("tervix.blend", {{"mode", P::Text("screen")},
                                                   {"opacity", P::Number(70)},
                                                   {"fit", P::Text("fit")},
                                                   {"warp_bx", P::Number(0.2)},
                                                   {"warp_by", P::Number(0.15)},
                                                   {"warp_bw", P::Number(0.5)},
                                                   {"warp_bh", P::Number(0.6)},
                                                   {"warp_x1", P::Number(0.75)},
                                                   {"warp_y2", P::Number(0.8)}});
            inputs = {{"base", NodeValue{src}}, {"blend", NodeValue{layer}}};
            break;
    }
    // Black and white computes its local colour afresh each time, as for a newly opened picture
    // (its cache would answer every later iteration).
    const bool fresh = state.range(0) == 0;
    bench::Spent op, copy;
    with_threads(state, [&] {
        const bench::WarmOutputs warm(*src);
        for (auto _ : state) {
            bench::timed(copy, [&] { bench::copy_on_pool(*src); });
            if (fresh) clear_local_color_cache();
            bool made = false;
            bench::timed(op, [&] { made = run_image_op(state, node, inputs, *src); });
            if (!made) break;
        }
    });
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_AreaTools)
    ->ArgNames({"tool", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tervix::engine
