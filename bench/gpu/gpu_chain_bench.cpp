// The preview's five-node colour tail (white balance, exposure, levels, tone profile, colour
// grade) on a 2048 x 1365 preview: on the GPU context (lavapipe on the build machines, pinned when
// its driver file is installed) against the CPU tail of the same nodes, one operation after the
// other as the executor runs them, in alternating rounds of the same run.
//
// Counters: gpu_steady_ms, the median upload-free call (same key and size: only the parameter
// blocks travel, the picture stays resident) with its read-back; cpu_tail_ms, the median CPU
// tail; ratio_vs_cpu_tail = gpu_steady_ms / cpu_tail_ms (the bar: at most 3 on lavapipe, which is
// itself a CPU device, so the bar guards the path's overhead, not the device's speed);
// first_call_ms, the first call on a new context (buffers made, picture uploaded, pipelines run
// for the first time); context_ms, making the context; load1, the one-minute load average.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench/smoke.h"
#include "bench/timing.h"
#include "engine/dispatch.h"
#include "gpu/chain.h"
#include "gpu/context.h"

namespace tervix::gpu {
namespace {

constexpr std::uint64_t kWidth = 2048, kHeight = 1365;
const int kRounds = tervix::bench::rounds(15);

graph::Node node_of(std::string id, std::string type, graph::ParamMap params) {
    graph::Node node;
    node.id = std::move(id);
    node.type_id = std::move(type);
    node.params = std::move(params);
    return node;
}

graph::ParamValue num(double v) {
    return graph::ParamValue::Number(v);
}

std::vector<graph::Node> tail_nodes() {
    return {
        node_of("wb", "tervix.white_balance", {{"temperature", num(5600)}, {"tint", num(8)}}),
        node_of("exp", "tervix.exposure",
                {{"exposure", num(0.3)},
                 {"contrast", num(25)},
                 {"shadows", num(20)},
                 {"highlights", num(-30)}}),
        node_of("lev", "tervix.levels", {{"black", num(0.02)}, {"gamma", num(1.2)}}),
        node_of("tone", "tervix.tone_profile", {{"highlight_rolloff", num(30)}}),
        node_of("grade", "tervix.color_grade", {{"hue_shift", num(10)}, {"saturation", num(15)}}),
    };
}

engine::RgbaImage picture() {
    engine::RgbaImage image = engine::RgbaImage::create(kWidth, kHeight);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.5f);
    for (std::uint64_t i = 0; i < image.data.size(); ++i)
        image.data.data()[i] = i % 4 == 3 ? 1.0f : value(random);
    return image;
}

engine::SharedImage cpu_tail(std::span<const graph::Node> nodes, engine::SharedImage in) {
    for (const graph::Node& node : nodes) {
        auto out =
            engine::dispatch_op(node, {{"in", engine::NodeValue{std::in_place_index<0>, in}}});
        if (!out) return nullptr;
        in = *engine::as_image(*out);
    }
    return in;
}

void BM_GpuTailAgainstCpuTail(benchmark::State& state) {
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::filesystem::exists(icd)) setenv("VK_ICD_FILENAMES", icd, 1);
    auto start = std::chrono::steady_clock::now();
    auto made = create_gpu_context();
    const double context_ms = bench::ms_since(start);
    if (!made) {
        state.SkipWithError(text_of(made.error()).c_str());
        return;
    }
    GpuContext& context = **made;
    const std::vector<graph::Node> nodes = tail_nodes();
    std::vector<const graph::Node*> chain;
    for (const graph::Node& n : nodes) chain.push_back(&n);
    const auto image = std::make_shared<const engine::RgbaImage>(picture());

    start = std::chrono::steady_clock::now();
    if (!run_gpu_chain(context, 1, chain, *image)) {
        state.SkipWithError("the first GPU call failed");
        return;
    }
    const double first_ms = bench::ms_since(start);

    std::vector<double> gpu_ms, cpu_ms;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Alternating, so both see the same machine load.
            start = std::chrono::steady_clock::now();
            auto out = run_gpu_chain(context, 1, chain, *image);
            gpu_ms.push_back(bench::ms_since(start));
            if (!out) {
                state.SkipWithError(text_of(out.error()).c_str());
                return;
            }
            benchmark::DoNotOptimize(out->data.data());
            start = std::chrono::steady_clock::now();
            const engine::SharedImage cpu = cpu_tail(nodes, image);
            cpu_ms.push_back(bench::ms_since(start));
            if (!cpu) {
                state.SkipWithError("the CPU tail failed");
                return;
            }
            benchmark::DoNotOptimize(cpu->data.data());
        }
    }
    if (chain_counters(context).uploads != 1) state.SkipWithError("a steady call uploaded");
    double load[1] = {0};
    getloadavg(load, 1);
    const double gpu = bench::median(gpu_ms), cpu = bench::median(cpu_ms);
    state.counters["gpu_steady_ms"] = gpu;
    state.counters["cpu_tail_ms"] = cpu;
    state.counters["ratio_vs_cpu_tail"] = gpu / cpu;
    state.counters["first_call_ms"] = first_ms;
    state.counters["context_ms"] = context_ms;
    state.counters["load1"] = load[0];
    // The context stays until the process ends, as the program's does: held from a static, so that
    // the leak check sees it kept rather than lost.
    static GpuContext* const kept = made->release();
    (void)kept;
}
BENCHMARK(BM_GpuTailAgainstCpuTail)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::gpu
