// The brush-tip preview at its largest side (2048) for every tip kind, and a long stroke over a
// 6000 x 4000 frame, at one thread and all threads. Times are per call; items are pixels.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <array>
#include <cmath>
#include <vector>

#include "bench/smoke.h"
#include "engine/masks/brush_tip.h"
#include "engine/masks/stroke_coverage.h"
#include "engine/memory.h"

namespace tervix::engine {
namespace {

constexpr const char* kTips[] = {"round", "square", "texture", "splatter", "dry", "crosshatch"};

// The tip's side, and the stroke's frame and points at this scale: a smoke run's are a tenth
// (its tip an eighth).
const std::uint64_t kTipSide = tervix::bench::full_or_smoke<std::uint64_t>(2048, 256);
const float kScale = tervix::bench::full_or_smoke(1.0f, 0.1f);
const std::uint64_t kFrameW = tervix::bench::full_or_smoke<std::uint64_t>(6000, 600);
const std::uint64_t kFrameH = tervix::bench::full_or_smoke<std::uint64_t>(4000, 400);

template <class Fn>
void in_arena(benchmark::State& state, Fn&& fn) {
    const int threads = static_cast<int>(state.range(1));
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute(fn);
}

void BM_BrushTip2048(benchmark::State& state) {
    MemoryBudgetOverride budget(MemoryBudget::create(1ull << 30));
    const char* tip = kTips[state.range(0)];
    state.SetLabel(tip);
    in_arena(state, [&] {
        for (auto _ : state) {
            MaskPlane plane = render_brush_tip(tip, kTipSide, 0.8f, 0.5f, 0.6f, 20.0f);
            benchmark::DoNotOptimize(plane.data.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kTipSide * kTipSide);
}
BENCHMARK(BM_BrushTip2048)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A wavy stroke of 400 points across a 6000 x 4000 frame, radius 80, soft edge.
void BM_LongStroke(benchmark::State& state) {
    std::vector<std::array<float, 2>> points;
    for (int i = 0; i < 400; ++i) {
        const float t = static_cast<float>(i) / 399.0f;
        points.push_back(
            {kScale * (200.0f + 5600.0f * t), kScale * (2000.0f + 1200.0f * std::sin(t * 12.0f))});
    }
    std::vector<float> plane(kFrameW * kFrameH);
    const bool textured = state.range(0) != 0;
    DabParams dab;
    dab.radius = kScale * 80.0f;
    dab.hardness = 0.5f;
    dab.kind = TipKind::Splatter;
    dab.texture_depth = 0.8f;
    const DabTexture texture = make_dab_texture(dab);
    state.SetLabel(textured ? "splatter" : "round");
    in_arena(state, [&] {
        for (auto _ : state) {
            const CoverWindow window{plane, kFrameW, kFrameH, 0, 0};
            const StrokeShape stroke{points, kScale * 80.0f, 0.5f, false};
            if (textured) {
                cover_stroke_textured(window, stroke, texture);
            } else {
                cover_stroke(window, stroke);
            }
            benchmark::DoNotOptimize(plane.data());
        }
    });
}
BENCHMARK(BM_LongStroke)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tervix::engine
