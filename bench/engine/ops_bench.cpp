// The core colour operations on a 6000 x 4000 picture at one thread and all threads, and the
// develop chain image source -> white balance -> exposure -> levels -> channel mixer end to end.
// Items are pixels, so items per second / 1e6 is MP/s.
//
// Two baselines run in the same program: a parallel copy of the picture's bytes into a fresh
// buffer (the floor every operation that makes a new image pays), and, when the vips command is
// installed, `vips linear` and `vips math2_const ... pow` on the same picture (BM_VipsPeer).
// BM_AgainstCopy times each operation and the chain right after a copy in the same iterations
// (counter ratio_vs_copy).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "against_copy.h"
#include "bench/smoke.h"
#include "engine/dispatch.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/ops/color_kernels.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/separation.h"
#include "engine/ops/zones.h"
#include "engine/parallel.h"
#include "graph/graph.h"

namespace tervix::engine {
namespace {

const std::uint64_t kW = tervix::bench::kPhotoWidth, kH = tervix::bench::kPhotoHeight;

template <class Fn>
void in_arena(benchmark::State& state, Fn&& fn) {
    const int threads = static_cast<int>(state.range(0));
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute(fn);
}

const SharedImage& source_image() {
    static const SharedImage img = [] {
        RgbaImage im = RgbaImage::create(kW, kH);
        for (std::uint64_t i = 0; i < im.data.size(); ++i)
            im.data[i] = static_cast<float>((i * 2654435761u) % 4096) / 3000.0f;
        return std::make_shared<const RgbaImage>(std::move(im));
    }();
    return img;
}

std::shared_ptr<MemoryBudget> bench_budget() {
    static auto budget = MemoryBudget::create(16ull << 30);
    return budget;
}

graph::Node node_of(std::string_view type, std::string id,
                    std::initializer_list<std::pair<const char*, graph::ParamValue>> params) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type, std::move(id), false);
    for (const auto& [k, v] : params) n->params.insert_or_assign(k, v);
    return std::move(*n);
}

using P = graph::ParamValue;

// Settings that make every operation do its full per-pixel work.
graph::Node bench_node(int which) {
    switch (which) {
        case 0:
            return node_of("tervix.white_balance", "n",
                           {{"temperature", P::Number(5200)}, {"tint", P::Number(8)}});
        case 1:
            return node_of("tervix.exposure", "n", {{"exposure", P::Number(0.7)}});
        case 2:  // every slider
            return node_of("tervix.exposure", "n",
                           {{"exposure", P::Number(0.3)},
                            {"contrast", P::Number(25)},
                            {"highlights", P::Number(-40)},
                            {"shadows", P::Number(30)},
                            {"whites", P::Number(20)},
                            {"blacks", P::Number(-15)},
                            {"color_contrast", P::Number(15)}});
        case 3:
            return node_of("tervix.color_balance", "n",
                           {{"shadows_sat", P::Number(30)},
                            {"highlights_hue", P::Number(40)},
                            {"highlights_sat", P::Number(20)}});
        case 4:
            return node_of("tervix.levels", "n",
                           {{"black", P::Number(0.03)}, {"white", P::Number(0.97)}});
        case 5:
            return node_of("tervix.levels", "n",
                           {{"black", P::Number(0.03)},
                            {"gamma", P::Number(1.2)},
                            {"black_soft", P::Number(20)},
                            {"white_soft", P::Number(20)}});
        case 6:
            return node_of("tervix.luminance_extract", "n", {});
        case 7:
            return node_of("tervix.channel_gain", "n", {{"gain", P::Number(120)}});
        case 8:
            return node_of("tervix.channel_mixer", "n",
                           {{"mix_rg", P::Number(10)}, {"mix_bb", P::Number(90)}});
        default:
            return node_of("tervix.tone_mask", "n", {{"range", P::Text("highlights")}});
    }
}

// A parallel copy of the source's bytes into a fresh image: the floor of every operation here.
void BM_Copy(benchmark::State& state) {
    MemoryBudgetOverride use(bench_budget());
    const RgbaImage& src = *source_image();
    in_arena(state, [&] {
        for (auto _ : state) {
            RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
            parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
                std::memcpy(out.row(y0), src.row(y0), (y1 - y0) * src.width * 4 * sizeof(float));
            });
            benchmark::DoNotOptimize(out.data.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Copy)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Op(benchmark::State& state) {
    MemoryBudgetOverride use(bench_budget());
    const graph::Node node = bench_node(static_cast<int>(state.range(1)));
    state.SetLabel(node.type_id);
    const GatheredInputs inputs{{"in", NodeValue{std::in_place_index<0>, source_image()}}};
    in_arena(state, [&] {
        for (auto _ : state) {
            auto out = dispatch_op(node, inputs);
            if (!out) {
                state.SkipWithError(out.error().message().c_str());
                break;
            }
            benchmark::DoNotOptimize(out);
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Op)
    ->ArgNames({"threads", "op"})
    ->ArgsProduct({{1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The develop chain image source -> white balance -> exposure -> levels -> channel mixer.
graph::Graph develop_chain() {
    graph::Graph g;
    (void)g.add_node(node_of("tervix.image_source", "src", {}));
    (void)g.add_node(bench_node(0));
    (void)g.add_node(node_of("tervix.exposure", "ex",
                             {{"exposure", P::Number(0.3)},
                              {"contrast", P::Number(25)},
                              {"highlights", P::Number(-40)}}));
    (void)g.add_node(
        node_of("tervix.levels", "lv", {{"black", P::Number(0.03)}, {"white", P::Number(0.97)}}));
    (void)g.add_node(node_of("tervix.channel_mixer", "mx",
                             {{"mix_rg", P::Number(10)}, {"mix_bb", P::Number(90)}}));
    (void)g.connect("src", "out", "n", "in");
    (void)g.connect("n", "out", "ex", "in");
    (void)g.connect("ex", "out", "lv", "in");
    (void)g.connect("lv", "out", "mx", "in");
    return g;
}

void BM_DevelopChain(benchmark::State& state) {
    MemoryBudgetOverride use(bench_budget());
    const graph::Graph g = develop_chain();
    SourceTable sources;
    sources["src"] = RegisteredSource{source_image(), 1, false};
    in_arena(state, [&] {
        for (auto _ : state) {
            Executor ex;  // a fresh cache: every node is computed
            ex.set_fuse_pointwise(state.range(1) != 0);
            auto out = render_graph(ex, g, "mx", sources);
            if (!out) state.SkipWithError(out.error().message().c_str());
            benchmark::DoNotOptimize(out);
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_DevelopChain)
    ->ArgNames({"threads", "fused"})
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each operation and the develop chain against the copy, both timed in the same iterations one
// after the other (counter ratio_vs_copy), so that a busy machine weighs on both alike; neither
// faults in fresh pages (bench/engine/against_copy.h). Argument
// 0 is the bench_node number, -1 the develop chain with the executor fusing its pointwise nodes
// (the form of a render that wants no intermediate result), -2 the chain node by node.
void BM_AgainstCopy(benchmark::State& state) {
    MemoryBudgetOverride use(bench_budget());
    const RgbaImage& src = *source_image();
    const int which = static_cast<int>(state.range(0));
    const graph::Node node = bench_node(which < 0 ? 0 : which);
    state.SetLabel(which == -1 ? "develop chain fused"
                   : which < 0 ? "develop chain node by node"
                               : node.type_id);
    const GatheredInputs inputs{{"in", NodeValue{std::in_place_index<0>, source_image()}}};
    graph::Graph g = develop_chain();
    SourceTable sources;
    sources["src"] = RegisteredSource{source_image(), 1, false};
    bench::Spent op, copy;
    const bench::WarmOutputs warm(src);
    for (auto _ : state) {
        bench::timed(copy, [&] { bench::copy_on_pool(src); });
        bench::timed(op, [&] {
            if (which < 0) {
                Executor ex;  // a fresh cache: every node is computed
                ex.set_fuse_pointwise(which == -1);
                auto out = render_graph(ex, g, "mx", sources);
                if (!out) state.SkipWithError(out.error().message().c_str());
                benchmark::DoNotOptimize(out);
            } else {
                auto out = dispatch_op(node, inputs);
                if (!out) state.SkipWithError(out.error().message().c_str());
                benchmark::DoNotOptimize(out);
            }
        });
    }
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_AgainstCopy)
    ->ArgNames({"op"})
    ->ArgsProduct({{-1, -2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The shared per-pixel kernels through map_pixels, and the two analysis views.
void BM_Kernel(benchmark::State& state) {
    MemoryBudgetOverride use(bench_budget());
    const RgbaImage& src = *source_image();
    const int which = static_cast<int>(state.range(1));
    const auto no_curve = [](std::span<const BezierKnot>, float) { return 0.0f; };
    const ColorGradeSettings grade = color_grade_settings(
        {{"saturation", P::Number(20)}, {"hue_shift", P::Number(10)}, {"vibrance", P::Number(15)}});
    const ViewTransformSettings view = *view_transform_settings({}, "sigmoid");
    const ViewTransformSettings filmic = *view_transform_settings({}, "filmic");
    const ViewTransformSettings aces = *view_transform_settings({}, "aces");
    static constexpr const char* kLabels[] = {
        "gamut_map",       "color_grade",           "view_transform",
        "chromatic_adapt", "gradient_map",          "zone_map",
        "separation_view", "view_transform filmic", "view_transform aces"};
    state.SetLabel(kLabels[which]);
    in_arena(state, [&] {
        for (auto _ : state) {
            RgbaImage out;
            switch (which) {
                case 0:
                    out = map_pixels(src, gamut_map_settings({}), gamut_map_pixel);
                    break;
                case 1:
                    out = map_pixels(src, grade, [&](const ColorGradeSettings& s, RgbaPixel p) {
                        return color_grade_pixel(s, p, no_curve);
                    });
                    break;
                case 2:
                    out = map_pixel_lanes(src, view, view_transform_lanes);
                    break;
                case 3:
                    out = map_pixels(src, ChromaticAdaptSettings{1.1f, 1.0f, 0.9f},
                                     chromatic_adapt_pixel);
                    break;
                case 4:
                    out = map_pixels(src, gradient_map_settings({}), gradient_map_pixel);
                    break;
                case 5:
                    out = zone_map(src, false, 0);
                    break;
                case 7:
                    out = map_pixel_lanes(src, filmic, view_transform_lanes);
                    break;
                case 8:
                    out = map_pixel_lanes(src, aces, view_transform_lanes);
                    break;
                default:
                    out = *separation_view(src, src, {}, 1);
                    break;
            }
            benchmark::DoNotOptimize(out.data.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Kernel)
    ->ArgNames({"threads", "kernel"})
    ->ArgsProduct({{1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lane kernels of the power-taking operations written into one reused output, so that no
// page of a fresh buffer is faulted in: the kernels' own speed.
void BM_LaneKernelInto(benchmark::State& state) {
    MemoryBudgetOverride use(bench_budget());
    const RgbaImage& src = *source_image();
    static RgbaImage out = RgbaImage::create(kW, kH);
    const int which = static_cast<int>(state.range(1));
    static constexpr const char* kLabels[] = {"exposure every slider", "levels gamma and knees",
                                              "color_balance", "tone_mask", "view_transform"};
    state.SetLabel(kLabels[which]);
    const auto ex = exposure_settings(bench_node(2).params);
    const auto lv = levels_settings(bench_node(5).params);
    const auto cb = color_balance_settings(bench_node(3).params);
    const ToneMaskSettings tm{1.0f, ToneRange::Highlights};
    const ViewTransformSettings view = *view_transform_settings({}, "sigmoid");
    in_arena(state, [&] {
        for (auto _ : state) {
            switch (which) {
                case 0:
                    map_pixel_lanes_into(src, out, ex, ExposureLanes{});
                    break;
                case 1:
                    map_pixel_lanes_into(src, out, lv, LevelsLanes{});
                    break;
                case 2:
                    map_pixel_lanes_into(src, out, cb, ColorBalanceLanes{});
                    break;
                case 3:
                    map_pixel_lanes_into(src, out, tm, ToneMaskLanes{});
                    break;
                default:
                    map_pixel_lanes_into(src, out, view, view_transform_lanes);
                    break;
            }
            benchmark::DoNotOptimize(out.data.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_LaneKernelInto)
    ->ArgNames({"threads", "kernel"})
    ->ArgsProduct({{1, 0}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: `vips linear` then `vips math2_const ... pow` on the same picture, saved once as a vips
// file in the memory-backed temporary folder (so neither side reads a disk). Each iteration times
// the two commands, process start and the write of each result included; vips uses all processors.
void BM_VipsPeer(benchmark::State& state) {
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("vips is not installed (scripts/install-deps.sh installs it)");
        return;
    }
    const std::filesystem::path dir = std::filesystem::exists("/dev/shm")
                                          ? std::filesystem::path("/dev/shm")
                                          : std::filesystem::temp_directory_path();
    const std::string stem = (dir / ("tervix_vips_peer_" + std::to_string(::getpid()))).string();
    const std::string raw = stem + ".raw", src = stem + ".v", lin = stem + "_lin.v",
                      out = stem + "_pow.v";
    {
        const RgbaImage& img = *source_image();
        std::FILE* f = std::fopen(raw.c_str(), "wb");
        const bool written =
            f && std::fwrite(img.data.data(), sizeof(float), img.data.size(), f) == img.data.size();
        if (f) std::fclose(f);
        const std::string load = "vips rawload " + raw + " " + src + " " + std::to_string(kW) +
                                 " " + std::to_string(kH) + " 4 --format float";
        if (!written || std::system(load.c_str()) != 0) {
            state.SkipWithError("could not write the picture for vips");
            return;
        }
    }
    // Argument 0: `vips linear` alone; 1: followed by the power.
    const bool with_pow = state.range(0) != 0;
    state.SetLabel(with_pow ? "linear + pow" : "linear");
    std::string chain = "vips linear " + src + " " + lin + " 1.2 0.01";
    if (with_pow) chain += " && vips math2_const " + lin + " " + out + " pow 0.4545";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(chain.c_str()) != 0) {
            state.SkipWithError("vips failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    for (const std::string& f : {raw, src, lin, out}) std::filesystem::remove(f);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_VipsPeer)
    ->ArgNames({"pow"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace tervix::engine
