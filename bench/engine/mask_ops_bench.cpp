// The mask operations on a 6000 x 4000 picture, each against copying the input picture (384 MB)
// into a new image on the pool, both timed in the same iterations (counters ratio_vs_copy and
// cpu_ratio_vs_copy, against_copy.h): the gradients and the two-mask tools write a quarter of the
// copy's bytes; the colour masks read the picture and write a mask. Argument: threads (1, or 0
// for all). Items are pixels, so items per second / 1e6 is MP/s.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <string>
#include <vector>

#include "against_copy.h"
#include "bench_picture.h"
#include "engine/dispatch.h"
#include "engine/parallel.h"

namespace tervix::engine {
namespace {

constexpr std::uint64_t kWidth = 6000, kHeight = 4000;
constexpr std::uint64_t kPixels = kWidth * kHeight;

const SharedImage& picture() {
    static const SharedImage p = make_picture(kWidth, kHeight);
    return p;
}

// Two masks of the picture's size: a ramp and a soft ellipse.
const NodeValue& side_mask(int which) {
    static const std::vector<NodeValue> masks = [] {
        MemoryBudgetOverride use(big_budget());
        const GatheredInputs in{{"in", NodeValue{picture()}}};
        std::vector<NodeValue> out;
        out.push_back(
            *dispatch_op(catalogue_node("tervix.linear_mask", {{"angle", P::Number(30)}}), in));
        out.push_back(
            *dispatch_op(catalogue_node("tervix.radial_mask", {{"feather", P::Number(0.6)}}), in));
        return out;
    }();
    return masks[which];
}

struct MaskCase {
    const char* label;
    const char* type;
    std::vector<std::pair<const char*, P>> params;
    bool mask_inputs;  // "in" and "fg" are the two masks, not the picture
};

const std::vector<MaskCase>& cases() {
    static const std::vector<MaskCase> c = {
        {"linear", "tervix.linear_mask", {{"angle", P::Number(30)}}, false},
        {"radial",
         "tervix.radial_mask",
         {{"feather", P::Number(0.5)}, {"aspect", P::Number(1.5)}},
         false},
        {"math multiply",
         "tervix.math",
         {{"op", P::Text("multiply")}, {"scale", P::Number(0.8)}},
         true},
        {"logic xor", "tervix.logic", {{"op", P::Text("xor")}}, true},
        {"compare gt", "tervix.compare", {{"softness", P::Number(0.2)}}, true},
        {"range",
         "tervix.range_mask",
         {{"luma_low", P::Number(0.2)},
          {"hue_width", P::Number(60)},
          {"hue_center", P::Number(40)}},
         false},
        {"hue range", "tervix.hue_range_mask", {{"band_center", P::Number(120)}}, false},
        {"colour range", "tervix.color_range_mask", {{"color", P::Text("#c08040")}}, false},
        {"measure hue", "tervix.measure", {{"metric", P::Text("hue")}}, false},
    };
    return c;
}

void BM_MaskAgainstCopy(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const MaskCase& c = cases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(c.label);
    graph::Node node = catalogue_node(c.type, {});
    for (const auto& [k, v] : c.params) node.params.insert_or_assign(k, v);
    GatheredInputs inputs;
    if (c.mask_inputs)
        inputs = {{"in", side_mask(0)}, {"fg", side_mask(1)}};
    else
        inputs = {{"in", NodeValue{picture()}}};
    const SharedImage& src = picture();
    bench::Spent op, copy;
    const int threads = static_cast<int>(state.range(1));
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute([&] {
        for (auto _ : state) {
            bench::timed(copy, [&] { bench::copy_on_pool(*src); });
            bench::timed(op, [&] {
                auto out = dispatch_op(node, inputs);
                if (!out) state.SkipWithError(out.error().message().c_str());
                benchmark::DoNotOptimize(out);
            });
        }
    });
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_MaskAgainstCopy)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tervix::engine
