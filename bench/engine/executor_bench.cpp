// Executor overhead per node (cold and cached renders of pass-through chains, and cold renders of
// long chains of working nodes over a full result cache against the same chains without a cache
// limit), the growth of the render's graph index with the chain's length, and the cost of a cache
// key over a node with a 1 MB text parameter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/smoke.h"
#include "bench/timing.h"

#include "engine/cache_key.h"
#include "engine/executor.h"
#include "engine/graph_index.h"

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

// Cold renders of chains of working nodes whose cache holds 64 of their results, so every store
// past the 64th trims the cache. The peer is the same chain rendered into a cache without a limit
// (no trimming at all), timed in the same rounds, alternating; medians of processor time.
constexpr std::uint64_t kHeldResults = 64;
// A smoke run's chains are a hundredth as long.
const int kChainDown = tervix::bench::full_or_smoke(1, 100);
constexpr std::uint64_t kResultBytes = 4 * 4 * 16;  // one 4 x 4 image

// Processor milliseconds of one cold render of the chain, `limit` bytes of cache or none.
double cold_render_ms(benchmark::State& state, const Chain& c,
                      std::optional<std::uint64_t> limit) {
    Executor ex{kBenchOps};
    if (limit) ex.set_cache_limit(*limit);
    const double start = tervix::bench::process_cpu_ms();
    auto r = render_graph(ex, c.graph, c.last, c.sources);
    const double spent = tervix::bench::process_cpu_ms() - start;
    if (!r) state.SkipWithError(r.error().message().c_str());
    if (limit && ex.results().size() > kHeldResults + 1)
        state.SkipWithError("the cache holds more results than its limit allows");
    benchmark::DoNotOptimize(r);
    return spent;
}

double load_average() {
    double load[1] = {0};
    (void)getloadavg(load, 1);
    return load[0];
}

void BM_ChainOverFullCache(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0)) / kChainDown;
    const Chain c = make_chain(count, "bench.copy");
    std::vector<double> full, unlimited;
    for (auto _ : state) {
        full.push_back(cold_render_ms(state, c, kHeldResults * kResultBytes));
        unlimited.push_back(cold_render_ms(state, c, std::nullopt));
        state.SetIterationTime(full.back() / 1e3);
    }
    const double full_ms = tervix::bench::median(full);
    const double unlimited_ms = tervix::bench::median(unlimited);
    state.counters["full_ms"] = full_ms;
    state.counters["unlimited_ms"] = unlimited_ms;
    state.counters["ratio_vs_unlimited"] = full_ms / unlimited_ms;
    state.counters["per_node_us"] = 1e3 * full_ms / count;
    state.counters["load"] = load_average();
}

// The growth with the chain's length: rounds of 8,000, 32,000 and 64,000 nodes over a full cache,
// alternating, with the medians' ratios to the 8,000-node render (4 and 8 when each node costs
// the same however long the chain).
void BM_ChainOverFullCacheGrowth(benchmark::State& state) {
    const int kCounts[] = {8000 / kChainDown, 32000 / kChainDown, 64000 / kChainDown};
    std::vector<Chain> chains;
    for (int count : kCounts) chains.push_back(make_chain(count, "bench.copy"));
    std::vector<double> spent[3];
    for (auto _ : state) {
        double round = 0;
        for (std::size_t i = 0; i < chains.size(); ++i) {
            spent[i].push_back(cold_render_ms(state, chains[i], kHeldResults * kResultBytes));
            round += spent[i].back();
        }
        state.SetIterationTime(round / 1e3);
    }
    const double ms_8k = tervix::bench::median(spent[0]);
    state.counters["ms_8k"] = ms_8k;
    state.counters["ms_32k"] = tervix::bench::median(spent[1]);
    state.counters["ms_64k"] = tervix::bench::median(spent[2]);
    state.counters["ratio_32k_to_8k"] = tervix::bench::median(spent[1]) / ms_8k;
    state.counters["ratio_64k_to_8k"] = tervix::bench::median(spent[2]) / ms_8k;
    state.counters["load"] = load_average();
}

// The render's index of the graph alone over the same chains (8,000 and 64,000 nodes), rounds
// alternating, with the medians' ratio (8 when each node costs the same however long the chain).
void BM_IndexGraphGrowth(benchmark::State& state) {
    const int kCounts[] = {8000 / kChainDown, 64000 / kChainDown};
    std::vector<Chain> chains;
    for (int count : kCounts) chains.push_back(make_chain(count, "bench.copy"));
    std::vector<double> spent[2];
    for (auto _ : state) {
        double round = 0;
        for (std::size_t i = 0; i < chains.size(); ++i) {
            const double start = tervix::bench::process_cpu_ms();
            const GraphIndex index = index_graph(chains[i].graph, chains[i].last);
            spent[i].push_back(tervix::bench::process_cpu_ms() - start);
            benchmark::DoNotOptimize(index.inputs.data());
            round += spent[i].back();
        }
        state.SetIterationTime(round / 1e3);
    }
    state.counters["ms_8k"] = tervix::bench::median(spent[0]);
    state.counters["ms_64k"] = tervix::bench::median(spent[1]);
    state.counters["ratio_64k_to_8k"] =
        tervix::bench::median(spent[1]) / tervix::bench::median(spent[0]);
    state.counters["load"] = load_average();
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
// The growth first: on a heap the long renders before it have spread, the short chain's render
// slows by half again and more, and the ratio reads smaller than it is.
BENCHMARK(BM_ChainOverFullCacheGrowth)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(tervix::bench::rounds(7));
BENCHMARK(BM_ChainOverFullCache)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(tervix::bench::rounds(7));
BENCHMARK(BM_IndexGraphGrowth)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(tervix::bench::rounds(15));
BENCHMARK(BM_CacheKeyLargeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParamsJsonLargeText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fnv1aOneMegabyte)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervix::engine
