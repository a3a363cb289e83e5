// Node creation and the JSON form of parameter maps for the largest node types, building the
// registry, and reading 1 MB parameter texts back.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "graph/node.h"
#include "graph/param_map.h"

namespace {

using tervix::graph::engine_node_registry;
using tervix::graph::Node;

// The types with the most parameters (43, 27, 24, 21 and 20).
constexpr std::string_view kLargestTypes[] = {"tervix.flare", "tervix.standard_color",
                                              "tervix.selection_mask", "tervix.lens_correct",
                                              "tervix.radial_mask"};

void BM_NodeFromType(benchmark::State& state) {
    // The benchmark argument is an index into `kLargestTypes`, so each type is reported as its own
    // run, labelled with its id.
    std::string_view id = kLargestTypes[state.range(0)];
    state.SetLabel(std::string(id));
    // Fetched before the loop, so the cost of getting the registry stays out of the timing; each
    // iteration covers creating the node and destroying it.
    const auto& registry = engine_node_registry();
    for (auto _ : state) {
        auto node = Node::from_type(registry, id, "node", true);
        benchmark::DoNotOptimize(node);
    }
}
// DenseRange includes its upper end, hence the minus one: five types give the arguments 0 to 4.
BENCHMARK(BM_NodeFromType)->DenseRange(0, std::size(kLargestTypes) - 1);

void BM_ParamsJson(benchmark::State& state) {
    std::string_view id = kLargestTypes[state.range(0)];
    state.SetLabel(std::string(id));
    // One node serves all iterations, so only the writing of its parameters is timed.
    auto node = Node::from_type(engine_node_registry(), id, "node", true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = node->params_json();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    // `bytes` is already the sum over the iterations, which is the total that SetBytesProcessed
    // expects.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ParamsJson)->DenseRange(0, std::size(kLargestTypes) - 1);

void BM_BuildNodeRegistry(benchmark::State& state) {
    for (auto _ : state) {
        // Builds a fresh registry each time instead of using `engine_node_registry()`; its
        // destruction at the end of the body is timed too.
        auto registry = tervix::graph::build_node_registry();
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(BM_BuildNodeRegistry);

constexpr std::size_t kParamTextBytes = 1 << 20;

// About 1 MB of members of all three kinds, as a user interface would write them.
std::string many_members_text() {
    std::string text = "{";
    // The size is tested before a member is added, so the text ends at or slightly above 1,048,576
    // bytes.
    for (int i = 0; text.size() < kParamTextBytes; ++i) {
        if (i > 0) text += ',';
        switch (i % 4) {
            case 0:
                text += fmt::format(R"("n{}":{})", i, i * 0.37 - 50);
                break;
            case 1:
                text += fmt::format(R"("b{}":{})", i, i % 3 == 0 ? "true" : "false");
                break;
            case 2:
                // The unsigned product wraps and its low 24 bits become six hex digits: i = 2
                // gives "c2":"#6ef362".
                text += fmt::format(R"("c{}":"#{:06x}")", i, i * 2654435761u & 0xffffff);
                break;
            default:
                text += fmt::format(R"("t{}":"[{{\"x\":{},\"y\":0.5}}]")", i, i);
                break;
        }
    }
    return text + "}";
}

// One member holding about 1 MB of escaped JSON text (a long stroke list).
std::string one_long_member_text() {
    std::string inner = "[";
    for (int i = 0; inner.size() < kParamTextBytes - 64; ++i) {
        if (i > 0) inner += ',';
        // In the raw string each backslash stays in the text, so the quotes are already escaped
        // for the enclosing JSON string; i = 1 appends {\"x\":0.001,\"y\":0.002}.
        inner += fmt::format(R"({{\"x\":{},\"y\":{}}})", i * 0.001, i * 0.002);
    }
    inner += "]";
    return R"({"strokes":")" + inner + R"(","radius":12})";
}

void parse_bench(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto map = tervix::graph::parse_param_map(text);
        // SkipWithError marks the run as failed and ends the loop, but the rest of this iteration
        // still runs.
        if (!map) state.SkipWithError(map.error().text().c_str());
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseParamMapManyMembers(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the text is built once.
    static const std::string text = many_members_text();
    parse_bench(state, text);
}
BENCHMARK(BM_ParseParamMapManyMembers)->Unit(benchmark::kMillisecond);

// The same members as written back by `params_json`: names in order.
void BM_ParseParamMapWrittenForm(benchmark::State& state) {
    // The first parse and the writing back happen once, in this initializer, outside the timed
    // loop.
    static const std::string text =
        tervix::graph::params_json(*tervix::graph::parse_param_map(many_members_text()));
    parse_bench(state, text);
}
BENCHMARK(BM_ParseParamMapWrittenForm)->Unit(benchmark::kMillisecond);

void BM_ParseParamMapLongText(benchmark::State& state) {
    static const std::string text = one_long_member_text();
    parse_bench(state, text);
}
BENCHMARK(BM_ParseParamMapLongText)->Unit(benchmark::kMillisecond);

}  // namespace
