// The depth operations at 6000 x 4000 over a smooth synthetic depth: fog (texture on) against a
// pooled copy, depth of field (glow on) against vips' Gaussian blur of the RGBA picture at sigma
// half the largest layer radius, and the key light with three lights in megapixels a second. The
// depth of field also reports the budget's high-water mark in frame-sized RGBA planes above the
// output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "against_copy.h"
#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/dof.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth;
const std::uint64_t kHeight = tervix::bench::kPhotoHeight;
// Multiplied as integers and converted once. Kept as a double for the ratios and rates below, so
// BM_Fog casts it back for its item count.
const double kPixels = static_cast<double>(kWidth * kHeight);

const SharedImage& picture() {
    static const SharedImage p = make_picture(kWidth, kHeight);
    return p;
}

// A smooth depth: a tilted plane with a gentle wave across it.
const SharedMask& depth() {
    // Built on first use under big_budget(), whichever budget the caller has installed, so
    // BM_Dof's own budget is not the one in force while the plane is made.
    static const SharedMask d = [] {
        MemoryBudgetOverride use(big_budget());
        MaskPlane m = MaskPlane::create(kWidth, kHeight);
        parallel_rows(kHeight, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = 0; x < kWidth; ++x) {
                    const float u = static_cast<float>(x) / kWidth;
                    const float v = static_cast<float>(y) / kHeight;
                    // The sine's argument runs from 0 to 8, so the depth stays between 0.05 and
                    // 0.85. Halfway across and down, u = v = 0.5 gives 0.15 + 0.3 + 0.1 * sin(4),
                    // about 0.37.
                    m.row(y)[x] = 0.15f + 0.6f * v + 0.1f * std::sin(6.0f * u + 2.0f * v);
                }
        });
        return std::make_shared<const MaskPlane>(std::move(m));
    }();
    return d;
}

GatheredInputs inputs() {
    // Braces evaluate left to right, so picture() runs before depth(). That order matters at exit:
    // make_picture sets up the default budget, which then outlives both statics, and depth() does
    // not set it up itself.
    return {{"in", NodeValue{picture()}}, {"depth", NodeValue{std::in_place_index<1>, depth()}}};
}

void BM_Fog(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const graph::Node node =
        catalogue_node("tervix.fog", {{"density", P::Number(70)}, {"texture", P::Number(60)}});
    const GatheredInputs in = inputs();
    bench::Spent op, copy;
    const bench::WarmOutputs warm(*picture());
    for (auto _ : state) {
        // Copy and fog alternate within one iteration, so a change in the machine's load falls on
        // both sides of the ratio.
        bench::timed(copy, [&] { bench::copy_on_pool(*picture()); });
        bench::timed(op, [&] {
            auto out = dispatch_op(node, in);
            // SkipWithError does not leave the body: the rest of this iteration still runs, and
            // the loop ends at its next check.
            if (!out) state.SkipWithError(out.error().message().c_str());
            benchmark::DoNotOptimize(out);
        });
    }
    bench::set_copy_counters(state, op, copy, "fog_ms");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPixels));
}
BENCHMARK(BM_Fog)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dof(benchmark::State& state) {
    bench::start_vips_with_pool_threads();
    // A budget of its own instead of big_budget(), because the high-water mark is reset and read
    // below and should reflect this run alone.
    const auto budget = MemoryBudget::create(24ull << 30);
    MemoryBudgetOverride use(budget);
    const double aperture = static_cast<double>(state.range(0));
    const graph::Node node = catalogue_node(
        "tervix.dof",
        {{"aperture", P::Number(aperture)}, {"focus", P::Number(45)}, {"glow", P::Number(40)}});
    const GatheredInputs in = inputs();
    const DofSetup setup = dof_setup(node.params, kWidth, kHeight);
    // Taken from the node's own parameters, so the peer's blur widens with the aperture being
    // timed: a radius of 24 gives sigma 12.
    const double sigma = dof_layer_radii(setup, 0)[1] / 2.0;
    bench::Spent op, vips;
    std::uint64_t high_water = 0;
    for (auto _ : state) {
        bench::timed(vips, [&] {
            if (!bench::vips_gaussblur_in_memory(picture()->data.data(), static_cast<int>(kWidth),
                                                 static_cast<int>(kHeight), 4, sigma))
                state.SkipWithError("vips_gaussblur failed");
        });
        // Reset after the vips run and right before the operation, so the mark holds this
        // dispatch's peak and not an earlier one's.
        budget->reset_allocation_high_water();
        const std::uint64_t before = budget->allocated_bytes();
        bench::timed(op, [&] {
            auto out = dispatch_op(node, in);
            if (!out) state.SkipWithError(out.error().message().c_str());
            benchmark::DoNotOptimize(out);
        });
        // The output is already freed here, but the mark is a peak and still includes it. The
        // worst iteration is kept.
        high_water = std::max(high_water, budget->allocation_high_water() - before);
    }
    const auto n = static_cast<double>(state.iterations());
    // Bytes of one RGBA float plane, four floats of 4 bytes a pixel: 384 MB at 6000 x 4000.
    const double frame = kPixels * 16.0;
    state.counters["ratio_vs_vips"] = op.wall / vips.wall;
    state.counters["cpu_ratio_vs_vips"] = op.cpu / vips.cpu;
    state.counters["op_ms"] = 1e3 * op.wall / n;
    state.counters["vips_ms"] = 1e3 * vips.wall / n;
    state.counters["sigma"] = sigma;
    // The 1 taken off is the output itself: a peak of 960 MB over a 384 MB frame is 2.5 planes,
    // reported as 1.5.
    state.counters["planes_above_output"] = static_cast<double>(high_water) / frame - 1.0;
}
BENCHMARK(BM_Dof)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyLight(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const graph::Node node = catalogue_node(
        "tervix.key_light",
        {{"lights",
          P::Text(R"([{"strength":80,"azimuth":120,"elevation":35},)"
                  R"({"kind":"point","px":0.3,"py":0.6,"strength":120},)"
                  R"({"kind":"spot","px":0.8,"py":0.2,"tx":0.5,"ty":0.5,"strength":90}])")}});
    const GatheredInputs in = inputs();
    // Started after inputs(), so building the picture and depth on first use stays out of the
    // rate.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto out = dispatch_op(node, in);
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Whole-loop time against all iterations: 10 runs of 24 MP in 2 s give 120.
    state.counters["mp_s"] = static_cast<double>(state.iterations()) * kPixels / 1e6 / seconds;
    state.counters["threads"] = static_cast<double>(pool_concurrency());
}
BENCHMARK(BM_KeyLight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::engine
