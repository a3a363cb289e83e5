// What the engine's benchmarks share: the memory budget they render under, a photograph-like
// picture, catalogue nodes with parameters, and running an operation on a chosen number of
// threads.
#pragma once

#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "bench/smoke.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/node_value.h"
#include "engine/parallel.h"
#include "graph/node.h"

namespace tervix::engine {

using P = graph::ParamValue;

// The budget the benchmarks render under. Each benchmark installs it on its thread for its own
// run: an override held in a static would outlive the thread's memory context at exit.
inline const std::shared_ptr<MemoryBudget>& big_budget() {
    static const auto budget = MemoryBudget::create(24ull << 30);
    return budget;
}

// A photograph-like picture: smooth gradients with hues all round the circle and a fine texture.
inline SharedImage make_picture(std::uint64_t width, std::uint64_t height) {
    // The default budget first: a picture kept in a static is freed at exit, after every static
    // made before it is gone, and its free asks for the budget of the freeing thread.
    init_default_memory_budget();
    MemoryBudgetOverride use(big_budget());
    RgbaImage im = RgbaImage::create(width, height);
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            for (std::uint64_t x = 0; x < width; ++x) {
                const float u = static_cast<float>(x) / static_cast<float>(width);
                const float v = static_cast<float>(y) / static_cast<float>(height);
                const float t = static_cast<float>((x * 7 + y * 13) % 29) / 290.0f;
                const float h = 6.2831853f * (u + 0.3f * v);
                const float l = 0.05f + 0.8f * v * v;
                im.set_pixel(x, y,
                             {l * (1.0f + 0.5f * std::cos(h)) + t,
                              l * (1.0f + 0.5f * std::cos(h - 2.094f)) + t,
                              l * (1.0f + 0.5f * std::cos(h + 2.094f)) + t, 1.0f});
            }
    });
    return std::make_shared<const RgbaImage>(std::move(im));
}

inline graph::Node catalogue_node(std::string_view type,
                                  std::initializer_list<std::pair<const char*, P>> params) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type, "n", false);
    for (const auto& [k, v] : params) n->params.insert_or_assign(k, v);
    return std::move(*n);
}

// Seconds since `start` on the steady clock.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The thread count of state.range(1) (0: the machine's).
inline int threads_of(const benchmark::State& state) {
    const auto n = static_cast<int>(state.range(1));
    return n > 0 ? n : tbb::this_task_arena::max_concurrency();
}

// Runs fn in an arena of threads_of(state) threads.
template <class Fn>
void with_threads(const benchmark::State& state, Fn&& fn) {
    tbb::task_arena arena(threads_of(state));
    arena.execute(fn);
}

// A value a benchmark's setup cannot do without; a refusal ends the program with its message
// (there is no benchmark state to report it to yet).
inline NodeValue value_or_abort(std::expected<NodeValue, EngineError> value, const char* what) {
    if (!value) {
        std::fprintf(stderr, "%s failed: %s\n", what, value.error().message().c_str());
        std::abort();
    }
    return std::move(*value);
}

// The operation on its inputs; false when it refused, which ends the benchmark with its message.
inline bool run_op(benchmark::State& state, const graph::Node& node, const GatheredInputs& inputs) {
    auto out = dispatch_op(node, inputs);
    if (!out) {
        state.SkipWithError(out.error().message().c_str());
        return false;
    }
    benchmark::DoNotOptimize(out);
    return true;
}

}  // namespace tervix::engine
