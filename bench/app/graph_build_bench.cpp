// Normalising and building the engine graph from the UI's graph, as every preview does: graphs of
// 20 and 200 nodes made of the layers an editor stacks (a selection, a masked adjustment at a layer
// opacity, a tonal node, a curve, a blend), behind a crop and a lens correction; and the largest
// graph the UI's own tests write. Bar: 200 nodes under 1 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "base/fs.h"
#include "base/json.h"

namespace {

using tervix::app::UiConnection;
using tervix::app::UiGraphWire;
using tervix::app::UiNode;

// `params` must be valid JSON, since the parse result is dereferenced without a check; the default
// `{}` gives a node with no parameters set.
UiNode node(std::string id, std::string type, std::string_view params = "{}") {
    auto parsed = tervix::json::parse_json_value(params);
    return UiNode{std::move(id), std::move(type), true, std::move(*parsed)};
}

// The source port is fixed to `out`; only the destination port varies: `in` by default, `mask` for
// a selection and `in2` for the second input of a blend.
UiConnection wire(std::string from, std::string to, std::string port = "in") {
    return UiConnection{{std::move(from), "out"}, {std::move(to), std::move(port)}};
}

// About `count` nodes: source, crop, lens, then layers of five nodes, then the output.
UiGraphWire layered_graph(int count) {
    UiGraphWire graph{"img_bench_ui", {}, {}};
    graph.nodes.push_back(node("src", "tervix.image_source"));
    graph.nodes.push_back(node("crop", "tervix.crop_rotate", R"({"angle":1.5})"));
    graph.nodes.push_back(node("lens", "tervix.lens_correct"));
    graph.connections.push_back(wire("src", "crop"));
    graph.connections.push_back(wire("crop", "lens"));
    // Id of the node the next layer reads from. It starts at the lens, so a count too small for
    // any layer still gives a connected chain from source to output.
    std::string previous = "lens";
    // The five nodes of a layer plus the final output must fit within `count`. For 20 the size
    // runs 3, 8, 13, 18 and stops, and the output makes 19 nodes; for 200, 39 layers give 199.
    for (int layer = 1; static_cast<int>(graph.nodes.size()) + 5 < count; ++layer) {
        const std::string n = std::to_string(layer);
        const std::string sel = "sel_" + n;
        const std::string adj = "layer_" + n + "_adj";
        const std::string tone = "grain_" + n;
        const std::string curve = "curves_" + n;
        const std::string blend = "blend_" + n;
        // `regions` is a string that itself holds JSON, not a nested array; the curve's `points`
        // below has the same form.
        graph.nodes.push_back(
            node(sel, "tervix.selection_mask", R"({"regions":"[[0.1,0.1,0.5,0.5]]"})"));
        graph.nodes.push_back(node(adj, "tervix.exposure", R"({"exposure":0.3,"opacity":60})"));
        graph.nodes.push_back(node(tone, "tervix.grain", R"({"grain_amount":12,"size":30})"));
        graph.nodes.push_back(
            node(curve, "tervix.curves", R"({"points":"[[0,0],[0.5,0.6],[1,1]]"})"));
        graph.nodes.push_back(node(blend, "tervix.blend", R"({"mode":"normal","opacity":80})"));
        // The selection reads the source directly, so this branch bypasses crop, lens and the
        // earlier layers.
        graph.connections.push_back(wire("src", sel));
        graph.connections.push_back(wire(previous, adj));
        graph.connections.push_back(wire(sel, adj, "mask"));
        graph.connections.push_back(wire(adj, tone));
        graph.connections.push_back(wire(tone, curve));
        graph.connections.push_back(wire(sel, curve, "mask"));
        // `previous` feeds both the adjustment and the blend, so each layer forks and rejoins
        // rather than forming a plain chain. With the selection's two mask wires that makes eight
        // wires a layer: 27 in all for 20, 315 for 200.
        graph.connections.push_back(wire(previous, blend, "in"));
        graph.connections.push_back(wire(curve, blend, "in2"));
        previous = blend;
    }
    graph.nodes.push_back(node("out", "tervix.output"));
    graph.connections.push_back(wire(previous, "out"));
    return graph;
}

// Takes the graph by const reference and normalises it afresh on each pass, so no pass starts from
// already normalised input. The registry is fetched before the loop to keep that call out of the
// timing.
void normalise_and_build(benchmark::State& state, const UiGraphWire& graph) {
    const auto& registry = tervix::graph::engine_node_registry();
    for (auto _ : state) {
        UiGraphWire normal = tervix::app::normalize_ui_graph(graph, registry);
        auto built = tervix::app::build_engine_graph(normal, registry);
        if (!built) {
            // SkipWithError does not leave the loop by itself, hence the return; a failed run
            // reports no counters.
            state.SkipWithError(built.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(built);
    }
    // Counted on the graph as given, before normalisation.
    state.counters["nodes"] = static_cast<double>(graph.nodes.size());
    state.counters["wires"] = static_cast<double>(graph.connections.size());
}

void BM_NormaliseAndBuild(benchmark::State& state) {
    // The temporary graph lives until the call returns, so the reference stays valid through the
    // whole loop.
    normalise_and_build(state, layered_graph(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_NormaliseAndBuild)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// The two halves alone.
void BM_Normalise(benchmark::State& state) {
    const UiGraphWire graph = layered_graph(static_cast<int>(state.range(0)));
    const auto& registry = tervix::graph::engine_node_registry();
    for (auto _ : state) {
        UiGraphWire normal = tervix::app::normalize_ui_graph(graph, registry);
        benchmark::DoNotOptimize(normal);
    }
}
BENCHMARK(BM_Normalise)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_Build(benchmark::State& state) {
    const auto& registry = tervix::graph::engine_node_registry();
    // Normalised once before the loop, so that only the build is timed.
    const UiGraphWire normal =
        tervix::app::normalize_ui_graph(layered_graph(static_cast<int>(state.range(0))), registry);
    for (auto _ : state) {
        auto built = tervix::app::build_engine_graph(normal, registry);
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_Build)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_NormaliseAndBuildUiGraphFile(benchmark::State& state) {
    const auto path = std::filesystem::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "ui-graphs" /
                      "finish-clipped-layers.json";
    const auto text = tervix::base::read_file(path);
    // An unreadable file becomes the same error type as a parse failure, so the one check below
    // covers both.
    auto graph = text ? tervix::app::read_ui_graph(*text)
                      : tervix::json::JsonResult<UiGraphWire>(std::unexpected(
                            tervix::json::JsonError{"the graph file cannot be read"}));
    if (!graph) {
        state.SkipWithError(graph.error().text().c_str());
        return;
    }
    normalise_and_build(state, *graph);
}
// No Arg here: the file decides the graph's size, which the `nodes` and `wires` counters report.
BENCHMARK(BM_NormaliseAndBuildUiGraphFile)->Unit(benchmark::kMicrosecond);

// The graph argument of a command, read from its payload and normalised (no build).
void BM_ReadGraphArgument(benchmark::State& state) {
    const UiGraphWire graph = layered_graph(static_cast<int>(state.range(0)));
    // Serialised once, outside the timing; the wrapper adds 10 bytes to the graph's own JSON, and
    // the `bytes` counter includes them.
    const std::string payload = "{\"graph\":" + tervix::app::ui_graph_json(graph) + "}";
    for (auto _ : state) {
        // A new message is filled on every pass, so that work is timed along with the lookup and
        // the parse.
        tervix::app::CallMessage message;
        message.command = "render_preview";
        message.payload.data = payload;
        auto read = tervix::app::parse_graph_arg(tervix::app::argument(message, "graph"));
        benchmark::DoNotOptimize(read);
    }
    state.counters["bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_ReadGraphArgument)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
