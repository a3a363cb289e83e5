// On a 6000 x 4000 picture: "tervix.lut" with a 33-point table against copying the same 384 MB
// into a new image on the pool (counter ratio_vs_copy, both timed in the same iterations), and on
// one thread over a small corner that stays near the processor (the kernel's user time a pixel,
// through the operation and for each instruction set of the rows alone);
// box_blur_plane at radius 1, 16 and 200 (ratios to radius 1 in one run); guided_filter_plane
// (radius 8, two targets) and lens correction in MP/s at one thread and all threads.
// Items are pixels, so items per second / 1e6 is MP/s.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "against_copy.h"
#include "bench/smoke.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/ops/lut.h"
#include "engine/ops/lut_kernels.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "graph/node.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;
// The picture's corner the kernel-alone benchmarks work on: 1000 x 500 (a smoke run's 100 x 50).
const std::uint64_t kCornerWidth = tervix::bench::full_or_smoke<std::uint64_t>(1000, 100);
const std::uint64_t kCornerHeight = tervix::bench::full_or_smoke<std::uint64_t>(500, 50);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs fn in an arena of state.range(0) threads (0: the machine's).
template <class Fn>
void with_threads(benchmark::State& state, Fn&& fn) {
    const int n = static_cast<int>(state.range(0));
    tbb::task_arena arena(n > 0 ? n : tbb::task_arena::automatic);
    arena.execute(fn);
}

// The budget the benchmarks run under. Each benchmark installs it on its thread for its own run:
// an override held in a static would outlive the thread's memory context at exit.
const std::shared_ptr<MemoryBudget>& lut_budget() {
    static const auto budget = MemoryBudget::create(20ull << 30);
    return budget;
}

// A smooth picture with a little texture, colours inside and a little outside 0..1.
const SharedImage& picture() {
    static const SharedImage img = [] {
        // The default budget first: the picture is freed at exit, after every static made before
        // it is gone, and its free asks for the budget of the freeing thread.
        init_default_memory_budget();
        MemoryBudgetOverride use(lut_budget());
        RgbaImage im = RgbaImage::create(kWidth, kHeight);
        parallel_rows(kHeight, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = 0; x < kWidth; ++x) {
                    const float u = static_cast<float>(x) / kWidth;
                    const float v = static_cast<float>(y) / kHeight;
                    const float t = static_cast<float>((x * 7 + y * 13) % 29) / 290.0f;
                    im.set_pixel(x, y, {1.1f * u + t, v * v + t, 0.5f * (u + v) - 0.02f, 1.0f});
                }
        });
        return std::make_shared<const RgbaImage>(std::move(im));
    }();
    return img;
}

std::vector<float> plane_of(int channel) {
    const RgbaImage& im = *picture();
    std::vector<float> p(kPixels);
    for (std::uint64_t i = 0; i < kPixels; ++i) p[i] = im.data[4 * i + channel];
    return p;
}

graph::Node catalogue_node(
    std::string_view type,
    std::initializer_list<std::pair<const char*, graph::ParamValue>> params) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type, "n", false);
    for (const auto& [k, v] : params) n->params.insert_or_assign(k, v);
    return std::move(*n);
}

// A 33-point look in a temporary .cube file (a warm, slightly desaturating grade).
const std::string& cube_path() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() /
                          fmt::format("tervix-bench-{}.cube", ::getpid());
        std::ofstream out(file);
        out << "TITLE \"bench\"\nLUT_3D_SIZE 33\n";
        for (int b = 0; b < 33; ++b)
            for (int g = 0; g < 33; ++g)
                for (int r = 0; r < 33; ++r) {
                    const double fr = r / 32.0, fg = g / 32.0, fb = b / 32.0;
                    const double grey = (fr + fg + fb) / 3.0;
                    out << fmt::format("{:.6f} {:.6f} {:.6f}\n", 0.9 * fr + 0.1 * grey + 0.02,
                                       0.9 * fg + 0.1 * grey, 0.85 * fb + 0.1 * grey);
                }
        return file.string();
    }();
    // Removed when the program ends.
    static const struct Remover {
        ~Remover() { std::filesystem::remove(path); }
    } remover;
    return path;
}

void BM_LutAgainstCopy(benchmark::State& state) {
    MemoryBudgetOverride use(lut_budget());
    const SharedImage& src = picture();
    const graph::Node node =
        catalogue_node("tervix.lut", {{"path", graph::ParamValue::Text(cube_path())}});
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    // The table enters the cache.
    if (auto warm = dispatch_op(node, inputs); !warm) {
        state.SkipWithError(warm.error().message().c_str());
        return;
    }
    bench::Spent lut, copy;
    with_threads(state, [&] {
        const bench::WarmOutputs warm(*src);
        for (auto _ : state) {
            bench::timed(copy, [&] { bench::copy_on_pool(*src); });
            bench::timed(lut, [&] {
                auto out = dispatch_op(node, inputs);
                if (!out) state.SkipWithError(out.error().message().c_str());
                benchmark::DoNotOptimize(out);
            });
        }
    });
    bench::set_copy_counters(state, lut, copy, "lut_ms");
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LutAgainstCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernel alone: "tervix.lut" on a 1000 x 500 corner of the picture, small enough that the
// output's pages are reused and the pixels stay near the processor (counter user_ns_per_pixel).
void BM_LutSmall(benchmark::State& state) {
    const std::uint64_t kW = kCornerWidth, kH = kCornerHeight;
    auto small = std::make_shared<RgbaImage>(RgbaImage::create(kW, kH));
    for (std::uint64_t y = 0; y < kH; ++y)
        std::copy(picture()->row(y), picture()->row(y) + 4 * kW, small->row(y));
    const graph::Node node =
        catalogue_node("tervix.lut", {{"path", graph::ParamValue::Text(cube_path())}});
    const GatheredInputs inputs{{"in", NodeValue{SharedImage(small)}}};
    // The table enters the cache.
    if (auto warm = dispatch_op(node, inputs); !warm) {
        state.SkipWithError(warm.error().message().c_str());
        return;
    }
    bench::Spent lut;
    with_threads(state, [&] {
        for (auto _ : state)
            bench::timed(lut, [&] {
                auto out = dispatch_op(node, inputs);
                if (!out) state.SkipWithError(out.error().message().c_str());
                benchmark::DoNotOptimize(out);
            });
    });
    state.counters["user_ns_per_pixel"] =
        1e9 * lut.user / static_cast<double>(state.iterations() * kW * kH);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_LutSmall)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows alone on the same corner, one thread, for each instruction set the rows are built for
// (state.range(0): the portable set, AVX2, AVX2 with the AVX-512 registers; counter
// user_ns_per_pixel).
void BM_LutRowsSmall(benchmark::State& state) {
    const auto rows = static_cast<lut_kernel::LutRows>(state.range(0));
    if (!lut_kernel::lut_rows_available(rows)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const std::uint64_t kW = kCornerWidth, kH = kCornerHeight;
    RgbaImage small = RgbaImage::create(kW, kH);
    for (std::uint64_t y = 0; y < kH; ++y)
        std::copy(picture()->row(y), picture()->row(y) + 4 * kW, small.row(y));
    const auto table = load_cube_3d(cube_path());
    if (!table) {
        state.SkipWithError(table.error().c_str());
        return;
    }
    lut_kernel::Settings settings{lut_kernel::grid_of(**table), 1.0f};
    const lut_kernel::RedPairs pairs = lut_kernel::red_pairs(**table);
    settings.grid.pairs = pairs.entries();
    bench::Spent spent;
    tbb::task_arena arena(1);
    arena.execute([&] {
        for (auto _ : state)
            bench::timed(spent, [&] {
                benchmark::DoNotOptimize(lut_kernel::map_lut(small, settings, rows).data.data());
            });
    });
    state.counters["user_ns_per_pixel"] =
        1e9 * spent.user / static_cast<double>(state.iterations() * kW * kH);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_LutRowsSmall)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoxBlurRadii(benchmark::State& state) {
    std::vector<float> plane = plane_of(0);
    std::vector<float> scratch(kPixels);
    constexpr std::uint64_t kRadii[] = {1, 16, 200};
    double seconds[3] = {0, 0, 0};
    with_threads(state, [&] {
        for (auto _ : state)
            for (int k = 0; k < 3; ++k) {
                const auto start = Clock::now();
                box_blur_plane(plane, scratch, kWidth, kHeight, kRadii[k], 0);
                seconds[k] += seconds_since(start);
                benchmark::DoNotOptimize(plane.data());
            }
    });
    const double n = static_cast<double>(state.iterations());
    state.counters["r1_ms"] = 1e3 * seconds[0] / n;
    state.counters["r16_ms"] = 1e3 * seconds[1] / n;
    state.counters["r200_ms"] = 1e3 * seconds[2] / n;
    state.counters["r16_vs_r1"] = seconds[1] / seconds[0];
    state.counters["r200_vs_r1"] = seconds[2] / seconds[0];
    state.SetItemsProcessed(state.iterations() * kPixels * 3);
}
BENCHMARK(BM_BoxBlurRadii)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GuidedFilterPlane(benchmark::State& state) {
    MemoryBudgetOverride use(lut_budget());
    const std::vector<float> guide[3] = {plane_of(0), plane_of(1), plane_of(2)};
    std::vector<float> first = guide[1], second = guide[2];
    with_threads(state, [&] {
        for (auto _ : state) {
            const std::span<float> targets[] = {first, second};
            guided_filter_plane(targets, guide[0], guide[1], guide[2], kWidth, kHeight, 8, 0.001f,
                                true);
            benchmark::DoNotOptimize(first.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_GuidedFilterPlane)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LensCorrect(benchmark::State& state) {
    MemoryBudgetOverride use(lut_budget());
    using P = graph::ParamValue;
    const graph::Node node =
        catalogue_node("tervix.lens_correct", {{"dist_model", P::Text("ptlens")},
                                               {"dist_a", P::Number(0.01)},
                                               {"dist_b", P::Number(-0.03)},
                                               {"dist_c", P::Number(0.02)},
                                               {"tca_vr", P::Number(1.001)},
                                               {"tca_vb", P::Number(0.999)},
                                               {"vignette", P::Number(20)}});
    const GatheredInputs inputs{{"in", NodeValue{picture()}}};
    with_threads(state, [&] {
        for (auto _ : state) {
            auto out = dispatch_op(node, inputs);
            if (!out) state.SkipWithError(out.error().message().c_str());
            benchmark::DoNotOptimize(out);
        }
    });
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LensCorrect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::engine
