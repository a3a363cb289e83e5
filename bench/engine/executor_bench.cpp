// Executor overhead per node (cold and cached renders of pass-through chains, and cold renders of
// long chains of working nodes over a full result cache) and the cost of a cache key over a node
// with a 1 MB text parameter.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/cache_key.h"
#include "engine/executor.h"

namespace tervix::engine {
namespace {

using graph::PortKind;

// Passes its "in" image on, shared: what remains is the executor's own work.
OpResult pass_op(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    return NodeValue{std::in_place_index<0>, std::move(*in)};
}

// Makes a new image from its "in" image: a working node whose result the cache must hold.
OpResult copy_op(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    return NodeValue{std::in_place_index<0>, std::make_shared<const RgbaImage>((*in)->clone())};
}

graph::Node node_of(std::string id, std::string type, std::vector<graph::PortSpec> inputs) {
    graph::Node n;
    n.id = std::move(id);
    n.type_id = std::move(type);
    n.inputs = std::move(inputs);
    n.outputs = {{"out", PortKind::Image, false}};
    return n;
}

struct Chain {
    graph::Graph graph;
    SourceTable sources;
    std::string last;
};

Chain make_chain(int count, const char* type = "bench.pass") {
    Chain c;
    (void)c.graph.add_node(node_of("src", "tervix.image_source", {}));
    std::string prev = "src";
    for (int i = 1; i <= count; ++i) {
        std::string id = "n";
        id += std::to_string(i);
        graph::Node n = node_of(id, type, {{"in", PortKind::Image, false}});
        n.params["amount"] = graph::ParamValue::Number(i);
        (void)c.graph.add_node(std::move(n));
        (void)c.graph.connect(prev, "out", id, "in");
        prev = id;
    }
    c.sources["src"] = RegisteredSource{
        std::make_shared<const RgbaImage>(RgbaImage::filled(4, 4, {1, 1, 1, 1})), 1, false};
    c.last = prev;
    return c;
}

constexpr OpRow kBenchOps[] = {{"bench.pass", &pass_op}, {"bench.copy", &copy_op}};

void count_nodes(benchmark::State& state, int count) {
    state.counters["per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ChainCold(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Chain c = make_chain(count);
    for (auto _ : state) {
        Executor ex{kBenchOps};
        auto r = render_graph(ex, c.graph, c.last, c.sources);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    count_nodes(state, count);
}

void BM_ChainCached(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Chain c = make_chain(count);
    Executor ex{kBenchOps};
    if (auto warm = render_graph(ex, c.graph, c.last, c.sources); !warm) {
        state.SkipWithError(warm.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto r = render_graph(ex, c.graph, c.last, c.sources);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    count_nodes(state, count);
}

// A cold render of a chain of working nodes whose cache holds 64 of its results: every store
// past the 64th trims the cache.
void BM_ChainOverFullCache(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Chain c = make_chain(count, "bench.copy");
    for (auto _ : state) {
        Executor ex{kBenchOps};
        ex.set_cache_limit(64 * 4 * 4 * 16);
        auto r = render_graph(ex, c.graph, c.last, c.sources);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    count_nodes(state, count);
}

void BM_CacheKeyLargeText(benchmark::State& state) {
    graph::Graph g;
    graph::Node n = node_of("t", "bench.text", {});
    n.params["text"] = graph::ParamValue::Text(std::string(1 << 20, 'a'));
    (void)g.add_node(std::move(n));
    SourceTable sources;
    for (auto _ : state) {
        auto key = fresh_node_cache_key(g, "t", sources);
        benchmark::DoNotOptimize(key);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

// The two halves of that key: the parameters' JSON text and the byte hash over it.
void BM_ParamsJsonLargeText(benchmark::State& state) {
    graph::ParamMap params = {{"text", graph::ParamValue::Text(std::string(1 << 20, 'a'))}};
    for (auto _ : state) benchmark::DoNotOptimize(graph::params_json(params));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

void BM_Fnv1aOneMegabyte(benchmark::State& state) {
    const std::string text(1 << 20, 'a');
    for (auto _ : state) {
        Fnv1a h;
        h.text(text);
        benchmark::DoNotOptimize(h.h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

BENCHMARK(BM_ChainCold)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainCached)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainOverFullCache)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_CacheKeyLargeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamsJsonLargeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fnv1aOneMegabyte)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervix::engine
